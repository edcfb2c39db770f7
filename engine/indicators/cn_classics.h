// China-market classics: the bias ratio BIAS, the difference of averages DMA, the bull and
// bear index BBI, the psychological line PSY, the volume ratio VR and the popularity and
// willingness pair ARBR. BIAS, DMA and BBI are built from the SMA of ma.h and keep its
// readiness (an SMA of window N is ready after N - 1 commits, filled from commit N); VR and
// ARBR take the whole bar. Ratios are percentages.
//
// Readiness with the default windows (bar k is evaluated live after k - 1 commits):
//   BIAS(6)             ready after 5 commits with NaN; first live value bar 6
//   DMA(10, 50, 10)     ready after 58 commits, AMA still NaN; both lines on bar 59
//   BBI(3, 6, 12, 24)   ready after 23 commits with NaN; first live value bar 24
//   PSY(12)             ready after 13 commits; first visible live value bar 14
//   VR(26)              ready after 27 commits while its ratio is a number; bar 28
//   ARBR(26)            ready after 27 commits; first visible live value bar 28
//
// Zero divisors give NaN (a zero average in BIAS, a zero denominator in VR, a zero sum of
// falls in ARBR). A committed NaN close stays in the running sums of the SMA-based types for
// good; PSY and VR give NaN while a NaN close is in their window, and ARBR while a NaN term is.
#pragma once

#include <cstdint>

#include "engine/indicators/indicator.h"
#include "engine/indicators/ma.h"
#include "engine/indicators/window.h"

namespace tamor::indicators {

// (x - a) / a * 100, a being the N-bar simple average that includes x.
class BIAS final : public Indicator {
 public:
  explicit BIAS(int64_t period);  // period >= 1

  void DailyClose(double x) override;
  double Next(double x) override;
  bool Ready() const override { return ma_.Ready(); }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  int64_t period_;
  SMA ma_;
  double val_ = kNaN;
};

struct DMAValue {
  double dif = kNaN;
  double ama = kNaN;
};

// DIF = SMA(S) - SMA(L) of the closes; AMA = the M-bar simple average of DIF. NaN differences
// never enter the AMA average.
class DMA final : public Indicator {
 public:
  // Windows below 1 become 10, 50 and 10.
  DMA(int64_t short_window, int64_t long_window, int64_t ama_window);

  void DailyClose(double x) override;
  double Next(double x) override { return NextFull(x).dif; }
  bool Ready() const override { return short_.Ready() && long_.Ready() && ama_.Ready(); }
  double Value() const override { return Ready() ? current_.dif : kNaN; }
  LineKind Lines() const override { return LineKind::kDMA; }
  double LineAt(int i) const override { return i == 0 ? current_.dif : current_.ama; }

  // The live bar's lines (two NaNs until both price averages give a number).
  DMAValue NextFull(double x);
  // The current lines while ready, else two NaNs.
  DMAValue FullValue() const { return Ready() ? current_ : DMAValue{}; }

 private:
  SMA short_;
  SMA long_;
  SMA ama_;
  DMAValue current_;
};

// The mean of four simple averages of the closes.
class BBI final : public Indicator {
 public:
  // Windows below 1 become 3, 6, 12 and 24.
  BBI(int64_t w1, int64_t w2, int64_t w3, int64_t w4);

  void DailyClose(double x) override;
  double Next(double x) override;
  bool Ready() const override {
    return ma1_.Ready() && ma2_.Ready() && ma3_.Ready() && ma4_.Ready();
  }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  SMA ma1_;
  SMA ma2_;
  SMA ma3_;
  SMA ma4_;
  double val_ = kNaN;
};

// The share of the last N close-to-close steps that rose strictly, times 100.
class PSY final : public Indicator {
 public:
  explicit PSY(int64_t period);  // period >= 1

  void DailyClose(double x) override;
  double Next(double x) override;
  bool Ready() const override { return closes_.full(); }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  int64_t period_;
  Ring closes_;  // the newest N + 1 committed closes
  double val_ = kNaN;
};

// Volume on up-closes against volume on down-closes over the last N steps, the volume of flat
// steps split between both: (2 up + flat) / (2 down + flat) * 100. Each commit that holds a
// full window decides readiness anew, so a zero denominator makes the type unready again; fed
// through the close-only operations (volume 0) it never becomes ready.
class VR final : public OHLCVIndicator {
 public:
  explicit VR(int64_t period);  // period >= 1

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return ready_; }
  double Value() const override { return ready_ ? val_ : kNaN; }

 private:
  int64_t period_;
  Ring closes_;   // the newest N + 1 committed closes
  Ring volumes_;  // and their bars' volumes
  double val_ = kNaN;
  bool ready_ = false;
};

struct ARBRValue {
  double ar = kNaN;
  double br = kNaN;
};

// AR = sum(high - open) / sum(open - low) * 100 and BR = sum max(high - previous close, 0) /
// sum max(previous close - low, 0) * 100 over the last N bars. The first bar only records its
// close, so both lines start with the second bar.
class ARBR final : public OHLCVIndicator {
 public:
  explicit ARBR(int64_t period);  // period >= 1

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return ho_.full(); }
  double Value() const override { return Ready() ? current_.ar : kNaN; }
  LineKind Lines() const override { return LineKind::kARBR; }
  double LineAt(int i) const override { return i == 0 ? current_.ar : current_.br; }

  // The current lines while ready, else two NaNs.
  ARBRValue FullValue() const { return Ready() ? current_ : ARBRValue{}; }

 private:
  int64_t period_;
  // Per committed bar after the first: max(h - o, 0), max(o - l, 0), max(h - prevC, 0) and
  // max(prevC - l, 0); the N newest of each.
  Ring ho_;
  Ring ol_;
  Ring hc_;
  Ring cl_;
  double prev_c_ = 0;
  bool has_prev_ = false;
  ARBRValue current_;
};

}  // namespace tamor::indicators
