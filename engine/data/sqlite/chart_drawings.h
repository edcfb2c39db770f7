// The drawings the user placed on a chart, one JSON array per symbol and chart period. The
// symbol is kept trimmed and upper-cased, the period trimmed; the items are not looked into.
#pragma once

#include <string>
#include <string_view>

#include "engine/data/sqlite/db.h"

namespace tamor::sqlite {

// The stored items, or "[]" when the pair has none.
Result<std::string> GetChartDrawings(Conn& c, const Context& ctx, std::string_view symbol, std::string_view period);
// Blank items or exactly "[]" delete the pair's row; anything else is stored unchanged.
Status SaveChartDrawings(Conn& c, const Context& ctx, std::string_view symbol, std::string_view period,
                         std::string_view items_json);

}  // namespace tamor::sqlite
