/*
 * Tests the assistant's market tools against a real engine in a temporary folder. Lookup cleaning
 * and code guessing are checked as plain functions. The AgentNewsTest fixture opens one engine,
 * optionally over a local market store. It also runs a fake engine service that records every
 * posted query body and answers it from fixtures matched by substring. Every runtime shares the
 * fixture's ScratchCell, so Scratch() shows what queryStats recorded, and Queries() shows whether
 * a call took the remote road at all.
 */
#include "engine/localengine/agent_news.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/data/marketdb/market_db.h"
#include "engine/localengine/agent_runtime.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/test_support.h"
#include "engine/news/news.h"
#include "tests/fakes/fake_engine_service.h"
#include "tests/fakes/fake_news_hosts.h"
#include "tests/fakes/fake_news_sites.h"

namespace tamor::localengine {
namespace {

using ::testing::HasSubstr;
using fakes::FakeEngineService;

// Fixed instants, injected as the runtime clock, drive the trade-date fallback; kDay0 is the first
// bar's day in FillStore.
const SysSeconds kSunday = FromUnix(1772366400);  // 2026-03-01 12:00 UTC
const SysSeconds kMonday = FromUnix(1772452800);  // 2026-03-02 12:00 UTC
const SysSeconds kDay0 = FromUnix(1771372800);    // 2026-02-18

TEST(Lookup, CleaningAndCodeGuess) {
  // Pairs of raw input and expected cleaned text. Only the cleaning is checked here, so the
  // fullwidth-digit code is expected back unchanged.
  const std::pair<std::string, std::string> cleaned[] = {
      {"  贵州茅台！ ", "贵州茅台"},     {"，。！？,,;'\"", ""},
      {"688256.SH", "688256.SH"},      {"a_b%c'd", "a_bcd"},
      {" BTC/USDT - 1 ", "BTC/USDT - 1"}, {"６００５１９", "６００５１９"},  // digits of any script stay
      {std::string("茅\xff台"), "茅台"},  // a broken byte goes
  };
  for (const auto& [in, want] : cleaned) EXPECT_EQ(sanitizeLookup(in), want) << in;

  // Six ASCII digits get a suffix chosen by the first digit; text that is already suffixed, too
  // short, too long or holds '/' is only upper-cased.
  const std::pair<std::string, std::string> codes[] = {
      {"600519", "600519.SH"}, {"000001", "000001.SZ"}, {"900901", "900901.SH"}, {"510300", "510300.SH"},
      {"300750", "300750.SZ"}, {"688256.SH", "688256.SH"}, {"688256.sh", "688256.SH"}, {"abc123", "ABC123"},
      {"60051", "60051"},      {"6005199", "6005199"},      {"60/519", "60/519"},
  };
  for (const auto& [in, want] : codes) EXPECT_EQ(guessAshareSymbol(in), want) << in;

  // Numbers and fully numeric text read as numbers; partial text, booleans and null give 0.
  EXPECT_EQ(asFloat(Json(2)), 2);
  EXPECT_EQ(asFloat(Json(10.5)), 10.5);
  EXPECT_EQ(asFloat(Json("12.25")), 12.25);
  EXPECT_EQ(asFloat(Json("1e3")), 1000);
  EXPECT_EQ(asFloat(Json("12元")), 0);
  EXPECT_EQ(asFloat(Json(true)), 0);
  EXPECT_EQ(asFloat(Json()), 0);
}

// An engine over the program's own market store (market 3 runs locally on it), or without a
// store; the fake service answers "/api/v2/market/query" from fixtures.
class AgentNewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svc_.Handle("POST", "/api/v2/market/query", [this](const httplib::Request& req, httplib::Response& res) {
      // Every body is recorded before any matching, so refused and unmatched queries are counted
      // as well.
      const Json body = Json::parse(req.body);
      const std::string sql = body["sql"];
      std::lock_guard lk(mu_);
      queries_.push_back(body);
      // The first fixture whose needle occurs in the SQL answers. A text fixture becomes an HTTP
      // 500 refusal carrying that text, which is how the tests simulate failures.
      for (const auto& [needle, reply] : answers_) {
        if (sql.find(needle) == std::string::npos) continue;
        if (reply.is_string()) {
          FakeEngineService::ReplyCode(res, 500, reply.get<std::string>());
        } else {
          FakeEngineService::ReplyData(res, reply);
        }
        return;
      }
      // An unmatched statement gets a 400 naming the statement, so a missing fixture shows up in
      // the failure text.
      FakeEngineService::ReplyCode(res, 400, "no fixture for " + sql);
    });
  }

