/*
 * The parameter lab tunes an editor-form strategy by expanding each parameter range into a value
 * list, building combinations (a full grid, a random sample of the grid, or a Bayesian-style
 * search that samples as it goes) and backtesting each one. Every combination is written into a
 * fresh parse of the strategy document, converted and run through the linear engine. ScanBars
 * holds one loaded bar universe that all runs reuse as long as its warm-up covers theirs. RunScan
 * fixes the combinations first, loads bars once for the longest warm-up, runs the unpatched
 * default, then runs the trials on a small thread pool or in sequence. Finally it ranks the
 * records by the chosen metric and drops the failed ones. Progress counts the default run as step
 * 1 of n + 1.
 */
#include "engine/backtest/parameter_lab.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numeric>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "engine/backtest/sdl_adapter.h"
#include "engine/backtest/sdl_evaluator.h"

namespace tamor::backtest {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
// The upper limit on worker threads for a grid or random scan, whatever scan_workers asks for.
constexpr int kMaxScanWorkers = 4;

// NaN and infinite values are never whole, because fmod returns NaN for them.
bool IsWhole(double v) { return std::fmod(v, 1.0) == 0; }

// v rounded half away from zero to 6 decimals.
double Round6(double v) { return std::round(v * 1e6) / 1e6; }

// Expects non-negative lengths. The product clamps at the int64 maximum instead of overflowing.
int64_t SaturatingMul(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kMaxInt64 / b ? kMaxInt64 : a * b;
}

int64_t SaturatingInc(int64_t a) { return a == kMaxInt64 ? a : a + 1; }

// The length of a range's list from its bounds, for a list too long to expand; saturates, and
// an unbounded range (an infinite or NaN bound) counts as the largest length.
int64_t ArithmeticLength(double min, double max, double step, size_t expanded) {
  // A zero, negative or NaN step is treated as 1, as ExpandParamValues does, so the count matches
  // the list it describes.
  if (!(step > 0)) step = 1;
  const double n = std::floor((max + 1e-9 - min) / step) + 1;
  if (!(n < 9.2e18)) return kMaxInt64;
  return std::max(static_cast<int64_t>(std::max(n, 1.0)), static_cast<int64_t>(expanded));
}

// Scores as sort keys: NaN (a Sharpe ratio of a flat curve, say) ranks with the failures
// instead of breaking the ordering.
double SortKey(double score) { return std::isnan(score) ? -kInf : score; }

// Records by score, best first; ties keep their order.
void SortByScore(std::vector<ParamComboRecord>& records, std::string_view metric) {
  // Each score is computed once into a key. The stable sort then keeps tied records, including all
  // the -inf failures, in their original order.
  std::vector<std::pair<double, size_t>> keys(records.size());
  for (size_t i = 0; i < records.size(); ++i) keys[i] = {SortKey(ExtractMetricScore(records[i], metric)), i};
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<ParamComboRecord> sorted;
  sorted.reserve(records.size());
  for (const auto& k : keys) sorted.push_back(std::move(records[k.second]));
  records = std::move(sorted);
}

// A failed run keeps its combination and error message. Its metrics stay at their defaults, so it
// scores -inf.
ParamComboRecord ErrorRecord(const ParamCombo& combo, const Error& e) {
  return ParamComboRecord{.params = combo, .error = e.message()};
}

// A parameters value that is not an object is replaced by an empty object first, which discards
// that value.
void SetParam(FrontendComponent& c, const std::string& name, double value) {
  if (!c.parameters.is_object()) c.parameters = Json::object();
  c.parameters[name] = value;
}

bool Holds(const FrontendComponent& c, const std::string& name) {
  return c.parameters.is_object() && c.parameters.contains(name);
}

// Returns the first component with the id, or null when none has it.
FrontendComponent* FindComponent(std::vector<FrontendComponent>& list, std::string_view id) {
  for (FrontendComponent& c : list) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// Tables are searched in order: indicators, then conditions, then position strategies. The first
// id match wins. An unknown id changes nothing, and a parameter the component lacked is added.
void PatchComponentParam(FrontendSDL& doc, std::string_view id, const std::string& name, double value) {
  FrontendComponents& c = doc.components;
  FrontendComponent* target = FindComponent(c.indicators, id);
  if (target == nullptr) target = FindComponent(c.conditions, id);
  if (target == nullptr) target = FindComponent(c.position_strategies, id);
  if (target != nullptr) SetParam(*target, name, value);
}

// A bare name goes where it is unambiguous: the one component table holding it, else a signal.
void PatchBareParam(FrontendSDL& doc, const std::string& name, double value) {
  FrontendComponents& c = doc.components;
  std::vector<FrontendComponent*> holders;
  for (auto* list : {&c.indicators, &c.conditions, &c.position_strategies}) {
    for (FrontendComponent& comp : *list) {
      if (Holds(comp, name)) holders.push_back(&comp);
    }
  }
  // When no table holds the name, or more than one does, the entry signal gets it if it holds it,
  // then the exit signal. Otherwise the value is dropped.
  if (holders.size() == 1) {
    SetParam(*holders.front(), name, value);
  } else if (c.signals.entry && Holds(*c.signals.entry, name)) {
    SetParam(*c.signals.entry, name, value);
  } else if (c.signals.exit && Holds(*c.signals.exit, name)) {
    SetParam(*c.signals.exit, name, value);
  }
}

// Copies the market, symbols, dates and trading costs, but not the strategy, which each caller
// sets itself.
LinearRunConfig RunConfigFor(const ParamLabScanRequest& req) {
  LinearRunConfig cfg;
  cfg.market_id = req.market_id;
  cfg.symbols = req.symbols;
  cfg.start_date = req.start_date;
  cfg.end_date = req.end_date;
  cfg.precision = req.precision;
  cfg.initial_capital = req.initial_capital;
  cfg.commission = req.commission;
  cfg.slippage = req.slippage;
  cfg.position_size = req.position_size;
  return cfg;
}

// A null combination, as in the default run, leaves params empty.
ParamComboRecord RecordOf(const ParamCombo* combo, const LinearResult& r) {
  ParamComboRecord rec;
  if (combo != nullptr) rec.params = *combo;
  rec.total_return = r.total_return_pct;
  rec.sharpe = r.sharpe_ratio;
  rec.max_drawdown = r.max_drawdown_pct;
  rec.win_rate = r.win_rate_pct;
  rec.total_trades = r.total_trades;
  return rec;
}

// Warm-up the document with combo written in needs; 0 when it does not patch.
int64_t ComboWarmup(const ParamLabScanRequest& req, const ParamCombo* combo) {
  auto doc = PatchedSDL(req.sdl_strategy, combo);
  return doc ? WarmupFor(*doc) : 0;
}

// The fields that decide which bars a load returns. ScanBars checks precision separately.
bool SameRequestBars(const LinearUniverse& u, const ParamLabScanRequest& req) {
  return u.market_id == req.market_id && u.configured_symbols == req.symbols && u.start_date == req.start_date &&
         u.end_date == req.end_date;
}

}  // namespace

// ---- JSON --------------------------------------------------------------------------------------

Status FromJson(const Json& j, ParamRange& out) {
  // The range is parsed into a local and assigned only on success, so a failed parse leaves out
  // unchanged.
  ParamRange r;
  ObjectReader rd(j, "ParamRange");
  rd("min", r.min)("max", r.max)("step", r.step);
  TAMOR_TRY(rd.status());
  out = r;
  return Ok();
}

Status FromJson(const Json& j, ParamLabScanRequest& out) {
  // The request is parsed into a local and moved into out only on success.
  ParamLabScanRequest q;
  ObjectReader r(j, "ParamLabScanRequest");
  r("market_id", q.market_id)("symbols", q.symbols)("start_date", q.start_date)("end_date", q.end_date)(
      "precision", q.precision)("initial_capital", q.initial_capital)("commission", q.commission)(
      "slippage", q.slippage)("position_size", q.position_size)("sdl_strategy", q.sdl_strategy)(
      "param_ranges", q.param_ranges)("search_mode", q.search_mode)("n_trials", q.n_trials)("metric", q.metric)(
      "strategy_id", q.strategy_id)("strategy_name", q.strategy_name);
  TAMOR_TRY(r.status());
  out = std::move(q);
  return Ok();
}

OJson ToJson(const ParamRange& r) {
  OJson j = OJson::object();
  j["min"] = r.min;
  j["max"] = r.max;
  j["step"] = r.step;
  return j;
}

namespace {

OJson RangesJson(const ParamRanges& ranges) {
  OJson j = OJson::object();
  for (const auto& [path, r] : ranges) j[path] = ToJson(r);
  return j;
}

}  // namespace

OJson ParamComboJson(const ParamCombo& combo) {
  OJson j = OJson::object();
  for (const auto& [path, v] : combo) j[path] = v;
  return j;
}

OJson ToJson(const ParamLabScanRequest& r) {
  OJson j = OJson::object();
  j["market_id"] = r.market_id;
  j["symbols"] = r.symbols;
  j["start_date"] = r.start_date;
  j["end_date"] = r.end_date;
  j["precision"] = r.precision;
  j["initial_capital"] = r.initial_capital;
  j["commission"] = r.commission;
  j["slippage"] = r.slippage;
  j["position_size"] = r.position_size;
  j["sdl_strategy"] = OJson(r.sdl_strategy);
  j["param_ranges"] = RangesJson(r.param_ranges);
  j["search_mode"] = r.search_mode;
  j["n_trials"] = r.n_trials;
  j["metric"] = r.metric;
  // The strategy id and name are left out of the JSON when empty.
  PutOmitEmpty(j, "strategy_id", r.strategy_id);
  PutOmitEmpty(j, "strategy_name", r.strategy_name);
  return j;
}

OJson ToJson(const ParamComboRecord& r) {
  OJson j = OJson::object();
  j["params"] = ParamComboJson(r.params);
  j["total_return"] = r.total_return;
  j["sharpe"] = r.sharpe;
  j["max_drawdown"] = r.max_drawdown;
  j["win_rate"] = r.win_rate;
  j["total_trades"] = r.total_trades;
  // The error field appears only for failed runs.
  PutOmitEmpty(j, "error", r.error);
  return j;
}

OJson ToJson(const ParamLabScanResult& r) {
  OJson j = OJson::object();
  j["experiment_type"] = r.experiment_type;
  j["metric"] = r.metric;
  j["param_grid"] = RangesJson(r.param_grid);
  OJson results = OJson::array();
  for (const ParamComboRecord& rec : r.results) results.push_back(ToJson(rec));
  j["results"] = std::move(results);
  j["best_params"] = ParamComboJson(r.best_params);
  j["best_metric_value"] = r.best_metric_value;
  // default_metrics is written only when a default run is present.
  if (r.default_metrics) j["default_metrics"] = ToJson(*r.default_metrics);
  j["elapsed_ms"] = r.elapsed_ms;
  return j;
}

// ---- Value lists and combinations --------------------------------------------------------------

std::vector<double> ExpandParamValues(bool is_int, double min, double max, double step, size_t max_values) {
  if (!(step > 0)) step = 1;
  std::vector<double> out;
  // The sum accumulates; recomputing min + k * step would give other values.
  for (double v = min; v <= max + 1e-9 && out.size() < max_values; v += step) {
    // Rounding removes accumulated drift: 0.1 + 0.1 + 0.1 becomes 0.3 after Round6.
    out.push_back(is_int ? std::round(v) : Round6(v));
  }
  if (out.empty()) out.push_back(min);
  return out;
}

ParamValueLists ExpandParamValueLists(const ParamRanges& ranges) {
  ParamValueLists lists;
  for (const auto& [path, r] : ranges) {
    // A range is integer only when its min, step and max are all whole. Unlike ExpandParamGrid,
    // this passes no cap and checks no combination limit.
    lists[path] = ExpandParamValues(IsWhole(r.min) && IsWhole(r.step) && IsWhole(r.max), r.min, r.max, r.step);
  }
  return lists;
}

// Suppose the limit were 1000. A first range of 10 values leaves room 100, so the next list is cut
// at 101 values. If it fills that cap, its true length comes from ArithmeticLength, and the
// product, 10 times that length, exceeds the limit and fails.
Result<ParamValueLists> ExpandParamGrid(const ParamRanges& ranges) {
  ParamValueLists lists;
  int64_t product = 1;
  for (const auto& [path, r] : ranges) {
    const bool is_int = IsWhole(r.min) && IsWhole(r.step) && IsWhole(r.max);
    // Only as many values as can still keep the product within the limit, plus one to see it
    // pass; once it has passed, lists are only counted.
    const int64_t room = product > kMaxParamCombinations ? 0 : kMaxParamCombinations / product;
    const size_t cap = static_cast<size_t>(room) + 1;
    std::vector<double> values = ExpandParamValues(is_int, r.min, r.max, r.step, cap);
    // A list that reached the cap was cut short, so its length is computed from the bounds instead
    // of counted.
    const int64_t length = values.size() < cap ? static_cast<int64_t>(values.size())
                                               : ArithmeticLength(r.min, r.max, r.step, values.size());
    product = SaturatingMul(product, length);
    lists[path] = std::move(values);
  }
  if (product > kMaxParamCombinations) {
    return Failf("param combinations {} exceed limit {}", product, kMaxParamCombinations);
  }
  return lists;
}

std::vector<ParamCombo> CartesianProduct(const ParamValueLists& lists) {
  std::vector<ParamCombo> out;
  // No ranges yield no combinations, not a single empty one.
  if (lists.empty()) return out;
  std::vector<const std::pair<const std::string, std::vector<double>>*> paths;
  size_t total = 1;
  for (const auto& entry : lists) {
    paths.push_back(&entry);
    total *= entry.second.size();
  }
  out.reserve(total);
  std::vector<size_t> at(paths.size(), 0);
  // The positions in at work like an odometer. Paths follow the map's key order. For {a: [1, 2],
  // b: [5, 6]} the output is (1,5), (1,6), (2,5), (2,6).
  for (size_t n = 0; n < total; ++n) {
    ParamCombo c;
    for (size_t p = 0; p < paths.size(); ++p) c.emplace(paths[p]->first, paths[p]->second[at[p]]);
    out.push_back(std::move(c));
    // The last path moves fastest.
    for (size_t p = paths.size(); p-- > 0;) {
      if (++at[p] < paths[p]->second.size()) break;
      at[p] = 0;
    }
  }
  return out;
}

// Seeds from the wall clock in nanoseconds, so unseeded runs differ from each other.
uint64_t TimeSeed() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Builds the whole grid, shuffles an index permutation from the back and takes the first n. An n
// at or above the grid size returns the grid in its original order. An n of zero or less returns
// nothing.
std::vector<ParamCombo> RandomSampleCombos(const ParamValueLists& lists, int64_t n, ParamRng& rng) {
  std::vector<ParamCombo> grid = CartesianProduct(lists);
  if (n >= static_cast<int64_t>(grid.size())) return grid;
  if (n <= 0) return {};
  std::vector<size_t> perm(grid.size());
  std::iota(perm.begin(), perm.end(), size_t{0});
  for (size_t i = perm.size() - 1; i > 0; --i) std::swap(perm[i], perm[UniformIndex(rng, i + 1)]);
  std::vector<ParamCombo> out;
  out.reserve(static_cast<size_t>(n));
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) out.push_back(std::move(grid[perm[i]]));
  return out;
}

