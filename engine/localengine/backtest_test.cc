/*
 * Tests the batch backtest path from request checks through symbol resolution, the summary, the
 * JSON shapes and the background job. ValidateBatchRequest, ResolveBatchSymbols, DrawSymbols and
 * SummarizeBatchResults are called directly against an in-memory market store. The job tests go
 * through an Engine built on a temporary directory: they submit with SubmitBatchBacktest, then
 * poll GetBatchBacktestJob until the job is done or failed. The fixture's shared store can hold
 * back one symbol's load and record each load, so a job can be watched mid-run, cancelled, or
 * timed out. The JSON tests pin key order and check that a result reads back equal.
 */
#include "engine/localengine/backtest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/localengine/engine.h"
#include "engine/localengine/test_support.h"

namespace tamor::localengine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const SysSeconds kDay0 = FromUnix(1704067200);  // 2024-01-01T00:00:00Z

// Ten daily bars from 2024-01-01 at a price of 10 + k; entry is signalled on the bars in
// `entries` (volume 2), exit on those in `exits` (amount 1).
std::vector<data::Bar> SignalBars(const std::string& symbol, std::set<int> entries, std::set<int> exits) {
  std::vector<data::Bar> out;
  for (int k = 0; k < 10; ++k) {
    double p = 10 + k;
    // Every bar is in market 3, the market that the job tests' "all" requests resolve against;
    // high and low sit 0.5 either side of the close.
    out.push_back({.market_id = 3, .symbol = symbol, .time = kDay0 + std::chrono::days(k), .open = p,
                   .high = p + 0.5, .low = p - 0.5, .close = p, .volume = entries.count(k) ? 2.0 : 1.0,
                   .amount = exits.count(k) ? 1.0 : 0.0});
  }
  return out;
}

// Lists n symbols in the given market, formatting each index into fmt_code; with the default,
// index 7 gives S00007USDT, and the zero padding keeps name order equal to index order.
void AddMarket(testing::MemoryMarketStore& mem, int64_t market, int n, const char* fmt_code = "S{:05d}USDT") {
  std::vector<data::Symbol> symbols;
  for (int i = 0; i < n; ++i) symbols.push_back({.market_id = market, .code = fmt::format(fmt::runtime(fmt_code), i)});
  mem.AddSymbols(symbols);
}

// ---- Submit checks -----------------------------------------------------------------------------

