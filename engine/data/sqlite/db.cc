#include "engine/data/sqlite/db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/data/sqlite/migrate.h"
#include "engine/data/sqlite/secret_store.h"

namespace tamor::sqlite {

// The connection and what guards it. `busy` marks the connection as taken (by one statement
// or by a transaction); waiters sleep on `cv`. Everything below `mu` but `busy`/`owner` is
// touched only by the holder of the connection.
struct Core {
  std::mutex mu;
  std::condition_variable cv;
  bool busy = false;
  std::thread::id owner;

  sqlite3* db = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> stmts;
  const Context* active = nullptr;  // the context of the statement running now
  std::atomic<uint64_t> statements{0};  // statements run, for benchmarks

  std::function<SysSeconds()> clock;
  std::mutex secrets_mu;
  std::shared_ptr<ProtectedStore> secrets;

  ~Core() { CloseConnection(); }

  void CloseConnection() {
    for (auto& [sql, s] : stmts) sqlite3_finalize(s);
    stmts.clear();
    if (db) sqlite3_close_v2(db);
    db = nullptr;
  }
};

namespace {

Error SQLiteError(sqlite3* db, int rc) {
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int ext = db ? sqlite3_extended_errcode(db) : rc;
  std::string_view code = kErrCodeSQLite;
  if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY) code = kErrCodeUnique;
  if ((ext & 0xff) == SQLITE_BUSY || (ext & 0xff) == SQLITE_LOCKED) code = kErrCodeBusy;
  return Error(std::move(msg), std::string(code));
}

constexpr auto kOpenRetryFor = std::chrono::seconds(5);

// The database holds the user's records and protected secrets: it is created readable by the
// user alone, and an earlier version's more open file is narrowed. SQLite gives the -wal and
// -shm files the database file's mode; ones an earlier version left are narrowed as well.
void RestrictToUser(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // opening will report why
  ::fchmod(fd, 0600);
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string companion = path + suffix;
    struct stat st {};
    if (::stat(companion.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(companion.c_str(), 0600);
  }
}

Error ClosedError() { return Error("sql: database is closed", std::string(kErrCodeSQLite)); }

// Aborts the running statement once its caller's context has ended.
int OnProgress(void* arg) {
  auto* core = static_cast<Core*>(arg);
  return core->active && core->active->Done() ? 1 : 0;
}

// Holds the connection for one statement or one transaction.
class Lease {
 public:
  static Result<Lease> Acquire(Core* core, const Context& ctx) {
    // Wake the waiters when the context ends so a cancelled caller stops waiting. The flag,
    // not ctx.Done(), is read under the lock: Done() may run this very callback.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto reg = ctx.OnDone([core, ended] {
      ended->store(true);
      { std::lock_guard lk(core->mu); }
      core->cv.notify_all();
    });
    const auto deadline = ctx.Deadline();
    std::unique_lock lk(core->mu);
    if (core->busy && core->owner == std::this_thread::get_id()) {
      return Fail("sqlite: statement issued on the database inside this thread's own transaction",
                  std::string(kErrCodeTxMisuse));
    }
    while (core->busy && !ended->load()) {
      if (!deadline) {
        core->cv.wait(lk);
      } else if (core->cv.wait_until(lk, *deadline) == std::cv_status::timeout) {
        break;
      }
    }
    if (!core->busy && !ended->load()) {
      core->busy = true;
      core->owner = std::this_thread::get_id();
      return Lease(core);
    }
    lk.unlock();
    return Fail(ctx.Err().value_or(Error(std::string(kErrDeadline), "context.deadline")));
  }

  Lease(Lease&& o) noexcept : core_(std::exchange(o.core_, nullptr)) {}
  Lease& operator=(Lease&&) = delete;
  ~Lease() {
    if (!core_) return;
    {
      std::lock_guard lk(core_->mu);
      core_->busy = false;
      core_->owner = {};
    }
    core_->cv.notify_one();
  }

 private:
  explicit Lease(Core* core) : core_(core) {}
  Core* core_;
};