// The grid limit is checked for every mode before any sampling.
Result<std::vector<ParamCombo>> GenerateParamCombos(std::string_view mode, const ParamRanges& ranges,
                                                    int64_t trials, uint64_t seed) {
  TAMOR_ASSIGN(const ParamValueLists lists, ExpandParamGrid(ranges));
  if (mode == "random") {
    ParamRng rng(seed);
    // Random mode draws 20 combinations when trials is below 1.
    return RandomSampleCombos(lists, trials < 1 ? 20 : trials, rng);
  }
  // Bayesian mode produces no combinations up front. It chooses each trial during the run instead.
  if (mode == "bayesian") return std::vector<ParamCombo>{};
  return CartesianProduct(lists);
}

// ---- Writing a combination into the document -----------------------------------------------

void PatchFrontendSDL(FrontendSDL& doc, const ParamCombo& combo) {
  // Splits at the first dot: "id.name" targets the component with that id, and the name may itself
  // contain dots. A name without a dot goes to PatchBareParam.
  for (const auto& [path, value] : combo) {
    const size_t dot = path.find('.');
    if (dot == std::string::npos) {
      PatchBareParam(doc, path, value);
    } else {
      PatchComponentParam(doc, std::string_view(path).substr(0, dot), path.substr(dot + 1), value);
    }
  }
}