TEST(BatchSubmit, ChecksInOrder) {
  // One entry over the per-batch cap of 10000, which the "symbols over" case expects to be refused
  // even though all entries repeat.
  std::vector<std::string> too_many(10001, "X");
  struct Case {
    const char* name;
    BatchRequest req;
    std::string want;  // "" = accepted
  };
  // Each case names the first check it fails: random_count is checked for zero before the cap, an
  // unknown mode falls to the symbol-list rule, and a bad filter_query is refused with "all" but
  // not read for a plain list.
  const Case cases[] = {
      {"random zero", {.symbol_mode = "random", .random_count = 0}, "random_count must be > 0"},
      {"random over", {.symbol_mode = "random", .random_count = 10001}, "max 10000 symbols per batch"},
      {"random max", {.symbol_mode = "random", .random_count = 10000}, ""},
      {"empty mode, no symbols", {}, "symbols cannot be empty"},
      {"unknown mode acts as symbols", {.symbol_mode = "favorites"}, "symbols cannot be empty"},
      {"symbols over", {.symbols = too_many}, "max 10000 symbols per batch"},
      {"all has no limit at submit", {.symbol_mode = "all"}, ""},
      {"bad filter", {.symbol_mode = "all", .filter_query = "min_price=%zz"},
       "invalid filter_query: invalid URL escape \"%zz\""},
      {"filter of a list is not read", {.symbols = {"A"}, .filter_query = "min_price=%zz"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied because the table is const and validation may change the request it is given.
    BatchRequest req = c.req;
    auto st = ValidateBatchRequest(req);
    if (c.want.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.want);
    }
  }
  // Validation also fills an empty symbol_mode in as "symbols", seen here on a request that
  // passes.
  BatchRequest empty_mode{.symbols = {"A"}};
  ASSERT_TRUE(ValidateBatchRequest(empty_mode).has_value());
  EXPECT_EQ(empty_mode.symbol_mode, "symbols");
}

TEST(BatchRequestJson, TopLevelFillRulesAndEitherStrategyForm) {
  // The upper-case "SYMBOLS" still fills symbols and "unknown" is skipped, while top-level fill
  // keys such as buy_timing land in fill_rules and strategy_name becomes the strategy's name.
  auto j = ParseJson(R"({
    "SYMBOLS": ["BTCUSDT"], "symbol_mode": "symbols", "market_id": 0, "buy_timing": "next_close",
    "skip_limit_up_open": true, "summary": true, "unknown": 1,
    "market_filter": {"enabled": false},
    "sdl_strategy": {"strategy_name": "ed", "components": {"indicators": [], "conditions": []}}
  })");
  ASSERT_TRUE(j.has_value());
  BatchRequest req;
  ASSERT_TRUE(FromJson(*j, req).has_value());
  EXPECT_THAT(req.symbols, ElementsAre("BTCUSDT"));
  EXPECT_TRUE(req.summary);
  EXPECT_TRUE(req.fill_rules.skip_limit_up_open);
  EXPECT_EQ(req.fill_rules.Normalized().buy_timing, "next_close");
  // sell_timing was never given; Normalized supplies next_open for it.
  EXPECT_EQ(req.fill_rules.Normalized().sell_timing, "next_open");
  ASSERT_TRUE(req.market_filter.has_value());
  EXPECT_EQ(req.market_filter->enabled, false);
  EXPECT_EQ(req.sdl_strategy.name, "ed");

  BatchRequest keep{.symbols = {"KEEP"}};
  // A string where an array is expected makes the whole read fail.
  auto bad = ParseJson(R"({"symbols": "BTCUSDT"})");
  EXPECT_FALSE(FromJson(*bad, keep).has_value());
  EXPECT_THAT(keep.symbols, ElementsAre("KEEP")) << "a failed read leaves the target alone";

  // Every field is written, defaults included, and the keys are compared in the order the object
  // holds them.
  OJson out = ToJson(req);
  std::vector<std::string> keys;
  for (auto& [k, v] : out.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("symbols", "symbol_mode", "random_count", "market_id", "filter_query", "start_date",
                                "end_date", "granularity", "precision", "initial_capital", "commission", "slippage",
                                "position_size", "sdl_strategy", "market_filter", "skip_limit_up_open", "buy_timing",
                                "sell_timing", "summary"));
}

// ---- Symbol resolution -------------------------------------------------------------------------

TEST(BatchResolve, EachMode) {
  testing::MemoryMarketStore store;
  AddMarket(store, 3, 12000);
  // The one market-1 symbol shows that market_id 0 with "all" reads market 3 only.
  store.AddSymbols(std::vector<data::Symbol>{{.market_id = 1, .code = "600000.SH"}});
  const Context ctx = Context::Background();

  // "all" runs the first 10000 in listing order, reading pages of 5000 from market 3.
  auto all = ResolveBatchSymbols(ctx, store, {.symbol_mode = "all", .market_id = 0});
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 10000u);
  EXPECT_EQ(all->front(), "S00000USDT");
  EXPECT_EQ(all->back(), "S09999USDT");

  // A draw of k: k distinct symbols of the market.
  auto some = ResolveBatchSymbols(ctx, store, {.symbol_mode = "random", .random_count = 50, .market_id = 3});
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(some->size(), 50u);
  EXPECT_EQ(std::set<std::string>(some->begin(), some->end()).size(), 50u);
  for (const auto& s : *some) EXPECT_TRUE(s.starts_with("S") && s.ends_with("USDT")) << s;

  // The filter narrows the market; a draw larger than it runs all, in listing order.
  auto few = ResolveBatchSymbols(ctx, store, {.symbol_mode = "random", .random_count = 50, .market_id = 3,
                                              .filter_query = "keyword=S0000"});
  ASSERT_TRUE(few.has_value());
  EXPECT_EQ(few->size(), 10u);
  EXPECT_EQ(few->front(), "S00000USDT");
  EXPECT_EQ(few->back(), "S00009USDT");

  // Any other mode: the list unchanged, repeats and blanks included, without the store.
  store.InjectFault("ListSymbols", "", Error("listing down"));
  auto list = ResolveBatchSymbols(ctx, store, {.symbols = {"B", " A", "B"}, .symbol_mode = "whatever"});
  ASSERT_TRUE(list.has_value());
  EXPECT_THAT(*list, ElementsAre("B", " A", "B"));

  auto failed = ResolveBatchSymbols(ctx, store, {.symbol_mode = "all"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "listing down");
}

