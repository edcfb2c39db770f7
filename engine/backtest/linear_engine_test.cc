#include "engine/backtest/linear_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/backtest/quality.h"
#include "engine/testing/memory_market_store.h"

// The expected figures were worked out by hand, with python3 as the calculator, from the bar
// prices, the commission, the slippage and the sizing rules; none is read back from the engine.

namespace tamor::backtest {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Pair;

const SysSeconds kJan1 = FromUnix(1704067200);  // 2024-01-01T00:00:00Z

SysSeconds Day(int k) { return kJan1 + std::chrono::days(k); }
int DayOf(SysSeconds t) { return static_cast<int>((ToUnix(t) - ToUnix(kJan1)) / 86400); }

// The test strategy reads its signals from the bar's volume: 1 entry, 2 exit, 3 both.
enum Sig { kNone = 0, kEntry = 1, kExit = 2, kBoth = 3 };

struct P {
  int day;
  double o, h, l, c;
  int sig = kNone;
  double amount = 1e6;
};

P Flat(int day, double px, int sig = kNone) { return {day, px, px, px, px, sig}; }

data::Bar MakeBar(int64_t market, const std::string& symbol, SysSeconds t, const P& p) {
  return data::Bar{.market_id = market, .symbol = symbol, .time = t, .open = p.o, .high = p.h, .low = p.l,
                   .close = p.c, .volume = p.sig == kNone ? 1000.0 : p.sig, .amount = p.amount, .adj_factor = 1};
}

void AddDaily(testing::MemoryMarketStore& store, int64_t market, const std::string& symbol, const std::vector<P>& ps) {
  std::vector<data::Bar> bars;
  for (const P& p : ps) bars.push_back(MakeBar(market, symbol, Day(p.day), p));
  store.AddBars(data::BarKind::kDaily, bars);
}

SDLConditionDef VolumeIs(std::string id, double v) {
  return SDLConditionDef{.id = std::move(id), .type = "compare", .left_type = "volume", .op = "==",
                         .right_type = "value", .right_val = v};
}

SDLStrategyDef SignalDoc(std::string position_type = "position_fixed", Json params = Json::object()) {
  SDLStrategyDef d;
  d.name = "volume signals";
  d.conditions = {VolumeIs("e1", 1), VolumeIs("x2", 2), VolumeIs("b3", 3)};
  d.logic = {SDLLogicDef{.id = "entry", .type = "or", .inputs = {"e1", "b3"}},
             SDLLogicDef{.id = "exit", .type = "or", .inputs = {"x2", "b3"}}};
  d.signals.entry.trigger_id = "entry";
  d.signals.exit.trigger_id = "exit";
  d.position.type = std::move(position_type);
  d.position.params = std::move(params);
  return d;
}

// Daily run from 2024-01-02 (day 1); day 0 is every symbol's warm-up bar.
LinearRunConfig Config(int64_t market, std::vector<std::string> symbols) {
  LinearRunConfig cfg;
  cfg.market_id = market;
  cfg.symbols = std::move(symbols);
  cfg.start_date = "2024-01-02";
  cfg.end_date = "2024-01-31";
  cfg.commission = 0.001;
  cfg.position_size = 0.5;
  cfg.sdl_strategy = SignalDoc();
  return cfg;
}

Result<LinearResult> RunIt(testing::MemoryMarketStore& store, LinearRunConfig cfg) {
  return LinearEngine(store).Run(Context::Background(), cfg);
}

// "BUY A 2 entry" per trade: action, symbol, day of the fill, reason.
std::vector<std::string> Fills(const LinearResult& r) {
  std::vector<std::string> out;
  for (const LinearTrade& t : r.trades) out.push_back(fmt::format("{} {} {} {}", t.action, t.symbol, DayOf(t.date_time), t.reason));
  return out;
}

std::vector<std::pair<int, double>> Curve(const LinearResult& r) {
  std::vector<std::pair<int, double>> out;
  for (const EquityPoint& p : r.equity_curve) out.emplace_back(DayOf(p.time), p.equity);
  return out;
}

MATCHER_P(Near, v, "") { return std::abs(arg - v) < 1e-6; }

TEST(LinearEngine, PyramidReservesAddsAndCash) {
  testing::MemoryMarketStore store;
  AddDaily(store, 3, "A",
           {Flat(0, 10), Flat(1, 10, kEntry), {2, 10, 10.5, 10, 10.5}, {3, 10.6, 11, 10.6, 11}, Flat(4, 11, kExit),
            Flat(5, 12)});
  AddDaily(store, 3, "B",
           {Flat(0, 20), Flat(1, 20), Flat(2, 20, kEntry), Flat(3, 20), {4, 20, 21, 20, 21}, Flat(5, 21)});
  LinearRunConfig cfg = Config(3, {"B", "A"});
  cfg.sdl_strategy = SignalDoc("position_pyramid");
  auto r = RunIt(store, cfg);
  ASSERT_TRUE(r) << r.error().message();

  // A enters with 10 % of the cash and sets 11760 aside; B's entry on day 3 sees only the cash
  // beyond that reserve (78240). Adds take 6000 and 3600 of A's reserve, 4694.4 of B's.
  EXPECT_THAT(Fills(*r), ElementsAre("BUY A 2 entry", "BUY B 3 entry", "BUY A 3 加仓Level2", "BUY A 4 加仓Level3",
                                     "SELL A 5 exit", "BUY B 5 加仓Level2", "SELL B 5 liquidation"));
  EXPECT_NEAR(r->trades[1].value * 1.001, 7824, 1e-6);
  EXPECT_NEAR(r->trades[2].value * 1.001, 6000, 1e-6);
  EXPECT_NEAR(r->trades[3].value * 1.001, 3600, 1e-6);
  EXPECT_NEAR(r->trades[5].value * 1.001, 4694.4, 1e-6);
  EXPECT_EQ(r->trades[2].entry_price, 10);  // an add shows the first entry price
  EXPECT_NEAR(r->trades[4].entry_price, 10.352237724225402, 1e-9);
  EXPECT_NEAR(r->trades[4].size, 1891.4190440777065, 1e-9);
  EXPECT_NEAR(r->trades[4].pnl, 3074.3315004035467, 1e-6);
  EXPECT_NEAR(r->trades[4].pnl_pct, 15.685364797977277, 1e-9);
  EXPECT_EQ(r->trades[6].price, 21);
  EXPECT_NEAR(r->trades[6].pnl, 365.40659340659295, 1e-6);

  EXPECT_THAT(Curve(*r), ElementsAre(Pair(1, Near(100000)), Pair(2, Near(100489.51048951049)),
                                     Pair(3, Near(101201.38970463499)), Pair(4, Near(101588.60249184778)),
                                     Pair(5, Near(103452.63479710686))));
  EXPECT_NEAR(r->final_value, 103439.73809381016, 1e-6);
  EXPECT_NEAR(r->total_invested, 32118.4, 1e-6);
  EXPECT_NEAR(r->total_profit, 3439.73809381016, 1e-6);
  EXPECT_NEAR(r->total_return_pct, 3.439738093810160, 1e-9);
  EXPECT_EQ(r->max_drawdown_pct, 0);
  EXPECT_EQ(r->total_trades, 2);
  EXPECT_EQ(r->winning_trades, 2);
  EXPECT_EQ(r->win_rate_pct, 100);
  EXPECT_EQ(r->traded_symbols, 2);
  EXPECT_EQ(r->total_symbols, 2);
  EXPECT_EQ(r->strategy_name, "volume signals");
}

TEST(LinearEngine, StopLossTakeProfitAndSlippage) {
  testing::MemoryMarketStore store;
  // A: day 3 reaches both the stop (9.595) and the take-profit (12.12); the stop wins.
  AddDaily(store, 3, "A",
           {Flat(0, 10), Flat(1, 10, kEntry), {2, 10, 10.2, 10, 10}, {3, 10, 12.2, 9.5, 10}, Flat(4, 9.6)});
  AddDaily(store, 3, "B",
           {Flat(0, 20), Flat(1, 20, kEntry), {2, 20, 20.2, 20, 20}, {3, 20, 24.3, 20, 24}, Flat(4, 24)});
  LinearRunConfig cfg = Config(3, {"A", "B"});
  cfg.slippage = 0.01;
  cfg.sdl_strategy.position.params = {{"stop_loss_pct", 5}, {"take_profit_pct", 20}};
  auto r = RunIt(store, cfg);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(Fills(*r), ElementsAre("BUY A 2 entry", "BUY B 2 entry", "SELL A 4 stop_loss", "SELL B 4 take_profit"));
  EXPECT_NEAR(r->trades[0].price, 10.1, 1e-12);
  EXPECT_NEAR(r->trades[2].price, 9.504, 1e-12);
  EXPECT_NEAR(r->trades[2].entry_price, 10.1, 1e-12);
  EXPECT_NEAR(r->trades[2].pnl, -3044.5000544010545, 1e-6);
  EXPECT_NEAR(r->trades[2].pnl_pct, -6.089000108802107, 1e-9);
  EXPECT_NEAR(r->trades[3].price, 23.76, 1e-12);
  EXPECT_NEAR(r->trades[3].pnl, 4347.187465999345, 1e-6);
  EXPECT_NEAR(r->final_value, 101302.68741159828, 1e-6);
  EXPECT_NEAR(r->total_gain, 4347.187465999345, 1e-6);
  EXPECT_NEAR(r->total_loss, 3044.5000544010545, 1e-6);
  EXPECT_EQ(r->winning_trades, 1);
  EXPECT_EQ(r->losing_trades, 1);
  EXPECT_EQ(r->win_rate_pct, 50);

  // Buying at the close: the fill bar's low came before the fill and does not stop it out.
  testing::MemoryMarketStore close_store;
  AddDaily(close_store, 3, "A",
           {Flat(0, 10), Flat(1, 10, kEntry), {2, 10, 10, 5, 10}, {3, 10, 10, 9.4, 10}, Flat(4, 9)});
  LinearRunConfig at_close = Config(3, {"A"});
  at_close.fill_rules.buy_timing = "next_close";
  at_close.sdl_strategy.position.params = {{"stop_loss_pct", 5}};
  auto c = RunIt(close_store, at_close);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_THAT(Fills(*c), ElementsAre("BUY A 2 entry", "SELL A 4 stop_loss"));
  EXPECT_EQ(c->trades[1].price, 9);
}

TEST(LinearEngine, EntryAndExitOnOneDateThenReentryAndLiquidation) {
  testing::MemoryMarketStore store;
  AddDaily(store, 3, "A", {Flat(0, 10), Flat(1, 10, kEntry), Flat(2, 10, kBoth), Flat(3, 11, kEntry), {4, 12, 12.5, 12, 12.5}});
  LinearRunConfig cfg = Config(3, {"A"});
  cfg.slippage = 0.01;
  auto r = RunIt(store, cfg);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(Fills(*r), ElementsAre("BUY A 2 entry", "SELL A 3 exit", "BUY A 4 entry", "SELL A 4 liquidation"));
  EXPECT_NEAR(r->trades[1].price, 10.89, 1e-12);
  EXPECT_NEAR(r->trades[1].pnl, 3803.17702099881, 1e-6);
  EXPECT_EQ(r->trades[3].price, 12.5);  // no slippage on the final sale
  EXPECT_NEAR(r->trades[3].size, 4278.031251792713, 1e-9);
  EXPECT_NEAR(r->trades[3].pnl, 1520.3267462620934, 1e-6);
  EXPECT_NEAR(r->final_value, 105323.5037672609, 1e-6);
  EXPECT_EQ(r->total_trades, 2);
  EXPECT_EQ(r->traded_symbols, 1);
}

TEST(LinearEngine, RankFilterHoldingLimitAndShortCash) {
  {
    // Day 1 amounts: A 500 (no entry), B 300, C 300, D 0 with volume 1. The top two are A and
    // B (B before C on equal amounts), so of the entries B, C, D only B survives.
    testing::MemoryMarketStore store;
    AddDaily(store, 3, "A", {Flat(0, 10), {1, 10, 10, 10, 10, kNone, 500}, Flat(2, 10)});
    AddDaily(store, 3, "B", {Flat(0, 10), {1, 10, 10, 10, 10, kEntry, 300}, Flat(2, 10)});
    AddDaily(store, 3, "C", {Flat(0, 10), {1, 10, 10, 10, 10, kEntry, 300}, Flat(2, 10)});
    AddDaily(store, 3, "D", {Flat(0, 10), {1, 10, 10, 10, 10, kEntry, 0}, Flat(2, 10)});
    LinearRunConfig cfg = Config(3, {"D", "C", "B", "A"});
    cfg.amount_rank_top_n = 2;
    auto r = RunIt(store, cfg);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_THAT(Fills(*r), ElementsAre("BUY B 2 entry", "SELL B 2 liquidation"));
  }
  {
    // At most one holding: B on day 2 and C on day 3 count as skipped.
    testing::MemoryMarketStore store;
    AddDaily(store, 3, "A", {Flat(0, 10), Flat(1, 10, kEntry), Flat(2, 10), Flat(3, 10)});
    AddDaily(store, 3, "B", {Flat(0, 10), Flat(1, 10, kEntry), Flat(2, 10), Flat(3, 10)});
    AddDaily(store, 3, "C", {Flat(0, 10), Flat(1, 10), Flat(2, 10, kEntry), Flat(3, 10)});
    LinearRunConfig cfg = Config(3, {"C", "B", "A"});
    cfg.max_holding_stocks = 1;
    auto r = RunIt(store, cfg);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_THAT(Fills(*r), ElementsAre("BUY A 2 entry", "SELL A 3 liquidation"));
    EXPECT_EQ(r->skipped_signals, 2);
  }
  {
    // A-shares with cash for one lot of 100: the symbol that sorts first gets it, the other
    // cannot buy 100 shares with the rest and counts as skipped. 600002 then buys 400 shares
    // (4497.3 / 1.0003 / 10 is 449.6 shares).
    testing::MemoryMarketStore store;
    AddDaily(store, 1, "600001.SH", {Flat(0, 100), Flat(1, 100, kEntry), Flat(2, 100), Flat(3, 100)});
    AddDaily(store, 1, "600000.SH", {Flat(0, 100), Flat(1, 100, kEntry), Flat(2, 100), Flat(3, 100)});
    AddDaily(store, 1, "600002.SH", {Flat(0, 10), Flat(1, 10), Flat(2, 10, kEntry), Flat(3, 10)});
    LinearRunConfig cfg = Config(1, {"600001.SH", "600000.SH", "600002.SH"});
    cfg.initial_capital = 15000;
    cfg.commission = 0.0003;
    cfg.position_size = 0.9;
    auto r = RunIt(store, cfg);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_THAT(Fills(*r), ElementsAre("BUY 600000.SH 2 entry", "BUY 600002.SH 3 entry", "SELL 600000.SH 3 liquidation",
                                       "SELL 600002.SH 3 liquidation"));
    EXPECT_EQ(r->skipped_signals, 1);
    EXPECT_EQ(r->trades[0].size, 100);
    EXPECT_EQ(r->trades[0].raw_size, 100);
    EXPECT_EQ(r->trades[1].size, 400);
    EXPECT_NEAR(r->total_invested, 10003 + 4001.2, 1e-9);
    ASSERT_EQ(r->equity_curve.size(), 3u);
    EXPECT_NEAR(r->equity_curve[2].equity, 995.8 + 100 * 100 + 400 * 10, 1e-9);
  }
}

TEST(LinearEngine, FullCashBuyARoundingErrorAboveTheCash) {
  // All of 99940.01799460163 at 10 with 0.1 % commission: size = cash / 1.001 / 10 =
  // 9984.017781678485, value 99840.17781678485, total = value x 1.001 = 99940.01799460164, one
  // step of the last digit above the cash. The buy goes through and leaves no cash.
  testing::MemoryMarketStore store;
  AddDaily(store, 3, "A", {Flat(0, 10), Flat(1, 10, kEntry), Flat(2, 10), Flat(3, 10)});
  LinearRunConfig cfg = Config(3, {"A"});
  cfg.initial_capital = 99940.01799460163;
  cfg.position_size = 1;
  auto r = RunIt(store, cfg);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(Fills(*r), ElementsAre("BUY A 2 entry", "SELL A 3 liquidation"));
  EXPECT_EQ(r->skipped_signals, 0);
  EXPECT_DOUBLE_EQ(r->trades[0].size, 9984.017781678485);
  EXPECT_DOUBLE_EQ(r->total_invested, 99940.01799460164);
  EXPECT_THAT(Curve(*r), ElementsAre(Pair(1, Near(99940.01799460163)), Pair(2, Near(99840.17781678485)),
                                     Pair(3, Near(99840.17781678485))));
  EXPECT_NEAR(r->final_value, 99740.33763896806, 1e-6);  // the liquidation's proceeds, nothing more
}

TEST(LinearEngine, LimitUpOpenSkipsTheBuy) {
  testing::MemoryMarketStore store;
  AddDaily(store, 1, "600000.SH", {Flat(0, 10), Flat(1, 10, kEntry), Flat(2, 11), Flat(3, 11)});
  AddDaily(store, 1, "600001.SH", {Flat(0, 10), Flat(1, 10, kEntry), Flat(2, 10.98), Flat(3, 11)});
  // No bar on day 2: the fill bar of day 3 has no previous date's bar to set a limit.
  AddDaily(store, 1, "600002.SH", {Flat(0, 10), Flat(1, 10, kEntry), Flat(3, 11)});
  LinearRunConfig cfg = Config(1, {"600000.SH", "600001.SH", "600002.SH"});
  cfg.commission = 0.0003;
  cfg.position_size = 0.1;
  cfg.fill_rules.skip_limit_up_open = true;
  cfg.precision = "1d";
  auto r = RunIt(store, cfg);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(Fills(*r), ElementsAre("BUY 600001.SH 2 entry", "BUY 600002.SH 3 entry", "SELL 600001.SH 3 liquidation",
                                     "SELL 600002.SH 3 liquidation"));
  EXPECT_EQ(r->skipped_signals, 1);
  EXPECT_EQ(r->trades[0].size, 900);
  EXPECT_EQ(r->trades[1].size, 800);
  EXPECT_NEAR(r->total_invested, 9884.9646 + 8802.64, 1e-9);
}

TEST(LinearEngine, GapsKeepOrdersPendingAndValueAtTheLastClose) {
  testing::MemoryMarketStore store;
  AddDaily(store, 3, "A", {Flat(0, 10), Flat(1, 10, kEntry), {2, 10, 11, 10, 11, kExit}, Flat(4, 12)});
  AddDaily(store, 3, "B", {Flat(0, 20), Flat(1, 20), Flat(2, 20), Flat(3, 20), Flat(4, 20)});
  auto r = RunIt(store, Config(3, {"A", "B"}));
  ASSERT_TRUE(r) << r.error().message();
  // The sell decided on day 2 waits for A's next bar on day 4.
  EXPECT_THAT(Fills(*r), ElementsAre("BUY A 2 entry", "SELL A 4 exit"));
  EXPECT_THAT(Curve(*r), ElementsAre(Pair(1, Near(100000)), Pair(2, Near(104945.05494505496)),
                                     Pair(3, Near(104945.05494505496)), Pair(4, Near(109880.11988011989))));
  EXPECT_NEAR(r->trades[1].pnl, 9880.119880119884, 1e-6);
}

TEST(LinearEngine, LiquidationUsesTheLastValidClose) {
  testing::MemoryMarketStore store;
  // A's last bar closes at 0: it is valued and sold at its last valid close (11, day 2). B's
  // last bar is day 3 while the run goes on to day 4.
  AddDaily(store, 3, "A", {Flat(0, 10), Flat(1, 10, kEntry), {2, 10, 11, 10, 11}, {3, 11, 11, 0, 0}});
  AddDaily(store, 3, "B", {Flat(0, 20), Flat(1, 20, kEntry), {2, 20, 21, 20, 21}, {3, 21, 22, 21, 22}});
  AddDaily(store, 3, "C", {Flat(0, 30), Flat(1, 30), Flat(2, 30), Flat(3, 30), Flat(4, 30)});
  LinearRunConfig cfg = Config(3, {"A", "B", "C"});
  cfg.position_size = 0.3;
  auto r = RunIt(store, cfg);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(Fills(*r), ElementsAre("BUY A 2 entry", "BUY B 2 entry", "SELL A 2 liquidation", "SELL B 3 liquidation"));
  EXPECT_EQ(r->trades[2].price, 11);
  EXPECT_NEAR(r->trades[2].pnl, 2934.0659340659295, 1e-6);
  EXPECT_EQ(r->trades[3].price, 22);
  EXPECT_NEAR(r->trades[3].pnl, 2053.846153846156, 1e-6);
  ASSERT_EQ(r->equity_curve.size(), 4u);
  EXPECT_NEAR(r->equity_curve[2].equity, 105043.95604395604, 1e-6);
  EXPECT_NEAR(r->equity_curve[3].equity, 105043.95604395604, 1e-6);
  EXPECT_NEAR(r->final_value, 104987.91208791209, 1e-6);
}

TEST(LinearEngine, ANewPositionIgnoresTheClosesOfAnEarlierOne) {
  // A is held on day 2 (close 12), sold on day 3, bought again on day 4 at 9 on a bar that
  // closes at 0. The new position has no valid close of its own: it is valued and sold at its
  // fill price on day 4, not at the earlier position's close of day 2.
  testing::MemoryMarketStore store;
  AddDaily(store, 3, "A",
           {Flat(0, 10), Flat(1, 10, kEntry), {2, 10, 12, 10, 12, kExit}, {3, 11, 11, 11, 11, kEntry},
            {4, 9, 9, 9, 0}});
  auto r = RunIt(store, Config(3, {"A"}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(Fills(*r), ElementsAre("BUY A 2 entry", "SELL A 3 exit", "BUY A 4 entry", "SELL A 4 liquidation"));
  EXPECT_NEAR(r->trades[1].pnl, 4890.109890109896, 1e-6);
  EXPECT_EQ(r->trades[3].price, 9);
  EXPECT_NEAR(r->trades[3].size, 5821.40692030802, 1e-9);
  EXPECT_NEAR(r->trades[3].pnl, -104.7853245655424, 1e-6);
  EXPECT_THAT(Curve(*r), ElementsAre(Pair(1, Near(100000)), Pair(2, Near(109940.05994005995)),
                                     Pair(3, Near(104890.10989010989)), Pair(4, Near(104837.71722782712))));
  EXPECT_NEAR(r->final_value, 104785.32456554435, 1e-6);
}

TEST(LinearEngine, MarketGateBlocksEntries) {
  testing::MemoryMarketStore store;
  store.AddIndex({.market_id = 3, .code = "IDX", .name = "index"});
  AddDaily(store, 3, "IDX", {Flat(-1, 100), Flat(0, 100), Flat(1, 99), Flat(2, 101), Flat(3, 102)});
  AddDaily(store, 3, "A", {Flat(0, 10), Flat(1, 10, kEntry), Flat(2, 10, kEntry), Flat(3, 10)});
  AddDaily(store, 3, "B", {Flat(0, 10), Flat(1, 10, kEntry), Flat(2, 10), Flat(3, 10)});
  LinearRunConfig cfg = Config(3, {"A", "B"});
  // Entries only on days the index closed above the day before: day 1 (99 after 100) refuses.
  cfg.market_filter = MarketTrendDef{.index_symbol = "IDX", .preset = "momentum",
                                     .params = {{"lookback", 1}, {"min_pct", 0}}};
  auto r = RunIt(store, cfg);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->market_filter_blocked_signals, 2);
  EXPECT_THAT(Fills(*r), ElementsAre("BUY A 3 entry", "SELL A 3 liquidation"));
  EXPECT_EQ(r->market_trend_rule, "IDX 近 1 日涨幅 > 0% 才开仓");

  // The request's filter switched off replaces the document's own.
  cfg = Config(3, {"A", "B"});
  cfg.sdl_strategy.market_trend = MarketTrendDef{.index_symbol = "IDX", .preset = "momentum"};
  cfg.market_filter = MarketTrendDef{.enabled = false};
  auto open = RunIt(store, cfg);
  ASSERT_TRUE(open) << open.error().message();
  EXPECT_EQ(open->market_filter_blocked_signals, 0);
  EXPECT_EQ(open->market_trend_rule, "");
}

TEST(LinearEngine, HourlyBarsAgainstTheDailyBucket) {
  // Entry when the live close rises above the last committed daily close, exit when it falls
  // below it. The day-1 daily bar (close 10) is committed when day 2's first hour arrives, so
  // day 2 at 10:00 (close 9) exits; committing the hourly bar (close 8) instead would not.
  testing::MemoryMarketStore store;
  const auto at = [](int day, int hour) { return Day(day) + std::chrono::hours(hour); };
  store.AddBars(data::BarKind::kDaily, std::vector<data::Bar>{MakeBar(3, "A", Day(0), Flat(0, 5)),
                                                              MakeBar(3, "A", Day(1), Flat(1, 10)),
                                                              MakeBar(3, "A", Day(2), Flat(2, 12))});
  store.AddBars(data::BarKind::kHourly,
                std::vector<data::Bar>{MakeBar(3, "A", at(1, 10), Flat(1, 9)), MakeBar(3, "A", at(1, 11), {1, 9, 9, 8, 8}),
                                       MakeBar(3, "A", at(2, 10), Flat(2, 9)), MakeBar(3, "A", at(2, 11), {2, 9.5, 11, 9.5, 11})});
  LinearRunConfig cfg = Config(3, {"A"});
  cfg.granularity = "1d";
  cfg.precision = "1h";
  SDLStrategyDef& d = cfg.sdl_strategy;
  d.conditions = {SDLConditionDef{.id = "up", .type = "rising", .indicator_id = "close", .lookback = 1, .direction = "up"},
                  SDLConditionDef{.id = "down", .type = "rising", .indicator_id = "close", .lookback = 1, .direction = "down"}};
  d.logic.clear();
  d.signals.entry.trigger_id = "up";
  d.signals.exit.trigger_id = "down";
  auto r = RunIt(store, cfg);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->trades.size(), 2u);
  EXPECT_EQ(r->trades[0].date_time, at(1, 11));
  EXPECT_EQ(r->trades[0].price, 9);
  EXPECT_EQ(r->trades[1].date_time, at(2, 11));
  EXPECT_EQ(r->trades[1].reason, "exit");
  EXPECT_NEAR(r->trades[1].pnl, 2672.327672327672, 1e-6);
  EXPECT_EQ(r->equity_curve.size(), 4u);
  EXPECT_NEAR(r->final_value, 102672.32767232766, 1e-6);
}

TEST(LinearEngine, LoadedUniverseRunsLikeRun) {
  testing::MemoryMarketStore store;
  AddDaily(store, 3, "A",
           {Flat(0, 10), Flat(1, 10, kEntry), {2, 10, 10.5, 10, 10.5}, {3, 10.6, 11, 10.6, 11}, Flat(4, 11, kExit),
            Flat(5, 12)});
  AddDaily(store, 3, "B", {Flat(0, 20), Flat(1, 20), Flat(2, 20, kEntry), Flat(3, 20), Flat(4, 21)});
  const LinearRunConfig base = [] {
    LinearRunConfig c = Config(3, {"A", "B", "NONE"});
    c.sdl_strategy = SignalDoc("position_pyramid");
    return c;
  }();
  LinearRunConfig direct = base;
  auto want = RunIt(store, direct);
  ASSERT_TRUE(want) << want.error().message();

  LinearRunConfig shared = base;
  ApplyLinearDefaults(shared);
  auto u = LoadLinearUniverse(Context::Background(), store, shared, 500);
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ((*u)->symbols.size(), 2u);
  EXPECT_EQ((*u)->date_keys.size(), 5u);
  const LinearEngine engine(store);
  for (int i = 0; i < 2; ++i) {
    LinearRunConfig c = base;
    auto got = engine.RunLoaded(Context::Background(), c, **u);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, *want);
  }
  LinearRunConfig other = base;
  other.end_date = "2024-01-30";
  auto mismatch = engine.RunLoaded(Context::Background(), other, **u);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "linear universe loaded for another run");
}

