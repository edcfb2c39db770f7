/*
 * Manages Engine's monitor tasks: reading requests from JSON, normalising them, storing them in
 * the user database and running one scan loop per running task. Create and update normalise the
 * request, encode the symbols, filter conditions and channels as JSON text, and resolve the
 * strategy before writing. They then start or restart the loop and call EnsureHoldingsMonitor for
 * tasks that are not holdings tasks. Each loop rereads its task on every turn, ends when the task
 * is gone or not running, scans when NextMonitorRunAt says it is due, and otherwise sleeps in
 * bounded steps. Start, stop and delete go through monitor_runner_.
 */
#include "engine/localengine/monitor.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "engine/common/uuid.h"
#include "engine/data/filter.h"
#include "engine/data/sqlite/monitor.h"
#include "engine/data/sqlite/strategies.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/monitor_phase.h"
#include "engine/localengine/notification.h"

namespace tamor::localengine {
namespace {

using data::TrimSpace;

// Stored lists are flat: a list of texts or of filter conditions.
constexpr int kMaxStoredListDepth = 16;

// An absent or null list stays absent; anything else must be a list.
template <class T>
Status ReadOptList(const ObjectReader& r, std::string_view key, std::string_view record,
                   std::optional<std::vector<T>>& out) {
  // A missing key and an explicit null both leave the list absent, which later encodes as JSON
  // null rather than [].
  const Json* v = r.Find(key);
  if (v == nullptr || v->is_null()) {
    out.reset();
    return Ok();
  }
  std::vector<T> list;
  // Errors name the field as record.key, for example MonitorCreateRequest.symbols.
  TAMOR_TRY(ReadJsonValue(*v, list, fmt::format("{}.{}", record, key)));
  out = std::move(list);
  return Ok();
}

// The keys create and update share.
template <class R>
Status ReadMonitorFields(const Json& j, std::string_view record, R& req) {
  // The scalar fields are read in one chain and its status is checked once; the two lists are read
  // afterwards because an absent list and null must both map to nullopt.
  ObjectReader r(j, record);
  r("name", req.name)("target_mode", req.target_mode)("target_random_n", req.target_random_n)(
      "market_id", req.market_id)("strategy_id", req.strategy_id)("sdl_strategy", req.sdl_strategy)(
      "interval_sec", req.interval_sec)("warmup_days", req.warmup_days)("timeframe", req.timeframe)(
      "server_url", req.server_url)("action_type", req.action_type)("notification_channels",
                                                                      req.notification_channels);
  TAMOR_TRY(r.status());
  TAMOR_TRY(ReadOptList(r, "symbols", record, req.symbols));
  return ReadOptList(r, "filter_conditions", record, req.filter_conditions);
}

template <class T>
OJson OptListJson(const std::optional<std::vector<T>>& list) {
  if (!list) return OJson(nullptr);
  OJson a = OJson::array();
  for (const auto& item : *list) {
    if constexpr (std::is_same_v<T, std::string>) {
      a.push_back(item);
    } else {
      a.push_back(ToJson(item));
    }
  }
  return a;
}

// The three stored lists of a normalised request.
struct StoredLists {
  // The JSON text stored for each list, built once so create and update write the same encoding.
  std::string symbols, filter_conditions, channels;
};
// Channels are never absent: after normalisation they hold at least one entry, so they are dumped
// as a plain array.
StoredLists EncodeLists(const MonitorCreateRequest& req) {
  return StoredLists{.symbols = DumpJson(OptListJson(req.symbols)),
                     .filter_conditions = DumpJson(OptListJson(req.filter_conditions)),
                     .channels = DumpJson(OJson(req.notification_channels))};
}

// Copies the configuration of a normalised request onto a stored task.
void ApplyConfig(data::MonitorTask& t, const MonitorCreateRequest& req, const StoredLists& lists,
                 std::string sdl_json) {
  // Shared by create and update so both store the same configuration; the caller sets id, name,
  // status, parent and timestamps.
  t.market_id = req.market_id;
  t.symbols_json = lists.symbols;
  t.target_mode = req.target_mode;
  t.target_random_n = req.target_random_n;
  t.filter_conditions_json = lists.filter_conditions;
  t.strategy_id = req.strategy_id;
  t.sdl_json = std::move(sdl_json);
  t.interval_sec = req.interval_sec;
  t.warmup_days = req.warmup_days;
  t.timeframe = req.timeframe;
  // Always the database, whatever the request held.
  t.data_source = "database";
  // Surrounding spaces and trailing slashes are removed before storing.
  t.server_url = TrimServerURL(req.server_url);
  t.action_type = req.action_type;
  t.notification_channels_json = lists.channels;
}

// Stored Unix seconds shown as RFC 3339 text in the local time zone.
std::string LocalTimeText(int64_t unix_secs) { return FormatRFC3339(FromUnix(unix_secs), TimeZone::Local()); }

}  // namespace

// The parse is depth-limited. JSON null gives an absent list and a list of strings gives its
// values; anything else is an error, which makes ListMonitorTasks skip the task.
Result<std::optional<std::vector<std::string>>> DecodeMonitorSymbols(std::string_view text) {
  TAMOR_ASSIGN(Json j, ParseJsonLimited(text, kMaxStoredListDepth));
  if (j.is_null()) return std::optional<std::vector<std::string>>{};
  std::vector<std::string> out;
  TAMOR_TRY(ReadJsonValue(j, out, "symbols_json"));
  return std::optional<std::vector<std::string>>(std::move(out));
}

// Unlike symbols, text that fails to parse gives an empty list instead of an error; only the exact
// text null, after trimming, gives an absent list.
std::optional<std::vector<MonitorFilterCondition>> DecodeMonitorConditions(std::string_view text) {
  if (TrimSpace(text) == "null") return std::nullopt;
  auto list = ParseMonitorFilterConditions(text);
  if (!list) return std::vector<MonitorFilterCondition>{};
  return std::move(*list);
}

Status FromJson(const Json& j, MonitorCreateRequest& r) {
  // Reads into a temporary and assigns only on success, so r is unchanged when any field fails.
  MonitorCreateRequest tmp;
  TAMOR_TRY(ReadMonitorFields(j, "MonitorCreateRequest", tmp));
  ObjectReader rd(j, "MonitorCreateRequest");
  // Only a create request carries auto_start and parent_task_id.
  rd("auto_start", tmp.auto_start)("parent_task_id", tmp.parent_task_id);
  TAMOR_TRY(rd.status());
  r = std::move(tmp);
  return Ok();
}

Status FromJson(const Json& j, MonitorUpdateRequest& r) {
  MonitorUpdateRequest tmp;
  // An update reads the same shared fields as a create, plus the task id.
  TAMOR_TRY(ReadMonitorFields(j, "MonitorUpdateRequest", tmp.fields));
  ObjectReader rd(j, "MonitorUpdateRequest");
  rd("id", tmp.id);
  TAMOR_TRY(rd.status());
  r = std::move(tmp);
  return Ok();
}

OJson ToJson(const MonitorTaskView& v) {
  OJson j = OJson::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["symbols"] = OptListJson(v.symbols);
  j["target_mode"] = v.target_mode;
  j["target_random_n"] = v.target_random_n;
  j["filter_conditions"] = OptListJson(v.filter_conditions);
  j["market_id"] = v.market_id;
  j["strategy_id"] = v.strategy_id;
  j["sdl_strategy"] = backtest::ToJson(v.sdl_strategy);
  j["interval_sec"] = v.interval_sec;
  j["warmup_days"] = v.warmup_days;
  j["timeframe"] = v.timeframe;
  j["server_url"] = v.server_url;
  j["action_type"] = v.action_type;
  j["notification_channels"] = v.notification_channels;
  j["parent_task_id"] = v.parent_task_id;
  j["run_count"] = v.run_count;
  j["trigger_count"] = v.trigger_count;
  j["today_count"] = v.today_count;
  j["created_at"] = v.created_at;
  // Left out of the JSON when empty, which is the case for a task that has never run.
  PutOmitEmpty(j, "last_run_at", v.last_run_at);
  j["last_error"] = v.last_error;
  j["status"] = v.status;
  return j;
}

Status NormalizeMonitorRequest(MonitorCreateRequest& req) {
  // Defaults are filled before the checks below. Examples: warmup_days 0 becomes the default and
  // is then capped at the maximum; timeframe "4h" becomes "1d"; an empty target_mode becomes
  // "symbols" and then needs a symbol list.
  req.interval_sec = std::clamp(req.interval_sec, kMinMonitorIntervalSec, kMaxMonitorIntervalSec);
  if (req.warmup_days <= 0) req.warmup_days = kDefaultMonitorWarmupDays;
  req.warmup_days = std::min(req.warmup_days, kMaxMonitorWarmupDays);
  if (req.target_mode.empty()) req.target_mode = "symbols";
  if (req.timeframe != "1h" && req.timeframe != "1m") req.timeframe = "1d";
  if (req.target_random_n <= 0) req.target_random_n = kDefaultMonitorRandomN;
  if (req.action_type.empty()) req.action_type = "notify";
  if (req.notification_channels.empty()) req.notification_channels = {"feishu"};

  // Market 1 needs a server_url that is not blank after trimming.
  if (req.market_id == 1 && TrimSpace(req.server_url).empty()) return Fail("server_url required for A-share monitor");
  // An absent list and an empty list are both refused in symbols mode.
  if (req.target_mode == "symbols" && (!req.symbols || req.symbols->empty())) {
    return Fail("symbols cannot be empty for symbols target mode");
  }
  // A holdings task must name its parent.
  if (req.target_mode == kTargetHoldings && TrimSpace(req.parent_task_id).empty()) {
    return Fail("parent_task_id required for holdings monitor");
  }
  return Ok();
}

// Each listed mode has a fixed name. In any other mode the name is the prefix plus the first two
// symbols at most, so {"A", "B", "C"} gives "A,B"; no symbols give an empty name.
std::string DefaultMonitorName(std::string_view mode, int64_t random_n, const std::vector<std::string>& symbols) {
  if (mode == "all") return "全市场监测";
  if (mode == "filter") return "筛选监测";
  if (mode == "random") return fmt::format("随机监测({})", random_n);
  if (mode == kTargetHoldings) return "持仓出场监测";
  if (mode == "favorites") return "自选股监测";
  if (symbols.empty()) return "";
  const size_t n = std::min<size_t>(symbols.size(), 2);
  return fmt::format("监测 {}", fmt::join(symbols.begin(), symbols.begin() + static_cast<std::ptrdiff_t>(n), ","));
}

// Example: " x// " becomes "x", because spaces go first and then every trailing slash.
std::string TrimServerURL(std::string_view url) {
  url = TrimSpace(url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// ---- Strategy of a task ----

Result<std::string> Engine::MonitorTaskSDLJSON(sqlite::Conn& c, const Context& ctx, int64_t strategy_id,
                                               const backtest::SDLStrategyDef& doc) {
  // An inline strategy (id 0 or below) is stored encoded. A positive id only has to exist, and
  // "{}" is stored, because ResolveMonitorSDL reads the saved strategy at use time.
  if (strategy_id <= 0) return backtest::EncodeSDLStrategy(doc);
  TAMOR_ASSIGN(auto s, sqlite::GetStrategy(c, ctx, strategy_id));
  if (!s) return Fail("strategy not found");
  return std::string("{}");
}

Result<backtest::SDLStrategyDef> Engine::ResolveMonitorSDL(sqlite::Conn& c, const Context& ctx,
                                                           const data::MonitorTask& task) {
  backtest::SDLStrategyDef out;
  // A positive id reads the saved strategy on every call, so later edits to that strategy reach
  // the task.
  if (task.strategy_id > 0) {
    TAMOR_ASSIGN(auto s, sqlite::GetStrategy(c, ctx, task.strategy_id));
    if (!s) return Fail("strategy not found");
    TAMOR_TRY(backtest::DecodeSDLStrategy(s->sdl_json, out));
    return out;
  }
  TAMOR_TRY(backtest::DecodeSDLStrategy(task.sdl_json, out));
  return out;
}

// ---- Create, update, delete ----

Result<std::string> Engine::CreateMonitorTask(const Context& ctx, const MonitorCreateRequest& in) {
  // Normalises a copy, leaving the caller's request untouched.
  MonitorCreateRequest req = in;
  TAMOR_TRY(NormalizeMonitorRequest(req));
  const StoredLists lists = EncodeLists(req);
  // Resolved before anything is written, so an unknown strategy leaves no row behind.
  TAMOR_ASSIGN(std::string sdl_json, MonitorTaskSDLJSON(*user_db_, ctx, req.strategy_id, req.sdl_strategy));
  // Only an empty name gets the default; any other name is stored trimmed.
  std::string name = req.name.empty() ? DefaultMonitorName(req.target_mode, req.target_random_n,
                                                            req.symbols.value_or(std::vector<std::string>{}))
                                      : std::string(TrimSpace(req.name));

  data::MonitorTask t;
  t.id = NewUUID();
  t.name = std::move(name);
  ApplyConfig(t, req, lists, std::move(sdl_json));
  t.parent_task_id = std::string(TrimSpace(req.parent_task_id));
  // An absent auto_start counts as true.
  t.status = std::string(req.auto_start.value_or(true) ? kMonitorRunning : kMonitorStopped);
  t.created_at = ToUnix(MonitorNow());
  TAMOR_TRY(sqlite::SaveMonitorTask(*user_db_, ctx, t));

  // The loop starts only after the save, because it reads the task from the database and ends at
  // once when the task is not there.
  if (t.status == kMonitorRunning) StartMonitorLoop(t);
  // Holdings tasks are themselves the product of EnsureHoldingsMonitor, so it is not called for
  // them.
  if (!IsHoldingsTask(t)) EnsureHoldingsMonitor(ctx, t);
  return t.id;
}

Status Engine::UpdateMonitorTask(const Context& ctx, const MonitorUpdateRequest& in) {
  const std::string id(TrimSpace(in.id));
  // A blank id fails before the database is read.
  if (id.empty()) return Fail("task id required");
  auto got = sqlite::GetMonitorTask(*user_db_, ctx, id);
  if (!got || !*got) return Fail("task not found");
  data::MonitorTask task = std::move(**got);

  // Everything is checked before the loop stops, so a refused edit leaves a running task
  // scanning as before.
  MonitorCreateRequest req = in.fields;
  // An update cannot change auto_start or the parent; with the parent cleared, normalisation
  // refuses target mode holdings.
  req.auto_start.reset();
  req.parent_task_id.clear();
  TAMOR_TRY(NormalizeMonitorRequest(req));
  const StoredLists lists = EncodeLists(req);
  TAMOR_ASSIGN(std::string sdl_json, MonitorTaskSDLJSON(*user_db_, ctx, req.strategy_id, req.sdl_strategy));
  // Trimmed but never defaulted, so an empty name stays empty on update.
  task.name = std::string(TrimSpace(req.name));
  ApplyConfig(task, req, lists, std::move(sdl_json));

  // The loop starts again from the new settings; a stop that lands meanwhile is kept, since
  // the write leaves the status alone and the new loop ends on finding the task stopped.
  const bool was_running = task.status == kMonitorRunning;
  // The loop restarts even when the write failed; since it rereads the row, it then runs on the
  // settings still stored.
  if (was_running) monitor_runner_.Stop(task.id);
  Status st = sqlite::UpdateMonitorTask(*user_db_, ctx, task);
  if (was_running) StartMonitorLoop(task);
  // The write error is returned only after the restart.
  TAMOR_TRY(st);
  if (!IsHoldingsTask(task)) EnsureHoldingsMonitor(ctx, task);
  return Ok();
}

// The family lock is held for the whole delete, and holdings children go before the loop is
// stopped.
Status Engine::DeleteMonitorTask(const Context& ctx, std::string_view id) {
  const std::string key(id);
  auto family = family_locks_.Get(key);
  std::lock_guard family_lk(*family);
  DeleteHoldingsChildren(ctx, key);
  monitor_runner_.Stop(key);
  // A scan under way finishes before the rows go, and none starts before they are gone.
  auto scan = monitor_runner_.ScanLock(key);
  std::lock_guard scan_lk(*scan);
  return sqlite::DeleteMonitorTask(*user_db_, ctx, key);
}

// ---- Start and stop ----

Status Engine::StartMonitorTask(const Context& ctx, std::string_view id) {
  // Stored as stopped: the status is written as running and a loop is started. Stored as running:
  // a loop is started only if the runner has none live, so a second call is a no-op.
  auto got = sqlite::GetMonitorTask(*user_db_, ctx, id);
  if (!got || !*got) return Fail("task not found");
  data::MonitorTask task = std::move(**got);
  if (task.status != kMonitorRunning) {
    TAMOR_TRY(sqlite::UpdateMonitorTaskStatus(*user_db_, ctx, task.id, kMonitorRunning, task.last_run_at));
    task.status = std::string(kMonitorRunning);
  } else if (monitor_runner_.IsRunning(task.id)) {
    return Ok();
  }
  StartMonitorLoop(task);
  if (!IsHoldingsTask(task)) EnsureHoldingsMonitor(ctx, task);
  return Ok();
}

Status Engine::StopMonitorTask(const Context& ctx, std::string_view id) {
  auto got = sqlite::GetMonitorTask(*user_db_, ctx, id);
  if (!got || !*got) return Fail("task not found");
  data::MonitorTask task = std::move(**got);
  // A holdings monitor runs as long as its parent exists.
  if (IsHoldingsTask(task)) return Ok();
  // The loop stops before the status is written, and the stop time becomes last_run_at.
  monitor_runner_.Stop(task.id);
  const int64_t now = ToUnix(MonitorNow());
  TAMOR_TRY(sqlite::UpdateMonitorTaskStatus(*user_db_, ctx, task.id, kMonitorStopped, now));
  task.status = std::string(kMonitorStopped);
  task.last_run_at = now;
  // Called with the task already marked stopped, so it sees the new status.
  EnsureHoldingsMonitor(ctx, task);
  return Ok();
}

// Per-task errors are dropped so one bad task does not keep the rest from starting; holdings tasks
// are included.
Status Engine::StartAllMonitorTasks(const Context& ctx) {
  TAMOR_ASSIGN(auto tasks, sqlite::ListMonitorTasks(*user_db_, ctx));
  for (const auto& t : tasks)
    if (t.status != kMonitorRunning) (void)StartMonitorTask(ctx, t.id);
  return Ok();
}

// Only tasks stored as running are read; holdings tasks are skipped because StopMonitorTask leaves
// them running anyway.
Status Engine::StopAllMonitorTasks(const Context& ctx) {
  TAMOR_ASSIGN(auto tasks, sqlite::ListRunningMonitorTasks(*user_db_, ctx));
  for (const auto& t : tasks)
    if (!IsHoldingsTask(t)) (void)StopMonitorTask(ctx, t.id);
  return Ok();
}

// ---- List ----

Result<std::vector<MonitorTaskView>> Engine::ListMonitorTasks(const Context& ctx) {
  TAMOR_ASSIGN(auto tasks, sqlite::ListMonitorTasks(*user_db_, ctx));
  // If counting fails, every task shows 0 for today instead of failing the list.
  auto counts = sqlite::CountMonitorHitsOnLatestDay(*user_db_, ctx);
  std::vector<MonitorTaskView> out;
  out.reserve(tasks.size());
  for (auto& t : tasks) {
    auto symbols = DecodeMonitorSymbols(t.symbols_json);
    // Tasks whose symbols or strategy cannot be decoded are left out instead of failing the whole
    // list.
    if (!symbols) continue;
    auto sdl = ResolveMonitorSDL(*user_db_, ctx, t);
    if (!sdl) continue;
    int64_t today = 0;
    if (counts) {
      if (auto it = counts->find(t.id); it != counts->end()) today = it->second;
    }
    out.push_back(MonitorTaskView{
        .id = t.id,
        .name = t.name,
        .symbols = std::move(*symbols),
        .target_mode = t.target_mode,
        .target_random_n = t.target_random_n,
        .filter_conditions = DecodeMonitorConditions(t.filter_conditions_json),
        .market_id = t.market_id,
        .strategy_id = t.strategy_id,
        .sdl_strategy = std::move(*sdl),
        .interval_sec = t.interval_sec,
        .warmup_days = t.warmup_days,
        .timeframe = t.timeframe,
        .server_url = t.server_url,
        .action_type = t.action_type,
        .notification_channels = ParseNotificationChannels(t.notification_channels_json),
        .parent_task_id = t.parent_task_id,
        .run_count = t.run_count,
        .trigger_count = t.trigger_count,
        .today_count = today,
        .created_at = LocalTimeText(t.created_at),
        .last_run_at = t.last_run_at ? LocalTimeText(*t.last_run_at) : std::string(),
        .last_error = t.last_error,
        .status = t.status,
    });
  }
  return out;
}

// ---- Loops ----

void Engine::RestoreMonitorTasks() {
  // Runs with a background context, so nothing here can be cancelled by a caller.
  const Context ctx = Context::Background();
  auto all = sqlite::ListMonitorTasks(*user_db_, ctx);
  if (!all) return;
  for (const auto& t : *all)
    if (!IsHoldingsTask(t)) EnsureHoldingsMonitor(ctx, t);
  // A loop the step above started is replaced here; the runner cancels the first.
  auto running = sqlite::ListRunningMonitorTasks(*user_db_, ctx);
  if (!running) return;
  for (const auto& t : *running) StartMonitorLoop(t);
}

// Replaces how loops start; the mutex orders this write against StartMonitorLoop's copy.
void Engine::SetMonitorLoopStarter(MonitorLoopStarter fn) {
  std::lock_guard lk(starter_mu_);
  monitor_loop_starter_ = std::move(fn);
}

// The starter is copied under the lock and called outside it, so the lock is not held while it
// runs.
void Engine::StartMonitorLoop(const data::MonitorTask& task) {
  MonitorLoopStarter fn;
  {
    std::lock_guard lk(starter_mu_);
    fn = monitor_loop_starter_;
  }
  if (fn) {
    fn(task);
    return;
  }
  // The id is copied so the launched loop does not depend on the task object outliving this call;
  // the result of Launch is ignored.
  const std::string id = task.id;
  (void)monitor_runner_.Launch(id, [this, id](const Context& ctx, const MonitorRunner::RunningPtr&) {
    MonitorLoop(ctx, id);
  });
}

// Uses the clock from the options when one is set, otherwise the wall clock.
SysSeconds Engine::MonitorNow() const { return options_.monitor_clock ? options_.monitor_clock() : NowSeconds(); }

bool Engine::MonitorSleep(const Context& ctx, std::chrono::seconds d) const {
  // The loop takes a false return as cancellation and ends.
  return options_.monitor_sleep ? options_.monitor_sleep(ctx, d) : ctx.SleepFor(d);
}

bool Engine::MonitorWait(const Context& ctx, std::chrono::seconds d) const {
  // Ends when the wall clock has passed the end or the steps have slept d, whichever comes
  // first: a clock set back does not stretch the wait.
  const SysSeconds end = MonitorNow() + d;
  std::chrono::seconds slept{0};
  for (;;) {
    if (ctx.Done()) return false;
    // Example with steps of 30 s: d is 90 s and the clock is set back an hour after the first
    // step. end − now grows, but d − slept gives 60 and then 30, so the wait ends after three
    // steps.
    const auto left = std::min(std::chrono::seconds(end - MonitorNow()), d - slept);
    if (left <= std::chrono::seconds(0)) return true;
    const auto step = std::min(left, kMonitorWakeEvery);
    if (!MonitorSleep(ctx, step)) return false;
    slept += step;
  }
}

void Engine::MonitorLoop(const Context& ctx, const std::string& id) {
  std::optional<int64_t> last_ok;  // start of this loop's last clean scan
  while (!ctx.Done()) {
    // A failed read is retried after kMonitorReadRetry; a missing task or a status other than
    // running ends the loop.
    auto got = sqlite::GetMonitorTask(*user_db_, ctx, id);
    if (!got) {
      if (!MonitorWait(ctx, kMonitorReadRetry)) return;
      continue;
    }
    if (!*got || (*got)->status != kMonitorRunning) return;
    data::MonitorTask task = std::move(**got);
    // A clean scan whose record did not reach the database still counts for the schedule.
    if (last_ok && (!task.last_run_at || *task.last_run_at < *last_ok)) {
      task.last_run_at = last_ok;
      task.last_error.clear();
    }

    const SysSeconds now = MonitorNow();
    // Recomputed from the reread task on every turn, so edits and recorded runs move the schedule.
    const SysSeconds next = NextMonitorRunAt(now, task);
    if (next <= now) {
      // A scan function from the options replaces ExecuteMonitorScan when set.
      auto scanned = options_.monitor_scan ? options_.monitor_scan(ctx, task) : ExecuteMonitorScan(ctx, task);
      if (scanned) {
        // Marks the start of the scan; continue rereads the task at once so the schedule sees the
        // run.
        last_ok = ToUnix(now);
        continue;
      }
      // A failed scan is retried after kMonitorScanRetry, and last_ok keeps its earlier value.
      if (!MonitorWait(ctx, kMonitorScanRetry)) return;
      continue;
    }
    // Wakes at least every 30 s and asks the schedule again from the clock.
    if (!MonitorSleep(ctx, std::min(std::chrono::seconds(next - now), kMonitorWakeEvery))) return;
  }
}

}  // namespace tamor::localengine