  // Answers statements containing needle with data (a text: a refusal with that message).
  void Answer(std::string needle, Json data) {
    std::lock_guard lk(mu_);
    answers_.emplace_back(std::move(needle), std::move(data));
  }
  std::vector<Json> Queries() {
    std::lock_guard lk(mu_);
    return queries_;
  }

  std::unique_ptr<agentRuntime> Runtime(int64_t market, bool with_store, SysSeconds now = kSunday,
                                        std::optional<std::string> url = {}) {
    // The engine is opened only on the first call and reused afterwards. with_store therefore
    // matters only the first time, and a later runtime in the same test shares the same store.
    if (!engine_) {
      EngineOptions o;
      if (with_store) {
        auto opened = marketdb::MarketDB::Open(marketdb::MarketDB::Paths::InFolder(dir_.path()));
        EXPECT_TRUE(opened) << opened.error().message();
        store_ = std::shared_ptr<marketdb::MarketDB>(std::move(*opened));
        o.market_store = store_;
      }
      engine_ = OpenTestEngine(dir_.path(), std::move(o));
    }
    return RuntimeOn(*engine_, market, now, url);
  }
  std::unique_ptr<agentRuntime> RuntimeOn(Engine& e, int64_t market, SysSeconds now = kSunday,
                                          std::optional<std::string> url = {}) {
    AgentChatRequest req{.session_id = "s", .message = "m", .mode = "watch", .market_id = market,
                         .engine_url = url.value_or(svc_.BaseURL()), .api_key = ""};
    // Every runtime shares cell_, so scratch writes persist across all the runtimes a test
    // creates.
    auto rt = std::make_unique<agentRuntime>(e, req, cell_);
    rt->toolSeams().clock = [now] { return now; };
    return rt;
  }
  agentScratch Scratch() {
    std::lock_guard lk(cell_->mu);
    return cell_->scratch;
  }

  // 茅台 with five bars closing 10, 11, 12, 11, 10.5; two more symbols without bars.
  void FillStore() {
    const Context ctx = Context::Background();
    const std::vector<data::Symbol> symbols = {
        {.market_id = 3, .code = "600519.SH", .name = "贵州茅台", .industry = "白酒"},
        {.market_id = 3, .code = "000001.SZ", .name = "平安银行", .industry = "银行"},
        {.market_id = 3, .code = "AXB1", .name = "测试", .industry = ""},
    };
    ASSERT_TRUE(store_->UpsertSymbols(ctx, symbols));
    const double closes[] = {10, 11, 12, 11, 10.5};
    const double lows[] = {9.5, 10.2, 11, 9.8, 10};
    std::vector<data::Bar> bars;
    for (int k = 0; k < 5; ++k) {
      // Highs are close + 1 + k, so the last day's 10.5 + 1 + 4 = 15.5 is the range high; the
      // lowest low, 9.5, falls on the first day.
      bars.push_back({.market_id = 3, .symbol = "600519.SH", .time = kDay0 + std::chrono::days(k), .open = closes[k],
                      .high = closes[k] + 1 + k, .low = lows[k], .close = closes[k], .volume = 100.0 + k,
                      .amount = 1000});
    }
    ASSERT_TRUE(store_->UpsertDailyBars(ctx, bars));
  }

  TempDir dir_;
  std::shared_ptr<marketdb::MarketDB> store_;
  FakeEngineService svc_;
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<ScratchCell> cell_ = std::make_shared<ScratchCell>();
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> answers_;
  std::vector<Json> queries_;
};

Json Parse(const Result<std::string>& r) {
  EXPECT_TRUE(r) << r.error().message();
  return r ? Json::parse(*r) : Json();
}

ai::agent::ToolContext Tool() { return {}; }

