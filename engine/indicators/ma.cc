/*
 * Implements the moving averages SMA, EMA, WMA, DEMA and TEMA, and the Make functions that return
 * each as an IndicatorPtr. DEMA and TEMA are chains of two or three EMA instances, each fed the
 * previous stage's output, so they produce a value once their last stage is ready. WMA keeps a
 * ring of committed closes and recomputes its weighted mean from it, while SMA keeps a ring plus a
 * running sum.
 */
#include "engine/indicators/ma.h"

#include <memory>

#include "engine/indicators/builders.h"

namespace tamor::indicators {

SMA::SMA(int64_t period) : period_(period), closes_(static_cast<size_t>(period)) {}

// Example with period 3 and closes 1, 2, 3: the third push makes the size 3, so current_ becomes 6
// / 3 = 2. The oldest close is then dropped, so between bars the ring and the sum hold only the
// newest period - 1 closes (2, 3; sum 5).
void SMA::DailyClose(double x) {
  closes_.Push(x);
  past_sum_ += x;
  ++warmup_;
  if (static_cast<int64_t>(closes_.size()) == period_) {
    current_ = past_sum_ / static_cast<double>(period_);
    cur_set_ = true;
    past_sum_ -= closes_.Oldest();
    closes_.PopOldest();
  }
}

EMA::EMA(int64_t period, double alpha) : period_(period), alpha_(alpha) {}

void EMA::DailyClose(double x) {
  // The first close seeds the average with itself rather than with zero; readiness comes only once
  // warmup_ reaches period_.
  if (warmup_ == 0) {
    prev_ema_ = current_ = x;
    warmup_ = 1;
    return;
  }
  // Example with alpha 0.5, a previous value of 10 and x = 20: 0.5 * 20 + 0.5 * 10 = 15.
  const double e = alpha_ * x + (1 - alpha_) * prev_ema_;
  prev_ema_ = current_ = e;
  ++warmup_;
  if (warmup_ >= period_) is_ready_ = true;
}

namespace {

// (1·v₁ + 2·v₂ + … + n·vₙ) / (1 + 2 + … + n), oldest first, both sums in one pass. The values
// are visited run by run (EachValue), in the same order as by index.
template <class Window>
double WeightedMean(const Window& w) {
  const size_t n = w.size();
  // An empty window has no mean, so it yields NaN instead of dividing 0 by 0.
  if (n == 0) return kNaN;
  double num = 0;
  double den = 0;
  // The weights 1, 2, ... counted in a double: whole numbers far below 2^53 are exact, so they
  // are the converted indexes without a conversion per value.
  double weight = 0;
  // Example for 1, 2, 3: num = 1 + 4 + 9 = 14 and den = 6, so the mean is about 2.333.
  const auto add = [&](double v) {
    weight += 1;
    num += weight * v;
    den += weight;
  };
  EachValue(w, add);
  return num / den;
}

}  // namespace

WMA::WMA(int64_t period) : period_(period), buf_(static_cast<size_t>(period)) {}

void WMA::DailyClose(double x) {
  buf_.Push(x);
  val_ = WeightedMean(buf_);
  ready_ = buf_.full();
}

void WMA::CommitLive(double x) {
  buf_.Push(x);
  ready_ = buf_.full();
}

double WMA::Next(double x) {
  // The live view is the newest period - 1 committed closes plus x, so it is as long as a
  // committed window and buf_ itself is not touched.
  val_ = WeightedMean(LiveTail(buf_, x, static_cast<size_t>(period_)));
  return val_;
}

DEMA::DEMA(int64_t period, double alpha)
    : period_(period), ema1_(period, alpha), ema2_(period, alpha) {}

void DEMA::DailyClose(double x) {
  ema1_.DailyClose(x);
  // The second stage is fed from the first bar on, before ema1_ is ready, so both stages warm up
  // together.
  ema2_.DailyClose(ema1_.Current());
  if (ema2_.Ready()) val_ = 2 * ema1_.Value() - ema2_.Value();
}

double DEMA::Next(double x) {
  const double a = ema1_.Next(x);
  const double b = ema2_.Next(a);
  if (!ema2_.Ready()) return kNaN;
  // a + a - b is 2 * ema1 - ema2 over the live stage values, the same formula as the committed
  // value.
  val_ = a + a - b;
  return val_;
}

TEMA::TEMA(int64_t period, double alpha)
    : period_(period), ema1_(period, alpha), ema2_(period, alpha), ema3_(period, alpha) {}

void TEMA::DailyClose(double x) {
  ema1_.DailyClose(x);
  ema2_.DailyClose(ema1_.Current());
  ema3_.DailyClose(ema2_.Current());
  if (ema3_.Ready()) val_ = ema3_.Value() + (3 * ema1_.Value() - 3 * ema2_.Value());
}

double TEMA::Next(double x) {
  const double a = ema1_.Next(x);
  const double b = ema2_.Next(a);
  const double c = ema3_.Next(b);
  if (!ema3_.Ready()) return kNaN;
  // 3 * ema1 - 3 * ema2 + ema3 over the live stage values, matching the committed formula.
  val_ = 3 * a - 3 * b + c;
  return val_;
}

IndicatorPtr MakeSMA(int64_t window) { return std::make_unique<SMA>(window); }
IndicatorPtr MakeEMA(int64_t window, double alpha) { return std::make_unique<EMA>(window, alpha); }
IndicatorPtr MakeWMA(int64_t window) { return std::make_unique<WMA>(window); }
IndicatorPtr MakeDEMA(int64_t window, double alpha) {
  return std::make_unique<DEMA>(window, alpha);
}
IndicatorPtr MakeTEMA(int64_t window, double alpha) {
  return std::make_unique<TEMA>(window, alpha);
}

}  // namespace tamor::indicators
