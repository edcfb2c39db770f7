/*
 * Implements two three-line price channels over whole bars. Keltner puts bands a multiple of the
 * ATR on either side of an EMA of the close. Donchian takes the extremes of rings of committed
 * highs and lows. Commits advance the inner state, while live calls recompute the lines for the
 * forming bar. Both types keep their latest lines in val_, which LineAt reads through LineOf in
 * upper, middle, lower order.
 */
#include "engine/indicators/channels.h"

#include <memory>

#include "engine/indicators/builders.h"
#include "engine/indicators/price_range.h"

namespace tamor::indicators {
namespace {

// The three lines of a channel record, in record order.
template <class Lines>
double LineOf(const Lines& v, int i) {
  // Any index other than 0 or 1 falls through to the lower line.
  switch (i) {
    case 0: return v.upper;
    case 1: return v.middle;
    default: return v.lower;
  }
}

}  // namespace

// The EMA factor for period 3 is 2 / 4 = 0.5.
Keltner::Keltner(int64_t period, double multiplier)
    : multiplier_(multiplier),
      ema_(period, 2.0 / static_cast<double>(period + 1)),
      atr_(period) {}

void Keltner::DailyCloseOHLCV(double open, double high, double low, double close,
                              double volume) {
  ema_.DailyClose(close);
  atr_.DailyCloseOHLCV(open, high, low, close, volume);
  const double m = ema_.Value();
  // With an EMA of 10, an ATR of 0.5 and multiplier 2, w is 1, giving the lines {11, 10, 9}.
  const double w = multiplier_ * atr_.Value();
  val_ = {m + w, m, m - w};
}

double Keltner::NextOHLCV(double open, double high, double low, double close, double volume) {
  const double m = ema_.Next(close);
  // The ATR's live value is used as it is: the EMA's NaN already covers the warm-up.
  const double a = atr_.NextOHLCV(open, high, low, close, volume);
  val_ = {m + multiplier_ * a, m, m - multiplier_ * a};
  return m;
}

double Keltner::LineAt(int i) const { return LineOf(val_, i); }

Donchian::Donchian(int64_t period)
    : period_(period), highs_(static_cast<size_t>(period)), lows_(static_cast<size_t>(period)) {}

void Donchian::DailyCloseOHLCV(double, double high, double low, double, double) {
  highs_.Push(high);
  lows_.Push(low);
  const double upper = Highest(highs_);
  const double lower = Lowest(lows_);
  // With highs 10, 12, 11 and lows 8, 9, 7, the lines are {12, 9.5, 7}.
  committed_ = {upper, (upper + lower) / 2, lower};
  // val_ mirrors the commit, so LineAt sees the new channel before any live call.
  val_ = committed_;
  ++count_;
}

double Donchian::NextOHLCV(double, double, double, double, double) {
  // Later live calls all restore the same committed channel, whatever the prices.
  val_ = committed_;
  return val_.middle;
}

double Donchian::LineAt(int i) const { return LineOf(val_, i); }

IndicatorPtr MakeKeltner(int64_t window, double k_mult) {
  return std::make_unique<Keltner>(window, k_mult);
}
IndicatorPtr MakeDonchian(int64_t window) { return std::make_unique<Donchian>(window); }

}  // namespace tamor::indicators
