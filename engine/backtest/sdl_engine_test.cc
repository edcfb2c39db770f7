/*
 * Tests SDLEngine::Run against an in-memory market store, checking trades, equity curves, chart
 * records, data issues, progress and errors against figures worked out by hand. Bars are built so
 * that their volume and amount fields fire the conditions of a fixed signal document, so each
 * bar's decision is known in advance. The EngineTest fixture keeps one store that Daily and Hourly
 * add to, and Run builds a new engine over it on each call. Tests whose loop needs different bars
 * per case build a store and engine inside the loop, because bars added to a store stay there.
 */
#include "engine/backtest/sdl_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/testing/memory_market_store.h"

// Expected figures below were worked out by hand with a calculator script (python3), from the
// bar prices, commission 0.0003, slippage 0.001 and the lot rule; they are not read back
// from the engine.

namespace tamor::backtest {
namespace {

using data::Bar;
using data::BarKind;
using ::testing::ElementsAre;

// Every time in the tests is derived from this UTC midnight. So Day(k) starts UTC day k, which is
// the unit the engine uses for buckets and the T+1 rule.
const SysSeconds kDay0 = FromUnix(1704067200);  // 2024-01-01T00:00:00Z

// Hour(day, hour, minute) stays inside the UTC day of Day(day), so Hour(2, 3) and Day(2) fall in
// the same daily bucket.
SysSeconds Day(int k) { return kDay0 + std::chrono::days(k); }
SysSeconds Hour(int day, int hour, int minute = 0) {
  return Day(day) + std::chrono::hours(hour) + std::chrono::minutes(minute);
}

// A bar whose volume and amount carry the test strategy's signals (see SignalDoc).
struct B {
  // Time stamp of the bar, copied unchanged into data::Bar.
  SysSeconds t;
  double o, h, l, c;
  double vol = 1;  // 2: entry signal
  double amt = 0;  // 1: exit signal, 5: periodic-investment trigger
  // Adjustment factor for the bar. Bars ignores it when missing is set.
  double factor = 1;
  // When true, Bars writes adj_factor 0 and sets adj_factor_missing. The prices of such a bar are
  // then the unadjusted ones.
  bool missing = false;
};

// Converts test bars into store bars for one market and symbol. The defaults match Request's
// defaults, so bars added without arguments are found by a default request.
std::vector<Bar> Bars(const std::vector<B>& in, int64_t market = 1, const std::string& symbol = "600000.SH") {
  std::vector<Bar> out;
  for (const B& b : in) {
    out.push_back(Bar{.market_id = market, .symbol = symbol, .time = b.t, .open = b.o, .high = b.h, .low = b.l,
                      .close = b.c, .volume = b.vol, .amount = b.amt, .adj_factor = b.missing ? 0 : b.factor,
                      .adj_factor_missing = b.missing});
  }
  return out;
}

// Builds a condition `field == value` on a bar field. right_type "value" makes right_val the
// constant on the right side.
SDLConditionDef Compare(std::string id, std::string field, double value) {
  return SDLConditionDef{.id = std::move(id), .type = "compare", .left_type = std::move(field), .op = "==",
                         .right_type = "value", .right_val = value};
}

// Entry when volume == 2, exit when amount == 1; "dca_c" holds when amount == 5. No
// indicators, so a bar's signals are exactly what its fields say (from the second bar on: the
// first evaluated bar has no previous bar).
SDLStrategyDef SignalDoc() {
  // The document sets no position block. The tests treat the resulting 30 % fixed size as the
  // document's own size. "dca_c" is tied to no signal, so only a position strategy's
  // trigger_condition can use it.
  SDLStrategyDef d;
  d.name = "signals";
  d.conditions = {Compare("entry_c", "volume", 2), Compare("exit_c", "amount", 1), Compare("dca_c", "amount", 5)};
  d.signals.entry.trigger_id = "entry_c";
  d.signals.exit.trigger_id = "exit_c";
  return d;
}

// Leaves granularity, precision, capital, commission and slippage unset, so Run applies its
// defaults: "1d", 100000, 0.0003 and 0.001. The January range covers Day(0) through Day(30).
SDLRunRequest Request(int64_t market = 1, std::string symbol = "600000.SH") {
  SDLRunRequest r;
  r.market_id = market;
  r.symbol = std::move(symbol);
  r.start_date = "2024-01-01";
  r.end_date = "2024-01-31";
  r.sdl_strategy = SignalDoc();
  return r;
}

// One value per equity point. In the tests below each evaluated bar adds one point.
std::vector<double> Equities(const Report& r) {
  std::vector<double> out;
  for (const EquityPoint& p : r.equity_curve) out.push_back(p.equity);
  return out;
}

// ASSERT_EQ stops this helper on a size mismatch, so the loop never reads past either vector. It
// returns from this helper only, and the calling test goes on.
void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, double tol = 1e-6) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "at " << i;
}

class EngineTest : public ::testing::Test {
 protected:
  // A new engine is built on every call. An engine holds only the repository reference, so this
  // costs nothing and keeps no state between runs.
  Result<Report> Run(SDLRunRequest& req, const SDLProgressFn& progress = nullptr) {
    return SDLEngine(store_).Run(ctx_, req, progress);
  }
  void Daily(const std::vector<B>& bars, int64_t market = 1, const std::string& symbol = "600000.SH") {
    store_.AddBars(BarKind::kDaily, Bars(bars, market, symbol));
  }
  void Hourly(const std::vector<B>& bars, int64_t market = 1, const std::string& symbol = "600000.SH") {
    store_.AddBars(BarKind::kHourly, Bars(bars, market, symbol));
  }

  // Shared by all Daily and Hourly calls of one test. Bars accumulate in it across calls.
  testing::MemoryMarketStore store_;
  // Never cancelled. The cancellation test builds its own cancellable context.
  Context ctx_ = Context::Background();
};

