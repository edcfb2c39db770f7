/*
 * Turns a finished portfolio run into a Report and maps the report's types to and from JSON.
 * AssembleReport derives the return, annualised return, drawdown, Sharpe ratio and trade
 * statistics from the portfolio's capital, trades and equity curve, then passes the derived
 * doubles through SanitizeF. The two BuildReport overloads differ only in whether trades and curve
 * are read from the portfolio or taken out of it with TakeTrades and TakeEquityCurve. The
 * ToJson/FromJson pairs use fixed keys, write times as RFC 3339 text and leave some optional
 * members out.
 */
#include "engine/backtest/report.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace tamor::backtest {
namespace {

// Needs a ToJson overload for T in scope; it serves the Trade, EquityPoint, VisualBar,
// VisualSignal and DataIssue lists. An empty vector gives an empty array, so callers that want
// null or omission check for empty first.
template <class T>
OJson ListJson(const std::vector<T>& items) {
  OJson a = OJson::array();
  for (const auto& item : items) a.push_back(ToJson(item));
  return a;
}

// Thirteen doubles go through SanitizeF; initial_capital and the integer trade count are not among
// them.
void SanitizeReport(Report& r) {
  for (double* f : {&r.final_equity, &r.total_return, &r.annual_return, &r.max_drawdown, &r.sharpe_ratio,
                    &r.total_return_pct, &r.max_drawdown_pct, &r.win_rate_pct, &r.win_rate, &r.avg_pnl,
                    &r.avg_pnl_pct, &r.max_pnl, &r.min_pnl}) {
    *f = SanitizeF(*f);
  }
}

}  // namespace

double SharpeRatio(const std::vector<EquityPoint>& curve, double periods_per_year) {
  if (curve.size() < 2) return 0;
  const double n = static_cast<double>(curve.size() - 1);
  // Each return is computed again in the second pass rather than kept: the same division of
  // the same values, without a scratch array the length of the curve.
  const auto period_return = [&](size_t i) {
    const double prev = curve[i - 1].equity;
    return prev == 0 ? 0 : (curve[i].equity - prev) / prev;
  };
  double sum = 0;
  for (size_t i = 1; i < curve.size(); ++i) sum += period_return(i);
  const double mean = sum / n;
  double sq = 0;
  for (size_t i = 1; i < curve.size(); ++i) {
    const double r = period_return(i);
    sq += (r - mean) * (r - mean);
  }
  const double sd = std::sqrt(sq / n);
  // Zero spread, as in a flat curve or one with the same return every bar, gives 0 instead of a
  // division by zero.
  if (sd == 0) return 0;
  return std::sqrt(periods_per_year) * mean / sd;
}

// Largest fall from the running peak as a fraction of that peak; the first point seeds the peak.
// Example: 100, 120, 90, 130 gives (120 - 90) / 120 = 0.25, and the later new high does not reduce
// it.
double MaxDrawdown(const std::vector<EquityPoint>& curve) {
  if (curve.empty()) return 0;
  double peak = curve.front().equity;
  double max_dd = 0;
  for (const auto& p : curve) {
    if (p.equity > peak) peak = p.equity;
    const double dd = (peak - p.equity) / peak;
    if (dd > max_dd) max_dd = dd;
  }
  return max_dd;
}

// Only pnl > 0 counts as a win, so break-even trades lower win_rate. No trades leave every
// statistic at its default.
TradeStats ComputeTradeStats(const std::vector<Trade>& trades) {
  TradeStats s;
  if (trades.empty()) return s;
  const double n = static_cast<double>(trades.size());
  double wins = 0, sum_pnl = 0, sum_pct = 0;
  double max_pnl = -std::numeric_limits<double>::infinity();
  double min_pnl = std::numeric_limits<double>::infinity();
  for (const auto& t : trades) {
    if (t.pnl > 0) wins += 1;
    sum_pnl += t.pnl;
    sum_pct += t.pnl_pct;
    if (t.pnl > max_pnl) max_pnl = t.pnl;
    if (t.pnl < min_pnl) min_pnl = t.pnl;
  }
  s.win_rate = wins / n;
  s.avg_pnl = sum_pnl / n;
  s.avg_pnl_pct = sum_pct / n;
  // A max still at -infinity or a min still at +infinity, which happens when every pnl is NaN or
  // that same infinity, is reported as 0.
  s.max_pnl = std::isinf(max_pnl) && max_pnl < 0 ? 0 : max_pnl;
  s.min_pnl = std::isinf(min_pnl) && min_pnl > 0 ? 0 : min_pnl;
  return s;
}

// Bars per year for the Sharpe scale: 252 days times 240 minute bars or 4 hourly bars; any other
// precision, including empty, counts as daily.
double PeriodsPerYear(std::string_view precision) {
  if (precision == "1m") return 252.0 * 240;
  if (precision == "1h") return 252.0 * 4;
  return 252;
}

