// Close-based oscillators: RSI (Wilder), MACD, Momentum, ROC, TRIX and the stochastic of the
// RSI. MACD, TRIX and StochRSI are built from the averages of ma.h and call exactly their
// commit and live operations; StochRSI holds an RSI of this file. Percentages are 0..100.
//
// Readiness (bar k is evaluated live after k - 1 commits):
//   RSI(N)              ready after N commits; first live value bar N + 1
//   MACD(12, 26, 9)     ready after 34 commits (the signal starts when the slower average is
//                       ready); first live value bar 35
//   Momentum, ROC (N)   ready after N + 1 commits; first visible live value bar N + 2
//   TRIX(N >= 2)        ready after N commits; Value() a number from the next live bar on
//   StochRSI(14,14,3,3) ready after 30 commits with D still NaN; both lines on bar 31
//
// Zero divisors: RSI reads 100 when the average loss is 0; ROC and TRIX give 0 on a zero base,
// committed and live alike; StochRSI gives K = 0 on a flat window. A NaN close propagates; a
// NaN inside StochRSI's window makes its raw stochastic NaN.
#pragma once

#include <cstdint>

#include "engine/indicators/indicator.h"
#include "engine/indicators/ma.h"
#include "engine/indicators/price_range.h"
#include "engine/indicators/window.h"

namespace tamor::indicators {

// Wilder's RSI. A previous close of exactly 0 means "none": the first commit, and the commit
// after a committed close of 0, only record their close (they still count towards warm-up), so
// the seed averages are the first N - 1 changes divided by N.
class RSI final : public Indicator {
 public:
  explicit RSI(int64_t period);  // period >= 2

  void DailyClose(double x) override;
  double Next(double x) override;
  // DailyClose(x) right after Next(x), with no commit between: takes the averages and the
  // value that call computed (the same products, sums and quotients).
  void CommitLive(double x);
  bool Ready() const override { return is_ready_; }
  double Value() const override { return is_ready_ ? current_ : kNaN; }

  // The last computed value (committed or live).
  double Current() const { return current_; }

  // The index of the two averages: 100 when there is no loss.
  static double ValueOf(double avg_gain, double avg_loss) {
    if (avg_loss == 0) return 100;
    return 100 - 100 / (1 + avg_gain / avg_loss);
  }

 private:
  int64_t period_;
  double prev_close_ = 0;
  double avg_gain_ = 0;
  double avg_loss_ = 0;
  double current_ = 0;
  int64_t warmup_ = 0;
  double init_gain_ = 0;
  double init_loss_ = 0;
  // The averages of the last Next that computed a value.
  double live_gain_ = 0;
  double live_loss_ = 0;
  bool is_ready_ = false;
};

struct MACDValue {
  double macd = kNaN;
  double signal = kNaN;
  double histogram = kNaN;  // macd - signal, not doubled
};

// MACD = EMA(fast) - EMA(slow); its signal EMA receives its first input on the commit on which
// the later of the two averages becomes ready.
class MACD final : public Indicator {
 public:
  MACD(int64_t fast, int64_t slow, int64_t signal);  // windows >= 1; factors 2 / (window + 1)

  void DailyClose(double x) override;
  double Next(double x) override { return NextFull(x).macd; }
  bool Ready() const override { return fast_.Ready() && slow_.Ready() && signal_.Ready(); }
  double Value() const override { return Ready() ? current_.macd : kNaN; }
  LineKind Lines() const override { return LineKind::kMACD; }
  double LineAt(int i) const override;

  // The live bar's three lines (three NaNs while fast or slow is not ready).
  MACDValue NextFull(double x);
  // The current lines while ready, else three NaNs.
  MACDValue FullValue() const { return Ready() ? current_ : MACDValue{}; }

 private:
  EMA fast_;
  EMA slow_;
  EMA signal_;
  MACDValue current_;
};

// Momentum and ROC: a function of the close x and the close N bars before it (the base).
// Both keep the newest N + 1 committed closes and turn ready after N + 1 commits; a live call
// needs N of them.
template <double (*F)(double x, double base)>
class LagIndicator final : public Indicator {
 public:
  explicit LagIndicator(int64_t period)  // period >= 1
      : period_(period), buf_(static_cast<size_t>(period) + 1) {}

