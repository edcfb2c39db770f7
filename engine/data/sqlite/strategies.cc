/*
 * Reads and writes the rows for strategies, favorites, backtest history and per-symbol backtest
 * results through a Conn. Every call is one SQL statement, except DeleteStrategy and
 * ReplaceFavorites, which run several in one transaction so that a failure rolls all of them back.
 * Scan functions turn rows into the data records by column position, so each column list and its
 * scanner must keep the same order. Creation times come from the connection's clock, never from
 * the record passed in.
 */
#include "engine/data/sqlite/strategies.h"

#include "engine/data/filter.h"
#include "engine/data/sqlite/monitor_cleanup.h"

namespace tamor::sqlite {

namespace {

// The position of each column here is the index ScanStrategy reads, so a reorder here must be
// matched there.
constexpr std::string_view kStrategyColumns =
    "id, name, description, sdl_json, created_at, updated_at, last_backtest_at, last_win_rate, "
    "last_avg_return, last_max_return, last_annual_return, last_max_drawdown, last_sharpe, last_best_trade";

data::Strategy ScanStrategy(const Row& r) {
  data::Strategy s;
  s.id = r.Int(0);
  s.name = r.Text(1);
  s.description = r.Text(2);
  s.sdl_json = r.Text(3);
  s.created_at = r.Time(4);
  s.updated_at = r.Time(5);
  s.last_backtest_at = r.Int(6);  // NULL reads 0
  // OptReal gives no value for NULL, so a stored 0 reads as present while a never-written
  // statistic reads as absent.
  s.win_rate = r.OptReal(7);
  s.avg_return = r.OptReal(8);
  s.max_return = r.OptReal(9);
  s.annual_return = r.OptReal(10);
  s.max_drawdown = r.OptReal(11);
  s.sharpe = r.OptReal(12);
  s.best_trade_json = r.Text(13);  // NULL reads empty
  return s;
}

data::Favorite ScanFavorite(const Row& r) {
  return data::Favorite{.symbol = r.Text(0), .market_id = r.Int(1), .name = r.Text(2), .added_at = r.Time(3)};
}

// The order must match the indexes ScanHistory reads.
constexpr std::string_view kHistoryColumns =
    "id, mode, market_id, strategy_name, start_date, end_date, created_at, config_json, result_json";

// created_at is read as a plain integer of seconds, unlike the Time columns of the other records.
data::BacktestHistory ScanHistory(const Row& r) {
  return data::BacktestHistory{.id = r.Int(0),
                               .mode = r.Text(1),
                               .market_id = r.Int(2),
                               .strategy_name = r.Text(3),
                               .start_date = r.Text(4),
                               .end_date = r.Text(5),
                               .created_at = r.Int(6),
                               .config_json = r.Text(7),
                               .result_json = r.Text(8)};
}

data::BacktestSummary ScanSummary(const Row& r) {
  return data::BacktestSummary{.id = r.Int(0),
                               .strategy_id = r.Int(1),
                               .symbol = r.Text(2),
                               .market_id = r.Int(3),
                               .start_date = r.Text(4),
                               .end_date = r.Text(5),
                               .total_return = r.Real(6),
                               .max_drawdown = r.Real(7),
                               .win_rate = r.Real(8),
                               .result_json = r.Text(9),
                               .created_at = r.Time(10)};
}

}  // namespace

Result<std::vector<data::Strategy>> ListStrategies(Conn& c, const Context& ctx) {
  // Rows updated in the same second come out highest id first.
  return c.QueryAll(ctx, fmt::format("SELECT {} FROM strategies ORDER BY updated_at DESC, id DESC", kStrategyColumns),
                    {}, ScanStrategy);
}

// QueryOne gives an empty optional when no row matches, so a missing id is not an error.
Result<std::optional<data::Strategy>> GetStrategy(Conn& c, const Context& ctx, int64_t id) {
  return c.QueryOne(ctx, fmt::format("SELECT {} FROM strategies WHERE id = ?1", kStrategyColumns), {id},
                    ScanStrategy);
}

Result<int64_t> CreateStrategy(Conn& c, const Context& ctx, const data::Strategy& s) {
  const int64_t now = ToUnix(c.Now());
  // ?4 is bound once to both timestamps, so created_at equals updated_at on a new row, and the
  // statistics columns keep their defaults.
  TAMOR_ASSIGN(auto res, c.Exec(ctx,
                                "INSERT INTO strategies (name, description, sdl_json, created_at, updated_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?4)",
                                {s.name, s.description, s.sdl_json, now}));
  return res.last_insert_id;
}

Status UpdateStrategy(Conn& c, const Context& ctx, const data::Strategy& s) {
  // An id with no row updates nothing and still succeeds. The statistics columns are not touched.
  return c.Run(ctx, "UPDATE strategies SET name = ?1, description = ?2, sdl_json = ?3, updated_at = ?4 WHERE id = ?5",
               {s.name, s.description, s.sdl_json, ToUnix(c.Now()), s.id});
}

Status DeleteStrategy(Conn& c, const Context& ctx, int64_t id) {
  // The monitor families go first and the strategy second, inside one transaction, so a failure in
  // either step leaves everything in place.
  return c.InTx(ctx, [&](Tx& tx) -> Status {
    // The condition fragment refers to the tasks table by the alias t, with ?1 bound to the
    // strategy id.
    TAMOR_TRY(DeleteMonitorTaskFamilies(tx, ctx, "t.strategy_id = ?1", {id}));
    return tx.Run(ctx, "DELETE FROM strategies WHERE id = ?1", {id});
  });
}

Status UpdateStrategyBacktestStats(Conn& c, const Context& ctx, int64_t id, const data::StrategyBacktestStats& st) {
  // A zero or negative id is rejected before any SQL runs.
  if (id <= 0) return Fail("strategy id is required");
  // Every statistic is written, including absent ones, so a call replaces all eight columns of the
  // previous backtest.
  return c.Run(ctx,
               "UPDATE strategies SET last_backtest_at = ?1, last_win_rate = ?2, last_avg_return = ?3, "
               "last_max_return = ?4, last_best_trade = ?5, last_annual_return = ?6, last_max_drawdown = ?7, "
               "last_sharpe = ?8 WHERE id = ?9",
               {st.last_backtest_at, st.win_rate, st.avg_return, st.max_return, st.best_trade_json, st.annual_return,
                st.max_drawdown, st.sharpe, id});
}

Result<int64_t> FindStrategyIDByName(Conn& c, const Context& ctx, std::string_view name) {
  // An empty name returns 0 at once, without a query.
  if (name.empty()) return 0;
  // The match on name is exact, and QueryOne takes the first row, which is the most recently
  // updated one. The value 0 stands for no match.
  TAMOR_ASSIGN(auto id, c.QueryOne(ctx, "SELECT id FROM strategies WHERE name = ?1 ORDER BY updated_at DESC, id DESC",
                                   {name}, [](const Row& r) { return r.Int(0); }));
  return id.value_or(0);
}

Result<std::vector<data::Favorite>> ListFavorites(Conn& c, const Context& ctx, int64_t market_id) {
  // Favorites added in the same second are ordered newest insertion first by rowid.
  return c.QueryAll(ctx,
                    "SELECT symbol, market_id, name, added_at FROM favorites WHERE market_id = ?1 "
                    "ORDER BY added_at DESC, rowid DESC",
                    {market_id}, ScanFavorite);
}

Status AddFavorite(Conn& c, const Context& ctx, const data::Favorite& f) {
  // INSERT OR REPLACE swaps a row with the same (symbol, market) key, and added_at is always now,
  // so the record's own time is ignored.
  return c.Run(ctx, "INSERT OR REPLACE INTO favorites (symbol, market_id, name, added_at) VALUES (?1, ?2, ?3, ?4)",
               {f.symbol, f.market_id, f.name, ToUnix(c.Now())});
}

Status RemoveFavorite(Conn& c, const Context& ctx, std::string_view symbol, int64_t market_id) {
  return c.Run(ctx, "DELETE FROM favorites WHERE symbol = ?1 AND market_id = ?2", {symbol, market_id});
}

Status ReplaceFavorites(Conn& c, const Context& ctx, int64_t market_id, const std::vector<data::Favorite>& items) {
  // The market's rows are deleted first and then reinserted. Because this happens in one
  // transaction, a failed insert restores the old list.
  return c.InTx(ctx, [&](Tx& tx) -> Status {
    TAMOR_TRY(tx.Run(ctx, "DELETE FROM favorites WHERE market_id = ?1", {market_id}));
    // One timestamp is taken for the whole batch, so every new entry gets the same added_at.
    const int64_t now = ToUnix(tx.Now());
    for (const data::Favorite& f : items) {
      // A symbol that is blank after trimming is skipped. For example, "  " becomes empty and is
      // not inserted.
      std::string_view symbol = data::TrimSpace(f.symbol);
      if (symbol.empty()) continue;
      // The function's market_id is used for every row, overriding each entry's own market_id. A
      // repeated symbol fails on the key and aborts the transaction.
      TAMOR_TRY(tx.Run(ctx, "INSERT INTO favorites (symbol, market_id, name, added_at) VALUES (?1, ?2, ?3, ?4)",
                       {symbol, market_id, data::TrimSpace(f.name), now}));
    }
    return Ok();
  });
}

Result<std::vector<data::BacktestHistory>> ListBacktestHistory(Conn& c, const Context& ctx) {
  // The two '' columns keep the JSON positions of ScanHistory filled while leaving the large texts
  // out of the list. LIMIT caps the result at the newest kBacktestHistoryListLimit rows.
  return c.QueryAll(ctx,
                    "SELECT id, mode, market_id, strategy_name, start_date, end_date, created_at, '', '' "
                    "FROM backtest_history ORDER BY created_at DESC, id DESC LIMIT ?1",
                    {kBacktestHistoryListLimit}, ScanHistory);
}

Result<std::optional<data::BacktestHistory>> GetBacktestHistory(Conn& c, const Context& ctx, int64_t id) {
  return c.QueryOne(ctx, fmt::format("SELECT {} FROM backtest_history WHERE id = ?1", kHistoryColumns), {id},
                    ScanHistory);
}

Result<int64_t> SaveBacktestHistory(Conn& c, const Context& ctx, const data::BacktestHistory& h) {
  // created_at is the connection's current time, and h.id is ignored because the row id is
  // assigned on insert.
  TAMOR_ASSIGN(auto res, c.Exec(ctx,
                                "INSERT INTO backtest_history (mode, market_id, strategy_name, start_date, end_date, "
                                "config_json, result_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                                {h.mode, h.market_id, h.strategy_name, h.start_date, h.end_date, h.config_json,
                                 h.result_json, ToUnix(c.Now())}));
  return res.last_insert_id;
}