// entry signal on day 1, exit signal on day 3.
const std::vector<B> kRoundTrip = {
    {Day(0), 10, 10.1, 9.9, 10},
    {Day(1), 10, 10.2, 9.9, 10.1, 2},
    {Day(2), 10.2, 10.5, 10.1, 10.4},
    {Day(3), 10.5, 10.8, 10.4, 10.6, 1, 1},
    {Day(4), 10.7, 10.9, 10.6, 10.8},
    {Day(5), 10.8, 11, 10.7, 10.9},
};

// The entry is decided on day 1 and filled at day 2's open with slippage. The exit is decided on
// day 3 and filled at day 4's open. Decisions never fill on the bar that made them.
TEST_F(EngineTest, NextOpenFillsOnTheBarAfterTheDecision) {
  Daily(kRoundTrip);
  SDLRunRequest req = Request();
  req.include_visuals = true;
  auto r = Run(req);
  ASSERT_TRUE(r) << r.error().message();

  // 30 % of 100000 at 10.2 x 1.001 = 10.2102: 29.37 hands -> 2900 shares, cost
  // 1.0003 x 2900 x 10.2102; sold at 10.7 x 0.999 = 10.6893.
  ASSERT_EQ(r->trades.size(), 1u);
  const Trade& t = r->trades[0];
  EXPECT_EQ(t.entry_time, Day(2));
  EXPECT_EQ(t.exit_time, Day(4));
  EXPECT_NEAR(t.entry_price, 10.2102, 1e-9);
  EXPECT_NEAR(t.exit_price, 10.6893, 1e-9);
  EXPECT_EQ(t.shares, 2900);
  // The cost includes the buy commission: 2900 x 10.2102 = 29609.58, and x 1.0003 gives
  // 29618.462874.
  EXPECT_NEAR(t.cost, 29618.462874, 1e-6);
  // The pnl is net of both commissions: 2900 x 10.6893 = 30998.97, less 0.03 % is 30989.670309,
  // less the cost gives 1371.207435. pnl_pct is that over the cost.
  EXPECT_NEAR(t.pnl, 1371.207435, 1e-6);
  EXPECT_NEAR(t.pnl_pct, 0.0462956988, 1e-9);
  EXPECT_EQ(t.exit_reason, "信号出场");
  ASSERT_EQ(t.fills.size(), 1u);
  EXPECT_EQ(t.fills[0].reason, "固定仓位建仓");
  // Factor 1 everywhere: raw equals adjusted.
  EXPECT_EQ(t.entry_adj_factor, 1);
  EXPECT_NEAR(t.exit_raw_price, 10.6893, 1e-9);
  EXPECT_EQ(t.entry_raw_shares, 2900);

  // The day-2 point values the new position at day 2's close.
  ExpectNear(Equities(*r), {100000, 100000, 100541.537126, 101121.537126, 101371.207435, 101371.207435});
  EXPECT_NEAR(r->final_equity, 101371.207435, 1e-6);
  EXPECT_NEAR(r->total_return, 0.01371207435, 1e-10);
  EXPECT_EQ(r->total_trades, 1);
  // The request's strategy_name is unset. The document's name "signals" does not reach the report.
  EXPECT_EQ(r->strategy_name, "");
  EXPECT_EQ(r->start_date, "2024-01-01");

  // Visual bars exist only because include_visuals is set, with one per evaluated bar.
  ASSERT_EQ(r->visual_bars.size(), 6u);
  std::vector<bool> entry, exit, held;
  for (const VisualBar& v : r->visual_bars) {
    entry.push_back(v.entry_signal);
    exit.push_back(v.exit_signal);
    held.push_back(v.in_position);
  }
  EXPECT_THAT(entry, ElementsAre(false, true, false, false, false, false));
  EXPECT_THAT(exit, ElementsAre(false, false, false, true, false, false));
  EXPECT_THAT(held, ElementsAre(false, false, true, true, false, false));
  EXPECT_NEAR(r->visual_bars[2].portfolio_value, 100541.537126, 1e-6);
  // The indicator values of a chart record carry the close under "Close" only.
  EXPECT_EQ(r->visual_bars[2].indicator_values.count("Close"), 1u);
  EXPECT_EQ(r->visual_bars[2].indicator_values.count("close"), 0u);
  ASSERT_EQ(r->visual_signals.size(), 2u);
  EXPECT_EQ(r->visual_signals[0].type, "buy");
  EXPECT_EQ(r->visual_signals[0].time, Day(2));
  EXPECT_EQ(r->visual_signals[0].reason, "固定仓位建仓");
  EXPECT_EQ(r->visual_signals[1].type, "sell");
  EXPECT_NEAR(r->visual_signals[1].pnl, 1371.207435, 1e-6);
  EXPECT_EQ(r->visual_signals[1].reason, "信号出场");
}

// With next_close timing the fill bar is still the bar after the decision, but the price is that
// bar's close. The day-2 equity falls below 100000: a cost of 2800 x 10.4104 x 1.0003 =
// 29157.864736 is marked at 2800 x 10.4 = 29120.
TEST_F(EngineTest, NextCloseFillsAtTheFillBarsClose) {
  Daily(kRoundTrip);
  SDLRunRequest req = Request();
  req.fill_rules = FillRules{.skip_limit_up_open = false, .buy_timing = "next_close", .sell_timing = "next_close"};
  auto r = Run(req);
  ASSERT_TRUE(r) << r.error().message();
  // 10.4 x 1.001 = 10.4104: 28.8 hands -> 2800; sold at 10.8 x 0.999 = 10.7892.
  ASSERT_EQ(r->trades.size(), 1u);
  EXPECT_NEAR(r->trades[0].entry_price, 10.4104, 1e-9);
  EXPECT_EQ(r->trades[0].shares, 2800);
  EXPECT_NEAR(r->trades[0].exit_price, 10.7892, 1e-9);
  EXPECT_NEAR(r->trades[0].pnl, 1042.832336, 1e-6);
  ExpectNear(Equities(*r), {100000, 100000, 99962.135264, 100522.135264, 101042.832336, 101042.832336});
}