TEST(BatchResolve, DrawIsWithoutRepetition) {
  std::vector<std::string> pool;
  for (int i = 0; i < 30; ++i) pool.push_back(std::to_string(i));
  // A fixed seed keeps the draws the same on every run.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 20; ++round) {
    auto d = DrawSymbols(pool, 29, rng);
    EXPECT_EQ(std::set<std::string>(d.begin(), d.end()).size(), 29u);
  }
  // A draw of the whole pool or more returns the pool itself, order unchanged.
  EXPECT_EQ(DrawSymbols(pool, 30, rng), pool);
  EXPECT_EQ(DrawSymbols(pool, 31, rng), pool);
}

// ---- The summary -------------------------------------------------------------------------------

SymbolResult Row(std::string symbol, double ret, int64_t trades, double sharpe = 1) {
  SymbolResult r{.symbol = std::move(symbol), .total_return_pct = ret, .sharpe_ratio = sharpe, .trade_count = trades};
  if (trades > 0) {
    r.trades = {LocalTrade{.symbol = r.symbol, .buy_count = 1}};
    r.equity_curve = {LocalEquityPoint{kDay0, 100}};
  }
  return r;
}
// A failed row: its return, Sharpe and trade count stay at zero.
SymbolResult ErrRow(std::string symbol) { return SymbolResult{.symbol = std::move(symbol), .error = "no data"}; }

std::vector<std::string> Symbols(const BatchResult& b) {
  std::vector<std::string> out;
  for (const auto& r : b.results) out.push_back(r.symbol);
  return out;
}

TEST(BatchSummary, EveryRunFailed) {
  // Twelve milliseconds go in and come out unchanged as elapsed_ms.
  auto b = SummarizeBatchResults({ErrRow("A"), ErrRow("B"), ErrRow("C")}, 12, false);
  EXPECT_EQ(b.total_symbols, 3);
  EXPECT_EQ(b.success_count, 0);
  EXPECT_EQ(b.failed_count, 3);
  EXPECT_THAT(Symbols(b), ElementsAre("A", "B", "C"));
  EXPECT_EQ(b.best_symbol, "");
  EXPECT_EQ(b.worst_symbol, "");
  EXPECT_EQ(b.avg_return_pct, 0);
  EXPECT_EQ(b.traded_count, 0);
  EXPECT_EQ(b.traded_sharpe, 0);
  EXPECT_EQ(b.elapsed_ms, 12);
}

TEST(BatchSummary, TradedStatistics) {
  // Returns 10, -4, 6 traded (2, 1, 3 trades) and 2, -1 untraded, one error row.
  auto b = SummarizeBatchResults(
      {Row("T1", 10, 2, 1.5), Row("U1", 2, 0), Row("T2", -4, 1, 0), Row("E", 0, 0), Row("T3", 6, 3, NAN),
       Row("U2", -1, 0), ErrRow("X")},
      0, false);
  EXPECT_EQ(b.total_symbols, 7);
  EXPECT_EQ(b.success_count, 6);
  EXPECT_EQ(b.failed_count, 1);
  // The mean covers all six successes, traded or not: 13 / 6.
  EXPECT_DOUBLE_EQ(b.avg_return_pct, (10 + 2 - 4 + 0 + 6 - 1) / 6.0);
  EXPECT_EQ(b.traded_count, 3);
  // Traded rows only: (10 - 4 + 6) / 3 = 4.
  EXPECT_DOUBLE_EQ(b.traded_avg_return_pct, 4);
  EXPECT_DOUBLE_EQ(b.traded_min_return_pct, -4);
  EXPECT_DOUBLE_EQ(b.traded_max_return_pct, 10);
  // Two of the three traded rows gain (10 and 6), giving 200 / 3 percent.
  EXPECT_DOUBLE_EQ(b.traded_win_rate_pct, 200.0 / 3.0);
  // Trade counts summed over traded rows: 2 + 1 + 3.
  EXPECT_EQ(b.traded_trades, 6);
  // Sharpe 0 and NaN do not count: only T1's 1.5 does.
  EXPECT_DOUBLE_EQ(b.traded_sharpe, 1.5);
  EXPECT_EQ(b.best_symbol, "T1");
  EXPECT_EQ(b.worst_symbol, "T2");
  // Error rows and traded rows, highest return first; untraded successes are counted only.
  EXPECT_THAT(Symbols(b), ElementsAre("T1", "T3", "X", "T2"));
  // The three traded rows keep their trades and curve; the listed error row has none to keep.
  EXPECT_EQ(b.detail_kept, 3);
  // Outside summary mode the detail limit is 10000 rows.
  EXPECT_EQ(b.detail_limit, 10000);
}

