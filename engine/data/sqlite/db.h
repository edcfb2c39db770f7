// The handle to the user database: one SQLite connection for the whole process.
//
// Every statement of every caller runs on that one connection, one after another. A caller
// whose statement finds the connection in use waits for it (or until its context ends). A
// transaction (Tx) holds the connection from BEGIN to COMMIT/ROLLBACK; nothing else runs on it
// meanwhile. Inside a transaction every statement must go through the Tx: the record
// operations take a Conn, which is either the DB or a Tx, so they compose into a caller's
// transaction. Issuing a statement on the DB from the thread that holds a transaction fails
// at once instead of waiting for the connection it holds itself.
//
// Every read collects its rows and releases the connection before it returns. A statement
// that runs while its caller's context ends is interrupted and fails with the context's error.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/timeutil.h"

struct sqlite3_stmt;

namespace tamor::sqlite {

class ProtectedStore;
class Tx;

// Error codes carried by database errors (Error::Is).
inline constexpr std::string_view kErrCodeSQLite = "sqlite";
// A UNIQUE or PRIMARY KEY constraint refused the write.
inline constexpr std::string_view kErrCodeUnique = "sqlite.unique";
// The statement was issued on the DB from inside the same thread's open transaction.
inline constexpr std::string_view kErrCodeTxMisuse = "sqlite.tx_misuse";
// Another connection held a lock the statement needed ("database is locked").
inline constexpr std::string_view kErrCodeBusy = "sqlite.busy";

// One positional parameter (?1, ?2, ...). Texts are viewed, not copied: an Arg lives only for
// the call it is passed to.
class Arg {
 public:
  enum class Kind { kNull, kInt, kReal, kText };

  Arg(std::nullptr_t) {}  // NOLINT: implicit by design
  template <std::integral T>
  Arg(T v) : kind_(Kind::kInt), i_(static_cast<int64_t>(v)) {}  // NOLINT
  Arg(double v) : kind_(Kind::kReal), d_(v) {}                     // NOLINT
  Arg(std::string_view v) : kind_(Kind::kText), s_(v) {}           // NOLINT
  Arg(const std::string& v) : kind_(Kind::kText), s_(v) {}         // NOLINT
  Arg(const char* v) : kind_(Kind::kText), s_(v) {}                // NOLINT
  template <class T>
  Arg(const std::optional<T>& v) : Arg(v ? Arg(*v) : Arg(nullptr)) {}  // NOLINT

  Kind kind() const { return kind_; }
  int64_t int_value() const { return i_; }
  double real_value() const { return d_; }
  std::string_view text_value() const { return s_; }

 private:
  Kind kind_ = Kind::kNull;
  int64_t i_ = 0;
  double d_ = 0;
  std::string_view s_;
};

using Args = std::initializer_list<Arg>;

// The current row of a query, valid only inside the row callback. Reads convert as SQLite
// does (NULL reads as 0 or the empty text).
class Row {
 public:
  explicit Row(sqlite3_stmt* s) : s_(s) {}
  int ColumnCount() const;
  bool IsNull(int col) const;
  int64_t Int(int col) const;
  double Real(int col) const;
  std::string Text(int col) const;
  bool Bool(int col) const { return Int(col) != 0; }  // any non-zero value is true
  std::optional<int64_t> OptInt(int col) const;
  std::optional<double> OptReal(int col) const;
  SysSeconds Time(int col) const { return FromUnix(Int(col)); }

 private:
  sqlite3_stmt* s_;
};

using RowFn = std::function<Status(const Row&)>;

struct ExecResult {
  int64_t last_insert_id = 0;
  int64_t rows_affected = 0;
};

struct Core;

// What both the DB and a Tx offer: statements on the one connection.
class Conn {
 public:
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Result<ExecResult> Exec(const Context& ctx, std::string_view sql, Args args = {});
  // Exec when the counts do not matter.
  Status Run(const Context& ctx, std::string_view sql, Args args = {}) {
    TAMOR_TRY(Exec(ctx, sql, args));
    return Ok();
  }
  // Calls on_row for every row; a failure of on_row stops the query and is returned.
  Status Query(const Context& ctx, std::string_view sql, Args args, const RowFn& on_row);
  // Runs several statements separated by ";" with no parameters (schema scripts).
  Status ExecScript(const Context& ctx, std::string_view script);

