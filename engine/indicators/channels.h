// Three-line price channels: Keltner (an EMA of the close with bands a multiple of the average
// true range away) and Donchian (highest high, lowest low and their midpoint). Value() of both
// is the middle line.
//
// Readiness: Keltner once its EMA and its ATR are both ready (max(p, 2) commits); Donchian
// after p commits.
//
// Donchian's live value is the channel of the last p finished bars alone: the live bar's
// prices are not read, so a close above the live upper line is a breakout above the previous
// p highs. Before any commit the live channel is {0, 0, 0} (Value() is NaN until ready). A NaN
// in either window makes its line and the middle NaN.
#pragma once

#include <cstdint>

#include "engine/indicators/indicator.h"
#include "engine/indicators/ma.h"
#include "engine/indicators/trend.h"
#include "engine/indicators/window.h"

namespace tamor::indicators {

struct KeltnerValue {
  double upper = kNaN;
  double middle = kNaN;
  double lower = kNaN;
};

class Keltner final : public OHLCVIndicator {
 public:
  // period >= 1; the EMA's factor is 2 / (period + 1).
  Keltner(int64_t period, double multiplier);

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return ema_.Ready() && atr_.Ready(); }
  double Value() const override { return Ready() ? val_.middle : kNaN; }
  LineKind Lines() const override { return LineKind::kKeltner; }
  double LineAt(int i) const override;

  // The current lines while ready, else three NaNs.
  KeltnerValue KeltnerFull() const { return Ready() ? val_ : KeltnerValue{}; }

 private:
  double multiplier_;
  EMA ema_;
  ATR atr_;
  KeltnerValue val_{0, 0, 0};
};

struct DonchianValue {
  double upper = kNaN;
  double middle = kNaN;
  double lower = kNaN;
};

class Donchian final : public OHLCVIndicator {
 public:
  explicit Donchian(int64_t period);  // period >= 1

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  // Reads nothing of the live bar.
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return count_ >= period_; }
  double Value() const override { return Ready() ? val_.middle : kNaN; }
  LineKind Lines() const override { return LineKind::kDonchian; }
  double LineAt(int i) const override;

  // The current lines while ready, else three NaNs.
  DonchianValue DonchianFull() const { return Ready() ? val_ : DonchianValue{}; }

 private:
  int64_t period_;
  Ring highs_;  // the last p committed highs
  Ring lows_;
  DonchianValue committed_{0, 0, 0};  // the channel of the committed window
  DonchianValue val_{0, 0, 0};
  int64_t count_ = 0;
};

}  // namespace tamor::indicators
