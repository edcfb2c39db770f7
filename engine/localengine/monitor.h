// Monitor tasks: stored signal monitors, each one strategy applied to a universe of symbols of
// one market, and the loop that scans a running task on its schedule.
//
// The records here are what the bound methods exchange; the operations (create, update,
// delete, start, stop, list, the restore at engine start and the loop) are members of Engine
// (engine.h). A task's status changes only through the status statements (start, stop), never
// through the copy an update writes back, and its run figures belong to the scans.
//
// The loop of a task reads the task afresh on every pass, asks the schedule (monitor_phase.h)
// when to scan, scans through Engine::ExecuteMonitorScan (or the scan the engine's options
// inject), and waits on the wall clock of the engine's options: every wait wakes at least every
// 30 s and looks at the clock again, so a suspended machine or a changed clock cannot hold a
// scheduled scan back for hours.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backtest/sdl_types.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/data/user_records.h"
#include "engine/localengine/monitor_filter.h"

namespace tamor::localengine {

// Bounds of a task's numbers after normalisation: every scan is at least 15 minutes apart and
// at most a leap year, so last run + interval never overflows; a scan never asks for more
// than ten years of history.
inline constexpr int64_t kMinMonitorIntervalSec = 900;
inline constexpr int64_t kMaxMonitorIntervalSec = 366 * 86400;
inline constexpr int64_t kDefaultMonitorWarmupDays = 60;
inline constexpr int64_t kMaxMonitorWarmupDays = 3650;
inline constexpr int64_t kDefaultMonitorRandomN = 10;

// The loop's waits.
inline constexpr std::chrono::seconds kMonitorReadRetry{5};
inline constexpr std::chrono::seconds kMonitorScanRetry{300};
inline constexpr std::chrono::seconds kMonitorWakeEvery{30};

inline constexpr std::string_view kMonitorRunning = "running";
inline constexpr std::string_view kMonitorStopped = "stopped";
inline constexpr std::string_view kTargetHoldings = "holdings";

// JSON keys in this order: "name", "symbols", "target_mode", "target_random_n",
// "filter_conditions", "market_id", "strategy_id", "sdl_strategy" (either form), "interval_sec",
// "warmup_days", "timeframe", "server_url", "action_type", "notification_channels",
// "auto_start", "parent_task_id". A list that is absent or null stays absent (stored as the
// JSON null), an empty one is a list.
struct MonitorCreateRequest {
  std::string name{};
  std::optional<std::vector<std::string>> symbols{};
  std::string target_mode{};
  int64_t target_random_n = 0;
  std::optional<std::vector<MonitorFilterCondition>> filter_conditions{};
  int64_t market_id = 0;
  int64_t strategy_id = 0;
  backtest::SDLStrategyDef sdl_strategy{};
  int64_t interval_sec = 0;
  int64_t warmup_days = 0;
  std::string timeframe{};
  std::string server_url{};
  std::string action_type{};
  std::vector<std::string> notification_channels{};
  std::optional<bool> auto_start{};
  std::string parent_task_id{};
};
Status FromJson(const Json& j, MonitorCreateRequest& r);

// "id" and the keys of MonitorCreateRequest without "auto_start" and "parent_task_id" (the
// two stay empty in `fields`).
struct MonitorUpdateRequest {
  std::string id{};
  MonitorCreateRequest fields{};
};
Status FromJson(const Json& j, MonitorUpdateRequest& r);

// A task as the web application sees it. JSON keys in this order: "id", "name", "symbols"
// (null when the task has no list), "target_mode", "target_random_n", "filter_conditions"
// (null likewise), "market_id", "strategy_id", "sdl_strategy" (engine form), "interval_sec",
// "warmup_days", "timeframe", "server_url", "action_type", "notification_channels",
// "parent_task_id", "run_count", "trigger_count", "today_count", "created_at" and
// "last_run_at" (RFC 3339 in the machine's zone; the latter left out when the task never ran),
// "last_error", "status".
struct MonitorTaskView {
  std::string id{};
  std::string name{};
  std::optional<std::vector<std::string>> symbols{};
  std::string target_mode{};
  int64_t target_random_n = 0;
  std::optional<std::vector<MonitorFilterCondition>> filter_conditions{};
  int64_t market_id = 0;
  int64_t strategy_id = 0;
  backtest::SDLStrategyDef sdl_strategy{};
  int64_t interval_sec = 0;
  int64_t warmup_days = 0;
  std::string timeframe{};
  std::string server_url{};
  std::string action_type{};
  std::vector<std::string> notification_channels{};
  std::string parent_task_id{};
  int64_t run_count = 0;
  int64_t trigger_count = 0;
  int64_t today_count = 0;
  std::string created_at{};
  std::string last_run_at{};  // empty: never ran
  std::string last_error{};
  std::string status{};
};
OJson ToJson(const MonitorTaskView& v);

// The defaults and checks of a create request (and of the one an update builds), in place:
// interval below 900 (0 and negatives included) -> 900 and above 366 days -> 366 days; warm-up
// <= 0 -> 60 and above 3650 -> 3650; empty mode -> "symbols"; a timeframe other than exactly
// "1h" or "1m" -> "1d"; sample size <= 0 -> 10; empty action -> "notify"; no channels ->
// ["feishu"]. Then the checks: "server_url required for A-share monitor" (market 1, blank
// address), "symbols cannot be empty for symbols target mode", "parent_task_id required for
// holdings monitor" (mode "holdings", blank parent).
Status NormalizeMonitorRequest(MonitorCreateRequest& req);

// The name of an unnamed task by mode: "全市场监测", "筛选监测", "随机监测(<n>)",
// "持仓出场监测", "自选股监测", else "监测 " and the first two symbols joined by "," (empty
// without symbols).
std::string DefaultMonitorName(std::string_view mode, int64_t random_n, const std::vector<std::string>& symbols);

// A stored symbol list: none for the JSON null (the task never had a list), else the texts;
// a decoding error is returned.
Result<std::optional<std::vector<std::string>>> DecodeMonitorSymbols(std::string_view text);
// A stored condition list: none for "null", an empty list for text that does not decode.
std::optional<std::vector<MonitorFilterCondition>> DecodeMonitorConditions(std::string_view text);

// Blanks and trailing "/" removed.
std::string TrimServerURL(std::string_view url);

// A holdings monitor: mode "holdings".
inline bool IsHoldingsTask(const data::MonitorTask& t) { return t.target_mode == kTargetHoldings; }

}  // namespace tamor::localengine
