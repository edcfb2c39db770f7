/*
 * Implements six indicators on closes or whole bars, all split the same way. A commit pushes the
 * finished bar into SMAs or Rings. A live call evaluates the forming bar from the averages' Next
 * or from LiveTail over a committed ring and the live value. Shared helpers form a percent bias,
 * sum a window and divide with NaN on a zero denominator. Each type caches its latest result in
 * val_ or current_, which Value and the line accessors read, so a live call also changes what
 * Value reports until the next commit.
 */
#include "engine/indicators/cn_classics.h"

#include <cmath>
#include <memory>

#include "engine/indicators/builders.h"
#include "engine/indicators/price_range.h"

namespace tamor::indicators {
namespace {

// Non-positive windows take the default: OrDefault(0, 10) is 10 and OrDefault(-1, 50) is 50.
int64_t OrDefault(int64_t w, int64_t d) { return w < 1 ? d : w; }

double BiasOf(double x, double a) {
  if (std::isnan(a) || a == 0) return kNaN;
  // x = 12 over a = 11 gives 1 / 11 * 100, about 9.09.
  return (x - a) / a * 100;
}

// Sum of a window, oldest first.
template <class Window>
double SumOf(const Window& w) {
  double s = 0;
  for (size_t i = 0; i < w.size(); ++i) s += w[i];
  return s;
}

// num / den * 100, NaN on a zero denominator.
double Percent(double num, double den) {
  if (den == 0) return kNaN;
  return num / den * 100;
}

}  // namespace

// ---- BIAS ----

BIAS::BIAS(int64_t period) : period_(period), ma_(period) {}

void BIAS::DailyClose(double x) {
  ma_.DailyClose(x);
  // Until the average is ready, val_ stays NaN. Once it is ready, the result is stored even when
  // it is NaN.
  if (!ma_.Ready()) return;
  val_ = BiasOf(x, ma_.Value());
}

double BIAS::Next(double x) {
  val_ = BiasOf(x, ma_.Next(x));
  return val_;
}

// ---- DMA ----

DMA::DMA(int64_t short_window, int64_t long_window, int64_t ama_window)
    : short_(OrDefault(short_window, 10)),
      long_(OrDefault(long_window, 50)),
      ama_(OrDefault(ama_window, 10)) {}

void DMA::DailyClose(double x) {
  short_.DailyClose(x);
  long_.DailyClose(x);
  if (!short_.Ready() || !long_.Ready()) return;
  const double dif = short_.Value() - long_.Value();  // NaN until both have been filled
  // Only numeric differences enter the AMA average, so its window holds DIFs computed after both
  // price averages were filled.
  if (!std::isnan(dif)) ama_.DailyClose(dif);
  // The AMA can be ready yet NaN. DMA(2, 3, 2) after closes 1, 2, 4 has DIF 3 - 7/3 and a NaN AMA.
  current_ = {dif, ama_.Ready() ? ama_.Value() : kNaN};
}

DMAValue DMA::NextFull(double x) {
  const double b = short_.Next(x);
  const double d = long_.Next(x);
  // Returns two NaNs and leaves current_ untouched while either price average lacks a number.
  if (!short_.Ready() || !long_.Ready() || std::isnan(b) || std::isnan(d)) return {};
  // The live DIF joins the committed ones. In the tests, DIFs 2/3 and 5/6 average to 0.75.
  current_ = {b - d, ama_.Next(b - d)};
  return current_;
}

// ---- BBI ----

BBI::BBI(int64_t w1, int64_t w2, int64_t w3, int64_t w4)
    : ma1_(OrDefault(w1, 3)), ma2_(OrDefault(w2, 6)), ma3_(OrDefault(w3, 12)),
      ma4_(OrDefault(w4, 24)) {}

namespace {
double MeanOfFour(double a1, double a2, double a3, double a4) {
  // A NaN average, such as one from a window still filling, makes the index NaN.
  if (std::isnan(a1) || std::isnan(a2) || std::isnan(a3) || std::isnan(a4)) return kNaN;
  return (a1 + a2 + a3 + a4) * 0.25;
}
}  // namespace

void BBI::DailyClose(double x) {
  ma1_.DailyClose(x);
  ma2_.DailyClose(x);
  ma3_.DailyClose(x);
  ma4_.DailyClose(x);
  // With windows 3, 6, 12 and 24, nothing is stored until 23 commits.
  if (!Ready()) return;
  val_ = MeanOfFour(ma1_.Value(), ma2_.Value(), ma3_.Value(), ma4_.Value());
}

double BBI::Next(double x) {
  const double a1 = ma1_.Next(x);
  const double a2 = ma2_.Next(x);
  const double a3 = ma3_.Next(x);
  const double a4 = ma4_.Next(x);
  val_ = MeanOfFour(a1, a2, a3, a4);
  return val_;
}

// ---- PSY ----

namespace {

// Rising steps among the closes of w (all of it) over n steps, times 100; NaN when a close of
// w is NaN, since a NaN step is neither up nor down.
template <class Window>
double RisingShare(const Window& w, int64_t n) {
  if (std::isnan(w[0])) return kNaN;
  int64_t up = 0;
  for (size_t i = 1; i < w.size(); ++i) {
    if (std::isnan(w[i])) return kNaN;
    if (w[i] > w[i - 1]) ++up;
  }
  // The divisor is always N, because the window holds N + 1 closes and so N steps.
  return static_cast<double>(up) / static_cast<double>(n) * 100;
}

}  // namespace

PSY::PSY(int64_t period) : period_(period), closes_(static_cast<size_t>(period) + 1) {}

void PSY::DailyClose(double x) {
  closes_.Push(x);
  // Only a full ring of N + 1 closes gives a value, which is also the readiness condition.
  if (closes_.full()) val_ = RisingShare(closes_, period_);
}

double PSY::Next(double x) {
  // N committed closes plus the live one make the N + 1 needed, so the live value appears one
  // commit before Ready(). PSY(3) after closes 1, 2, 1 returns 200/3 for a live 2 while Value() is
  // still NaN.
  if (closes_.size() < static_cast<size_t>(period_)) return kNaN;
  val_ = RisingShare(LiveTail(closes_, x, static_cast<size_t>(period_) + 1), period_);
  return val_;
}

// ---- VR ----

namespace {

// The ratio over the steps of a window of N + 1 closes and their volumes (each step carries
// the volume of its later bar). NaN on a zero denominator, and when a close is NaN: such a step
// is neither up, down nor flat.
template <class Window>
double VolumeRatio(const Window& closes, const Window& volumes) {
  if (std::isnan(closes[0])) return kNaN;
  double up = 0;
  double down = 0;
  double flat = 0;
  for (size_t i = 1; i < closes.size(); ++i) {
    const double c = closes[i];
    const double prev = closes[i - 1];
    if (std::isnan(c)) return kNaN;
    if (c > prev) {
      // A step's volume is that of its later bar, so the oldest close's volume is never counted.
      up += volumes[i];
    } else if (c < prev) {
      down += volumes[i];
    } else {
      flat += volumes[i];
    }
  }
  // Up volume 100 against down volume 50 gives 200 / 100 * 100 = 200.
  return Percent(2 * up + flat, 2 * down + flat);
}

}  // namespace

VR::VR(int64_t period)
    : period_(period),
      closes_(static_cast<size_t>(period) + 1),
      volumes_(static_cast<size_t>(period) + 1) {}

void VR::DailyCloseOHLCV(double, double, double, double close, double volume) {
  closes_.Push(close);
  volumes_.Push(volume);
  if (!closes_.full()) return;
  val_ = VolumeRatio(closes_, volumes_);
  // Readiness is recomputed on each full commit, so a window with no down or flat volume turns the
  // type unready again.
  ready_ = !std::isnan(val_);
}

double VR::NextOHLCV(double, double, double, double close, double volume) {
  const size_t n = static_cast<size_t>(period_);
  // As with PSY, N committed closes plus the live one complete the window.
  if (closes_.size() < n) return kNaN;
  val_ = VolumeRatio(LiveTail(closes_, close, n + 1), LiveTail(volumes_, volume, n + 1));
  return val_;
}

// ---- ARBR ----

ARBR::ARBR(int64_t period)
    : period_(period),
      ho_(static_cast<size_t>(period)),
      ol_(static_cast<size_t>(period)),
      hc_(static_cast<size_t>(period)),
      cl_(static_cast<size_t>(period)) {}

void ARBR::DailyCloseOHLCV(double open, double high, double low, double close, double) {
  // The first bar only sets prev_c_. Skipping its AR terms keeps all four rings the same length.
  if (has_prev_) {
    ho_.Push(PositivePart(high - open));
    ol_.Push(PositivePart(open - low));
    hc_.Push(PositivePart(high - prev_c_));
    cl_.Push(PositivePart(prev_c_ - low));
    // All four rings are pushed together, so ho_ being full means all of them are.
    if (ho_.full()) {
      current_ = {Percent(SumOf(ho_), SumOf(ol_)), Percent(SumOf(hc_), SumOf(cl_))};
    }
  }
  prev_c_ = close;
  has_prev_ = true;
}

double ARBR::NextOHLCV(double open, double high, double low, double, double) {
  const size_t n = static_cast<size_t>(period_);
  // A previous close and N - 1 committed terms are needed, so ARBR(2) computes its first live
  // value on the third bar.
  if (!has_prev_ || ho_.size() + 1 < n) return kNaN;
  const double ho = SumOf(LiveTail(ho_, PositivePart(high - open), n));
  const double ol = SumOf(LiveTail(ol_, PositivePart(open - low), n));
  const double hc = SumOf(LiveTail(hc_, PositivePart(high - prev_c_), n));
  const double cl = SumOf(LiveTail(cl_, PositivePart(prev_c_ - low), n));
  current_ = {Percent(ho, ol), Percent(hc, cl)};
  // Returns AR, matching Value(). BR is read through LineAt(1).
  return current_.ar;
}

// ---- builders ----

IndicatorPtr MakeBIAS(int64_t window) { return std::make_unique<BIAS>(window); }
IndicatorPtr MakeDMA(int64_t short_window, int64_t long_window, int64_t ama_window) {
  return std::make_unique<DMA>(short_window, long_window, ama_window);
}
IndicatorPtr MakeBBI(int64_t w1, int64_t w2, int64_t w3, int64_t w4) {
  return std::make_unique<BBI>(w1, w2, w3, w4);
}
IndicatorPtr MakePSY(int64_t window) { return std::make_unique<PSY>(window); }
IndicatorPtr MakeVR(int64_t window) { return std::make_unique<VR>(window); }
IndicatorPtr MakeARBR(int64_t window) { return std::make_unique<ARBR>(window); }

}  // namespace tamor::indicators
