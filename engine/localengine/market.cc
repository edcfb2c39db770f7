/*
 * Serves the crypto market's listings: a paged symbol list narrowed by a filter query, and an
 * index lookup by codes, plus their JSON forms. ListSymbols refuses an undecodable filter and
 * clamps the paging values before asking the store. ListIndices strips spaces and slashes from the
 * requested codes for the store lookup, then respells each returned symbol with SpellPair so the
 * caller gets back its own spelling.
 */
#include "engine/localengine/market.h"

#include <algorithm>
#include <string>

#include "engine/data/filter.h"
#include "engine/localengine/engine.h"

namespace tamor::localengine {
namespace {

OJson RowsJson(const std::vector<data::SymbolInfo>& rows) {
  OJson j = OJson::array();
  for (const auto& r : rows) j.push_back(data::ToJson(r));
  return j;
}

// Drops every '/', so "ETH/USDT" becomes "ETHUSDT".
std::string WithoutSlashes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '/') out.push_back(c);
  }
  return out;
}

// A row's symbol as the caller spells pairs: the requested code it matches exactly as written,
// else a USDT pair code in pair form (ETHUSDT -> ETH/USDT), else unchanged.
std::string SpellPair(const std::string& symbol, const std::vector<std::string>& requested) {
  const std::string bare = WithoutSlashes(symbol);
  for (const std::string& code : requested) {
    // Requested codes are compared trimmed and slash-free but returned exactly as written; if
    // several match, the first wins.
    if (WithoutSlashes(data::TrimSpace(code)) == bare) return code;
  }
  const std::string_view s = data::TrimSpace(symbol);
  constexpr std::string_view kQuote = "USDT";
  // Requires no slash and at least one character before the quote, so "USDT" alone is left
  // unchanged.
  if (s.find('/') == std::string_view::npos && s.size() > kQuote.size() && s.ends_with(kQuote)) {
    return std::string(s.substr(0, s.size() - kQuote.size())) + "/" + std::string(kQuote);
  }
  // Falls back to the store's spelling as given, untrimmed.
  return symbol;
}

}  // namespace

OJson ToJson(const MarketSymbolsPage& p) {
  OJson j = OJson::object();
  j["symbols"] = RowsJson(p.symbols);
  j["total"] = p.total;
  j["page"] = p.page;
  j["page_size"] = p.page_size;
  return j;
}

OJson ToJson(const MarketIndicesResult& r) {
  OJson j = OJson::object();
  j["indices"] = RowsJson(r.indices);
  return j;
}

Result<MarketSymbolsPage> Engine::ListSymbols(const Context& ctx, int page, int page_size, std::string_view date,
                                              std::string_view filter_query) {
  TAMOR_ASSIGN(data::MarketStore * store, RequireMarketDB());
  // Text that does not decode is refused: read anyway it would list the whole market.
  auto parsed = data::ParseSymbolFilterQueryChecked(date, filter_query);
  if (!parsed.decoded) return WrapErr(parsed.decoded.error(), "invalid filter_query");
  // For example, page 0 becomes 1, and a page_size of 0 or above kMaxSymbolsPageSize becomes
  // kDefaultSymbolsPageSize.
  if (page <= 0) page = 1;
  if (page_size <= 0 || page_size > kMaxSymbolsPageSize) page_size = kDefaultSymbolsPageSize;
  TAMOR_ASSIGN(data::SymbolPage rows, store->ListSymbols(ctx, data::kMarketCrypto, page, page_size, parsed.filter));
  // The page and page_size returned are the clamped values actually used.
  return MarketSymbolsPage{.symbols = std::move(rows.rows), .total = rows.total, .page = page, .page_size = page_size};
}

Result<MarketIndicesResult> Engine::ListIndices(const Context& ctx, const std::vector<std::string>& codes) {
  TAMOR_ASSIGN(data::MarketStore * store, RequireMarketDB());
  std::vector<std::string> wanted;
  wanted.reserve(codes.size());
  // A code such as " ETH/USDT " is looked up as "ETHUSDT".
  for (const std::string& c : codes) wanted.push_back(WithoutSlashes(data::TrimSpace(c)));
  TAMOR_ASSIGN(std::vector<data::SymbolInfo> rows, store->ListIndices(ctx, data::kMarketCrypto, wanted));
  for (data::SymbolInfo& row : rows) row.symbol = SpellPair(row.symbol, codes);
  return MarketIndicesResult{.indices = std::move(rows)};
}

}  // namespace tamor::localengine