Status Bind(sqlite3* db, sqlite3_stmt* s, Args args) {
  int i = 1;
  for (const Arg& a : args) {
    int rc = SQLITE_OK;
    switch (a.kind()) {
      case Arg::Kind::kNull: rc = sqlite3_bind_null(s, i); break;
      case Arg::Kind::kInt: rc = sqlite3_bind_int64(s, i, a.int_value()); break;
      case Arg::Kind::kReal: rc = sqlite3_bind_double(s, i, a.real_value()); break;
      case Arg::Kind::kText: {
        auto t = a.text_value();
        rc = sqlite3_bind_text64(s, i, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
    }
    if (rc != SQLITE_OK) return Fail(SQLiteError(db, rc));
    ++i;
  }
  return Ok();
}

// Runs one statement on the held connection; on_row may be empty.
Status RunStatement(Core* core, const Context& ctx, std::string_view sql, Args args, const RowFn* on_row,
           ExecResult* res) {
  if (!core->db) return Fail(ClosedError());
  TAMOR_TRY(ctx.Check());
  core->statements.fetch_add(1, std::memory_order_relaxed);
  sqlite3_stmt* s = nullptr;
  std::string key(sql);
  if (auto it = core->stmts.find(key); it != core->stmts.end()) {
    s = it->second;
  } else {
    int rc = sqlite3_prepare_v3(core->db, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) return Fail(SQLiteError(core->db, rc));
    if (!s) return Fail("sqlite: empty statement");
    core->stmts.emplace(std::move(key), s);
  }
  struct Reset {
    sqlite3_stmt* s;
    Core* core;
    ~Reset() {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
      core->active = nullptr;
    }
  } reset{s, core};
  TAMOR_TRY(Bind(core->db, s, args));
  core->active = &ctx;
  while (true) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      if (on_row) TAMOR_TRY((*on_row)(Row(s)));
      continue;
    }
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_INTERRUPT && ctx.Done()) return Fail(*ctx.Err());
    return Fail(SQLiteError(core->db, rc));
  }
  if (res) {
    res->last_insert_id = sqlite3_last_insert_rowid(core->db);
    res->rows_affected = sqlite3_changes64(core->db);
  }
  return Ok();
}

Status RunScript(Core* core, const Context& ctx, std::string_view script) {
  if (!core->db) return Fail(ClosedError());
  TAMOR_TRY(ctx.Check());
  core->active = &ctx;
  std::string text(script);
  char* err = nullptr;
  int rc = sqlite3_exec(core->db, text.c_str(), nullptr, nullptr, &err);
  core->active = nullptr;
  if (rc == SQLITE_OK) return Ok();
  std::string msg = err ? err : sqlite3_errstr(rc);
  sqlite3_free(err);
  if (rc == SQLITE_INTERRUPT && ctx.Done()) return Fail(*ctx.Err());
  Error e = SQLiteError(core->db, rc);
  return Fail(Error(std::move(msg), e.code()));
}

// Runs fn with the connection held: directly when this Conn is a transaction that holds it.
template <class F>
Status WithConnection(Core* core, bool leased, const Context& ctx, F fn) {
  if (leased) return fn();
  TAMOR_ASSIGN(Lease lease, Lease::Acquire(core, ctx));
  return fn();
}

}  // namespace

int Row::ColumnCount() const { return sqlite3_column_count(s_); }
bool Row::IsNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
int64_t Row::Int(int col) const { return sqlite3_column_int64(s_, col); }
double Row::Real(int col) const { return sqlite3_column_double(s_, col); }
std::string Row::Text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  if (!p) return {};
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col)));
}
std::optional<int64_t> Row::OptInt(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Int(col);
}
std::optional<double> Row::OptReal(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Real(col);
}

Result<ExecResult> Conn::Exec(const Context& ctx, std::string_view sql, Args args) {
  ExecResult res;
  TAMOR_TRY(WithConnection(core_.get(), leased_, ctx,
                           [&] { return RunStatement(core_.get(), ctx, sql, args, nullptr, &res); }));
  return res;
}

Status Conn::Query(const Context& ctx, std::string_view sql, Args args, const RowFn& on_row) {
  return WithConnection(core_.get(), leased_, ctx,
                        [&] { return RunStatement(core_.get(), ctx, sql, args, &on_row, nullptr); });
}

Status Conn::ExecScript(const Context& ctx, std::string_view script) {
  return WithConnection(core_.get(), leased_, ctx, [&] { return RunScript(core_.get(), ctx, script); });
}

Status Conn::InTx(const Context& ctx, const std::function<Status(Tx&)>& fn) {
  return RunInTx(ctx, "BEGIN", fn);
}

Status Conn::InWriteTx(const Context& ctx, const std::function<Status(Tx&)>& fn) {
  return RunInTx(ctx, "BEGIN IMMEDIATE", fn);
}