Status CheckEditorForm(const Json& raw) {
  const Json* components = FindKey(raw, "components");
  if (components == nullptr || components->is_null()) {
    return Fail("sdl_strategy must be in the editor form (with \"components\") for the parameter lab");
  }
  return Ok();
}

// Parses the raw document on every call, so each combination patches a fresh copy. A null or empty
// combination converts the document unchanged.
Result<SDLStrategyDef> PatchedSDL(const Json& raw, const ParamCombo* combo) {
  TAMOR_TRY(CheckEditorForm(raw));
  FrontendSDL doc;
  TAMOR_TRY(FromJson(raw, doc));
  if (combo != nullptr && !combo->empty()) PatchFrontendSDL(doc, *combo);
  return ConvertFrontendSDL(doc);
}

// Failed runs and runs with no trades score -inf and rank below every real score. Drawdown is
// negated as an absolute value, so -5 beats -20. An unknown metric falls back to total return.
double ExtractMetricScore(const ParamComboRecord& r, std::string_view metric) {
  if (!r.error.empty() || r.total_trades < 1) return -kInf;
  if (metric == "sharpe") return r.sharpe;
  if (metric == "win_rate") return r.win_rate;
  if (metric == "max_drawdown") return -std::abs(r.max_drawdown);
  return r.total_return;
}

