#include "engine/backtest/sdl_position.h"

#include <gtest/gtest.h>

namespace tamor::backtest {
namespace {

// Fractions and prices below were worked out by hand from the parameters of each case.

std::unique_ptr<PositionStrategy> Make(std::string_view type, const char* params = "{}") {
  auto j = ParseJson(params);
  EXPECT_TRUE(j) << params;
  auto s = NewPositionStrategy(type, *j);
  EXPECT_TRUE(s) << type;
  return s ? std::move(*s) : nullptr;
}

// A flat account of 100000 at a bar of one price.
PosCtx Flat(double price, int64_t bar = 0) {
  PosCtx c;
  c.current_price = c.bar_high = c.bar_low = price;
  c.current_bar = bar;
  c.broker_cash = c.broker_value = 100000;
  return c;
}

// What the engine does after a fill: tell the strategy, then take shares and average from its
// own book (here: shares summed, average share-weighted).
void Fill(PositionStrategy& s, PosCtx& c, double price, double shares, double amount) {
  const double avg = c.position_shares > 0 ? (c.avg_price * c.position_shares + price * shares) /
                                                 (c.position_shares + shares)
                                           : price;
  s.OnBuy(c, price, shares, amount);
  c.position_shares += shares;
  c.avg_price = avg;
  if (price > c.highest_price) c.highest_price = price;
}

void Sell(PositionStrategy& s, PosCtx& c) {
  s.OnSell(c);
  s.Reset(c);
  c.position_shares = c.avg_price = c.highest_price = 0;
  c.holding_bars = 0;
}

void At(PosCtx& c, double price, double high, double low, int64_t bar) {
  c.current_price = price;
  c.bar_high = high;
  c.bar_low = low;
  c.current_bar = bar;
}

// Holding 100 shares at an average cost of 10, on a bar closing at 10.
PosCtx Held(double high, double low, double highest, int64_t holding_bars = 1) {
  PosCtx c = Flat(10);
  c.position_shares = 100;
  c.avg_price = 10;
  c.bar_high = high;
  c.bar_low = low;
  c.highest_price = highest;
  c.holding_bars = holding_bars;
  return c;
}

TEST(PositionStrategyFactory, TypesAndErrors) {
  struct Case {
    const char* type;
    PositionKind kind;
  };
  const Case cases[] = {
      {"", PositionKind::kFixed},
      {"fixed", PositionKind::kFixed},
      {"position_fixed", PositionKind::kFixed},
      {"pyramid", PositionKind::kPyramid},
      {"position_pyramid", PositionKind::kPyramid},
      {"inverse_pyramid", PositionKind::kInversePyramid},
      {"position_inverse_pyramid", PositionKind::kInversePyramid},
      {"dca", PositionKind::kDca},
      {"position_dca", PositionKind::kDca},
      // The same normalisation as the size override: a document runs alike with and without one.
      {" Pyramid ", PositionKind::kPyramid},
      {"POSITION_DCA", PositionKind::kDca},
  };
  for (const auto& c : cases) {
    auto s = NewPositionStrategy(c.type, Json::object());
    ASSERT_TRUE(s) << c.type;
    EXPECT_EQ((*s)->kind(), c.kind) << c.type;
    EXPECT_TRUE((*s)->UsesSignalExit());
  }
  for (const char* bad : {"pyramids", "position-fixed", " grid "}) {
    auto s = NewPositionStrategy(bad, Json::object());
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().message(), std::string("unknown position strategy: ") + bad);
  }
  // Parameters that are not an object read as an empty table.
  auto s = NewPositionStrategy("fixed", Json::array());
  ASSERT_TRUE(s);
  PosCtx c = Flat(10);
  EXPECT_DOUBLE_EQ((*s)->CheckEntry(c, true).fraction, 0.3);
}

TEST(FixedPosition, Entries) {
  auto s = Make("fixed");
  PosCtx c = Flat(10);
  auto e = s->CheckEntry(c, true);
  EXPECT_TRUE(e.buy);
  EXPECT_DOUBLE_EQ(e.fraction, 0.3);
  EXPECT_EQ(e.reason, "固定仓位建仓");
  EXPECT_FALSE(s->CheckEntry(c, false).buy);
  Fill(*s, c, 10, 100, 1000);
  EXPECT_FALSE(s->CheckEntry(c, true).buy);  // no adds

  PosCtx f = Flat(10);
  EXPECT_DOUBLE_EQ(Make("fixed", R"({"position_pct":"0.5"})")->CheckEntry(f, true).fraction, 0.3);
  EXPECT_DOUBLE_EQ(Make("fixed", R"({"position_pct":0.5})")->CheckEntry(f, true).fraction, 0.5);
  EXPECT_DOUBLE_EQ(Make("fixed", R"({"position_pct":null})")->CheckEntry(f, true).fraction, 0.3);
}

TEST(FixedPosition, ExitsInOrder) {
  struct Case {
    const char* params;
    double high, low, highest;
    int64_t holding;
    const char* reason;  // empty: no exit
  };
  const Case cases[] = {
      {R"({})", 100, 1, 10, 1, ""},  // every rule off by default
      {R"({"take_profit_pct":20,"stop_loss_pct":5})", 12, 10, 12, 1, "止盈(20%)"},
      {R"({"take_profit_pct":20,"stop_loss_pct":5})", 11.9, 9.5, 11.9, 1, "止损(5%)"},
      {R"({"take_profit_pct":20,"stop_loss_pct":5})", 11.9, 9.51, 11.9, 1, ""},
      // Trailing stop on: it alone decides against falls, the stop loss is not looked at.
      {R"({"stop_loss_pct":5,"trailing_stop":true,"trailing_stop_pct":10})", 10, 9.5, 10.5, 1, ""},
      {R"({"stop_loss_pct":5,"trailing_stop":true,"trailing_stop_pct":10})", 10, 9.4, 10.5, 1, "移动止损(10%)"},
      // ... but only when it can work: without a percentage the stop loss stays in charge.
      {R"({"stop_loss_pct":5,"trailing_stop":true})", 10, 9.5, 10.5, 1, "止损(5%)"},
      // The flag is off, so the trailing percentage alone neither sells nor shields the stop loss.
      {R"({"trailing_stop_pct":10})", 10, 9.4, 10.5, 1, ""},
      {R"({"stop_loss_pct":5,"trailing_stop_pct":10})", 10, 9.4, 10.5, 1, "止损(5%)"},
      {R"({"max_hold_bars":3,"take_profit_pct":20})", 12, 10, 12, 2, "止盈(20%)"},
      {R"({"max_hold_bars":3,"take_profit_pct":20})", 12, 10, 12, 3, "持有到期(3根)"},
      {R"({"max_hold_bars":3.9})", 10, 10, 10, 3, "持有到期(3根)"},
      {R"({"max_hold_bars":"3"})", 10, 10, 10, 30, ""},
      {R"({"take_profit_pct":12.5})", 11.25, 10, 11.25, 1, "止盈(12%)"},  // printed with no decimals
  };
  for (const auto& c : cases) {
    PosCtx ctx = Held(c.high, c.low, c.highest, c.holding);
    auto x = Make("fixed", c.params)->CheckExit(ctx);
    EXPECT_EQ(x.sell, *c.reason != 0) << c.params << " high " << c.high << " low " << c.low;
    EXPECT_EQ(x.reason, c.reason) << c.params;
  }
  // Never sells when flat or without a positive average cost.
  auto s = Make("fixed", R"({"max_hold_bars":1})");
  PosCtx flat = Flat(10);
  flat.holding_bars = 5;
  EXPECT_FALSE(s->CheckExit(flat).sell);
  flat.position_shares = 1;
  EXPECT_FALSE(s->CheckExit(flat).sell);

  // A bar without high and low is judged at its close.
  PosCtx up = Held(0, 0, 10);
  up.current_price = 10.1;
  EXPECT_EQ(Make("fixed", R"({"take_profit_pct":1})")->CheckExit(up).reason, "止盈(1%)");
  PosCtx down = Held(0, 0, 10);
  down.current_price = 9.9;
  EXPECT_EQ(Make("fixed", R"({"stop_loss_pct":1})")->CheckExit(down).reason, "止损(1%)");
}

TEST(FixedPosition, TrailingFlagValues) {
  const char* on[] = {"true", "1", "0.5", R"("true")", R"("True")", R"("1")"};
  const char* off[] = {"false", "0", "-1", R"("TRUE")", R"("yes")", R"(" 1")", "null", "[]"};
  auto sells = [](const char* flag) {
    auto s = Make("fixed", (std::string(R"({"trailing_stop_pct":10,"trailing_stop":)") + flag + "}").c_str());
    PosCtx c = Held(10, 9.4, 10.5);
    return s->CheckExit(c).sell;
  };
  for (const char* f : on) EXPECT_TRUE(sells(f)) << f;
  for (const char* f : off) EXPECT_FALSE(sells(f)) << f;
}

TEST(PyramidPosition, DefaultPlanEntriesAndAdds) {
  auto s = Make("pyramid");
  PosCtx c = Flat(10);
  EXPECT_FALSE(s->CheckEntry(c, false).buy);
  auto e = s->CheckEntry(c, true);
  ASSERT_TRUE(e.buy);
  EXPECT_DOUBLE_EQ(e.fraction, 0.1);
  EXPECT_EQ(e.reason, "首次轻仓L1");
  EXPECT_EQ(c.state.initial_portfolio_value, 100000);
  Fill(*s, c, 10, 1000, 10000);
  EXPECT_EQ(c.state.level, 1);
  EXPECT_EQ(c.state.entry_price, 10);

  At(c, 10.49, 10.49, 10.49, 1);
  EXPECT_FALSE(s->CheckEntry(c, true).buy);
  At(c, 10.5, 10.5, 10.5, 2);
  e = s->CheckEntry(c, false);  // adds need no signal
  ASSERT_TRUE(e.buy);
  EXPECT_NEAR(e.fraction, 0.06, 1e-15);
  EXPECT_EQ(e.reason, "加仓L2(涨5.0%)");
  Fill(*s, c, 10.5, 600, 6300);
  EXPECT_NEAR(c.avg_price, 10.1875, 1e-12);  // (1000 x 10 + 600 x 10.5) / 1600
  EXPECT_EQ(c.state.total_shares, 1600);
  EXPECT_EQ(c.highest_price, 10.5);

  At(c, 10.99, 10.99, 10.99, 3);
  EXPECT_FALSE(s->CheckEntry(c, false).buy);
  At(c, 11, 11, 11, 4);
  e = s->CheckEntry(c, false);
  ASSERT_TRUE(e.buy);
  EXPECT_NEAR(e.fraction, 0.036, 1e-15);
  EXPECT_EQ(e.reason, "加仓L3(涨10.0%)");
  Fill(*s, c, 11, 300, 3300);
  At(c, 20, 20, 20, 5);
  EXPECT_FALSE(s->CheckEntry(c, true).buy);  // plan used up
}

TEST(PyramidPosition, FirstFractionModes) {
  struct Case {
    const char* params;
    double first, second;
  };
  const Case cases[] = {
      {R"({"initial_position":0.2})", 0.2, 0.12},
      {R"({"initial_position_mode":"fixed","initial_position_amount":20000})", 0.2, 0.12},
      {R"({"initial_position_mode":"FIXED"})", 0.1, 0.06},  // 10000 of 100000
      {R"({"initial_position_mode":"OTHER","initial_position":0.25})", 0.25, 0.15},
      {R"({"initial_position_mode":1,"initial_position":0.25})", 0.25, 0.15},  // not a text: PERCENT
      {R"({"initial_position":"0.2"})", 0.1, 0.06},
      {R"({"position_decay":0.5,"rise_interval":2})", 0.1, 0.05},
  };
  for (const auto& c : cases) {
    auto s = Make("pyramid", c.params);
    PosCtx ctx = Flat(10);
    auto e = s->CheckEntry(ctx, true);
    EXPECT_NEAR(e.fraction, c.first, 1e-15) << c.params;
    Fill(*s, ctx, 10, 100, 1000);
    At(ctx, 11, 11, 11, 1);
    EXPECT_NEAR(s->CheckEntry(ctx, false).fraction, c.second, 1e-15) << c.params;
  }
  // No account value: a FIXED first entry has nothing to size against.
  auto s = Make("pyramid", R"({"initial_position_mode":"FIXED"})");
  PosCtx broke = Flat(10);
  broke.broker_value = 0;
  auto e = s->CheckEntry(broke, true);
  EXPECT_EQ(e.fraction, 0);
}

TEST(PyramidPosition, Exits) {
  struct Case {
    double high, low, highest;
    const char* reason;
  };
  // Average cost 10: take profit at 13 (30 %), trailing 8 % below the highest price, no stop loss.
  const Case cases[] = {
      {13, 12.5, 13, "止盈(30%)"},
      {12.99, 11.96, 13, ""},  // 13 x 0.92 = 11.96
      {12.99, 11.95, 13, "移动止损(8%)"},
      {10, 1, 0, ""},  // without a highest price nothing guards the fall
  };
  for (const auto& c : cases) {
    PosCtx ctx = Held(c.high, c.low, c.highest);
    auto x = Make("position_pyramid")->CheckExit(ctx);
    EXPECT_EQ(x.reason, c.reason) << c.high << " " << c.low;
    EXPECT_EQ(x.sell, *c.reason != 0);
  }
}

TEST(PyramidPosition, TotalProfitStopEndsTheRun) {
  auto s = Make("pyramid", R"({"total_profit_stop_pct":20,"take_profit_pct":0,"trailing_stop_pct":0})");
  PosCtx c = Flat(10);
  ASSERT_TRUE(s->CheckEntry(c, true).buy);
  Fill(*s, c, 10, 1000, 10000);
  c.broker_value = 119999;
  EXPECT_FALSE(s->CheckExit(c).sell);
  c.broker_value = 120000;
  auto x = s->CheckExit(c);
  ASSERT_TRUE(x.sell);
  EXPECT_EQ(x.reason, "总收益止盈(20.0%≥20%)");
  Sell(*s, c);
  EXPECT_TRUE(c.state.total_profit_stopped);
  EXPECT_EQ(c.state.initial_portfolio_value, 100000);
  At(c, 5, 5, 5, 500);
  EXPECT_FALSE(s->CheckEntry(c, true).buy);
}

TEST(PyramidPosition, CooldownsAfterLossAndProfit) {
  auto run = [](bool profitable, int64_t bar) {
    auto s = Make("pyramid", R"({"cooldown_after_loss":5,"cooldown_after_profit":2})");
    PosCtx c = Flat(10, 90);
    s->CheckEntry(c, true);
    Fill(*s, c, 10, 100, 1000);
    if (profitable) c.highest_price = 10.01;  // rose above the cost once, whatever the sale price
    c.current_bar = 100;
    Sell(*s, c);
    EXPECT_EQ(c.state.last_exit_profit, profitable);
    EXPECT_EQ(c.state.last_exit_bar, 100);
    EXPECT_EQ(c.state.level, 0);
    At(c, 10, 10, 10, bar);
    return s->CheckEntry(c, true).buy;
  };
  for (int64_t bar = 101; bar <= 104; ++bar) EXPECT_FALSE(run(false, bar)) << bar;
  EXPECT_TRUE(run(false, 105));
  EXPECT_FALSE(run(true, 101));
  EXPECT_TRUE(run(true, 102));
}

TEST(PyramidPosition, ResetKeepsOnlyTheCrossTradeKeys) {
  auto s = Make("pyramid");
  PosCtx c = Flat(10);
  c.state.level = 2;
  c.state.entry_price = 10;
  c.state.total_shares = 160;
  c.state.last_exit_bar = 7;
  c.state.last_exit_profit = false;
  c.state.initial_portfolio_value = 99;
  c.state.total_profit_stopped = true;
  c.state.started = true;
  c.state.total_invested = 5;
  s->Reset(c);
  PosState want;
  want.total_shares = 0;
  want.last_exit_bar = 7;
  want.last_exit_profit = false;
  want.initial_portfolio_value = 99;
  want.total_profit_stopped = true;
  EXPECT_EQ(c.state, want);
}

TEST(PyramidPosition, MadeUpHoldingContext) {
  // How a live holding asks for the next add: one share, the entry price as the average, and a
  // state holding only the level and the entry price.
  auto s = Make("pyramid");
  PosCtx c = Flat(10.5);
  c.position_shares = 1;
  c.avg_price = 10;
  c.state.level = 1;
  c.state.entry_price = 10;
  auto e = s->CheckEntry(c, false);
  EXPECT_TRUE(e.buy);
  EXPECT_NEAR(e.fraction, 0.06, 1e-15);
  // An add without "total_shares" weighs the average as if the held shares were the new ones.
  s->OnBuy(c, 11, 1, 0);
  EXPECT_DOUBLE_EQ(c.avg_price, 10.5);
  EXPECT_EQ(c.state.total_shares, 2);
}

TEST(InversePyramidPosition, DefaultPlan) {
  auto s = Make("inverse_pyramid");
  PosCtx c = Flat(10);
  auto e = s->CheckEntry(c, true);
  ASSERT_TRUE(e.buy);
  EXPECT_DOUBLE_EQ(e.fraction, 0.1);
  EXPECT_EQ(e.reason, "首次建仓L1");
  Fill(*s, c, 10, 1000, 10000);

  struct Step {
    double price, fraction;
    const char* reason;
  };
  const Step steps[] = {
      {9.51, 0, ""},
      {9.5, 0.15, "加仓L2(跌5.0%)"},
      {9.01, 0, ""},
      {9.0, 0.225, "加仓L3(跌10.0%)"},
      {8.5, 0.325, "加仓L4(跌15.0%)"},  // 0.3375 cut so the plan sums to 0.8
      {5, 0, ""},
  };
  int64_t bar = 1;
  for (const auto& st : steps) {
    At(c, st.price, st.price, st.price, bar++);
    auto a = s->CheckEntry(c, false);
    EXPECT_EQ(a.buy, st.fraction > 0) << st.price;
    EXPECT_NEAR(a.fraction, st.fraction, 1e-12) << st.price;
    EXPECT_EQ(a.reason, st.reason);
    if (a.buy) Fill(*s, c, st.price, 100, 100 * st.price);
  }
  EXPECT_EQ(c.state.level, 4);
}

TEST(InversePyramidPosition, PlanCutsAndEmptyPlans) {
  // One level of 0.8, but the first purchase is "initial_position" itself.
  auto s = Make("inverse_pyramid", R"({"initial_position":0.9,"max_total_position":0.8})");
  PosCtx c = Flat(10);
  EXPECT_DOUBLE_EQ(s->CheckEntry(c, true).fraction, 0.9);
  Fill(*s, c, 10, 100, 9000);
  At(c, 5, 5, 5, 1);
  EXPECT_FALSE(s->CheckEntry(c, false).buy);

  for (const char* params : {R"({"initial_position":0})", R"({"initial_position":-0.1})",
                             R"({"level_count":0})", R"({"max_total_position":0})"}) {
    auto empty = Make("inverse_pyramid", params);
    PosCtx f = Flat(10);
    EXPECT_FALSE(empty->CheckEntry(f, true).buy) << params;
  }
  // A pyramid with no first fraction keeps its levels; the zero fraction buys nothing.
  auto zero = Make("pyramid", R"({"initial_position":0})");
  PosCtx z = Flat(10);
  auto e = zero->CheckEntry(z, true);
  EXPECT_TRUE(e.buy);
  EXPECT_EQ(e.fraction, 0);
}

TEST(InversePyramidPosition, Exits) {
  struct Case {
    const char* params;
    double high, low, highest;
    const char* reason;
  };
  const Case cases[] = {
      {"{}", 13, 12, 13, "止盈(30%)"},
      {"{}", 12, 8.5, 12, "止损(15%)"},  // trailing off by default
      {"{}", 12, 8.51, 12, ""},
      {R"({"trailing_stop":"1"})", 12, 10.79, 12, "移动止损(10%)"},
      {R"({"trailing_stop":"1"})", 12, 10.8, 12, ""},
      {R"({"trailing_stop":"1"})", 10, 8.0, 0, "止损(15%)"},  // no highest price yet
      {R"({"max_hold_bars":2})", 13, 12, 13, "持有到期(2根)"},
  };
  for (const auto& c : cases) {
    PosCtx ctx = Held(c.high, c.low, c.highest, 2);
    auto x = Make("position_inverse_pyramid", c.params)->CheckExit(ctx);
    EXPECT_EQ(x.reason, c.reason) << c.params << " " << c.high << " " << c.low;
  }
}

TEST(DcaPosition, CalendarOfPurchases) {
  auto s = Make("dca", R"({"invest_value":1000})");
  PosCtx c = Flat(10);
  EXPECT_FALSE(s->CheckEntry(c, false).buy);  // waits for the start signal
  EXPECT_FALSE(c.state.started);
  auto e = s->CheckEntry(c, true);
  ASSERT_TRUE(e.buy);
  EXPECT_DOUBLE_EQ(e.fraction, 0.01);
  EXPECT_EQ(e.reason, "定投");
  Fill(*s, c, 10, 100, 1000);
  EXPECT_EQ(c.state.last_invest_bar, 0);
  EXPECT_EQ(c.state.total_invested, 1000);
  for (int64_t bar = 1; bar <= 6; ++bar) {
    At(c, 10, 10, 10, bar);
    EXPECT_FALSE(s->CheckEntry(c, true).buy) << bar;
  }
  At(c, 10, 10, 10, 7);
  EXPECT_DOUBLE_EQ(s->CheckEntry(c, false).fraction, 0.01);
  At(c, 9, 9, 9, 7);  // 10 % below the last purchase: twice the amount
  EXPECT_DOUBLE_EQ(s->CheckEntry(c, false).fraction, 0.02);
  Fill(*s, c, 9, 222.22, 2000);
  EXPECT_NEAR(c.avg_price, (100 * 10 + 222.22 * 9) / 322.22, 1e-12);
  EXPECT_EQ(c.state.last_invest_price, 9);
  EXPECT_EQ(c.state.total_invested, 3000);

  // After a sale it waits for the signal again.
  Sell(*s, c);
  EXPECT_FALSE(c.state.started);
  EXPECT_EQ(c.state.last_invest_bar, -9999);
  At(c, 10, 10, 10, 100);
  EXPECT_FALSE(s->CheckEntry(c, false).buy);
  EXPECT_TRUE(s->CheckEntry(c, true).buy);
}

TEST(DcaPosition, CapsMethodsAndIntervals) {
  struct Case {
    const char* params;
    int64_t bars_since;      // since the last purchase
    double total_invested;   // so far
    double avg, price;
    double fraction;         // 0: no purchase
  };
  const Case cases[] = {
      {R"({"invest_method":"FIXED_PERCENT","invest_value":0.05})", 7, 1000, 10, 10, 0.05},
      {R"({"invest_method":"fixed_percent","invest_value":0.05})", 7, 1000, 10, 10, 0.05},
      {R"({"interval_type":"daily"})", 1, 1000, 10, 10, 0.01},
      {R"({"interval_type":"BIWEEKLY"})", 13, 1000, 10, 10, 0},
      {R"({"interval_type":"BIWEEKLY"})", 14, 1000, 10, 10, 0.01},
      {R"({"interval_type":"MONTHLY"})", 29, 1000, 10, 10, 0},
      {R"({"interval_type":"MONTHLY"})", 30, 1000, 10, 10, 0.01},
      {R"({"interval_type":"YEARLY"})", 7, 1000, 10, 10, 0.01},  // unknown: weekly
      {R"({"interval_type":1})", 6, 1000, 10, 10, 0},
      {R"({})", 7, 90000, 10, 10, 0},  // 0.9 of the account invested
      {R"({})", 7, 89999, 10, 10, 0.01},
      {R"({"stop_dca_on_profit":10})", 7, 1000, 10, 11, 0},
      {R"({"stop_dca_on_profit":10})", 7, 1000, 10, 10.99, 0.01},
      {R"({"double_on_drop":0})", 7, 1000, 10, 5, 0.01},
      {R"({"double_on_drop":20})", 7, 1000, 10, 8.5, 0.01},
  };
  for (const auto& c : cases) {
    auto s = Make("position_dca", c.params);
    PosCtx ctx = Flat(c.price, 100);
    ctx.position_shares = 100;
    ctx.avg_price = c.avg;
    ctx.state.started = true;
    ctx.state.last_invest_bar = 100 - c.bars_since;
    ctx.state.last_invest_price = 10;
    ctx.state.total_invested = c.total_invested;
    auto e = s->CheckEntry(ctx, false);
    EXPECT_EQ(e.buy, c.fraction > 0) << c.params << " " << c.bars_since;
    EXPECT_DOUBLE_EQ(e.fraction, c.fraction) << c.params;
    EXPECT_EQ(ctx.state.last_invest_bar, 100 - c.bars_since);  // a skip is retried next bar
  }
  auto s = Make("dca");
  PosCtx broke = Flat(10);
  broke.broker_value = 0;
  EXPECT_FALSE(s->CheckEntry(broke, true).buy);
}

TEST(DcaPosition, Exits) {
  struct Case {
    const char* params;
    double high, low;
    int64_t holding;
    const char* reason;
  };
  const Case cases[] = {
      {"{}", 15, 12, 1, "止盈(50%)"},
      {"{}", 14.99, 8, 1, "止损(20%)"},
      {"{}", 14.99, 8.01, 1, ""},
      {R"({"trailing_stop":true,"trailing_stop_pct":1})", 14, 8.5, 1, ""},  // no trailing stop
      {R"({"max_hold_bars":10})", 15, 12, 10, "持有到期(10根)"},
  };
  for (const auto& c : cases) {
    PosCtx ctx = Held(c.high, c.low, 14, c.holding);
    EXPECT_EQ(Make("dca", c.params)->CheckExit(ctx).reason, c.reason) << c.params << " " << c.high << " " << c.low;
  }
}

}  // namespace
}  // namespace tamor::backtest
