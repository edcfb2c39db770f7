// Review dashboards and their modules. A module is one read-only SQL query over the market
// database (never the user database) with its place on a 12-column grid; a dashboard is a named
// set of modules. Nine built-in modules ship with the program: their note, query and
// visualisation are refreshed at every start (EnsureReviewDefaults in upkeep.h) while the
// user's layout of them stays. A built-in module is recognised by its title.
//
// A missing row is never an error for the reads (they answer none) nor for the updates (they
// change nothing); the two deletes say when nothing was deleted. There are no foreign keys:
// deleting a dashboard leaves its modules, so a caller deletes them first.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/data/sqlite/db.h"
#include "engine/data/user_records.h"

namespace tamor::sqlite {

// Carried by the error of DefaultReviewDashboardID when there is no dashboard at all.
inline constexpr std::string_view kErrCodeNoRows = "sqlite.no_rows";

// The dashboard a new file gets, and that reappears when the user has removed every one.
inline constexpr std::string_view kDefaultReviewDashboardName = "市场情绪";
inline constexpr int64_t kDefaultReviewDashboardSort = 10;

// Dashboards.
// Every dashboard by sort, then id, ascending.
Result<std::vector<data::ReviewDashboard>> ListReviewDashboards(Conn& c, const Context& ctx);
Result<std::optional<data::ReviewDashboard>> GetReviewDashboard(Conn& c, const Context& ctx, int64_t id);
// Inserts the trimmed name with the sort (0 or less: 10); created = updated = now.
Result<int64_t> CreateReviewDashboard(Conn& c, const Context& ctx, std::string_view name, int64_t sort);
// Sets the trimmed name and the sort as given of d.id; updated_at = now.
Status UpdateReviewDashboard(Conn& c, const Context& ctx, const data::ReviewDashboard& d);
// Deletes the dashboard row only. Error "review dashboard not found" when there was none.
Status DeleteReviewDashboard(Conn& c, const Context& ctx, int64_t id);
// The first dashboard by sort, then id. Error "sql: no rows in result set" (kErrCodeNoRows)
// when there is none.
Result<int64_t> DefaultReviewDashboardID(Conn& c, const Context& ctx);

// Modules. A dashboard id of 0 or less means every dashboard.
// Ordered by sort, row, col, id, all ascending.
Result<std::vector<data::ReviewModule>> ListReviewModules(Conn& c, const Context& ctx, int64_t dashboard_id);
Result<int64_t> CountReviewModules(Conn& c, const Context& ctx, int64_t dashboard_id);
Result<std::optional<data::ReviewModule>> GetReviewModule(Conn& c, const Context& ctx, int64_t id);
// Inserts m with title and note trimmed and every other field as given (builtin and hidden
// too); created_at 0 becomes now, updated_at 0 becomes created_at.
Result<int64_t> CreateReviewModule(Conn& c, const Context& ctx, const data::ReviewModule& m);
// Sets title and note (trimmed), sql_text, viz, col, row, w, h, hidden and sort of m.id;
// updated_at = now. builtin, dashboard_id and created_at stay.
Status UpdateReviewModule(Conn& c, const Context& ctx, const data::ReviewModule& m);
// Deletes a module that is not built-in. Error "review module not found or builtin" when no row
// was deleted.
Status DeleteReviewModule(Conn& c, const Context& ctx, int64_t id);
// Deletes every module of the dashboard, built-in ones included.
Status DeleteReviewModulesByDashboard(Conn& c, const Context& ctx, int64_t dashboard_id);

// The nine built-in modules for the module library, in library order, with id, dashboard and
// timestamps 0. Their SQL holds the placeholder "{{trade_date}}" for the day under review.
std::vector<data::ReviewModule> ReviewLibrarySeeds();

}  // namespace tamor::sqlite
