// One SQLite connection of the market store, used by one thread at a time (the store's pools
// hand connections out). Statements are prepared once per connection and kept; a statement
// runs under its caller's context, and a context that ends interrupts it.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/common/context.h"
#include "engine/common/error.h"

namespace tamor::marketdb {

// The error of the connection's last failed call, as "sqlite: <message>".
Error SQLiteError(sqlite3* db, int rc);

// A prepared statement of a connection, reset when this handle goes (so an idle connection
// holds no read snapshot open).
class Stmt {
 public:
  explicit Stmt(sqlite3_stmt* s) : s_(s) {}
  Stmt(Stmt&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt() {
    if (s_) sqlite3_reset(s_);
  }
  operator sqlite3_stmt*() const { return s_; }  // NOLINT: used wherever SQLite takes one

 private:
  sqlite3_stmt* s_;
};

class Connection {
 public:
  // Opens main_path as "main" and attaches minute_path and hourly_path as "minute" and
  // "hourly". A read-only connection opens every file read-only and sets query_only.
  static Result<std::unique_ptr<Connection>> Open(const std::string& main_path, const std::string& minute_path,
                                                  const std::string& hourly_path, bool read_only);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_; }

  // Runs a script of statements without parameters.
  Status Exec(std::string_view sql);
  // The prepared statement of sql, reset and with its bindings cleared; kept by the
  // connection for its next use.
  Result<Stmt> Prepare(std::string_view sql);

  // State a user of the connection keeps with it (the query connections' authorizer state).
  void SetExtra(std::shared_ptr<void> extra) { extra_ = std::move(extra); }
  void* Extra() const { return extra_.get(); }

  // While a Scope lives, statements on this connection stop when ctx ends (or, with a time
  // limit, when it passes) and report ctx's error through Interrupted().
  class Scope {
   public:
    Scope(Connection& c, const Context& ctx, std::chrono::steady_clock::duration limit = {});
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Connection& c_;
    Context::Registration reg_;
  };
  // The error to report for an SQLITE_INTERRUPT: the context's, or the time limit's.
  Error Interrupted() const;
  // Whether the running statement has been asked to stop.
  bool StopRequested() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  static int OnProgress(void* self);

  sqlite3* db_;
  std::shared_ptr<void> extra_;
  std::unordered_map<std::string, sqlite3_stmt*> stmts_;
  // The running statement's context, and what the progress handler reads instead of polling
  // it (a context's state is one lock that every thread of a job would share): a flag its end
  // sets, and the earlier of its deadline and the time limit.
  const Context* ctx_ = nullptr;
  std::atomic<bool> ended_{false};
  std::chrono::steady_clock::time_point stop_at_{};
  bool has_stop_at_ = false;
  bool limit_hit_ = false;
  std::chrono::steady_clock::time_point limit_at_{};
};

// Finishes a statement's step loop: SQLITE_DONE is success, an interrupt reports the
// context's error, anything else SQLite's error.
Status StepError(Connection& c, int rc);

// Binds text without copying it: the text must outlive the statement's step.
inline int BindText(sqlite3_stmt* s, int i, std::string_view t) {
  return sqlite3_bind_text64(s, i, t.data(), t.size(), SQLITE_STATIC, SQLITE_UTF8);
}
// A text column as std::string (NULL reads as "").
inline std::string ColumnText(sqlite3_stmt* s, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

}  // namespace tamor::marketdb
