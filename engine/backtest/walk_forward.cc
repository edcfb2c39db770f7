/*
 * Runs walk-forward optimisation. The date range is cut into in-sample/out-of-sample windows by
 * calendar months, the best parameters for each window are found in-sample by random, grid-style
 * or bayesian search (or taken from best_params), and those parameters are then run out of sample.
 * Window results are aggregated into averages, positive and overfit ratios, median recommended
 * parameters and a stability score. The caller supplies the run function and seed source; RunWFO
 * binds the run to RunComboOn with one shared ScanBars. The ToJson overloads serialise the
 * results.
 */
#include "engine/backtest/walk_forward.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace tamor::backtest {
namespace {

// Stands for "no score yet": a window whose best score is still -kInf after the search is skipped.
constexpr double kInf = std::numeric_limits<double>::infinity();
// AddMonths never returns a date past this year; larger results are held at January 1 of the
// following year.
constexpr int64_t kLastYear = 9999;

// Ascending with NaN last, so that a stray NaN cannot break the ordering.
bool LessNaNLast(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// The values each name takes, in table order.
std::map<std::string, std::vector<double>> ValuesByName(const std::vector<ParamCombo>& tables) {
  // The map is keyed by name, so names come out sorted, and a name absent from some tables simply
  // has fewer values.
  std::map<std::string, std::vector<double>> out;
  for (const ParamCombo& t : tables) {
    for (const auto& [name, v] : t) out[name].push_back(v);
  }
  return out;
}

ParamLabScanRequest WithDates(const WFORunRequest& req, SysSeconds start, SysSeconds end) {
  // Copies the whole request and replaces only the date range with UTC day keys.
  ParamLabScanRequest r = req;
  r.start_date = UTCDateKey(start);
  r.end_date = UTCDateKey(end);
  return r;
}

// The in-sample figures stay unset when the run of the chosen parameters fails.
struct InSample {
  bool skip = false;  // the optimisation found nothing that trades
  ParamCombo params;
  std::optional<double> in_return;
  std::optional<double> in_metric;
};

// The in-sample step of one window: the parameters to test out of sample and their in-sample
// figures.
InSample OptimiseInSample(const Context& ctx, const WFORunRequest& req, const ParamLabScanRequest& in_req,
                          std::string_view mode, int64_t trials, const WFOComboRunFn& run,
                          const std::function<uint64_t()>& seed_source) {
  // Starting from best_params makes them the fallback for every path that does not search.
  InSample out;
  out.params = req.best_params;
  const auto take = [&](const ParamComboRecord& r) {
    out.in_return = r.total_return;
    out.in_metric = ExtractMetricScore(r, req.metric);
  };

  // With no ranges there is nothing to search, so best_params are only run for their in-sample
  // figures. With empty best_params the window still goes on with an empty combo.
  if (req.param_ranges.empty()) {
    if (!out.params.empty()) {
      if (auto r = run(&out.params, in_req)) take(*r);
    }
    return out;
  }
  auto lists = ExpandParamGrid(req.param_ranges);
  if (!lists) return out;  // over the grid limit: the given best_params are tested

  // When the search scores nothing, the window is skipped. Otherwise the chosen combo is run once
  // more to record its in-sample return and metric.
  if (mode == "bayesian") {
    const ComboRunFn trial = [&](const ParamCombo& c) { return run(&c, in_req); };
    // seed_source is called once per window, so each window's search gets its own seed.
    BayesianOutcome found = BayesianSearch(ctx, *lists, trials, req.metric, seed_source(), trial);
    if (found.best.empty() || found.best_score == -kInf) {
      out.skip = true;
      return out;
    }
    out.params = std::move(found.best);
    if (auto r = run(&out.params, in_req)) take(*r);
    return out;
  }

  // Only a strictly greater score replaces the best, so ties keep the earlier candidate and a NaN
  // score never wins. Failed runs are skipped, and the loop stops early once the context is done.
  auto candidates = GenerateParamCombos(mode, req.param_ranges, trials, seed_source());
  double best = -kInf;
  if (candidates) {
    for (const ParamCombo& c : *candidates) {
      if (ctx.Done()) break;
      auto r = run(&c, in_req);
      if (!r) continue;
      const double score = ExtractMetricScore(*r, req.metric);
      if (score > best) {
        best = score;
        out.params = c;
        take(*r);
      }
    }
  }
  // Also true when candidate generation failed, because best never left -kInf.
  out.skip = best == -kInf;
  return out;
}

}  // namespace

// Decodes the base request and then the walk-forward fields into a temporary, assigning out only
// after both succeed, so a failure leaves out unchanged.
Status FromJson(const Json& j, WFORunRequest& out) {
  WFORunRequest q;
  TAMOR_TRY(FromJson(j, static_cast<ParamLabScanRequest&>(q)));
  ObjectReader r(j, "WFORunRequest");
  r("best_params", q.best_params)("in_sample_months", q.in_sample_months)("out_sample_months", q.out_sample_months)(
      "wfo_trials", q.wfo_trials);
  TAMOR_TRY(r.status());
  out = std::move(q);
  return Ok();
}

OJson ToJson(const WFOWindow& w) {
  OJson j = OJson::object();
  j["in_start"] = FormatRFC3339(w.in_start);
  j["in_end"] = FormatRFC3339(w.in_end);
  j["out_start"] = FormatRFC3339(w.out_start);
  j["out_end"] = FormatRFC3339(w.out_end);
  return j;
}

// in_return and in_metric are left out when absent; every out-of-sample figure is always written.
OJson ToJson(const WFOWindowResult& r) {
  OJson j = OJson::object();
  j["window"] = r.window;
  j["in_start"] = r.in_start;
  j["out_end"] = r.out_end;
  j["best_params"] = ParamComboJson(r.best_params);
  if (r.in_return) j["in_return"] = *r.in_return;
  if (r.in_metric) j["in_metric"] = *r.in_metric;
  j["out_return"] = r.out_return;
  j["out_metric"] = r.out_metric;
  j["out_sharpe"] = r.out_sharpe;
  j["out_max_drawdown"] = r.out_max_drawdown;
  j["out_win_rate"] = r.out_win_rate;
  return j;
}

OJson ToJson(const WFOSummary& s) {
  OJson j = OJson::object();
  j["windows"] = s.windows;
  j["avg_out_return"] = s.avg_out_return;
  j["avg_out_sharpe"] = s.avg_out_sharpe;
  j["avg_out_max_drawdown"] = s.avg_out_max_drawdown;
  j["avg_out_win_rate"] = s.avg_out_win_rate;
  j["positive_windows"] = s.positive_windows;
  j["positive_ratio"] = s.positive_ratio;
  // An empty overfit list is written as null rather than [].
  j["overfit_windows"] = s.overfit_windows.empty() ? OJson(nullptr) : OJson(s.overfit_windows);
  j["overfit_ratio"] = s.overfit_ratio;
  if (s.stability_score) j["stability_score"] = *s.stability_score;
  if (s.recommended_params) j["recommended_params"] = ParamComboJson(*s.recommended_params);
  return j;
}

OJson ToJson(const ParamLabWFOResult& r) {
  OJson j = OJson::object();
  OJson windows = OJson::array();
  for (const WFOWindowResult& w : r.windows) windows.push_back(ToJson(w));
  j["windows"] = std::move(windows);
  j["summary"] = ToJson(r.summary);
  return j;
}

// ---- Windows -----------------------------------------------------------------------------

int DaysInMonth(int64_t year, int month) {
  // Uses chrono's last day of the month; for example, year 2024 with month 2 gives 29.
  const auto last = std::chrono::year(static_cast<int>(year)) / std::chrono::month(static_cast<unsigned>(month)) /
                    std::chrono::last;
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

SysSeconds AddMonths(SysSeconds t, int64_t months) {
  using namespace std::chrono;
  // Time of day is dropped: the result is always midnight UTC of the computed date.
  const year_month_day ymd{floor<days>(t)};
  // Past this many months every date is beyond the last year anyway; the cap keeps the sums in
  // range.
  months = std::clamp<int64_t>(months, 0, 12 * (kLastYear + 1));
  const int64_t m = static_cast<unsigned>(ymd.month());
  // Worked example: November (m = 11) plus 3 months gives carry (3+11-1)/12 = 1 and new_month
  // 14−12 = 2, February of the next year.
  const int64_t carry = (months + m - 1) / 12;
  const int64_t new_month = months + m - 12 * carry;
  const int64_t new_year = static_cast<int>(ymd.year()) + carry;
  if (new_year > kLastYear) return SysSeconds(sys_days(std::chrono::year(kLastYear + 1) / January / 1));
  // The day is clamped to the target month, so January 31 plus one month in 2023 gives February
  // 28.
  const int day = std::min(static_cast<int>(static_cast<unsigned>(ymd.day())),
                           DaysInMonth(new_year, static_cast<int>(new_month)));
  return SysSeconds(sys_days(std::chrono::year(static_cast<int>(new_year)) /
                             std::chrono::month(static_cast<unsigned>(new_month)) /
                             std::chrono::day(static_cast<unsigned>(day))));
}

// A window is kept only while its out-of-sample end is no later than end. The out-of-sample period
// starts the day after in_end so the two periods do not share a day. For example, starting
// 2020-01-01 with in 12 and out 3, the in-sample end is 2021-01-01 and the out-of-sample end is
// 2021-04-01, and the next window starts at 2020-04-01.
std::vector<WFOWindow> GenerateWFOWindows(SysSeconds start, SysSeconds end, int64_t in_months, int64_t out_months,
                                          int64_t step_months) {
  std::vector<WFOWindow> out;
  if (step_months <= 0) step_months = out_months;
  // When out_months is also below 1 there is no usable step, and zero windows are returned instead
  // of the cursor never moving.
  if (step_months < 1) return out;
  SysSeconds cursor = start;
  for (;;) {
    const SysSeconds in_end = AddMonths(cursor, in_months);
    const SysSeconds out_end = AddMonths(in_end, out_months);
    if (out_end > end) break;
    out.push_back(WFOWindow{.in_start = cursor,
                            .in_end = in_end,
                            .out_start = in_end + std::chrono::days(1),
                            .out_end = out_end});
    const SysSeconds next = AddMonths(cursor, step_months);
    if (next <= cursor) break;  // held at the last year
    cursor = next;
  }
  return out;
}

// ---- Summary -----------------------------------------------------------------------------

bool IsOverfitWindow(const WFOWindowResult& r) {
  // A missing, non-finite or zero in-sample metric never counts as overfit, because no meaningful
  // floor exists.
  if (!r.in_metric || !std::isfinite(*r.in_metric) || *r.in_metric == 0) return false;
  const double in = *r.in_metric;
  // in - 0.7 x |in|; a positive score keeps the product 0.3 x in so its boundary stays exact.
  const double floor = in > 0 ? 0.3 * in : in - 0.7 * -in;
  // Examples: in = 2 gives a floor of 0.6, so an out-of-sample score of 0.5 is overfit; in = −1
  // gives a floor of −1.7.
  return r.out_metric < floor;
}

// Takes the median of each name's values. An odd count takes the middle value. An even count takes
// the mean of the two middle values, rounded to 6 decimals, so 1 and 2 give 1.5. NaNs sort last,
// and a name missing from some tables is taken over the tables that have it.
ParamCombo CalcRecommendedParams(const std::vector<ParamCombo>& tables) {
  ParamCombo out;
  for (auto& [name, values] : ValuesByName(tables)) {
    std::sort(values.begin(), values.end(), LessNaNLast);
    const size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : std::round((values[n / 2 - 1] + values[n / 2]) / 2 * 1e6) / 1e6;
    out.emplace(name, median);
  }
  return out;
}

// For each name with at least two values and a nonzero mean, the score is 1 − population σ /
// |mean|, floored at 0; the scores are averaged and rounded to 3 decimals. For example, values 10
// and 20 give mean 15, σ 5 and a score of 0.667. Returns 1 when no name qualifies.
double CalcParamStability(const std::vector<ParamCombo>& tables) {
  double sum = 0;
  int64_t count = 0;
  for (const auto& [name, values] : ValuesByName(tables)) {
    if (values.size() < 2) continue;
    const double n = static_cast<double>(values.size());
    double total = 0;
    for (double v : values) total += v;
    const double mean = total / n;
    if (mean == 0) continue;
    double squares = 0;
    for (double v : values) squares += (v - mean) * (v - mean);
    const double sigma = std::sqrt(squares / n);
    sum += std::max(0.0, 1 - sigma / std::abs(mean));
    ++count;
  }
  if (count == 0) return 1;
  return std::round(sum / static_cast<double>(count) * 1000) / 1000;
}

WFOSummary AggregateWFOResults(const std::vector<WFOWindowResult>& results) {
  WFOSummary s;
  s.windows = static_cast<int64_t>(results.size());
  // With zero results, only windows = 0 is set and everything else keeps its default, which avoids
  // dividing by zero.
  if (results.empty()) return s;
  const double n = static_cast<double>(results.size());
  std::vector<ParamCombo> tables;
  for (const WFOWindowResult& r : results) {
    s.avg_out_return += r.out_return;
    s.avg_out_sharpe += r.out_sharpe;
    s.avg_out_max_drawdown += r.out_max_drawdown;
    s.avg_out_win_rate += r.out_win_rate;
    // Only a strictly positive return counts; a flat window does not.
    if (r.out_return > 0) ++s.positive_windows;
    if (IsOverfitWindow(r)) s.overfit_windows.push_back(r.window);
    if (!r.best_params.empty()) tables.push_back(r.best_params);
  }
  s.avg_out_return /= n;
  s.avg_out_sharpe /= n;
  s.avg_out_max_drawdown /= n;
  s.avg_out_win_rate /= n;
  s.positive_ratio = static_cast<double>(s.positive_windows) / n;
  s.overfit_ratio = static_cast<double>(s.overfit_windows.size()) / n;
  // Windows with empty best_params count in the averages but not in the recommendation or
  // stability. Stability needs at least two tables.
  if (!tables.empty()) s.recommended_params = CalcRecommendedParams(tables);
  if (tables.size() >= 2) s.stability_score = CalcParamStability(tables);
  return s;
}

// ---- The run -------------------------------------------------------------------------------

Result<ParamLabWFOResult> RunWalkForward(const Context& ctx, const WFOProgressFn& progress, const WFORunRequest& req,
                                         const WFOComboRunFn& run, const std::function<uint64_t()>& seed_source) {
  auto start = ParseDateUTC(req.start_date);
  if (!start) return Fail("invalid start_date");
  auto end = ParseDateUTC(req.end_date);
  if (!end) return Fail("invalid end_date");
  // Non-positive settings fall back to 12 in-sample months, 3 out-of-sample months, 10 trials and
  // random search.
  const int64_t in_months = req.in_sample_months < 1 ? 12 : req.in_sample_months;
  const int64_t out_months = req.out_sample_months < 1 ? 3 : req.out_sample_months;
  const int64_t trials = req.wfo_trials < 1 ? 10 : req.wfo_trials;
  const std::string mode = req.search_mode.empty() ? "random" : req.search_mode;
  // The step equals out_months, so successive out-of-sample periods follow one another.
  const std::vector<WFOWindow> windows = GenerateWFOWindows(*start, *end, in_months, out_months, out_months);
  if (windows.empty()) return Fail("insufficient date range for WFO");
  // Runs after the date checks and window generation, so date errors are reported first; its
  // failure returns before any run.
  TAMOR_TRY(CheckEditorForm(req.sdl_strategy));

  ParamLabWFOResult out;
  // Windows are skipped when the in-sample step found nothing or the out-of-sample run failed.
  // Numbers stay 1-based positions in the full list, so skipped windows leave gaps, and progress
  // gets each number with the total window count.
  for (size_t i = 0; i < windows.size() && !ctx.Done(); ++i) {
    const WFOWindow& w = windows[i];
    const ParamLabScanRequest in_req = WithDates(req, w.in_start, w.in_end);
    InSample found = OptimiseInSample(ctx, req, in_req, mode, trials, run, seed_source);
    if (found.skip) continue;

    auto tested = run(&found.params, WithDates(req, w.out_start, w.out_end));
    if (!tested) continue;
    WFOWindowResult r;
    r.window = static_cast<int64_t>(i) + 1;
    r.in_start = UTCDateKey(w.in_start);
    r.out_end = UTCDateKey(w.out_end);
    r.best_params = std::move(found.params);
    r.in_return = found.in_return;
    r.in_metric = found.in_metric;
    r.out_return = tested->total_return;
    r.out_metric = ExtractMetricScore(*tested, req.metric);
    r.out_sharpe = tested->sharpe;
    r.out_max_drawdown = tested->max_drawdown;
    r.out_win_rate = tested->win_rate;
    out.windows.push_back(std::move(r));
    if (progress) progress(out.windows.back().window, static_cast<int64_t>(windows.size()), out.windows.back());
  }
  // This also covers a context that was done before any window finished.
  if (out.windows.empty()) return Fail("all WFO windows failed out-of-sample validation");
  out.summary = AggregateWFOResults(out.windows);
  return out;
}

Result<ParamLabWFOResult> ParamLabRunner::RunWFO(const Context& ctx, const WFOProgressFn& progress,
                                                 const WFORunRequest& req) const {
  // The candidates of one window share one load of its in-sample bars.
  ScanBars bars(engine);
  // The run captures bars and ctx by reference; both live in this frame until RunWalkForward
  // returns.
  const WFOComboRunFn run = [&](const ParamCombo* combo, const ParamLabScanRequest& r) {
    return RunComboOn(ctx, combo, r, &bars, true);
  };
  return RunWalkForward(ctx, progress, req, run, seed_source);
}

}  // namespace tamor::backtest