// ---- The Bayesian search ----------------------------------------------------------------------

ParamCombo RandomCombo(const ParamValueLists& lists, ParamRng& rng) {
  ParamCombo c;
  for (const auto& [path, values] : lists) c.emplace(path, values[UniformIndex(rng, values.size())]);
  return c;
}

// Sorts records in place, which reorders the caller's records. The anchor comes from the best
// quarter, at least one record: 8 records give a pool of 2. For each path, the anchor's value is
// snapped to the nearest value in the list, with the first of two equally near values kept. It is
// used with probability 0.7, otherwise a random value is drawn. A path the anchor lacks always
// gets a random value.
ParamCombo WeightedCombo(std::vector<ParamComboRecord>& records, const ParamValueLists& lists,
                         std::string_view metric, ParamRng& rng) {
  SortByScore(records, metric);
  const size_t pool = std::max<size_t>(1, records.size() / 4);
  const ParamCombo& anchor = records[UniformIndex(rng, pool)].params;
  ParamCombo c;
  for (const auto& [path, values] : lists) {
    auto it = anchor.find(path);
    if (it != anchor.end()) {
      size_t nearest = 0;
      for (size_t i = 1; i < values.size(); ++i) {
        if (std::abs(values[i] - it->second) < std::abs(values[nearest] - it->second)) nearest = i;
      }
      if (UniformUnit(rng) < 0.7) {
        c.emplace(path, values[nearest]);
        continue;
      }
    }
    c.emplace(path, values[UniformIndex(rng, values.size())]);
  }
  return c;
}

