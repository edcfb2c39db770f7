// The position book of one single-symbol run: the one open position, the price of every buy
// and sell after slippage and commission, and the closing of a position into a Trade.
//
// Prices and shares here are back-adjusted; the raw (unadjusted) fields of the records are
// filled by the engine after the run. A book belongs to one run and is not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/json.h"
#include "engine/common/timeutil.h"

namespace tamor::backtest {

// 1 long, -1 short. The engines open long positions only.
using Side = int8_t;
inline constexpr Side kSideLong = 1;
inline constexpr Side kSideShort = -1;

// One buy of a trade.
struct TradeFill {
  SysSeconds time{};       // "time": the fill bar's time
  double price = 0;        // "price": adjusted buy price after slippage
  double raw_price = 0;    // "raw_price"
  double adj_factor = 0;   // "adj_factor"
  double shares = 0;       // "shares": adjusted
  double raw_shares = 0;   // "raw_shares"
  double cost = 0;         // "cost": commission included
  bool is_add = false;     // "is_add": every buy after the opening one
  std::string reason;      // "reason", left out when empty

  friend bool operator==(const TradeFill&, const TradeFill&) = default;
};

// One closed position.
struct Trade {
  std::string symbol;
  SysSeconds entry_time{};
  SysSeconds exit_time{};
  double entry_price = 0;  // share-weighted mean of the buy prices, commission excluded
  double exit_price = 0;   // after slippage
  double entry_raw_price = 0;
  double exit_raw_price = 0;
  double entry_adj_factor = 0;
  double exit_adj_factor = 0;
  double shares = 0;
  double entry_raw_shares = 0;
  double exit_raw_shares = 0;
  double cost = 0;     // all money paid, commission included
  double pnl = 0;      // money received after commission minus cost
  double pnl_pct = 0;  // pnl / cost, a fraction
  Side side = kSideLong;
  int64_t buy_count = 0;
  std::vector<TradeFill> fills;  // "fills", left out when empty
  std::string exit_reason;       // "exit_reason", left out when empty

  friend bool operator==(const Trade&, const Trade&) = default;
};

OJson ToJson(const TradeFill& f);
Status FromJson(const Json& j, TradeFill& f);
OJson ToJson(const Trade& t);
Status FromJson(const Json& j, Trade& t);

// Reads an RFC 3339 text into a time; the empty text leaves it unchanged.
Status ReadTimeText(const std::string& text, SysSeconds& out, std::string_view path);

// The open position.
struct Position {
  std::string symbol;
  Side side = kSideLong;
  SysSeconds entry_time{};
  double entry_price = 0;  // share-weighted mean of the slipped buy prices
  double shares = 0;       // adjusted, may be fractional
  double cost = 0;         // commission included
  std::vector<TradeFill> fills;
};

// Raw shares of an adjusted count: shares x factor, snapped to a whole number when within
// 1e-6 of it; a factor of 0 or below leaves the shares unchanged.
double RawShares(double shares, double factor);

class PositionManager {
 public:
  PositionManager(double commission, double slippage, int64_t market_id)
      : commission_(commission), slippage_(slippage), market_id_(market_id) {}

  bool HasPosition() const { return position_.has_value(); }
  // The open position; null when flat.
  const Position* position() const { return position_ ? &*position_ : nullptr; }

  // Factor of the bar on which the next buy fills (0 or below counts as 1). A-share lots are
  // whole hundreds of raw shares, so the lot size in adjusted shares depends on it.
  void SetAdjFactor(double factor) { adj_factor_ = factor; }

  // The price after slippage for entering or closing a side.
  double ExecPrice(double price, Side side, bool entering) const;
  // Shares that amount buys at an already slipped price, leaving room for the commission.
  double RoundBuyShares(double amount, double price) const;

  struct BuyResult {
    double cost = 0;
    double shares = 0;
  };
  // Opens or adds to the position with at most amount of money (commission included). Returns
  // {0, 0} and changes nothing when the price, the amount or the shares come to nothing. The
  // caller takes the cost from its cash.
  BuyResult BuyWithReason(const std::string& symbol, Side side, SysSeconds time, const std::string& reason,
                          double price, double amount);
  // Sells the whole position at price (before slippage) and clears it; none when flat. The
  // trade's raw fields, factors and exit reason are left for the caller.
  std::optional<Trade> Close(SysSeconds time, double price);

 private:
  double BuyCost(double shares, double price) const { return (1 + commission_) * shares * price; }

  double commission_;
  double slippage_;
  int64_t market_id_;
  double adj_factor_ = 0;
  std::optional<Position> position_;
};

}  // namespace tamor::backtest
