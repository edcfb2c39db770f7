/*
 * Converts strategy rows between the user database's record, the JSON that clients exchange and
 * the input that create and update receive, and carries out Engine's strategy operations. Reads
 * first run BackfillStrategyStatsFromHistory, then map each data::Strategy through
 * ToStrategyRecord. Create and update check the name and pass the document through CheckedDocument
 * before the sqlite layer writes. DeleteStrategy first stops the monitor loops of the strategy's
 * tasks and of the holdings monitors whose parent is one of those tasks. It then holds their scan
 * locks while the row is deleted, and restarts the ones stored as running if the delete fails.
 */
#include "engine/localengine/strategies.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "engine/common/timeutil.h"
#include "engine/data/sqlite/monitor.h"
#include "engine/data/sqlite/strategies.h"
#include "engine/localengine/engine.h"

namespace tamor::localengine {
namespace {

// Writes the key only when the optional holds a value, so an absent statistic becomes a missing
// key rather than a null.
template <class J>
void PutOpt(J& j, const char* key, const std::optional<double>& v) {
  if (v) j[key] = *v;
}

// The document rule of create and update: empty means "{}", anything else must be JSON.
Result<std::string> CheckedDocument(const std::string& sdl_json) {
  if (sdl_json.empty()) return std::string("{}");
  if (!Json::accept(sdl_json)) return Fail("invalid sdl_json");
  return sdl_json;
}

}  // namespace

// Key order here is the order clients see: the seven fixed keys always come first, followed by
// whichever statistics and best_trade are present.
OJson ToJson(const StrategyRecord& r) {
  OJson j = OJson::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["description"] = r.description;
  j["sdl_json"] = r.sdl_json;
  j["created_at"] = r.created_at;
  j["updated_at"] = r.updated_at;
  j["last_backtest_at"] = r.last_backtest_at;
  PutOpt(j, "win_rate", r.win_rate);
  PutOpt(j, "avg_return", r.avg_return);
  PutOpt(j, "max_return", r.max_return);
  PutOpt(j, "annual_return", r.annual_return);
  PutOpt(j, "max_drawdown", r.max_drawdown);
  PutOpt(j, "sharpe", r.sharpe);
  PutOmitEmpty(j, "best_trade", r.best_trade);
  return j;
}

Status FromJson(const Json& j, StrategyInput& in) {
  ObjectReader r(j, "StrategyInput");
  r("id", in.id)("name", in.name)("description", in.description)("sdl_json", in.sdl_json);
  return r.status();
}

// created_at and updated_at become Unix seconds through ToUnix; last_backtest_at, the statistics
// and the best-trade text are copied unchanged.
StrategyRecord ToStrategyRecord(const data::Strategy& s) {
  return StrategyRecord{
      .id = s.id,
      .name = s.name,
      .description = s.description,
      .sdl_json = s.sdl_json,
      .created_at = ToUnix(s.created_at),
      .updated_at = ToUnix(s.updated_at),
      .last_backtest_at = s.last_backtest_at,
      .win_rate = s.win_rate,
      .avg_return = s.avg_return,
      .max_return = s.max_return,
      .annual_return = s.annual_return,
      .max_drawdown = s.max_drawdown,
      .sharpe = s.sharpe,
      .best_trade = s.best_trade_json,
  };
}

Result<std::vector<StrategyRecord>> Engine::ListStrategies(const Context& ctx) {
  // Runs before the read, so any statistics it fills in are already part of the rows returned.
  BackfillStrategyStatsFromHistory();
  TAMOR_ASSIGN(auto rows, sqlite::ListStrategies(*user_db_, ctx));
  std::vector<StrategyRecord> out;
  out.reserve(rows.size());
  for (const auto& s : rows) out.push_back(ToStrategyRecord(s));
  return out;
}

Result<std::optional<StrategyRecord>> Engine::GetStrategy(const Context& ctx, int64_t id) {
  BackfillStrategyStatsFromHistory();
  TAMOR_ASSIGN(auto row, sqlite::GetStrategy(*user_db_, ctx, id));
  // An unknown id is a success that holds no record, not an error.
  if (!row) return std::optional<StrategyRecord>{};
  return std::optional<StrategyRecord>(ToStrategyRecord(*row));
}

Result<int64_t> Engine::CreateStrategy(const Context& ctx, const StrategyInput& in) {
  // Only an empty name fails; a name made of blanks passes.
  if (in.name.empty()) return Fail("name is required");
  TAMOR_ASSIGN(auto doc, CheckedDocument(in.sdl_json));
  return sqlite::CreateStrategy(*user_db_, ctx,
                                data::Strategy{.name = in.name, .description = in.description, .sdl_json = doc});
}

Status Engine::UpdateStrategy(const Context& ctx, const StrategyInput& in) {
  // Zero and negative ids are refused before any database work.
  if (in.id <= 0) return Fail("id is required");
  if (in.name.empty()) return Fail("name is required");
  TAMOR_ASSIGN(auto doc, CheckedDocument(in.sdl_json));
  return sqlite::UpdateStrategy(*user_db_, ctx,
                                data::Strategy{.id = in.id, .name = in.name, .description = in.description, .sdl_json = doc});
}

Status Engine::DeleteStrategy(const Context& ctx, int64_t id) {
  if (id < 1) return Fail("id is required");
  TAMOR_ASSIGN(auto tasks, sqlite::ListMonitorTasks(*user_db_, ctx));
  std::set<std::string> own;
  // First pass: collect the ids of the strategy's own tasks, so that the second pass can recognise
  // their holdings monitors by parent_task_id.
  for (const auto& t : tasks)
    if (t.strategy_id == id) own.insert(t.id);
  std::vector<const data::MonitorTask*> stopped;
  for (const auto& t : tasks) {
    // Both the strategy's tasks and their children are stopped, whatever their stored status;
    // stopped keeps pointers into tasks, which stays unchanged until the function returns.
    if (t.strategy_id == id || (!t.parent_task_id.empty() && own.count(t.parent_task_id))) {
      monitor_runner_.Stop(t.id);
      stopped.push_back(&t);
    }
  }

  // A scan already under way (a loop's last one, or one of RunMonitorOnce) finishes before
  // the rows go, and none starts until they are gone, so no hit or state outlives its task.
  // Ascending id order, as every holder of several scan locks takes them.
  std::vector<std::string> ids;
  // stopped follows the order of the task list, so the ids are sorted here to match the lock
  // order.
  for (const auto* t : stopped) ids.push_back(t->id);
  std::sort(ids.begin(), ids.end());
  // Leaves each id once, so this thread never locks the same mutex twice.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // locks is declared before held, so the shared mutexes outlive the unique_locks that refer to
  // them.
  std::vector<std::shared_ptr<std::mutex>> locks;
  std::vector<std::unique_lock<std::mutex>> held;
  for (const auto& tid : ids) locks.push_back(monitor_runner_.ScanLock(tid));
  for (auto& m : locks) held.emplace_back(*m);

  auto st = sqlite::DeleteStrategy(*user_db_, ctx, id);
  // Every scan lock is released before any loop is restarted.
  held.clear();
  if (!st) {
    // Restarts run in task-list order, and only for tasks stored as running; a stopped holdings
    // monitor stays stopped.
    for (const auto* t : stopped)
      if (t->status == "running") StartMonitorLoop(*t);
    return st;
  }
  return Ok();
}

}  // namespace tamor::localengine
