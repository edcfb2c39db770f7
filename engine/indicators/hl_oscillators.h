// Oscillators that place the close within the recent high-low range or weigh buying pressure:
// the commodity channel index (CCI), Williams' %R, the China-market stochastic KDJ (with its J
// line), the slow stochastic Stoch and the ultimate oscillator UO. All read high, low and
// close, never the open or the volume.
//
// The range window of a bar is the last p bars up to and including it: for a live bar, the
// last p - 1 committed bars and the live one. So the live value of a bar equals the value its
// commit produces, for every type here.
//
// Readiness (p is the range window):
//   CCI, WilliamsR, KDJ  after p commits
//   Stoch                after p commits and once its D average is ready (d - 1 commits)
//   UO                   after p3 commits, the third window whatever its length
// Empty ranges: CCI 0 (also on a flat window whose mean rounds off its values), WilliamsR -50,
// KDJ's RSV and Stoch's raw %K 50, each UO window 0. A NaN anywhere in a range window makes
// the value NaN; KDJ's recursion and Stoch's D average keep it from then on.
#pragma once

#include <cstdint>

#include "engine/indicators/indicator.h"
#include "engine/indicators/ma.h"
#include "engine/indicators/window.h"

namespace tamor::indicators {

class CCI final : public OHLCVIndicator {
 public:
  explicit CCI(int64_t period);  // period >= 1

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return tp_buf_.full(); }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  int64_t period_;
  Ring tp_buf_;  // typical prices of the last p committed bars
  double val_ = 0;
};

class WilliamsR final : public OHLCVIndicator {
 public:
  explicit WilliamsR(int64_t period);  // period >= 1

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return count_ >= period_; }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  int64_t period_;
  Ring highs_;
  Ring lows_;
  double val_ = 0;
  int64_t count_ = 0;
};

struct KDJValue {
  double k = kNaN;
  double d = kNaN;
  double j = kNaN;
};

// K and D are smoothed from 50 on the very first bar, not from a first full window.
class KDJ final : public OHLCVIndicator {
 public:
  KDJ(int64_t n, int64_t k_smooth, int64_t d_smooth);  // all >= 1

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return count_ >= n_; }
  double Value() const override { return Ready() ? val_.k : kNaN; }
  LineKind Lines() const override { return LineKind::kKDJ; }
  double LineAt(int i) const override;

  // The current lines while ready, else three NaNs.
  KDJValue KDJFull() const { return Ready() ? val_ : KDJValue{}; }

 private:
  // K, D and J for a bar's RSV, from the committed K and D.
  KDJValue FromRSV(double rsv) const;

  int64_t n_;
  int64_t k_smooth_;
  int64_t d_smooth_;
  Ring highs_;
  Ring lows_;
  double k_ = 50;
  double d_ = 50;
  KDJValue val_{0, 0, 0};
  int64_t count_ = 0;
};

struct StochValue {
  double k = kNaN;
  double d = kNaN;
};

// K is the mean of the last k raw %K values (fewer during the warm-up); D a simple average of
// the committed K values.
class Stoch final : public OHLCVIndicator {
 public:
  Stoch(int64_t period, int64_t k_period, int64_t d_period);  // all >= 1

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return count_ >= period_ && d_sma_.Ready(); }
  double Value() const override { return Ready() ? val_.k : kNaN; }
  LineKind Lines() const override { return LineKind::kStoch; }
  double LineAt(int i) const override { return i == 0 ? val_.k : val_.d; }

  // The current lines while ready, else two NaNs.
  StochValue StochFull() const { return Ready() ? val_ : StochValue{}; }

 private:
  int64_t period_;
  int64_t k_period_;
  Ring highs_;
  Ring lows_;
  Ring k_buf_;  // the last k committed raw %K values
  SMA d_sma_;   // over the committed K values; carries the D window
  StochValue val_{0, 0};
  int64_t count_ = 0;
};

// 100 · (4·A1 + 2·A2 + A3) / 7 with Ai = ΣBP / ΣTR over the last pi bars: the weights go by
// position, so the first window weighs most whatever the lengths.
class UO final : public OHLCVIndicator {
 public:
  UO(int64_t p1, int64_t p2, int64_t p3);  // all >= 1

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return count_ >= p3_; }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  int64_t p1_;
  int64_t p2_;
  int64_t p3_;
  double prev_c_ = 0;
  bool has_prev_ = false;
  // Buying pressure and true range of the last max(p1, p2, p3) committed bars; each window
  // reads its newest pi of them.
  Ring bp_;
  Ring tr_;
  double val_ = 0;
  int64_t count_ = 0;
};

}  // namespace tamor::indicators