TEST(BatchSummary, UntradedRowsAndTies) {
  // Two successes without trades and one with: only the traded row is listed.
  auto b = SummarizeBatchResults({Row("A", 1, 0), Row("B", 3, 0), Row("C", -2, 1)}, 0, false);
  EXPECT_EQ(b.success_count, 3);
  EXPECT_EQ(b.traded_count, 1);
  EXPECT_DOUBLE_EQ(b.avg_return_pct, 2.0 / 3.0);
  EXPECT_THAT(Symbols(b), ElementsAre("C"));
  EXPECT_EQ(b.best_symbol, "C");
  EXPECT_EQ(b.worst_symbol, "C");

  // No traded row: best is the first row unless it failed, worst the last successful row.
  auto none = SummarizeBatchResults({Row("X", -1, 0), ErrRow("E"), Row("Y", -3, 0)}, 0, false);
  // Sorted by return the rows are E (0), X (-1), Y (-3); E comes first and failed, so there is no
  // best.
  EXPECT_EQ(none.best_symbol, "") << "the first sorted row (E, return 0) failed";
  EXPECT_EQ(none.worst_symbol, "Y");
  auto first_ok = SummarizeBatchResults({Row("X", 1, 0), ErrRow("E")}, 0, false);
  EXPECT_EQ(first_ok.best_symbol, "X");
  EXPECT_EQ(first_ok.worst_symbol, "X");

  // Equal returns sort by symbol; best and worst are the first met.
  auto ties = SummarizeBatchResults({Row("C", 5, 1), Row("A", 5, 1), Row("B", 5, 1)}, 0, false);
  EXPECT_THAT(Symbols(ties), ElementsAre("A", "B", "C"));
  EXPECT_EQ(ties.best_symbol, "A");
  EXPECT_EQ(ties.worst_symbol, "A");

  // No traded row qualifies for the Sharpe mean.
  auto flat = SummarizeBatchResults({Row("A", 1, 1, 0), Row("B", 2, 1, 5e-7)}, 0, false);
  EXPECT_EQ(flat.traded_sharpe, 0);
}

TEST(BatchSummary, SummaryModeAndTheDetailLimit) {
  // Outside summary mode the "summary" key is not written at all.
  EXPECT_FALSE(ToJson(SummarizeBatchResults({Row("A", 3, 1)}, 0, false)).contains("summary"));
  // The error row is counted as failed but not listed, and the listed rows lose trades and curve.
  auto s = SummarizeBatchResults({Row("A", 3, 1), ErrRow("E"), Row("B", 1, 2)}, 0, true);
  EXPECT_THAT(Symbols(s), ElementsAre("A", "B")) << "summary mode lists traded rows only";
  for (const auto& r : s.results) {
    EXPECT_TRUE(r.trades.empty());
    EXPECT_TRUE(r.equity_curve.empty());
  }
  EXPECT_EQ(s.detail_kept, 0);
  EXPECT_EQ(s.detail_limit, 0);
  EXPECT_EQ(s.failed_count, 1);
  OJson j = ToJson(s);
  EXPECT_EQ(j["summary"], true);
  EXPECT_FALSE(j["results"][0].contains("trades"));

  std::vector<SymbolResult> rows;
  // Returns 20000 - i fall as i rises, so sorting keeps input order and row 9999 (return 10001) is
  // the last to keep detail.
  for (int i = 0; i < 10002; ++i) rows.push_back(Row(fmt::format("S{:05d}", i), 20000 - i, 1));
  auto big = SummarizeBatchResults(std::move(rows), 0, false);
  EXPECT_EQ(big.detail_kept, 10000);
  EXPECT_FALSE(big.results[9999].trades.empty());
  EXPECT_TRUE(big.results[10000].trades.empty());
  EXPECT_TRUE(big.results[10001].equity_curve.empty());
}

