// Records of the user database that the engine service, the signal monitors and the assistant
// pass around: strategies and their statistics, favorites, backtest history, parameter
// experiments, monitor tasks, hits and symbol states, holdings, review dashboards and modules.
// Timestamps are Unix seconds unless a field says otherwise. Records with a JSON form have
// ToJson/FromJson beside them, with the keys the web application and the stores use. Every
// member has a default initializer so records can be written with designated initializers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/json.h"
#include "engine/common/timeutil.h"

namespace tamor::data {

// A saved strategy with the statistics of its last backtest. A statistic that was never
// written is absent (not 0).
struct Strategy {
  int64_t id = 0;
  std::string name{};
  std::string description{};
  std::string sdl_json{};
  SysSeconds created_at{};
  SysSeconds updated_at{};
  int64_t last_backtest_at = 0;  // 0 when never backtested
  std::optional<double> win_rate{};
  std::optional<double> avg_return{};
  std::optional<double> max_return{};
  std::optional<double> annual_return{};
  std::optional<double> max_drawdown{};
  std::optional<double> sharpe{};
  std::string best_trade_json{};  // JSON of BestTrade; empty when none

  friend bool operator==(const Strategy&, const Strategy&) = default;
};

// The statistics of one backtest as the engine service hands them in; all are written.
struct StrategyBacktestStats {
  int64_t last_backtest_at = 0;
  double win_rate = 0;
  double avg_return = 0;
  double max_return = 0;
  double annual_return = 0;
  double max_drawdown = 0;
  double sharpe = 0;
  std::string best_trade_json{};
};

// The best single trade of the last backtest (the strategy list's card).
struct BestTrade {
  std::string symbol{};
  std::string code{};
  std::string name{};
  std::string buy_date{};
  std::string sell_date{};
  double buy = 0;
  double sell = 0;
  double ret_pct = 0;  // percent; always written
  std::vector<double> spark{};
  int64_t trades = 0;
  std::string start_date{};
  std::string end_date{};

  friend bool operator==(const BestTrade&, const BestTrade&) = default;
};
// Keys in order; every key but "ret_pct" left out when empty or 0.
OJson ToJson(const BestTrade& t);
Status FromJson(const Json& j, BestTrade& t);

struct Favorite {
  std::string symbol{};
  int64_t market_id = 0;
  std::string name{};
  SysSeconds added_at{};

  friend bool operator==(const Favorite&, const Favorite&) = default;
};

// One saved backtest run; the list leaves both JSON texts empty.
struct BacktestHistory {
  int64_t id = 0;
  std::string mode{};
  int64_t market_id = 0;
  std::string strategy_name{};
  std::string start_date{};
  std::string end_date{};
  int64_t created_at = 0;
  std::string config_json{};
  std::string result_json{};

  friend bool operator==(const BacktestHistory&, const BacktestHistory&) = default;
};
// "config_json" and "result_json" left out when empty.
OJson ToJson(const BacktestHistory& h);
Status FromJson(const Json& j, BacktestHistory& h);

// One per-symbol backtest result (an older table, kept for its operations).
struct BacktestSummary {
  int64_t id = 0;
  int64_t strategy_id = 0;
  std::string symbol{};
  int64_t market_id = 0;
  std::string start_date{};
  std::string end_date{};
  double total_return = 0;
  double max_drawdown = 0;
  double win_rate = 0;
  std::string result_json{};
  SysSeconds created_at{};

  friend bool operator==(const BacktestSummary&, const BacktestSummary&) = default;
};

// One saved parameter-lab run; the JSON texts are kept as the engine service wrote them.
struct ParamExperiment {
  int64_t id = 0;
  int64_t strategy_id = 0;
  std::string strategy_name{};
  int64_t market_id = 0;
  std::string experiment_type{};
  std::string param_grid_json{};
  std::string results_json{};
  std::string best_params_json{};
  double best_metric_value = 0;
  std::string best_metric_name{};
  std::string wfo_summary_json{};
  std::string config_json{};
  int64_t created_at = 0;

