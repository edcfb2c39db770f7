/*
 * Checks the position manager, the portfolio and a trade's JSON form against hand-worked numbers.
 * It covers whole-hand rounding of raw shares, buys whose cost stays within the amount, slippage
 * direction by side, and adds that average the entry. It also covers closes that charge slippage
 * and commission, cash and equity marks, and a JSON round trip that leaves out empty fields.
 */
#include "engine/backtest/position.h"

#include <gtest/gtest.h>

#include "engine/backtest/portfolio.h"

namespace tamor::backtest {
namespace {

const SysSeconds kT0 = FromUnix(1704153600);  // 2024-01-02
const SysSeconds kT1 = FromUnix(1704240000);

TEST(PositionBook, ASharesBuyWholeHundredsOfRawShares) {
  struct Case {
    double factor, price, amount;
    double shares, cost;  // cost to 1e-6
  };
  // commission 0.0003, slippage 0.001: slipped 10.01; a = amount / 1.0003.
  const Case cases[] = {
      {1, 10.00, 100000, 9900, 99128.7297},      // 99.87 hands -> 99
      {0, 10.00, 100000, 9900, 99128.7297},      // factor 0 counts as 1
      {2, 10.00, 100000, 9950, 99629.37985},     // raw 5.005: 199.74 hands -> 199 -> 19900 raw
      {1, 50.00, 4000, 0, 0},                    // 0.80 hands
      {1, 10.00, 0, 0, 0},
      {1, 0, 100000, 0, 0},
  };
  // Worked for factor 2: the slipped 10.01 is 5.005 per raw share, and 99970.01 / 5.005 is 19974
  // raw shares or 199.74 hands. That is kept as 199 hands, so 19900 raw shares count as 9950
  // adjusted ones costing 9950 x 10.01 x 1.0003. A fresh manager per case keeps one case's holding
  // from turning the next buy into an add.
  for (const auto& c : cases) {
    PositionManager pm(0.0003, 0.001, 1);
    pm.SetAdjFactor(c.factor);
    auto r = pm.BuyWithReason("600000.SH", kSideLong, kT0, "首次", c.price, c.amount);
    EXPECT_DOUBLE_EQ(r.shares, c.shares) << c.factor << " " << c.price;
    EXPECT_NEAR(r.cost, c.cost, 1e-6) << c.factor << " " << c.price;
    EXPECT_EQ(pm.HasPosition(), c.shares > 0);
    if (c.shares > 0) {
      // The entry price is the slipped adjusted price, 10.01, even when the factor halves it per
      // raw share.
      EXPECT_NEAR(pm.position()->entry_price, 10.01, 1e-12);
      // Commission sits inside the amount, so the cost including it stays within what was offered.
      EXPECT_LE(r.cost, c.amount);
    }
  }
}

TEST(PositionBook, ExactHandIsNotLostToRounding) {
  // 21 / 0.07 / 100 is 2.9999999999999996 in floating point; the tolerance keeps 3 hands.
  PositionManager pm(0, 0, 1);
  auto r = pm.BuyWithReason("X", kSideLong, kT0, "", 0.07, 21);
  EXPECT_DOUBLE_EQ(r.shares, 300);
}

TEST(PositionBook, CryptoBuyNeverSpendsMoreThanTheAmount) {
  PositionManager pm(0.001, 0, 3);
  auto r = pm.BuyWithReason("BTCUSDT", kSideLong, kT0, "", 20, 1000);
  EXPECT_NEAR(r.shares, 49.95004995004995, 1e-12);  // 1000 / (20 x 1.001)
  EXPECT_LE(r.cost, 1000.0);
  EXPECT_NEAR(r.cost, 1000.0, 1e-9);
  // Opening with the whole cost from a portfolio of exactly 1000 must not push cash below zero.
  Portfolio pf(1000);
  pf.OnOpen(r.cost);
  EXPECT_GE(pf.Cash(), 0.0);

  // With these managers even 1e-9 of money buys a positive quantity, unlike the whole-hand
  // rounding of the first test.
  for (double amount : {1.0, 333.33, 12345.678, 1e-9}) {
    for (double price : {0.0001234, 3.3, 61234.56}) {
      PositionManager p(0.00075, 0.0005, 3);
      auto b = p.BuyWithReason("ETHUSDT", kSideLong, kT0, "", price, amount);
      EXPECT_LE(b.cost, amount) << amount << " @ " << price;
      EXPECT_GT(b.shares, 0);
    }
  }
}

TEST(PositionBook, SlippageBySideAndDirection) {
  PositionManager pm(0, 0.01, 3);
  // Slippage moves each fill against the trader: a long open and a short close pay 1 % more, while
  // a short open and a long close get 1 % less.
  EXPECT_DOUBLE_EQ(pm.ExecPrice(100, kSideLong, true), 101);
  EXPECT_DOUBLE_EQ(pm.ExecPrice(100, kSideShort, true), 99);
  EXPECT_DOUBLE_EQ(pm.ExecPrice(100, kSideLong, false), 99);
  EXPECT_DOUBLE_EQ(pm.ExecPrice(100, kSideShort, false), 101);
  PositionManager none(0, 0, 3);
  EXPECT_EQ(none.ExecPrice(100.123, kSideLong, true), 100.123);
}

TEST(PositionBook, AddsAverageTheEntryAndCloseReturnsTheTrade) {
  PositionManager pm(0, 0, 3);
  auto a = pm.BuyWithReason("BTCUSDT", kSideLong, kT0, "首次", 10, 1000);
  // The second buy is an add, so its symbol is ignored and the first fill's symbol and time stay
  // on the position.
  auto b = pm.BuyWithReason("IGNORED", kSideLong, kT1, "加仓", 12, 1200);
  EXPECT_DOUBLE_EQ(a.shares, 100);
  EXPECT_DOUBLE_EQ(b.shares, 100);
  const Position* p = pm.position();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->symbol, "BTCUSDT");
  EXPECT_EQ(p->entry_time, kT0);
  EXPECT_DOUBLE_EQ(p->entry_price, 11);
  EXPECT_DOUBLE_EQ(p->shares, 200);
  EXPECT_DOUBLE_EQ(p->cost, 2200);
  ASSERT_EQ(p->fills.size(), 2u);
  EXPECT_FALSE(p->fills[0].is_add);
  EXPECT_TRUE(p->fills[1].is_add);
  EXPECT_EQ(p->fills[1].reason, "加仓");
  EXPECT_EQ(p->fills[1].time, kT1);

