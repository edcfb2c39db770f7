#include "engine/data/marketdb/connection.h"

#include <fmt/format.h>

namespace tamor::marketdb {

Error SQLiteError(sqlite3* db, int rc) {
  return Error(fmt::format("sqlite: {}", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

Result<std::unique_ptr<Connection>> Connection::Open(const std::string& main_path, const std::string& minute_path,
                                                     const std::string& hourly_path, bool read_only) {
  // One thread at a time uses a connection, so SQLite's own mutex is not needed.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE |
              (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(main_path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = SQLiteError(db, rc);
    sqlite3_close_v2(db);
    return Fail(e.Wrap(fmt::format("open {}", main_path)));
  }
  std::unique_ptr<Connection> c(new Connection(db));
  // The store runs nothing but its own statements and the guarded read-only queries: no
  // extension loading, no writes to the schema table, no functions defined in a schema.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_progress_handler(db, 1000, &Connection::OnProgress, c.get());
  // ATTACH opens the other files with the main file's flags, so a read-only connection reads
  // all three read-only.
  for (auto [path, name] : {std::pair{&minute_path, "minute"}, std::pair{&hourly_path, "hourly"}}) {
    // Not kept: ATTACH runs once per connection.
    sqlite3_stmt* s = nullptr;
    std::string sql = fmt::format("ATTACH DATABASE ?1 AS {}", name);
    rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_text64(s, 1, path->data(), path->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      rc = sqlite3_step(s);
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return Fail(SQLiteError(db, rc).Wrap(fmt::format("open {}", *path)));
  }
  if (read_only) {
    // Readers copy the pages they read instead of mapping the files: every connection maps a
    // file on its own, so the pool's eight maps of a store read end to end put each page in the
    // resident set up to eight times and fault it in up to eight times.
    TAMOR_TRY(c->Exec("PRAGMA query_only = 1; PRAGMA main.mmap_size = 0; PRAGMA minute.mmap_size = 0; "
                      "PRAGMA hourly.mmap_size = 0; PRAGMA cache_size = -16384"));
  }
  return c;
}

Connection::~Connection() {
  for (auto& [sql, s] : stmts_) sqlite3_finalize(s);
  sqlite3_close_v2(db_);
}

Status Connection::Exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return Ok();
  std::string msg = err ? err : sqlite3_errstr(rc);
  sqlite3_free(err);
  if ((rc & 0xff) == SQLITE_INTERRUPT && StopRequested()) return Fail(Interrupted());
  return Fail(fmt::format("sqlite: {}", msg));
}

Result<Stmt> Connection::Prepare(std::string_view sql) {
  std::string key(sql);
  if (auto it = stmts_.find(key); it != stmts_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return Stmt(it->second);
  }
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) return Fail(SQLiteError(db_, rc));
  if (!s) return Fail("sqlite: empty statement");
  stmts_.emplace(std::move(key), s);
  return Stmt(s);
}

Connection::Scope::Scope(Connection& c, const Context& ctx, std::chrono::steady_clock::duration limit) : c_(c) {
  c.ctx_ = &ctx;
  c.ended_.store(false, std::memory_order_relaxed);
  c.limit_hit_ = false;
  c.has_stop_at_ = false;
  if (limit.count() > 0) {
    c.limit_at_ = std::chrono::steady_clock::now() + limit;
    c.stop_at_ = c.limit_at_;
    c.has_stop_at_ = true;
  } else {
    c.limit_at_ = std::chrono::steady_clock::time_point::max();
  }
  if (auto dl = ctx.Deadline(); dl && (!c.has_stop_at_ || *dl < c.stop_at_)) {
    c.stop_at_ = *dl;
    c.has_stop_at_ = true;
  }
  reg_ = ctx.OnDone([&c] { c.ended_.store(true, std::memory_order_relaxed); });
}

Connection::Scope::~Scope() {
  reg_ = Context::Registration();
  c_.ctx_ = nullptr;
  c_.has_stop_at_ = false;
}

int Connection::OnProgress(void* self) { return static_cast<Connection*>(self)->StopRequested() ? 1 : 0; }

bool Connection::StopRequested() const {
  if (ended_.load(std::memory_order_relaxed)) return true;
  if (has_stop_at_) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= limit_at_) {
      const_cast<Connection*>(this)->limit_hit_ = true;
      return true;
    }
    if (now >= stop_at_) return true;  // the context's deadline
  }
  return false;
}

Error Connection::Interrupted() const {
  if (ctx_ && ctx_->Done()) return *ctx_->Err();
  if (ctx_ && ctx_->Deadline() && std::chrono::steady_clock::now() >= *ctx_->Deadline()) {
    return Error(std::string(kErrDeadline), "context.deadline");
  }
  if (limit_hit_) return Error("query time limit exceeded");
  return Error("sqlite: interrupted");
}

Status StepError(Connection& c, int rc) {
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) return Ok();
  if ((rc & 0xff) == SQLITE_INTERRUPT) return Fail(c.Interrupted());
  return Fail(SQLiteError(c.db(), rc));
}

}  // namespace tamor::marketdb
