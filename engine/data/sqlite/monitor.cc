/*
 * Stores monitor tasks, their hits and their per-symbol states in SQLite. Every task read goes
 * through SelectTasks and ScanTask, and every hit read goes through SelectHits and ScanHit, so
 * column order is fixed in one place for each table. Writes are split by who owns a column:
 * SaveMonitorTask writes the whole row, UpdateMonitorTask writes only the configuration, and the
 * scan functions change the run figures with in-place SQL arithmetic. Deleting a task and clearing
 * hits each run in a single transaction, so hits, symbol states and trigger counts change
 * together. Day queries compare the first 10 characters of hit_time with HitDayPrefix of the
 * argument.
 */
#include "engine/data/sqlite/monitor.h"

#include <fmt/format.h>

#include "engine/data/filter.h"
#include "engine/data/sqlite/monitor_cleanup.h"
#include "engine/data/sqlite/upkeep.h"

namespace tamor::sqlite {

namespace {

// In the order of the record's fields; ScanTask reads them by position.
constexpr std::string_view kTaskColumns =
    "id, name, market_id, symbols_json, target_mode, target_random_n, filter_conditions_json, strategy_id, "
    "parent_task_id, sdl_json, interval_sec, warmup_days, timeframe, data_source, server_url, action_type, "
    "notification_channels_json, status, run_count, trigger_count, last_error, created_at, last_run_at";

// The one reading routine of a task row, for single reads and lists alike.
data::MonitorTask ScanTask(const Row& r) {
  // Indexes 0 to 22 follow kTaskColumns, so a new column must be added in three places in the same
  // position: the list, the ?N placeholders of SaveMonitorTask, and here. last_run_at is read with
  // OptInt, so a NULL stays absent instead of becoming 0.
  return data::MonitorTask{.id = r.Text(0),
                           .name = r.Text(1),
                           .market_id = r.Int(2),
                           .symbols_json = r.Text(3),
                           .target_mode = r.Text(4),
                           .target_random_n = r.Int(5),
                           .filter_conditions_json = r.Text(6),
                           .strategy_id = r.Int(7),
                           .parent_task_id = r.Text(8),
                           .sdl_json = r.Text(9),
                           .interval_sec = r.Int(10),
                           .warmup_days = r.Int(11),
                           .timeframe = r.Text(12),
                           .data_source = r.Text(13),
                           .server_url = r.Text(14),
                           .action_type = r.Text(15),
                           .notification_channels_json = r.Text(16),
                           .status = r.Text(17),
                           .run_count = r.Int(18),
                           .trigger_count = r.Int(19),
                           .last_error = r.Text(20),
                           .created_at = r.Int(21),
                           .last_run_at = r.OptInt(22)};
}

// rest is appended verbatim after the table name, and callers bind its ?N placeholders themselves.
// For example, SelectTasks("WHERE id = ?1") gives "SELECT id, name, ..., last_run_at FROM
// monitor_tasks WHERE id = ?1".
std::string SelectTasks(std::string_view rest) {
  return fmt::format("SELECT {} FROM monitor_tasks {}", kTaskColumns, rest);
}

// Old hits have no status of their own yet; they count as confirmed.
constexpr std::string_view kHitColumns =
    "id, task_id, symbol, signal, price, hit_time, COALESCE(status, 'confirmed'), indicator_values_json, created_at";

// Column 6 is the COALESCE expression, so status is never NULL here. The hit id is an integer row
// id, while task_id is the text id of the owning task.
data::MonitorHitRecord ScanHit(const Row& r) {
  return data::MonitorHitRecord{.id = r.Int(0),
                                .task_id = r.Text(1),
                                .symbol = r.Text(2),
                                .signal = r.Text(3),
                                .price = r.Real(4),
                                .hit_time = r.Text(5),
                                .status = r.Text(6),
                                .indicator_values_json = r.Text(7),
                                .created_at = r.Int(8)};
}

// Built the same way as SelectTasks, with every hit column ahead of the caller's WHERE and ORDER
// clause.
std::string SelectHits(std::string_view rest) {
  return fmt::format("SELECT {} FROM monitor_hits {}", kHitColumns, rest);
}

// Trims blanks, then keeps at most 10 characters. For example, " YYYY-MM-DD hh:mm:ss " becomes
// "YYYY-MM-DD", and a shorter argument passes whole. The view points into day, so it is only used
// inside the same call expression.
std::string_view HitDayPrefix(std::string_view day) { return data::TrimSpace(day).substr(0, 10); }

}  // namespace

// There are 23 columns and 23 placeholders. The bind list must stay in kTaskColumns order, because
// ?N is matched by position. INSERT OR REPLACE replaces the conflicting row, so the run figures
// and status are overwritten with whatever t carries.
Status SaveMonitorTask(Conn& c, const Context& ctx, const data::MonitorTask& t) {
  return c.Run(ctx,
               fmt::format("INSERT OR REPLACE INTO monitor_tasks ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                               "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23)",
                               kTaskColumns),
               {t.id, t.name, t.market_id, t.symbols_json, t.target_mode, t.target_random_n, t.filter_conditions_json,
                t.strategy_id, t.parent_task_id, t.sdl_json, t.interval_sec, t.warmup_days, t.timeframe,
                t.data_source, t.server_url, t.action_type, t.notification_channels_json, t.status, t.run_count,
                t.trigger_count, t.last_error, t.created_at, t.last_run_at});
}

