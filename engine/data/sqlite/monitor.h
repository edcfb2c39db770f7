// Monitor tasks, their hits and the per-symbol edge states of the monitor scan.
//
// None of these operations validates or defaults a task's fields: the signal monitors do that
// before they call. A missing row is never an error: single reads answer none, updates of a
// missing row do nothing. The tables, their upgrade of older files and the start-up clean-up
// of tasks whose strategy is gone run in the migration chain (migrate.cc, upkeep.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/sqlite/db.h"
#include "engine/data/user_records.h"

namespace tamor::sqlite {

// Tasks.

// Inserts the task with all its columns; a task with the same id is replaced whole.
Status SaveMonitorTask(Conn& c, const Context& ctx, const data::MonitorTask& t);
// Sets the task's configuration from t for the row with t.id. The status and the run figures
// (run_count, trigger_count, last_error, last_run_at) and created_at stay: the status changes
// only through UpdateMonitorTaskStatus (a stop that lands while an update holds an older copy
// stays a stop), and the figures belong to the scans, which a stale copy would overwrite.
Status UpdateMonitorTask(Conn& c, const Context& ctx, const data::MonitorTask& t);
// Sets status and last_run_at (NULL when absent).
Status UpdateMonitorTaskStatus(Conn& c, const Context& ctx, std::string_view id, std::string_view status,
                               std::optional<int64_t> last_run_at);
// One statement: run_count + 1, trigger_count + new_hits, last_run_at = run_at, last_error =
// error_text (empty after a clean scan).
Status FinishMonitorScan(Conn& c, const Context& ctx, std::string_view id, int64_t new_hits, int64_t run_at,
                         std::string_view error_text);
// Sets last_error alone, for a failure noted after the run was recorded.
Status SetMonitorTaskLastError(Conn& c, const Context& ctx, std::string_view id, std::string_view error_text);
// FinishMonitorScan of a clean scan.
Status IncrementMonitorRunStats(Conn& c, const Context& ctx, std::string_view id, int64_t new_hits, int64_t run_at);
// In one transaction: the task's hits, its symbol states, then the task. Its holdings monitors
// are tasks of their own and stay.
Status DeleteMonitorTask(Conn& c, const Context& ctx, std::string_view id);

// Every task, newest created_at first.
Result<std::vector<data::MonitorTask>> ListMonitorTasks(Conn& c, const Context& ctx);
Result<std::optional<data::MonitorTask>> GetMonitorTask(Conn& c, const Context& ctx, std::string_view id);
// The holdings monitors ("holdings" mode) of that parent task, in no defined order.
Result<std::vector<data::MonitorTask>> ListHoldingsMonitorsByParent(Conn& c, const Context& ctx,
                                                                    std::string_view parent_id);
// The tasks with status "running", oldest created_at first.
Result<std::vector<data::MonitorTask>> ListRunningMonitorTasks(Conn& c, const Context& ctx);

// Hits. The day of a hit is the first 10 characters of its hit time; a day argument is
// trimmed of blanks and cut to 10 characters, so a full time "YYYY-MM-DD hh:mm:ss" may be
// passed for its day.

inline constexpr int kMonitorHitsDefaultLimit = 100;

// Inserts the hit as given (a status that is blank becomes "confirmed"); returns the new id.
Result<int64_t> SaveMonitorHit(Conn& c, const Context& ctx, const data::MonitorHitRecord& h);
Result<std::optional<data::MonitorHitRecord>> GetMonitorHit(Conn& c, const Context& ctx, int64_t id);
// The task's hits with id > after_id, highest id first, at most limit (<= 0: 100).
Result<std::vector<data::MonitorHitRecord>> ListMonitorHits(Conn& c, const Context& ctx, std::string_view task_id,
                                                            int64_t after_id, int limit);
// The latest (highest id) hit of that task, symbol and signal on the day.
Result<std::optional<data::MonitorHitRecord>> GetMonitorHitOnDay(Conn& c, const Context& ctx,
                                                                 std::string_view task_id, std::string_view symbol,
                                                                 std::string_view signal, std::string_view day);
// The task's hits on the day, highest id first.
Result<std::vector<data::MonitorHitRecord>> ListMonitorHitsOnDay(Conn& c, const Context& ctx,
                                                                 std::string_view task_id, std::string_view day);
// Whether a hit with exactly these values exists (the whole hit time compared).
Result<bool> HasMonitorHit(Conn& c, const Context& ctx, std::string_view task_id, std::string_view symbol,
                           std::string_view signal, std::string_view hit_time);
Status UpdateMonitorHitStatus(Conn& c, const Context& ctx, int64_t id, std::string_view status);
// In one transaction: deletes the hits of the market's tasks (market <= 0: every hit, also
// those of tasks that no longer exist) and sets trigger_count to 0 on the same tasks. Returns
// the number of hits deleted; a failure changes nothing.
Result<int64_t> ClearMonitorHits(Conn& c, const Context& ctx, int64_t market_id);
// Task id -> its hits on the latest hit day of its market. Holdings monitors and hits of
// missing tasks take no part; tasks without a hit on that day are absent.
Result<std::map<std::string, int64_t>> CountMonitorHitsOnLatestDay(Conn& c, const Context& ctx);

// Symbol states.

// Symbol -> state, every stored state of the task.
Result<std::map<std::string, data::MonitorSymbolState>> ListMonitorSymbolStates(Conn& c, const Context& ctx,
                                                                                std::string_view task_id);
// Inserts the state or overwrites the flags and bar time of the task's row for the symbol.
Status UpsertMonitorSymbolState(Conn& c, const Context& ctx, const data::MonitorSymbolState& s);

}  // namespace tamor::sqlite
