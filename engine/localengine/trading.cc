// The exchange trading service: the user's key, the exchange reads, and positions opened and
// closed at market with a local ledger of their orders and history.
//
// An order the exchange accepted is never undone: once it is placed, the position is what the
// exchange filled, and a ledger write that fails after the position is stored is logged and
// passed over.
#include <cstdio>

#include <fmt/format.h>

#include "engine/common/timeutil.h"
#include "engine/localengine/engine.h"
#include "engine/remote/endpoints.h"

namespace tamor::localengine {
namespace {

namespace gateio = exchanges::gateio;
using sqlite::LiveOrder;
using sqlite::LivePosition;
using sqlite::PositionHistoryEntry;

// Every exchange call in this file passes this check first. Only the Gate exchange name is
// accepted, and any other name fails with that name in the message.
Status RequireGateio(std::string_view exchange) {
  if (exchange != gateio::kExchangeName) return Failf("unsupported exchange: {}", exchange);
  return Ok();
}

// The failure text of a placed order that did not go through.
std::string OrderFailure(const gateio::PlacedOrder& placed, std::string_view fallback) {
  // For example, a refused order with an empty message yields "order failed" from OpenPosition and
  // "close order failed" from ClosePosition.
  return placed.result.message.empty() ? std::string(fallback) : placed.result.message;
}

}  // namespace

Status FromJson(const Json& j, ExchangeKeyRequest& r) {
  ObjectReader rd(j, "ExchangeKeyRequest");
  // Each call in the chain names one field and its target. The status returned is whatever the
  // reader ends with after all the fields.
  rd("exchange", r.exchange)("api_key", r.api_key)("api_secret", r.api_secret)("testnet", r.testnet);
  return rd.status();
}

Status FromJson(const Json& j, OpenPositionRequest& r) {
  ObjectReader rd(j, "OpenPositionRequest");
  rd("symbol", r.symbol)("exchange", r.exchange)("side", r.side)("order_type", r.order_type)("quantity", r.quantity)(
      "price", r.price)("stop_loss_pct", r.stop_loss_pct)("take_profit_pct", r.take_profit_pct)("strategy_id",
                                                                                                 r.strategy_id);
  return rd.status();
}

Status FromJson(const Json& j, ClosePositionRequest& r) {
  ObjectReader rd(j, "ClosePositionRequest");
  rd("position_id", r.position_id)("quantity", r.quantity)("reason", r.reason);
  return rd.status();
}

// The users count is raised while owner_.mu_ is still held, so a holder that is leaving cannot
// erase the slot while this one waits. The per-id mutex is locked only after the map lock is
// dropped, so waiting on one position never blocks other ids.
PositionLocks::Held::Held(PositionLocks& owner, int64_t id) : owner_(owner), id_(id) {
  {
    std::lock_guard lk(owner_.mu_);
    Slot& slot = owner_.slots_[id_];
    if (!slot.mu) slot.mu = std::make_shared<std::mutex>();
    ++slot.users;
    mu_ = slot.mu;
  }
  mu_->lock();
}

PositionLocks::Held::~Held() {
  // The mutex is unlocked before the count is lowered. The last user erases the slot, so slots_
  // holds only ids that are in use or awaited.
  mu_->unlock();
  std::lock_guard lk(owner_.mu_);
  auto it = owner_.slots_.find(id_);
  if (it != owner_.slots_.end() && --it->second.users == 0) owner_.slots_.erase(it);
}

void Engine::LogLine(std::string_view line) const {
  if (options_.log) return options_.log(line);
  // %.*s with an explicit length is used because a string_view need not be null-terminated.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

Result<gateio::Client> Engine::GetGateioClient(const Context& ctx) {
  // A fresh client is built on every call from the stored key and the option URLs, so a newly
  // saved key takes effect on the next request. If no key is stored, the call fails with
  // kErrKeyNotConfigured.
  TAMOR_ASSIGN(auto key, sqlite::GetExchangeKey(*user_db_, ctx, gateio::kExchangeName));
  if (!key) return Fail(std::string(kErrKeyNotConfigured));
  return gateio::Client({.api_key = std::move(key->api_key),
                         .api_secret = std::move(key->api_secret),
                         .testnet = key->testnet,
                         .live_url = options_.gateio_url,
                         .testnet_url = options_.gateio_testnet_url,
                         .timeout = remote::kGateioTimeout});
}

Status Engine::SaveExchangeKey(const Context& ctx, const ExchangeKeyRequest& req) {
  return sqlite::SaveExchangeKey(*user_db_, ctx,
                                 {.exchange = req.exchange, .api_key = req.api_key, .api_secret = req.api_secret,
                                  .testnet = req.testnet});
}

Result<std::optional<sqlite::ExchangeKey>> Engine::GetExchangeKey(const Context& ctx, std::string_view exchange) {
  TAMOR_ASSIGN(auto key, sqlite::GetExchangeKey(*user_db_, ctx, exchange));
  // A non-empty secret is replaced with "***" before it leaves the engine. An empty one stays
  // empty, so callers can still tell that no secret is set.
  if (key && !key->api_secret.empty()) key->api_secret = "***";
  return key;
}

Result<bool> Engine::TestExchangeConnection(const Context& ctx, std::string_view exchange) {
  TAMOR_TRY(RequireGateio(exchange));
  TAMOR_ASSIGN(auto client, GetGateioClient(ctx));
  return client.TestConnection(ctx);
}

Result<std::vector<gateio::BalanceInfo>> Engine::GetExchangeBalance(const Context& ctx, std::string_view exchange) {
  TAMOR_TRY(RequireGateio(exchange));
  TAMOR_ASSIGN(auto client, GetGateioClient(ctx));
  return client.GetBalance(ctx, "");
}

Result<gateio::TickerData> Engine::GetExchangeTicker(const Context& ctx, std::string_view exchange,
                                                     std::string_view pair) {
  TAMOR_TRY(RequireGateio(exchange));
  TAMOR_ASSIGN(auto client, GetGateioClient(ctx));
  return client.GetTicker(ctx, pair);
}

Result<std::vector<gateio::OrderInfo>> Engine::GetExchangeOpenOrders(const Context& ctx, std::string_view exchange,
                                                                     std::string_view pair) {
  TAMOR_TRY(RequireGateio(exchange));
  TAMOR_ASSIGN(auto client, GetGateioClient(ctx));
  return client.GetOpenOrders(ctx, pair);
}

Status Engine::CancelExchangeOrder(const Context& ctx, std::string_view exchange, std::string_view pair,
                                   std::string_view order_id) {
  TAMOR_TRY(RequireGateio(exchange));
  TAMOR_ASSIGN(auto client, GetGateioClient(ctx));
  return client.CancelOrder(ctx, pair, order_id);
}

void Engine::RecordTrade(const Context& ctx, LivePosition& p, LiveOrder& o, PositionHistoryEntry& e) {
  // Both callers reach this only after SavePosition has succeeded. A failure here therefore leaves
  // the stored position without its order and history row, and is only logged.
  if (auto st = sqlite::SavePositionTrade(*user_db_, ctx, p, o, e); !st) {
    LogLine(fmt::format("trading: position {} order {} not recorded: {}", p.id, o.exchange_order_id,
                        st.error().message()));
  }
}

Result<LivePosition> Engine::OpenPosition(const Context& ctx, const OpenPositionRequest& req) {
  // Positions are always the Gate exchange's; another name would label a Gate trade wrongly.
  const std::string exchange = req.exchange.empty() ? std::string(gateio::kExchangeName) : req.exchange;
  TAMOR_TRY(RequireGateio(exchange));
  TAMOR_ASSIGN(auto client, GetGateioClient(ctx));
  // The ticker is read before any order is placed. A ticker failure aborts with nothing sent, and
  // its last price is the fallback when the fill reports no average price.
  auto ticker = client.GetTicker(ctx, req.symbol);
  if (!ticker) return WrapErr(ticker.error(), "get ticker");

  // Any side other than "short", including an empty one, opens a long position with a buy order.
  const bool is_short = req.side == "short";
  const std::string order_side = is_short ? "sell" : "buy";
  const std::string order_type = req.order_type.empty() ? "market" : req.order_type;
  const gateio::PlacedOrder placed =
      client.CreateOrder(ctx, req.symbol, order_side, order_type, req.quantity, req.price);
  // A refused order stores nothing at all.
  if (!placed.status || !placed.result.success) return Fail(OrderFailure(placed, "order failed"));
  const gateio::OrderResult& order = placed.result;

  const SysSeconds now_s = user_db_->Now();
  // The database clock is in whole seconds, so every timestamp written here has zero milliseconds.
  const sqlite::SysMillis now = sqlite::FromUnixMillis(ToUnix(now_s) * 1000);
  const double fill_price = order.avg_price != 0 ? order.avg_price : ticker->last_price;
  double filled = order.filled_quantity;
  // Only a non-market order with no fill takes this path. The order is recorded, yet the call
  // returns a failure even though the exchange accepted it.
  if (filled == 0 && order_type != "market") {
    // A resting limit order: nothing is held yet, so only the order is kept.
    LiveOrder o{.exchange_order_id = order.exchange_order_id, .exchange = exchange, .symbol = req.symbol,
                .side = order_side, .order_type = order_type, .quantity = req.quantity, .filled_quantity = 0,
                .avg_fill_price = order.avg_price, .fee = order.fee, .fee_currency = order.fee_currency,
                .status = order.status};
    if (auto st = sqlite::SaveOrder(*user_db_, ctx, o); !st) {
      LogLine(fmt::format("trading: order {} not recorded: {}", o.exchange_order_id, st.error().message()));
    }
    return Failf("order not filled: {}", order.status);
  }
  // A market order's first reply can show nothing filled yet.
  if (filled == 0) filled = req.quantity;

  LivePosition p{.symbol = req.symbol,
                 .market_id = 3,
                 .exchange = exchange,
                 .side = is_short ? "short" : "long",
                 .status = "open",
                 .entry_price = fill_price,
                 .current_price = fill_price,
                 .quantity = filled,
                 .entry_value = fill_price * filled,
                 .current_value = fill_price * filled,
                 .realized_pnl = 0,
                 .strategy_id = req.strategy_id,
                 .opened_at = now,
                 .updated_at = now};
  // For example, with a fill at 100 and stop_loss_pct of 5, a long position stops at 95 and a
  // short one at 105. A zero or negative percentage leaves the stop unset.
  if (req.stop_loss_pct > 0) {
    p.stop_loss_price = fill_price * (is_short ? 1 + req.stop_loss_pct / 100 : 1 - req.stop_loss_pct / 100);
  }
  if (req.take_profit_pct > 0) {
    // For example, with a fill at 100 and take_profit_pct of 10, the target is 110 for a long
    // position and 90 for a short one.
    p.take_profit_price = fill_price * (is_short ? 1 - req.take_profit_pct / 100 : 1 + req.take_profit_pct / 100);
  }
  // If this save fails, the error is returned and nothing is recorded locally, although the
  // exchange order has already been placed.
  TAMOR_TRY(sqlite::SavePosition(*user_db_, ctx, p));

  LiveOrder o{.exchange_order_id = order.exchange_order_id, .exchange = exchange, .symbol = req.symbol,
              .side = order_side, .order_type = order_type, .quantity = req.quantity, .filled_quantity = filled,
              .avg_fill_price = fill_price, .fee = order.fee, .fee_currency = order.fee_currency,
              .status = order.status, .filled_at = now};
  PositionHistoryEntry e{.action = "open", .quantity_change = filled, .price = fill_price, .quantity_after = filled,
                         .value_after = p.entry_value, .reason = "entry"};
  RecordTrade(ctx, p, o, e);
  return p;
}

Result<LivePosition> Engine::ClosePosition(const Context& ctx, const ClosePositionRequest& req) {
  // The per-position lock is held for the whole close, from read to save. Two concurrent closes of
  // one position therefore run in turn, and the second sees the reduced quantity or the closed
  // status.
  const auto held = position_locks_.Lock(req.position_id);
  auto found = sqlite::GetPosition(*user_db_, ctx, req.position_id);
  // A read error and a missing row both report kErrPositionNotFound.
  if (!found || !*found) return Fail(std::string(kErrPositionNotFound));
  LivePosition p = std::move(**found);
  if (p.status != "open") return Fail(std::string(kErrPositionClosed));
  TAMOR_ASSIGN(auto client, GetGateioClient(ctx));
  // Never more than the position holds.
  const double quantity = req.quantity > 0 ? std::min(req.quantity, p.quantity) : p.quantity;

  const std::string order_side = p.side == "short" ? "buy" : "sell";
  const gateio::PlacedOrder placed = client.CreateOrder(ctx, p.symbol, order_side, "market", quantity, 0);
  if (!placed.status || !placed.result.success) return Fail(OrderFailure(placed, "close order failed"));
  const gateio::OrderResult& order = placed.result;

  double fill_price = order.avg_price;
  // The ticker is asked only when the fill reports no average price. If that read fails as well,
  // the close goes on with the price left at 0.
  if (fill_price == 0) {
    if (auto t = client.GetTicker(ctx, p.symbol)) fill_price = t->last_price;
  }
  // As for an open: a market order's first reply can show nothing filled yet.
  const double filled = std::min(order.filled_quantity > 0 ? order.filled_quantity : quantity, p.quantity);
  // For example, with an entry at 100, a fill at 110 and 2 units, a long position gains 20 and a
  // short one loses 20.
  const double pnl = p.side == "short" ? (p.entry_price - fill_price) * filled : (fill_price - p.entry_price) * filled;

  const sqlite::SysMillis now = sqlite::FromUnixMillis(ToUnix(user_db_->Now()) * 1000);
  // A fill that covers the whole holding closes the position. Otherwise the remainder is valued at
  // the new fill price, e.g. 3 held, 1 filled at 110 leaves 2 units worth 220.
  const bool full = filled >= p.quantity;
  if (full) {
    p.status = "closed";
    p.quantity = 0;
    p.current_value = 0;
    p.closed_at = now;
  } else {
    p.quantity -= filled;
    p.current_value = p.quantity * fill_price;
  }
  p.current_price = fill_price;
  // realized_pnl accumulates across partial closes, so a reduce followed by a close sums both
  // results.
  p.realized_pnl += pnl;
  TAMOR_TRY(sqlite::SavePosition(*user_db_, ctx, p));

  LiveOrder o{.exchange_order_id = order.exchange_order_id, .exchange = p.exchange, .symbol = p.symbol,
              .side = order_side, .order_type = "market", .quantity = quantity, .filled_quantity = filled,
              .avg_fill_price = fill_price, .fee = order.fee, .fee_currency = order.fee_currency,
              .status = order.status, .filled_at = now};
  PositionHistoryEntry e{.action = full ? "close" : "reduce",
                         .quantity_change = -filled,
                         .price = fill_price,
                         .quantity_after = p.quantity,
                         .value_after = p.current_value,
                         .pnl = pnl,
                         .pnl_percent = p.entry_value > 0 ? pnl / p.entry_value * 100 : 0,
                         .reason = req.reason};
  RecordTrade(ctx, p, o, e);
  return p;
}

Result<LivePosition> Engine::UpdatePositionPrice(const Context& ctx, int64_t position_id) {
  // In turn with closes, so a price read from before a close never writes the old quantity back.
  const auto held = position_locks_.Lock(position_id);
  // The position's status is not checked. A closed position, whose quantity is 0, just gets the
  // new price and a value of 0.
  auto found = sqlite::GetPosition(*user_db_, ctx, position_id);
  if (!found || !*found) return Fail(std::string(kErrPositionNotFound));
  LivePosition p = std::move(**found);
  TAMOR_ASSIGN(auto client, GetGateioClient(ctx));
  // Unlike OpenPosition, a ticker failure here is returned as is, and the position is left
  // unchanged.
  TAMOR_ASSIGN(auto ticker, client.GetTicker(ctx, p.symbol));
  p.current_price = ticker.last_price;
  p.current_value = p.quantity * ticker.last_price;
  TAMOR_TRY(sqlite::SavePosition(*user_db_, ctx, p));
  return p;
}

Result<std::vector<LivePosition>> Engine::GetOpenPositions(const Context& ctx, std::string_view exchange) {
  return sqlite::GetOpenPositions(*user_db_, ctx, exchange);
}

Result<std::vector<PositionHistoryEntry>> Engine::GetPositionHistory(const Context& ctx, int64_t position_id) {
  return sqlite::GetPositionHistory(*user_db_, ctx, position_id);
}

}  // namespace tamor::localengine
