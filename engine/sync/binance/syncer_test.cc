/*
 * Each test builds a LocalSyncer from the fixture's Options() over its store, fake REST API, fake
 * archive and sometimes a fake proxy. It runs SyncKlines or SyncSymbols and then checks the
 * requests the fakes saw, the bars left in the store, and the log and progress entries the
 * callbacks collected. Expected ranges come from TodayUTC, MonthStartUTC and NowSeconds, so the
 * tests follow the current UTC date. Some tests also depend on timing: request delay, token rate
 * and cancellation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "engine/sync/binance/sync_test_support.h"

namespace tamor::sync::binance {
namespace {

using ::testing::HasSubstr;

// With no pair stored, the syncer falls back to DefaultSymbols. Starting two days before today
// gives three daily bars per pair and one progress entry per pair, ending at 20 of 20. Every log
// time is eight characters, hh:mm:ss.
TEST_F(SyncFixture, EmptyStoreSyncsTheTwentyBuiltInPairs) {
  LocalSyncer s(store, Options());
  const SysSeconds from = TodayUTC() - days(2);
  ASSERT_TRUE(s.SyncKlines(Context::Background(), "daily", from, NowSeconds()));
  EXPECT_EQ(LogsWith("本地无交易对记录，使用默认 20 个主流币种").size(), 1u);
  EXPECT_EQ(LogsWith("[DAILY] REST API 同步 20 个标的").size(), 1u);
  EXPECT_EQ(progress.size(), 20u);
  EXPECT_EQ(progress.back().current, 20);
  EXPECT_EQ(progress.back().total, 20);
  for (const auto& pair : DefaultSymbols()) {
    auto bars = Bars(data::BarKind::kDaily, pair);
    ASSERT_EQ(bars.size(), 3u) << pair;  // two days ago, yesterday, today
    EXPECT_EQ(bars[0], Expected(pair, "1d", from)) << pair;
  }
  EXPECT_EQ(LogsWith("REST API 同步完成，共处理 20 个标的").size(), 1u);
  for (const auto& e : logs) EXPECT_EQ(e.time.size(), 8u) << e.message;
}

// FULLUSDT has 1001 daily klines, so its first page of 1000 is full and a second request starts at
// the 1000th open time plus one day, which is today. SHORTUSDT has 999, a short first page, so it
// gets one request. The start, 1500 days back, lies before both first opens.
TEST_F(SyncFixture, FullPageAsksAgainFromTheNextOpenTimeShortPageEndsThePair) {
  AddPairs({"FULLUSDT", "SHORTUSDT"});
  const SysSeconds today = TodayUTC();
  api.SetFirstOpen("FULLUSDT", Ms(today - days(1000)));  // 1001 klines up to today
  api.SetFirstOpen("SHORTUSDT", Ms(today - days(998)));  // 999
  LocalSyncer s(store, Options());
  ASSERT_TRUE(s.SyncKlines(Context::Background(), "daily", today - days(1500), NowSeconds()));
  std::vector<std::string> full, shorter;
  for (const auto& r : api.KlineRequests()) (r.Param("symbol") == "FULLUSDT" ? full : shorter).push_back(r.Param("startTime"));
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[1], std::to_string(Ms(today)));  // the 1000th open time + one day
  EXPECT_EQ(shorter.size(), 1u);
  EXPECT_EQ(Bars(data::BarKind::kDaily, "FULLUSDT").size(), 1001u);
  EXPECT_EQ(LogsWith("SHORTUSDT  +999 K线").size(), 1u);
}

// BTCUSDT's last stored bar is today, so its single request starts there and the fetched bar
// replaces the stored one: still one bar, now with the expected values. ETHUSDT is stored past the
// run's end, so it gets no request, only the up-to-date log line.
TEST_F(SyncFixture, APairResumesAtItsLastStoredBarAndReplacesIt) {
  AddPairs({"BTCUSDT", "ETHUSDT"});
  const SysSeconds today = TodayUTC();
  // A bar stored while it was still forming, and one pair stored up to the run's end.
  store.AddBars(data::BarKind::kDaily, std::vector<data::Bar>{{.market_id = 3, .symbol = "BTCUSDT", .time = today, .close = 1},
                                                            {.market_id = 3, .symbol = "ETHUSDT", .time = today + days(1), .close = 1}});
  LocalSyncer s(store, Options());
  ASSERT_TRUE(s.SyncKlines(Context::Background(), "daily", today - days(10), NowSeconds()));
  auto reqs = api.KlineRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Param("symbol"), "BTCUSDT");
  EXPECT_EQ(reqs[0].Param("startTime"), std::to_string(Ms(today)));
  EXPECT_EQ(reqs[0].Param("limit"), "1000");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "tamor-engine/1.0");
  auto bars = Bars(data::BarKind::kDaily, "BTCUSDT");
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0], Expected("BTCUSDT", "1d", today));
  EXPECT_EQ(LogsWith("BTCUSDT  +1 K线").size(), 1u);
  EXPECT_EQ(LogsWith("ETHUSDT 已是最新").size(), 1u);
}

// AUSDT and BUSDT fail with HTTP 500 and 400, and their bodies appear verbatim in warning lines.
// CUSDT still stores yesterday and today, so the phase succeeds. Once CUSDT fails too, every pair
// has failed and SyncKlines returns the error naming all 3. The injected fault has an empty
// symbol, so it matches every pair.
TEST_F(SyncFixture, FailedPairsAreLoggedAndOnlyAllFailingFailsThePhase) {
  AddPairs({"AUSDT", "BUSDT", "CUSDT"});
  api.FailPair("AUSDT", 500, "<html><body>Internal error</body></html>");
  api.FailPair("BUSDT", 400, R"({"code":-1121,"msg":"Invalid symbol."})");
  const SysSeconds from = TodayUTC() - days(1);
  {
    LocalSyncer s(store, Options());
    ASSERT_TRUE(s.SyncKlines(Context::Background(), "daily", from, NowSeconds()));
    auto a = LogsWith("AUSDT 失败: fetch klines: binance api error 500: <html><body>Internal error</body></html>");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].level, "warning");
    EXPECT_EQ(LogsWith("BUSDT 失败: fetch klines: binance api error 400: {\"code\":-1121").size(), 1u);
    EXPECT_EQ(Bars(data::BarKind::kDaily, "CUSDT").size(), 2u);
  }
  api.FailPair("CUSDT", 503, "busy");
  LocalSyncer s(store, Options());
  store.InjectFault("LastBarForSymbol", "", Error("ignored"));  // read as nothing stored
  auto st = s.SyncKlines(Context::Background(), "daily", from, NowSeconds());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "REST API: 全部 3 个标的同步失败");
}

// Starting on the first of last month, last month comes from one monthly zip. This month comes
// from daily zips for each day from the month start up to, but not including, yesterday. REST
// takes over at yesterday with interval 1m. The store should then hold each minute once, with two
// bars of slack for minutes that tick over during the run.
TEST_F(SyncFixture, MinuteSyncFromLastMonthUsesMonthlyThenDailyFilesThenREST) {
  AddPairs({"BTCUSDT"});
  const SysSeconds month_start = MonthStartUTC();
  const year_month_day last{floor<days>(month_start - days(1))};
  const SysSeconds from = sys_days{last.year() / last.month() / 1};
  const SysSeconds today = TodayUTC(), yesterday = today - days(1);
  LocalSyncer s(store, Options());
  ASSERT_TRUE(s.SyncKlines(Context::Background(), "minute", from, NowSeconds()));

  std::vector<std::string> want = {fmt::format("/data/spot/monthly/klines/BTCUSDT/1m/BTCUSDT-1m-{:04d}-{:02d}.zip",
                                               static_cast<int>(last.year()), static_cast<unsigned>(last.month()))};
  for (SysSeconds d = month_start; d < yesterday; d += days(1)) {
    want.push_back(fmt::format("/data/spot/daily/klines/BTCUSDT/1m/BTCUSDT-1m-{}.zip", UTCDateKey(d)));
  }
  auto got = archive.Paths();
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  auto reqs = api.KlineRequests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].Param("startTime"), std::to_string(Ms(yesterday)));
  EXPECT_EQ(reqs[0].Param("interval"), "1m");
  // Every minute from the first of last month up to now, once.
  auto bars = Bars(data::BarKind::kMinute, "BTCUSDT");
  const auto minutes_now = duration_cast<minutes>(NowSeconds() - from).count();
  EXPECT_NEAR(static_cast<double>(bars.size()), static_cast<double>(minutes_now + 1), 2);
  EXPECT_EQ(bars.front(), Expected("BTCUSDT", "1m", from));
  EXPECT_EQ(LogsWith("[MINUTE] REST API 补充近期数据").size(), 1u);
}

// Both ends fall before this month, so the run reads two archive files, sends no REST request and
// logs nothing about REST. No archive phase failed, so HadWarnings stays false.
TEST_F(SyncFixture, HourlyRangeInEarlierMonthsUsesTheArchiveAlone) {
  AddPairs({"BTCUSDT", "ETHUSDT"});
  const SysSeconds month_start = MonthStartUTC();
  const year_month_day last{floor<days>(month_start - days(1))};
  const SysSeconds from = sys_days{(last.year() / last.month() - months(1)) / 1};
  LocalSyncer s(store, Options());
  ASSERT_TRUE(s.SyncKlines(Context::Background(), "hourly", from, sys_days{last.year() / last.month() / 1}));
  EXPECT_EQ(archive.Paths().size(), 2u);
  EXPECT_TRUE(api.KlineRequests().empty());
  EXPECT_TRUE(LogsWith("REST API").empty());
  EXPECT_EQ(Bars(data::BarKind::kHourly, "ETHUSDT").front(), Expected("ETHUSDT", "1h", from));
  EXPECT_FALSE(s.HadWarnings());
}

// Starting three days before this month needs last month's hourly file from the archive and REST
// for the rest. The proxy sees exactly two targets: the klines request, then SyncSymbols'
// exchangeInfo request. The archive file bypasses it.
TEST_F(SyncFixture, RESTGoesThroughTheProxyAndTheArchiveNever) {
  AddPairs({"BTCUSDT"});
  fakes::FakeProxy proxy;
  auto o = Options();
  o.proxy_url = proxy.URL();
  LocalSyncer s(store, o);
  EXPECT_EQ(s.rest_proxy(), proxy.URL());
  const SysSeconds month_start = MonthStartUTC();
  ASSERT_TRUE(s.SyncKlines(Context::Background(), "hourly", month_start - days(3), NowSeconds()));
  ASSERT_TRUE(s.SyncSymbols(Context::Background()));
  auto targets = proxy.Targets();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_THAT(targets[0], HasSubstr(api.BaseURL() + "/api/v3/klines?symbol=BTCUSDT&interval=1h"));
  EXPECT_EQ(targets[1], api.BaseURL() + "/api/v3/exchangeInfo?permissions=SPOT");
  EXPECT_EQ(archive.Paths().size(), 1u);  // directly
  EXPECT_EQ(api.KlineRequests().size(), 1u);
}

// The trailing \x01 control character makes the address unparsable, so rest_proxy is empty. The
// kline request still reaches the API directly, and no log message mentions a proxy.
TEST_F(SyncFixture, AnUnparsableProxyLeavesTheRESTClientDirectAndSaysNothing) {
  AddPairs({"BTCUSDT"});
  auto o = Options();
  o.proxy_url = "http://127.0.0.1:1\x01";
  LocalSyncer s(store, o);
  EXPECT_EQ(s.rest_proxy(), "");
  ASSERT_TRUE(s.SyncKlines(Context::Background(), "daily", TodayUTC() - days(1), NowSeconds()));
  EXPECT_EQ(api.KlineRequests().size(), 1u);
  for (const auto& m : Messages()) EXPECT_THAT(m, ::testing::Not(HasSubstr("proxy"))) << m;
}

// An address needs a scheme of http, https, socks5 or socks5h in any letter case, plus a host. A
// bare host:port, ftp, a trailing newline, an empty host, a non-numeric port and a bad percent
// escape all give "". RedactURL changes only an address that has a user:password part.
TEST(Proxy, WhichAddressesParse) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"http://127.0.0.1:7890", "http://127.0.0.1:7890"},
      {"socks5://user:pw@127.0.0.1:1080", "socks5://user:pw@127.0.0.1:1080"},
      {"HTTPS://proxy.example", "HTTPS://proxy.example"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"127.0.0.1:7890", ""},
      {"ftp://127.0.0.1:21", ""},
      {"http://127.0.0.1:7890\n", ""},
      {"http://:8080", ""},
      {"http://host:80a", ""},
      {"http://host/%zz", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UsableProxy(c.in), c.want) << c.in;
  EXPECT_EQ(RedactURL("socks5://user:pw@127.0.0.1:1080"), "socks5://***@127.0.0.1:1080");
  EXPECT_EQ(RedactURL("http://127.0.0.1:7890"), "http://127.0.0.1:7890");
}

// Each progress report cancels the context, and each request takes 300 ms, so the run over the 20
// default pairs stops after the first pair completes. It returns "context canceled" well within 5
// s and still logs the REST completion line once.
TEST_F(SyncFixture, StopDuringRESTStartsNoFurtherPairAndReturnsTheCancellation) {
  api.SetDelay(milliseconds(300));
  Context ctx = Context::Background().WithCancel();
  auto o = Options();
  o.on_prog = [&](const SyncProgress&) { ctx.Cancel(); };
  LocalSyncer s(store, o);
  const auto t0 = steady_clock::now();
  auto st = s.SyncKlines(ctx, "daily", TodayUTC() - days(1), NowSeconds());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context canceled");
  EXPECT_LT(steady_clock::now() - t0, seconds(5));
  // 8 in flight at most when the first ended; nothing was started after the stop.
  EXPECT_LE(api.KlineRequests().size(), 9u);
  EXPECT_EQ(LogsWith("REST API 同步完成").size(), 1u);
}

// Five pairs at 10 tokens a second, starting with none, put the fifth token at about 500 ms. The
// check uses 450 ms to leave room for timer slack.
TEST_F(SyncFixture, TokensStartEmptyAndComeEveryHundredMilliseconds) {
  AddPairs({"AUSDT", "BUSDT", "CUSDT", "DUSDT", "EUSDT"});
  LocalSyncer s(store, Options());
  const auto t0 = steady_clock::now();
  ASSERT_TRUE(s.SyncKlines(Context::Background(), "daily", TodayUTC() - days(1), NowSeconds()));
  // Five requests need five tokens: the fifth comes 500 ms after the phase began.
  EXPECT_GE(steady_clock::now() - t0, milliseconds(450));
}

// Only TRADING pairs quoted in USDT with a valid code are kept: ETHBTC is quoted in BTC, OLDUSDT
// is not trading, and bad/USDT fails ValidPairCode and is logged in quotes. Kept pairs are stored
// as base/quote names under BINANCE and listed back in code order.
TEST_F(SyncFixture, SyncSymbolsKeepsTradingUSDTPairsAndChecksTheReply) {
  api.SetExchangeInfo(R"({"symbols":[
    {"symbol":"BTCUSDT","status":"TRADING","baseAsset":"BTC","quoteAsset":"USDT"},
    {"symbol":"ETHBTC","status":"TRADING","baseAsset":"ETH","quoteAsset":"BTC"},
    {"symbol":"OLDUSDT","status":"BREAK","baseAsset":"OLD","quoteAsset":"USDT"},
    {"symbol":"bad/USDT","status":"TRADING","baseAsset":"bad","quoteAsset":"USDT"},
    {"symbol":"SOLUSDT","status":"TRADING","baseAsset":"SOL","quoteAsset":"USDT"}]})");
  LocalSyncer s(store, Options());
  ASSERT_TRUE(s.SyncSymbols(Context::Background()));
  auto got = store.ListCryptoSymbols(Context::Background(), 3);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0], (data::Symbol{.market_id = 3, .code = "BTCUSDT", .name = "BTC/USDT", .exchange = "BINANCE"}));
  EXPECT_EQ((*got)[1].name, "SOL/USDT");
  EXPECT_EQ(Messages().front(), "正在获取 Binance 交易对列表...");
  EXPECT_EQ(Messages().back(), "交易对同步完成，共 2 个 USDT 交易对");
  EXPECT_EQ(LogsWith("\"bad/USDT\"").size(), 1u);

  // On the same syncer, three replies each fail SyncSymbols: a 600-byte 503 body, cut to 512 bytes
  // in the message; a JSON reply without a symbol list; and a reply that is not JSON.
  struct Case {
    std::string body;
    int status;
    std::string want;
  } cases[] = {
      {std::string(600, 'x'), 503, "fetch exchange info: HTTP 503: " + std::string(512, 'x')},
      {R"({"code":0})", 200, "parse exchange info: the reply has no symbol list"},
      {"<html>", 200, "parse exchange info: "},
  };
  for (const auto& c : cases) {
    api.SetExchangeInfo(c.body, c.status);
    auto st = s.SyncSymbols(Context::Background());
    ASSERT_FALSE(st) << c.body;
    EXPECT_THAT(st.error().message(), ::testing::StartsWith(c.want));
  }
}

// The stored code ../X fails ValidPairCode, so it is logged as skipped and only BTCUSDT is
// requested.
TEST_F(SyncFixture, StoredPairsWithInvalidCodesAreNotFetched) {
  AddPairs({"BTCUSDT", "../X"});
  LocalSyncer s(store, Options());
  ASSERT_TRUE(s.SyncKlines(Context::Background(), "daily", TodayUTC() - days(1), NowSeconds()));
  ASSERT_EQ(api.KlineRequests().size(), 1u);
  EXPECT_EQ(LogsWith("跳过无效的交易对代码: \"../X\"").size(), 1u);
}

}  // namespace
}  // namespace tamor::sync::binance