TEST(BatchResultJson, KeysInOrder) {
  // A fill and an entry time are set so the trade's JSON carries times.
  SymbolResult row = Row("A", 1, 1);
  backtest::TradeFill fill;
  fill.time = kDay0;
  fill.price = 1;
  row.trades[0].fills = {fill};
  row.trades[0].entry_time = kDay0;
  BatchResult b = SummarizeBatchResults({row, ErrRow("E")}, 5, false);
  OJson j = ToJson(b);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("total_symbols", "success_count", "failed_count", "results", "best_symbol",
                                "worst_symbol", "avg_return_pct", "traded_count", "traded_avg_return_pct",
                                "traded_win_rate_pct", "traded_min_return_pct", "traded_max_return_pct",
                                "traded_trades", "traded_sharpe", "elapsed_ms", "detail_kept", "detail_limit"));
  std::vector<std::string> row_keys;
  for (auto& [k, v] : j["results"][0].items()) row_keys.push_back(k);
  EXPECT_THAT(row_keys, ElementsAre("symbol", "total_return_pct", "max_drawdown_pct", "sharpe_ratio", "trade_count",
                                    "win_rate_pct", "final_equity", "annual_return_pct", "avg_pnl", "max_pnl",
                                    "min_pnl", "trades", "equity_curve"));
  // An error row writes its error and no trades member.
  EXPECT_EQ(j["results"][1]["error"], "no data");
  EXPECT_FALSE(j["results"][1].contains("trades"));
  EXPECT_EQ(j["results"][0]["trades"][0]["entry_time"], "2024-01-01T00:00:00Z");
  EXPECT_EQ(j["results"][0]["equity_curve"][0], OJson({{"time", "2024-01-01T00:00:00Z"}, {"equity", 100.0}}));

  // The remote service's result reads back, its reality check kept as it came.
  auto remote = DumpJson(j);
  remote.pop_back();
  remote += R"(,"reality_check":{"grade":"B"}})";
  BatchResult back;
  ASSERT_TRUE(FromJson(*ParseJson(remote), back).has_value());
  EXPECT_EQ((*back.reality_check)["grade"], "B");
  // With reality_check cleared, the rest must equal the original result, showing every other field
  // reads back as written.
  back.reality_check.reset();
  EXPECT_EQ(back, b);
}

// No buy_count and no fills gives 1; two fills give 2; an explicit 3 wins over the fills.
TEST(LocalTradeFrom, BuyCountFallsBackToFillsThenOne) {
  backtest::Trade t;
  t.symbol = "A";
  t.exit_reason = "stop_loss";
  EXPECT_EQ(ToLocalTrade(t).buy_count, 1);
  t.fills = {{}, {}};
  EXPECT_EQ(ToLocalTrade(t).buy_count, 2);
  t.buy_count = 3;
  EXPECT_EQ(ToLocalTrade(t).buy_count, 3);
}

// ---- The job -----------------------------------------------------------------------------------

class BatchJobTest : public ::testing::Test {
 protected:
  // Builds an engine on a database in the temporary directory with the fixture's shared store; on
  // failure it records the error and returns null.
  std::shared_ptr<Engine> Make(EngineOptions o = {}) {
    o.market_store = store_;
    o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(dir_.path() / "keys");
    auto e = Engine::New((dir_.path() / "tamor-local.db").string(), std::move(o));
    EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().message());
    return e ? *e : nullptr;
  }

  // The ten-day window matches the bars SignalBars makes.
  BatchRequest Request(std::vector<std::string> symbols) {
    return BatchRequest{.symbols = std::move(symbols), .start_date = "2024-01-01", .end_date = "2024-01-10",
                        .sdl_strategy = SignalStrategy()};
  }

  // Polls every millisecond up to 10000 times; if the job never ends it records a failure and
  // returns the last status.
  BatchJobStatus WaitEnd(Engine& e, const std::string& id) {
    for (int i = 0; i < 10000; ++i) {
      auto st = e.GetBatchBacktestJob(id);
      if (st->status == kJobDone || st->status == kJobFailed) return *st;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "job did not end";
    return *e.GetBatchBacktestJob(id);
  }

  TempDir dir_;
  // Shared with each engine through its options, so tests add bars, hold loads and read the load
  // record from outside.
  std::shared_ptr<HeldStore> store_ = std::make_shared<HeldStore>();
};