Status DeleteBacktestHistory(Conn& c, const Context& ctx, int64_t id) {
  // Deleting an id that does not exist succeeds and changes nothing.
  return c.Run(ctx, "DELETE FROM backtest_history WHERE id = ?1", {id});
}

Result<std::vector<data::BacktestSummary>> ListBacktestResults(Conn& c, const Context& ctx, int64_t strategy_id) {
  return c.QueryAll(ctx,
                    "SELECT id, strategy_id, symbol, market_id, start_date, end_date, total_return, max_drawdown, "
                    "win_rate, result_json, created_at FROM backtest_results WHERE strategy_id = ?1 "
                    "ORDER BY created_at DESC, id DESC",
                    {strategy_id}, ScanSummary);
}

Result<int64_t> SaveBacktestResult(Conn& c, const Context& ctx, const data::BacktestSummary& r) {
  // created_at is set to now, so r.created_at and r.id are not stored.
  TAMOR_ASSIGN(auto res, c.Exec(ctx,
                                "INSERT INTO backtest_results (strategy_id, symbol, market_id, start_date, end_date, "
                                "total_return, max_drawdown, win_rate, result_json, created_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                                {r.strategy_id, r.symbol, r.market_id, r.start_date, r.end_date, r.total_return,
                                 r.max_drawdown, r.win_rate, r.result_json, ToUnix(c.Now())}));
  return res.last_insert_id;
}

Status DeleteBacktestResult(Conn& c, const Context& ctx, int64_t id) {
  return c.Run(ctx, "DELETE FROM backtest_results WHERE id = ?1", {id});
}

}  // namespace tamor::sqlite
