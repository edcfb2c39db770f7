/*
 * Stores and reads the engine's live trading records through a Conn: positions, orders, position
 * history and one API key per exchange, plus their JSON forms. Every write takes "now" from the
 * connection's clock as Unix milliseconds and writes the new id and time back into the caller's
 * record. SavePositionTrade runs SavePosition, SaveOrder and AddPositionHistory in one
 * transaction, passing each new id to the next record. API secrets go through the connection's
 * ProtectedStore: SaveExchangeKey seals the secret before the write and discards whichever sealed
 * value ended up unused, and GetExchangeKey reveals on read and re-seals a clear value it meets.
 */
#include "engine/data/sqlite/trading.h"

#include <fmt/format.h>

#include "engine/common/timeutil.h"
#include "engine/data/sqlite/secret_store.h"

namespace tamor::sqlite {

namespace {

// The handle's clock at millisecond resolution.
int64_t NowMillis(const Conn& c) { return ToUnix(c.Now()) * 1000; }

// An absent time becomes an empty optional, which the writes bind where a NULL belongs; the tests
// read NULL back for closed_at and filled_at.
std::optional<int64_t> OptMillis(const std::optional<SysMillis>& t) {
  if (!t) return std::nullopt;
  return ToUnixMillis(*t);
}
// A NULL column reads back as an absent time; any stored integer is taken as Unix milliseconds.
std::optional<SysMillis> ReadOptMillis(const Row& r, int col) {
  auto ms = r.OptInt(col);
  if (!ms) return std::nullopt;
  return FromUnixMillis(*ms);
}

// Uses the machine's zone, so the text differs between machines while the instant it names stays
// the same.
std::string TimeText(SysMillis t) { return FormatRFC3339(t, TimeZone::Local()); }

// Leaves the key out entirely when the value is absent, rather than writing a JSON null.
template <class T>
void PutOptional(OJson& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}
void PutOptionalTime(OJson& j, const char* key, const std::optional<SysMillis>& t) {
  if (t) j[key] = TimeText(*t);
}

// The order must match the column indexes in ScanPosition (0 to 17). extra_json is not listed, so
// it is written on insert but never read back.
constexpr std::string_view kPositionColumns =
    "id, symbol, market_id, exchange, side, status, entry_price, current_price, quantity, entry_value, "
    "current_value, realized_pnl, stop_loss_price, take_profit_price, strategy_id, opened_at, closed_at, updated_at";

// Only stop_loss_price, take_profit_price, strategy_id and closed_at are read as optional;
// opened_at and updated_at are read with Int and converted from milliseconds.
LivePosition ScanPosition(const Row& r) {
  return LivePosition{.id = r.Int(0),
                      .symbol = r.Text(1),
                      .market_id = r.Int(2),
                      .exchange = r.Text(3),
                      .side = r.Text(4),
                      .status = r.Text(5),
                      .entry_price = r.Real(6),
                      .current_price = r.Real(7),
                      .quantity = r.Real(8),
                      .entry_value = r.Real(9),
                      .current_value = r.Real(10),
                      .realized_pnl = r.Real(11),
                      .stop_loss_price = r.OptReal(12),
                      .take_profit_price = r.OptReal(13),
                      .strategy_id = r.OptInt(14),
                      .opened_at = FromUnixMillis(r.Int(15)),
                      .closed_at = ReadOptMillis(r, 16),
                      .updated_at = FromUnixMillis(r.Int(17))};
}

// The history query selects no snapshot column, so the snapshot keeps its default null value.
PositionHistoryEntry ScanHistoryEntry(const Row& r) {
  return PositionHistoryEntry{.id = r.Int(0),
                              .position_id = r.Int(1),
                              .action = r.Text(2),
                              .quantity_change = r.Real(3),
                              .price = r.Real(4),
                              .quantity_after = r.Real(5),
                              .value_after = r.Real(6),
                              .pnl = r.Real(7),
                              .pnl_percent = r.Real(8),
                              .reason = r.Text(9),
                              .order_id = r.OptInt(10),
                              .created_at = FromUnixMillis(r.Int(11))};
}

// The protection is bound to the exchange, so a secret copied to another exchange's row fails.
std::string SecretSlot(std::string_view exchange) { return "exchange_keys." + std::string(exchange); }

}  // namespace

// Only side "long" exactly uses current minus entry. For example, quantity 2, entry 100 and
// current 90 give -20 for "long" and +20 for "short", "Long" or "".
double LivePosition::UnrealizedPnL() const {
  if (side == "long") return quantity * (current_price - entry_price);
  return quantity * (entry_price - current_price);
}

// Status must be "open" exactly. For side "long" with stop 90, a current price of 90 triggers; for
// any other side with stop 110, 110 triggers and 109 does not.
bool LivePosition::ShouldStopLoss() const {
  if (!stop_loss_price || status != "open") return false;
  return side == "long" ? current_price <= *stop_loss_price : current_price >= *stop_loss_price;
}

// Mirrors ShouldStopLoss with the comparisons reversed: long with target 120 triggers at 120 or
// above, and any other side with target 80 triggers at 80 or below.
bool LivePosition::ShouldTakeProfit() const {
  if (!take_profit_price || status != "open") return false;
  return side == "long" ? current_price >= *take_profit_price : current_price <= *take_profit_price;
}

// Keys are set in this order on the ordered object, and that order is the order the JSON output
// carries.
OJson ToJson(const LivePosition& p) {
  OJson j = OJson::object();
  j["id"] = p.id;
  j["symbol"] = p.symbol;
  j["market_id"] = p.market_id;
  j["exchange"] = p.exchange;
  j["side"] = p.side;
  j["status"] = p.status;
  j["entry_price"] = p.entry_price;
  j["current_price"] = p.current_price;
  j["quantity"] = p.quantity;
  j["entry_value"] = p.entry_value;
  j["current_value"] = p.current_value;
  j["realized_pnl"] = p.realized_pnl;
  PutOptional(j, "stop_loss_price", p.stop_loss_price);
  PutOptional(j, "take_profit_price", p.take_profit_price);
  PutOptional(j, "strategy_id", p.strategy_id);
  j["opened_at"] = TimeText(p.opened_at);
  PutOptionalTime(j, "closed_at", p.closed_at);
  j["updated_at"] = TimeText(p.updated_at);
  return j;
}

OJson ToJson(const LiveOrder& o) {
  OJson j = OJson::object();
  j["id"] = o.id;
  j["exchange_order_id"] = o.exchange_order_id;
  j["exchange"] = o.exchange;
  j["symbol"] = o.symbol;
  j["side"] = o.side;
  j["order_type"] = o.order_type;
  j["quantity"] = o.quantity;
  j["filled_quantity"] = o.filled_quantity;
  j["avg_fill_price"] = o.avg_fill_price;
  j["fee"] = o.fee;
  j["fee_currency"] = o.fee_currency;
  j["status"] = o.status;
  PutOptional(j, "position_id", o.position_id);
  j["created_at"] = TimeText(o.created_at);
  PutOptionalTime(j, "filled_at", o.filled_at);
  return j;
}

OJson ToJson(const PositionHistoryEntry& e) {
  OJson j = OJson::object();
  j["id"] = e.id;
  j["position_id"] = e.position_id;
  j["action"] = e.action;
  j["quantity_change"] = e.quantity_change;
  j["price"] = e.price;
  j["quantity_after"] = e.quantity_after;
  j["value_after"] = e.value_after;
  j["pnl"] = e.pnl;
  j["pnl_percent"] = e.pnl_percent;
  j["reason"] = e.reason;
  PutOptional(j, "order_id", e.order_id);
  // Converts the unordered snapshot to the ordered type by dumping it and parsing it again. A
  // parse failure gives JSON null, and a null snapshot comes out as JSON null as well.
  auto snapshot = ParseOrderedJson(DumpJson(e.snapshot));
  j["snapshot"] = snapshot ? std::move(*snapshot) : OJson(nullptr);
  j["created_at"] = TimeText(e.created_at);
  return j;
}

OJson ToJson(const ExchangeKey& k) {
  OJson j = OJson::object();
  j["id"] = k.id;
  j["exchange"] = k.exchange;
  j["api_key"] = k.api_key;
  // The secret itself is never written; the output only shows whether one is set.
  j["api_secret"] = k.api_secret.empty() ? "" : "***";
  j["testnet"] = k.testnet;
  j["created_at"] = TimeText(k.created_at);
  j["updated_at"] = TimeText(k.updated_at);
  return j;
}

// The insert writes extra_json as '{}' and leaves closed_at unset. The update leaves symbol,
// market, exchange, side, entry price and value, strategy and opened_at as first inserted.
Status SavePosition(Conn& c, const Context& ctx, LivePosition& p) {
  // NowMillis scales whole seconds, so a clock at 1'700'000'000 gives 1'700'000'000'000;
  // updated_at and the other "now" times never carry a sub-second part.
  const int64_t now = NowMillis(c);
  if (p.id == 0) {
    TAMOR_ASSIGN(auto res,
                 c.Exec(ctx,
                        "INSERT INTO live_positions (symbol, market_id, exchange, side, status, entry_price, "
                        "current_price, quantity, entry_value, current_value, realized_pnl, stop_loss_price, "
                        "take_profit_price, strategy_id, extra_json, opened_at, updated_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, '{}', ?15, ?16)",
                        {p.symbol, p.market_id, p.exchange, p.side, p.status, p.entry_price, p.current_price,
                         p.quantity, p.entry_value, p.current_value, p.realized_pnl, p.stop_loss_price,
                         p.take_profit_price, p.strategy_id, ToUnixMillis(p.opened_at), now}));
    // The caller's record takes the id SQLite assigned, so a later save of the same record goes to
    // the update branch.
    p.id = res.last_insert_id;
  } else {
    TAMOR_TRY(c.Run(ctx,
                    "UPDATE live_positions SET status = ?1, current_price = ?2, quantity = ?3, current_value = ?4, "
                    "realized_pnl = ?5, stop_loss_price = ?6, take_profit_price = ?7, closed_at = ?8, "
                    "updated_at = ?9 WHERE id = ?10",
                    {p.status, p.current_price, p.quantity, p.current_value, p.realized_pnl, p.stop_loss_price,
                     p.take_profit_price, OptMillis(p.closed_at), now, p.id}));
  }
  // Set only after the write succeeded, in either branch, so p matches the stored row.
  p.updated_at = FromUnixMillis(now);
  return Ok();
}

// An empty exchange selects the open positions of every exchange. An unknown exchange gives an
// empty list, not an error. Both queries order by id.
Result<std::vector<LivePosition>> GetOpenPositions(Conn& c, const Context& ctx, std::string_view exchange) {
  if (exchange.empty()) {
    return c.QueryAll(ctx, fmt::format("SELECT {} FROM live_positions WHERE status = 'open' ORDER BY id", kPositionColumns),
                      {}, ScanPosition);
  }
  return c.QueryAll(
      ctx, fmt::format("SELECT {} FROM live_positions WHERE status = 'open' AND exchange = ?1 ORDER BY id", kPositionColumns),
      {exchange}, ScanPosition);
}

// No matching row gives an empty optional, not an error.
Result<std::optional<LivePosition>> GetPosition(Conn& c, const Context& ctx, int64_t id) {
  return c.QueryOne(ctx, fmt::format("SELECT {} FROM live_positions WHERE id = ?1", kPositionColumns), {id},
                    ScanPosition);
}

// Always inserts, even when o.id is already set. The caller's created_at is ignored and
// overwritten with now.
Status SaveOrder(Conn& c, const Context& ctx, LiveOrder& o) {
  const int64_t now = NowMillis(c);
  TAMOR_ASSIGN(auto res,
               c.Exec(ctx,
                      "INSERT INTO live_orders (exchange_order_id, exchange, symbol, side, order_type, quantity, "
                      "filled_quantity, avg_fill_price, fee, fee_currency, status, position_id, created_at, filled_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
                      {o.exchange_order_id, o.exchange, o.symbol, o.side, o.order_type, o.quantity, o.filled_quantity,
                       o.avg_fill_price, o.fee, o.fee_currency, o.status, o.position_id, now,
                       OptMillis(o.filled_at)}));
  o.id = res.last_insert_id;
  o.created_at = FromUnixMillis(now);
  return Ok();
}

Status AddPositionHistory(Conn& c, const Context& ctx, PositionHistoryEntry& e) {
  const int64_t now = NowMillis(c);
  // A null snapshot is stored as "{}". Any other value is stored as its dumped text, for example
  // {"entry":100.5,"tags":["a"]}.
  const std::string snapshot = e.snapshot.is_null() ? "{}" : DumpJson(e.snapshot);
  TAMOR_ASSIGN(auto res,
               c.Exec(ctx,
                      "INSERT INTO live_position_history (position_id, action, quantity_change, price, "
                      "quantity_after, value_after, pnl, pnl_percent, reason, order_id, snapshot_json, created_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                      {e.position_id, e.action, e.quantity_change, e.price, e.quantity_after, e.value_after, e.pnl,
                       e.pnl_percent, e.reason, e.order_id, snapshot, now}));
  e.id = res.last_insert_id;
  e.created_at = FromUnixMillis(now);
  return Ok();
}