TEST_F(BatchJobTest, RunsEverySymbolAndSumsUp) {
  // AUSDT enters on bar 1 and exits on bar 5, so it trades; BUSDT has no signal; CUSDT has no bars
  // at all and fails.
  store_->mem.AddBars(data::BarKind::kDaily, SignalBars("AUSDT", {1}, {5}));
  store_->mem.AddBars(data::BarKind::kDaily, SignalBars("BUSDT", {}, {}));
  auto e = Make();

  auto id = e->SubmitBatchBacktest(Request({"AUSDT", "BUSDT", "CUSDT"}));
  ASSERT_TRUE(id.has_value()) << id.error().message();
  auto st = WaitEnd(*e, *id);
  ASSERT_EQ(st.status, kJobDone) << st.error;
  EXPECT_EQ(st.progress, 1);
  EXPECT_EQ(st.message, "完成");
  ASSERT_TRUE(st.result);
  const BatchResult& b = *st.result;
  EXPECT_EQ(b.total_symbols, 3);
  EXPECT_EQ(b.success_count, 2);
  EXPECT_EQ(b.failed_count, 1);
  EXPECT_EQ(b.traded_count, 1);
  // BUSDT succeeded without trades, so it is counted but not listed.
  ASSERT_THAT(Symbols(b), ElementsAre("AUSDT", "CUSDT"));
  EXPECT_EQ(b.results[1].error, "no data for CUSDT in [2024-01-01, 2024-01-10]");

  // The row is the single-symbol engine's report, as that engine gives it.
  testing::MemoryMarketStore same;
  same.AddBars(data::BarKind::kDaily, SignalBars("AUSDT", {1}, {5}));
  backtest::SDLRunRequest run{.market_id = 3, .symbol = "AUSDT", .start_date = "2024-01-01",
                              .end_date = "2024-01-10", .sdl_strategy = SignalStrategy()};
  auto report = backtest::SDLEngine(same).Run(Context::Background(), run);
  ASSERT_TRUE(report.has_value());
  const SymbolResult& a = b.results[0];
  EXPECT_EQ(a.trade_count, report->total_trades);
  EXPECT_GT(a.trade_count, 0);
  EXPECT_EQ(a.total_return_pct, report->total_return_pct);
  // The report's annual return is a fraction; the row holds it as a percent.
  EXPECT_EQ(a.annual_return_pct, 100 * report->annual_return);
  EXPECT_EQ(a.final_equity, report->final_equity);
  ASSERT_EQ(a.trades.size(), report->trades.size());
  EXPECT_EQ(a.trades[0].entry_time, report->trades[0].entry_time);
  EXPECT_EQ(a.equity_curve.size(), report->equity_curve.size());
  EXPECT_EQ(b.best_symbol, "AUSDT");

  OJson j = ToJson(st);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // A finished job writes batch_result and no error member.
  EXPECT_THAT(keys, ElementsAre("id", "status", "progress", "message", "batch_result"));
}

TEST_F(BatchJobTest, ProgressThenCancelWhileRunning) {
  std::vector<std::string> symbols;
  for (int i = 1; i <= 40; ++i) symbols.push_back(fmt::format("S{:03d}USDT", i));
  for (const auto& s : symbols) store_->mem.AddBars(data::BarKind::kDaily, SignalBars(s, {}, {}));
  // With one worker and S004USDT held, three symbols finish and the fourth stays loading.
  store_->Hold("S004USDT");
  auto e = Make({.batch_workers = 1});

  auto id = e->SubmitBatchBacktest(Request(symbols));
  ASSERT_TRUE(id.has_value());
  // Four loads means S004USDT has started and S001 to S003 are done.
  ASSERT_TRUE(store_->WaitForLoads(4));
  auto st = *e->GetBatchBacktestJob(*id);
  EXPECT_EQ(st.status, kJobRunning);
  // Running progress is the finished share scaled to 0.95: 3 / 40 × 0.95 = 0.07125.
  EXPECT_DOUBLE_EQ(st.progress, 0.07125);
  EXPECT_EQ(st.message, "已完成 3/40: S003USDT");
  OJson running = ToJson(st);
  EXPECT_FALSE(running.contains("error"));
  EXPECT_FALSE(running.contains("batch_result"));

  // The cancel shows at once as a failed job with error "cancelled", before the held load returns.
  ASSERT_TRUE(e->CancelBatchBacktest(*id).has_value());
  st = *e->GetBatchBacktestJob(*id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, "cancelled");
  // After Close the job stays cancelled with no result, and no further symbol was loaded.
  e->Close();
  st = *e->GetBatchBacktestJob(*id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, "cancelled");
  EXPECT_FALSE(st.result);
  EXPECT_EQ(store_->Loads().size(), 4u) << "no symbol starts after the cancel";
  EXPECT_LE(st.progress, 0.95);
}