TEST(LinearEngine, LoadedUniverseFeedsOnlyTheWarmupADocumentNeeds) {
  // 300 rising bars before the range: on-balance volume adds 1000 a bar, so it passes 200000
  // only when more than the document's 120 warm-up bars are fed.
  testing::MemoryMarketStore store;
  std::vector<P> ps;
  for (int day = -299; day <= 3; ++day) ps.push_back(Flat(day, 10 + 0.01 * (day + 300)));
  AddDaily(store, 3, "A", ps);
  LinearRunConfig cfg = Config(3, {"A"});
  cfg.sdl_strategy.indicators = {SDLIndicatorInst{.id = "obv", .def = {.type = "OBV"}}};
  cfg.sdl_strategy.conditions = {
      SDLConditionDef{.id = "heavy", .type = "threshold", .indicator_id = "obv", .threshold_type = "above", .value = 200000}};
  cfg.sdl_strategy.logic.clear();
  cfg.sdl_strategy.signals.entry.trigger_id = "heavy";

  LinearRunConfig direct = cfg;
  auto want = RunIt(store, direct);
  ASSERT_TRUE(want) << want.error().message();
  EXPECT_TRUE(want->trades.empty());

  auto u = LoadLinearUniverse(Context::Background(), store, cfg, 300);
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ((*u)->symbols.at(0).warmup.size(), 300u);
  LinearRunConfig shared = cfg;
  auto got = LinearEngine(store).RunLoaded(Context::Background(), shared, **u);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, *want);
}

