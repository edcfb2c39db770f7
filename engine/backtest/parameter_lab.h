// The parameter lab: tunes the numeric parameters of an editor-form strategy document.
//
// The caller names parameters by path and gives each a range; the lab expands the ranges into
// value lists, picks combinations by a search mode ("grid", "random" or "bayesian"), writes
// each combination into a copy of the document, backtests it with the portfolio engine over
// the request's symbols and dates, and ranks the combinations by one metric.
//
// Paths: a bare parameter name ("period"), or a component id, a point and a parameter name
// ("sma_1.period"); only the first point splits.
//
// One scan loads its symbols' bars once and every combination reads them (read only), instead
// of reloading every symbol per combination. Grid and random scans run at most 4 combinations
// at a time on a small pool of workers; the Bayesian search and walk-forward analysis
// (walk_forward.h) run on the caller's thread.
//
// Random draws come from a std::mt19937_64 with our own index and unit draws, seeded at each
// use from the runner's seed source (the current time in nanoseconds unless a caller, such as a
// test, sets a fixed one).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backtest/linear_engine.h"
#include "engine/common/random.h"
#include "engine/backtest/sdl_types.h"
#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/data/market_store.h"

namespace tamor::backtest {

// The most combinations a grid may hold (this many is allowed).
inline constexpr int64_t kMaxParamCombinations = 2000;

// One parameter's range: "min", "max", "step".
struct ParamRange {
  double min = 0;
  double max = 0;
  double step = 0;

  friend bool operator==(const ParamRange&, const ParamRange&) = default;
};

// Path -> range, and path -> values; keys in byte-wise order, which is the order every
// combination generator walks them in.
using ParamRanges = std::map<std::string, ParamRange>;
using ParamValueLists = std::map<std::string, std::vector<double>>;
// One combination: path -> value.
using ParamCombo = std::map<std::string, double>;

struct ParamLabScanRequest {
  int64_t market_id = 0;                // "market_id"
  std::vector<std::string> symbols{};   // "symbols"
  std::string start_date{};             // "start_date": "YYYY-MM-DD"
  std::string end_date{};               // "end_date"
  std::string precision{};              // "precision": handed to the engine
  double initial_capital = 0;           // "initial_capital": the engine applies its defaults
  double commission = 0;                // "commission"
  double slippage = 0;                  // "slippage"
  double position_size = 0;             // "position_size"
  Json sdl_strategy{};                  // "sdl_strategy": raw, read as the editor form
  ParamRanges param_ranges{};           // "param_ranges"
  std::string search_mode{};            // "search_mode": "grid" (also empty/unknown), "random", "bayesian"
  int64_t n_trials = 0;                 // "n_trials": random below 1: 20; bayesian below 1: 30
  std::string metric{};                 // "metric": empty means "total_return"
  int64_t strategy_id = 0;              // "strategy_id", omitted when 0; for the caller
  std::string strategy_name{};          // "strategy_name", omitted when empty; for the caller
};

// The outcome of one combination; params is empty for the default run.
struct ParamComboRecord {
  ParamCombo params{};       // "params"
  double total_return = 0;   // "total_return": percent
  double sharpe = 0;         // "sharpe"
  double max_drawdown = 0;   // "max_drawdown": percent
  double win_rate = 0;       // "win_rate": percent
  int64_t total_trades = 0;  // "total_trades"
  std::string error{};       // "error", omitted when empty

