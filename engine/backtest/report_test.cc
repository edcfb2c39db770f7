/*
 * Checks the report statistics and the report's JSON form against figures worked out from small
 * equity curves and trade lists. Curve and T build the inputs, and Book runs trades and marks
 * through a real Portfolio, so BuildReport reads the kind of book a run would hand it. The JSON
 * test fills every optional part of a Report, checks what is written as null, what is left out and
 * the key order, then parses the text back into an equal Report.
 */
#include "engine/backtest/report.h"

#include <cmath>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

namespace tamor::backtest {
namespace {

// Expected figures were worked out with a separate script from the same equities and trades.

const SysSeconds kDay0 = FromUnix(1704153600);  // 2024-01-02T00:00:00Z

// Points lie one day apart from kDay0. Only the spacing and the equities feed the statistics; the
// periods per year come from the caller.
std::vector<EquityPoint> Curve(std::initializer_list<double> equities) {
  std::vector<EquityPoint> c;
  int i = 0;
  for (double e : equities) c.push_back(EquityPoint{kDay0 + std::chrono::days(i++), e});
  return c;
}

// The cost of 1000 is only used by Book, which opens each trade with it before closing it.
Trade T(double pnl, double pnl_pct) {
  Trade t;
  t.symbol = "X";
  t.pnl = pnl;
  t.pnl_pct = pnl_pct;
  t.cost = 1000;
  return t;
}

TEST(ReportStats, SharpeRatio) {
  EXPECT_EQ(SharpeRatio(Curve({}), 252), 0);
  EXPECT_EQ(SharpeRatio(Curve({100}), 252), 0);
  // Returns +0.1 and -0.1 average exactly 0, so the ratio is 0 even though their deviation is not.
  EXPECT_EQ(SharpeRatio(Curve({100, 110, 99}), 252), 0);  // +0.1, -0.1: mean 0
  EXPECT_EQ(SharpeRatio(Curve({100, 100, 100}), 252), 0);  // no deviation
  const auto c = Curve({100000, 102000, 99000, 104000, 110000});
  EXPECT_NEAR(SharpeRatio(c, 252), 11.431523253409301, 1e-9);
  // The same curve at 1008 periods gives exactly twice the 252 figure, because sqrt(1008 / 252) =
  // 2.
  EXPECT_NEAR(SharpeRatio(c, 1008), 22.863046506818602, 1e-9);
  EXPECT_NEAR(SharpeRatio(Curve({100, 105, 102, 110}), 252), 11.67648934921162, 1e-9);
  // A zero equity gives a return of 0 for the next pair, which still counts: returns 0 and 1.
  EXPECT_NEAR(SharpeRatio(Curve({0, 10, 20}), 252), 15.874507866387544, 1e-9);
}

TEST(ReportStats, MaxDrawdownFromTheFirstPoint) {
  EXPECT_EQ(MaxDrawdown(Curve({})), 0);
  // The peak of 120 falls to 90, which is 0.25. The later fall from 130 to 117 is only 0.1, so
  // 0.25 is the largest.
  EXPECT_DOUBLE_EQ(MaxDrawdown(Curve({100, 120, 90, 130, 117})), 0.25);
  EXPECT_DOUBLE_EQ(MaxDrawdown(Curve({100, 90, 95, 80})), 0.2);  // the first point is a peak
  EXPECT_EQ(MaxDrawdown(Curve({100, 101, 102})), 0);
}

TEST(ReportStats, TradeStatsAndPeriods) {
  const TradeStats none = ComputeTradeStats({});
  EXPECT_EQ(none.win_rate, 0);
  EXPECT_EQ(none.max_pnl, 0);
  EXPECT_EQ(none.min_pnl, 0);
  // Wins are 500 and 1200, so 2 of 4. The mean PnL is (500 - 200 + 0 + 1200) / 4 = 375, and the
  // mean pct is (0.05 - 0.02 + 0 + 0.1) / 4 = 0.0325.
  const TradeStats s = ComputeTradeStats({T(500, 0.05), T(-200, -0.02), T(0, 0), T(1200, 0.1)});
  EXPECT_DOUBLE_EQ(s.win_rate, 0.5);  // a PnL of exactly 0 is not a win
  EXPECT_DOUBLE_EQ(s.avg_pnl, 375);
  EXPECT_DOUBLE_EQ(s.avg_pnl_pct, 0.0325);
  EXPECT_EQ(s.max_pnl, 1200);
  EXPECT_EQ(s.min_pnl, -200);
  EXPECT_EQ(PeriodsPerYear("1m"), 60480);
  EXPECT_EQ(PeriodsPerYear("1h"), 1008);
  EXPECT_EQ(PeriodsPerYear("1d"), 252);
  EXPECT_EQ(PeriodsPerYear("hour"), 252);
  EXPECT_EQ(SanitizeF(std::nan("")), 0);
  EXPECT_EQ(SanitizeF(-std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(SanitizeF(-2.5), -2.5);
}

Portfolio Book(double initial, std::initializer_list<double> marks, std::vector<Trade> trades = {}) {
  Portfolio pf(initial);
  for (const auto& t : trades) {
    pf.OnOpen(t.cost);
    pf.OnClose(t);
  }
  int i = 0;
  // Passing the mark minus the current cash makes the recorded equity equal the mark itself,
  // whatever the trades did to cash. The final_equity of 110000 below relies on this.
  for (double m : marks) pf.UpdateEquity(kDay0 + std::chrono::days(i++), m - pf.Cash());
  return pf;
}

TEST(BuildReport, Figures) {
  const ReportRun run{"BTCUSDT", 3, "2024-01-02", "2025-12-31", "demo", "1h"};
  const auto pf = Book(100000, {100000, 102000, 99000, 104000, 110000},
                       {T(500, 0.05), T(-200, -0.02), T(0, 0), T(1200, 0.1)});
  const Report r = BuildReport(run, pf, 504);
  EXPECT_EQ(r.symbol, "BTCUSDT");
  EXPECT_EQ(r.market_id, 3);
  EXPECT_EQ(r.start_date, "2024-01-02");
  EXPECT_EQ(r.end_date, "2025-12-31");
  EXPECT_EQ(r.strategy_name, "demo");
  EXPECT_EQ(r.initial_capital, 100000);
  EXPECT_DOUBLE_EQ(r.final_equity, 110000);
  EXPECT_DOUBLE_EQ(r.total_return, 0.1);
  EXPECT_DOUBLE_EQ(r.total_return_pct, 10);
  // 504 trading days at 252 a year make 2 years, hence the square root of the total growth 1.1.
  EXPECT_NEAR(r.annual_return, 0.04880884817015163, 1e-12);  // 1.1^(1/2) - 1
  // The worst fall is from 102000 to 99000, and 3000 / 102000 ≈ 0.0294.
  EXPECT_NEAR(r.max_drawdown, 0.029411764705882353, 1e-12);
  EXPECT_NEAR(r.max_drawdown_pct, 2.9411764705882353, 1e-10);
  EXPECT_NEAR(r.sharpe_ratio, 22.863046506818602, 1e-9);  // hourly: sqrt(1008)
  EXPECT_EQ(r.total_trades, 4);
  EXPECT_DOUBLE_EQ(r.win_rate, 0.5);
  EXPECT_DOUBLE_EQ(r.win_rate_pct, 50);
  EXPECT_DOUBLE_EQ(r.avg_pnl, 375);
  EXPECT_DOUBLE_EQ(r.avg_pnl_pct, 0.0325);
  EXPECT_EQ(r.max_pnl, 1200);
  EXPECT_EQ(r.min_pnl, -200);
  EXPECT_EQ(r.trades.size(), 4u);
  EXPECT_EQ(r.equity_curve.size(), 5u);

  // 126 days is half a year, so the annual return is 1.1^2 - 1 = 0.21. With 0 days, no period can
  // be annualised and the figure is 0.
  EXPECT_NEAR(BuildReport(run, pf, 126).annual_return, 0.21, 1e-12);  // half a year
  EXPECT_NEAR(BuildReport(run, pf, 300).annual_return, 0.08335266381473105, 1e-12);
  EXPECT_EQ(BuildReport(run, pf, 0).annual_return, 0);
  // Handing the book over gives the same report as reading it.
  Portfolio handed = pf;
  EXPECT_EQ(BuildReport(run, std::move(handed), 504), r);
}

TEST(BuildReport, NonFiniteFiguresBecomeZero) {
  const ReportRun run{"X", 3, "", "", "", ""};
  // A final equity below zero makes the annual power NaN.
  const Report neg = BuildReport(run, Book(1000, {1000, -500}), 10);
  EXPECT_EQ(neg.annual_return, 0);
  // The drawdown runs from the peak of 1000 down to -500: 1500 / 1000 = 1.5, which is larger than
  // 1.
  EXPECT_DOUBLE_EQ(neg.total_return, -1.5);
  EXPECT_DOUBLE_EQ(neg.max_drawdown, 1.5);
  // A zero initial capital: no return figures, and drawdowns from a zero peak are infinite.
  const Report zero = BuildReport(run, Book(0, {0, -10}), 10);
  EXPECT_EQ(zero.total_return, 0);
  EXPECT_EQ(zero.annual_return, 0);
  EXPECT_EQ(zero.max_drawdown, 0);
  EXPECT_EQ(zero.max_drawdown_pct, 0);
  // No trades: every trade figure is 0.
  EXPECT_EQ(neg.win_rate, 0);
  EXPECT_EQ(neg.max_pnl, 0);
  EXPECT_EQ(neg.min_pnl, 0);
}

TEST(ReportJson, NullsOmissionsAndKeyOrder) {
  const ReportRun run{"600000.SH", 1, "2024-01-02", "2024-01-05", "s", "1d"};
  // No trades, no equity points and 0 days: every figure is 0, trades and equity_curve are written
  // as null, and each optional key is left out.
  Report r = BuildReport(run, Portfolio(1000), 0);
  EXPECT_EQ(DumpJson(ToJson(r)),
            R"({"symbol":"600000.SH","market_id":1,"start_date":"2024-01-02","end_date":"2024-01-05",)"
            R"("strategy_name":"s","initial_capital":1000.0,"final_equity":1000.0,"total_return":0.0,)"
            R"("annual_return":0.0,"max_drawdown":0.0,"sharpe_ratio":0.0,"total_return_pct":0.0,)"
            R"("max_drawdown_pct":0.0,"win_rate_pct":0.0,"total_trades":0,"win_rate":0.0,"avg_pnl":0.0,)"
            R"("avg_pnl_pct":0.0,"max_pnl":0.0,"min_pnl":0.0,"trades":null,"equity_curve":null})");

  r.market_trend_blocked_signals = 2;
  r.equity_curve = Curve({1000});
  r.trades = {T(1, 0.001)};
  VisualBar vb;
  vb.bar.symbol = "600000.SH";
  vb.bar.time = kDay0;
  // The NaN value is written as null. std::map orders the keys, so "rsi_1" comes out before
  // "sma_5".
  vb.indicator_values = {{"sma_5", 10.5}, {"rsi_1", std::nan("")}};
  vb.entry_signal = true;
  vb.portfolio_value = 1000;
  r.visual_bars = {vb};
  VisualSignal buy{.time = kDay0, .type = "buy", .price = 10, .raw_price = 10, .adj_factor = 1, .shares = 100,
                   .raw_shares = 100, .reason = "固定仓位建仓"};
  VisualSignal sell{.time = kDay0, .type = "sell", .price = 11, .pnl = 100, .pnl_pct = 0.1, .reason = ""};
  r.visual_signals = {buy, sell};
  r.data_issues = {DataIssue{"600000.SH", kDay0, "missing_adj_factor", ""}};

  const OJson j = ToJson(r);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The seven keys that can be left out or written as null all follow min_pnl, in the declared
  // field order.
  const std::vector<std::string> tail(keys.end() - 7, keys.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"min_pnl", "market_trend_blocked_signals", "trades", "equity_curve",
                                            "visual_bars", "visual_signals", "data_issues"}));
  EXPECT_EQ(DumpJson(j["equity_curve"]), R"([{"time":"2024-01-02T00:00:00Z","equity":1000.0}])");
  // The empty detail is left out.
  EXPECT_EQ(DumpJson(j["data_issues"]),
            R"([{"symbol":"600000.SH","time":"2024-01-02T00:00:00Z","kind":"missing_adj_factor"}])");
  EXPECT_EQ(DumpJson(j["visual_signals"][0]),
            R"({"time":"2024-01-02T00:00:00Z","type":"buy","price":10.0,"raw_price":10.0,"adj_factor":1.0,)"
            R"("shares":100.0,"raw_shares":100.0,"reason":"固定仓位建仓"})");
  // The sell keeps pnl and pnl_pct because both are nonzero, and drops its empty reason. The buy
  // drops its zero pnl fields.
  EXPECT_EQ(DumpJson(j["visual_signals"][1]),
            R"({"time":"2024-01-02T00:00:00Z","type":"sell","price":11.0,"raw_price":0.0,"adj_factor":0.0,)"
            R"("shares":0.0,"raw_shares":0.0,"pnl":100.0,"pnl_pct":0.1})");
  const std::string bar = DumpJson(j["visual_bars"][0]);
  EXPECT_NE(bar.find(R"("bar":{"MarketID":0,"Symbol":"600000.SH","Time":"2024-01-02T00:00:00Z")"),
            std::string::npos)
      << bar;
  EXPECT_NE(bar.find(R"("indicator_values":{"rsi_1":null,"sma_5":10.5},"entry_signal":true,"exit_signal":false,)"
                     R"("in_position":false,"portfolio_value":1000.0})"),
            std::string::npos)
      << bar;

  auto parsed = ParseJson(DumpJson(j));
  ASSERT_TRUE(parsed);
  Report back;
  ASSERT_TRUE(FromJson(*parsed, back));
  EXPECT_TRUE(std::isnan(back.visual_bars[0].indicator_values["rsi_1"]));
  // NaN never compares equal to itself, so both sides are set to 0 before the whole reports are
  // compared.
  back.visual_bars[0].indicator_values["rsi_1"] = 0;
  r.visual_bars[0].indicator_values["rsi_1"] = 0;
  EXPECT_EQ(back, r);
}

}  // namespace
}  // namespace tamor::backtest
