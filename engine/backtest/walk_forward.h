// Walk-forward analysis: whether tuned parameters hold up on data they were not tuned on.
//
// The date range is cut into rolling windows of an in-sample period followed by an
// out-of-sample period. In every window the parameter lab optimises on the in-sample period
// and the best parameters are backtested on the out-of-sample period; the out-of-sample results
// are summarised (profitable share, windows that look overfitted, median parameters and their
// stability). Everything runs one after another on the caller's thread, each window's
// optimisation afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/backtest/parameter_lab.h"
#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/common/timeutil.h"

namespace tamor::backtest {

// Every key of the scan request, plus these. "search_mode" empty means "random" here and
// "n_trials" is not used.
struct WFORunRequest : ParamLabScanRequest {
  ParamCombo best_params{};        // "best_params": tested when there is nothing to optimise
  int64_t in_sample_months = 0;    // "in_sample_months": below 1: 12
  int64_t out_sample_months = 0;   // "out_sample_months": also the step; below 1: 3
  int64_t wfo_trials = 0;          // "wfo_trials": candidates per window (random, bayesian); below 1: 10
};

Status FromJson(const Json& j, WFORunRequest& out);

// One window, each date at midnight UTC; the out-of-sample period starts the day after InEnd.
struct WFOWindow {
  SysSeconds in_start{};   // "in_start"
  SysSeconds in_end{};     // "in_end"
  SysSeconds out_start{};  // "out_start"
  SysSeconds out_end{};    // "out_end"

  friend bool operator==(const WFOWindow&, const WFOWindow&) = default;
};

struct WFOWindowResult {
  int64_t window = 0;                // "window": from 1; skipped windows leave gaps
  std::string in_start{};            // "in_start": YYYY-MM-DD
  std::string out_end{};             // "out_end": YYYY-MM-DD
  ParamCombo best_params{};          // "best_params": what was tested out of sample
  std::optional<double> in_return{}; // "in_return", omitted when absent: percent
  std::optional<double> in_metric{}; // "in_metric", omitted when absent: the in-sample score
  double out_return = 0;             // "out_return": percent
  double out_metric = 0;             // "out_metric": -inf when the period made no trade
  double out_sharpe = 0;             // "out_sharpe"
  double out_max_drawdown = 0;       // "out_max_drawdown": percent
  double out_win_rate = 0;           // "out_win_rate": percent

  friend bool operator==(const WFOWindowResult&, const WFOWindowResult&) = default;
};

struct WFOSummary {
  int64_t windows = 0;                  // "windows"
  double avg_out_return = 0;            // "avg_out_return"
  double avg_out_sharpe = 0;            // "avg_out_sharpe"
  double avg_out_max_drawdown = 0;      // "avg_out_max_drawdown"
  double avg_out_win_rate = 0;          // "avg_out_win_rate"
  int64_t positive_windows = 0;         // "positive_windows": out_return > 0
  double positive_ratio = 0;            // "positive_ratio"
  std::vector<int64_t> overfit_windows{};  // "overfit_windows": null when none
  double overfit_ratio = 0;             // "overfit_ratio"
  std::optional<double> stability_score{};        // "stability_score", omitted when absent
  std::optional<ParamCombo> recommended_params{};  // "recommended_params", omitted when absent

  friend bool operator==(const WFOSummary&, const WFOSummary&) = default;
};

struct ParamLabWFOResult {
  std::vector<WFOWindowResult> windows{};  // "windows"
  WFOSummary summary{};                    // "summary"
};

// Non-finite numbers stay (DumpJson writes them as null).
OJson ToJson(const WFOWindow& w);
OJson ToJson(const WFOWindowResult& r);
OJson ToJson(const WFOSummary& s);
OJson ToJson(const ParamLabWFOResult& r);

// Days of a month of the proleptic Gregorian calendar.
int DaysInMonth(int64_t year, int month);

// Midnight UTC of t's date moved by months (negative counts as 0); a day past the new month's
// end becomes its last day, so 2020-01-31 plus one month is 2020-02-29. Years beyond 9999 are
// held at the first day of year 10000, which is after every date the analysis reads.
SysSeconds AddMonths(SysSeconds t, int64_t months);

// Windows from start: in-sample to AddMonths(cursor, in_months), out-of-sample from the next day
// to AddMonths of that by out_months, while the out-of-sample end is not after end; the cursor
// moves by step_months (0 or less: out_months). A step still below 1 gives no windows, since
// the cursor would never move.
std::vector<WFOWindow> GenerateWFOWindows(SysSeconds start, SysSeconds end, int64_t in_months, int64_t out_months,
                                          int64_t step_months);

// A window looks overfitted when its in-sample score is finite and not 0 and the out-of-sample
// score falls below in-sample minus 0.7 x |in-sample|: below 0.3 times a positive score, below
// 1.7 times a negative one (so a better score out of sample never counts). An out-of-sample
// period without trades (negative infinity) counts.
bool IsOverfitWindow(const WFOWindowResult& r);

// Means over all windows, positive and overfitted counts; median parameters from the non-empty
// best_params of at least one window, stability from at least two.
WFOSummary AggregateWFOResults(const std::vector<WFOWindowResult>& results);

// Per name, the median of the values of the tables that hold it; an even count takes the mean
// of the middle two, rounded to 6 decimals.
ParamCombo CalcRecommendedParams(const std::vector<ParamCombo>& tables);

// Mean over the names held by at least two tables (a mean of exactly 0 is passed over) of
// max(0, 1 - population sigma / |mean|), rounded to 3 decimals; 1 when no name qualifies.
double CalcParamStability(const std::vector<ParamCombo>& tables);

// Runs one combination (null: the document as written) on a request.
using WFOComboRunFn = std::function<Result<ParamComboRecord>(const ParamCombo* combo, const ParamLabScanRequest& req)>;

// The analysis over any way of running a combination; ParamLabRunner::RunWFO runs it with the
// runner's backtests and seed source. Fails with "invalid start_date", "invalid end_date",
// "insufficient date range for WFO" and the editor-form error before any run, and with "all
// WFO windows failed out-of-sample validation" when no window gave a result. A cancelled
// context stops before the next window or candidate and the results so far are returned.
Result<ParamLabWFOResult> RunWalkForward(const Context& ctx, const WFOProgressFn& progress, const WFORunRequest& req,
                                         const WFOComboRunFn& run, const std::function<uint64_t()>& seed_source);

}  // namespace tamor::backtest
