/*
 * These tests cover the edge-triggered monitor scan. ScanMonitorWithEdgeAt reads each requested
 * symbol's bars from an in-memory market store, evaluates a strategy, and reports an entry or exit
 * hit only when a signal changes against the previous per-symbol state. Each scan returns the
 * updated states, and the tests feed them back into the next scan. The cases also cover the
 * market-trend gate, the shared signal budget, caller cancellation, symbols that cannot be
 * evaluated, and the JSON and database conversions of hits, states and requests.
 */
#include "engine/backtest/monitor_scan.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/backtest/market_trend.h"
#include "engine/backtest/screening_test_support.h"
#include "engine/testing/memory_market_store.h"

namespace tamor::backtest {
namespace {

using namespace scantest;
using data::BarKind;
using ::testing::ElementsAre;
using ::testing::Field;

// Every request in these tests uses the crypto market id.
constexpr int64_t kMarket = data::kMarketCrypto;

// Builds a daily request with no extra warm-up days. The default strategy is CloseStrategy(100,
// 50), which enters above 100 and exits below 50.
MonitorScanRequest Request(std::vector<std::string> symbols, SDLStrategyDef doc = CloseStrategy(100, 50)) {
  return MonitorScanRequest{.market_id = kMarket, .symbols = std::move(symbols), .warmup_days = 0,
                            .timeframe = "1d", .sdl_strategy = std::move(doc)};
}

// Flattens hits into "symbol:signal" strings in hit order, so that a whole scan can be compared as
// one ordered list.
std::vector<std::string> Signals(const MonitorScanResult& r) {
  std::vector<std::string> out;
  for (const MonitorScanHit& h : r.hits) out.push_back(h.symbol + ":" + h.signal);
  return out;
}

// Names("S", 3) gives S100, S101 and S102, so the first name of any such list is S100.
std::vector<std::string> Names(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(100 + i));
  return out;
}

// A shared in-memory store that each test fills with bars before scanning.
class MonitorScanTest : public ::testing::Test {
 protected:
  // Wraps the scan with this fixture's store as the repository. The previous states, the budget
  // and the context are optional.
  MonitorScanResult Scan(const MonitorScanRequest& req, SysSeconds now, const SymbolSignalStates* prev = nullptr,
                         SignalBudget* budget = nullptr, const Context& ctx = Context::Background()) {
    return ScanMonitorWithEdgeAt(ctx, &store, prev, budget, req, now);
  }

