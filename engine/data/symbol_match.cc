/*
 * Decides whether one symbol passes a SymbolFilter and builds its listing row, with no state of
 * its own. SymbolPasses checks the text criteria first: ST names, exchange, board or market type,
 * quote currency, keyword and listing date. It then checks the daily-value bounds through
 * InBounds. The helpers above it derive the strings being compared: a board from an A-share code,
 * a quote currency from a pair, and a dashed listing date.
 */
#include "engine/data/symbol_match.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/common/json.h"

namespace tamor::data {
namespace {

// A code must be strictly longer than the suffix it ends with, so "ETHBTC" gives "BTC" while a
// bare "USDT" gives "".
constexpr std::string_view kQuoteAssets[] = {"FDUSD", "USDT", "USDC", "BUSD", "TUSD", "BTC", "ETH", "BNB", "EUR"};

// Only ASCII letters change; other bytes, including UTF-8 sequences, are copied untouched.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Tries every start offset with a case-folded compare; an empty needle matches at offset 0, but
// the only caller skips empty keywords.
bool ContainsFold(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (EqualFoldASCII(hay.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

bool Contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// A symbol without the value passes no bound; a value passes when min <= v <= max.
bool InBounds(std::optional<double> v, const std::optional<double>& min, const std::optional<double>& max) {
  // With no bound on either side even a missing value passes; a NaN value counts as missing.
  if (!min && !max) return true;
  if (!v || std::isnan(*v)) return false;
  if (min && *v < *min) return false;
  if (max && *v > *max) return false;
  return true;
}

}  // namespace

std::string_view AShareBoard(std::string_view code) {
  // Prefixes are tried in order, e.g. "301001" is caught by the first test and "600000" falls
  // through to the last.
  if (code.starts_with("300") || code.starts_with("301")) return "创业板";
  if (code.starts_with("688")) return "科创板";
  if (code.starts_with("4") || code.starts_with("8")) return "北交所";
  return "主板";
}

std::string QuoteCurrencyOf(const Symbol& s) {
  // The name's last "/" wins and takes precedence over the code, so "BTC/usdt" gives "USDT"
  // whatever the code says.
  if (auto slash = s.name.rfind('/'); slash != std::string::npos) return Upper(s.name.substr(slash + 1));
  std::string code = Upper(s.code);
  for (std::string_view q : kQuoteAssets) {
    if (code.size() > q.size() && code.ends_with(q)) return std::string(q);
  }
  return "";
}

std::string NormalizeListingDate(std::string_view d) {
  // Only exactly eight digits are reformatted, so "2024-01-02" and "20240102" both end up as
  // "2024-01-02".
  if (d.size() == 8 && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fmt::format("{}-{}-{}", d.substr(0, 4), d.substr(4, 2), d.substr(6, 2));
  }
  return std::string(d);
}

bool FilterBoundsValues(const SymbolFilter& f) {
  return f.min_change_pct || f.max_change_pct || f.min_price || f.max_price || f.min_volume || f.max_volume ||
         f.min_total_mv || f.max_total_mv || f.min_circ_mv || f.max_circ_mv;
}

bool SymbolPasses(int64_t market_id, const Symbol& s, const ListingValues* v, const SymbolFilter& f) {
  // Checks short-circuit in order, so the cheap text tests decide before any value is read.
  if (f.exclude_st && s.name.starts_with("*ST")) return false;
  if (!f.exchanges.empty() && !Contains(f.exchanges, s.exchange)) return false;
  if (!f.market_types.empty()) {
    // For A-shares the board comes from the code; other markets use the stored market_type.
    std::string_view board = market_id == kMarketAShare ? AShareBoard(s.code) : std::string_view(s.market_type);
    if (!Contains(f.market_types, board)) return false;
  }
  if (!f.quote_currencies.empty() && !Contains(f.quote_currencies, QuoteCurrencyOf(s))) return false;
  if (!f.keyword.empty() && !ContainsFold(s.code, f.keyword) && !ContainsFold(s.name, f.keyword)) return false;
  if (!f.list_date_before.empty()) {
    // Dashed dates compare correctly as strings: list_date "20240102" against a bound of
    // "2024-01-03" passes, and a symbol with no list_date is dropped.
    std::string listed = NormalizeListingDate(s.list_date);
    if (listed.empty() || listed >= NormalizeListingDate(f.list_date_before)) return false;
  }
  // Reads one field through a pointer to member, giving nullopt when the symbol has no values.
  auto get = [v](std::optional<double> ListingValues::*field) { return v ? v->*field : std::nullopt; };
  // With raw_price 10.5 and price 31.2 the price bounds see 10.5.
  std::optional<double> price = v && v->raw_price ? v->raw_price : get(&ListingValues::price);
  return InBounds(get(&ListingValues::change_pct), f.min_change_pct, f.max_change_pct) &&
         InBounds(price, f.min_price, f.max_price) &&
         InBounds(get(&ListingValues::volume), f.min_volume, f.max_volume) &&
         InBounds(get(&ListingValues::total_mv), f.min_total_mv, f.max_total_mv) &&
         InBounds(get(&ListingValues::circ_mv), f.min_circ_mv, f.max_circ_mv);
}

SymbolInfo ListingRow(const Symbol& s, const ListingValues* v) {
  // Code and name are always filled; the quote fields stay empty when v is null.
  SymbolInfo row{.symbol = s.code, .name = s.name};
  if (v) {
    row.price = v->price;
    row.raw_price = v->raw_price;
    row.change_pct = v->change_pct;
    row.volume = v->volume;
    row.amount = v->amount;
    row.trade_date = v->date;
  }
  return row;
}

}  // namespace tamor::data