TEST_F(AgentNewsTest, LocalQuoteByCodeOrNameWithRangeFigures) {
  // Market 3 with a store takes the local road; Queries() still being empty at the end shows that
  // no statement reached the service.
  auto rt = Runtime(3, true);
  FillStore();
  for (const char* query : {"600519", "茅台", "600519.sh"}) {
    const Json q = Parse(rt->getQuote(Tool(), Json{{"query", query}}.dump()));
    EXPECT_EQ(q["symbol"], "600519.SH") << query;
    EXPECT_EQ(q["name"], "贵州茅台");
    EXPECT_EQ(q["industry"], "白酒");
    EXPECT_EQ(q["days"], 5);
    // The first close of 10 and the last close of 10.5 give +5.0 percent.
    EXPECT_EQ(q["change_pct"], 5.0);
    EXPECT_EQ(q["first_close"], 10.0);
    EXPECT_EQ(q["last_close"], 10.5);
    EXPECT_EQ(q["high"], 15.5);  // 10.5 + 1 + 4 on the last day
    EXPECT_EQ(q["low"], 9.5);
    EXPECT_EQ(q["from"], "2026-02-18");
    EXPECT_EQ(q["to"], "2026-02-22");
    EXPECT_EQ(q["ok"], true);
    EXPECT_EQ(q["hint"], "客观行情摘要，不是预测，不构成投资建议");
  }
  // Bars oldest first, their members in their own order.
  auto text = rt->getQuote(Tool(), R"({"query":"600519","days":2})");
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr(R"("bars":[{"date":"2026-02-21","open":11.0,"high":15.0,"low":9.8,"close":11.0,)"
                               R"("volume":103.0,"amount":1000.0},{"date":"2026-02-22")"));
  EXPECT_EQ(Json::parse(*text)["change_pct"], -4.5);  // 11 -> 10.5

  EXPECT_EQ(rt->getQuote(Tool(), R"({"query":"000001"})").error().message(), "找到 平安银行（000001.SZ）但没有日线数据");
  // "_" is a plain character, not a wildcard that would find AXB1.
  EXPECT_EQ(rt->getQuote(Tool(), R"({"query":"A_B"})").error().message(), "未找到标的 \"A_B\"，请改用代码如 688256.SH");
  // Punctuation alone cleans to nothing, and a non-object argument reads no query; both fail
  // before any statement runs.
  EXPECT_EQ(rt->getQuote(Tool(), R"({"query":"？！。"})").error().message(), "query required, e.g. 寒武纪 or 688256.SH");
  EXPECT_EQ(rt->getQuote(Tool(), "[]").error().message(), "query required, e.g. 寒武纪 or 688256.SH");
  EXPECT_TRUE(Queries().empty());
}