  void DailyClose(double x) override {
    buf_.Push(x);
    if (buf_.full()) val_ = F(x, buf_.Oldest());
  }
  double Next(double x) override {
    const size_t n = static_cast<size_t>(period_);
    if (buf_.size() < n) return kNaN;
    val_ = F(x, buf_[buf_.size() - n]);
    return val_;
  }
  bool Ready() const override { return buf_.full(); }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  int64_t period_;
  Ring buf_;
  double val_ = kNaN;
};

// x - base.
double PriceDifference(double x, double base);
// (x - base) / base * 100; 0 when the base is 0, committed and live alike.
double PercentChange(double x, double base);

using Momentum = LagIndicator<PriceDifference>;
using ROC = LagIndicator<PercentChange>;

// Percentage change of a triple EMA from one commit to the next; the three averages are fed
// from the first bar on, each with the previous one's current value.
class TRIX final : public Indicator {
 public:
  TRIX(int64_t period, double alpha);

  void DailyClose(double x) override;
  double Next(double x) override;
  bool Ready() const override { return has_first_ && ema3_.Ready(); }
  double Value() const override { return val_ready_ ? val_ : kNaN; }

 private:
  int64_t period_;  // kept as built; the averages carry the window
  EMA ema1_;
  EMA ema2_;
  EMA ema3_;
  double prev_ema3_ = 0;
  double val_ = kNaN;
  bool has_first_ = false;
  bool val_ready_ = false;
};

struct StochRSIValue {
  double k = kNaN;
  double d = kNaN;
};

// The stochastic of the RSI over S values, smoothed by an SMA of K (the K line) and that by an
// SMA of D (the D line).
class StochRSI final : public Indicator {
 public:
  // The RSI's own window is raised to 2; K or D windows below 1 become 3; stoch_window >= 1.
  StochRSI(int64_t rsi_window, int64_t stoch_window, int64_t k_window, int64_t d_window);

  void DailyClose(double x) override;
  double Next(double x) override { return NextFull(x).k; }
  bool Ready() const override { return k_sma_.Ready() && d_sma_.Ready(); }
  double Value() const override { return Ready() ? val_.k : kNaN; }
  LineKind Lines() const override { return LineKind::kStochRSI; }
  double LineAt(int i) const override { return i == 0 ? val_.k : val_.d; }

  // The live bar's lines; K is NaN until the K average is ready, D until the D average is.
  StochRSIValue NextFull(double x);
  // The current lines while ready, else two NaNs.
  StochRSIValue StochRSIFull() const { return Ready() ? val_ : StochRSIValue{}; }

 private:
  int64_t rsi_period_;  // as passed to the constructor
  int64_t stoch_period_;
  int64_t k_period_;
  int64_t d_period_;
  RSI rsi_;
  Ring rsi_window_;  // the newest D + S + K committed RSI values
  SMA k_sma_;
  SMA d_sma_;
  StochRSIValue val_;
};

// Called once per bar per instance; here so that a caller holding the type inlines them.
inline double RSI::Next(double x) {
  if (!is_ready_ || prev_close_ == 0) return kNaN;
  const double n = static_cast<double>(period_);
  const double ag = (avg_gain_ * (n - 1) + PositivePart(x - prev_close_)) / n;
  const double al = (avg_loss_ * (n - 1) + PositivePart(prev_close_ - x)) / n;
  live_gain_ = ag;
  live_loss_ = al;
  current_ = ValueOf(ag, al);
  return current_;
}

inline void RSI::CommitLive(double x) {
  // Next computed a value exactly when the commit takes the smoothing branch.
  if (!is_ready_ || prev_close_ == 0) {
    DailyClose(x);
    return;
  }
  ++warmup_;
  avg_gain_ = live_gain_;
  avg_loss_ = live_loss_;
  prev_close_ = x;
}

}  // namespace tamor::indicators
