/*
 * Builds, shuts down and supplies parts of the Engine. New creates the database folder, opens the
 * user database and constructs the engine, and only then restores monitor loops and starts
 * automatic synchronisation. Close runs once: it stops jobs, loops, manual syncs and assistant
 * turns before closing the market store and the user database. The Require accessors return the
 * market store or a fixed error text. LoadPersistedLastSync seeds the last-sync time from the
 * store.
 */
#include "engine/localengine/engine.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "engine/backtest/quality.h"
#include "engine/common/timeutil.h"

namespace tamor::localengine {
namespace {

// Creates dir and every missing folder above it with mode 0755 (less the umask).
Status MakeDirAll(const std::filesystem::path& dir) {
  // A bare file name has an empty parent; nothing is created.
  if (dir.empty()) return Ok();
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  // Walks upward, collecting folders until an existing directory is found. The walk stops at the
  // root, whose parent_path is itself. Example: for /a/b/c with only /a present, missing is
  // [/a/b/c, /a/b], and /a/b is created first.
  for (auto p = dir; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::is_directory(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is passed over so a folder made meanwhile does not fail. The check below still
    // rejects a file standing under that name.
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) {
      return Failf("mkdir {}: {}", it->string(), std::strerror(errno));
    }
    if (!std::filesystem::is_directory(*it, ec)) return Failf("mkdir {}: not a directory", it->string());
  }
  return Ok();
}

}  // namespace

Result<std::shared_ptr<Engine>> Engine::New(const std::string& user_db_path, EngineOptions options) {
  backtest::ConfigureMaxEntrySignalsFromEnv();
  if (auto st = MakeDirAll(std::filesystem::path(user_db_path).parent_path()); !st) {
    return WrapErr(st.error(), "create data dir");
  }
  auto db = sqlite::DB::New(user_db_path, options.user_db);
  if (!db) return WrapErr(db.error(), "open user db");

  // The constructor is private, so the engine is built with new rather than make_shared.
  std::shared_ptr<Engine> engine(new Engine(std::move(*db), std::move(options)));
  // Runs before the background work starts, so that work sees the restored last-sync time.
  engine->LoadPersistedLastSync();
  // The engine is whole from here on: background work may start.
  engine->RestoreMonitorTasks();
  engine->LoadAndStartAutoSync();
  return engine;
}

Engine::Engine(std::unique_ptr<sqlite::DB> db, EngineOptions options)
    : options_(std::move(options)), user_db_(std::move(db)), market_db_(std::move(options_.market_store)) {
  // A value outside 1 ... kBatchWorkers is pulled in, e.g. 0 becomes 1.
  options_.batch_workers = std::clamp(options_.batch_workers, 1, kBatchWorkers);
}

Engine::~Engine() { (void)Close(); }

Status Engine::Close() {
  // call_once makes the destructor's Close do nothing after an explicit Close.
  std::call_once(close_once_, [this] {
    auto_sync_.CloseAndWait();
    batch_store_.Close();
    linear_store_.Close();
    visual_store_.Close();
    screening_store_.Close();
    param_lab_store_.Close();
    monitor_runner_.Close();
    {
      std::lock_guard lk(sync_.mu);
      // The manual run's context is cancelled under the state's lock, then its tasks are awaited
      // below.
      if (sync_.cancel) sync_.cancel->Cancel();
    }
    sync_tasks_.CloseAndWait();
    agent_turns_.CloseAndWait();
    // The databases close last, after everything that might use them has stopped; their errors are
    // ignored.
    if (market_db_) (void)market_db_->Close(Context::Background());
    (void)user_db_->Close();
  });
  return Ok();
}

Result<data::MarketStore*> Engine::RequireMarketDB() const {
  if (!market_db_) return Fail(std::string(kErrMarketDBMissing));
  return market_db_.get();
}

Result<data::MarketStore*> Engine::RequireLocalMarketStore() const {
  if (!market_db_) return Fail(std::string(kErrLocalStoreMissing));
  return market_db_.get();
}

Result<data::MarketStore*> Engine::RequireLocalMarketDB() const {
  if (!market_db_) return Fail(std::string(kErrLocalDBMissing));
  return market_db_.get();
}

void Engine::LoadPersistedLastSync() {
  if (!market_db_) return;
  const Context ctx = Context::Background();
  // The stored setting wins; otherwise the last daily crypto date, as a UTC date key, is used. The
  // date is used only when both the read succeeded and a date exists.
  auto stored = market_db_->GetSetting(ctx, "crypto_last_sync", "");
  if (stored && !stored->empty()) {
    sync_.last_sync = *stored;
    return;
  }
  auto last = market_db_->LastDailyDate(ctx, data::kMarketCrypto);
  if (last && *last) sync_.last_sync = UTCDateKey(**last);
}

}  // namespace tamor::localengine