TEST_F(AgentNewsTest, RemoteQuoteStatementsDaysAndFailures) {
  // Market 0 counts as market 1, so without a store every statement goes to the fake service, and
  // the lookup names market_id = 1.
  auto rt = Runtime(0, false);
  Answer("FROM symbols", Json{{"db", "main"}, {"columns", {"symbol", "display_name", "industry"}},
                              {"rows", {{"600519.XX", "别的", "x"}, {"600519.sh", "贵州茅台", 7}}}, {"row_count", 2}});
  Answer("FROM daily_bars", Json{{"columns", {"trade_date", "open", "high", "low", "close", "volume", "amount"}},
                                 {"rows", {{"2026-02-20", "11", 12, 10, "11.5", 5, 6}, {"2026-02-19", 10, 11, 9, 10, 5, 6}}},
                                 {"row_count", 2}});
  // A days value of 0 falls back to 20. The bars arrive newest first; after reversal the first
  // close is 10 and the last is "11.5", which gives +15.0.
  const Json q = Parse(rt->getQuote(Tool(), R"({"query":"600519","days":0})"));
  EXPECT_EQ(q["symbol"], "600519.sh");  // the row whose code matches, in its own spelling
  EXPECT_EQ(q["industry"], "");         // not a text
  EXPECT_EQ(q["from"], "2026-02-19");
  EXPECT_EQ(q["to"], "2026-02-20");
  EXPECT_EQ(q["change_pct"], 15.0);
  auto queries = Queries();
  ASSERT_EQ(queries.size(), 2u);
  const std::string lookup = queries[0]["sql"];
  EXPECT_THAT(lookup, HasSubstr("market_id = 1 AND (symbol = '600519.SH' OR symbol = '600519' OR"));
  EXPECT_EQ(queries[0]["db"], "main");
  EXPECT_EQ(queries[0]["limit"], 5);
  EXPECT_EQ(queries[1]["limit"], 20);
  EXPECT_THAT(queries[1]["sql"].get<std::string>(), HasSubstr("symbol = '600519.sh' ORDER BY trade_date DESC LIMIT 20"));

  // A days value of 100 is capped at 60, and 000001 is guessed with .SZ.
  ASSERT_TRUE(rt->getQuote(Tool(), R"({"query":"000001","days":100})"));
  queries = Queries();
  EXPECT_THAT(queries[2]["sql"].get<std::string>(), HasSubstr("symbol = '000001.SZ'"));
  EXPECT_EQ(queries[3]["limit"], 60);
  ASSERT_TRUE(rt->getQuote(Tool(), R"({"query":"688256.SH","days":7})"));
  // When the cleaned text already is the code, both exact-match slots carry the same value.
  EXPECT_THAT(Queries()[4]["sql"].get<std::string>(), HasSubstr("(symbol = '688256.SH' OR symbol = '688256.SH' OR"));

  {
    std::lock_guard lk(mu_);
    // Inserted at the front so it wins the first-match search over the earlier bars fixture; the
    // lookup still succeeds and only the bars query fails.
    answers_.insert(answers_.begin(), {"FROM daily_bars", "bars offline"});
  }
  EXPECT_EQ(rt->getQuote(Tool(), R"({"query":"茅台"})").error().message(), "读取日线失败: bars offline");
  {
    std::lock_guard lk(mu_);
    // The refusal is placed ahead of the lookup fixture in the same way, so the failure now comes
    // from the lookup step and carries its prefix.
    answers_.insert(answers_.begin(), {"FROM symbols", "db down"});
  }
  EXPECT_EQ(rt->getQuote(Tool(), R"({"query":"茅台"})").error().message(), "查找标的失败: db down");
  // A fresh runtime with an empty engine URL cannot reach the service, and that error is wrapped
  // with the lookup prefix.
  rt = Runtime(0, false, kSunday, "");
  EXPECT_EQ(rt->getQuote(Tool(), R"({"query":"茅台"})").error().message(),
            "查找标的失败: engine_url required for server-side tools");
}

