/*
 * Reads and writes the drawings stored for one symbol and chart period. Both functions normalize
 * the pair the same way, so "  btcusdt " and "BTCUSDT" address the same row, and saving empty
 * items removes the row instead of storing it.
 */
#include "engine/data/sqlite/chart_drawings.h"

#include "engine/common/strings.h"
#include "engine/data/filter.h"

namespace tamor::sqlite {

namespace {

// Trims and upper-cases the ASCII letters only: "  btcusdt " becomes "BTCUSDT".
std::string NormalizeSymbol(std::string_view symbol) { return ToUpperASCII(data::TrimSpace(symbol)); }

}  // namespace

Result<std::string> GetChartDrawings(Conn& c, const Context& ctx, std::string_view symbol, std::string_view period) {
  TAMOR_ASSIGN(auto items, c.QueryOne(ctx, "SELECT items_json FROM chart_drawings WHERE symbol = ?1 AND period = ?2",
                                      {NormalizeSymbol(symbol), data::TrimSpace(period)},
                                      [](const Row& r) { return r.Text(0); }));
  // A missing row reads as "[]", the same text that deletes a row when saved.
  return items.value_or("[]");
}

Status SaveChartDrawings(Conn& c, const Context& ctx, std::string_view symbol, std::string_view period,
                         std::string_view items_json) {
  const std::string sym = NormalizeSymbol(symbol);
  const std::string_view per = data::TrimSpace(period);
  // The comparison with "[]" uses the untrimmed text, so " [ ] " is stored as it is.
  if (data::TrimSpace(items_json).empty() || items_json == "[]") {
    return c.Run(ctx, "DELETE FROM chart_drawings WHERE symbol = ?1 AND period = ?2", {sym, per});
  }
  // An upsert keyed on (symbol, period): saving again replaces the items and the time, and the
  // pair keeps one row.
  return c.Run(ctx,
               "INSERT INTO chart_drawings (symbol, period, items_json, updated_at) VALUES (?1, ?2, ?3, ?4) "
               "ON CONFLICT(symbol, period) DO UPDATE SET items_json = excluded.items_json, "
               "updated_at = excluded.updated_at",
               {sym, per, items_json, ToUnix(c.Now())});
}

}  // namespace tamor::sqlite