TEST_F(EngineTest, PositionSizeStrictlyBetweenZeroAndOneOverridesTheDocument) {
  Daily(kRoundTrip);
  struct Case {
    double size, shares;
  };
  // 50 % of 100000 / 1.0003 at 10.2102: 48.96 hands; 1 and 0 keep the document's 30 %.
  for (const Case c : {Case{0.5, 4800}, Case{1, 2900}, Case{0, 2900}}) {
    SDLRunRequest req = Request();
    req.position_size = c.size;
    auto r = Run(req);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->trades.size(), 1u);
    EXPECT_EQ(r->trades[0].shares, c.shares) << c.size;
  }
}

// Hourly periodic investment on day 2 (UTC): the trigger on 02:00, the buy on 03:00 together
// with an exit signal, a stop loss on 05:00, the first bar of day 3 at 01:00.
const std::vector<B> kHourlyExit = {
    {Hour(2, 1), 10, 10.1, 9.9, 10},
    {Hour(2, 2), 10, 10.1, 9.9, 10, 1, 5},
    {Hour(2, 3), 10, 10.2, 9.9, 10.1, 1, 1},
    {Hour(2, 4), 10.1, 10.2, 10, 10.1, 2},
    {Hour(2, 5), 10.1, 10.2, 5, 10.0},
    {Hour(3, 1), 10.3, 10.4, 10.2, 10.3},
    {Hour(3, 2), 10.3, 10.4, 10.2, 10.3},
};

// "hourly" is normalised to "1h", and the empty precision takes the granularity. A fresh signal
// budget lets the test read the count this run made.
SDLRunRequest HourlyDcaRequest(int64_t market, const std::string& symbol) {
  SDLRunRequest req = Request(market, symbol);
  req.granularity = "hourly";
  req.stop_loss_pct = 0.05;
  // Periodic investment of 10 % per day, started by the "dca_c" condition instead of the
  // document's entry trigger.
  req.sdl_strategy.position = SDLPositionDef{
      .type = "position_dca",
      .params = Json{{"interval_type", "DAILY"}, {"invest_method", "FIXED_PERCENT"}, {"invest_value", 0.1},
                     {"trigger_condition", "dca_c"}}};
  req.signal_budget = NewSignalBudget();
  return req;
}

// Worked figures: the buy costs 900 x 10.01 x 1.0003 = 9011.7027. The sale at 10.3 x 0.999 =
// 10.2897 nets 9257.951781 after commission, giving the pnl of 246.249081. The 03:00 point is
// 90988.2973 + 900 x 10.1.
TEST_F(EngineTest, ASharesSellFromTheDayAfterTheBuyAndDropBuysMeanwhile) {
  Hourly(kHourlyExit);
  SDLRunRequest req = HourlyDcaRequest(1, "600000.SH");
  auto r = Run(req);
  ASSERT_TRUE(r) << r.error().message();
  // Run writes the normalised timeframes back into the request.
  EXPECT_EQ(req.precision, "1h");

  // 10 % of 100000 at 10.01: 9.99 hands -> 900 shares. The exit of 03:00 waits for day 3; the
  // periodic buy decided at 04:00 is dropped at 05:00 while the sell waits, and the stop loss
  // of 05:00 does not replace the first reason.
  ASSERT_EQ(r->trades.size(), 1u);
  const Trade& t = r->trades[0];
  EXPECT_EQ(t.entry_time, Hour(2, 3));
  EXPECT_EQ(t.exit_time, Hour(3, 1));
  EXPECT_EQ(t.shares, 900);
  EXPECT_EQ(t.fills.size(), 1u);
  EXPECT_EQ(t.fills[0].reason, "定投");
  EXPECT_NEAR(t.exit_price, 10.2897, 1e-9);
  EXPECT_NEAR(t.pnl, 246.249081, 1e-6);
  EXPECT_EQ(t.exit_reason, "信号出场");
  ExpectNear(Equities(*r), {100000, 100000, 100078.2973, 100078.2973, 99988.2973, 100246.249081, 100246.249081});
  // Entries followed "dca_c"; the budget counted the document's own entry signal (04:00).
  EXPECT_EQ(req.signal_budget->Count(), 1);
}

// Market 3 has no next-day rule. The exit decided at 03:00 fills at the next bar, 04:00, in the
// same UTC day. Sizes are not rounded to hands.
TEST_F(EngineTest, OtherMarketsSellOnTheNextBar) {
  Hourly(kHourlyExit, 3, "BTCUSDT");
  SDLRunRequest req = HourlyDcaRequest(3, "BTCUSDT");
  auto r = Run(req);
  ASSERT_TRUE(r) << r.error().message();
  // Fractional shares: 10000 / (1.0003 x 10.01); sold at 04:00's open 10.1 x 0.999.
  ASSERT_EQ(r->trades.size(), 1u);
  EXPECT_EQ(r->trades[0].exit_time, Hour(2, 4));
  EXPECT_NEAR(r->trades[0].shares, 998.7013885844239, 1e-9);
  EXPECT_NEAR(r->trades[0].pnl, 73.77410153577512, 1e-6);
  EXPECT_EQ(r->trades[0].exit_reason, "信号出场");
}

