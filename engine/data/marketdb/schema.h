// The market store's schema and its migration chain. Each of the three files keeps its own
// version in PRAGMA user_version; opening runs the steps a file has not had yet, each in a
// transaction of its own, so a file of any earlier version opens and one of a later version
// is refused.
#pragma once

#include "engine/common/error.h"
#include "engine/data/marketdb/connection.h"

namespace tamor::marketdb {

// The version each file has after Migrate.
inline constexpr int kSchemaVersion = 1;

// Brings "main", "minute" and "hourly" of a writable connection up to kSchemaVersion.
// Errors: "migrate <db>: <cause>", "migrate <db>: file is of a newer version <n>".
Status Migrate(Connection& c);

// Names of the tables a read-only query may see, by the database that holds them.
struct VisibleTable {
  const char* db;
  const char* table;
};
inline constexpr VisibleTable kVisibleTables[] = {
    {"main", "markets"},         {"main", "symbols"},          {"main", "daily_bars"},
    {"main", "daily_basic"},     {"minute", "minute_bars"},    {"hourly", "hourly_bars"},
};

}  // namespace tamor::marketdb
