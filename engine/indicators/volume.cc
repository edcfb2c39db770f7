/*
 * Implements the volume indicators, each with two paths. DailyCloseOHLCV commits a bar into the
 * indicator's state: running totals, the previous close or TP, or Ring windows. NextOHLCV gives
 * the value a bar in progress would have, from that committed state, and changes only val_. The
 * windowed types read the live bar through LiveTail, so a live value is built from the same
 * values, in the same order, as the window a commit of that bar would hold. The factories at the
 * end return each type as an IndicatorPtr.
 */
#include "engine/indicators/volume.h"

#include <cmath>
#include <memory>

#include "engine/indicators/builders.h"
#include "engine/indicators/price_range.h"

namespace tamor::indicators {
namespace {

double TypicalPrice(double high, double low, double close) { return (high + low + close) / 3; }

// The multiplier runs from -1 (close at the low) to +1 (close at the high); for H=10, L=6, C=7 it
// is ((7-6)-(10-7))/4 = -0.5.
double MoneyFlowMultiplier(double high, double low, double close) {
  const double range = high - low;
  // A bar with high = low has no range to place the close in, so it moves no money flow instead of
  // dividing by zero.
  if (range == 0) return 0;
  return ((close - low) - (high - close)) / range;
}

// Σnum / Σden over two windows of the same bars; `if_zero` when Σden is 0.
template <class Window>
double RatioOfSums(const Window& num, const Window& den, double if_zero) {
  // Both windows must hold the same bars so that each money flow volume lines up with its own
  // volume.
  const double d = Sum(den);
  if (d == 0) return if_zero;
  return Sum(num) / d;
}

}  // namespace

double OBV::Step(double close, double volume) const {
  // The first bar only records its close, so the total stays at its initial 0.
  if (!has_prev_) return obv_;
  if (close > prev_c_) return obv_ + volume;
  if (close < prev_c_) return obv_ - volume;
  // When either close is NaN, all three comparisons are false and the NaN branch below is taken;
  // prev_c_ then stays NaN on later commits, so the total stays NaN.
  if (close == prev_c_) return obv_;
  return kNaN;
}

// The order matters: Step must read the old prev_c_ before this bar's close replaces it.
void OBV::DailyCloseOHLCV(double, double, double, double close, double volume) {
  obv_ = Step(close, volume);
  prev_c_ = close;
  has_prev_ = true;
  val_ = obv_;
}

// A live bar is measured against the last committed close and total, so repeated live calls never
// add up.
double OBV::NextOHLCV(double, double, double, double close, double volume) {
  val_ = Step(close, volume);
  return val_;
}

void AD::DailyCloseOHLCV(double, double high, double low, double close, double volume) {
  ad_ += MoneyFlowMultiplier(high, low, close) * volume;
  val_ = ad_;
  ready_ = true;
}

// Adds the live bar's flow to the committed total without storing it, so a later commit does not
// count it twice.
double AD::NextOHLCV(double, double high, double low, double close, double volume) {
  val_ = ad_ + MoneyFlowMultiplier(high, low, close) * volume;
  return val_;
}

// Both rings have capacity period, so CMF is ready exactly when the volume ring holds period bars.
CMF::CMF(int64_t period)
    : period_(period), mfv_buf_(static_cast<size_t>(period)), vol_buf_(static_cast<size_t>(period)) {}

void CMF::DailyCloseOHLCV(double, double high, double low, double close, double volume) {
  mfv_buf_.Push(MoneyFlowMultiplier(high, low, close) * volume);
  vol_buf_.Push(volume);
  // A window with no volume gives 0 rather than a division by zero.
  val_ = RatioOfSums(mfv_buf_, vol_buf_, 0);
}

double CMF::NextOHLCV(double, double high, double low, double close, double volume) {
  const size_t n = static_cast<size_t>(period_);
  // LiveTail keeps the newest period-1 committed values plus the live one, so this equals what
  // committing the bar would give.
  val_ = RatioOfSums(LiveTail(mfv_buf_, MoneyFlowMultiplier(high, low, close) * volume, n),
                     LiveTail(vol_buf_, volume, n), 0);
  return val_;
}

namespace {

struct Flows {
  double pos;
  double neg;
};

// A bar's raw money flow counts as positive when its TP rose above the previous bar's, else
// as negative; the first bar has neither.
Flows FlowsOf(double tp, double volume, bool has_prev, double prev_tp) {
  // With no previous TP there is nothing to compare, so both flows are 0; the bar still takes a
  // place in each window.
  if (!has_prev) return {0, 0};
  const double rmf = tp * volume;
  // An equal TP falls through to the negative side, as does a NaN TP.
  if (tp > prev_tp) return {rmf, 0};
  return {0, rmf};
}

template <class Window>
double MFIOf(const Window& pos, const Window& neg) {
  const double p = Sum(pos);
  const double n = Sum(neg);
  // No negative flow counts as the top of the scale. Otherwise, positive 30 and negative 10 give
  // 100 - 100 / (1 + 3) = 75.
  if (n == 0) return 100;
  return 100 - 100 / (1 + p / n);
}

}  // namespace

MFI::MFI(int64_t period)
    : period_(period), pos_buf_(static_cast<size_t>(period)), neg_buf_(static_cast<size_t>(period)) {}

void MFI::DailyCloseOHLCV(double, double high, double low, double close, double volume) {
  const double tp = TypicalPrice(high, low, close);
  const Flows f = FlowsOf(tp, volume, has_prev_, prev_tp_);
  pos_buf_.Push(f.pos);
  neg_buf_.Push(f.neg);
  val_ = MFIOf(pos_buf_, neg_buf_);
  // The previous TP is updated only after the flows were computed against the old one.
  prev_tp_ = tp;
  has_prev_ = true;
}

double MFI::NextOHLCV(double, double high, double low, double close, double volume) {
  // prev_tp_ is not touched, so a live bar always compares with the last committed TP.
  const Flows f = FlowsOf(TypicalPrice(high, low, close), volume, has_prev_, prev_tp_);
  const size_t n = static_cast<size_t>(period_);
  val_ = MFIOf(LiveTail(pos_buf_, f.pos, n), LiveTail(neg_buf_, f.neg, n));
  return val_;
}

void VWAP::DailyCloseOHLCV(double, double high, double low, double close, double volume) {
  // Each commit drops the previous bars' weight, so only this bar is left in the totals.
  cum_tpv_ = 0;
  cum_vol_ = 0;
  ++day_;
  // Without volume the bar adds no weight and the value falls back to the close.
  if (volume > 0) {
    const double tp = TypicalPrice(high, low, close);
    cum_tpv_ = tp * volume;
    cum_vol_ = volume;
    val_ = tp;
  } else {
    val_ = close;
  }
}

double VWAP::NextOHLCV(double, double high, double low, double close, double volume) {
  const double d = cum_vol_ + volume;
  // The live bar is weighed with the last committed bar only. For example, TP 20 with volume 100
  // against committed cum_tpv_ 1000 and cum_vol_ 100 gives 3000 / 200 = 15.
  val_ = d != 0 ? (TypicalPrice(high, low, close) * volume + cum_tpv_) / d : close;
  return val_;
}

VolumeAvg::VolumeAvg(int64_t period) : period_(period), buf_(static_cast<size_t>(period)) {}

void VolumeAvg::DailyCloseOHLCV(double, double, double, double, double volume) {
  buf_.Push(volume);
  val_ = Mean(buf_);
}

double VolumeAvg::NextOHLCV(double, double, double, double, double volume) {
  val_ = Mean(LiveTail(buf_, volume, static_cast<size_t>(period_)));
  return val_;
}

// Only the long window is stored; the short mean is read from its newest values through LiveTail.
VolumeBreakout::VolumeBreakout(int64_t short_period, int64_t long_period)
    : short_period_(short_period), buf_(static_cast<size_t>(long_period)) {}

double VolumeBreakout::RatioFor(double volume) const {
  // Before any commit the long mean is taken as 0, which the check below turns into a ratio of 1.
  const double long_avg = buf_.empty() ? 0 : Mean(buf_);
  // The short mean includes this bar's volume, while the long mean covers only the committed bars
  // before it.
  const double short_avg = Mean(LiveTail(buf_, volume, static_cast<size_t>(short_period_)));
  if (long_avg == 0) return 1;
  return short_avg / long_avg;
}

void VolumeBreakout::DailyCloseOHLCV(double, double, double, double, double volume) {
  // The ratio is taken before the volume joins the window, so this bar never counts in its own
  // long mean.
  val_ = RatioFor(volume);
  buf_.Push(volume);
}

double VolumeBreakout::NextOHLCV(double, double, double, double, double volume) {
  val_ = RatioFor(volume);
  return val_;
}

IndicatorPtr MakeOBV() { return std::make_unique<OBV>(); }
IndicatorPtr MakeAD() { return std::make_unique<AD>(); }
IndicatorPtr MakeCMF(int64_t window) { return std::make_unique<CMF>(window); }
IndicatorPtr MakeMFI(int64_t window) { return std::make_unique<MFI>(window); }
IndicatorPtr MakeVWAP() { return std::make_unique<VWAP>(); }
IndicatorPtr MakeVolumeAvg(int64_t window) { return std::make_unique<VolumeAvg>(window); }
IndicatorPtr MakeVolumeBreakout(int64_t short_window, int64_t long_window) {
  return std::make_unique<VolumeBreakout>(short_window, long_window);
}

}  // namespace tamor::indicators
