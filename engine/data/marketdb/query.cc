// QueryReadOnly: the read-only SQL guard, then the statement on a read-only connection under
// an authorizer. The guard reads the text; the authorizer sees what SQLite actually compiled
// (every table read, every function called), so a statement the guard's reading of the text
// lets through still reaches nothing but the visible tables.
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "engine/common/gofmt.h"
#include "engine/data/marketdb/internal.h"
#include "engine/data/marketdb/pool.h"
#include "engine/data/marketdb/schema.h"
#include "engine/data/sql_readonly.h"

namespace tamor::marketdb {
namespace {

constexpr auto kQueryTimeLimit = std::chrono::seconds(30);
constexpr size_t kMaxResultBytes = 16 << 20;
constexpr int kMaxValueBytes = 16 << 20;
constexpr size_t kMaxSQLBytes = 4 * data::kMaxReadOnlySQLBytes;

// Functions a query may not call: those that load code or touch files, should the library
// offer them.
constexpr std::string_view kDeniedFunctions[] = {"load_extension", "readfile", "writefile", "edit",
                                                 "fts3_tokenizer", "zipfile",  "sqlar_compress", "sqlar_uncompress"};

// The per-connection state the authorizer reads: the canonical database of the statement
// being prepared, empty when none is (every action is then refused).
struct AuthState {
  std::string db;
};

bool Visible(std::string_view request_db, std::string_view db, std::string_view table) {
  if (db == "information_schema") return table == "tables" || table == "columns";
  if (db != request_db) return false;
  for (const VisibleTable& t : kVisibleTables) {
    if (t.db == db && t.table == table) return true;
  }
  return false;
}

int Authorize(void* arg, int action, const char* a3, const char* a4, const char* a5, const char* /*a6*/) {
  const auto* st = static_cast<const AuthState*>(arg);
  if (st->db.empty()) return SQLITE_DENY;
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE: return SQLITE_OK;
    // A count(*) reads its table with no database name; table names are unique across the
    // store's databases, so the request's own database is meant.
    case SQLITE_READ: {
      if (!a3) return SQLITE_DENY;
      bool ok = a5 ? Visible(st->db, a5, a3) : Visible(st->db, st->db, a3) || Visible(st->db, "information_schema", a3);
      return ok ? SQLITE_OK : SQLITE_DENY;
    }
    case SQLITE_FUNCTION: {
      if (!a4) return SQLITE_DENY;
      for (std::string_view f : kDeniedFunctions)
        if (EqualFoldASCII(f, a4)) return SQLITE_DENY;
      return SQLITE_OK;
    }
    default: return SQLITE_DENY;
  }
}

// Text as valid UTF-8: each invalid byte becomes U+FFFD, so the cell can be written as JSON.
std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n > 1) {
      // Refuse overlong forms, surrogates and code points past U+10FFFF.
      uint32_t cp = c & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= min[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// One cell as JSON; *bytes grows by its size.
Json Cell(sqlite3_stmt* s, int i, size_t* bytes) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER: *bytes += 8; return sqlite3_column_int64(s, i);
    case SQLITE_FLOAT: *bytes += 8; return sqlite3_column_double(s, i);
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(s, i));
      const auto n = static_cast<size_t>(sqlite3_column_bytes(s, i));
      *bytes += n;
      return ValidUTF8(std::string_view(p ? p : "", p ? n : 0));
    }
    default: return nullptr;
  }
}

Result<data::SQLExecResult> RunQuery(Connection& c, const Context& ctx, std::string_view db, std::string_view sql,
                                     int64_t limit) {
  const auto started = std::chrono::steady_clock::now();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  // The authorizer judges the statement for the request's database while it compiles (and
  // recompiles, should the schema change under it); outside a query it refuses everything.
  auto* state = static_cast<AuthState*>(c.Extra());
  state->db = std::string(db);
  struct Clear {
    AuthState* s;
    ~Clear() { s->db.clear(); }
  } clear{state};
  int prc = sqlite3_prepare_v3(c.db(), sql.data(), static_cast<int>(sql.size()), 0, &raw, &tail);
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, &sqlite3_finalize);
  if (prc != SQLITE_OK) return Fail(SQLiteError(c.db(), prc));
  if (!raw) return Fail("sql is empty");
  // What follows the statement may be white space, semicolons and comments only: prepare it
  // too and refuse anything it compiles to.
  for (const char* rest = tail; rest && *rest;) {
    sqlite3_stmt* extra = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v3(c.db(), rest, -1, 0, &extra, &next);
    sqlite3_finalize(extra);
    if (rc != SQLITE_OK || extra) return Fail("only one SQL statement is allowed");
    rest = next;
  }
  if (!sqlite3_stmt_readonly(raw)) return Fail("only read-only SELECT/WITH queries are allowed");

  data::SQLExecResult out{.db = std::string(db), .kind = "select"};
  const int cols = sqlite3_column_count(raw);
  for (int i = 0; i < cols; ++i) {
    const char* name = sqlite3_column_name(raw, i);
    out.columns.push_back(ValidUTF8(name ? name : ""));
  }
  Connection::Scope scope(c, ctx, kQueryTimeLimit);
  size_t bytes = 0;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    if (std::ssize(out.rows) >= limit || bytes >= kMaxResultBytes) {
      out.truncated = true;
      break;
    }
    std::vector<Json> row;
    row.reserve(static_cast<size_t>(cols));
    for (int i = 0; i < cols; ++i) row.push_back(Cell(raw, i, &bytes));
    out.rows.push_back(std::move(row));
  }
  if (rc != SQLITE_ROW) TAMOR_TRY(StepError(c, rc));
  out.row_count = std::ssize(out.rows);
  out.elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  return out;
}

}  // namespace

