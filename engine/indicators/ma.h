// The moving averages: simple (SMA), exponential (EMA), linearly weighted (WMA), and the double
// and triple exponential averages (DEMA, TEMA). SMA and EMA are also the building blocks of
// other types, which hold them by value and call exactly the operations below.
//
// Readiness with window N >= 2 (bar k is evaluated live after k - 1 commits):
//   SMA              ready after N - 1 commits; first live value bar N, first committed commit N
//   EMA, DEMA, TEMA  ready after N commits;     first live value bar N + 1, committed commit N
//   WMA              ready after N commits;     first live value bar N + 1, committed commit N
// A committed NaN stays in an SMA's running sum and an EMA's smoothed value for good; it leaves
// a WMA with its window.
#pragma once

#include <cstdint>

#include "engine/indicators/indicator.h"
#include "engine/indicators/window.h"

namespace tamor::indicators {

// Simple average of the newest N closes, kept as a running sum that is only ever added to and
// subtracted from (never recomputed from the window).
class SMA final : public Indicator {
 public:
  explicit SMA(int64_t period);  // period >= 1

  void DailyClose(double x) override;
  double Next(double x) override;
  // DailyClose(x) right after Next(x), with no commit between: takes the average that call
  // computed instead of dividing again.
  void CommitLive(double x);
  // True once the live bar completes the first window: after N - 1 commits.
  bool Ready() const override { return warmup_ >= period_ - 1; }
  double Value() const override { return cur_set_ ? current_ : kNaN; }

  // The last computed average (committed or live) and whether one was computed yet.
  double Current() const { return current_; }
  bool CurrentSet() const { return cur_set_; }
  int64_t period() const { return period_; }

 private:
  int64_t period_;
  Ring closes_;  // after a completed window: the N - 1 newest closes
  double past_sum_ = 0;
  double current_ = 0;
  int64_t warmup_ = 0;
  bool cur_set_ = false;
};

// Exponential average seeded with the first close (not with a simple average).
class EMA final : public Indicator {
 public:
  EMA(int64_t period, double alpha);  // period >= 1

  void DailyClose(double x) override;
  double Next(double x) override;
  // DailyClose(x) right after Next(x), with no commit between: takes that call's average.
  void CommitLive(double x);
  // After max(N, 2) commits: the seeding commit never makes it ready.
  bool Ready() const override { return is_ready_; }
  double Value() const override { return is_ready_ ? current_ : kNaN; }

  // The last computed average (committed or live), also before Ready().
  double Current() const { return current_; }
  int64_t period() const { return period_; }
  double alpha() const { return alpha_; }

 private:
  int64_t period_;
  double alpha_;
  double prev_ema_ = 0;
  double current_ = 0;
  int64_t warmup_ = 0;
  bool is_ready_ = false;
};

// Weighted mean of the newest N closes with weights 1 (oldest) .. n (newest).
class WMA final : public Indicator {
 public:
  explicit WMA(int64_t period);  // period >= 1

  void DailyClose(double x) override;
  double Next(double x) override;
  // DailyClose(x) right after Next(x), with no commit between: the window that call weighed is
  // the one the commit holds, so its mean is taken instead of weighing it again.
  void CommitLive(double x);
  bool Ready() const override { return ready_; }
  double Value() const override { return ready_ ? val_ : kNaN; }

 private:
  int64_t period_;
  Ring buf_;
  double val_ = 0;
  bool ready_ = false;
};

// 2·EMA(x) − EMA(EMA(x)); both averages are fed from the first bar on.
class DEMA final : public Indicator {
 public:
  DEMA(int64_t period, double alpha);

  void DailyClose(double x) override;
  double Next(double x) override;
  bool Ready() const override { return ema2_.Ready(); }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  int64_t period_;  // kept as built; the averages carry the window
  EMA ema1_;
  EMA ema2_;
  double val_ = 0;
};

// 3·EMA1 − 3·EMA2 + EMA3 of the chained averages; all three fed from the first bar on.
class TEMA final : public Indicator {
 public:
  TEMA(int64_t period, double alpha);

  void DailyClose(double x) override;
  double Next(double x) override;
  bool Ready() const override { return ema3_.Ready(); }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  int64_t period_;
  EMA ema1_;
  EMA ema2_;
  EMA ema3_;
  double val_ = 0;
};

// The live step and the commit that follows it are called once per bar per instance; they are
// defined here so that a caller holding the concrete type inlines them.

inline void SMA::CommitLive(double x) {
  // Next computed the average exactly when this commit completes a window: (past + x) / N is
  // the sum the commit forms, divided the same way.
  if (warmup_ < period_ - 1) {
    DailyClose(x);
    return;
  }
  closes_.Push(x);
  past_sum_ += x;
  ++warmup_;
  if (static_cast<int64_t>(closes_.size()) == period_) {
    past_sum_ -= closes_.Oldest();
    closes_.PopOldest();
  }
}

inline double SMA::Next(double x) {
  if (warmup_ < period_ - 1) return kNaN;
  current_ = (past_sum_ + x) / static_cast<double>(period_);
  cur_set_ = true;
  return current_;
}

inline void EMA::CommitLive(double x) {
  if (!is_ready_) {
    DailyClose(x);
    return;
  }
  prev_ema_ = current_;
  ++warmup_;
}

inline double EMA::Next(double x) {
  if (!is_ready_) return kNaN;
  current_ = alpha_ * x + (1 - alpha_) * prev_ema_;
  return current_;
}

}  // namespace tamor::indicators