// id is bound last as ?17. The bind list follows the placeholder numbers, not the column order of
// the table.
Status UpdateMonitorTask(Conn& c, const Context& ctx, const data::MonitorTask& t) {
  return c.Run(ctx,
               "UPDATE monitor_tasks SET name = ?1, market_id = ?2, symbols_json = ?3, target_mode = ?4, "
               "target_random_n = ?5, filter_conditions_json = ?6, strategy_id = ?7, parent_task_id = ?8, "
               "sdl_json = ?9, interval_sec = ?10, warmup_days = ?11, timeframe = ?12, data_source = ?13, "
               "server_url = ?14, action_type = ?15, notification_channels_json = ?16 WHERE id = ?17",
               {t.name, t.market_id, t.symbols_json, t.target_mode, t.target_random_n, t.filter_conditions_json,
                t.strategy_id, t.parent_task_id, t.sdl_json, t.interval_sec, t.warmup_days, t.timeframe,
                t.data_source, t.server_url, t.action_type, t.notification_channels_json, t.id});
}

Status UpdateMonitorTaskStatus(Conn& c, const Context& ctx, std::string_view id, std::string_view status,
                               std::optional<int64_t> last_run_at) {
  return c.Run(ctx, "UPDATE monitor_tasks SET status = ?1, last_run_at = ?2 WHERE id = ?3", {status, last_run_at, id});
}

// The counts are incremented inside SQL, so two finishes of the same task both add up rather than
// one overwriting the other. For example, run_count 4, trigger_count 10 and new_hits 3 give 5 and
// 13.
Status FinishMonitorScan(Conn& c, const Context& ctx, std::string_view id, int64_t new_hits, int64_t run_at,
                         std::string_view error_text) {
  return c.Run(ctx,
               "UPDATE monitor_tasks SET run_count = run_count + 1, trigger_count = trigger_count + ?1, "
               "last_run_at = ?2, last_error = ?3 WHERE id = ?4",
               {new_hits, run_at, error_text, id});
}

Status SetMonitorTaskLastError(Conn& c, const Context& ctx, std::string_view id, std::string_view error_text) {
  return c.Run(ctx, "UPDATE monitor_tasks SET last_error = ?1 WHERE id = ?2", {error_text, id});
}