TEST_F(BatchJobTest, TimeOutAndCancelWhilePending) {
  store_->Hold("AUSDT");
  {
    // The 50 ms batch timeout ends the job while AUSDT is held, and it reports "cancelled" as a
    // cancel does.
    auto e = Make({.job_timeouts = {.batch = 50ms}});
    auto id = e->SubmitBatchBacktest(Request({"AUSDT"}));
    ASSERT_TRUE(id.has_value());
    auto st = WaitEnd(*e, *id);
    EXPECT_EQ(st.status, kJobFailed);
    EXPECT_EQ(st.error, "cancelled");
  }
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  // The gate blocks the worker before the job task starts, so the job stays pending until go is
  // set.
  auto e = Make({.before_job_task = [gate] { gate.wait(); }});
  auto id = e->SubmitBatchBacktest(Request({"BUSDT"}));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(e->GetBatchBacktestJob(*id)->status, kJobPending);
  // Cancelled while still pending; releasing the gate afterwards must not start the job.
  ASSERT_TRUE(e->CancelBatchBacktest(*id).has_value());
  go.set_value();
  e->Close();
  auto st = *e->GetBatchBacktestJob(*id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, "cancelled");
  for (const auto& s : store_->Loads()) EXPECT_NE(s, "BUSDT") << "the cancelled job never ran";
}

TEST_F(BatchJobTest, StepsThatFailTheJob) {
  auto e = Make();
  struct Case {
    const char* name;
    BatchRequest req;
    std::string want;
  };
  BatchRequest gated = Request({"AUSDT"});
  // The index NOIDX has no bars, so the market filter fails the job with an error that names it.
  gated.market_filter = backtest::MarketTrendDef{.index_symbol = "NOIDX", .preset = "close_ma", .ma_window = 5};
  const Case cases[] = {
      {"empty market", {.symbol_mode = "all", .market_id = 3}, "no symbols resolved"},
      {"gate", gated, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = e->SubmitBatchBacktest(c.req);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    auto st = WaitEnd(*e, *id);
    EXPECT_EQ(st.status, kJobFailed);
    if (!c.want.empty()) EXPECT_EQ(st.error, c.want);
    else EXPECT_THAT(st.error, ::testing::HasSubstr("NOIDX"));
  }
  // The fault fails the random draw's listing, and the job ends with the store's error text.
  store_->mem.InjectFault("ListSymbols", "", Error("listing down"));
  auto id = e->SubmitBatchBacktest({.symbol_mode = "random", .random_count = 3});
  ASSERT_TRUE(id.has_value());
  auto st = WaitEnd(*e, *id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, "listing down");
}

TEST_F(BatchJobTest, WholeMarketZeroMeansCryptoInSummaryMode) {
  // market_id is left at 0, which selects market 3, so the market-1 symbol is not run.
  store_->mem.AddSymbols(std::vector<data::Symbol>{{.market_id = 3, .code = "AUSDT"}, {.market_id = 3, .code = "BUSDT"},
                                                   {.market_id = 1, .code = "600000.SH"}});
  store_->mem.AddBars(data::BarKind::kDaily, SignalBars("AUSDT", {1}, {5}));
  store_->mem.AddBars(data::BarKind::kDaily, SignalBars("BUSDT", {2}, {6}));
  auto e = Make();
  BatchRequest req = Request({});
  req.symbol_mode = "all";
  req.summary = true;
  auto id = e->SubmitBatchBacktest(req);
  ASSERT_TRUE(id.has_value());
  auto st = WaitEnd(*e, *id);
  ASSERT_EQ(st.status, kJobDone) << st.error;
  EXPECT_EQ(st.result->total_symbols, 2) << "market 3 only";
  EXPECT_EQ(st.result->traded_count, 2);
  EXPECT_TRUE(st.result->summary);
  // Summary mode strips trades and curve from every listed row.
  for (const auto& r : st.result->results) EXPECT_TRUE(r.trades.empty() && r.equity_curve.empty());
}

}  // namespace
}  // namespace tamor::localengine