// The first n / 5 trials, 6 of 30, are random, and later ones anchor on good earlier records. A
// failed run becomes an error record. The best changes only on a strictly higher score, so the
// first of equal scores stays and a NaN never wins. Cancellation ends the loop early with fewer
// records.
BayesianOutcome BayesianSearch(const Context& ctx, const ParamValueLists& lists, int64_t n, std::string_view metric,
                               uint64_t seed, const ComboRunFn& run, const TrialProgressFn& progress) {
  ParamRng rng(seed);
  BayesianOutcome out;
  for (int64_t j = 0; j < n && !ctx.Done();) {
    ParamCombo combo = j >= n / 5 && !out.records.empty() ? WeightedCombo(out.records, lists, metric, rng)
                                                          : RandomCombo(lists, rng);
    auto r = run(combo);
    out.records.push_back(r ? std::move(*r) : ErrorRecord(combo, r.error()));
    const double score = ExtractMetricScore(out.records.back(), metric);
    if (score > out.best_score) {
      out.best_score = score;
      out.best = std::move(combo);
    }
    ++j;
    // Progress receives the 1-based count of finished trials.
    if (progress) progress(j, n, out.records.back());
  }
  return out;
}

// ---- Shared bars ----------------------------------------------------------------------------

int64_t WarmupFor(const SDLStrategyDef& doc) {
  auto ev = NewSDLEvaluator(doc);
  return ev ? ev->WarmupNeeded() : 0;
}