// Passing an empty error_text clears any last_error left by an earlier failed scan.
Status IncrementMonitorRunStats(Conn& c, const Context& ctx, std::string_view id, int64_t new_hits, int64_t run_at) {
  return FinishMonitorScan(c, ctx, id, new_hits, run_at, "");
}

Status DeleteMonitorTask(Conn& c, const Context& ctx, std::string_view id) {
  // Hits and symbol states are deleted before the task row. If any statement fails, its error
  // returns from the lambda and the later deletes do not run.
  return c.InTx(ctx, [&](Tx& tx) -> Status {
    TAMOR_TRY(tx.Run(ctx, "DELETE FROM monitor_hits WHERE task_id = ?1", {id}));
    TAMOR_TRY(tx.Run(ctx, "DELETE FROM monitor_symbol_state WHERE task_id = ?1", {id}));
    return tx.Run(ctx, "DELETE FROM monitor_tasks WHERE id = ?1", {id});
  });
}

Result<std::vector<data::MonitorTask>> ListMonitorTasks(Conn& c, const Context& ctx) {
  return c.QueryAll(ctx, SelectTasks("ORDER BY created_at DESC"), {}, ScanTask);
}

Result<std::optional<data::MonitorTask>> GetMonitorTask(Conn& c, const Context& ctx, std::string_view id) {
  return c.QueryOne(ctx, SelectTasks("WHERE id = ?1"), {id}, ScanTask);
}

Result<std::vector<data::MonitorTask>> ListHoldingsMonitorsByParent(Conn& c, const Context& ctx,
                                                                    std::string_view parent_id) {
  // Only tasks whose target_mode is exactly 'holdings' and whose parent_task_id matches are
  // returned. Other tasks that share the parent are skipped.
  return c.QueryAll(ctx, SelectTasks("WHERE target_mode = 'holdings' AND parent_task_id = ?1"), {parent_id},
                    ScanTask);
}

Result<std::vector<data::MonitorTask>> ListRunningMonitorTasks(Conn& c, const Context& ctx) {
  return c.QueryAll(ctx, SelectTasks("WHERE status = 'running' ORDER BY created_at ASC"), {}, ScanTask);
}

Status CleanUpOrphanMonitorTasks(Tx& tx, const Context& ctx) {
  // Hits, states and rows of the tasks whose strategy is gone and of their holdings monitors;
  // then no task that follows a stored strategy keeps a copy of it (the monitors read the
  // stored strategy at each run).
  TAMOR_TRY(DeleteMonitorTaskFamilies(
      tx, ctx, "t.strategy_id > 0 AND NOT EXISTS (SELECT 1 FROM strategies s WHERE s.id = t.strategy_id)", {}));
  // By this point every remaining task with strategy_id > 0 has a stored strategy, so its copy is
  // blanked to '{}'. Tasks with strategy_id 0 or below keep their sdl_json. The transaction
  // belongs to the caller.
  return tx.Run(ctx, "UPDATE monitor_tasks SET sdl_json = '{}' WHERE strategy_id > 0");
}

Result<int64_t> SaveMonitorHit(Conn& c, const Context& ctx, const data::MonitorHitRecord& h) {
  // Only a status made entirely of blanks becomes "confirmed". Any other status is stored as
  // given, including its surrounding blanks.
  std::string_view status = data::TrimSpace(h.status).empty() ? std::string_view("confirmed") : h.status;
  TAMOR_ASSIGN(auto res, c.Exec(ctx,
                                "INSERT INTO monitor_hits (task_id, symbol, signal, price, hit_time, status, "
                                "indicator_values_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                                {h.task_id, h.symbol, h.signal, h.price, h.hit_time, status, h.indicator_values_json,
                                 h.created_at}));
  // This is the row id of the new hit, the key that GetMonitorHit and UpdateMonitorHitStatus take.
  return res.last_insert_id;
}

Result<std::optional<data::MonitorHitRecord>> GetMonitorHit(Conn& c, const Context& ctx, int64_t id) {
  return c.QueryOne(ctx, SelectHits("WHERE id = ?1"), {id}, ScanHit);
}