// Several entries can share one created_at because "now" has whole-second resolution, so the id
// breaks the tie in insertion order.
Result<std::vector<PositionHistoryEntry>> GetPositionHistory(Conn& c, const Context& ctx, int64_t position_id) {
  return c.QueryAll(ctx,
                    "SELECT id, position_id, action, quantity_change, price, quantity_after, value_after, pnl, "
                    "pnl_percent, reason, order_id, created_at FROM live_position_history WHERE position_id = ?1 "
                    "ORDER BY created_at ASC, id ASC",
                    {position_id}, ScanHistoryEntry);
}

// If any step fails, the Status from InTx is returned and p, o and e are left untouched. Their new
// ids exist only in the copies.
Status SavePositionTrade(Conn& c, const Context& ctx, LivePosition& p, LiveOrder& o, PositionHistoryEntry& e) {
  // Work on copies so a rolled-back trade leaves the caller's records as they were.
  LivePosition np = p;
  LiveOrder no = o;
  PositionHistoryEntry ne = e;
  // SavePosition has already written a new id into np before a later step can fail. That id
  // belongs to a rolled-back row and must not reach the caller.
  TAMOR_TRY(c.InTx(ctx, [&](Tx& tx) -> Status {
    TAMOR_TRY(SavePosition(tx, ctx, np));
    // Overwrites whatever position_id the caller set on the order, so the order always points at
    // the position saved here.
    no.position_id = np.id;
    TAMOR_TRY(SaveOrder(tx, ctx, no));
    ne.position_id = np.id;
    // Both ids are taken from the copies just saved, so the history entry links the rows of this
    // trade.
    ne.order_id = no.id;
    return AddPositionHistory(tx, ctx, ne);
  }));
  // Reached only after InTx succeeded, so the caller sees the ids of committed rows.
  p = std::move(np);
  o = std::move(no);
  e = std::move(ne);
  return Ok();
}

