// The user's watch list of symbols, one list per market, over the user database's favorites.
// The operations are members of Engine.
#pragma once

#include <cstdint>
#include <string>

#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::localengine {

struct FavoriteView {
  std::string symbol{};   // "symbol"
  int64_t market_id = 0;  // "market_id"
  std::string name{};     // "name"

  friend bool operator==(const FavoriteView&, const FavoriteView&) = default;
};
OJson ToJson(const FavoriteView& f);
Status FromJson(const Json& j, FavoriteView& f);

}  // namespace tamor::localengine