  testing::MemoryMarketStore store;
};

// Entry above 100, exit below 50; "A" moves through both edges over successive days.
TEST_F(MonitorScanTest, EdgesOverSuccessiveScans) {
  // Day 150 rises to 120 and days 151 and 152 stay above 100. Day 153 drops back to 90, day 154
  // climbs to 110, days 155 and 156 fall below 50, day 157 recovers to 60 and day 158 falls to 30.
  store.AddBars(BarKind::kDaily, Bars("A", Closes(200, 60, {{150, 120}, {151, 130}, {152, 140}, {153, 90},
                                                            {154, 110}, {155, 40}, {156, 45}, {157, 60},
                                                            {158, 30}})));
  const MonitorScanRequest req = Request({"A"});
  SymbolSignalStates states;
  // Traced: day 150 crosses 100 and fires an entry. Repeating day 150 and days 151 and 152 fire
  // nothing because entry is already active. Day 153 (90) clears the entry without an exit. Day
  // 154 (110) enters again. Day 155 (40) exits and day 156 stays out. Day 157 (60) clears the
  // exit, so day 158 (30) fires it again.
  const std::pair<int, std::vector<std::string>> scans[] = {
      {150, {"A:entry"}}, {150, {}}, {151, {}}, {152, {}}, {153, {}}, {154, {"A:entry"}},
      {155, {"A:exit"}},  {156, {}}, {157, {}}, {158, {"A:exit"}},
  };
  for (const auto& [day, want] : scans) {
    // Scanning at ten in the morning of the given day makes that day's bar the latest one.
    const MonitorScanResult r = Scan(req, Day(day) + std::chrono::hours(10), &states);
    ASSERT_TRUE(r.status) << r.status.error().message();
    EXPECT_EQ(Signals(r), want) << "day " << day;
    ASSERT_TRUE(r.states);
    // The next scan must see this scan's states, or every signal would count as a new edge.
    states = *r.states;
  }
  // After day 158 only the exit is active, and the state records the last bar's time and its close
  // of 30.
  EXPECT_EQ(states.at("A"), (SymbolSignalState{false, true, "2024-06-07 00:00:00", 30}));
}

TEST_F(MonitorScanTest, HitRecord) {
  store.AddBars(BarKind::kDaily, Bars("A", Closes(200, 60, {{150, 120}})));
  const MonitorScanResult r = Scan(Request({"A"}), Day(150));
  ASSERT_EQ(r.hits.size(), 1u);
  const MonitorScanHit& h = r.hits[0];
  EXPECT_EQ(h.symbol, "A");
  EXPECT_EQ(h.signal, "entry");
  EXPECT_EQ(h.price, 120);
  EXPECT_EQ(h.time, "2024-05-30 00:00:00");
  EXPECT_EQ(h.status, "");
  EXPECT_EQ(h.indicator_values.at("Close"), 120);
  EXPECT_DOUBLE_EQ(h.indicator_values.at("pct_chg"), 100);  // (120 - 60) / 60
  // Snapshot keys use the indicator's display name "Close", not the field name "close".
  EXPECT_FALSE(h.indicator_values.contains("close"));
  // With no previous state, the entry hit is also recorded in the returned state together with its
  // bar time and its close of 120.
  EXPECT_EQ(r.states->at("A"), (SymbolSignalState{true, false, "2024-05-30 00:00:00", 120}));
}

TEST_F(MonitorScanTest, EntryAndExitInOneScan) {
  store.AddBars(BarKind::kDaily, Bars("A", Closes(30, 60, {{29, 120}})));
  SDLStrategyDef doc = CloseStrategy(100, 0);
  // The exit condition is replaced with close > 105, so a close of 120 satisfies both conditions
  // on the same bar.
  doc.conditions[1] = CompareField("c_exit", "close", ">", 105);
  const MonitorScanResult r = Scan(Request({"A"}, doc), Day(29));
  // Both hits come from the same bar, with the entry first.
  ASSERT_THAT(Signals(r), ElementsAre("A:entry", "A:exit"));
  EXPECT_EQ(r.hits[0].price, r.hits[1].price);
  EXPECT_EQ(r.hits[0].time, r.hits[1].time);
  EXPECT_EQ(r.hits[0].indicator_values, r.hits[1].indicator_values);
}

TEST_F(MonitorScanTest, RepeatedSymbolSeesItsEarlierState) {
  store.AddBars(BarKind::kDaily, Bars("A", Closes(30, 120)));
  // The second and third "A" see the state left by the first, so the entry fires only once.
  const MonitorScanResult r = Scan(Request({"A", "A", "A"}), Day(29));
  EXPECT_THAT(Signals(r), ElementsAre("A:entry"));
}

// Index "IDX" from day 100, flat at 100; a close_ma(5) gate blocks day 150 (80) and allows day
// 151 (120).
class MonitorGateTest : public MonitorScanTest {
 protected:
  // The index has 100 bars at 100 starting on day 100. Indices 50 and 51 are days 150 and 151.
  MonitorGateTest() {
    store.AddBars(BarKind::kDaily, Bars("IDX", Closes(100, 100, {{50, 80}, {51, 120}}), Day(100)));
    doc = CloseStrategy(100, 50);
    doc.market_trend = MarketTrendDef{.index_symbol = "IDX", .preset = "close_ma", .ma_window = 5};
  }
  SDLStrategyDef doc;
};

TEST_F(MonitorGateTest, BlockedEntryIsNotActiveAndFiresWhenAllowed) {
  store.AddBars(BarKind::kDaily, Bars("A", Closes(160, 60, {{150, 120}, {151, 125}})));
  const MonitorScanRequest req = Request({"A"}, doc);
  const MonitorScanResult blocked = Scan(req, Day(150));
  ASSERT_TRUE(blocked.status) << blocked.status.error().message();
  EXPECT_TRUE(blocked.hits.empty());
  // A blocked entry is not recorded as active. That is what lets day 151 see a fresh edge.
  EXPECT_FALSE(blocked.states->at("A").entry_active);
  const MonitorScanResult allowed = Scan(req, Day(151), &*blocked.states);
  EXPECT_THAT(Signals(allowed), ElementsAre("A:entry"));
  EXPECT_TRUE(allowed.states->at("A").entry_active);
}

TEST_F(MonitorGateTest, BarBeforeTheFirstKnownDateIsAllowed) {
  // OLD's only bars lie before the index's first bar on day 100, and the gate does not block them.
  store.AddBars(BarKind::kDaily, Bars("OLD", Closes(10, 120)));  // last bar on day 9
  const MonitorScanResult r = Scan(Request({"OLD"}, doc), Day(150));
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_THAT(Signals(r), ElementsAre("OLD:entry"));
}

TEST_F(MonitorGateTest, GateErrorComesBackUnchangedBeforeAnySymbol) {
  store.AddBars(BarKind::kDaily, Bars("A", Closes(160, 120)));
  doc.market_trend->index_symbol = "NOPE";
  // HookedRepo records every query, which shows that no symbol bars were read once the gate
  // failed.
  HookedRepo repo(store, nullptr);
  // The previous state must come back untouched when the scan fails.
  const SymbolSignalStates prev{{"A", {true, false, "x", 0}}};
  const MonitorScanResult r =
      ScanMonitorWithEdgeAt(Context::Background(), &repo, &prev, nullptr, Request({"A"}, doc), Day(150));
  auto direct = LoadMarketTrendGate(Context::Background(), store, &*doc.market_trend, kMarket, Day(150), Day(151),
                                    "1d");
  ASSERT_FALSE(r.status);
  ASSERT_FALSE(direct);
  EXPECT_EQ(r.status.error(), direct.error());
  EXPECT_TRUE(r.hits.empty());
  EXPECT_EQ(r.states, prev);
  // Only the missing index was queried, never symbol "A".
  for (const auto& [op, q] : repo.queries) EXPECT_EQ(q.symbol, "NOPE") << op;
}

TEST_F(MonitorScanTest, BudgetOverflowKeepsTheHitsWithinTheCap) {
  const std::vector<std::string> syms = Names("S", 11);
  // All 11 symbols close at 120 on every one of days 0 to 20, so each one fires an entry on day
  // 20.
  for (const std::string& s : syms) store.AddBars(BarKind::kDaily, Bars(s, Closes(21, 120)));
  SignalBudget budget;
  ASSERT_TRUE(budget.Add(MaxEntrySignals() - 10));  // ten hits left before the cap
  const MonitorScanResult r = Scan(Request(syms), Day(20), nullptr, &budget);
  ASSERT_FALSE(r.status);
  // The overflow is reported as the low-quality strategy error, with its standard message.
  EXPECT_TRUE(r.status.error().Is(kStrategyLowQualityCode));
  EXPECT_EQ(r.status.error().message(), ErrStrategyLowQuality().message());
  EXPECT_EQ(r.hits.size(), 10u);
  // Every symbol was evaluated, the refused one included: its state records the entry.
  ASSERT_EQ(r.states->size(), 11u);
  for (const auto& [sym, st] : *r.states) EXPECT_TRUE(st.entry_active) << sym;
}

TEST_F(MonitorScanTest, BudgetOverflowStopsStartingSymbols) {
  const std::vector<std::string> syms = Names("S", 40);
  for (const std::string& s : syms) store.AddBars(BarKind::kDaily, Bars(s, Closes(21, 120)));
  SignalBudget budget;
  // Two hits are left, so the third symbol to fire overflows the budget.
  ASSERT_TRUE(budget.Add(MaxEntrySignals() - 2));
  const MonitorScanResult r = Scan(Request(syms), Day(20), nullptr, &budget);
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(r.status.error().Is(kStrategyLowQualityCode));
  EXPECT_EQ(r.hits.size(), 2u);
  // The overflowing symbol and at most the ones already in flight on the other workers.
  EXPECT_GE(r.states->size(), 3u);
  EXPECT_LE(r.states->size(), 3u + kMonitorScanWorkers - 1);
}

TEST_F(MonitorScanTest, CallerCancellationIsNoError) {
  const std::vector<std::string> syms = Names("S", 20);
  for (const std::string& s : syms) store.AddBars(BarKind::kDaily, Bars(s, Closes(21, 120)));
  // S100 is the first of the 20 names, and its stale state must survive a scan that never runs.
  const SymbolSignalStates prev{{"S100", {false, false, "old", 0}}};

  // The context is already cancelled before the scan starts, so no symbol is evaluated.
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  const MonitorScanResult before = Scan(Request(syms), Day(20), &prev, nullptr, cancelled);
  EXPECT_TRUE(before.status);
  EXPECT_TRUE(before.hits.empty());
  EXPECT_EQ(before.states, prev);

  // Cancelled while the third symbol loads: what finished before comes back, the rest is
  // dropped, and there is no error.
  Context ctx = Context::Background().WithCancel();
  int loads = 0;
  // The hook runs on every repository load, so the third load cancels the scan from inside it.
  HookedRepo repo(store, [&](std::string_view, std::string_view) {
    if (++loads == 3) ctx.Cancel();
  });
  SignalBudget budget;
  const MonitorScanResult mid =
      ScanMonitorWithEdgeAt(ctx, &repo, &prev, &budget, Request(syms), Day(20));
  EXPECT_TRUE(mid.status);
  EXPECT_LE(mid.hits.size(), 3u + kMonitorScanWorkers - 1);  // loads already in flight finish
  // Cancellation stopped the scan before every symbol had been loaded.
  EXPECT_LT(repo.queries.size(), syms.size());
  for (const MonitorScanHit& h : mid.hits) EXPECT_TRUE(mid.states->at(h.symbol).entry_active);
}

TEST_F(MonitorScanTest, SymbolsThatCannotBeEvaluatedKeepTheirStates) {
  // FOUR and NEW4 have only four bars each. FAIL's warm-up load is made to fail, and MISSING has
  // no bars at all.
  store.AddBars(BarKind::kDaily, Bars("FOUR", Closes(4, 120)));
  store.AddBars(BarKind::kDaily, Bars("FAIL", Closes(30, 120)));
  store.AddBars(BarKind::kDaily, Bars("NEW4", Closes(4, 120)));
  store.InjectFault("LoadWarmupBars", "FAIL", Error("disk on fire"));
  // GONE is not requested and must still be kept. NEW4 and MISSING must not gain a state.
  const SymbolSignalStates prev{{"FOUR", {true, true, "2024-01-01 00:00:00", 0}},
                                {"FAIL", {false, true, "2024-01-02 00:00:00", 0}},
                                {"GONE", {true, false, "2024-01-03 00:00:00", 0}}};
  const MonitorScanResult r = Scan(Request({"FOUR", "FAIL", "NEW4", "MISSING"}), Day(40), &prev);
  EXPECT_TRUE(r.status);
  EXPECT_TRUE(r.hits.empty());
  EXPECT_EQ(r.states, prev);

  // A strategy that does not build gives nothing for every symbol, without error.
  SDLStrategyDef bad = CloseStrategy(100, 50);
  // An unknown indicator type keeps the strategy from building.
  bad.indicators.push_back({"x", indicators::IndicatorDef{.type = "NO_SUCH_INDICATOR"}});
  const MonitorScanResult r2 = Scan(Request({"FAIL"}, bad), Day(40), &prev);
  EXPECT_TRUE(r2.status);
  EXPECT_EQ(r2.states, prev);
}

TEST_F(MonitorScanTest, PreviousZeroPriceIsAnOrdinaryState) {
  store.AddBars(BarKind::kDaily, Bars("A", Closes(30, 120)));
  // A stored last_price of 0 is read as a real price, not as a missing one.
  const SymbolSignalStates prev{{"A", {true, false, "2024-01-29 00:00:00", 0}}};
  const MonitorScanResult r = Scan(Request({"A"}), Day(29), &prev);
  EXPECT_TRUE(r.hits.empty());
  // Entry was already active, so a close of 120 fires nothing. The state still moves on to the new
  // bar's time and price.
  EXPECT_EQ(r.states->at("A"), (SymbolSignalState{true, false, "2024-01-30 00:00:00", 120}));
}

TEST_F(MonitorScanTest, EmptyRequestAndMissingRepository) {
  const SymbolSignalStates prev{{"A", {true, false, "x", 1.5}}};
  const MonitorScanRequest empty = Request({});
  // With no symbols the missing repository is never needed, so the scan succeeds and passes the
  // previous states through.
  MonitorScanResult r = ScanMonitorWithEdgeAt(Context::Background(), nullptr, &prev, nullptr, empty, Day(1));
  EXPECT_TRUE(r.status);
  EXPECT_EQ(r.states, prev);
  r = ScanMonitorWithEdgeAt(Context::Background(), nullptr, nullptr, nullptr, empty, Day(1));
  EXPECT_TRUE(r.status);
  // With no previous states and nothing scanned, the result has no states at all.
  EXPECT_FALSE(r.states.has_value());

  // A non-empty request needs the repository. The scan fails and keeps the previous states.
  r = ScanMonitorWithEdgeAt(Context::Background(), nullptr, &prev, nullptr, Request({"A"}), Day(1));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "local market store unavailable in this build");
  EXPECT_EQ(r.states, prev);
}