// Sealing happens before the transaction, so no store call runs inside it. An empty secret is not
// sealed and is stored as empty text.
Status SaveExchangeKey(Conn& c, const Context& ctx, const ExchangeKey& k) {
  ProtectedStore& store = c.Secrets();
  std::string sealed;
  if (!k.api_secret.empty()) {
    auto p = store.Protect(SecretSlot(k.exchange), k.api_secret);
    if (!p) return WrapErr(p.error(), fmt::format("exchange key {}", k.exchange));
    sealed = std::move(*p);
  }
  // Read inside the same transaction as the replacing write, so the value later discarded is the
  // one actually replaced. It is empty when the exchange had no row.
  std::optional<std::string> old;
  Status st = c.InTx(ctx, [&](Tx& tx) -> Status {
    TAMOR_ASSIGN(old, tx.QueryOne(ctx, "SELECT api_secret FROM exchange_keys WHERE exchange = ?1", {k.exchange},
                                  [](const Row& r) { return r.Text(0); }));
    const int64_t now = NowMillis(tx);
    return tx.Run(ctx,
                  "INSERT OR REPLACE INTO exchange_keys (exchange, api_key, api_secret, testnet, created_at, updated_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                  {k.exchange, k.api_key, sealed, k.testnet ? 1 : 0, now});
  });
  // On failure the freshly sealed value is released so the store keeps nothing unreferenced. The
  // old value stays, because its row was not replaced.
  if (!st) {
    if (!sealed.empty()) (void)store.Discard(sealed);
    return st;
  }
  // Released only after a successful commit, and only when it differs from the value just stored.
  // Discard results are ignored.
  if (old && *old != sealed) (void)store.Discard(*old);
  return Ok();
}

Result<std::optional<ExchangeKey>> GetExchangeKey(Conn& c, const Context& ctx, std::string_view exchange) {
  TAMOR_ASSIGN(auto key, c.QueryOne(ctx,
                                    "SELECT id, exchange, api_key, api_secret, testnet, created_at, updated_at "
                                    "FROM exchange_keys WHERE exchange = ?1",
                                    {exchange}, [](const Row& r) {
                                      return ExchangeKey{.id = r.Int(0),
                                                         .exchange = r.Text(1),
                                                         .api_key = r.Text(2),
                                                         .api_secret = r.Text(3),
                                                         .testnet = r.Int(4) == 1,
                                                         .created_at = FromUnixMillis(r.Int(5)),
                                                         .updated_at = FromUnixMillis(r.Int(6))};
                                    }));
  // An exchange without a row returns the empty optional as it came.
  if (!key) return key;
  ProtectedStore& store = c.Secrets();
  const std::string slot = SecretSlot(exchange);
  // Moved out so that the returned key carries a secret only once it has been revealed.
  const std::string stored = std::move(key->api_secret);
  // Gives back the secret and whether the stored text was still in the clear. Protection is bound
  // to the slot, so a value sealed under another exchange's slot fails here.
  auto revealed = RevealStoredText(store, slot, stored);
  // Errors are prefixed with "exchange key <exchange>", which the tests check for a secret copied
  // to another exchange.
  if (!revealed) return WrapErr(revealed.error(), fmt::format("exchange key {}", exchange));
  if (revealed->was_clear) {
    // Replace the clear secret only if no writer changed it meanwhile; the clear secret is
    // returned whatever happens here.
    if (auto sealed = store.Protect(slot, revealed->secret)) {
      // Matches on the stored clear text, so a value a concurrent writer stored meanwhile is not
      // overwritten. When zero rows change, the unused sealed value is discarded. A failed Protect
      // is skipped silently.
      auto res = c.Exec(ctx, "UPDATE exchange_keys SET api_secret = ?1 WHERE exchange = ?2 AND api_secret = ?3",
                        {*sealed, exchange, stored});
      if (!res || res->rows_affected == 0) (void)store.Discard(*sealed);
    }
  }
  key->api_secret = std::move(revealed->secret);
  return key;
}

}  // namespace tamor::sqlite
