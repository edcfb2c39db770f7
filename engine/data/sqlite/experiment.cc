/*
 * Stores and reads the parameter lab's saved runs in parameter_experiments. Every read selects
 * kColumns and maps each row by position in Scan, so the column list and Scan's indices must
 * change together. Each function takes a Conn, so it runs alone or inside a caller's transaction.
 */
#include "engine/data/sqlite/experiment.h"

namespace tamor::sqlite {

namespace {

// The order here fixes the column indices 0 to 12 that Scan reads.
constexpr std::string_view kColumns =
    "id, strategy_id, strategy_name, market_id, experiment_type, param_grid_json, results_json, "
    "best_params_json, best_metric_value, best_metric_name, wfo_summary_json, config_json, created_at";

// A NULL column reads as 0 or empty text, so a missing value never fails the read.
data::ParamExperiment Scan(const Row& r) {
  return data::ParamExperiment{.id = r.Int(0),
                               .strategy_id = r.Int(1),
                               .strategy_name = r.Text(2),
                               .market_id = r.Int(3),
                               .experiment_type = r.Text(4),
                               .param_grid_json = r.Text(5),
                               .results_json = r.Text(6),
                               .best_params_json = r.Text(7),
                               .best_metric_value = r.Real(8),
                               .best_metric_name = r.Text(9),
                               .wfo_summary_json = r.Text(10),
                               .config_json = r.Text(11),
                               .created_at = r.Int(12)};
}

// Returns a view into text, valid only while text lives; here it is used within the same Exec
// call.
std::string_view OrDefault(const std::string& text, std::string_view def) {
  return text.empty() ? def : std::string_view(text);
}

}  // namespace

// created_at comes from the connection's clock in Unix seconds, and the new id from
// last_insert_id.
Result<int64_t> SaveParamExperiment(Conn& c, const Context& ctx, const data::ParamExperiment& e) {
  TAMOR_ASSIGN(auto res,
               c.Exec(ctx,
                      "INSERT INTO parameter_experiments (strategy_id, strategy_name, market_id, experiment_type, "
                      "param_grid_json, results_json, best_params_json, best_metric_value, best_metric_name, "
                      "wfo_summary_json, config_json, created_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                      {e.strategy_id, e.strategy_name, e.market_id, e.experiment_type,
                       OrDefault(e.param_grid_json, "{}"), OrDefault(e.results_json, "[]"),
                       OrDefault(e.best_params_json, "{}"), e.best_metric_value, e.best_metric_name,
                       OrDefault(e.wfo_summary_json, "{}"), OrDefault(e.config_json, "{}"), ToUnix(c.Now())}));
  return res.last_insert_id;
}

Result<std::vector<data::ParamExperiment>> ListParamExperiments(Conn& c, const Context& ctx, int64_t strategy_id) {
  // Without a strategy the list is capped at kParamExperimentListLimit (100) rows; id DESC orders
  // runs saved in the same second.
  if (strategy_id <= 0) {
    return c.QueryAll(
        ctx, fmt::format("SELECT {} FROM parameter_experiments ORDER BY created_at DESC, id DESC LIMIT ?1", kColumns),
        {kParamExperimentListLimit}, Scan);
  }
  return c.QueryAll(ctx,
                    fmt::format("SELECT {} FROM parameter_experiments WHERE strategy_id = ?1 "
                                "ORDER BY created_at DESC, id DESC",
                                kColumns),
                    {strategy_id}, Scan);
}

Result<std::optional<data::ParamExperiment>> GetParamExperiment(Conn& c, const Context& ctx, int64_t id) {
  // No matching id gives an empty optional, not an error.
  return c.QueryOne(ctx, fmt::format("SELECT {} FROM parameter_experiments WHERE id = ?1", kColumns), {id}, Scan);
}

Status DeleteParamExperiment(Conn& c, const Context& ctx, int64_t id) {
  // Deleting an id that does not exist still succeeds.
  return c.Run(ctx, "DELETE FROM parameter_experiments WHERE id = ?1", {id});
}

}  // namespace tamor::sqlite