// Both "position_dca" above and "dca" here are accepted as position types. This test checks only
// which key starts the purchases.
TEST_F(EngineTest, PeriodicInvestmentTriggerKeyIsMatchedExactly) {
  // "dca_c" holds on day 1, the document's entry signal on day 3. A purchase fills on the bar
  // after the start: day 2 when "trigger_condition" is read, day 4 when the key (here in
  // another case) is not one, so the entry trigger starts the purchases.
  Daily({{Day(0), 10, 10, 10, 10},
         {Day(1), 10, 10, 10, 10, 1, 5},
         {Day(2), 10, 10, 10, 10},
         {Day(3), 10, 10, 10, 10, 2},
         {Day(4), 10, 10, 10, 10},
         {Day(5), 10, 10, 10, 10}});
  // A trigger naming no node never starts them.
  struct Case {
    // key is the parameter name written into params, node is the condition it names, and
    // first_fill is the expected time of the first purchase; no value means no trade at all.
    std::string key, node;
    std::optional<SysSeconds> first_fill;
  };
  for (const Case& c : {Case{"trigger_condition", "dca_c", Day(2)}, Case{"Trigger_Condition", "dca_c", Day(4)},
                        Case{"trigger_condition", "nope", std::nullopt}}) {
    SDLRunRequest req = Request();
    req.sdl_strategy.position = SDLPositionDef{
        .type = "dca",
        .params = Json{{"invest_method", "FIXED_PERCENT"}, {"invest_value", 0.1}, {c.key, c.node}}};
    auto r = Run(req);
    ASSERT_TRUE(r) << r.error().message();
    if (!c.first_fill) {
      EXPECT_TRUE(r->trades.empty()) << c.node;
      continue;
    }
    ASSERT_EQ(r->trades.size(), 1u) << c.key;
    ASSERT_FALSE(r->trades[0].fills.empty()) << c.key;
    EXPECT_EQ(r->trades[0].fills[0].time, *c.first_fill) << c.key;
  }
}

// The pyramid runs with its default parameters only. Both add levels are measured from the first
// fill's unslipped price 10, and the trailing stop from the highest bar high while held.
TEST_F(EngineTest, PyramidAddsWhileHoldingAndTrailsFromTheBarHighs) {
  Daily({{Day(0), 10, 10, 10, 10},
         {Day(1), 10, 10, 10, 10, 2},        // first entry decided
         {Day(2), 10, 10.7, 9.9, 10.6},      // bought at 10.01; +6 % on the first fill price 10
         {Day(3), 10.8, 11.2, 10.7, 11.1},   // level 2 bought; +11 %
         {Day(4), 11.2, 11.5, 11.0, 11.3},   // level 3 bought; plan used up
         {Day(5), 11.3, 11.4, 10.5, 10.6},   // low 10.5 < 0.92 x 11.5: trailing stop
         {Day(6), 10.6, 10.8, 10.4, 10.7, 2},  // sold; a new first entry decided
         {Day(7), 10.9, 11.0, 10.8, 10.95}});  // bought; sold at the end of the range
  SDLRunRequest req = Request();
  req.sdl_strategy.position = SDLPositionDef{.type = "pyramid", .params = Json::object()};
  auto r = Run(req);
  ASSERT_TRUE(r) << r.error().message();

  // Fractions 0.1, 0.06, 0.036 of the cash: 900 at 10.01, 500 at 10.8108, 200 at 11.2112; the
  // average 10.4104 comes from the slipped fill prices of the book.
  ASSERT_EQ(r->trades.size(), 2u);
  const Trade& t = r->trades[0];
  EXPECT_EQ(t.shares, 1600);
  EXPECT_NEAR(t.entry_price, 10.4104, 1e-9);
  EXPECT_EQ(t.buy_count, 3);
  ASSERT_EQ(t.fills.size(), 3u);
  EXPECT_EQ(t.fills[1].reason, "加仓L2(涨6.0%)");
  EXPECT_EQ(t.fills[2].reason, "加仓L3(涨11.0%)");
  EXPECT_EQ(t.fills[2].shares, 200);
  EXPECT_TRUE(t.fills[2].is_add);
  EXPECT_EQ(t.exit_reason, "移动止损(8%)");
  EXPECT_EQ(t.exit_time, Day(6));
  EXPECT_NEAR(t.pnl, 276.320096, 1e-6);
  // After the trailing-stop exit the plan starts again from its first level. So the second trade
  // buys 900 shares again on a new entry signal.
  EXPECT_EQ(r->trades[1].entry_time, Day(7));
  EXPECT_EQ(r->trades[1].shares, 900);
  EXPECT_EQ(r->trades[1].exit_reason, "区间结束平仓");
  EXPECT_NEAR(r->trades[1].pnl, 19.4355135, 1e-6);
  ExpectNear(Equities(*r), {100000, 100000, 100528.2973, 101121.27568, 101418.363008, 100298.363008, 100276.320096,
                            100308.564153});
}

// The stop is checked against the bar low and the take profit against the bar high, both relative
// to the slipped entry price. When one bar reaches both, the stop loss is the exit reason.
TEST_F(EngineTest, StopLossComesBeforeTakeProfit) {
  struct Case {
    double low, high;
    std::string reason;
  };
  // Entry 10 x 1.001 = 10.01: stop at low <= 9.5095, take profit at high >= 11.011.
  const Case cases[] = {
      {9.50, 10.5, "止损(5%)"},  {9.52, 10.5, "区间结束平仓"}, {9.9, 11.02, "止盈(10%)"},
      {9.9, 11.0, "区间结束平仓"}, {9.4, 11.5, "止损(5%)"},
  };
  // Each case gets its own store, because the fixture store would keep the bars of earlier cases
  // under the same symbol and dates.
  for (const Case& c : cases) {
    testing::MemoryMarketStore store;
    store.AddBars(BarKind::kDaily, Bars({{Day(0), 10, 10, 10, 10},
                                         {Day(1), 10, 10, 10, 10, 2},
                                         {Day(2), 10, 10.2, 9.9, 10},
                                         {Day(3), 10, c.high, c.low, 10},
                                         {Day(4), 10, 10, 10, 10}}));
    SDLRunRequest req = Request();
    req.stop_loss_pct = 0.05;
    req.take_profit_pct = 0.1;
    auto r = SDLEngine(store).Run(ctx_, req);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->trades.size(), 1u) << c.low << " " << c.high;
    EXPECT_EQ(r->trades[0].exit_reason, c.reason) << c.low << " " << c.high;
    // Day 4 is the last bar. It is both the fill bar after a day-3 trigger and the bar where the
    // range-end sale happens.
    EXPECT_EQ(r->trades[0].exit_time, Day(4));
  }
}

