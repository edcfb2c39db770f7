// How a market store applies a SymbolFilter to one symbol: the rules every store shares, so
// that listings, batch universes and screenings pick the same symbols whichever store holds
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/data/records.h"

namespace tamor::data {

// The quote values of one symbol on one trade date: what a listing shows and bounds by.
struct ListingValues {
  std::string date{};                  // YYYY-MM-DD (YYYYMMDD is accepted where values are set)
  std::optional<double> price{};       // back-adjusted close
  std::optional<double> raw_price{};   // unadjusted close
  std::optional<double> change_pct{};  // the day's change in percent
  std::optional<double> volume{};
  std::optional<double> amount{};
  std::optional<double> total_mv{};  // 100 million yuan
  std::optional<double> circ_mv{};   // 100 million yuan
};

// Board of an A-share code: "创业板" (300, 301), "科创板" (688), "北交所" (4, 8), else "主板".
std::string_view AShareBoard(std::string_view code);
// Quote currency of a pair, upper case: the part after "/" in the name ("BTC/USDT"), else
// the code's suffix among the usual quote assets ("BTCUSDT" -> "USDT"); "" when neither.
std::string QuoteCurrencyOf(const Symbol& s);
// "20240102" -> "2024-01-02"; any other text unchanged.
std::string NormalizeListingDate(std::string_view d);

// Whether the filter has a bound on the daily values (so every symbol's values are needed).
bool FilterBoundsValues(const SymbolFilter& f);

// Whether the symbol passes the filter, v being its values on the filter's date (null when it
// has none). Exchanges, boards and quote currencies match exactly; the keyword matches codes
// and names ignoring ASCII case; the price bounds use raw_price, or price where raw_price is
// absent; a symbol without the value a bound needs does not pass it; list_date_before keeps
// symbols listed strictly before that date (dates compared as YYYY-MM-DD).
bool SymbolPasses(int64_t market_id, const Symbol& s, const ListingValues* v, const SymbolFilter& f);

// The quote row of a symbol with its values (or none).
SymbolInfo ListingRow(const Symbol& s, const ListingValues* v);

}  // namespace tamor::data
