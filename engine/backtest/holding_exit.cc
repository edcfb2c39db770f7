/*
 * Decides whether a held position must be closed, based on the strategy's position parameters. The
 * parameters are read leniently: anything that is not a JSON number counts as 0, which turns that
 * rule off. The holding-time limit is checked first, then take-profit, then stop-loss. A separate
 * helper maps a holding's source text to "live" or "paper".
 */
#include "engine/backtest/holding_exit.h"

#include <cmath>
#include <limits>

#include "engine/common/json.h"

namespace tamor::backtest {
namespace {

// Only a JSON number counts; anything else (text, boolean, null, missing) reads as 0.
const Json* NumberParam(const Json& params, const char* key) {
  // Params that are not an object leave every limit at 0.
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  if (it == params.end() || !it->is_number()) return nullptr;
  return &*it;
}

double FloatParam(const Json& params, const char* key) {
  const Json* v = NumberParam(params, key);
  return v == nullptr ? 0 : v->get<double>();
}

// Integers as they are; floats truncated toward zero, clamped to 64 bits (NaN reads as 0).
int64_t IntParam(const Json& params, const char* key) {
  const Json* v = NumberParam(params, key);
  if (v == nullptr) return 0;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    // Unsigned values above the int64 maximum clamp to that maximum.
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                         : static_cast<int64_t>(u);
  }
  // Truncation gives 5 for 5.9 and -3 for -3.7.
  const double d = std::trunc(v->get<double>());
  if (std::isnan(d)) return 0;
  // The bounds are checked before the cast because casting an out-of-range double to int64_t is
  // undefined; 9.2233720368547758e18 is 2^63.
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Slack that lets a move equal to its limit up to rounding trigger the exit.
constexpr double kThresholdSlack = 1e-12;

}  // namespace

PositionRisk PositionRiskParams(const SDLStrategyDef& doc) {
  const Json& p = doc.position.params;
  return PositionRisk{.max_hold_bars = IntParam(p, "max_hold_bars"),
                      .stop_loss_pct = FloatParam(p, "stop_loss_pct"),
                      .take_profit_pct = FloatParam(p, "take_profit_pct")};
}

HoldingExit HoldingRiskExit(int64_t bars_held, double entry_price, double current_price, const SDLStrategyDef& doc) {
  // The negated tests also reject NaN prices.
  if (!(entry_price > 0) || !(current_price > 0)) return {};
  const PositionRisk risk = PositionRiskParams(doc);
  // A limit of zero or below means there is no holding limit.
  if (risk.max_hold_bars > 0 && bars_held >= risk.max_hold_bars) return {true, std::string(kExitMaxHold)};

  const double move = (current_price - entry_price) / entry_price;
  const double tp = risk.take_profit_pct / 100;
  // For example, entry 3 and price 3.3 give a move of 0.09999999999999994; adding the slack lets
  // it reach a tp of 0.1.
  if (tp > 0 && tp <= move + kThresholdSlack) return {true, std::string(kExitTakeProfit)};
  const double sl = risk.stop_loss_pct / 100;
  // With a move of -0.09999999999999994 and an sl of 0.1, the check -0.1 >= move - 1e-12 holds.
  if (sl > 0 && -sl >= move - kThresholdSlack) return {true, std::string(kExitStopLoss)};
  return {};
}

std::string NormalizeHoldingSource(std::string_view source) {
  return EqualFoldASCII(TrimSpace(source), "live") ? "live" : "paper";
}

}  // namespace tamor::backtest
