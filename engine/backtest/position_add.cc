/*
 * Answers pyramid-add questions for holdings that carry no running position strategy. Each query
 * checks that the type is of the pyramid kind, builds a fresh strategy from the type and
 * parameters, fills a made-up PosCtx and reads that strategy's entry decision. CheckPositionAdd
 * probes a later add and PositionFirstFraction the first entry. PositionAddQty turns those two
 * fractions into units of the first entry.
 */
#include "engine/backtest/position_add.h"

#include "engine/backtest/sdl_position.h"
#include "engine/backtest/sdl_types.h"

namespace tamor::backtest {
namespace {

// The account the made-up contexts assume; the answers are fractions, so its size only
// matters to a fixed-amount first entry.
constexpr double kProbeAccount = 100000;

}  // namespace

PositionAdd CheckPositionAdd(std::string_view type, const Json& params, int64_t level, double entry_price,
                             double current_price) {
  // Written as negated comparisons so that a NaN price is refused along with zero and negative
  // ones.
  if (!IsPyramidPositionType(type) || !(entry_price > 0) || !(current_price > 0)) return {};
  auto ps = NewPositionStrategy(type, params);
  if (!ps) return {};

  PosCtx ctx;
  ctx.current_price = ctx.bar_high = ctx.bar_low = current_price;
  ctx.broker_value = ctx.broker_cash = kProbeAccount;
  ctx.position_shares = 1;
  ctx.avg_price = entry_price;
  ctx.state.level = level > 0 ? level : 1;
  ctx.state.entry_price = entry_price;
  PositionStrategy::EntryDecision d = (*ps)->CheckEntry(ctx, false);
  return PositionAdd{d.buy, d.fraction, std::move(d.reason)};
}

double PositionFirstFraction(std::string_view type, const Json& params) {
  if (!IsPyramidPositionType(type)) return 0;
  auto ps = NewPositionStrategy(type, params);
  if (!ps) return 0;

  PosCtx ctx;
  ctx.broker_value = ctx.broker_cash = kProbeAccount;
  const PositionStrategy::EntryDecision d = (*ps)->CheckEntry(ctx, true);
  return d.buy && d.fraction > 0 ? d.fraction : 0;
}

double PositionAddQty(double base_qty, double add_fraction, double first_fraction) {
  const double base = base_qty > 0 ? base_qty : 1;
  // Example: base 1.5, add 0.06 and first 0.1 give 1.5 x 0.6 = 0.9 units.
  if (first_fraction > 0) return base * add_fraction / first_fraction;
  return base;
}

}  // namespace tamor::backtest