Status Conn::RunInTx(const Context& ctx, std::string_view begin, const std::function<Status(Tx&)>& fn) {
  // Ending statements run without the caller's context: a cancelled caller still gets its
  // transaction rolled back (or its commit finished) instead of left open.
  const Context bg = Context::Background();
  Core* core = core_.get();
  if (leased_) {
    std::string name = fmt::format("tamor_sp{}", ++savepoints_);
    TAMOR_TRY(RunStatement(core, ctx, "SAVEPOINT " + name, {}, nullptr, nullptr));
    Status st = fn(static_cast<Tx&>(*this));
    if (!st) (void)RunStatement(core, bg, "ROLLBACK TO " + name, {}, nullptr, nullptr);
    Status rel = RunStatement(core, bg, "RELEASE " + name, {}, nullptr, nullptr);
    --savepoints_;
    if (!st) return st;
    return rel;
  }
  TAMOR_ASSIGN(Lease lease, Lease::Acquire(core, ctx));
  TAMOR_TRY(RunStatement(core, ctx, begin, {}, nullptr, nullptr));
  Tx tx(core_);
  Status st = fn(tx);
  if (st) {
    st = RunStatement(core, bg, "COMMIT", {}, nullptr, nullptr);
    if (st) return st;
  }
  // A failed statement may already have ended the transaction; then there is nothing to undo.
  if (!sqlite3_get_autocommit(core->db)) (void)RunStatement(core, bg, "ROLLBACK", {}, nullptr, nullptr);
  return st;
}

ProtectedStore& Conn::Secrets() const {
  std::lock_guard lk(core_->secrets_mu);
  if (!core_->secrets) core_->secrets = DefaultProtectedStore();
  return *core_->secrets;
}

uint64_t Conn::StatementsRun() const { return core_->statements.load(std::memory_order_relaxed); }

SysSeconds Conn::Now() const { return core_->clock ? core_->clock() : NowSeconds(); }

Result<std::unique_ptr<DB>> DB::New(const std::string& path, Options options) {
  // Another process may hold the write lock for a moment; the busy time-out covers most of
  // that, and a lock that a waiting step cannot wait for is tried again.
  const auto give_up = std::chrono::steady_clock::now() + kOpenRetryFor;
  for (;;) {
    auto db = OpenOnce(path, options);
    if (db || !db.error().Is(kErrCodeBusy) || std::chrono::steady_clock::now() >= give_up) return db;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Result<std::unique_ptr<DB>> DB::OpenOnce(const std::string& path, const Options& options) {
  RestrictToUser(path);
  auto core = std::make_shared<Core>();
  core->clock = options.clock;
  core->secrets = options.secrets;
  int rc = sqlite3_open_v2(path.c_str(), &core->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    Error e = SQLiteError(core->db, rc);
    core->CloseConnection();
    return WrapErr(e, "open sqlite");
  }
  sqlite3_extended_result_codes(core->db, 1);
  sqlite3_progress_handler(core->db, 1000, &OnProgress, core.get());
  std::unique_ptr<DB> db(new DB(core));
  const Context bg = Context::Background();
  Status st = db->ExecScript(bg, "PRAGMA busy_timeout = 5000; PRAGMA foreign_keys = ON");
  if (st) {
    auto mode = db->QueryOne(bg, "PRAGMA journal_mode = WAL", {}, [](const Row& r) { return r.Text(0); });
    if (!mode) st = Fail(mode.error());
  }
  if (!st) {
    core->CloseConnection();
    return WrapErr(st.error(), "open sqlite");
  }
  if (Status m = Migrate(*db); !m) {
    (void)db->Close();
    return WrapErr(m.error(), "migrate");
  }
  return db;
}

DB::~DB() { (void)Close(); }

Status DB::Close() {
  TAMOR_ASSIGN(Lease lease, Lease::Acquire(core_.get(), Context::Background()));
  if (!core_->db) return Ok();
  for (auto& [sql, s] : core_->stmts) sqlite3_finalize(s);
  core_->stmts.clear();
  int rc = sqlite3_close(core_->db);
  if (rc != SQLITE_OK) {
    Error e = SQLiteError(core_->db, rc);
    sqlite3_close_v2(core_->db);
    core_->db = nullptr;
    return Fail(e);
  }
  core_->db = nullptr;
  return Ok();
}

}  // namespace tamor::sqlite