TEST_F(EngineTest, LimitUpOpenSkipsTheBuy) {
  struct Case {
    bool skip;
    double open;
    bool bought;
  };
  // Previous close 10.00: the limit is 11.00, and one cent below counts.
  const Case cases[] = {{true, 11.00, false}, {true, 10.99, false}, {true, 10.98, true}, {false, 11.00, true}};
  for (const Case& c : cases) {
    testing::MemoryMarketStore store;
    store.AddBars(BarKind::kDaily, Bars({{Day(0), 10, 10, 10, 10},
                                         {Day(1), 10, 10, 10, 10, 2},
                                         {Day(2), c.open, 11, 10, 11},
                                         {Day(3), 11, 11, 11, 11},
                                         {Day(4), 11, 11, 11, 11}}));
    SDLRunRequest req = Request();
    req.fill_rules.skip_limit_up_open = c.skip;
    auto r = SDLEngine(store).Run(ctx_, req);
    ASSERT_TRUE(r) << r.error().message();
    // A skipped buy is not retried on day 3: that needs a new entry decision.
    ASSERT_EQ(r->trades.size(), c.bought ? 1u : 0u) << c.open;
    if (c.bought) {
      EXPECT_EQ(r->trades[0].entry_time, Day(2));
    }
  }
}

// No exit signal is given. Whatever is held at the last bar is sold there by the range-end rule,
// at the last bar's price less slippage.
TEST_F(EngineTest, OpenPositionIsSoldAtTheLastClose) {
  struct Case {
    bool last_missing;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    testing::MemoryMarketStore store;
    // With a missing factor the last bar is unadjusted: 5.3 stands for 10.6 at factor 2.
    const double f = c.last_missing ? 2 : 1;
    store.AddBars(BarKind::kDaily, Bars({{Day(0), 10, 10, 10, 10, 1, 0, f},
                                         {Day(1), 10, 10.2, 9.9, 10.1, 2, 0, f},
                                         {Day(2), 10.2, 10.5, 10.1, 10.4, 1, 0, f},
                                         c.last_missing ? B{Day(3), 5.2, 5.4, 5.1, 5.3, 1, 0, 0, true}
                                                        : B{Day(3), 10.5, 10.8, 10.4, 10.6}}));
    SDLRunRequest req = Request();
    auto r = SDLEngine(store).Run(ctx_, req);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->trades.size(), 1u);
    const Trade& t = r->trades[0];
    EXPECT_EQ(t.exit_reason, "区间结束平仓");
    EXPECT_EQ(t.exit_time, Day(3));
    EXPECT_EQ(t.shares, 2900);
    EXPECT_NEAR(t.exit_price, 10.5894, 1e-9);  // 10.6 x 0.999
    EXPECT_NEAR(t.pnl, 1081.584348, 1e-6);
    // The final equity is the last mark, before the sale's slippage and commission.
    EXPECT_NEAR(r->final_equity, 101121.537126, 1e-6);
    EXPECT_NEAR(r->equity_curve.back().equity, 101121.537126, 1e-6);
    if (c.last_missing) {
      EXPECT_EQ(t.exit_adj_factor, 2);
      // 5.3 x 0.999. The raw price is the adjusted exit 10.5894 divided by the reused factor 2.
      EXPECT_NEAR(t.exit_raw_price, 5.2947, 1e-9);
      ASSERT_EQ(r->data_issues.size(), 1u);
      EXPECT_EQ(r->data_issues[0].kind, "sell_reused_entry_adj");
      EXPECT_EQ(r->data_issues[0].detail, "区间末尾强制平仓当日缺复权因子，复用建仓复权因子 2.0000 将真实价 5.3000 换算为 10.6000");
    } else {
      EXPECT_TRUE(r->data_issues.empty());
    }
  }
}

// The day-2 buy is dropped, not deferred. The trade comes from the new entry signal on day 3 and
// fills on day 4. The sell on day 6 has no factor, so its raw price is read with the entry factor
// 2.
TEST_F(EngineTest, MissingFactorsSkipBuysAndReuseTheEntryFactor) {
  // Factor 2; bars without factor carry unadjusted prices (half the adjusted ones).
  Daily({{Day(0), 10, 10, 10, 10, 1, 0, 2},
         {Day(1), 10, 10.2, 9.9, 10, 2, 0, 2},
         {Day(2), 5.1, 5.2, 5.0, 5.1, 1, 0, 0, true},  // buy dropped
         {Day(3), 10, 10.2, 9.9, 10.2, 2, 0, 2},
         {Day(4), 10.2, 10.4, 10.1, 10.3, 1, 0, 2},     // buy at 10.2102 (raw 5.1051)
         {Day(5), 5.2, 5.25, 4.9, 5.2, 1, 1, 0, true},   // exit signal; low 9.8 adjusted
         {Day(6), 5.0, 5.1, 4.9, 5.0, 1, 0, 0, true},    // sell at 5.00 x 2
         {Day(7), 10, 10, 10, 10, 1, 0, 2}});
  SDLRunRequest req = Request();
  req.stop_loss_pct = 0.05;
  auto r = Run(req);
  ASSERT_TRUE(r) << r.error().message();

  // 30000 / 1.0003 at raw 5.1051: 58.75 hands -> 5800 raw = 2900 adjusted shares.
  ASSERT_EQ(r->trades.size(), 1u);
  const Trade& t = r->trades[0];
  EXPECT_EQ(t.entry_time, Day(4));
  EXPECT_EQ(t.shares, 2900);
  EXPECT_EQ(t.entry_raw_shares, 5800);
  EXPECT_NEAR(t.entry_raw_price, 5.1051, 1e-9);
  // The day-5 low read with the entry factor is 9.8, -4 %: no stop loss from raw prices.
  EXPECT_EQ(t.exit_reason, "信号出场");
  EXPECT_EQ(t.exit_time, Day(6));
  EXPECT_NEAR(t.exit_price, 9.99, 1e-9);
  EXPECT_EQ(t.exit_adj_factor, 2);
  EXPECT_NEAR(t.exit_raw_price, 4.995, 1e-9);
  EXPECT_EQ(t.exit_raw_shares, 5800);
  // Proceeds 2900 x 9.99 = 28971, less 0.03 % is 28962.3087, against the cost of 29618.462874.
  EXPECT_NEAR(t.pnl, -656.154174, 1e-6);
  // Day 5 is valued at 5.2 x 2.
  ExpectNear(Equities(*r), {100000, 100000, 100000, 100000, 100251.537126, 100541.537126, 99343.845826,
                            99343.845826});

  ASSERT_EQ(r->data_issues.size(), 2u);
  EXPECT_EQ(r->data_issues[0].kind, "buy_skipped_missing_adj");
  EXPECT_EQ(r->data_issues[0].time, Day(2));
  EXPECT_EQ(r->data_issues[0].symbol, "600000.SH");
  EXPECT_EQ(r->data_issues[0].detail, "买入日缺复权因子，已放弃本次买入以避免用未复权价建仓");
  EXPECT_EQ(r->data_issues[1].kind, "sell_reused_entry_adj");
  EXPECT_EQ(r->data_issues[1].time, Day(6));
  EXPECT_EQ(r->data_issues[1].detail, "卖出日缺复权因子，复用建仓复权因子 2.0000 将真实价 5.0000 换算为 10.0000");
}

