// Saved parameter-lab experiments: a scan's grid, every tried combination and the best one,
// and for walk-forward runs the summary and the windows, kept in the user database. The
// operations (save, list, get, delete) are members of Engine.
//
// The combination records, the walk-forward summary and the windows are kept as the JSON the
// caller sent and handed back unchanged: a window without out-of-sample trades keeps its null
// score rather than turning into 0.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backtest/parameter_lab.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/data/user_records.h"

namespace tamor::localengine {

struct ParamExperimentSaveRequest {
  int64_t strategy_id = 0;                                     // "strategy_id"
  std::string strategy_name{};                                 // "strategy_name"
  int64_t market_id = 0;                                       // "market_id"
  std::string experiment_type{};                               // "experiment_type"
  std::optional<backtest::ParamRanges> param_grid{};           // "param_grid"; absent: stored "null"
  Json results{};  // "results": the combination records as sent (a null score stays null); absent: "null"
  std::optional<backtest::ParamCombo> best_params{};           // "best_params"; absent: "null"
  double best_metric_value = 0;                                // "best_metric_value"
  std::string best_metric_name{};                              // "best_metric_name"
  Json wfo_summary{};                                          // "wfo_summary"; null when absent
  Json wfo_windows{};                                          // "wfo_windows"; null when absent
  Json config{};                                               // "config"; null when absent
};
// A present "wfo_summary" or "config" must be an object, "results" and "wfo_windows" lists of
// objects.
Status FromJson(const Json& j, ParamExperimentSaveRequest& out);

// What the lab is shown of a stored experiment. The lists and the walk-forward windows come
// only with details (GetParamExperiment); empty fields are left out.
struct ParamExperimentView {
  int64_t id = 0;
  int64_t strategy_id = 0;
  std::string strategy_name{};
  int64_t market_id = 0;
  std::string experiment_type{};
  double best_metric_value = 0;
  std::string best_metric_name{};
  backtest::ParamCombo best_params{};
  Json param_grid{};                              // an object, or null
  Json results{};                                 // a list of combination records, or null
  Json wfo_summary{};                             // an object, or null
  Json wfo_windows{};                             // a list, or null
  Json config{};                                  // an object, or null
  int64_t created_at = 0;
};
OJson ToJson(const ParamExperimentView& v);

// The stored walk-forward text: "{}" for neither; else {"summary": ..., "windows": ...} with
// the parts given.
std::string MarshalWFOJSON(const Json& summary, const Json& windows);
// Both stored forms: the keyed object, and the older bare summary (no windows). An empty text,
// "{}" or text that does not decode gives neither.
struct WFOParts {
  Json summary{};  // an object, or null
  Json windows{};  // a list, or null
};
WFOParts ParseWFOJSON(std::string_view text);

// The view of a stored row; a text that does not decode leaves its field empty.
ParamExperimentView ToParamExperimentView(const data::ParamExperiment& row, bool details);

}  // namespace tamor::localengine
