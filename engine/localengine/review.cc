/*
 * Implements the Engine's review dashboards and modules over the user database. Input records
 * decode through ObjectReader. Module SQL passes validateReviewSQL, which trims it, requires the
 * trade-date placeholder and applies the read-only guard, and normalises the chart kind alongside.
 * Creates, updates and dashboard deletes run inside user_db_'s write transaction, so limit checks,
 * dashboard resolution and layout defaults see the same state as the write. Layout is kept to a
 * 12-column grid, with heights capped at 3 and default sizes chosen by chart kind.
 */
#include "engine/localengine/review.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/common/strings.h"
#include "engine/data/filter.h"
#include "engine/data/sql_readonly.h"
#include "engine/data/sqlite/review.h"
#include "engine/localengine/engine.h"

namespace tamor::localengine {
namespace {

constexpr std::string_view kDefaultDashboardName = "未命名看板";
constexpr std::string_view kDefaultModuleTitle = "未命名模块";
constexpr std::string_view kCopySuffix = " 副本";
constexpr int64_t kGridColumns = 12;
constexpr int64_t kMaxModuleHeight = 3;
// Upper bound on a module's row, applied when an update sets the layout.
constexpr int64_t kMaxModuleRow = 80;

Error DashboardNotFound() { return Error("review dashboard not found"); }

// Width and height a module of the chart kind gets when none is given.
int64_t DefaultWidth(std::string_view viz) { return viz == "kpi" ? 4 : 6; }
int64_t DefaultHeight(std::string_view viz) { return viz == "kpi" ? 1 : 2; }

// The next free grid row of the dashboard: below the lowest visible module; 0 when there is
// none or the modules cannot be read.
int64_t nextReviewRow(sqlite::Conn& c, const Context& ctx, int64_t dashboard_id) {
  // A failed listing yields row 0 instead of an error.
  auto modules = sqlite::ListReviewModules(c, ctx, dashboard_id);
  if (!modules) return 0;
  int64_t next = 0;
  for (const auto& m : *modules) {
    // Only visible modules count. E.g. visible modules at row 0 with h 2 and at row 2 with h 1
    // give next row 3.
    if (!m.hidden) next = std::max(next, m.row + m.h);
  }
  return next;
}

// The dashboard a new module goes to: the given one when it exists, the first one for 0 or less.
Result<int64_t> ResolveDashboard(sqlite::Conn& c, const Context& ctx, int64_t dashboard_id) {
  // Any non-positive id selects the default dashboard. A no-rows result becomes the not-found
  // error; other errors pass through unchanged.
  if (dashboard_id <= 0) {
    auto first = sqlite::DefaultReviewDashboardID(c, ctx);
    if (!first && first.error().Is(sqlite::kErrCodeNoRows)) return Fail(DashboardNotFound());
    return first;
  }
  // A database error returns through TAMOR_ASSIGN, while a missing dashboard comes back as an
  // empty result and is reported as not found.
  TAMOR_ASSIGN(auto d, sqlite::GetReviewDashboard(c, ctx, dashboard_id));
  if (!d) return Fail(DashboardNotFound());
  return dashboard_id;
}

}  // namespace

Status FromJson(const Json& j, ReviewDashboardInput& in) {
  ObjectReader r(j, "ReviewDashboardInput");
  // Unlisted keys are ignored. Absent ones keep the zero defaults, which the engine methods read
  // as not given.
  r("id", in.id)("name", in.name)("sort", in.sort);
  return r.status();
}

Status FromJson(const Json& j, ReviewModuleInput& in) {
  ObjectReader r(j, "ReviewModuleInput");
  r("id", in.id)("dashboard_id", in.dashboard_id)("title", in.title)("note", in.note)("sql_text", in.sql_text)(
      "viz", in.viz)("col", in.col)("row", in.row)("w", in.w)("h", in.h)("hidden", in.hidden)("sort", in.sort);
  return r.status();
}

OJson ToJson(const ReviewLibraryItem& item) {
  OJson j = OJson::object();
  j["title"] = item.title;
  j["note"] = item.note;
  j["sql_text"] = item.sql_text;
  j["viz"] = item.viz;
  return j;
}

std::string normalizeReviewViz(std::string_view viz) {
  // E.g. "  Bar " becomes "bar", and "donut" becomes "table".
  const std::string v = ToLowerASCII(TrimSpace(viz));
  for (std::string_view known : {"bar", "kpi", "pie", "line", "table"}) {
    if (v == known) return v;
  }
  return "table";
}

Result<std::pair<std::string, std::string>> validateReviewSQL(std::string_view sql, std::string_view viz) {
  std::string_view s = data::TrimSpace(sql);
  // Cuts any trailing run of semicolons and whitespace, e.g. "SELECT 1;; \n" becomes "SELECT 1".
  // Text made only of those characters becomes empty and fails below.
  const size_t end = s.find_last_not_of("; \t\r\n");
  s = end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
  if (s.empty()) return Fail("sql required");
  // The placeholder must appear literally and is kept in the stored text.
  if (s.find(kReviewDatePlaceholder) == std::string_view::npos) {
    return Failf("sql must contain {}", kReviewDatePlaceholder);
  }
  // The guard sees the trimmed text for the database "main", and its error is returned as is.
  TAMOR_TRY(data::ValidateReadOnlySQL("main", s));
  return std::pair{std::string(s), normalizeReviewViz(viz)};
}

// ---- Dashboards ----

Result<std::vector<ReviewDashboardView>> Engine::ListReviewDashboards(const Context& ctx) {
  return sqlite::ListReviewDashboards(*user_db_, ctx);
}

Result<int64_t> Engine::CreateReviewDashboard(const Context& ctx, const ReviewDashboardInput& in) {
  int64_t id = 0;
  // The count check and the insert share one write transaction, so two concurrent creates cannot
  // both pass the limit of 5.
  TAMOR_TRY(user_db_->InWriteTx(ctx, [&](sqlite::Tx& tx) -> Status {
    TAMOR_ASSIGN(auto existing, sqlite::ListReviewDashboards(tx, ctx));
    const auto count = static_cast<int64_t>(existing.size());
    if (count >= kMaxReviewDashboards) return Failf("最多 {} 套仪表盘", kMaxReviewDashboards);
    std::string_view name = data::TrimSpace(in.name);
    if (name.empty()) name = kDefaultDashboardName;
    // A sort of 0 or less puts the new dashboard after the existing ones: with 2 dashboards, sort
    // is 2*10+10 = 30.
    const int64_t sort = in.sort > 0 ? in.sort : count * 10 + 10;
    TAMOR_ASSIGN(id, sqlite::CreateReviewDashboard(tx, ctx, name, sort));
    return Ok();
  }));
  return id;
}

Status Engine::UpdateReviewDashboard(const Context& ctx, const ReviewDashboardInput& in) {
  if (in.id <= 0) return Fail("id required");
  return user_db_->InWriteTx(ctx, [&](sqlite::Tx& tx) -> Status {
    TAMOR_ASSIGN(auto d, sqlite::GetReviewDashboard(tx, ctx, in.id));
    if (!d) return Fail(DashboardNotFound());
    // Only a non-blank name and a positive sort replace the stored values; the rest of the record
    // is written back as read.
    if (std::string_view name = data::TrimSpace(in.name); !name.empty()) d->name = std::string(name);
    if (in.sort > 0) d->sort = in.sort;
    return sqlite::UpdateReviewDashboard(tx, ctx, *d);
  });
}

Status Engine::DeleteReviewDashboard(const Context& ctx, int64_t id) {
  return user_db_->InWriteTx(ctx, [&](sqlite::Tx& tx) -> Status {
    TAMOR_ASSIGN(auto existing, sqlite::ListReviewDashboards(tx, ctx));
    // At least one dashboard must remain, counted inside the transaction. The modules go first, in
    // the same transaction, so a failure keeps both.
    if (existing.size() < 2) return Fail("不能删除最后一套仪表盘");
    TAMOR_TRY(sqlite::DeleteReviewModulesByDashboard(tx, ctx, id));
    return sqlite::DeleteReviewDashboard(tx, ctx, id);
  });
}

Result<int64_t> Engine::CopyReviewDashboard(const Context& ctx, int64_t id) {
  // The reads run outside any transaction. The copy is made through CreateReviewDashboard, so the
  // dashboard limit applies, and each module insert below is written separately.
  TAMOR_ASSIGN(auto from, sqlite::GetReviewDashboard(*user_db_, ctx, id));
  if (!from) return Fail(DashboardNotFound());
  TAMOR_ASSIGN(auto modules, sqlite::ListReviewModules(*user_db_, ctx, id));
  TAMOR_ASSIGN(const int64_t copy_id,
               CreateReviewDashboard(ctx, {.name = from->name + std::string(kCopySuffix), .sort = 0}));
  for (data::ReviewModule m : modules) {
    // Resetting the id lets the database assign a new one. Clearing builtin makes every copied
    // module editable, including copies of built-in ones.
    m.id = 0;
    m.dashboard_id = copy_id;
    m.builtin = false;
    TAMOR_TRY(sqlite::CreateReviewModule(*user_db_, ctx, m));
  }
  return copy_id;
}

std::vector<ReviewLibraryItem> Engine::ListReviewLibrary() const {
  std::vector<ReviewLibraryItem> out;
  // Each seed contributes only its title, note, SQL and chart kind.
  for (auto& m : sqlite::ReviewLibrarySeeds()) {
    out.push_back({.title = std::move(m.title), .note = std::move(m.note), .sql_text = std::move(m.sql_text),
                   .viz = std::move(m.viz)});
  }
  return out;
}

// ---- Modules ----

Result<std::vector<ReviewModuleView>> Engine::ListReviewModules(const Context& ctx, int64_t dashboard_id) {
  return sqlite::ListReviewModules(*user_db_, ctx, dashboard_id);
}

Result<int64_t> Engine::CreateReviewModule(const Context& ctx, const ReviewModuleInput& in) {
  int64_t id = 0;
  TAMOR_TRY(user_db_->InWriteTx(ctx, [&](sqlite::Tx& tx) -> Status {
    // An unknown positive dashboard id fails here, before the count check.
    TAMOR_ASSIGN(const int64_t dashboard_id, ResolveDashboard(tx, ctx, in.dashboard_id));
    TAMOR_ASSIGN(const int64_t count, sqlite::CountReviewModules(tx, ctx, dashboard_id));
    // The limit of 10 is checked before the SQL, so a full dashboard reports that even when the
    // query is invalid.
    if (count >= kMaxReviewModules) return Failf("当前仪表盘已满（{}）", kMaxReviewModules);
    TAMOR_ASSIGN(auto checked, validateReviewSQL(in.sql_text, in.viz));
    auto& [sql, viz] = checked;

    data::ReviewModule m;
    m.dashboard_id = dashboard_id;
    m.title = std::string(data::TrimSpace(in.title));
    if (m.title.empty()) m.title = kDefaultModuleTitle;
    m.note = std::string(data::TrimSpace(in.note));
    // A row of 0 or less places the module below the lowest visible one.
    m.row = in.row > 0 ? in.row : nextReviewRow(tx, ctx, dashboard_id);
    // E.g. a kpi with w 0 gets 4 columns, and w 20 is cut to 12. The default comes from the
    // normalised kind, so an unknown kind is sized as a table.
    m.w = std::min(in.w > 0 ? in.w : DefaultWidth(viz), kGridColumns);
    m.h = std::min(in.h > 0 ? in.h : DefaultHeight(viz), kMaxModuleHeight);
    // The column is clamped to 0..11 on its own, without regard to the width.
    m.col = std::clamp<int64_t>(in.col, 0, kGridColumns - 1);
    // The sort follows the row: row 3 gives 130, so modules order from top to bottom.
    m.sort = m.row * 10 + 100;
    m.sql_text = std::move(sql);
    m.viz = std::move(viz);
    TAMOR_ASSIGN(id, sqlite::CreateReviewModule(tx, ctx, m));
    return Ok();
  }));
  return id;
}

Status Engine::UpdateReviewModule(const Context& ctx, const ReviewModuleInput& in) {
  if (in.id <= 0) return Fail("id required");
  return user_db_->InWriteTx(ctx, [&](sqlite::Tx& tx) -> Status {
    TAMOR_ASSIGN(auto stored, sqlite::GetReviewModule(tx, ctx, in.id));
    if (!stored) return Fail("review module not found");
    data::ReviewModule& m = *stored;
    // Only an explicit hidden value changes the flag; an absent one leaves it as stored.
    if (in.hidden) m.hidden = *in.hidden;
    // A positive w marks a layout change: col, row, w and h are then all taken from the input and
    // clamped, and h 0 resets to the kind's default height. With w 0 the stored layout stays.
    if (in.w > 0) {
      m.col = std::clamp<int64_t>(in.col, 0, kGridColumns - 1);
      m.row = std::clamp<int64_t>(in.row, 0, kMaxModuleRow);
      m.w = std::min(in.w, kGridColumns);
      m.h = in.h > 0 ? std::min(in.h, kMaxModuleHeight) : DefaultHeight(m.viz);
    }
    if (in.sort > 0) m.sort = in.sort;
    // Built-in modules accept only hidden, layout and sort changes.
    if (!m.builtin) {
      if (std::string_view title = data::TrimSpace(in.title); !title.empty()) m.title = std::string(title);
      // The note is always replaced, so a blank note in the input clears the stored one.
      m.note = std::string(data::TrimSpace(in.note));
      const bool new_sql = !data::TrimSpace(in.sql_text).empty();
      const bool new_viz = !data::TrimSpace(in.viz).empty();
      if (new_sql || new_viz) {
        // Revalidates with whichever of SQL and chart kind is new, plus the stored value for the
        // other. So a new chart kind alone still rechecks the stored SQL.
        TAMOR_ASSIGN(auto checked, validateReviewSQL(new_sql ? in.sql_text : m.sql_text, new_viz ? in.viz : m.viz));
        m.sql_text = std::move(checked.first);
        m.viz = std::move(checked.second);
      }
    }
    return sqlite::UpdateReviewModule(tx, ctx, m);
  });
}

Status Engine::DeleteReviewModule(const Context& ctx, int64_t id) {
  return sqlite::DeleteReviewModule(*user_db_, ctx, id);
}

}  // namespace tamor::localengine
