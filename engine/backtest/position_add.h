// Pyramid adds for the holdings the signal monitors keep: whether a pyramid-kind position
// strategy calls for the next add at a price, with which fraction, how large the first entry
// was, and how many units an add is. The monitors hold no running position strategy, so each
// call builds one and asks it on a made-up context. Pure functions; safe from any thread.
//
// Holding quantities count in units of the first entry: a new holding is 1, and an add of
// fraction f after a first entry of fraction f1 adds f / f1 units.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/common/json.h"

namespace tamor::backtest {

struct PositionAdd {
  bool add = false;
  double fraction = 0;   // of the account value
  std::string reason{};  // the strategy's own text ("加仓L2(涨5.0%)")

  friend bool operator==(const PositionAdd&, const PositionAdd&) = default;
};

// The strategy's answer for a holding at `level` levels (0 or less counts as 1) bought first
// at entry_price, now at current_price: no add for a type not of the pyramid kind, a
// non-positive price, or a type the position factory refuses.
PositionAdd CheckPositionAdd(std::string_view type, const Json& params, int64_t level, double entry_price,
                             double current_price);

// The fraction of the account the first entry of a pyramid-kind strategy takes, or 0.
double PositionFirstFraction(std::string_view type, const Json& params);

// Units one add buys: base x add / first (a base of 0 or less counts as 1); the base alone
// when the first fraction is not positive.
double PositionAddQty(double base_qty, double add_fraction, double first_fraction);

}  // namespace tamor::backtest