// Close above its 2-bar average; with daily granularity the average on an intraday bar is
// (yesterday's daily close + the bar's close) / 2.
SDLStrategyDef CloseAboveSma2() {
  SDLStrategyDef d;
  // A two-bar simple average of the close. With daily granularity it moves one committed daily bar
  // at a time.
  d.indicators = {SDLIndicatorInst{.id = "sma_1", .def = indicators::IndicatorDef{.type = "SMA", .period = 2}}};
  d.conditions = {SDLConditionDef{.id = "up", .type = "compare", .left_type = "close", .op = ">",
                                  .right_type = "indicator", .right_id = "sma_1"}};
  d.signals.entry.trigger_id = "up";
  return d;
}

// The range starts on day 1, so the day-0 daily bar lies before the range and serves only as
// warm-up history for the average. The entry decided at 03:00 fills at 04:00's open x 1.001. With
// no exit signal in the document, the position is sold at the last bar of day 4.
TEST_F(EngineTest, IntradayBarsAreEvaluatedAgainstTheDayInProgress) {
  Daily({{Day(0), 9, 9, 9, 9}, {Day(1), 10, 10, 10, 10}, {Day(2), 11, 11, 11, 11}, {Day(4), 10.5, 10.5, 10.5, 10.5}},
        3, "BTCUSDT");
  Hourly({{Hour(1, 1), 8.9, 8.9, 8.9, 8.9},
          {Hour(1, 2), 8.9, 8.9, 8.9, 8.9},
          {Hour(2, 1), 9, 9, 9, 9},           // (10 + 9) / 2 = 9.5: no
          {Hour(2, 2), 9.8, 9.8, 9.8, 9.8},   // (10 + 9.8) / 2 = 9.9: no
          {Hour(2, 3), 10.2, 10.2, 10.2, 10.2},  // (10 + 10.2) / 2 = 10.1: entry
          {Hour(2, 4), 10.3, 10.3, 10.3, 10.3},
          {Hour(3, 1), 10.4, 10.4, 10.4, 10.4},  // day 3 has no daily bar
          {Hour(3, 2), 10.4, 10.4, 10.4, 10.4},
          {Hour(4, 1), 10.5, 10.5, 10.5, 10.5}},
         3, "BTCUSDT");
  SDLRunRequest req = Request(3, "BTCUSDT");
  req.start_date = "2024-01-02";
  req.precision = "1h";
  req.sdl_strategy = CloseAboveSma2();
  auto r = Run(req);
  ASSERT_TRUE(r) << r.error().message();
  // An empty granularity is normalised to "1d" and written back. The request's precision "1h"
  // chooses hourly bars to trade.
  EXPECT_EQ(req.granularity, "1d");

  // Committing hourly bars instead would have entered on 01:00 or 02:00 of day 2.
  ASSERT_EQ(r->trades.size(), 1u);
  EXPECT_EQ(r->trades[0].entry_time, Hour(2, 4));
  EXPECT_NEAR(r->trades[0].entry_price, 10.3103, 1e-9);
  EXPECT_EQ(r->trades[0].exit_time, Hour(4, 1));
  // Nine hourly bars less the two of day 3, which has no daily bar. One data issue is raised for
  // the whole skipped bucket, at its first hourly bar.
  EXPECT_EQ(r->equity_curve.size(), 7u);  // day 3 took no part
  ASSERT_EQ(r->data_issues.size(), 1u);
  EXPECT_EQ(r->data_issues[0].kind, "intraday_skipped_no_granularity_bar");
  EXPECT_EQ(r->data_issues[0].time, Hour(3, 1));
  EXPECT_EQ(r->data_issues[0].detail,
            "该时间桶粒度K线（如日K）缺失（常见于停牌），已跳过精度K线在该桶内的全部数据，不参与信号评估与成交");
}