// The held universe is reused only for the same market, symbols and dates, at least the needed
// warm-up and the same precision.
const LinearUniverse* ScanBars::Find(const ParamLabScanRequest& req, int64_t need) const {
  if (universe_ && SameRequestBars(*universe_, req) && universe_->warmup_bars >= need &&
      precision_ == req.precision) {
    return universe_.get();
  }
  return nullptr;
}

void ScanBars::Reserve(const Context& ctx, const ParamLabScanRequest& req, int64_t need) {
  // For example, bars loaded with a warm-up of 20 and a need of 21 reload with 40.
  if (Find(req, need) != nullptr) return;
  // Growing by doubling bounds the reloads of a search whose warm-up needs rise one by one; a
  // longer warm-up than a run needs changes nothing, the run feeds only its own.
  if (universe_ && SameRequestBars(*universe_, req) && precision_ == req.precision) {
    need = std::max(need, universe_->warmup_bars > kMaxInt64 / 2 ? kMaxInt64 : universe_->warmup_bars * 2);
  }
  // Dropped before loading, so a failed load leaves nothing. Find then returns null, and runs fall
  // back to loading their own bars.
  universe_.reset();
  LinearRunConfig cfg = RunConfigFor(req);
  ApplyLinearDefaults(cfg);
  auto u = LoadLinearUniverse(ctx, engine_->Repo(), cfg, need);
  if (!u) return;
  universe_ = std::move(*u);
  precision_ = req.precision;
}

// ---- The runner -----------------------------------------------------------------------------