  friend bool operator==(const ParamComboRecord&, const ParamComboRecord&) = default;
};

struct ParamLabScanResult {
  std::string experiment_type{};                    // "experiment_type": the mode as used
  std::string metric{};                             // "metric": the metric as used
  ParamRanges param_grid{};                         // "param_grid": the request's ranges
  std::vector<ParamComboRecord> results{};          // "results": best first, failures left out
  ParamCombo best_params{};                         // "best_params": empty when nothing traded
  double best_metric_value = 0;                     // "best_metric_value": 0 when nothing traded
  std::optional<ParamComboRecord> default_metrics{};  // "default_metrics", omitted when absent
  int64_t elapsed_ms = 0;                           // "elapsed_ms"
};

// Keys matched as the engine's JSON rules say; the tables "param_ranges" and their keys exactly.
Status FromJson(const Json& j, ParamRange& out);
Status FromJson(const Json& j, ParamLabScanRequest& out);
OJson ToJson(const ParamRange& r);
OJson ToJson(const ParamLabScanRequest& r);
OJson ToJson(const ParamComboRecord& r);
// Non-finite numbers stay (DumpJson writes them as null).
OJson ToJson(const ParamLabScanResult& r);
// A combination as an object of path -> number.
OJson ParamComboJson(const ParamCombo& combo);

// ---- Value lists and combinations --------------------------------------------------------------

// The values of one range: from min by step (a step of 0 or less, or NaN, becomes 1) while
// the running sum is <= max + 1e-9; each value rounded to a whole number when is_int, else to 6
// decimals; min alone when min is above max. Expansion stops once the list holds max_values
// values, so an unbounded range (an infinite bound, a step lost in rounding) ends.
std::vector<double> ExpandParamValues(bool is_int, double min, double max, double step,
                                      size_t max_values = static_cast<size_t>(kMaxParamCombinations) + 1);

// Every range's values; a range is whole-numbered when min, max and step all are.
ParamValueLists ExpandParamValueLists(const ParamRanges& ranges);

// The value lists, or "param combinations %d exceed limit %d" when the product of their
// lengths is above kMaxParamCombinations. The product saturates, and a list too long to
// expand counts with its arithmetic length (saturated as well).
Result<ParamValueLists> ExpandParamGrid(const ParamRanges& ranges);

// Nested loops over the lists, the first path outermost; no paths give no combinations. Every
// combination is built, so the lists should have passed ExpandParamGrid.
std::vector<ParamCombo> CartesianProduct(const ParamValueLists& lists);

// A fresh seed from the current time in nanoseconds.
uint64_t TimeSeed();

using ParamRng = std::mt19937_64;  // drawn from with UniformIndex / UniformUnit (common/random.h)

// n combinations: the whole grid in grid order when n is at least its size; otherwise the
// first n of a random permutation of the grid (Fisher-Yates from the last index down), in
// permutation order, so no combination repeats.
std::vector<ParamCombo> RandomSampleCombos(const ParamValueLists& lists, int64_t n, ParamRng& rng);

// The combinations a grid or random scan runs, after ExpandParamGrid (whose error is returned
// unchanged): "random" samples trials (below 1: 20) with a generator seeded from seed;
// "bayesian" gives none (the search proposes its own); any other mode the whole grid.
Result<std::vector<ParamCombo>> GenerateParamCombos(std::string_view mode, const ParamRanges& ranges,
                                                    int64_t trials, uint64_t seed);

// ---- Writing a combination into the document -----------------------------------------------

// Sets every entry of combo in the editor form, as numbers. "id.name": the first indicator,
// else condition, else position strategy with that id gets the parameter (an unknown id
// changes nothing). A bare name: the one component table that holds it, else (none or several)
// the entry signal's table when it holds it, else the exit signal's, else nowhere.
void PatchFrontendSDL(FrontendSDL& doc, const ParamCombo& combo);

// The raw document decoded as the editor form, patched (combo may be null) and converted to
// the engine form. A document without "components" fails: it is in the engine form, which
// cannot be patched and would run as an empty strategy.
Result<SDLStrategyDef> PatchedSDL(const Json& raw, const ParamCombo* combo);

// Score of a record, higher is better: negative infinity for an error or no trade; "sharpe",
// "win_rate", "max_drawdown" (minus its absolute value), anything else the total return.
double ExtractMetricScore(const ParamComboRecord& r, std::string_view metric);

// ---- The search the lab calls Bayesian ------------------------------------------------------
//
// A sequential elitist search: the first n / 5 trials draw every value uniformly; each later
// trial picks an anchor among the best quarter of the records so far and, path by path, keeps
// the value nearest the anchor's with probability 0.7, else draws it uniformly.

// A uniformly drawn value of every list, in path order.
ParamCombo RandomCombo(const ParamValueLists& lists, ParamRng& rng);

// Sorts records by score, best first (ties keep their order), then proposes from an anchor
// drawn uniformly among the first max(1, size / 4).
ParamCombo WeightedCombo(std::vector<ParamComboRecord>& records, const ParamValueLists& lists,
                         std::string_view metric, ParamRng& rng);

struct BayesianOutcome {
  std::vector<ParamComboRecord> records{};  // in run order, as re-sorted by later proposals
  ParamCombo best{};                        // empty when nothing scored above -inf
  double best_score = -std::numeric_limits<double>::infinity();
};

// Runs one combination; an error becomes the combination's record with that error text.
using ComboRunFn = std::function<Result<ParamComboRecord>(const ParamCombo& combo)>;
// After trial j (from 1) of n, with its record.
using TrialProgressFn = std::function<void(int64_t done, int64_t total, const ParamComboRecord& record)>;

// n trials while ctx is not cancelled, with a generator seeded from seed.
BayesianOutcome BayesianSearch(const Context& ctx, const ParamValueLists& lists, int64_t n, std::string_view metric,
                               uint64_t seed, const ComboRunFn& run, const TrialProgressFn& progress = nullptr);

// ---- The runner -----------------------------------------------------------------------------

// Progress of a scan: finished runs (the default run counts as the first), all runs, and the
// record just finished. Grid and random scans call it from their workers, at once and out of
// order; it must be safe for that.
using ParamLabProgressFn = std::function<void(int64_t done, int64_t total, const ParamComboRecord& record)>;

struct WFORunRequest;
struct WFOWindowResult;
struct ParamLabWFOResult;
// After each window that gave a result: its number, the number of windows, the result.
using WFOProgressFn = std::function<void(int64_t window, int64_t windows, const WFOWindowResult& result)>;

// The bars of one request's symbols and dates, loaded once for many runs. Reserve is for one
// thread at a time; Find may be called from any number of threads between Reserves.
class ScanBars {
 public:
  explicit ScanBars(const LinearEngine& engine) : engine_(&engine) {}

