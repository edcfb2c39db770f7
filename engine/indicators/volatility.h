// Close-based volatility: Bollinger bands, the standard deviation of the closes, and the
// annualised historical volatility of log returns. All use the population standard deviation
// (divided by the number of values) and recompute it over their window on every call, so a NaN
// close or a rounding error leaves with the window.
//
// Readiness with window N (bar k is evaluated live after k - 1 commits):
//   Bollinger             ready after N - 1 commits (lines NaN); first live value bar N
//   StdDev                ready after N commits;     first visible live value bar N + 1
//   HistoricalVolatility  ready after N + 1 commits; first visible live value bar N + 2
#pragma once

#include <cstdint>

#include "engine/indicators/indicator.h"
#include "engine/indicators/window.h"

namespace tamor::indicators {

struct BollingerValue {
  double upper = kNaN;
  double middle = kNaN;
  double lower = kNaN;
};

// Mean of the newest N closes plus and minus k standard deviations. The committed value of a
// bar is the live value computed for the same close just before the commit.
class Bollinger final : public Indicator {
 public:
  Bollinger(int64_t period, double k_mult);  // period >= 2

  void DailyClose(double x) override;
  double Next(double x) override { return NextFull(x).middle; }
  bool Ready() const override { return warmup_ >= period_ - 1; }
  double Value() const override { return Ready() ? current_.middle : kNaN; }
  LineKind Lines() const override { return LineKind::kBollinger; }
  double LineAt(int i) const override;

  // The live bar's bands (three NaNs before N - 1 commits).
  BollingerValue NextFull(double x);
  // The current bands while ready, else three NaNs.
  BollingerValue FullValue() const { return Ready() ? current_ : BollingerValue{}; }

 private:
  int64_t period_;
  double k_mult_;
  Ring closes_;  // the newest N - 1 committed closes
  BollingerValue current_;
  int64_t warmup_ = 0;
};

// Population standard deviation of the newest N closes.
class StdDev final : public Indicator {
 public:
  explicit StdDev(int64_t period);  // period >= 1

  void DailyClose(double x) override;
  double Next(double x) override;
  bool Ready() const override { return buf_.full(); }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  int64_t period_;
  Ring buf_;  // the newest N committed closes
  double val_ = kNaN;
};

// Population standard deviation of the log returns between the newest N + 1 closes, times
// sqrt(annual days) times 100. Any close of 0 or below in the window gives NaN. The returns
// between committed closes are kept rather than taken again on every call; each is the same
// ln(c / previous c) the window would give.
class HistoricalVolatility final : public Indicator {
 public:
  HistoricalVolatility(int64_t period, int64_t annual_days);  // both >= 1

  void DailyClose(double x) override;
  double Next(double x) override;
  bool Ready() const override { return held_ == period_ + 1; }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  int64_t period_;
  int64_t annual_days_;
  double sqrt_annual_;
  int64_t held_ = 0;       // closes in the window, at most N + 1
  double last_close_ = 0;  // the newest committed close, while held_ > 0
  Ring returns_;           // the returns between the held closes, at most N
  double val_ = kNaN;
};

}  // namespace tamor::indicators
