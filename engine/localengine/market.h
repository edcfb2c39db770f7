// Market listings of the crypto market (market 3) from the local market store: pages of the
// symbol list under the shared symbol filter, and quote rows looked up by code. The
// operations are members of Engine; without a market store they fail with
// "market database not initialized".
#pragma once

#include <cstdint>
#include <vector>

#include "engine/common/json.h"
#include "engine/data/records.h"

namespace tamor::localengine {

// Page sizes outside 1 ... kMaxSymbolsPageSize become kDefaultSymbolsPageSize.
inline constexpr int kDefaultSymbolsPageSize = 20;
inline constexpr int kMaxSymbolsPageSize = 500;

struct MarketSymbolsPage {
  std::vector<data::SymbolInfo> symbols{};  // "symbols"
  int64_t total = 0;                        // "total": rows that pass the filter
  int page = 0;                             // "page", after normalisation
  int page_size = 0;                        // "page_size", after normalisation
};
OJson ToJson(const MarketSymbolsPage& p);

struct MarketIndicesResult {
  std::vector<data::SymbolInfo> indices{};  // "indices"
};
OJson ToJson(const MarketIndicesResult& r);

}  // namespace tamor::localengine
