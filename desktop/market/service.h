// The market listing adapter: the bound methods ListMarketSymbols and ListMarketIndices reach
// the engine's market listings through it, and the web application gets the desktop's own
// quote rows, which carry no raw price.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::localengine {
class Engine;
}

namespace tamor::desktop::market {

// A quote row; absent numbers stay null.
struct SymbolInfo {
  std::string symbol{};
  std::string name{};
  std::optional<double> price{};
  std::optional<double> change_pct{};
  std::optional<double> volume{};
  std::optional<double> amount{};
  std::string trade_date{};  // left out when empty

  friend bool operator==(const SymbolInfo&, const SymbolInfo&) = default;
};
OJson ToJson(const SymbolInfo& s);

struct SymbolsPage {
  std::vector<SymbolInfo> symbols{};
  int64_t total = 0;
  int page = 0;
  int page_size = 0;
};
OJson ToJson(const SymbolsPage& p);

struct IndicesResult {
  std::vector<SymbolInfo> indices{};
};
OJson ToJson(const IndicesResult& r);

class Service {
 public:
  explicit Service(std::shared_ptr<localengine::Engine> engine) : engine_(std::move(engine)) {}

  // The engine's listing with its arguments unchanged (it normalises page and size); its
  // errors are returned as they are. Without an engine: "local engine not initialized".
  Result<SymbolsPage> ListSymbols(int page, int page_size, const std::string& date,
                                  const std::string& filter_query) const;
  Result<IndicesResult> ListIndices(const std::vector<std::string>& codes) const;

 private:
  std::shared_ptr<localengine::Engine> engine_;
};

}  // namespace tamor::desktop::market