TEST(LinearEngine, DefaultsProgressAndJson) {
  testing::MemoryMarketStore store;
  AddDaily(store, 3, "A", {Flat(0, 10), Flat(1, 10, kEntry), Flat(2, 10), Flat(3, 11)});
  LinearRunConfig cfg = Config(3, {"A", "NONE"});
  cfg.commission = 0;
  cfg.slippage = -1;
  cfg.position_size = 0;
  cfg.sdl_strategy.position.params = {{"position_pct", 0.25}};
  cfg.fill_rules.buy_timing = "NEXT_CLOSE";
  std::vector<std::pair<std::string, double>> progress;
  auto r = LinearEngine(store).Run(Context::Background(), cfg, [&](std::string_view m, double f) {
    progress.emplace_back(std::string(m), f);
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(cfg.initial_capital, 100000);
  EXPECT_EQ(cfg.commission, 0.0003);
  EXPECT_EQ(cfg.slippage, 0);
  EXPECT_EQ(cfg.position_size, 0.25);
  EXPECT_EQ(cfg.fill_rules.buy_timing, "next_open");
  EXPECT_EQ(cfg.fill_rules.sell_timing, "next_open");
  // "NONE" has no bars: it still counts among the symbols, and its index among the loading
  // messages' totals, but it is never reported as loaded.
  EXPECT_EQ(r->total_symbols, 2);
  EXPECT_THAT(progress, ElementsAre(Pair("开始加载 2 个标的数据...", 0.02), Pair("数据加载完成，共 1 个有效标的", 0.42),
                                    Pair("回测进度 3/3 天，持仓 1 只", DoubleNear(0.97, 1e-12)), Pair("线性回测完成", 1)));

  // A fixed type takes the run's size as its "position_pct".
  LinearRunConfig sized = Config(3, {"A"});
  sized.position_size = 0.3;
  ApplyLinearDefaults(sized);
  EXPECT_EQ(sized.sdl_strategy.position.type, "position_fixed");
  EXPECT_EQ(sized.sdl_strategy.position.params.at("position_pct"), 0.3);

  const std::string text = DumpJson(ToJson(*r));
  EXPECT_TRUE(text.starts_with(R"({"strategy_name":"volume signals","initial_cash":100000.0,"final_value":)")) << text;
  EXPECT_EQ(text.find("market_trend_rule"), std::string::npos);
  EXPECT_NE(text.find(R"("market_filter_blocked_signals":0,"traded_symbols":1,"total_symbols":2,)"
                      R"("start_date":"2024-01-02","end_date":"2024-01-31","equity_curve":[{"time":"2024-01-02T00:00:00Z")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"symbol":"A","datetime":"2024-01-03T00:00:00Z","action":"BUY","price":10.0,"size":)"),
            std::string::npos)
      << text;
  auto parsed = ParseJson(text);
  ASSERT_TRUE(parsed);
  LinearResult back;
  ASSERT_TRUE(FromJson(*parsed, back));
  EXPECT_EQ(back, *r);
}

TEST(LinearEngine, Failures) {
  testing::MemoryMarketStore store;
  AddDaily(store, 3, "A", {Flat(0, 10), Flat(1, 10, kEntry), Flat(2, 10, kEntry), Flat(3, 10)});
  AddDaily(store, 3, "B", {Flat(0, 10), Flat(1, 10, kEntry), Flat(2, 10), Flat(3, 10)});

  LinearRunConfig bad_date = Config(3, {"A"});
  bad_date.start_date = "2024-1-2";
  auto e = RunIt(store, bad_date);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().message().starts_with("invalid start_date: ")) << e.error().message();

  auto none = RunIt(store, Config(3, {"X", "Y"}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "所有标的均无可用数据");

  LinearRunConfig rejected = Config(3, {"A"});
  rejected.sdl_strategy.indicators = {SDLIndicatorInst{.id = "x", .def = {.type = "no_such_indicator"}}};
  auto rej = RunIt(store, rejected);
  ASSERT_FALSE(rej);
  EXPECT_EQ(rej.error().message(), "所有标的均无可用数据");

  LinearRunConfig empty_range = Config(3, {"A"});
  empty_range.start_date = "2024-02-01";
  empty_range.end_date = "2024-02-02";
  auto dates = RunIt(store, empty_range);
  ASSERT_FALSE(dates);
  EXPECT_EQ(dates.error().message(), "所有标的均无可用数据");

  LinearRunConfig bad_gate = Config(3, {"A"});
  bad_gate.market_filter = MarketTrendDef{.index_symbol = "IDX", .preset = "Foo"};
  auto gate = RunIt(store, bad_gate);
  ASSERT_FALSE(gate);
  EXPECT_EQ(gate.error().message(), "大盘趋势：不支持的规则 \"Foo\"");

  const Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  LinearRunConfig cfg = Config(3, {"A"});
  auto c = LinearEngine(store).Run(cancelled, cfg);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "context canceled");

  // Day 1 brings two entries, day 2 one more: a cap of 2 fails on day 2, unwrapped.
  setenv("MAX_ENTRY_SIGNALS", "2", 1);
  ConfigureMaxEntrySignalsFromEnv();
  auto capped = RunIt(store, Config(3, {"A", "B"}));
  setenv("MAX_ENTRY_SIGNALS", "3", 1);
  ConfigureMaxEntrySignalsFromEnv();
  auto at_cap = RunIt(store, Config(3, {"A", "B"}));
  setenv("MAX_ENTRY_SIGNALS", "8000", 1);
  ConfigureMaxEntrySignalsFromEnv();
  unsetenv("MAX_ENTRY_SIGNALS");
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), ErrStrategyLowQuality());
  EXPECT_TRUE(at_cap) << at_cap.error().message();
}

}  // namespace
}  // namespace tamor::backtest