Result<SchemaImage> BuildInformationSchema(Connection& writer) {
  sqlite3* mem = nullptr;
  if (int rc = sqlite3_open_v2(":memory:", &mem, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr); rc != SQLITE_OK) {
    sqlite3_close_v2(mem);
    return Fail(SQLiteError(nullptr, rc));
  }
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(mem, &sqlite3_close_v2);
  auto exec = [mem](const std::string& sql) -> Status {
    char* err = nullptr;
    if (sqlite3_exec(mem, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return Ok();
    std::string msg = err ? err : "";
    sqlite3_free(err);
    return Fail("sqlite: " + msg);
  };
  TAMOR_TRY(exec("CREATE TABLE tables (table_catalog TEXT, table_schema TEXT, table_name TEXT, table_type TEXT);"
                 "CREATE TABLE columns (table_catalog TEXT, table_schema TEXT, table_name TEXT, column_name TEXT, "
                 "ordinal_position INTEGER, data_type TEXT, is_nullable TEXT);"));
  auto quote = [](std::string_view s) { return "'" + std::string(s) + "'"; };  // names of our own schema only
  for (const VisibleTable& t : kVisibleTables) {
    TAMOR_TRY(exec(fmt::format("INSERT INTO tables VALUES ('tamor', {}, {}, 'BASE TABLE')", quote(t.db),
                               quote(t.table))));
    TAMOR_ASSIGN(Stmt info, writer.Prepare(fmt::format("SELECT name, type, \"notnull\" FROM pragma_table_info({}, {})",
                                                       quote(t.table), quote(t.db))));
    int rc, pos = 0;
    while ((rc = sqlite3_step(info)) == SQLITE_ROW) {
      TAMOR_TRY(exec(fmt::format("INSERT INTO columns VALUES ('tamor', {}, {}, {}, {}, {}, {})", quote(t.db),
                                 quote(t.table), quote(ColumnText(info, 0)), ++pos, quote(ColumnText(info, 1)),
                                 sqlite3_column_int(info, 2) ? "'NO'" : "'YES'")));
    }
    TAMOR_TRY(StepError(writer, rc));
  }
  sqlite3_int64 size = 0;
  unsigned char* bytes = sqlite3_serialize(mem, "main", &size, 0);
  if (!bytes) return Fail("sqlite: cannot serialize information_schema");
  SchemaImage image(bytes, bytes + size);
  sqlite3_free(bytes);
  return image;
}

Result<std::unique_ptr<Connection>> OpenQueryConnection(const MarketDB::Paths& paths, const SchemaImage& info) {
  TAMOR_ASSIGN(auto c, Connection::Open(paths.main, paths.minute, paths.hourly, true));
  TAMOR_TRY(c->Exec("ATTACH DATABASE ':memory:' AS information_schema"));
  auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(info.size()));
  if (!copy) return Fail("sqlite: out of memory");
  std::memcpy(copy, info.data(), info.size());
  const auto n = static_cast<sqlite3_int64>(info.size());
  if (int rc = sqlite3_deserialize(c->db(), "information_schema", copy, n, n,
                                   SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
      rc != SQLITE_OK) {
    return Fail(SQLiteError(c->db(), rc));
  }
  sqlite3_limit(c->db(), SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  // The guard counts the text after trimming; leave room for the blanks around it.
  sqlite3_limit(c->db(), SQLITE_LIMIT_SQL_LENGTH, static_cast<int>(kMaxSQLBytes));
  sqlite3_limit(c->db(), SQLITE_LIMIT_ATTACHED, 3);
  sqlite3_limit(c->db(), SQLITE_LIMIT_COMPOUND_SELECT, 64);
  // Until a query sets its database, the authorizer refuses everything.
  auto state = std::make_shared<AuthState>();
  sqlite3_set_authorizer(c->db(), &Authorize, state.get());
  c->SetExtra(std::move(state));
  return c;
}

Result<data::SQLExecResult> MarketDB::QueryReadOnly(const Context& ctx, const data::SQLExecRequest& req) {
  TAMOR_TRY(data::ValidateReadOnlySQL(req.db, req.sql));
  return QueryAuthorizedOnly(ctx, data::NormalizeReadOnlyDB(req.db), req.sql, req.limit);
}

Result<data::SQLExecResult> MarketDB::QueryAuthorizedOnly(const Context& ctx, std::string_view db,
                                                          std::string_view sql, int64_t limit) {
  if (data::ReadOnlyAllowedTables(db).empty()) return Failf("unknown db {} (use main|minute|hourly)", Quote(db));
  if (sql.size() > kMaxSQLBytes) return Failf("sql too long (max {} bytes)", data::kMaxReadOnlySQLBytes);
  limit = limit <= 0 ? kDefaultQueryRows : std::min(limit, kMaxQueryRows);
  TAMOR_ASSIGN(auto conn, queriers_->Acquire(ctx));
  auto res = RunQuery(*conn, ctx, db, sql, limit);
  if (!res) return WrapErr(res.error(), "query");
  return res;
}

}  // namespace tamor::marketdb