  // Every row, each read by scan (T scan(const Row&)).
  template <class F, class T = std::invoke_result_t<F, const Row&>>
  Result<std::vector<T>> QueryAll(const Context& ctx, std::string_view sql, Args args, F scan) {
    std::vector<T> out;
    TAMOR_TRY(Query(ctx, sql, args, [&](const Row& r) -> Status {
      out.push_back(scan(r));
      return Ok();
    }));
    return out;
  }
  // The first row read by scan, or none when the query has no row.
  template <class F, class T = std::invoke_result_t<F, const Row&>>
  Result<std::optional<T>> QueryOne(const Context& ctx, std::string_view sql, Args args, F scan) {
    std::optional<T> out;
    TAMOR_TRY(Query(ctx, sql, args, [&](const Row& r) -> Status {
      if (!out) out = scan(r);
      return Ok();
    }));
    return out;
  }

  // Runs fn in one transaction: commit when it succeeds, roll back everything when it fails
  // (its error is returned). On a Tx this nests as a savepoint.
  Status InTx(const Context& ctx, const std::function<Status(Tx&)>& fn);
  // The same, taking the write lock at BEGIN (BEGIN IMMEDIATE), so waiting for another
  // process's writer goes through the busy time-out instead of failing when a read would be
  // upgraded to a write. On a Tx it nests as a savepoint like InTx.
  Status InWriteTx(const Context& ctx, const std::function<Status(Tx&)>& fn);

  // The store that protects secrets at rest (created on first use unless injected).
  ProtectedStore& Secrets() const;
  // The current time as the records store it.
  SysSeconds Now() const;
  // Statements run on the connection so far (transaction control included), for benchmarks
  // that report what an operation costs.
  uint64_t StatementsRun() const;

 protected:
  Status RunInTx(const Context& ctx, std::string_view begin, const std::function<Status(Tx&)>& fn);

  Conn(std::shared_ptr<Core> core, bool leased) : core_(std::move(core)), leased_(leased) {}
  ~Conn() = default;
  std::shared_ptr<Core> core_;
  bool leased_;  // true for a Tx, which holds the connection already
  int savepoints_ = 0;
};

// A transaction in progress; only ever seen inside Conn::InTx. Use it from one thread.
class Tx : public Conn {
 private:
  friend class Conn;
  explicit Tx(std::shared_ptr<Core> core) : Conn(std::move(core), true) {}
};

struct Options {
  // Protects secrets at rest; when empty, the platform's store is created on first use.
  std::shared_ptr<ProtectedStore> secrets;
  // The clock of the stored timestamps (tests pin it); the system clock when empty.
  std::function<SysSeconds()> clock;
};

class DB : public Conn {
 public:
  // Opens (creating if needed) the file in write-ahead-log mode with foreign keys on and runs
  // the migration chain. Errors: "open sqlite: <cause>", "migrate: <cause>". The file and its
  // companion files are readable by the user alone (0600). While another process holds the
  // write lock, opening keeps trying for a few seconds before it fails.
  static Result<std::unique_ptr<DB>> New(const std::string& path, Options options = {});
  ~DB();

  // Closes the connection; later statements fail with "sql: database is closed".
  Status Close();

 private:
  explicit DB(std::shared_ptr<Core> core) : Conn(std::move(core), false) {}
  static Result<std::unique_ptr<DB>> OpenOnce(const std::string& path, const Options& options);
};

// Whether the error is SQLite's refusal of a duplicate key.
inline bool IsUniqueViolation(const Error& e) { return e.Is(kErrCodeUnique); }

}  // namespace tamor::sqlite
