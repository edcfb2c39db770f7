// Saved runs of the parameter lab (scans and walk-forward runs) with their JSON texts.
#pragma once

#include <optional>
#include <vector>

#include "engine/data/sqlite/db.h"
#include "engine/data/user_records.h"

namespace tamor::sqlite {

inline constexpr int kParamExperimentListLimit = 100;

// Inserts every field but id and created_at (now). An empty JSON text is stored as its
// column's empty value ("{}", or "[]" for results_json) so that it decodes later.
Result<int64_t> SaveParamExperiment(Conn& c, const Context& ctx, const data::ParamExperiment& e);
// strategy_id <= 0: the newest 100 of all strategies; else every run of that strategy.
// Newest first either way.
Result<std::vector<data::ParamExperiment>> ListParamExperiments(Conn& c, const Context& ctx, int64_t strategy_id);
Result<std::optional<data::ParamExperiment>> GetParamExperiment(Conn& c, const Context& ctx, int64_t id);
Status DeleteParamExperiment(Conn& c, const Context& ctx, int64_t id);

}  // namespace tamor::sqlite