Result<ParamComboRecord> ParamLabRunner::RunComboOn(const Context& ctx, const ParamCombo* combo,
                                                    const ParamLabScanRequest& req, ScanBars* bars,
                                                    bool grow) const {
  // With bars, the run needs this combination's warm-up. With grow, Reserve may reload first.
  // Without a matching universe, engine.Run loads the bars itself.
  TAMOR_ASSIGN(SDLStrategyDef doc, PatchedSDL(req.sdl_strategy, combo));
  LinearRunConfig cfg = RunConfigFor(req);
  cfg.sdl_strategy = std::move(doc);
  const LinearUniverse* universe = nullptr;
  if (bars != nullptr) {
    const int64_t need = WarmupFor(cfg.sdl_strategy);
    // Reserve replaces the held universe. RunCombos shares one ScanBars across threads, so it
    // passes grow as false and only reads.
    if (grow) bars->Reserve(ctx, req, need);
    universe = bars->Find(req, need);
  }
  TAMOR_ASSIGN(const LinearResult r, universe ? engine.RunLoaded(ctx, cfg, *universe) : engine.Run(ctx, cfg));
  return RecordOf(combo, r);
}

Result<ParamComboRecord> ParamLabRunner::RunCombo(const Context& ctx, const ParamCombo* combo,
                                                  const ParamLabScanRequest& req) const {
  // Runs without shared bars, so every call loads its own.
  return RunComboOn(ctx, combo, req, nullptr, false);
}

BayesianOutcome ParamLabRunner::RunBayesianOn(const Context& ctx, const ParamValueLists& lists, int64_t n,
                                              std::string_view metric, const TrialProgressFn& progress,
                                              const ParamLabScanRequest& req, ScanBars& bars) const {
  // Trials run one after another, so each may grow the shared bars.
  const ComboRunFn run = [&](const ParamCombo& combo) { return RunComboOn(ctx, &combo, req, &bars, true); };
  return BayesianSearch(ctx, lists, n, metric, seed_source(), run, progress);
}

BayesianOutcome ParamLabRunner::RunBayesian(const Context& ctx, const ParamValueLists& lists, int64_t n,
                                            std::string_view metric, const TrialProgressFn& progress,
                                            const ParamLabScanRequest& req) const {
  // A fresh ScanBars that starts empty and loads on the first trial.
  ScanBars bars(engine);
  return RunBayesianOn(ctx, lists, n, metric, progress, req, bars);
}

// Workers claim combinations through the atomic next counter and write each record to its own
// slot, so results keep combination order. Best and best_score are updated under best_mu. Progress
// runs outside the lock and may be called from several threads at once. It reports done + 1 of n +
// 1 because step 1 was the default run.
std::vector<ParamComboRecord> ParamLabRunner::RunCombos(const Context& ctx, const std::vector<ParamCombo>& combos,
                                                        const ParamLabScanRequest& req, ScanBars& bars,
                                                        std::string_view metric, const ParamLabProgressFn& progress,
                                                        ParamCombo& best, double& best_score) const {
  const size_t n = combos.size();
  const int64_t total = SaturatingInc(static_cast<int64_t>(n));
  std::vector<ParamComboRecord> slots(n);
  std::atomic<size_t> next{0};
  std::atomic<int64_t> finished{0};
  std::mutex best_mu;

  auto work = [&] {
    while (!ctx.Done()) {
      const size_t i = next.fetch_add(1);
      if (i >= n) return;
      auto r = RunComboOn(ctx, &combos[i], req, &bars, false);
      slots[i] = r ? std::move(*r) : ErrorRecord(combos[i], r.error());
      const double score = ExtractMetricScore(slots[i], metric);
      {
        std::lock_guard lock(best_mu);
        if (score > best_score) {
          best_score = score;
          best = combos[i];
        }
      }
      const int64_t done = finished.fetch_add(1) + 1;
      if (progress) progress(done + 1, total, slots[i]);
    }
  };

  // For example, scan_workers 8 with 3 combinations gives min(3, 4) = 3 workers. The calling
  // thread is one of them.
  const size_t workers = std::min<size_t>(n, static_cast<size_t>(std::clamp(scan_workers, 1, kMaxScanWorkers)));
  {
    std::vector<std::jthread> pool;
    // The scan's own workers share the cores out: each run keeps to its worker's thread.
    const auto on_one_thread = [&] {
      std::optional<LinearSignalsOnThisThread> scope;
      if (workers > 1) scope.emplace();
      work();
    };
    for (size_t w = 1; w < workers; ++w) pool.emplace_back(on_one_thread);
    on_one_thread();
  }  // joins
  return slots;
}