TEST_F(MonitorScanTest, IntradayTimeframeAlias) {
  // 300 hourly bars start at kT0, and bar 215 is set to 120.
  store.AddBars(BarKind::kHourly, Bars("H", Closes(300, 60, {{215, 120}}), kT0, std::chrono::hours(1)));
  MonitorScanRequest req = Request({"H"});
  // "hour" is accepted as an alias that selects the hourly bars.
  req.timeframe = "hour";
  const MonitorScanResult r = Scan(req, Day(8) + std::chrono::hours(2));
  ASSERT_EQ(r.hits.size(), 1u);
  EXPECT_EQ(r.hits[0].time, "2024-01-09 23:00:00");
}

TEST(MonitorScanJsonTest, Records) {
  MonitorScanHit h{.symbol = "BTCUSDT", .signal = "exit", .price = 42.5, .time = "2024-01-02 03:04:05",
                   .status = "", .indicator_values = {{"Close", 42.5}, {"rsi_1", std::nan("")}}};
  // A NaN indicator value is written as null, and an empty status is left out.
  EXPECT_EQ(DumpJson(ToJson(h)),
            R"({"symbol":"BTCUSDT","signal":"exit","price":42.5,"time":"2024-01-02 03:04:05",)"
            R"("indicator_values":{"Close":42.5,"rsi_1":null}})");
  // A non-empty status and a finite snapshot must survive the round trip unchanged.
  h.status = "preview";
  h.indicator_values.erase("rsi_1");
  MonitorScanHit back;
  ASSERT_TRUE(FromJson(Json::parse(DumpJson(ToJson(h))), back));
  EXPECT_EQ(back, h);

  // A last_price of 0 is left out of a state's JSON.
  EXPECT_EQ(DumpJson(ToJson(SymbolSignalState{true, false, "t", 0})),
            R"({"entry_active":true,"exit_active":false,"last_bar_time":"t"})");
  SymbolSignalStates states;
  // The key Entry_Active is still read into entry_active, and a null state reads as a default
  // state.
  ASSERT_TRUE(ReadJsonValue(Json::parse(R"({"A":{"Entry_Active":true,"last_price":3.5},"B":null})"), states, "s"));
  EXPECT_EQ(states, (SymbolSignalStates{{"A", {true, false, "", 3.5}}, {"B", {}}}));
  EXPECT_EQ(DumpJson(ToJson(states)),
            R"({"A":{"entry_active":true,"exit_active":false,"last_bar_time":"","last_price":3.5},)"
            R"("B":{"entry_active":false,"exit_active":false,"last_bar_time":""}})");

  MonitorScanRequest req = Request({"A", "B"});
  req.warmup_days = 30;
  req.timeframe = "1h";
  MonitorScanRequest req_back;
  ASSERT_TRUE(FromJson(Json::parse(DumpJson(ToJson(req))), req_back));
  EXPECT_EQ(req_back, req);
  // A string where the symbol list belongs is rejected.
  EXPECT_FALSE(FromJson(Json::parse(R"({"symbols":"A"})"), req_back));
}

