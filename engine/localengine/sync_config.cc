// The data synchronisation service: manual runs of the crypto synchroniser for the user, their
// status, and the automatic loop that keeps the chosen timeframes up to date.
//
// sync_.running lets one run at a time (manual or automatic) work on the store: a manual
// request meets "sync already running", an automatic run finds it set and skips its turn. The
// last-sync time is stamped only by a run whose phases all succeeded; a stopped run stamps
// nothing. sync_.mu and the loop slot's lock are never held together.
#include <fmt/format.h>

#include "engine/common/gofmt.h"
#include "engine/data/sqlite/settings.h"
#include "engine/localengine/engine.h"
#include "engine/remote/endpoints.h"

namespace tamor::localengine {
namespace {

using namespace std::chrono;

// A run counts as stopped when its context was cancelled, or when the error it returned carries
// the context.canceled tag even though the context's reason differs.
bool Stopped(const Context& ctx, const std::optional<Error>& err) {
  return ctx.Reason() == DoneReason::kCancelled || (err && err->Is("context.canceled"));
}

// Current wall-clock time in the local time zone, formatted with the given strftime-style layout.
std::string LocalNowText(const char* layout) { return FormatInZone(NowSeconds(), TimeZone::Local(), layout); }

struct Lookback {
  std::string_view data_type;
  seconds span;
};
// Gives, for each timeframe, the data type the syncer takes and how far back an automatic run
// reaches; any other timeframe, such as "1w", yields nothing and is skipped.
std::optional<Lookback> LookbackOf(std::string_view timeframe) {
  if (timeframe == "1d") return Lookback{"daily", days(365)};
  if (timeframe == "1h") return Lookback{"hourly", days(30)};
  if (timeframe == "1m") return Lookback{"minute", days(3)};
  return std::nullopt;
}

}  // namespace

SyncConfig DefaultSyncConfig() { return {.enabled = false, .interval_minutes = 60, .timeframes = {"1d"}}; }

OJson ToJson(const SyncConfig& c) {
  OJson j = OJson::object();
  j["enabled"] = c.enabled;
  j["interval_minutes"] = c.interval_minutes;
  j["timeframes"] = c.timeframes;
  return j;
}

Status FromJson(const Json& j, SyncConfig& c) {
  ObjectReader r(j, "SyncConfig");
  r("enabled", c.enabled)("interval_minutes", c.interval_minutes)("timeframes", c.timeframes);
  return r.status();
}

Result<std::pair<SysSeconds, SysSeconds>> ParseSyncDateRange(std::string_view start, std::string_view end,
                                                             SysSeconds now) {
  SysSeconds from;
  // floor<days> drops the time of day before the year is subtracted, so an empty start is midnight
  // UTC.
  if (start.empty()) {
    const year_month_day ymd{floor<days>(now)};
    from = sys_days{ymd - years(1)};  // 29 February a year back is 1 March
  } else {
    auto parsed = ParseDateUTC(start);
    if (!parsed) return WrapErr(parsed.error(), fmt::format("invalid start_date {}", Quote(start)));
    from = *parsed;
  }
  SysSeconds to = now;
  if (!end.empty()) {
    auto parsed = ParseDateUTC(end);
    if (!parsed) return WrapErr(parsed.error(), fmt::format("invalid end_date {}", Quote(end)));
    to = *parsed;
  }
  // The exchange's history begins in August 2017; the order check is on the moved start.
  const SysSeconds earliest = sys_days{year{2017} / August / 1};
  from = std::max(from, earliest);
  // Equal dates fail too. A start and end that both lie before the earliest date also fail here,
  // since only the start is moved forward.
  if (to <= from) return Fail("end_date must be after start_date");
  return std::pair{from, to};
}

// Builds the syncer's options from the engine's configured base URLs (passed through
// BaseURLOrDefault with the remote defaults) and the caller's proxy; callbacks are left for the
// caller to add.
sync::binance::SyncerOptions Engine::SyncerOptionsFor(std::string proxy_url) const {
  sync::binance::SyncerOptions o;
  o.api_url = remote::BaseURLOrDefault(options_.sync_api_url, remote::BinanceAPIURL());
  o.archive_url = remote::BaseURLOrDefault(options_.sync_archive_url, remote::BinanceArchiveURL());
  o.proxy_url = std::move(proxy_url);
  return o;
}

// Callers hold sync_.mu, since this writes sync_.last_sync, which GetSyncStatus reads under that
// lock; the stored copy is written with a fresh background context.
void Engine::StampLastSync() {
  sync_.last_sync = LocalNowText("%Y-%m-%d %H:%M:%S");
  (void)market_db_->SetSetting(Context::Background(), kLastSyncKey, sync_.last_sync);
}

Status Engine::TriggerSync(const SyncRequest& req, std::function<void(const LogEntry&)> on_log,
                           std::function<void(const SyncProgress&)> on_prog,
                           std::function<void(const std::optional<Error>&)> on_done) {
  // Without a local market store the request fails before any state changes.
  TAMOR_TRY(RequireLocalMarketDB());
  Context ctx = Context::Background().WithCancel();
  {
    // Claiming running under the lock, before the spawn, is what makes a second call fail at once;
    // the cancel handle stored here is what StopSync reaches.
    std::lock_guard lk(sync_.mu);
    if (sync_.running) return Fail(std::string(kErrSyncRunning));
    sync_.running = true;
    sync_.last_err.clear();
    sync_.cancel = ctx;
  }
  const bool started = sync_tasks_.Spawn([this, ctx, req, on_log = std::move(on_log), on_prog = std::move(on_prog),
                                          on_done = std::move(on_done)] {
    RunManualSync(ctx, req, on_log, on_prog, on_done);
  });
  // The spawn was refused, so the claim is undone; otherwise the status would stay running with no
  // run behind it.
  if (!started) {  // the engine is closing
    std::lock_guard lk(sync_.mu);
    sync_.running = false;
    sync_.cancel.reset();
    return Fail(std::string(kErrCancelled), "context.canceled");
  }
  return Ok();
}

void Engine::RunManualSync(const Context& ctx, const SyncRequest& req,
                           const std::function<void(const LogEntry&)>& on_log,
                           const std::function<void(const SyncProgress&)>& on_prog,
                           const std::function<void(const std::optional<Error>&)>& on_done) {
  auto range = ParseSyncDateRange(req.start_date, req.end_date, NowSeconds());
  if (!range) {
    // A date error is logged and reported but not kept in last_err, and the syncer never runs.
    if (on_log) on_log(LogEntry{"error", range.error().message(), LocalNowText("%H:%M:%S")});
    {
      std::lock_guard lk(sync_.mu);
      sync_.running = false;
      sync_.cancel.reset();
    }
    if (on_done) on_done(range.error());
    return;
  }
  auto opts = SyncerOptionsFor(req.proxy_url);
  // Only callbacks that were given replace the syncer's own; a null one leaves the default in
  // place.
  if (on_log) opts.on_log = on_log;
  if (on_prog) opts.on_prog = on_prog;
  sync::binance::LocalSyncer syncer(*market_db_, std::move(opts));

  Status outcome = Ok();
  if (req.sync_type == "daily" || req.sync_type == "hourly" || req.sync_type == "minute") {
    outcome = syncer.SyncKlines(ctx, req.sync_type, range->first, range->second);
  } else if (req.sync_type == "symbols") {
    outcome = syncer.SyncSymbols(ctx);
  } else {
    // The type is checked only here, after the dates were parsed, so a bad date is reported ahead
    // of a bad type.
    outcome = Failf("unknown sync_type: {}", req.sync_type);
  }
  std::optional<Error> err;
  if (!outcome) err = outcome.error();
  const bool stopped = Stopped(ctx, err);
  // A run that was stopped but returned cleanly still reports the context's error, so on_done
  // always sees a stopped run as failed.
  if (stopped && !err) err = *ctx.Err();
  {
    std::lock_guard lk(sync_.mu);
    // Stops are not failures, so last_err keeps only other errors.
    if (err && !stopped) sync_.last_err = err->message();
    sync_.running = false;
    sync_.cancel.reset();
    // A run whose archive phase failed did not bring everything up to date.
    if (!err && !syncer.HadWarnings()) StampLastSync();
  }
  // on_done runs after sync_.mu is released, so it may call GetSyncStatus without deadlocking on
  // the non-recursive mutex.
  if (on_done) on_done(err);
}

void Engine::StopSync() {
  std::lock_guard lk(sync_.mu);
  // Only a manual run stores a cancel handle; automatic runs end through their loop's context
  // instead.
  if (sync_.cancel) sync_.cancel->Cancel();
}

SyncStatus Engine::GetSyncStatus() const {
  std::lock_guard lk(sync_.mu);
  return {.running = sync_.running, .last_sync = sync_.last_sync, .last_err = sync_.last_err};
}

Result<SyncConfig> Engine::GetSyncConfig() {
  auto stored = sqlite::GetSetting(*user_db_, Context::Background(), kSyncConfigKey, "");
  // A read failure, a missing or empty setting, non-object JSON or a decode error each read as
  // DefaultSyncConfig; keys absent from a valid object keep SyncConfig's zero values.
  if (!stored || stored->empty()) return DefaultSyncConfig();
  auto doc = ParseJson(*stored);
  if (!doc || !doc->is_object()) return DefaultSyncConfig();
  SyncConfig c;
  if (!FromJson(*doc, c)) return DefaultSyncConfig();
  return c;
}

Status Engine::SaveSyncConfig(const SyncConfig& config) {
  SyncConfig c = config;
  // Normalised before storing, so the stored text and the restarted loop agree: an interval of 0
  // becomes 60, and an empty list becomes {"1d"}.
  if (c.interval_minutes <= 0) c.interval_minutes = 60;
  if (c.timeframes.empty()) c.timeframes = {"1d"};
  TAMOR_ASSIGN(std::string text, DumpJsonStrict(ToJson(c)));
  TAMOR_TRY(sqlite::SetSetting(*user_db_, Context::Background(), kSyncConfigKey, text));
  // Reached only after the setting was stored; a failed write leaves the current loop as it was.
  RestartAutoSync(c);
  return Ok();
}

void Engine::LoadAndStartAutoSync() {
  if (!market_db_) return;
  auto c = GetSyncConfig();
  RestartAutoSync(c ? *c : DefaultSyncConfig());
}

void Engine::RestartAutoSync(const SyncConfig& config) {
  // Without a store, when disabled, or without a positive interval, any loop is stopped and none
  // starts.
  if (!market_db_ || !config.enabled || config.interval_minutes <= 0) {
    auto_sync_.Stop();
    return;
  }
  // The lambda keeps its own copy of config for the whole life of the loop.
  auto_sync_.Restart([this, config](const Context& ctx) { AutoSyncLoop(ctx, config); });
}

void Engine::AutoSyncLoop(const Context& ctx, const SyncConfig& config) {
  if (ctx.Done()) return;
  RunAutoSyncOnce(ctx, config);
  // A ticker of the interval: ticks that fall due during a run are dropped, one waits.
  const auto period = minutes(config.interval_minutes);
  auto next = steady_clock::now() + period;
  // When SleepUntil returns false the loop ends; runs happen on this loop's thread, so no two of
  // them overlap.
  while (ctx.SleepUntil(next)) {
    RunAutoSyncOnce(ctx, config);
    next += period;
    const auto now = steady_clock::now();
    // Example with a 5-minute period: a run due at T lasts until T+12, so next goes to T+5 and is
    // then moved to T+10, the last tick not after now; T+5 is dropped, and the run due at T+10
    // starts at once.
    if (next <= now) {
      while (next + period <= now) next += period;  // dropped ticks
    }
  }
}

void Engine::RunAutoSyncOnce(const Context& ctx, const SyncConfig& config) {
  if (!market_db_) return;
  {
    std::lock_guard lk(sync_.mu);
    // A manual run or another automatic run holds the store, so this turn is skipped, not queued.
    if (sync_.running) return;
    sync_.running = true;
  }
  // No proxy and no callbacks: the automatic run reports nothing.
  sync::binance::LocalSyncer syncer(*market_db_, SyncerOptionsFor(""));
  // One end time serves every timeframe, so each lookback is measured from the same instant.
  const SysSeconds now = NowSeconds();
  bool all_ok = true;
  for (const auto& tf : config.timeframes) {
    if (ctx.Done()) break;
    const auto lb = LookbackOf(tf);
    if (!lb) continue;
    // A failing timeframe does not stop the others; it only keeps the stamp away.
    if (!syncer.SyncKlines(ctx, lb->data_type, now - lb->span, now)) all_ok = false;
  }
  std::lock_guard lk(sync_.mu);
  sync_.running = false;
  // Unlike a manual run, failures here leave last_err untouched, and a cancelled run stamps
  // nothing.
  if (all_ok && !ctx.Done() && !syncer.HadWarnings()) StampLastSync();
}

}  // namespace tamor::localengine
