// Pieces of the market store shared by its source files; not for use outside the module.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/bar.h"
#include "engine/data/marketdb/connection.h"
#include "engine/data/marketdb/market_db.h"
#include "engine/data/records.h"

namespace tamor::marketdb {

// "main.daily_bars", "hourly.hourly_bars", "minute.minute_bars".
std::string_view BarTable(data::BarKind kind);

// A bar from a row of bar_time, open, high, low, close, volume, amount, adj_factor.
data::Bar ReadBar(sqlite3_stmt* s, int64_t market_id, const std::string& symbol);

// The symbols columns ReadSymbol reads, in its order.
extern const std::string_view kSymbolColumns;
data::Symbol ReadSymbol(sqlite3_stmt* s);

// An image of the in-memory database "information_schema" (tables "tables" and "columns"
// listing the visible tables), built from the schema of the writer's connection.
using SchemaImage = std::vector<unsigned char>;
Result<SchemaImage> BuildInformationSchema(Connection& writer);

// A read-only connection for QueryReadOnly: information_schema attached from the image, the
// resource limits set and the authorizer installed.
Result<std::unique_ptr<Connection>> OpenQueryConnection(const MarketDB::Paths& paths, const SchemaImage& info);

}  // namespace tamor::marketdb