TEST_F(AgentNewsTest, RemoteStatsBindTheTradeDateAndPublishChineseTables) {
  // Market 1 without a store sends both the date query and the statement to the service.
  auto rt = Runtime(1, false);
  Answer("MAX(trade_date)", Json{{"columns", {"trade_date"}}, {"rows", {{"2026-02-26 00:00:00"}}}, {"row_count", 1}});
  Answer("FROM daily_basic", Json{{"db", "main"}, {"kind", "select"}, {"columns", {"代码", "涨幅"}},
                                  {"rows", Json::parse(R"([["600519.SH",1.5]])")}, {"row_count", 1}, {"truncated", true},
                                  {"elapsed_ms", 12}});
  const std::string sql = "SELECT symbol AS 代码, pct AS 涨幅 FROM daily_basic WHERE trade_date = CAST('{{trade_date}}' AS DATE);\n";
  // Leading blanks and the trailing ";\n" are stripped. The answer reports the statement with the
  // placeholder, while the executed statement carries the date cut from the fixture's timestamp.
  const Json r = Parse(rt->queryStats(Tool(), Json{{"sql", "  " + sql}, {"db", "main"}}.dump()));
  EXPECT_EQ(r["sql"], "SELECT symbol AS 代码, pct AS 涨幅 FROM daily_basic WHERE trade_date = CAST('{{trade_date}}' AS DATE)");
  EXPECT_EQ(r["title"], "统计表");
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["rows"], Json::parse(R"([["600519.SH",1.5]])"));
  EXPECT_EQ(r["kind"], "select");
  EXPECT_EQ(r["elapsed_ms"], 12);
  // These column aliases make the result publishable, so exported_sql and last_query both hold the
  // answer.
  EXPECT_EQ(Scratch().exported_sql, r);
  EXPECT_EQ(Scratch().last_query, r);
  const auto queries = Queries();
  ASSERT_EQ(queries.size(), 2u);
  // The date query is posted first, with row limit 1; the statement follows it with limit
  // kStatsRowLimit.
  EXPECT_EQ(queries[0], (Json{{"db", "main"}, {"sql", "SELECT CAST(MAX(trade_date) AS VARCHAR) AS trade_date FROM "
                                                      "daily_bars WHERE market_id = 1 AND volume>0"}, {"limit", 1}}));
  EXPECT_EQ(queries[1]["sql"], "SELECT symbol AS 代码, pct AS 涨幅 FROM daily_basic WHERE trade_date = CAST('2026-02-26' AS DATE)");
  EXPECT_EQ(queries[1]["limit"], 50);

  // Latin columns only: "last_query" alone; no placeholder, no date query.
  Answer("FROM markets", Json{{"columns", {"market_id"}}, {"rows", {{1}}}, {"row_count", 1}});
  // No placeholder means no date query, and with no db argument the posted body carries db "".
  const Json latin = Parse(rt->queryStats(Tool(), R"({"sql":"SELECT market_id FROM markets"})"));
  EXPECT_FALSE(latin.contains("title"));
  EXPECT_FALSE(latin.contains("truncated"));
  EXPECT_EQ(Scratch().last_query, latin);
  EXPECT_EQ(Scratch().exported_sql, r);
  EXPECT_EQ(Queries().size(), 3u);
  EXPECT_EQ(Queries()[2]["db"], "");

  // A refused statement leaves the scratch alone.
  Answer("DROP", "only read-only SELECT/WITH queries are allowed");
  EXPECT_EQ(rt->queryStats(Tool(), R"({"sql":"DROP TABLE symbols"})").error().message(),
            "only read-only SELECT/WITH queries are allowed");
  EXPECT_EQ(Scratch().last_query, latin);
}

TEST_F(AgentNewsTest, TradeDateFallsBackPastTheWeekend) {
  auto rt = Runtime(1, false, kMonday);
  // Every date query is refused here, so only the calendar fallback is exercised.
  Answer("MAX(trade_date)", "warehouse offline");
  EXPECT_EQ(rt->latestReviewTradeDate(Context::Background()), "2026-02-27");
  rt->toolSeams().clock = [] { return kSunday; };
  EXPECT_EQ(rt->latestReviewTradeDate(Context::Background()), "2026-02-27");
  rt->toolSeams().clock = [] { return FromUnix(1772712000); };  // Thursday 2026-03-05
  EXPECT_EQ(rt->latestReviewTradeDate(Context::Background()), "2026-03-04");
  // An answer too short for a date is no date.
  {
    std::lock_guard lk(mu_);
    answers_.clear();
  }
  // Eight characters are fewer than ten, so the reply is ignored and the Thursday clock still
  // yields Wednesday.
  Answer("MAX(trade_date)", Json{{"columns", {"trade_date"}}, {"rows", {{"2026-3-4"}}}, {"row_count", 1}});
  EXPECT_EQ(rt->latestReviewTradeDate(Context::Background()), "2026-03-04");
}

TEST_F(AgentNewsTest, LocalStatsGoThroughTheGuard) {
  auto rt = Runtime(3, true);
  FillStore();
  // A local run on market 3: the placeholder is bound and the trailing "; ;\n" removed before the
  // local guard validates the statement.
  const Json r = Parse(rt->queryStats(Tool(), R"({"sql":"SELECT symbol AS 代码, close AS 收盘 FROM daily_bars WHERE market_id = 3 AND trade_date <= '{{trade_date}}' ORDER BY trade_date DESC; ;\n"})"));
  // No market-1 bars in the store: the date falls back to Friday 2026-02-27.
  EXPECT_EQ(r["columns"], Json::parse(R"(["代码","收盘"])"));
  // All five bars of the test symbol come back, newest first, so the first row closes at 10.5.
  EXPECT_EQ(r["row_count"], 5);
  EXPECT_EQ(r["rows"][0], Json::parse(R"(["600519.SH",10.5])"));
  EXPECT_EQ(r["title"], "统计表");
  EXPECT_THAT(r["sql"].get<std::string>(), HasSubstr("'{{trade_date}}' ORDER BY trade_date DESC"));

  // The local guard refuses DELETE before running it; the scratch keeps the earlier answer and
  // nothing reaches the service.
  auto refused = rt->queryStats(Tool(), R"({"sql":"DELETE FROM symbols"})");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("read-only"));
  EXPECT_EQ(Scratch().last_query, r);
  EXPECT_TRUE(Queries().empty());

  // Market 1 goes to the service even with a store at hand.
  rt = Runtime(1, true);
  Answer("SELECT 1", Json{{"columns", {"x"}}, {"rows", {{1}}}, {"row_count", 1}});
  // Exactly one posted query shows that the remote road was taken.
  auto remote = rt->execReadOnly(Context::Background(), "main", "SELECT 1 AS x", 5);
  ASSERT_TRUE(remote) << remote.error().message();
  EXPECT_EQ(Queries().size(), 1u);
}

