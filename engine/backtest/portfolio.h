// The portfolio book of one single-symbol run: cash, the latest marked equity, the equity
// curve and the closed trades. Belongs to one run; not thread-safe.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "engine/backtest/position.h"
#include "engine/common/json.h"
#include "engine/common/timeutil.h"

namespace tamor::backtest {

// Cash plus the position valued at one bar's close.
struct EquityPoint {
  SysSeconds time{};  // "time"
  double equity = 0;  // "equity"

  friend bool operator==(const EquityPoint&, const EquityPoint&) = default;
};

OJson ToJson(const EquityPoint& p);
Status FromJson(const Json& j, EquityPoint& p);

class Portfolio {
 public:
  explicit Portfolio(double initial_capital)
      : initial_capital_(initial_capital), cash_(initial_capital), equity_(initial_capital) {}

  double InitialCapital() const { return initial_capital_; }
  double Cash() const { return cash_; }
  // The money a buy may spend.
  double AvailableCapital() const { return cash_; }

  // Room for a curve of n points, so that marking a run's bars does not reallocate.
  void ReserveEquityCurve(size_t n) { curve_.reserve(n); }

  void OnOpen(double cost) { cash_ -= cost; }
  // Takes in the money received after commission and records the trade.
  void OnClose(Trade trade) {
    cash_ += trade.pnl + trade.cost;
    trades_.push_back(std::move(trade));
  }
  // Marks the equity at a bar and appends it to the curve.
  void UpdateEquity(SysSeconds time, double position_value) {
    equity_ = cash_ + position_value;
    curve_.push_back(EquityPoint{time, equity_});
  }

  const std::vector<Trade>& Trades() const { return trades_; }
  const std::vector<EquityPoint>& EquityCurve() const { return curve_; }
  // The trades and the curve handed over at the end of a run, which leaves both empty.
  std::vector<Trade> TakeTrades() { return std::move(trades_); }
  std::vector<EquityPoint> TakeEquityCurve() { return std::move(curve_); }
  // The equity of the last UpdateEquity; a later OnClose moves the cash, not this.
  double FinalEquity() const { return equity_; }

 private:
  double initial_capital_;
  double cash_;
  double equity_;
  std::vector<EquityPoint> curve_;
  std::vector<Trade> trades_;
};

}  // namespace tamor::backtest
