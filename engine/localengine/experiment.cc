/*
 * Converts saved parameter-lab experiments between three forms: the request JSON, the texts of a
 * stored row, and the view the lab reads. It also carries out the Engine's save, list, get and
 * delete calls on the user database. On save, FromJson checks a request and SaveParamExperiment
 * turns it into a row: absent parts become "null", config becomes "{}", and MarshalWFOJSON packs
 * the walk-forward summary and windows into one text. On read, ToParamExperimentView decodes each
 * text loosely and leaves a field null when its text does not decode to the right kind.
 * ParseWFOJSON accepts both the keyed and the older bare-summary form, and only a single get
 * includes results and windows.
 */
#include "engine/localengine/experiment.h"

#include "engine/data/sqlite/experiment.h"
#include "engine/localengine/engine.h"

namespace tamor::localengine {
namespace {

// Whether the value is a list whose items are all objects.
bool IsListOfObjects(const Json& v) {
  // A non-array gives false and an empty array gives true, so callers that must reject empty lists
  // check emptiness on their own.
  if (!v.is_array()) return false;
  for (const Json& item : v) {
    if (!item.is_object()) return false;
  }
  return true;
}

// A present, non-null value must have the wanted kind: an object, or a list of objects.
Status CheckKind(const ObjectReader& r, std::string_view key, bool want_object, Json& out) {
  // A missing or null key leaves out null and succeeds. With want_object false the value must be
  // an array whose items are all objects: for example "results": [1] passes the array test but
  // fails the item test. The accepted value is stored as sent, so null scores inside the records
  // stay null.
  const Json* v = r.Find(key);
  if (v == nullptr || v->is_null()) return Ok();
  const std::string path = "ParamExperimentSaveRequest." + std::string(key);
  if (want_object ? !v->is_object() : !v->is_array()) return TypeMismatch(*v, path, want_object ? "object" : "array");
  if (!want_object && !IsListOfObjects(*v)) return Failf("{}: every item must be an object", path);
  out = *v;
  return Ok();
}

// A missing or null key leaves the optional empty. Otherwise the value is decoded into a fresh T,
// with errors reported under the "ParamExperimentSaveRequest.<key>" path, and out is set only when
// decoding succeeds.
template <class T>
Status ReadPresent(const ObjectReader& r, std::string_view key, std::optional<T>& out) {
  const Json* v = r.Find(key);
  if (v == nullptr || v->is_null()) return Ok();
  T t{};
  TAMOR_TRY(ReadJsonValue(*v, t, "ParamExperimentSaveRequest." + std::string(key)));
  out = std::move(t);
  return Ok();
}

// The stored form of an optional part: "null" when absent, as the lab's older rows have it.
template <class T, class F>
std::string OptionalText(const std::optional<T>& v, F&& to_json) {
  // to_json runs only on a present value; an absent one gives the four-letter text null, not "{}".
  return v ? DumpJson(to_json(*v)) : std::string("null");
}

// Each named range becomes one member; an empty map gives an empty object, not null.
OJson RangesJson(const backtest::ParamRanges& ranges) {
  OJson j = OJson::object();
  for (const auto& [name, r] : ranges) j[name] = backtest::ToJson(r);
  return j;
}

// A decoded object, or null when the text does not decode to a non-empty object.
Json ObjectOf(std::string_view text) {
  // A text of "{}" comes back null, and so do non-object texts such as "7" or "[1]", so the view
  // leaves such fields out.
  auto parsed = ParseJson(text);
  if (!parsed || !parsed->is_object() || parsed->empty()) return Json();
  return std::move(*parsed);
}

}  // namespace

// Everything is read into a local q so that out changes only when every check passes. The scalar
// fields are read as one chain and its status is checked once; the optional parts follow, and the
// first failure is returned.
Status FromJson(const Json& j, ParamExperimentSaveRequest& out) {
  ParamExperimentSaveRequest q;
  ObjectReader r(j, "ParamExperimentSaveRequest");
  r("strategy_id", q.strategy_id)("strategy_name", q.strategy_name)("market_id", q.market_id)(
      "experiment_type", q.experiment_type)("best_metric_value", q.best_metric_value)("best_metric_name",
                                                                                      q.best_metric_name);
  TAMOR_TRY(r.status());
  TAMOR_TRY(ReadPresent(r, "param_grid", q.param_grid));
  TAMOR_TRY(CheckKind(r, "results", false, q.results));
  TAMOR_TRY(ReadPresent(r, "best_params", q.best_params));
  TAMOR_TRY(CheckKind(r, "wfo_summary", true, q.wfo_summary));
  TAMOR_TRY(CheckKind(r, "wfo_windows", false, q.wfo_windows));
  TAMOR_TRY(CheckKind(r, "config", true, q.config));
  out = std::move(q);
  return Ok();
}

// The identity, metric and best_params fields are always written; an empty combination is written
// as {} (the tests expect this). Json parts are written only when non-null, so a listed view,
// which has no results or windows, omits those keys.
OJson ToJson(const ParamExperimentView& v) {
  OJson j = OJson::object();
  j["id"] = v.id;
  j["strategy_id"] = v.strategy_id;
  j["strategy_name"] = v.strategy_name;
  j["market_id"] = v.market_id;
  j["experiment_type"] = v.experiment_type;
  j["best_metric_value"] = v.best_metric_value;
  j["best_metric_name"] = v.best_metric_name;
  j["best_params"] = backtest::ParamComboJson(v.best_params);
  if (!v.param_grid.is_null()) j["param_grid"] = v.param_grid;
  if (!v.results.is_null()) j["results"] = v.results;
  if (!v.wfo_summary.is_null()) j["wfo_summary"] = v.wfo_summary;
  if (!v.wfo_windows.is_null()) j["wfo_windows"] = v.wfo_windows;
  if (!v.config.is_null()) j["config"] = v.config;
  j["created_at"] = v.created_at;
  return j;
}

// With both parts null the result is "{}"; with only windows it is {"windows":[...]} and carries
// no summary key.
std::string MarshalWFOJSON(const Json& summary, const Json& windows) {
  OJson j = OJson::object();
  if (!summary.is_null()) j["summary"] = summary;
  if (!windows.is_null()) j["windows"] = windows;
  return DumpJson(j);
}

// An empty text, "{}", text that does not parse, or a non-object all give two null parts.
WFOParts ParseWFOJSON(std::string_view text) {
  WFOParts parts;
  if (text.empty() || text == "{}") return parts;
  auto parsed = ParseJson(text);
  if (!parsed || !parsed->is_object()) return parts;
  const Json* summary = FindKey(*parsed, "summary");
  const Json* windows = FindKey(*parsed, "windows");
  const bool summary_ok = summary == nullptr || summary->is_null() || summary->is_object();
  const bool windows_ok = windows == nullptr || windows->is_null() || IsListOfObjects(*windows);
  // The keyed form needs every present key to have the right shape and at least one of them to be
  // non-null. For example {"windows": 3, "avg_out_return": 2.5} has a number under "windows", so
  // it is not keyed and the whole object becomes the summary.
  const bool keyed = summary_ok && windows_ok && ((summary != nullptr && !summary->is_null()) ||
                                                  (windows != nullptr && !windows->is_null()));
  if (!keyed) {
    // The older form: the whole text is the summary (whose "windows" is a count).
    if (!parsed->empty()) parts.summary = std::move(*parsed);
    return parts;
  }
  // An empty summary object or an empty windows list is dropped to null rather than shown.
  if (summary != nullptr && summary->is_object() && !summary->empty()) parts.summary = *summary;
  if (windows != nullptr && windows->is_array() && !windows->empty()) parts.windows = *windows;
  return parts;
}

// With details false, the windows and the results are not copied, so a listed view stays small.
// Each text is decoded on its own, so one bad text does not stop the others.
ParamExperimentView ToParamExperimentView(const data::ParamExperiment& row, bool details) {
  ParamExperimentView v;
  v.id = row.id;
  v.strategy_id = row.strategy_id;
  v.strategy_name = row.strategy_name;
  v.market_id = row.market_id;
  v.experiment_type = row.experiment_type;
  v.best_metric_value = row.best_metric_value;
  v.best_metric_name = row.best_metric_name;
  v.created_at = row.created_at;
  // best_params stays an empty combination when the text does not parse or does not read as a
  // combination, for example {"fast": "five"}.
  if (auto bp = ParseJson(row.best_params_json); bp) {
    backtest::ParamCombo combo;
    if (ReadJsonValue(*bp, combo, "best_params")) v.best_params = std::move(combo);
  }
  v.param_grid = ObjectOf(row.param_grid_json);
  WFOParts wfo = ParseWFOJSON(row.wfo_summary_json);
  v.wfo_summary = std::move(wfo.summary);
  if (details) v.wfo_windows = std::move(wfo.windows);
  v.config = ObjectOf(row.config_json);
  // Empty text and "[]" are skipped before parsing. Any text that parses must be a non-empty list
  // of objects to be kept.
  if (details && !row.results_json.empty() && row.results_json != "[]") {
    if (auto rs = ParseJson(row.results_json); rs && IsListOfObjects(*rs) && !rs->empty()) v.results = std::move(*rs);
  }
  return v;
}

// ---- Engine operations -------------------------------------------------------------------------

Result<int64_t> Engine::SaveParamExperiment(const ParamExperimentSaveRequest& req) {
  // Absent Json parts are stored as "null", except config, which is stored as "{}". The new row id
  // comes from the sqlite layer.
  data::ParamExperiment row;
  row.strategy_id = req.strategy_id;
  row.strategy_name = req.strategy_name;
  row.market_id = req.market_id;
  row.experiment_type = req.experiment_type;
  row.param_grid_json = OptionalText(req.param_grid, RangesJson);
  row.results_json = req.results.is_null() ? std::string("null") : DumpJson(req.results);
  row.best_params_json = OptionalText(req.best_params, backtest::ParamComboJson);
  row.best_metric_value = req.best_metric_value;
  row.best_metric_name = req.best_metric_name;
  row.wfo_summary_json = MarshalWFOJSON(req.wfo_summary, req.wfo_windows);
  row.config_json = req.config.is_null() ? std::string("{}") : DumpJson(req.config);
  return sqlite::SaveParamExperiment(*user_db_, Context::Background(), row);
}

Result<std::vector<ParamExperimentView>> Engine::ListParamExperiments(int64_t strategy_id) {
  // The strategy id is passed through unchanged; the tests show 0 lists the newest hundred of all
  // strategies.
  TAMOR_ASSIGN(auto rows, sqlite::ListParamExperiments(*user_db_, Context::Background(), strategy_id));
  std::vector<ParamExperimentView> views;
  views.reserve(rows.size());
  for (const auto& row : rows) views.push_back(ToParamExperimentView(row, false));
  return views;
}

Result<std::optional<ParamExperimentView>> Engine::GetParamExperiment(int64_t id) {
  TAMOR_ASSIGN(auto row, sqlite::GetParamExperiment(*user_db_, Context::Background(), id));
  // A missing row is a success holding an empty optional, not an error.
  if (!row) return std::optional<ParamExperimentView>();
  return std::optional<ParamExperimentView>(ToParamExperimentView(*row, true));
}

Status Engine::DeleteParamExperiment(int64_t id) {
  // The tests show that deleting an unknown id succeeds.
  return sqlite::DeleteParamExperiment(*user_db_, Context::Background(), id);
}

}  // namespace tamor::localengine