// A not-ready indicator travels as null and must come back as "no value", not as 0.
TEST(MonitorScanJsonTest, SnapshotNullReadsAsNaN) {
  MonitorScanHit back;
  ASSERT_TRUE(FromJson(Json::parse(R"({"symbol":"A","signal":"entry","price":1,"time":"t",)"
                                   R"("indicator_values":{"Close":1,"rsi_1":null}})"),
                       back));
  ASSERT_EQ(back.indicator_values.size(), 2u);
  EXPECT_EQ(back.indicator_values.at("Close"), 1);
  EXPECT_TRUE(std::isnan(back.indicator_values.at("rsi_1")));
  // A non-numeric indicator value is rejected instead of being read as NaN.
  EXPECT_FALSE(FromJson(Json::parse(R"({"indicator_values":{"rsi_1":"x"}})"), back));
}

TEST(SymbolStatesDBTest, Conversions) {
  // The stored rows have no price column, so the states read back have a last_price of 0.
  const std::map<std::string, data::MonitorSymbolState> stored{
      {"A", {.task_id = "t1", .symbol = "A", .entry_active = true, .exit_active = false, .last_bar_time = "x"}},
      {"B", {.task_id = "t1", .symbol = "B", .entry_active = false, .exit_active = true, .last_bar_time = "y"}}};
  const SymbolSignalStates states = SymbolStatesFromDB(stored);
  EXPECT_EQ(states, (SymbolSignalStates{{"A", {true, false, "x", 0}}, {"B", {false, true, "y", 0}}}));

  SymbolSignalStates with_price = states;
  with_price["A"].last_price = 9.5;
  // Rows take the task id passed in, here t2 instead of t1, and drop last_price.
  const auto rows = SymbolStatesToDB("t2", with_price);
  EXPECT_THAT(rows, ElementsAre(data::MonitorSymbolState{"t2", "A", true, false, "x"},
                                data::MonitorSymbolState{"t2", "B", false, true, "y"}));
}

}  // namespace
}  // namespace tamor::backtest