namespace {

Report AssembleReport(const ReportRun& run, const Portfolio& portfolio, std::vector<Trade> trades,
                      std::vector<EquityPoint> curve, int64_t trading_days) {
  Report r;
  r.trades = std::move(trades);
  r.equity_curve = std::move(curve);
  const double initial = portfolio.InitialCapital();
  const double final_equity = portfolio.FinalEquity();
  const double total_return = initial > 0 ? (final_equity - initial) / initial : 0;
  const double years = static_cast<double>(trading_days) / 252;
  // Geometric annualisation over trading_days / 252 years: 100 growing to 121 over 504 days gives
  // 1.21^(1/2) - 1 = 0.1. It is 0 without trading days or without positive initial capital.
  const double annual_return = years > 0 && initial > 0 ? std::pow(final_equity / initial, 1 / years) - 1 : 0;
  // Reads r.trades, which the move above filled; the trades parameter no longer holds the data
  // after that move.
  const TradeStats stats = ComputeTradeStats(r.trades);

  r.symbol = run.symbol;
  r.market_id = run.market_id;
  r.start_date = run.start_date;
  r.end_date = run.end_date;
  r.strategy_name = run.strategy_name;
  r.initial_capital = initial;
  r.final_equity = final_equity;
  r.total_return = total_return;
  r.annual_return = annual_return;
  // Drawdown and Sharpe likewise read r.equity_curve, not the moved-from curve parameter.
  r.max_drawdown = MaxDrawdown(r.equity_curve);
  r.sharpe_ratio = SharpeRatio(r.equity_curve, PeriodsPerYear(run.precision));
  r.total_return_pct = total_return * 100;
  r.max_drawdown_pct = r.max_drawdown * 100;
  r.win_rate_pct = stats.win_rate * 100;
  r.total_trades = static_cast<int64_t>(r.trades.size());
  r.win_rate = stats.win_rate;
  r.avg_pnl = stats.avg_pnl;
  r.avg_pnl_pct = stats.avg_pnl_pct;
  r.max_pnl = stats.max_pnl;
  r.min_pnl = stats.min_pnl;
  // Runs after every derived field is set, so each of them passes through SanitizeF.
  SanitizeReport(r);
  return r;
}

}  // namespace

Report BuildReport(const ReportRun& run, const Portfolio& portfolio, int64_t trading_days) {
  return AssembleReport(run, portfolio, portfolio.Trades(), portfolio.EquityCurve(), trading_days);
}

// The trades and curve are taken out first; the same portfolio is then still passed to
// AssembleReport, which reads InitialCapital and FinalEquity from it.
Report BuildReport(const ReportRun& run, Portfolio&& portfolio, int64_t trading_days) {
  std::vector<Trade> trades = portfolio.TakeTrades();
  std::vector<EquityPoint> curve = portfolio.TakeEquityCurve();
  return AssembleReport(run, portfolio, std::move(trades), std::move(curve), trading_days);
}

OJson ToJson(const DataIssue& d) {
  OJson j = OJson::object();
  j["symbol"] = d.symbol;
  j["time"] = FormatRFC3339(d.time);
  j["kind"] = d.kind;
  PutOmitEmpty(j, "detail", d.detail);
  return j;
}

// The time is read as text with the other fields and parsed only after they all read without
// error.
Status FromJson(const Json& j, DataIssue& d) {
  ObjectReader r(j, "DataIssue");
  std::string time;
  r("symbol", d.symbol)("time", time)("kind", d.kind)("detail", d.detail);
  TAMOR_TRY(r.status());
  return ReadTimeText(time, d.time, "DataIssue.time");
}

OJson ToJson(const VisualBar& v) {
  OJson j = OJson::object();
  j["bar"] = data::ToJson(v.bar);
  OJson values = OJson::object();
  for (const auto& [k, x] : v.indicator_values) values[k] = x;
  j["indicator_values"] = std::move(values);
  j["entry_signal"] = v.entry_signal;
  j["exit_signal"] = v.exit_signal;
  j["in_position"] = v.in_position;
  j["portfolio_value"] = v.portfolio_value;
  return j;
}

Status FromJson(const Json& j, VisualBar& v) {
  ObjectReader r(j, "VisualBar");
  r("bar", v.bar)("entry_signal", v.entry_signal)("exit_signal", v.exit_signal)("in_position", v.in_position)(
      "portfolio_value", v.portfolio_value);
  TAMOR_TRY(r.status());
  // A value that had no number (NaN written as null) reads back as NaN, not as a missing key.
  if (const Json* values = r.Find("indicator_values"); values && !values->is_null()) {
    // A present value that is not an object is a type error; an absent or null value leaves
    // indicator_values as it was.
    if (!values->is_object()) return TypeMismatch(*values, "VisualBar.indicator_values", "object");
    std::map<std::string, double> out;
    for (auto it = values->begin(); it != values->end(); ++it) {
      if (it.value().is_null()) {
        out[it.key()] = std::numeric_limits<double>::quiet_NaN();
        continue;
      }
      TAMOR_TRY(ReadJsonValue(it.value(), out[it.key()], "VisualBar.indicator_values"));
    }
    // Replaced as a whole only after every entry has been read, so a failing entry leaves
    // v.indicator_values unchanged.
    v.indicator_values = std::move(out);
  }
  return Ok();
}

