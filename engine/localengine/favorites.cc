/*
 * Carries out the Engine's per-market favorites and converts FavoriteView to and from JSON.
 * Symbols and names are trimmed before storage, and a blank symbol is ignored without error.
 * ReplaceFavorites removes duplicates and hands the whole list for one market to sqlite in a
 * single call. SyncMarketFavorites builds that list from bare symbols, copies over the names
 * already stored, and then calls ReplaceFavorites.
 */
#include "engine/localengine/favorites.h"

#include <set>
#include <map>

#include "engine/data/filter.h"
#include "engine/data/sqlite/strategies.h"
#include "engine/localengine/engine.h"

namespace tamor::localengine {

OJson ToJson(const FavoriteView& f) {
  OJson j = OJson::object();
  j["symbol"] = f.symbol;
  j["market_id"] = f.market_id;
  j["name"] = f.name;
  return j;
}

Status FromJson(const Json& j, FavoriteView& f) {
  FavoriteView v;
  ObjectReader r(j, "FavoriteView");
  r("symbol", v.symbol)("market_id", v.market_id)("name", v.name);
  // f is replaced only when every field reads without error.
  TAMOR_TRY(r.status());
  f = std::move(v);
  return Ok();
}

Result<std::vector<FavoriteView>> Engine::ListFavorites(int64_t market_id) {
  TAMOR_ASSIGN(auto rows, sqlite::ListFavorites(*user_db_, Context::Background(), market_id));
  std::vector<FavoriteView> out;
  out.reserve(rows.size());
  // The rows are owned by this call, so their strings are moved rather than copied.
  for (auto& f : rows) out.push_back({.symbol = std::move(f.symbol), .market_id = f.market_id, .name = std::move(f.name)});
  return out;
}

Status Engine::AddFavorite(int64_t market_id, std::string_view symbol, std::string_view name) {
  const std::string_view sym = data::TrimSpace(symbol);
  // A blank symbol succeeds without touching the database; the name is trimmed as well before
  // storage.
  if (sym.empty()) return Ok();
  return sqlite::AddFavorite(*user_db_, Context::Background(),
                             {.symbol = std::string(sym), .market_id = market_id, .name = std::string(data::TrimSpace(name))});
}

Status Engine::RemoveFavorite(int64_t market_id, std::string_view symbol) {
  const std::string_view sym = data::TrimSpace(symbol);
  if (sym.empty()) return Ok();
  // The trimmed symbol is used, so " BTCUSDT " removes the stored "BTCUSDT".
  return sqlite::RemoveFavorite(*user_db_, Context::Background(), sym, market_id);
}

Status Engine::ReplaceFavorites(int64_t market_id, const std::vector<FavoriteView>& items) {
  // The first occurrence of a symbol wins, with its name; the item's own market is ignored.
  std::vector<data::Favorite> kept;
  std::set<std::string, std::less<>> seen;
  for (const FavoriteView& item : items) {
    const std::string_view sym = data::TrimSpace(item.symbol);
    // Duplicates are found after trimming: "  BTCUSDT " and "BTCUSDT" count as one symbol, and the
    // first one's trimmed name is kept.
    if (sym.empty() || !seen.emplace(sym).second) continue;
    kept.push_back({.symbol = std::string(sym), .market_id = market_id, .name = std::string(data::TrimSpace(item.name))});
  }
  // An empty kept list empties only this market's favorites (the tests show this).
  return sqlite::ReplaceFavorites(*user_db_, Context::Background(), market_id, kept);
}

Status Engine::SyncMarketFavorites(int64_t market_id, const std::vector<std::string>& symbols) {
  std::vector<FavoriteView> items;
  for (const std::string& s : symbols) {
    // Symbols are kept untrimmed here; ReplaceFavorites trims them, drops duplicates, and stores
    // an empty name where none was found.
    if (!data::TrimSpace(s).empty()) items.push_back({.symbol = s, .market_id = market_id});
  }
  // Names already stored stay; a failed read only loses them for this sync.
  if (auto current = sqlite::ListFavorites(*user_db_, Context::Background(), market_id); current) {
    std::map<std::string, std::string, std::less<>> names;
    for (const auto& f : *current) names.emplace(f.symbol, f.name);
    for (FavoriteView& item : items) {
      // Looked up trimmed, as the symbol will be stored: a padded symbol keeps its name too.
      if (auto it = names.find(data::TrimSpace(item.symbol)); it != names.end()) item.name = it->second;
    }
  }
  // Stored symbols missing from the list are removed by the replace.
  return ReplaceFavorites(market_id, items);
}

}  // namespace tamor::localengine
