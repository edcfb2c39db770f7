/*
 * Prices the buys and the closing sell of one position, merges buys into a single open Position,
 * and turns it into a Trade on close. It also converts fills and trades to and from JSON.
 * BuyWithReason first slips the price through ExecPrice and sizes the buy with RoundBuyShares, so
 * the cost plus commission fits the amount. Close slips the exit price the other way and computes
 * pnl from the accumulated cost.
 */
#include "engine/backtest/position.h"

#include <cmath>

#include "engine/data/bar.h"

namespace tamor::backtest {

double PositionManager::ExecPrice(double price, Side side, bool entering) const {
  if (slippage_ == 0) return price;
  // Slippage always moves the price against the trader: at 0.001, a long entry at 10 pays 10.01
  // and a long exit at 10 gets 9.99.
  if (entering) return side == kSideLong ? price * (1 + slippage_) : price * (1 - slippage_);
  return side == kSideShort ? price * (1 + slippage_) : price * (1 - slippage_);
}

double PositionManager::RoundBuyShares(double amount, double price) const {
  // A-share buys come in hands of 100 raw shares. The commission is taken out of the amount first:
  // amount 10100 at commission 0.01 leaves a = 10000.
  if (market_id_ == data::kMarketAShare) {
    const double a = amount / (1 + commission_);
    if (a <= 0) return 0;
    // f maps adjusted to raw. The raw price is price / f, and raw shares / f gives adjusted
    // shares. With price 9.5 and f 2: 10000 / 4.75 / 100 = 21.05, so 21 hands, 2100 raw shares and
    // 1050 adjusted shares.
    const double f = data::EffectiveAdjFactor(adj_factor_);
    // The tolerance absorbs floating-point error just below a whole number of hands.
    const double hands = std::floor(a / (price / f) / 100 + 0.000000001);
    // Less than one whole hand buys nothing, so BuyWithReason returns {0, 0}.
    if (hands < 1) return 0;
    return hands * 100 / f;
  }
  // Fractional shares, sized so that shares x price plus the commission stays within the
  // amount: a buy of the whole cash must not overdraw it.
  double shares = amount / ((1 + commission_) * price);
  while (shares > 0 && BuyCost(shares, price) > amount) shares = std::nextafter(shares, 0.0);
  return shares;
}

PositionManager::BuyResult PositionManager::BuyWithReason(const std::string& symbol, Side side, SysSeconds time,
                                                          const std::string& reason, double price,
                                                          double amount) {
  // Slippage comes before the checks, so the sizing, the cost and the recorded fill price all use
  // the slipped price.
  price = ExecPrice(price, side, true);
  if (price <= 0 || amount <= 0) return {};
  const double shares = RoundBuyShares(amount, price);
  if (shares <= 0) return {};
  const double cost = BuyCost(shares, price);
  // is_add is read before a new position is created, so only the opening buy of a position has it
  // false.
  TradeFill fill{.time = time, .price = price, .shares = shares, .cost = cost, .is_add = HasPosition(),
                 .reason = reason};
  if (position_) {
    Position& p = *position_;
    const double total = p.shares + shares;
    // Share-weighted mean: 100 shares at 10 plus 50 at 13 gives (1000 + 650) / 150 = 11. The
    // commission stays in cost, not in this price.
    p.entry_price = (p.entry_price * p.shares + shares * price) / total;
    p.shares = total;
    p.cost += cost;
    p.fills.push_back(std::move(fill));
  } else {
    // The first buy fixes the symbol and side. Later adds never change them, whatever they pass.
    position_ = Position{.symbol = symbol, .side = side, .entry_time = time, .entry_price = price,
                         .shares = shares, .cost = cost, .fills = {std::move(fill)}};
  }
  return {cost, shares};
}

std::optional<Trade> PositionManager::Close(SysSeconds time, double price) {
  if (!position_) return std::nullopt;
  Position p = std::move(*position_);
  // The position is moved out and cleared before the trade is built, so the manager is already
  // flat.
  position_.reset();
  price = ExecPrice(price, p.side, false);
  // Commission is charged on the proceeds. With 0.001, selling 150 shares at 12 gives 0.999 × 1800
  // = 1798.2. Minus a cost of 1001 + 650.65 = 1651.65, that leaves a pnl of 146.55.
  const double pnl = (1 - commission_) * (p.shares * price) - p.cost;
  Trade t;
  t.symbol = std::move(p.symbol);
  t.entry_time = p.entry_time;
  t.exit_time = time;
  t.entry_price = p.entry_price;
  t.exit_price = price;
  t.shares = p.shares;
  t.cost = p.cost;
  t.pnl = pnl;
  // Continuing the example, 146.55 / 1651.65 ≈ 0.0887.
  t.pnl_pct = pnl / p.cost;
  t.side = p.side;
  // The buys are counted before the fills are moved into the trade.
  t.buy_count = static_cast<int64_t>(p.fills.size());
  t.fills = std::move(p.fills);
  return t;
}

double RawShares(double shares, double factor) {
  if (factor <= 0) return shares;
  const double x = shares * factor;
  const double whole = std::round(x);
  // Snapping absorbs floating-point error: 333.3333333 × 3 = 999.9999999 becomes 1000.
  return std::abs(x - whole) < 0.000001 ? whole : x;
}

Status ReadTimeText(const std::string& text, SysSeconds& out, std::string_view path) {
  if (text.empty()) return Ok();
  auto t = ParseRFC3339(text);
  // The parse error is wrapped with path, so the message names the field that failed.
  if (!t) return WrapErr(t.error(), path);
  out = t->seconds;
  return Ok();
}

OJson ToJson(const TradeFill& f) {
  OJson j = OJson::object();
  j["time"] = FormatRFC3339(f.time);
  j["price"] = f.price;
  j["raw_price"] = f.raw_price;
  j["adj_factor"] = f.adj_factor;
  j["shares"] = f.shares;
  j["raw_shares"] = f.raw_shares;
  j["cost"] = f.cost;
  j["is_add"] = f.is_add;
  PutOmitEmpty(j, "reason", f.reason);
  return j;
}

Status FromJson(const Json& j, TradeFill& f) {
  ObjectReader r(j, "TradeFill");
  std::string time;
  r("time", time)("price", f.price)("raw_price", f.raw_price)("adj_factor", f.adj_factor)("shares", f.shares)(
      "raw_shares", f.raw_shares)("cost", f.cost)("is_add", f.is_add)("reason", f.reason);
  TAMOR_TRY(r.status());
  // The time is parsed only after the reader reports no error for the other fields.
  return ReadTimeText(time, f.time, "TradeFill.time");
}

OJson ToJson(const Trade& t) {
  OJson j = OJson::object();
  j["symbol"] = t.symbol;
  j["entry_time"] = FormatRFC3339(t.entry_time);
  j["exit_time"] = FormatRFC3339(t.exit_time);
  j["entry_price"] = t.entry_price;
  j["exit_price"] = t.exit_price;
  j["entry_raw_price"] = t.entry_raw_price;
  j["exit_raw_price"] = t.exit_raw_price;
  j["entry_adj_factor"] = t.entry_adj_factor;
  j["exit_adj_factor"] = t.exit_adj_factor;
  j["shares"] = t.shares;
  j["entry_raw_shares"] = t.entry_raw_shares;
  j["exit_raw_shares"] = t.exit_raw_shares;
  j["cost"] = t.cost;
  j["pnl"] = t.pnl;
  j["pnl_pct"] = t.pnl_pct;
  j["side"] = static_cast<int>(t.side);
  j["buy_count"] = t.buy_count;
  if (!t.fills.empty()) {
    OJson fills = OJson::array();
    for (const auto& f : t.fills) fills.push_back(ToJson(f));
    j["fills"] = std::move(fills);
  }
  PutOmitEmpty(j, "exit_reason", t.exit_reason);
  return j;
}

Status FromJson(const Json& j, Trade& t) {
  ObjectReader r(j, "Trade");
  std::string entry_time, exit_time;
  // Side is read into a wider integer and range-checked, so a value such as 300 fails instead of
  // wrapping in the int8_t cast.
  int64_t side = t.side;
  r("symbol", t.symbol)("entry_time", entry_time)("exit_time", exit_time)("entry_price", t.entry_price)(
      "exit_price", t.exit_price)("entry_raw_price", t.entry_raw_price)("exit_raw_price", t.exit_raw_price)(
      "entry_adj_factor", t.entry_adj_factor)("exit_adj_factor", t.exit_adj_factor)("shares", t.shares)(
      "entry_raw_shares", t.entry_raw_shares)("exit_raw_shares", t.exit_raw_shares)("cost", t.cost)("pnl", t.pnl)(
      "pnl_pct", t.pnl_pct)("side", side)("buy_count", t.buy_count)("fills", t.fills)("exit_reason",
                                                                                       t.exit_reason);
  TAMOR_TRY(r.status());
  if (side < INT8_MIN || side > INT8_MAX) return Failf("Trade.side: {} out of range", side);
  t.side = static_cast<Side>(side);
  // The entry time is parsed first; if it fails, the exit time is left unread.
  TAMOR_TRY(ReadTimeText(entry_time, t.entry_time, "Trade.entry_time"));
  return ReadTimeText(exit_time, t.exit_time, "Trade.exit_time");
}

}  // namespace tamor::backtest
