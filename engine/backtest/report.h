// The result of one single-symbol run and the statistics behind it.
//
// BuildReport turns a finished portfolio book into a Report; the engine then adds what only it
// knows (gate refusals, data issues, chart records, the trades' raw fields). Non-finite
// statistics are reported as 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backtest/portfolio.h"
#include "engine/backtest/position.h"
#include "engine/common/json.h"
#include "engine/data/bar.h"

namespace tamor::backtest {

// A data problem met by a run (a skipped bar, a missing factor ...).
struct DataIssue {
  std::string symbol;  // "symbol"
  SysSeconds time{};   // "time": the bar concerned
  std::string kind;    // "kind"
  std::string detail;  // "detail", left out when empty

  friend bool operator==(const DataIssue&, const DataIssue&) = default;
};

// One evaluated bar for the chart.
struct VisualBar {
  data::Bar bar;                                  // "bar", with the Bar field names as keys
  std::map<std::string, double> indicator_values; // "indicator_values"
  bool entry_signal = false;                      // "entry_signal"
  bool exit_signal = false;                       // "exit_signal"
  bool in_position = false;                       // "in_position"
  double portfolio_value = 0;                     // "portfolio_value"

  friend bool operator==(const VisualBar&, const VisualBar&) = default;
};

// One chart marker of a fill.
struct VisualSignal {
  SysSeconds time{};
  std::string type;  // "buy" or "sell"
  double price = 0;
  double raw_price = 0;
  double adj_factor = 0;
  double shares = 0;
  double raw_shares = 0;
  double pnl = 0;      // sells only; left out when 0
  double pnl_pct = 0;  // sells only, a fraction; left out when 0
  std::string reason;  // left out when empty

  friend bool operator==(const VisualSignal&, const VisualSignal&) = default;
};

struct Report {
  std::string symbol;
  int64_t market_id = 0;
  std::string start_date;  // the requested texts, unchanged
  std::string end_date;
  std::string strategy_name;
  double initial_capital = 0;
  double final_equity = 0;
  double total_return = 0;  // fraction
  double annual_return = 0; // fraction
  double max_drawdown = 0;  // fraction, >= 0
  double sharpe_ratio = 0;  // annualised
  double total_return_pct = 0;
  double max_drawdown_pct = 0;
  double win_rate_pct = 0;
  int64_t total_trades = 0;
  double win_rate = 0;     // fraction of trades with pnl > 0
  double avg_pnl = 0;      // money
  double avg_pnl_pct = 0;  // fraction
  double max_pnl = 0;
  double min_pnl = 0;
  int64_t market_trend_blocked_signals = 0;  // left out when 0
  std::vector<Trade> trades;                 // null when empty
  std::vector<EquityPoint> equity_curve;     // null when empty
  std::vector<VisualBar> visual_bars;        // left out when empty
  std::vector<VisualSignal> visual_signals;  // left out when empty
  std::vector<DataIssue> data_issues;        // "data_issues", left out when empty

  friend bool operator==(const Report&, const Report&) = default;
};

OJson ToJson(const DataIssue& d);
Status FromJson(const Json& j, DataIssue& d);
OJson ToJson(const VisualBar& v);
Status FromJson(const Json& j, VisualBar& v);
OJson ToJson(const VisualSignal& v);
Status FromJson(const Json& j, VisualSignal& v);
OJson ToJson(const Report& r);
Status FromJson(const Json& j, Report& r);

// 0 for NaN and the infinities, else x.
inline double SanitizeF(double x) { return std::isfinite(x) ? x : 0; }

// Annualised Sharpe ratio of the curve's period returns (population deviation); 0 with fewer
// than two points or no deviation. A period after an equity of exactly 0 counts as return 0.
double SharpeRatio(const std::vector<EquityPoint>& curve, double periods_per_year);
// Largest fall from the running peak, which starts at the first point; 0 for an empty curve.
double MaxDrawdown(const std::vector<EquityPoint>& curve);

struct TradeStats {
  double win_rate = 0;
  double avg_pnl = 0;
  double avg_pnl_pct = 0;
  double max_pnl = 0;
  double min_pnl = 0;
};
// All 0 without trades.
TradeStats ComputeTradeStats(const std::vector<Trade>& trades);

// Bars per year of a timeframe: "1m" 60480, "1h" 1008, anything else 252.
double PeriodsPerYear(std::string_view precision);

// What a run contributes to its report.
struct ReportRun {
  std::string symbol;
  int64_t market_id = 0;
  std::string start_date;
  std::string end_date;
  std::string strategy_name;
  std::string precision;  // timeframe of the traded bars
};

// trading_days: distinct calendar days the run's bars covered, whatever the timeframe.
Report BuildReport(const ReportRun& run, const Portfolio& portfolio, int64_t trading_days);
// The same, taking the portfolio's trades and curve over instead of copying them: the end of a
// run, whose book is not read again.
Report BuildReport(const ReportRun& run, Portfolio&& portfolio, int64_t trading_days);

}  // namespace tamor::backtest
