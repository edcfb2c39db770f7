// Saved strategies with their last-backtest statistics, favorites, backtest history and the
// older per-symbol backtest results. A missing row is never an error: single reads answer
// none. "Newest first" lists break ties by the highest id (insertion order) first.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/data/sqlite/db.h"
#include "engine/data/user_records.h"

namespace tamor::sqlite {

// Strategies.
Result<std::vector<data::Strategy>> ListStrategies(Conn& c, const Context& ctx);
Result<std::optional<data::Strategy>> GetStrategy(Conn& c, const Context& ctx, int64_t id);
// Inserts name, description and document as given; created = updated = now; no statistics.
Result<int64_t> CreateStrategy(Conn& c, const Context& ctx, const data::Strategy& s);
// Sets name, description, document and updated_at of s.id; statistics stay. No row: no error.
Status UpdateStrategy(Conn& c, const Context& ctx, const data::Strategy& s);
// In one transaction: the monitor tasks that follow the strategy (with their holdings
// monitors, hits and symbol states), then the strategy. Holdings stay.
Status DeleteStrategy(Conn& c, const Context& ctx, int64_t id);
// Writes all eight statistics columns. id <= 0: "strategy id is required".
Status UpdateStrategyBacktestStats(Conn& c, const Context& ctx, int64_t id, const data::StrategyBacktestStats& st);
// The most recently updated strategy with exactly that name; 0 for none or an empty name.
Result<int64_t> FindStrategyIDByName(Conn& c, const Context& ctx, std::string_view name);

// Favorites.
Result<std::vector<data::Favorite>> ListFavorites(Conn& c, const Context& ctx, int64_t market_id);
// Inserts or replaces the (symbol, market) row with added_at = now.
Status AddFavorite(Conn& c, const Context& ctx, const data::Favorite& f);
Status RemoveFavorite(Conn& c, const Context& ctx, std::string_view symbol, int64_t market_id);
// In one transaction: the market's list becomes the given entries (symbol and name trimmed,
// blank symbols skipped, one added_at for all). A repeated symbol fails and changes nothing.
Status ReplaceFavorites(Conn& c, const Context& ctx, int64_t market_id, const std::vector<data::Favorite>& items);

// Backtest history.
inline constexpr int kBacktestHistoryListLimit = 200;
// The newest rows without their JSON texts.
Result<std::vector<data::BacktestHistory>> ListBacktestHistory(Conn& c, const Context& ctx);
Result<std::optional<data::BacktestHistory>> GetBacktestHistory(Conn& c, const Context& ctx, int64_t id);
// Inserts the record with created_at = now (the record's own time is not used).
Result<int64_t> SaveBacktestHistory(Conn& c, const Context& ctx, const data::BacktestHistory& h);
Status DeleteBacktestHistory(Conn& c, const Context& ctx, int64_t id);

// Per-symbol backtest results.
Result<std::vector<data::BacktestSummary>> ListBacktestResults(Conn& c, const Context& ctx, int64_t strategy_id);
Result<int64_t> SaveBacktestResult(Conn& c, const Context& ctx, const data::BacktestSummary& r);
Status DeleteBacktestResult(Conn& c, const Context& ctx, int64_t id);

}  // namespace tamor::sqlite