namespace tamor::backtest {
namespace {

TEST(LinearEngine, ParallelLoadsReportInConfiguredOrderOnTheCallingThread) {
  // 45 configured symbols, every seventh without bars and one repeated: the messages name the
  // 20th and 40th configured symbols and the last, whether or not the workers finish in order.
  testing::MemoryMarketStore store;
  std::vector<std::string> symbols;
  for (int i = 1; i <= 44; ++i) {
    symbols.push_back(fmt::format("S{:02d}", i));
    if (i % 7 != 0) AddDaily(store, 3, symbols.back(), {Flat(0, 10), Flat(1, 10), Flat(2, 11)});
  }
  symbols.push_back("S03");  // a repeat: loaded once, never reported
  LinearRunConfig cfg = Config(3, symbols);
  std::vector<std::string> loading;
  const std::thread::id caller = std::this_thread::get_id();
  bool other_thread = false;
  auto u = LoadLinearUniverse(Context::Background(), store, cfg, 10, [&](std::string_view m, double f) {
    other_thread |= std::this_thread::get_id() != caller;
    if (m.starts_with("加载数据")) loading.push_back(fmt::format("{} {:.4f}", m, f));
  });
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_FALSE(other_thread);
  // 45 is a repeat, so the last message is the 40th's.
  EXPECT_THAT(loading, ElementsAre("加载数据 20/45: S20 0.1978", "加载数据 40/45: S40 0.3756"));
  EXPECT_EQ((*u)->symbols.size(), 44u - 6u);
  EXPECT_EQ((*u)->symbols.front().symbol, "S01");
  EXPECT_EQ((*u)->symbols.back().symbol, "S44");

  // A cancelled load fails with the context's error.
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  auto none = LoadLinearUniverse(cancelled, store, cfg, 10);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "context canceled");
}

}  // namespace
}  // namespace tamor::backtest