Result<std::vector<data::MonitorHitRecord>> ListMonitorHits(Conn& c, const Context& ctx, std::string_view task_id,
                                                            int64_t after_id, int limit) {
  // A limit of 0 or below falls back to kMonitorHitsDefaultLimit.
  if (limit <= 0) limit = kMonitorHitsDefaultLimit;
  // Because the order is id DESC, the call returns the newest hits above after_id, not the next
  // ones after it. For example, with ids 51 to 60, after_id 50 and limit 2, it returns 60 and 59,
  // and hits 51 to 58 are not returned.
  return c.QueryAll(ctx, SelectHits("WHERE task_id = ?1 AND id > ?2 ORDER BY id DESC LIMIT ?3"),
                    {task_id, after_id, limit}, ScanHit);
}

Result<std::optional<data::MonitorHitRecord>> GetMonitorHitOnDay(Conn& c, const Context& ctx,
                                                                 std::string_view task_id, std::string_view symbol,
                                                                 std::string_view signal, std::string_view day) {
  // SQLite's substr is 1-based, so substr(hit_time, 1, 10) takes the same 10 characters as
  // HitDayPrefix's 0-based substr(0, 10). ORDER BY id DESC LIMIT 1 picks the hit inserted last.
  return c.QueryOne(ctx,
                    SelectHits("WHERE task_id = ?1 AND symbol = ?2 AND signal = ?3 AND substr(hit_time, 1, 10) = ?4 "
                               "ORDER BY id DESC LIMIT 1"),
                    {task_id, symbol, signal, HitDayPrefix(day)}, ScanHit);
}

Result<std::vector<data::MonitorHitRecord>> ListMonitorHitsOnDay(Conn& c, const Context& ctx,
                                                                 std::string_view task_id, std::string_view day) {
  // Uses the same day match as GetMonitorHitOnDay, but returns every signal and symbol of the task
  // on that day.
  return c.QueryAll(ctx, SelectHits("WHERE task_id = ?1 AND substr(hit_time, 1, 10) = ?2 ORDER BY id DESC"),
                    {task_id, HitDayPrefix(day)}, ScanHit);
}

Result<bool> HasMonitorHit(Conn& c, const Context& ctx, std::string_view task_id, std::string_view symbol,
                           std::string_view signal, std::string_view hit_time) {
  // The selected 1 only signals that a row exists, and the value read is discarded. hit_time must
  // match in full, so two times on the same day that differ in their seconds count as different
  // hits.
  TAMOR_ASSIGN(auto found, c.QueryOne(ctx,
                                      "SELECT 1 FROM monitor_hits WHERE task_id = ?1 AND symbol = ?2 AND signal = ?3 "
                                      "AND hit_time = ?4 LIMIT 1",
                                      {task_id, symbol, signal, hit_time}, [](const Row& r) { return r.Int(0); }));
  return found.has_value();
}

Status UpdateMonitorHitStatus(Conn& c, const Context& ctx, int64_t id, std::string_view status) {
  return c.Run(ctx, "UPDATE monitor_hits SET status = ?1 WHERE id = ?2", {status, id});
}

Result<int64_t> ClearMonitorHits(Conn& c, const Context& ctx, int64_t market_id) {
  // One transaction, so the hits never go while their tasks keep counting them.
  int64_t deleted = 0;
  // deleted is set inside the lambda but is returned only when InTx succeeds. On failure,
  // TAMOR_TRY returns the error and the count is dropped.
  TAMOR_TRY(c.InTx(ctx, [&](Tx& tx) -> Status {
    // A market of 0 or below deletes every hit, including those of tasks that no longer exist, and
    // resets every task's trigger_count.
    if (market_id <= 0) {
      TAMOR_ASSIGN(auto res, tx.Exec(ctx, "DELETE FROM monitor_hits"));
      deleted = res.rows_affected;
      return tx.Run(ctx, "UPDATE monitor_tasks SET trigger_count = 0");
    }
    // Only hits whose task still exists and belongs to the market match the subquery, so hits of
    // missing tasks survive this branch.
    TAMOR_ASSIGN(auto res, tx.Exec(ctx,
                                   "DELETE FROM monitor_hits WHERE task_id IN "
                                   "(SELECT id FROM monitor_tasks WHERE market_id = ?1)",
                                   {market_id}));
    deleted = res.rows_affected;
    return tx.Run(ctx, "UPDATE monitor_tasks SET trigger_count = 0 WHERE market_id = ?1", {market_id});
  }));
  return deleted;
}