TEST_F(AgentNewsTest, StoreWithoutQueriesUsesTheService) {
  TempDir dir;
  EngineOptions o;
  // This store yields no read-only querier, so even market 3 falls back to the service.
  o.market_store = std::make_shared<HeldStore>();
  auto engine = OpenTestEngine(dir.path(), std::move(o));
  auto rt = RuntimeOn(*engine, 3);
  Answer("SELECT 1", Json{{"columns", {"x"}}, {"rows", {{1}}}, {"row_count", 1}});
  auto res = rt->execReadOnly(Context::Background(), "main", "SELECT 1 AS x", 5);
  ASSERT_TRUE(res) << res.error().message();
  // The service's rows come back unchanged as the result's rows.
  EXPECT_EQ(res->rows, (std::vector<std::vector<Json>>{{1}}));
  EXPECT_EQ(Queries().size(), 1u);
}

// ---- News -----------------------------------------------------------------------------------------

TEST(AgentNews, ItemsSourcesAndFailures) {
  fakes::FakeNewsSites sites;
  // Two items from one fake source; the collector built over these sites is injected through the
  // runtime's seams.
  sites.ServeTonghuashun({200, fakes::TonghuashunBody({
                                   {"两市成交额突破万亿", "", "https://ths.example/1.shtml", "1714959000", ""},
                                   {"公司600519回购股份", "股价涨停", "https://ths.example/2.shtml", "1714959000", ""},
                               })});
  const news::Collector collector(fakes::NewsHostsOf(sites));
  TempDir dir;
  auto engine = OpenTestEngine(dir.path());
  auto cell = std::make_shared<ScratchCell>();
  agentRuntime rt(*engine,
                  {.session_id = "s", .message = "m", .mode = "watch", .market_id = 1, .engine_url = "", .api_key = ""},
                  cell);
  rt.toolSeams().news = &collector;
  // A limit of 1 keeps one item, and a blank query is reported as "".
  const Json r = Parse(rt.getNews(Tool(), R"({"query":"  ","limit":1})"));
  EXPECT_EQ(r["count"], 1);
  EXPECT_EQ(r["items"].size(), 1u);
  EXPECT_EQ(r["query"], "");
  EXPECT_EQ(r["sources"], Json::parse(R"(["ths"])"));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["hint"], "只根据以上条目归纳，禁止编造未出现的新闻；注明来源与时间；不构成投资建议");
  auto text = rt.getNews(Tool(), R"({"query":"600519"})");
  ASSERT_TRUE(text);
  // Each item's members appear in the order title, summary, url, source.
  EXPECT_THAT(*text, HasSubstr(R"({"title":"公司600519回购股份","summary":"股价涨停","url":"https://ths.example/2.shtml","source":)"));
  EXPECT_EQ(Json::parse(*text)["query"], "600519");
  // getNews never writes the scratch, so the shared cell stays empty.
  EXPECT_EQ(cell->scratch, agentScratch{});

  fakes::FakeNewsSites silent;
  // A collector over sites that serve nothing returns an error, which the tool passes on as its
  // own failure.
  const news::Collector none(fakes::NewsHostsOf(silent));
  rt.toolSeams().news = &none;
  auto failed = rt.getNews(Tool(), "{}");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), HasSubstr("快讯源暂不可用："));
}

}  // namespace
}  // namespace tamor::localengine
