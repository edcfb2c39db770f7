// Trend and range indicators over the whole bar (high, low, close; never the open or volume):
// Wilder's directional movement system (ADX, also built as "DMI"), the average true range
// (ATR), the parabolic stop-and-reverse (SAR), the SuperTrend band and the Aroon pair. ATR is
// also a building block: SuperTrend and Keltner (channels.h) each own one by value.
//
// Readiness (bar k is evaluated live after k - 1 commits; p is the window):
//   ADX         after 2p + 1 commits: bars 2..p accumulate, bar p + 1 gives the first ADX (the
//               mean of the first p DX values), which is smoothed for another p bars
//   ATR         after p commits (the first true range is high - low)
//   SAR         after 2 commits
//   SuperTrend  after p commits (its ATR is ready and the bands are committed)
//   Aroon       after p commits; the window holds the last p + 1 bars
// What NextOHLCV returns is not gated by readiness (ATR's and ADX's live values during the
// warm-up follow their own formulas and are never shown); Value() and the lines are.
//
// SAR reverses by Wilder's penetration rule: a long phase ends when the bar's low reaches the
// stop in force before the bar, a short one when its high does. The new stop is then the
// extreme point of the phase that ended (after this bar's update) and the factor restarts at
// the step. A live bar that reverses shows the extreme point held before the bar.
//
// NaN prices reach the values through every true range, maximum, minimum and smoothed sum (a
// NaN smoothed range gives NaN lines, not the zero of an empty range), and a NaN basic band
// replaces SuperTrend's band; the other comparisons (directional movement, new extremes,
// reversals) treat them as not met.
#pragma once

#include <cstdint>

#include "engine/indicators/indicator.h"
#include "engine/indicators/window.h"

namespace tamor::indicators {

struct DMIValue {
  double plus_di = kNaN;
  double minus_di = kNaN;
  double adx = kNaN;
};

class ADX final : public OHLCVIndicator {
 public:
  explicit ADX(int64_t period);  // period >= 1

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return count_ > 2 * period_; }
  double Value() const override { return Ready() ? val_.adx : kNaN; }
  LineKind Lines() const override { return LineKind::kDMI; }
  double LineAt(int i) const override;

  // The current lines while ready, else three NaNs.
  DMIValue DMIFull() const { return Ready() ? val_ : DMIValue{}; }

 private:
  int64_t period_;
  double prev_h_ = 0;
  double prev_l_ = 0;
  double prev_c_ = 0;
  bool has_prev_ = false;
  double atr_smooth_ = 0;
  double pdm_smooth_ = 0;
  double mdm_smooth_ = 0;
  double adx_ = 0;     // committed ADX; 0 until bar p + 1
  double dx_sum_ = 0;  // the DX values of bars 2..p
  int64_t count_ = 0;
  DMIValue val_{0, 0, 0};
};

class ATR final : public OHLCVIndicator {
 public:
  explicit ATR(int64_t period);  // period >= 1

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  // The close-only live call has no range to offer before a commit: NaN, nothing stored.
  double Next(double close) override;
  bool Ready() const override { return count_ >= period_; }
  double Value() const override { return Ready() ? val_ : kNaN; }

  // The last computed value (committed or live), also before Ready().
  double Current() const { return val_; }

 private:
  int64_t period_;
  double prev_c_ = 0;
  bool has_prev_c_ = false;
  double atr_ = 0;
  int64_t count_ = 0;
  double val_ = 0;
};

class SAR final : public OHLCVIndicator {
 public:
  SAR(double af_step, double af_max);

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return count_ >= 2; }
  double Value() const override { return Ready() ? val_ : kNaN; }

  // Committed phase and acceleration: true while the stop is below the price.
  bool Bullish() const { return bull_; }
  double Acceleration() const { return af_; }

 private:
  // The stop this bar moves to within the phase, before any reversal.
  double TrailedStop(double high, double low) const;

  double af_step_;
  double af_max_;
  double sar_ = 0;
  double ep_ = 0;
  double af_;
  bool bull_ = false;
  double prev_h_ = 0;
  double prev_l_ = 0;
  double val_ = 0;
  int64_t count_ = 0;
};

class SuperTrend final : public OHLCVIndicator {
 public:
  SuperTrend(int64_t period, double multiplier);  // period >= 1

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return atr_.Ready() && has_prev_; }
  double Value() const override { return Ready() ? val_ : kNaN; }

  // The committed direction: +1 (the lower band is in force) or -1, with no readiness test.
  int Trend() const { return trend_; }

 private:
  struct Bands {
    double upper;
    double lower;
    int trend;
  };
  // The final bands and direction a bar with this range, close and ATR value would commit.
  Bands Step(double high, double low, double close, double atr) const;

  double multiplier_;
  ATR atr_;  // carries the window
  double upper_band_ = 0;
  double lower_band_ = 0;
  int trend_ = 1;
  double prev_close_ = 0;
  bool has_prev_ = false;  // bands committed at least once
  double val_ = 0;
};

struct AroonValue {
  double up = kNaN;
  double down = kNaN;
};

class Aroon final : public OHLCVIndicator {
 public:
  explicit Aroon(int64_t period);  // period >= 1

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return count_ >= period_; }
  double Value() const override { return Ready() ? val_.up : kNaN; }
  LineKind Lines() const override { return LineKind::kAroon; }
  double LineAt(int i) const override { return i == 0 ? val_.up : val_.down; }

  // The current lines while ready, else two NaNs.
  AroonValue AroonFull() const { return Ready() ? val_ : AroonValue{}; }

 private:
  int64_t period_;
  Ring highs_;  // the last p + 1 committed highs
  Ring lows_;
  AroonValue val_{0, 0};
  int64_t count_ = 0;
};

}  // namespace tamor::indicators
