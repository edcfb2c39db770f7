/*
 * Keeps the user's holdings in user_holdings: creating, reading, updating the fills, cost and exit
 * of an open holding, and clearing by status. Every read builds one SELECT from kColumns through
 * Select and maps rows by position in ScanHolding, where COALESCE and std::max turn NULL pyramid
 * columns into level 1 and average price 0. Every update matches only rows still 'open', so on a
 * closed or missing holding it changes nothing and still succeeds. Updates stamp updated_at from
 * the connection's clock in Unix seconds; CreateUserHolding stores the caller's created_at and
 * updated_at as given.
 */
#include "engine/data/sqlite/holdings.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/data/filter.h"

namespace tamor::sqlite {

namespace {

// In the order of the record's fields. Rows of files from before the pyramid columns may hold
// NULL there.
constexpr std::string_view kColumns =
    "id, market_id, strategy_id, task_id, symbol, name, source, status, qty, COALESCE(pyramid_level, 1), "
    "COALESCE(avg_price, 0), entry_price, entry_time, entry_hit_id, exit_price, exit_time, exit_hit_id, "
    "exit_reason, exit_pending, created_at, updated_at";

// std::max also lifts a stored level of 0 or below to 1, as CreateUserHolding does on write.
data::UserHolding ScanHolding(const Row& r) {
  return data::UserHolding{.id = r.Int(0),
                           .market_id = r.Int(1),
                           .strategy_id = r.Int(2),
                           .task_id = r.Text(3),
                           .symbol = r.Text(4),
                           .name = r.Text(5),
                           .source = r.Text(6),
                           .status = r.Text(7),
                           .qty = r.Real(8),
                           .pyramid_level = std::max<int64_t>(r.Int(9), 1),
                           .avg_price = r.Real(10),
                           .entry_price = r.Real(11),
                           .entry_time = r.Text(12),
                           .entry_hit_id = r.Int(13),
                           .exit_price = r.Real(14),
                           .exit_time = r.Text(15),
                           .exit_hit_id = r.Int(16),
                           .exit_reason = r.Text(17),
                           .exit_pending = r.Bool(18),
                           .created_at = r.Int(19),
                           .updated_at = r.Int(20)};
}

// rest is appended after the table name, so it must begin with WHERE or ORDER BY (or be empty).
std::string Select(std::string_view rest) { return fmt::format("SELECT {} FROM user_holdings {}", kColumns, rest); }

}  // namespace

Result<int64_t> CreateUserHolding(Conn& c, const Context& ctx, const data::UserHolding& h) {
  // Defaults for unset fields: level 0 stores 1, qty 0 stores 1, and avg_price 0 with entry_price
  // 12.5 stores an average of 12.5.
  const int64_t level = h.pyramid_level <= 0 ? 1 : h.pyramid_level;
  const double qty = h.qty <= 0 ? 1 : h.qty;
  const double avg = h.avg_price <= 0 ? h.entry_price : h.avg_price;
  TAMOR_ASSIGN(auto res,
               c.Exec(ctx,
                      "INSERT INTO user_holdings (market_id, strategy_id, task_id, symbol, name, source, status, qty, "
                      "pyramid_level, avg_price, entry_price, entry_time, entry_hit_id, exit_price, exit_time, "
                      "exit_hit_id, exit_reason, exit_pending, created_at, updated_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)",
                      {h.market_id, h.strategy_id, h.task_id, h.symbol, h.name, h.source, h.status, qty, level, avg,
                       h.entry_price, h.entry_time, h.entry_hit_id, h.exit_price, h.exit_time, h.exit_hit_id,
                       h.exit_reason, h.exit_pending ? 1 : 0, h.created_at, h.updated_at}));
  return res.last_insert_id;
}

Result<std::optional<data::UserHolding>> GetUserHolding(Conn& c, const Context& ctx, int64_t id) {
  return c.QueryOne(ctx, Select("WHERE id = ?1"), {id}, ScanHolding);
}

Result<std::optional<data::UserHolding>> GetOpenHolding(Conn& c, const Context& ctx, std::string_view task_id,
                                                        std::string_view symbol) {
  // Several open rows for one task and symbol may exist; the newest id is returned.
  return c.QueryOne(ctx, Select("WHERE task_id = ?1 AND symbol = ?2 AND status = 'open' ORDER BY id DESC LIMIT 1"),
                    {task_id, symbol}, ScanHolding);
}

Result<std::vector<data::UserHolding>> ListUserHoldings(Conn& c, const Context& ctx, std::string_view status) {
  // Surrounding blanks are trimmed, and an empty or blank status lists holdings of every status.
  status = data::TrimSpace(status);
  if (status.empty()) return c.QueryAll(ctx, Select("ORDER BY updated_at DESC, id DESC"), {}, ScanHolding);
  return c.QueryAll(ctx, Select("WHERE status = ?1 ORDER BY updated_at DESC, id DESC"), {status}, ScanHolding);
}

Result<std::vector<data::UserHolding>> ListOpenHoldingsByTask(Conn& c, const Context& ctx, std::string_view task_id) {
  return c.QueryAll(ctx, Select("WHERE task_id = ?1 AND status = 'open' ORDER BY id DESC"), {task_id}, ScanHolding);
}

// qty, avg_price and level replace the stored values rather than add to them, so the caller passes
// the new totals; a level of 0 or below stores 1.
Status AddHoldingFill(Conn& c, const Context& ctx, int64_t id, double qty, double avg_price, int64_t level) {
  return c.Run(ctx,
               "UPDATE user_holdings SET qty = ?1, avg_price = ?2, pyramid_level = ?3, updated_at = ?4 "
               "WHERE id = ?5 AND status = 'open'",
               {qty, avg_price, level <= 0 ? 1 : level, ToUnix(c.Now()), id});
}

Status UpdateHoldingCost(Conn& c, const Context& ctx, int64_t id, double avg_price, double entry_price) {
  return c.Run(ctx,
               "UPDATE user_holdings SET avg_price = ?1, entry_price = ?2, updated_at = ?3 "
               "WHERE id = ?4 AND status = 'open'",
               {avg_price, entry_price, ToUnix(c.Now()), id});
}

Status MarkHoldingExitPending(Conn& c, const Context& ctx, int64_t id, std::string_view reason) {
  return c.Run(ctx,
               "UPDATE user_holdings SET exit_pending = 1, exit_reason = ?1, updated_at = ?2 "
               "WHERE id = ?3 AND status = 'open'",
               {reason, ToUnix(c.Now()), id});
}

// Closing also clears exit_pending set by MarkHoldingExitPending.
Status CloseUserHolding(Conn& c, const Context& ctx, int64_t id, double exit_price, std::string_view exit_time,
                        int64_t exit_hit_id, std::string_view reason) {
  return c.Run(ctx,
               "UPDATE user_holdings SET status = 'closed', exit_price = ?1, exit_time = ?2, exit_hit_id = ?3, "
               "exit_reason = ?4, exit_pending = 0, updated_at = ?5 WHERE id = ?6 AND status = 'open'",
               {exit_price, exit_time, exit_hit_id, reason, ToUnix(c.Now()), id});
}

// status is matched exactly, without the trimming ListUserHoldings applies; the result is the
// number of rows deleted.
Result<int64_t> ClearUserHoldings(Conn& c, const Context& ctx, std::string_view status) {
  TAMOR_ASSIGN(auto res, c.Exec(ctx, "DELETE FROM user_holdings WHERE status = ?1", {status}));
  return res.rows_affected;
}

}  // namespace tamor::sqlite