  // Makes sure the loaded bars fit req's market, symbols, dates and precision with at least
  // need warm-up bars, loading them when not. A failed load leaves nothing loaded (the runs
  // then load their own and meet the same error).
  void Reserve(const Context& ctx, const ParamLabScanRequest& req, int64_t need);
  // The loaded bars when they fit, else null.
  const LinearUniverse* Find(const ParamLabScanRequest& req, int64_t need) const;

 private:
  const LinearEngine* engine_;
  std::shared_ptr<const LinearUniverse> universe_;
  std::string precision_;  // the request's precision text the bars were loaded for
};

// Serves one scan or one walk-forward run at a time; repo must outlive it and accept
// concurrent loads.
class ParamLabRunner {
 public:
  explicit ParamLabRunner(data::BarRepository& repo) : engine(repo) {}

  LinearEngine engine;
  // Where each use of randomness takes its seed; the current time unless set.
  std::function<uint64_t()> seed_source = &TimeSeed;
  // Combinations run at once by a grid or random scan (values below 1 count as 1).
  int scan_workers = 4;

  // The default run (the strategy as written; its failure ends the scan with "default run:
  // <cause>"), then the combinations of the mode, ranked. Fails before any run with the
  // editor-form error of CheckEditorForm and, after the default run, with the grid limit
  // error. A cancelled scan starts no new combination and returns what it has, with empty
  // records where combinations never ran.
  Result<ParamLabScanResult> RunScan(const Context& ctx, const ParamLabProgressFn& progress,
                                     const ParamLabScanRequest& req) const;

  // One backtest of the document with combo written in (null: as written) over the request's
  // symbols, dates, precision, capital, costs and size; nothing else is set. It loads its own
  // bars.
  Result<ParamComboRecord> RunCombo(const Context& ctx, const ParamCombo* combo,
                                    const ParamLabScanRequest& req) const;

  // The Bayesian search over the request, every trial as RunCombo (sharing one load).
  BayesianOutcome RunBayesian(const Context& ctx, const ParamValueLists& lists, int64_t n, std::string_view metric,
                              const TrialProgressFn& progress, const ParamLabScanRequest& req) const;

  // Walk-forward analysis (walk_forward.h); runs on the caller's thread.
  Result<ParamLabWFOResult> RunWFO(const Context& ctx, const WFOProgressFn& progress,
                                   const WFORunRequest& req) const;

 private:
  // As RunCombo over bars shared by many runs (null: none). With grow (sequential callers
  // only) the bars are loaded or reloaded when they do not fit; without it they are only
  // read, and a run they do not fit loads its own.
  Result<ParamComboRecord> RunComboOn(const Context& ctx, const ParamCombo* combo, const ParamLabScanRequest& req,
                                      ScanBars* bars, bool grow) const;
  BayesianOutcome RunBayesianOn(const Context& ctx, const ParamValueLists& lists, int64_t n, std::string_view metric,
                                const TrialProgressFn& progress, const ParamLabScanRequest& req,
                                ScanBars& bars) const;
  // Runs the combinations on the workers into their slots and keeps the best.
  std::vector<ParamComboRecord> RunCombos(const Context& ctx, const std::vector<ParamCombo>& combos,
                                          const ParamLabScanRequest& req, ScanBars& bars, std::string_view metric,
                                          const ParamLabProgressFn& progress, ParamCombo& best,
                                          double& best_score) const;
};

// Fails unless the raw document is in the editor form (a "components" member that is not
// null): the lab writes parameters only into the editor form, and an engine-form document
// read as the editor form is an empty strategy that never trades.
Status CheckEditorForm(const Json& raw);

// Warm-up bars a run of the document needs; 0 when the evaluator refuses it.
int64_t WarmupFor(const SDLStrategyDef& doc);

}  // namespace tamor::backtest