OJson ToJson(const VisualSignal& v) {
  OJson j = OJson::object();
  j["time"] = FormatRFC3339(v.time);
  j["type"] = v.type;
  j["price"] = v.price;
  j["raw_price"] = v.raw_price;
  j["adj_factor"] = v.adj_factor;
  j["shares"] = v.shares;
  j["raw_shares"] = v.raw_shares;
  PutOmitEmpty(j, "pnl", v.pnl);
  PutOmitEmpty(j, "pnl_pct", v.pnl_pct);
  PutOmitEmpty(j, "reason", v.reason);
  return j;
}

Status FromJson(const Json& j, VisualSignal& v) {
  ObjectReader r(j, "VisualSignal");
  std::string time;
  r("time", time)("type", v.type)("price", v.price)("raw_price", v.raw_price)("adj_factor", v.adj_factor)(
      "shares", v.shares)("raw_shares", v.raw_shares)("pnl", v.pnl)("pnl_pct", v.pnl_pct)("reason", v.reason);
  TAMOR_TRY(r.status());
  return ReadTimeText(time, v.time, "VisualSignal.time");
}

// trades and equity_curve are always written, as null when empty; the visual lists and data_issues
// appear only when non-empty.
OJson ToJson(const Report& r) {
  OJson j = OJson::object();
  j["symbol"] = r.symbol;
  j["market_id"] = r.market_id;
  j["start_date"] = r.start_date;
  j["end_date"] = r.end_date;
  j["strategy_name"] = r.strategy_name;
  j["initial_capital"] = r.initial_capital;
  j["final_equity"] = r.final_equity;
  j["total_return"] = r.total_return;
  j["annual_return"] = r.annual_return;
  j["max_drawdown"] = r.max_drawdown;
  j["sharpe_ratio"] = r.sharpe_ratio;
  j["total_return_pct"] = r.total_return_pct;
  j["max_drawdown_pct"] = r.max_drawdown_pct;
  j["win_rate_pct"] = r.win_rate_pct;
  j["total_trades"] = r.total_trades;
  j["win_rate"] = r.win_rate;
  j["avg_pnl"] = r.avg_pnl;
  j["avg_pnl_pct"] = r.avg_pnl_pct;
  j["max_pnl"] = r.max_pnl;
  j["min_pnl"] = r.min_pnl;
  PutOmitEmpty(j, "market_trend_blocked_signals", r.market_trend_blocked_signals);
  j["trades"] = r.trades.empty() ? OJson(nullptr) : ListJson(r.trades);
  j["equity_curve"] = r.equity_curve.empty() ? OJson(nullptr) : ListJson(r.equity_curve);
  if (!r.visual_bars.empty()) j["visual_bars"] = ListJson(r.visual_bars);
  if (!r.visual_signals.empty()) j["visual_signals"] = ListJson(r.visual_signals);
  // Written so that a run that skipped its bars does not read as a quiet success.
  if (!r.data_issues.empty()) j["data_issues"] = ListJson(r.data_issues);
  return j;
}

// Reads the same keys that ToJson writes, in one chained reader whose status is the result.
Status FromJson(const Json& j, Report& r) {
  ObjectReader rd(j, "Report");
  rd("symbol", r.symbol)("market_id", r.market_id)("start_date", r.start_date)("end_date", r.end_date)(
      "strategy_name", r.strategy_name)("initial_capital", r.initial_capital)("final_equity", r.final_equity)(
      "total_return", r.total_return)("annual_return", r.annual_return)("max_drawdown", r.max_drawdown)(
      "sharpe_ratio", r.sharpe_ratio)("total_return_pct", r.total_return_pct)(
      "max_drawdown_pct", r.max_drawdown_pct)("win_rate_pct", r.win_rate_pct)("total_trades", r.total_trades)(
      "win_rate", r.win_rate)("avg_pnl", r.avg_pnl)("avg_pnl_pct", r.avg_pnl_pct)("max_pnl", r.max_pnl)(
      "min_pnl", r.min_pnl)("market_trend_blocked_signals", r.market_trend_blocked_signals)("trades", r.trades)(
      "equity_curve", r.equity_curve)("visual_bars", r.visual_bars)("visual_signals", r.visual_signals)(
      "data_issues", r.data_issues);
  return rd.status();
}

}  // namespace tamor::backtest
