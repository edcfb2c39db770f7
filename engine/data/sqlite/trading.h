// Records of the engine's own crypto spot trading: the API key per exchange, the positions it
// opened, the orders it placed and the history of each position. Unlike every other table of
// the user database, these keep their times as Unix milliseconds.
//
// The API secret is kept protected at rest (secret_store.h) under the slot
// "exchange_keys.<exchange>"; GetExchangeKey returns it in the clear to the trading code, and
// a clear secret that an earlier version stored is returned and replaced by its protected
// form on that read. The JSON form of a key never carries the secret.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/json.h"
#include "engine/data/sqlite/db.h"

namespace tamor::sqlite {

using SysMillis = std::chrono::sys_time<std::chrono::milliseconds>;

inline SysMillis FromUnixMillis(int64_t ms) { return SysMillis(std::chrono::milliseconds(ms)); }
inline int64_t ToUnixMillis(SysMillis t) { return t.time_since_epoch().count(); }

// Values the trading code writes: status "open"/"closed", side "long"/"short".
struct LivePosition {
  int64_t id = 0;
  std::string symbol{};
  int64_t market_id = 0;
  std::string exchange{};
  std::string side{};
  std::string status{};
  double entry_price = 0;
  double current_price = 0;
  double quantity = 0;
  double entry_value = 0;
  double current_value = 0;
  double realized_pnl = 0;
  std::optional<double> stop_loss_price{};
  std::optional<double> take_profit_price{};
  std::optional<int64_t> strategy_id{};
  SysMillis opened_at{};
  std::optional<SysMillis> closed_at{};
  SysMillis updated_at{};

  // quantity × (current − entry) for side "long", quantity × (entry − current) otherwise.
  double UnrealizedPnL() const;
  // An open position with a stop-loss price whose current price reached it: at or below for
  // side "long", at or above for any other side.
  bool ShouldStopLoss() const;
  // An open position with a take-profit price whose current price reached it: at or above for
  // side "long", at or below for any other side.
  bool ShouldTakeProfit() const;

  friend bool operator==(const LivePosition&, const LivePosition&) = default;
};
// Times as RFC 3339 text in the machine's zone; the optional fields left out when absent.
OJson ToJson(const LivePosition& p);

// Side "buy"/"sell"; status "filled".
struct LiveOrder {
  int64_t id = 0;
  std::string exchange_order_id{};
  std::string exchange{};
  std::string symbol{};
  std::string side{};
  std::string order_type{};
  double quantity = 0;
  double filled_quantity = 0;
  double avg_fill_price = 0;
  double fee = 0;
  std::string fee_currency{};
  std::string status{};
  std::optional<int64_t> position_id{};
  SysMillis created_at{};
  std::optional<SysMillis> filled_at{};

  friend bool operator==(const LiveOrder&, const LiveOrder&) = default;
};
OJson ToJson(const LiveOrder& o);

// Action "open", "close" or "reduce".
struct PositionHistoryEntry {
  int64_t id = 0;
  int64_t position_id = 0;
  std::string action{};
  double quantity_change = 0;
  double price = 0;
  double quantity_after = 0;
  double value_after = 0;
  double pnl = 0;
  double pnl_percent = 0;
  std::string reason{};
  std::optional<int64_t> order_id{};
  Json snapshot{};  // any JSON object; null when absent
  SysMillis created_at{};

  friend bool operator==(const PositionHistoryEntry&, const PositionHistoryEntry&) = default;
};
OJson ToJson(const PositionHistoryEntry& e);

struct ExchangeKey {
  int64_t id = 0;
  std::string exchange{};
  std::string api_key{};
  std::string api_secret{};  // in the clear in memory only
  bool testnet = false;
  SysMillis created_at{};
  SysMillis updated_at{};

  friend bool operator==(const ExchangeKey&, const ExchangeKey&) = default;
};
// "api_secret" is "***" when a secret is set, else empty.
OJson ToJson(const ExchangeKey& k);

// Id 0: inserts the position (closed_at NULL, updated_at = now) and writes the new id into p.
// Otherwise updates only status, current price, quantity, current value, realized P&L, the
// stop-loss and take-profit prices, closed_at and updated_at of that row; the rest never
// changes after the insert. updated_at is written into p either way.
Status SavePosition(Conn& c, const Context& ctx, LivePosition& p);
// The open positions of the exchange; of every exchange when it is empty.
Result<std::vector<LivePosition>> GetOpenPositions(Conn& c, const Context& ctx, std::string_view exchange);
Result<std::optional<LivePosition>> GetPosition(Conn& c, const Context& ctx, int64_t id);

// Inserts the order with created_at = now; writes the new id and created_at into o.
Status SaveOrder(Conn& c, const Context& ctx, LiveOrder& o);
// Inserts the entry (its snapshot as JSON text, "{}" when absent) with created_at = now;
// writes the new id and created_at into e.
Status AddPositionHistory(Conn& c, const Context& ctx, PositionHistoryEntry& e);
// The position's entries oldest first, without their snapshots.
Result<std::vector<PositionHistoryEntry>> GetPositionHistory(Conn& c, const Context& ctx, int64_t position_id);

// In one transaction, so a trade is never stored in part: saves the position, then the order
// with position_id = the position's id, then the history entry with position_id and order_id
// set to the two new ids.
Status SavePositionTrade(Conn& c, const Context& ctx, LivePosition& p, LiveOrder& o, PositionHistoryEntry& e);

// Stores the key of k.exchange, replacing the exchange's row (the replacement gets a new id);
// created_at = updated_at = now. The secret is stored protected.
Status SaveExchangeKey(Conn& c, const Context& ctx, const ExchangeKey& k);
// The exchange's key with the secret in the clear; none when the exchange has no key.
Result<std::optional<ExchangeKey>> GetExchangeKey(Conn& c, const Context& ctx, std::string_view exchange);

}  // namespace tamor::sqlite
