// The user's market-review dashboards and their modules, over the user database's review
// records (engine/data/sqlite/review.h). A module is one read-only query over the market
// database "main" that names the review day as "{{trade_date}}", with a chart kind and a place
// on a grid of 12 columns; a dashboard holds at most 10 modules, and there are at most 5
// dashboards, never fewer than 1. The operations are members of Engine.
//
// A built-in module (one of the nine that ship with the program) keeps its title, note, query
// and chart kind: only its hidden flag, its layout and its sort change, and it is never deleted
// alone.
//
// Each count check runs in one transaction with the insert it guards, and a dashboard's delete
// with the delete of its modules, so two calls at once cannot pass a limit together and a
// failed delete leaves both. A copy is made step by step: what it made before a failure stays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/data/user_records.h"

namespace tamor::localengine {

inline constexpr int64_t kMaxReviewDashboards = 5;
inline constexpr int64_t kMaxReviewModules = 10;
inline constexpr std::string_view kReviewDatePlaceholder = "{{trade_date}}";

// What the web application is shown: the stored records as they are.
using ReviewDashboardView = data::ReviewDashboard;
using ReviewModuleView = data::ReviewModule;

struct ReviewDashboardInput {
  int64_t id = 0;
  std::string name{};
  int64_t sort = 0;
};
Status FromJson(const Json& j, ReviewDashboardInput& in);

struct ReviewModuleInput {
  int64_t id = 0;
  int64_t dashboard_id = 0;
  std::string title{};
  std::string note{};
  std::string sql_text{};
  std::string viz{};
  int64_t col = 0;
  int64_t row = 0;
  int64_t w = 0;
  int64_t h = 0;
  std::optional<bool> hidden{};  // absent: unchanged
  int64_t sort = 0;
};
Status FromJson(const Json& j, ReviewModuleInput& in);

// One module of the library the user picks from.
struct ReviewLibraryItem {
  std::string title{};
  std::string note{};
  std::string sql_text{};
  std::string viz{};

  friend bool operator==(const ReviewLibraryItem&, const ReviewLibraryItem&) = default;
};
OJson ToJson(const ReviewLibraryItem& item);

// The chart kind: trimmed and lower-cased; "bar", "kpi", "pie", "line" and "table" stay, any
// other becomes "table".
std::string normalizeReviewViz(std::string_view viz);

// The query a module may store, with its chart kind: the SQL trimmed and stripped of every
// trailing ";", blank, tab, CR and LF. Errors: "sql required", "sql must contain
// {{trade_date}}", or the read-only guard's message for the database "main".
Result<std::pair<std::string, std::string>> validateReviewSQL(std::string_view sql, std::string_view viz);

}  // namespace tamor::localengine