  // PnL is 200 x 13 - 2200 = 400; a second Close on the now flat book returns nothing.
  auto t = pm.Close(kT1, 13);
  ASSERT_TRUE(t);
  EXPECT_FALSE(pm.HasPosition());
  EXPECT_EQ(t->buy_count, 2);
  EXPECT_EQ(t->fills.size(), 2u);
  EXPECT_DOUBLE_EQ(t->pnl, 400);
  EXPECT_FALSE(pm.Close(kT1, 13));
}

TEST(PositionBook, CloseAppliesSlippageAndCommission) {
  PositionManager pm(0.0003, 0.001, 3);
  // 200 shares costing 2200: the slipped price is 11 / 1.0003, so 1.0003 x 200 x it = 2200.
  pm.BuyWithReason("X", kSideLong, kT0, "", 11 / 1.0003 / 1.001, 2200);
  ASSERT_TRUE(pm.HasPosition());
  ASSERT_NEAR(pm.position()->cost, 2200, 1e-6);
  const double shares = pm.position()->shares;
  ASSERT_NEAR(shares, 200, 1e-6);
  auto t = pm.Close(kT1, 13);
  ASSERT_TRUE(t);
  // 13 x (1 - 0.001) = 12.987, and proceeds of 200 x 12.987 = 2597.4 less 0.0003 commission
  // (0.77922) leave 2596.62078. So pnl is 396.62078 and pnl_pct is 396.62078 / 2200.
  EXPECT_NEAR(t->exit_price, 12.987, 1e-12);
  EXPECT_NEAR(t->pnl, 396.62078, 1e-3);
  EXPECT_NEAR(t->pnl_pct, 0.180282, 1e-5);
  EXPECT_EQ(t->entry_time, kT0);
  EXPECT_EQ(t->exit_time, kT1);
  EXPECT_EQ(t->side, kSideLong);
  EXPECT_EQ(t->buy_count, 1);
}

TEST(PositionBook, RawShares) {
  // RawShares multiplies by the factor, with a factor of 0 or less counting as 1. A product this
  // close to a whole number snaps to it (99.9999999 to 100), while 99.99 stays as it is.
  EXPECT_EQ(RawShares(33.3333333, 3), 100);
  EXPECT_EQ(RawShares(10.5, 2), 21);
  EXPECT_EQ(RawShares(10.25, 2), 20.5);
  EXPECT_EQ(RawShares(5, 0), 5);
  EXPECT_EQ(RawShares(5, -2), 5);
  EXPECT_DOUBLE_EQ(RawShares(33.33, 3), 99.99);
}

TEST(PortfolioBook, CashEquityAndTrades) {
  Portfolio pf(1000);
  EXPECT_EQ(pf.Cash(), 1000);
  EXPECT_EQ(pf.FinalEquity(), 1000);
  // Opening moves 600 out of cash; a mark of 650 for the open position makes equity 400 + 650 =
  // 1050.
  pf.OnOpen(600);
  EXPECT_EQ(pf.AvailableCapital(), 400);
  pf.UpdateEquity(kT0, 650);
  EXPECT_EQ(pf.FinalEquity(), 1050);
  Trade t;
  t.cost = 600;
  t.pnl = 90;
  // Closing returns cost plus pnl to cash: 400 + 600 + 90.
  pf.OnClose(t);
  EXPECT_EQ(pf.Cash(), 1090);
  EXPECT_EQ(pf.FinalEquity(), 1050);  // until the next mark
  pf.UpdateEquity(kT1, 0);
  EXPECT_EQ(pf.FinalEquity(), 1090);
  ASSERT_EQ(pf.EquityCurve().size(), 2u);
  EXPECT_EQ(pf.EquityCurve()[0], (EquityPoint{kT0, 1050}));
  EXPECT_EQ(pf.Trades().size(), 1u);
}

TEST(TradeJson, KeysOmissionsAndRoundTrip) {
  Trade t;
  t.symbol = "BTCUSDT";
  t.entry_time = kT0;
  t.exit_time = kT1;
  t.entry_price = 10;
  t.exit_price = 12.5;
  t.shares = 3;
  t.cost = 30;
  t.pnl = 7.5;
  t.pnl_pct = 0.25;
  t.buy_count = 0;
  // Zero fields are still written, while empty fills and an empty exit_reason are left out.
  EXPECT_EQ(DumpJson(ToJson(t)),
            R"({"symbol":"BTCUSDT","entry_time":"2024-01-02T00:00:00Z","exit_time":"2024-01-03T00:00:00Z",)"
            R"("entry_price":10.0,"exit_price":12.5,"entry_raw_price":0.0,"exit_raw_price":0.0,)"
            R"("entry_adj_factor":0.0,"exit_adj_factor":0.0,"shares":3.0,"entry_raw_shares":0.0,)"
            R"("exit_raw_shares":0.0,"cost":30.0,"pnl":7.5,"pnl_pct":0.25,"side":1,"buy_count":0})");
  t.fills.push_back(TradeFill{.time = kT0, .price = 10, .raw_price = 5, .adj_factor = 2, .shares = 3,
                              .raw_shares = 6, .cost = 30, .is_add = false, .reason = "首次"});
  t.fills.push_back(TradeFill{.time = kT1, .price = 11, .shares = 1, .cost = 11, .is_add = true, .reason = ""});
  t.buy_count = 2;
  t.exit_reason = "信号出场";
  const OJson j = ToJson(t);
  EXPECT_EQ(DumpJson(j["fills"][1]),
            R"({"time":"2024-01-03T00:00:00Z","price":11.0,"raw_price":0.0,"adj_factor":0.0,"shares":1.0,)"
            R"("raw_shares":0.0,"cost":11.0,"is_add":true})");
  EXPECT_EQ(j["fills"][0]["reason"], "首次");
  EXPECT_EQ(j["exit_reason"], "信号出场");

  auto parsed = ParseJson(DumpJson(j));
  ASSERT_TRUE(parsed);
  Trade back;
  ASSERT_TRUE(FromJson(*parsed, back));
  // The trade read back equals the one written, fills and reasons included; an unparsable time
  // makes FromJson fail.
  EXPECT_EQ(back, t);
  auto bad = ParseJson(R"({"entry_time":"yesterday"})");
  EXPECT_FALSE(FromJson(*bad, back));
}

}  // namespace
}  // namespace tamor::backtest
