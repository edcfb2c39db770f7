/*
 * Implements the trend indicators: ADX, ATR, SAR, SuperTrend and Aroon. Each DailyCloseOHLCV folds
 * one committed bar into running state. Each NextOHLCV builds a live value from that state plus
 * the current bar and writes only val_, so after a live call Value() and the lines show that live
 * result until the next commit. SuperTrend feeds both kinds of bar to an ATR it owns and reuses
 * its value. Aroon reads the committed highs and lows from Ring windows, with the live bar added
 * through LiveTail.
 */
#include "engine/indicators/trend.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/indicators/builders.h"
#include "engine/indicators/price_range.h"

namespace tamor::indicators {
namespace {

// One bar's contribution to the three smoothed sums of ADX.
struct Movement {
  double tr;
  double plus_dm;
  double minus_dm;
};

// True range and directional movement of a bar against the one before it.
Movement MovementOf(double high, double low, double prev_h, double prev_l, double prev_c) {
  // Only the larger positive move counts, and a tie gives 0 to both; with high 12 against 10 and
  // low 8 against 9, up is 2 and down is 1, so plus_dm is 2 and minus_dm is 0. A NaN fails every
  // comparison and so counts as 0.
  const double up = high - prev_h;
  const double down = prev_l - low;
  return {TrueRange(high, low, prev_c), (up > down && up > 0) ? up : 0.0,
          (down > up && down > 0) ? down : 0.0};
}

// Wilder's smoothing step S <- S - S/p + x.
double WilderStep(double s, double x, double p) { return s - (1.0 / p) * s + x; }

// 100 * num / den when den > 0, else 0; a NaN divisor stays NaN rather than reading as zero.
double PercentOrZero(double num, double den) {
  // This check comes first because a NaN fails den > 0 and would otherwise return 0.
  if (std::isnan(den)) return kNaN;
  return den > 0 ? 100 * num / den : 0.0;
}

}  // namespace

ADX::ADX(int64_t period) : period_(period) {}

void ADX::DailyCloseOHLCV(double, double high, double low, double close, double) {
  if (has_prev_) {
    const int64_t before = count_;  // bars committed before this one, at least 1
    const double p = static_cast<double>(period_);
    const Movement m = MovementOf(high, low, prev_h_, prev_l_, prev_c_);
    // Bars 2..p are summed (p - 1 movements), and the Wilder step starts at bar p + 1; with p = 3,
    // bars 2 and 3 are summed and bar 4 is the first step.
    if (before < period_) {
      atr_smooth_ += m.tr;
      pdm_smooth_ += m.plus_dm;
      mdm_smooth_ += m.minus_dm;
    } else {
      atr_smooth_ = WilderStep(atr_smooth_, m.tr, p);
      pdm_smooth_ = WilderStep(pdm_smooth_, m.plus_dm, p);
      mdm_smooth_ = WilderStep(mdm_smooth_, m.minus_dm, p);
    }
    const double pdi = PercentOrZero(pdm_smooth_, atr_smooth_);
    const double mdi = PercentOrZero(mdm_smooth_, atr_smooth_);
    const double dx = PercentOrZero(std::fabs(pdi - mdi), pdi + mdi);
    // dx_sum_ holds p - 1 DX values, so adding bar p + 1's DX and dividing by p gives their mean
    // as the first ADX.
    if (before < period_) {
      dx_sum_ += dx;
    } else if (before == period_) {
      adx_ = (dx_sum_ + dx) / p;
    } else {
      adx_ = ((p - 1) * adx_ + dx) / p;
    }
    val_ = {pdi, mdi, adx_};
  }
  prev_h_ = high;
  prev_l_ = low;
  prev_c_ = close;
  has_prev_ = true;
  ++count_;
}

double ADX::NextOHLCV(double, double high, double low, double, double) {
  if (!has_prev_) return kNaN;
  const double p = static_cast<double>(period_);
  const Movement m = MovementOf(high, low, prev_h_, prev_l_, prev_c_);
  const double atr = WilderStep(atr_smooth_, m.tr, p);
  const double pdm = WilderStep(pdm_smooth_, m.plus_dm, p);
  const double mdm = WilderStep(mdm_smooth_, m.minus_dm, p);
  // The live bar keeps the committed ADX where a commit would feed a DX of 0.
  DMIValue v{0, 0, adx_};
  // A zero smoothed range leaves both DIs at 0 and the ADX as committed.
  if (atr != 0) {
    v.plus_di = 100 * pdm / atr;
    v.minus_di = 100 * mdm / atr;
    const double sum = v.plus_di + v.minus_di;
    if (sum != 0) v.adx = ((p - 1) * adx_ + 100 * std::fabs(v.plus_di - v.minus_di) / sum) / p;
  }
  val_ = v;
  return v.adx;
}

// Index 0 is +DI, 1 is −DI, and any other index is the ADX.
double ADX::LineAt(int i) const {
  switch (i) {
    case 0: return val_.plus_di;
    case 1: return val_.minus_di;
    default: return val_.adx;
  }
}

ATR::ATR(int64_t period) : period_(period) {}

void ATR::DailyCloseOHLCV(double, double high, double low, double close, double) {
  // The first bar has no previous close, so its range alone stands as the true range.
  const double tr = has_prev_c_ ? TrueRange(high, low, prev_c_) : high - low;
  const double p = static_cast<double>(period_);
  ++count_;
  // With p = 3 and true ranges 2, 4, 3, atr_ reaches 3; a fourth range of 6 gives (2·3 + 6)/3 = 4.
  if (count_ <= period_) {
    atr_ += tr / p;  // after p bars: the mean of the first p true ranges
  } else {
    atr_ = ((p - 1) * atr_ + tr) / p;
  }
  val_ = atr_;
  prev_c_ = close;
  has_prev_c_ = true;
}

// Uses the smoothing formula at every bar count; count_ is not consulted.
double ATR::NextOHLCV(double, double high, double low, double, double) {
  if (!has_prev_c_) {
    val_ = high - low;
  } else {
    const double p = static_cast<double>(period_);
    val_ = ((p - 1) * atr_ + TrueRange(high, low, prev_c_)) / p;
  }
  return val_;
}

double ATR::Next(double close) {
  if (!has_prev_c_) return kNaN;
  // With high, low and close all equal, the true range is |close − prev_c_|.
  return NextOHLCV(close, close, close, close, 0);
}

SAR::SAR(double af_step, double af_max) : af_step_(af_step), af_max_(af_max), af_(af_step) {}

double SAR::TrailedStop(double high, double low) const {
  // In a long phase the stop moves toward the extreme by af_, then is capped at the previous and
  // current lows; sar 10, ep 15, af 0.02 gives 10.1.
  if (bull_) return MinOf(MinOf(sar_ + af_ * (ep_ - sar_), prev_l_), low);
  return MaxOf(MaxOf(sar_ - af_ * (sar_ - ep_), prev_h_), high);
}

void SAR::DailyCloseOHLCV(double, double high, double low, double, double) {
  // The first bar opens a long phase with the stop at its low and the extreme at its high.
  if (count_ == 0) {
    bull_ = true;
    sar_ = low;
    ep_ = high;
    val_ = low;
  } else {
    // The trailed stop uses af_ and ep_ as they stood before this bar updates them.
    double stop = TrailedStop(high, low);
    if (bull_) {
      if (high > ep_) {
        ep_ = high;
        af_ = std::min(af_ + af_step_, af_max_);
      }
      if (low <= sar_) {  // the low reached the stop in force before the bar
        bull_ = false;
        stop = ep_;
        ep_ = low;
        af_ = af_step_;
      }
    } else {
      if (low < ep_) {
        ep_ = low;
        af_ = std::min(af_ + af_step_, af_max_);
      }
      if (high >= sar_) {
        bull_ = true;
        stop = ep_;
        ep_ = high;
        af_ = af_step_;
      }
    }
    sar_ = stop;
    val_ = stop;
  }
  prev_h_ = high;
  prev_l_ = low;
  ++count_;
}

double SAR::NextOHLCV(double, double high, double low, double, double) {
  // Without a committed bar there is no stop to trail.
  if (count_ == 0) return kNaN;
  const bool reverses = bull_ ? low <= sar_ : high >= sar_;
  val_ = reverses ? ep_ : TrailedStop(high, low);
  return val_;
}

SuperTrend::SuperTrend(int64_t period, double multiplier)
    : multiplier_(multiplier), atr_(period) {}

// Const, so both the commit and the live call can use it; only DailyCloseOHLCV stores the result.
SuperTrend::Bands SuperTrend::Step(double high, double low, double close, double atr) const {
  const double w = multiplier_ * atr;
  const double m = (high + low) / 2;
  const double basic_upper = m + w;
  const double basic_lower = m - w;
  Bands b{basic_upper, basic_lower, trend_};
  // A band holds unless the basic band tightens it or the last close broke through it; a NaN
  // basic band replaces it, so a missing price is not hidden behind a stale band.
  if (has_prev_) {
    // The upper band may only fall, unless the last close rose above it; with band 110 and prev
    // close 105, a basic 112 keeps 110 and a basic 108 gives 108.
    if (!std::isnan(basic_upper) && !(basic_upper < upper_band_ || prev_close_ > upper_band_)) {
      b.upper = upper_band_;
    }
    if (!std::isnan(basic_lower) && !(basic_lower > lower_band_ || prev_close_ < lower_band_)) {
      b.lower = lower_band_;
    }
  }
  // The direction flips only when the close crosses this bar's final band.
  if (b.trend == 1 && close < b.lower) {
    b.trend = -1;
  } else if (b.trend == -1 && close > b.upper) {
    b.trend = 1;
  }
  return b;
}

void SuperTrend::DailyCloseOHLCV(double open, double high, double low, double close,
                                 double volume) {
  atr_.DailyCloseOHLCV(open, high, low, close, volume);
  // The bands stay untouched until the ATR is ready.
  if (atr_.Ready()) {
    const Bands b = Step(high, low, close, atr_.Value());
    upper_band_ = b.upper;
    lower_band_ = b.lower;
    trend_ = b.trend;
    val_ = trend_ == 1 ? lower_band_ : upper_band_;
    has_prev_ = true;
  }
  // Recorded on warm-up bars too, so the first Step after readiness can see the last close.
  prev_close_ = close;
}

double SuperTrend::NextOHLCV(double open, double high, double low, double close,
                             double volume) {
  // The ATR's live call changes only its val_, so atr_.Ready() still reflects commits alone.
  const double atr = atr_.NextOHLCV(open, high, low, close, volume);
  if (!atr_.Ready()) return kNaN;
  const Bands b = Step(high, low, close, atr);
  val_ = b.trend == 1 ? b.lower : b.upper;
  return val_;
}

namespace {

// Bars since the highest (or lowest) value of a window, the most recent of equal extremes
// counting; NaN when the window holds a NaN.
template <class Window, class Better>
double BarsSinceExtreme(const Window& w, Better better) {
  // Reads w[0], so the window must hold at least one value.
  size_t at = 0;
  double best = w[0];
  for (size_t i = 0; i < w.size(); ++i) {
    const double x = w[i];
    if (std::isnan(x)) return kNaN;
    // For highs 5, 7, 7, 3 the second 7 wins, so at is 2 and the result is 1.
    if (!better(best, x)) {  // x is at least as extreme: the later one counts
      best = x;
      at = i;
    }
  }
  return static_cast<double>(w.size() - 1 - at);
}

template <class Window>
AroonValue AroonOf(const Window& highs, const Window& lows, int64_t period) {
  const double p = static_cast<double>(period);
  const double since_high = BarsSinceExtreme(highs, [](double a, double b) { return a > b; });
  const double since_low = BarsSinceExtreme(lows, [](double a, double b) { return a < b; });
  // With a full window of p + 1 values, the count since the extreme runs from 0 to p, mapping to
  // 100 down to 0; p = 3 and 1 bar since the high gives 66.67.
  return {100 * (p - since_high) / p, 100 * (p - since_low) / p};
}

}  // namespace

// p + 1 slots let an extreme exactly p bars back still be seen, giving 0.
Aroon::Aroon(int64_t period)
    : period_(period),
      highs_(static_cast<size_t>(period) + 1),
      lows_(static_cast<size_t>(period) + 1) {}

void Aroon::DailyCloseOHLCV(double, double high, double low, double, double) {
  highs_.Push(high);
  lows_.Push(low);
  val_ = AroonOf(highs_, lows_, period_);
  ++count_;
}

double Aroon::NextOHLCV(double, double high, double low, double, double) {
  const size_t n = static_cast<size_t>(period_) + 1;
  // The live bar is appended as the newest value in a view of the last n; the rings are not
  // pushed.
  val_ = AroonOf(LiveTail(highs_, high, n), LiveTail(lows_, low, n), period_);
  return val_.up;
}

// The window goes straight to the constructor, with no range check here.
IndicatorPtr MakeADX(int64_t window) { return std::make_unique<ADX>(window); }
IndicatorPtr MakeATR(int64_t window) { return std::make_unique<ATR>(window); }
IndicatorPtr MakeSAR(double af_step, double af_max) {
  return std::make_unique<SAR>(af_step, af_max);
}
IndicatorPtr MakeSuperTrend(int64_t window, double k_mult) {
  return std::make_unique<SuperTrend>(window, k_mult);
}
IndicatorPtr MakeAroon(int64_t window) { return std::make_unique<Aroon>(window); }

}  // namespace tamor::indicators