  friend bool operator==(const ParamExperiment&, const ParamExperiment&) = default;
};
// Keys equal the column names.
OJson ToJson(const ParamExperiment& e);
Status FromJson(const Json& j, ParamExperiment& e);

// One signal monitor as configured by the user, with its run statistics.
struct MonitorTask {
  std::string id{};
  std::string name{};
  int64_t market_id = 0;
  std::string symbols_json{};
  std::string target_mode{};
  int64_t target_random_n = 0;
  std::string filter_conditions_json{};
  int64_t strategy_id = 0;
  std::string parent_task_id{};
  std::string sdl_json{};
  int64_t interval_sec = 0;
  int64_t warmup_days = 0;
  std::string timeframe{};
  std::string data_source{};
  std::string server_url{};
  std::string action_type{};
  std::string notification_channels_json{};
  std::string status{};
  int64_t run_count = 0;
  int64_t trigger_count = 0;
  std::string last_error{};
  int64_t created_at = 0;
  std::optional<int64_t> last_run_at{};

  friend bool operator==(const MonitorTask&, const MonitorTask&) = default;
};
// Keys equal the column names; "last_run_at" left out when absent.
OJson ToJson(const MonitorTask& t);
Status FromJson(const Json& j, MonitorTask& t);

// One signal a monitor task reported.
struct MonitorHitRecord {
  int64_t id = 0;
  std::string task_id{};
  std::string symbol{};
  std::string signal{};  // "entry", "exit" or "add"
  double price = 0;
  std::string hit_time{};  // "YYYY-MM-DD hh:mm:ss" or "YYYY-MM-DD"; JSON key "time"
  std::string status{};    // "preview", "confirmed", "expired" or "applied"
  std::string indicator_values_json{};
  int64_t created_at = 0;

  friend bool operator==(const MonitorHitRecord&, const MonitorHitRecord&) = default;
};
OJson ToJson(const MonitorHitRecord& h);
Status FromJson(const Json& j, MonitorHitRecord& h);

// The monitor scan's edge state of one symbol of one task between runs.
struct MonitorSymbolState {
  std::string task_id{};
  std::string symbol{};
  bool entry_active = false;
  bool exit_active = false;
  std::string last_bar_time{};

  friend bool operator==(const MonitorSymbolState&, const MonitorSymbolState&) = default;
};
OJson ToJson(const MonitorSymbolState& s);
Status FromJson(const Json& j, MonitorSymbolState& s);

// One position of the holdings ledger taken on a monitor task's signal.
struct UserHolding {
  int64_t id = 0;
  int64_t market_id = 0;
  int64_t strategy_id = 0;
  std::string task_id{};
  std::string symbol{};
  std::string name{};
  std::string source{};  // "paper" or "live"
  std::string status{};  // "open" or "closed"
  double qty = 0;
  int64_t pyramid_level = 0;
  double avg_price = 0;
  double entry_price = 0;
  std::string entry_time{};
  int64_t entry_hit_id = 0;
  double exit_price = 0;
  std::string exit_time{};
  int64_t exit_hit_id = 0;
  std::string exit_reason{};
  bool exit_pending = false;
  int64_t created_at = 0;
  int64_t updated_at = 0;

  friend bool operator==(const UserHolding&, const UserHolding&) = default;
};
OJson ToJson(const UserHolding& h);
Status FromJson(const Json& j, UserHolding& h);

struct ReviewDashboard {
  int64_t id = 0;
  std::string name{};
  int64_t sort = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;

  friend bool operator==(const ReviewDashboard&, const ReviewDashboard&) = default;
};
OJson ToJson(const ReviewDashboard& d);
Status FromJson(const Json& j, ReviewDashboard& d);

// One read-only SQL query of a review dashboard with its place on the grid.
struct ReviewModule {
  int64_t id = 0;
  int64_t dashboard_id = 0;
  std::string title{};
  std::string note{};
  std::string sql_text{};
  std::string viz{};
  int64_t col = 0;
  int64_t row = 0;
  int64_t w = 0;
  int64_t h = 0;
  bool builtin = false;
  bool hidden = false;
  int64_t sort = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;

  friend bool operator==(const ReviewModule&, const ReviewModule&) = default;
};
OJson ToJson(const ReviewModule& m);
Status FromJson(const Json& j, ReviewModule& m);

}  // namespace tamor::data