Result<std::map<std::string, int64_t>> CountMonitorHitsOnLatestDay(Conn& c, const Context& ctx) {
  std::map<std::string, int64_t> out;
  // d holds each hit of a task that is not a holdings monitor, with its market and day. The inner
  // join drops hits of missing tasks. latest takes MAX(day) per market, which works on text
  // because YYYY-MM-DD sorts in date order. For example, task A with 2 hits on the later day and
  // task B with 1 hit only on the earlier day give {A: 2}, and B is absent.
  TAMOR_TRY(c.Query(ctx,
                    "WITH d AS (SELECT h.task_id, t.market_id, substr(h.hit_time, 1, 10) AS day "
                    "           FROM monitor_hits h JOIN monitor_tasks t ON t.id = h.task_id "
                    "           WHERE t.target_mode <> 'holdings'), "
                    "latest AS (SELECT market_id, MAX(day) AS day FROM d GROUP BY market_id) "
                    "SELECT d.task_id, COUNT(*) FROM d JOIN latest l ON l.market_id = d.market_id AND l.day = d.day "
                    "GROUP BY d.task_id",
                    {}, [&](const Row& r) -> Status {
                      // GROUP BY d.task_id yields one row per task, so no entry is written twice.
                      out[r.Text(0)] = r.Int(1);
                      return Ok();
                    }));
  return out;
}

Result<std::map<std::string, data::MonitorSymbolState>> ListMonitorSymbolStates(Conn& c, const Context& ctx,
                                                                                std::string_view task_id) {
  std::map<std::string, data::MonitorSymbolState> out;
  TAMOR_TRY(c.Query(ctx,
                    "SELECT task_id, symbol, entry_active, exit_active, last_bar_time FROM monitor_symbol_state "
                    "WHERE task_id = ?1",
                    {task_id}, [&](const Row& r) -> Status {
                      // entry_active and exit_active are read back from the 1 and 0 values that
                      // UpsertMonitorSymbolState stores.
                      data::MonitorSymbolState s{.task_id = r.Text(0),
                                                 .symbol = r.Text(1),
                                                 .entry_active = r.Bool(2),
                                                 .exit_active = r.Bool(3),
                                                 .last_bar_time = r.Text(4)};
                      // The ON CONFLICT(task_id, symbol) target needs a unique index on that pair,
                      // so within one task each symbol appears once and no map entry is
                      // overwritten.
                      out[s.symbol] = std::move(s);
                      return Ok();
                    }));
  return out;
}

Status UpsertMonitorSymbolState(Conn& c, const Context& ctx, const data::MonitorSymbolState& s) {
  // The flags are stored as 1 or 0. On conflict, only the flags and last_bar_time change; task_id
  // and symbol form the key and stay as they were.
  return c.Run(ctx,
               "INSERT INTO monitor_symbol_state (task_id, symbol, entry_active, exit_active, last_bar_time) "
               "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(task_id, symbol) DO UPDATE SET "
               "entry_active = excluded.entry_active, exit_active = excluded.exit_active, "
               "last_bar_time = excluded.last_bar_time",
               {s.task_id, s.symbol, s.entry_active ? 1 : 0, s.exit_active ? 1 : 0, s.last_bar_time});
}

}  // namespace tamor::sqlite