// Without any daily bar every UTC day's bucket is skipped. The result is one issue per day at its
// first bar, no equity points, and a final equity equal to the default capital.
TEST_F(EngineTest, NoGranularityBarAtAllSkipsEveryBar) {
  Hourly({{Hour(0, 1), 10, 10, 10, 10}, {Hour(0, 2), 10, 10, 10, 10, 2}, {Hour(1, 1), 10, 10, 10, 10},
          {Hour(2, 1), 10, 10, 10, 10}});
  SDLRunRequest req = Request();
  req.precision = "1h";
  auto r = Run(req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->trades.empty());
  EXPECT_TRUE(r->equity_curve.empty());
  EXPECT_EQ(r->final_equity, 100000);
  EXPECT_EQ(r->total_return, 0);
  std::vector<SysSeconds> times;
  for (const DataIssue& d : r->data_issues) times.push_back(d.time);
  EXPECT_THAT(times, ElementsAre(Hour(0, 1), Hour(1, 1), Hour(2, 1)));
}

// Flat bars at price 10. Volume 2 marks the entry days [first_entry, first_entry + entries). The
// default -1 and 0 give an empty range, so there are no entries.
std::vector<B> FlatDays(int n, int first_entry = -1, int entries = 0) {
  std::vector<B> out;
  for (int k = 0; k < n; ++k) {
    const bool entry = k >= first_entry && k < first_entry + entries;
    out.push_back(B{Day(k), 10, 10, 10, 10, entry ? 2.0 : 1.0});
  }
  return out;
}

// Five reports are fixed: four before the loop and the final one. The loop reports at zero-based
// bar i with text (i + 1)/n and fraction 0.3 + 0.65 x i / n. The cases fit a step of n / 20 in
// integer division: 19 bars give no loop reports, 25 give every bar and 45 give every second bar.
TEST_F(EngineTest, ProgressReportsTheStepsAndEveryTwentiethOfTheLoop) {
  struct Case {
    int bars;
    size_t loop_reports;
    std::string last_loop;
    double last_fraction;
  };
  const Case cases[] = {
      {19, 0, "", 0},
      {25, 25, "回测中 25/25", 0.3 + 0.65 * 24 / 25},
      {45, 23, "回测中 45/45", 0.3 + 0.65 * 44 / 45},  // every second bar: 0, 2, ..., 44
  };
  for (const Case& c : cases) {
    testing::MemoryMarketStore store;
    store.AddBars(BarKind::kDaily, Bars(FlatDays(c.bars)));
    SDLRunRequest req = Request();
    // The range runs to the end of March so that 45 daily bars from January 1 fall inside it.
    req.end_date = "2024-03-31";
    std::vector<std::pair<std::string, double>> seen;
    auto r = SDLEngine(store).Run(ctx_, req, [&](std::string_view m, double f) { seen.emplace_back(m, f); });
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(seen.size(), 5 + c.loop_reports) << c.bars;
    EXPECT_EQ(seen[0], (std::pair<std::string, double>("解析SDL请求", 0.02)));
    // The warm-up asks for 120 bars. None are stored before the start date, so the next report
    // counts 0.
    EXPECT_EQ(seen[1], (std::pair<std::string, double>("指标预热 120 根", 0.05)));
    EXPECT_EQ(seen[2], (std::pair<std::string, double>("预热完成 0 根", 0.2)));
    EXPECT_EQ(seen[3], (std::pair<std::string, double>("加载 " + std::to_string(c.bars) + " 根 1d bar", 0.3)));
    EXPECT_EQ(seen.back(), (std::pair<std::string, double>("完成", 1.0)));
    if (c.loop_reports > 0) {
      EXPECT_EQ(seen[4].first, "回测中 1/" + std::to_string(c.bars));
      EXPECT_DOUBLE_EQ(seen[4].second, 0.3);
      EXPECT_EQ(seen[seen.size() - 2].first, c.last_loop);
      EXPECT_DOUBLE_EQ(seen[seen.size() - 2].second, c.last_fraction);
    }
  }
}