Result<ParamLabScanResult> ParamLabRunner::RunScan(const Context& ctx, const ParamLabProgressFn& progress,
                                                   const ParamLabScanRequest& req) const {
  const auto started = std::chrono::steady_clock::now();
  // Missing values fall back to the total_return metric and grid mode.
  const std::string metric = req.metric.empty() ? "total_return" : req.metric;
  const std::string mode = req.search_mode.empty() ? "grid" : req.search_mode;
  const bool bayesian = mode == "bayesian";
  TAMOR_TRY(CheckEditorForm(req.sdl_strategy));

  // The combinations are known before the default run so that one load serves them all: the
  // bars are loaded with the longest warm-up any of them needs.
  Result<ParamValueLists> lists = ParamValueLists{};
  Result<std::vector<ParamCombo>> combos = std::vector<ParamCombo>{};
  if (bayesian) {
    lists = ExpandParamGrid(req.param_ranges);
  } else {
    // An error from generating combinations is held until after the default run and is returned
    // only then.
    combos = GenerateParamCombos(mode, req.param_ranges, req.n_trials, seed_source());
  }
  // For grid and random scans, need ends at the largest warm-up among the default and every
  // combination. Bayesian scans start with the default's warm-up and grow as trials need more.
  int64_t need = ComboWarmup(req, nullptr);
  if (combos) {
    for (const ParamCombo& c : *combos) need = std::max(need, ComboWarmup(req, &c));
  }
  ScanBars bars(engine);
  bars.Reserve(ctx, req, need);

  // Only the sequential Bayesian path may grow the bars here. The grid path relies on the load
  // just made.
  auto default_run = RunComboOn(ctx, nullptr, req, &bars, bayesian);
  if (!default_run) return WrapErr(default_run.error(), "default run");

  std::vector<ParamComboRecord> records;
  ParamCombo best;
  double best_score = -kInf;
  if (bayesian) {
    if (!lists) return std::unexpected(lists.error());
    // Bayesian mode runs 30 trials when n_trials is below 1.
    const int64_t n = req.n_trials < 1 ? 30 : req.n_trials;
    const int64_t total = SaturatingInc(n);
    if (progress) progress(1, total, *default_run);
    TrialProgressFn trial_progress;
    if (progress) {
      // Trial j is reported as step j + 1 because step 1 was the default run.
      trial_progress = [&](int64_t j, int64_t, const ParamComboRecord& r) { progress(SaturatingInc(j), total, r); };
    }
    BayesianOutcome found = RunBayesianOn(ctx, *lists, n, metric, trial_progress, req, bars);
    records = std::move(found.records);
    best = std::move(found.best);
    best_score = found.best_score;
  } else {
    if (!combos) return std::unexpected(combos.error());
    if (progress) progress(1, SaturatingInc(static_cast<int64_t>(combos->size())), *default_run);
    records = RunCombos(ctx, *combos, req, bars, metric, progress, best, best_score);
  }

  SortByScore(records, metric);
  // Failed runs are sorted last and then removed. Only runs that finished appear in the results.
  std::erase_if(records, [](const ParamComboRecord& r) { return !r.error.empty(); });

  ParamLabScanResult out;
  out.experiment_type = mode;
  out.metric = metric;
  out.param_grid = req.param_ranges;
  out.results = std::move(records);
  // The best is reported only when some run scored above -inf.
  if (best_score != -kInf) {
    out.best_params = std::move(best);
    out.best_metric_value = best_score;
  }
  out.default_metrics = std::move(*default_run);
  out.elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  return out;
}

}  // namespace tamor::backtest
