// One price bar and a bar-range request: the records every engine reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/common/json.h"
#include "engine/common/timeutil.h"

namespace tamor::data {

inline constexpr int64_t kMarketAShare = 1;
inline constexpr int64_t kMarketCrypto = 3;

struct Bar {
  int64_t market_id = 0;
  std::string symbol{};
  SysSeconds time{};  // opening time; a daily bar is stamped at the start of its trade day
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  double amount = 0;
  double adj_factor = 0;  // unadjusted price = adjusted / factor; <= 0 stands for 1
  bool adj_factor_missing = false;

  friend bool operator==(const Bar&, const Bar&) = default;
};

// A bar's values without its symbol and market: what the engines read on every step. A Bar
// converts to one implicitly, so record holders pass their bars as they are.
struct BarPoint {
  SysSeconds time{};
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  double amount = 0;
  double adj_factor = 0;
  bool adj_factor_missing = false;

  BarPoint() = default;
  BarPoint(const Bar& b)  // NOLINT(google-explicit-constructor)
      : time(b.time), open(b.open), high(b.high), low(b.low), close(b.close), volume(b.volume),
        amount(b.amount), adj_factor(b.adj_factor), adj_factor_missing(b.adj_factor_missing) {}

  friend bool operator==(const BarPoint&, const BarPoint&) = default;
};

// The record of a bar's values.
inline Bar MakeBar(int64_t market_id, std::string symbol, const BarPoint& p) {
  return Bar{.market_id = market_id, .symbol = std::move(symbol), .time = p.time, .open = p.open, .high = p.high,
             .low = p.low, .close = p.close, .volume = p.volume, .amount = p.amount, .adj_factor = p.adj_factor,
             .adj_factor_missing = p.adj_factor_missing};
}

// The factor as a divisor: a factor of 0 or below counts as 1.
inline double EffectiveAdjFactor(double f) { return f > 0 ? f : 1.0; }

struct BarQuery {
  int64_t market_id = 0;
  std::string symbol{};
  SysSeconds start{};
  SysSeconds end{};
};

// Keys are the field names; the time is RFC 3339 with its zone offset.
OJson ToJson(const Bar& b);
Status FromJson(const Json& j, Bar& b);

}  // namespace tamor::data