// With 40 bars the loop reports at every second bar, and "3/40" is bar index 2. Cancelling inside
// that report makes the context check before the next bar fail the run. So no further report is
// emitted and no report is returned.
TEST_F(EngineTest, CancellationStopsTheLoopAtTheNextBar) {
  Daily(FlatDays(40));
  SDLRunRequest req = Request();
  req.end_date = "2024-03-31";
  Context ctx = Context::Background().WithCancel();
  std::vector<std::string> seen;
  auto r = SDLEngine(store_).Run(ctx, req, [&](std::string_view m, double) {
    seen.emplace_back(m);
    if (m == "回测中 3/40") ctx.Cancel();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context canceled");
  EXPECT_EQ(seen.back(), "回测中 3/40");
}

TEST_F(EngineTest, EntrySignalsPastTheCapFailTheRun) {
  // Bars 1 and 2 fire; the second entry signal is bought into a held position and still counts.
  Daily(FlatDays(5, 1, 2));
  // The budget is filled up to the cap less signals_left. With two entry signals in the bars, 2
  // left is just enough and 1 left goes past the cap.
  for (int signals_left : {2, 1}) {
    SDLRunRequest req = Request();
    req.signal_budget = NewSignalBudget();
    ASSERT_TRUE(req.signal_budget->Add(MaxEntrySignals() - signals_left));
    auto r = Run(req);
    if (signals_left == 2) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      // The low-quality error is returned unchanged, so it compares equal to
      // ErrStrategyLowQuality() itself.
      EXPECT_EQ(r.error(), ErrStrategyLowQuality());
    }
  }
}

TEST_F(EngineTest, RunErrors) {
  Daily(FlatDays(5));
  struct Case {
    std::string name;
    std::function<void(SDLRunRequest&, testing::MemoryMarketStore&)> change;
    std::string error;
  };
  // Captured by reference by the fault-injecting cases. It stays alive for the whole loop.
  const Error boom("boom");
  // Each case changes a fresh default request or its store. Only the start of the error text is
  // compared, because some causes append more text.
  const Case cases[] = {
      {"start date", [](auto& r, auto&) { r.start_date = "2024-1-1"; }, "invalid start_date: "},
      {"precision", [](auto& r, auto&) { r.precision = "2h"; }, R"(invalid precision: "2h" (want 1d, 1h or 1m))"},
      {"granularity", [](auto& r, auto&) { r.granularity = "daily"; },
       R"(invalid granularity: "daily" (want 1d, 1h or 1m))"},
      {"evaluator",
       [](auto& r, auto&) { r.sdl_strategy.indicators = {{.id = "x", .def = {.type = "NOPE"}}}; },
       "build sdl evaluator: unknown indicator type: NOPE"},
      {"gate", [](auto& r, auto&) { r.sdl_strategy.market_trend = MarketTrendDef{.index_symbol = "I", .preset = "Foo"}; },
       R"(大盘趋势：不支持的规则 "Foo")"},
      {"position", [](auto& r, auto&) { r.sdl_strategy.position.type = "foo"; },
       "build position strategy: unknown position strategy: foo"},
      {"no bars", [](auto& r, auto&) { r.symbol = "000001.SZ"; }, "no data for 000001.SZ in [2024-01-01, 2024-01-31]"},
      {"warm-up", [&](auto&, auto& s) { s.InjectFault("LoadWarmupBars", "", boom); }, "load warmup bars: boom"},
      {"bars", [&](auto&, auto& s) { s.InjectFault("LoadDailyBars", "", boom); }, "load bars: boom"},
      {"granularity bars",
       [&](auto& r, auto& s) {
         // With hourly precision the traded bars load from the hourly store. The daily load is
         // then the granularity load, so the same fault on LoadDailyBars now reports "load
         // granularity bars".
         r.precision = "1h";
         s.AddBars(BarKind::kHourly, Bars({{Hour(0, 1), 10, 10, 10, 10}}));
         s.InjectFault("LoadDailyBars", "", boom);
       },
       "load granularity bars: boom"},
  };
  // A fresh store per case keeps one case's injected faults from reaching the next.
  for (const Case& c : cases) {
    testing::MemoryMarketStore store;
    store.AddBars(BarKind::kDaily, Bars(FlatDays(5)));
    SDLRunRequest req = Request();
    c.change(req, store);
    auto r = SDLEngine(store).Run(ctx_, req);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().message(), ::testing::StartsWith(c.error)) << c.name;
  }
}

TEST_F(EngineTest, TimeframeTexts) {
  struct Case {
    std::string text, want;
  };
  for (const Case& c : {Case{"", "fb"}, Case{"1d", "1d"}, Case{"1h", "1h"}, Case{"hour", "1h"}, Case{"hourly", "1h"},
                        Case{"1m", "1m"}, Case{"min", "1m"}, Case{"minute", "1m"}}) {
    auto got = NormalizeRunTimeframe(c.text, "precision", "fb");
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want);
  }
  // Matching is exact: no case folding, no trimming, and only the listed texts count.
  for (const char* bad : {"1D", "Hour", "daily", " 1h", "5m"}) EXPECT_FALSE(NormalizeRunTimeframe(bad, "p", "1d")) << bad;
}

// The gate reads index bars from the same store. It compares each day's index close with the
// average of its own close and the previous one: day 1 has 9 < 9.5 and is refused, day 3 has 10 >=
// 9.5 and is allowed.
TEST_F(EngineTest, TheGateRefusesNewEntriesOnly) {
  // Index closes 10, 9, 9, 10: against their 2-day average day 1 is below (blocked), day 3 at
  // or above (allowed).
  store_.AddBars(BarKind::kDaily, Bars({{Day(0), 10, 10, 10, 10}, {Day(1), 9, 9, 9, 9}, {Day(2), 9, 9, 9, 9},
                                        {Day(3), 10, 10, 10, 10}, {Day(4), 10, 10, 10, 10}, {Day(5), 10, 10, 10, 10}},
                                       1, "000300.SH"));
  // Entry signals on days 1 and 3. Only the day-3 signal passes the gate, so the fill is on day 4.
  std::vector<B> days = FlatDays(6, 1, 1);
  days[3].vol = 2;
  Daily(days);
  SDLRunRequest req = Request();
  req.include_visuals = true;
  req.sdl_strategy.market_trend =
      MarketTrendDef{.index_symbol = "000300.SH", .preset = "close_ma", .params = Json{{"ma_window", 2}}};
  auto r = Run(req);
  ASSERT_TRUE(r) << r.error().message();
  // The refused day-1 signal is counted. It also shows as no entry signal in its chart record.
  EXPECT_EQ(r->market_trend_blocked_signals, 1);
  ASSERT_EQ(r->visual_bars.size(), 6u);
  EXPECT_FALSE(r->visual_bars[1].entry_signal);  // refused by the gate
  EXPECT_TRUE(r->visual_bars[3].entry_signal);
  ASSERT_EQ(r->trades.size(), 1u);
  EXPECT_EQ(r->trades[0].entry_time, Day(4));
  // Run stores the gate it loaded from the document in the request, so a later run can reuse it.
  ASSERT_TRUE(req.market_trend_gate);
  EXPECT_EQ(req.market_trend_gate->Rule(), "000300.SH 收盘站上 2 日均线才开仓");

  // A gate the caller passes replaces the document's definition.
  SDLRunRequest open = Request();
  open.sdl_strategy.market_trend = req.sdl_strategy.market_trend;
  // A gate built from an empty list of trend days. Passed by the caller, it replaces the
  // document's definition and refuses nothing in this run, so the day-1 signal fills on day 2.
  open.market_trend_gate = std::make_shared<const MarketTrendGate>(std::vector<TrendDay>{}, false, "");
  auto r2 = Run(open);
  ASSERT_TRUE(r2) << r2.error().message();
  EXPECT_EQ(r2->market_trend_blocked_signals, 0);
  EXPECT_EQ(r2->trades[0].entry_time, Day(2));
}

}  // namespace
}  // namespace tamor::backtest
