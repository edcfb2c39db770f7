/*
 * Stores review dashboards and the modules laid out on them in SQLite. Each query selects columns
 * in the order that ScanDashboard or ScanModule reads by position. Writes trim names, titles and
 * notes and stamp times from the connection's clock. Deletes of a single row report zero affected
 * rows as an error, and builtin modules cannot be deleted one by one. For the module list and
 * count, a dashboard id of zero or less means all dashboards.
 */
#include "engine/data/sqlite/review.h"

#include <fmt/format.h>

#include "engine/data/filter.h"

namespace tamor::sqlite {

namespace {

data::ReviewDashboard ScanDashboard(const Row& r) {
  return data::ReviewDashboard{
      .id = r.Int(0), .name = r.Text(1), .sort = r.Int(2), .created_at = r.Int(3), .updated_at = r.Int(4)};
}

// Must list the columns in the exact order of ScanModule's indices 0 to 14. Every module SELECT
// uses this string.
constexpr std::string_view kModuleColumns =
    "id, dashboard_id, title, note, sql_text, viz, col, row, w, h, builtin, hidden, sort, created_at, updated_at";

data::ReviewModule ScanModule(const Row& r) {
  return data::ReviewModule{.id = r.Int(0),
                            .dashboard_id = r.Int(1),
                            .title = r.Text(2),
                            .note = r.Text(3),
                            .sql_text = r.Text(4),
                            .viz = r.Text(5),
                            .col = r.Int(6),
                            .row = r.Int(7),
                            .w = r.Int(8),
                            .h = r.Int(9),
                            .builtin = r.Bool(10),
                            .hidden = r.Bool(11),
                            .sort = r.Int(12),
                            .created_at = r.Int(13),
                            .updated_at = r.Int(14)};
}

// Flags are stored as 0 or 1. The delete below relies on that when it tests `builtin = 0`.
int BoolToInt(bool b) { return b ? 1 : 0; }

}  // namespace

Result<std::vector<data::ReviewDashboard>> ListReviewDashboards(Conn& c, const Context& ctx) {
  return c.QueryAll(ctx, "SELECT id, name, sort, created_at, updated_at FROM review_dashboards ORDER BY sort, id", {},
                    ScanDashboard);
}

Result<std::optional<data::ReviewDashboard>> GetReviewDashboard(Conn& c, const Context& ctx, int64_t id) {
  return c.QueryOne(ctx, "SELECT id, name, sort, created_at, updated_at FROM review_dashboards WHERE id = ?1", {id},
                    ScanDashboard);
}

Result<int64_t> CreateReviewDashboard(Conn& c, const Context& ctx, std::string_view name, int64_t sort) {
  // A sort of zero or less, such as 0 or -3, is replaced by kDefaultReviewDashboardSort.
  if (sort <= 0) sort = kDefaultReviewDashboardSort;
  // created_at and updated_at are both bound to ?3, so a new dashboard starts with the two equal.
  TAMOR_ASSIGN(auto res, c.Exec(ctx,
                                "INSERT INTO review_dashboards (name, sort, created_at, updated_at) "
                                "VALUES (?1, ?2, ?3, ?3)",
                                {data::TrimSpace(name), sort, ToUnix(c.Now())}));
  return res.last_insert_id;
}

Status UpdateReviewDashboard(Conn& c, const Context& ctx, const data::ReviewDashboard& d) {
  // The affected-row count is not checked here, so an unknown id still returns Ok.
  return c.Run(ctx, "UPDATE review_dashboards SET name = ?1, sort = ?2, updated_at = ?3 WHERE id = ?4",
               {data::TrimSpace(d.name), d.sort, ToUnix(c.Now()), d.id});
}

Status DeleteReviewDashboard(Conn& c, const Context& ctx, int64_t id) {
  TAMOR_ASSIGN(auto res, c.Exec(ctx, "DELETE FROM review_dashboards WHERE id = ?1", {id}));
  // No deleted row means the id was not found.
  if (res.rows_affected == 0) return Fail("review dashboard not found");
  return Ok();
}

Result<int64_t> DefaultReviewDashboardID(Conn& c, const Context& ctx) {
  // The default dashboard is the one with the lowest sort, with ties going to the lowest id.
  TAMOR_ASSIGN(auto id, c.QueryOne(ctx, "SELECT id FROM review_dashboards ORDER BY sort, id LIMIT 1", {},
                                   [](const Row& r) { return r.Int(0); }));
  // An empty table is a failure carrying kErrCodeNoRows as its code, not an id of 0.
  if (!id) return Fail("sql: no rows in result set", std::string(kErrCodeNoRows));
  return *id;
}

Result<std::vector<data::ReviewModule>> ListReviewModules(Conn& c, const Context& ctx, int64_t dashboard_id) {
  // A dashboard id of zero or less lists the modules of every dashboard, in the same sort, row,
  // col, id order.
  if (dashboard_id <= 0) {
    return c.QueryAll(ctx, fmt::format("SELECT {} FROM review_modules ORDER BY sort, row, col, id", kModuleColumns), {},
                      ScanModule);
  }
  return c.QueryAll(
      ctx,
      fmt::format("SELECT {} FROM review_modules WHERE dashboard_id = ?1 ORDER BY sort, row, col, id", kModuleColumns),
      {dashboard_id}, ScanModule);
}

Result<int64_t> CountReviewModules(Conn& c, const Context& ctx, int64_t dashboard_id) {
  auto count = [](const Row& r) { return r.Int(0); };
  // The same rule applies: zero or less counts all modules.
  Result<std::optional<int64_t>> n =
      dashboard_id <= 0
          ? c.QueryOne(ctx, "SELECT count(*) FROM review_modules", {}, count)
          : c.QueryOne(ctx, "SELECT count(*) FROM review_modules WHERE dashboard_id = ?1", {dashboard_id}, count);
  if (!n) return Fail(n.error());
  // count(*) always yields a row. The value_or(0) only covers an empty optional.
  return n->value_or(0);
}

Result<std::optional<data::ReviewModule>> GetReviewModule(Conn& c, const Context& ctx, int64_t id) {
  return c.QueryOne(ctx, fmt::format("SELECT {} FROM review_modules WHERE id = ?1", kModuleColumns), {id}, ScanModule);
}

Result<int64_t> CreateReviewModule(Conn& c, const Context& ctx, const data::ReviewModule& m) {
  // A zero time means it is not set: created_at falls back to now, and updated_at to created_at.
  // If both are 0, both become now.
  const int64_t created = m.created_at != 0 ? m.created_at : ToUnix(c.Now());
  const int64_t updated = m.updated_at != 0 ? m.updated_at : created;
  TAMOR_ASSIGN(auto res,
               c.Exec(ctx,
                      "INSERT INTO review_modules (dashboard_id, title, note, sql_text, viz, col, row, w, h, builtin, "
                      "hidden, sort, created_at, updated_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
                      {m.dashboard_id, data::TrimSpace(m.title), data::TrimSpace(m.note), m.sql_text, m.viz, m.col,
                       m.row, m.w, m.h, BoolToInt(m.builtin), BoolToInt(m.hidden), m.sort, created, updated}));
  return res.last_insert_id;
}

Status UpdateReviewModule(Conn& c, const Context& ctx, const data::ReviewModule& m) {
  // dashboard_id, builtin and created_at are not written, so they keep their stored values.
  // updated_at is always set to now.
  return c.Run(ctx,
               "UPDATE review_modules SET title = ?1, note = ?2, sql_text = ?3, viz = ?4, col = ?5, row = ?6, "
               "w = ?7, h = ?8, hidden = ?9, sort = ?10, updated_at = ?11 WHERE id = ?12",
               {data::TrimSpace(m.title), data::TrimSpace(m.note), m.sql_text, m.viz, m.col, m.row, m.w, m.h,
                BoolToInt(m.hidden), m.sort, ToUnix(c.Now()), m.id});
}

Status DeleteReviewModule(Conn& c, const Context& ctx, int64_t id) {
  // A builtin module and a missing id both delete zero rows and give the same error.
  TAMOR_ASSIGN(auto res, c.Exec(ctx, "DELETE FROM review_modules WHERE id = ?1 AND builtin = 0", {id}));
  if (res.rows_affected == 0) return Fail("review module not found or builtin");
  return Ok();
}

Status DeleteReviewModulesByDashboard(Conn& c, const Context& ctx, int64_t dashboard_id) {
  // This removes every module of the dashboard, builtin ones included. Zero rows is not an error.
  return c.Run(ctx, "DELETE FROM review_modules WHERE dashboard_id = ?1", {dashboard_id});
}

}  // namespace tamor::sqlite
