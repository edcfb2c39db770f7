/*
 * Implements the commits of RSI, MACD, TRIX and StochRSI, the live steps not inlined in the
 * header, the base functions of Momentum and ROC, and the factory builders. Each DailyClose
 * commits the averages it holds, then derives its value from their Current(); each live call runs
 * the same chain through the inner Next calls, which change current values but not committed
 * averages, so one live call per bar can precede the commit.
 */
#include "engine/indicators/oscillators.h"

#include <cmath>
#include <memory>

#include "engine/indicators/builders.h"
#include "engine/indicators/price_range.h"

namespace tamor::indicators {
double PriceDifference(double x, double base) { return x - base; }

// A zero base gives 0 rather than a division by zero.
double PercentChange(double x, double base) {
  if (base == 0) return 0;
  return (x - base) / base * 100;
}

// ---- RSI ----

RSI::RSI(int64_t period) : period_(period) {}

void RSI::DailyClose(double x) {
  // NaN == 0 is false, so a NaN close never takes this branch: its change, and every later one, is
  // NaN. An early return leaves current_, so Value() keeps the previous value.
  if (prev_close_ == 0) {
    prev_close_ = x;
    ++warmup_;
    return;
  }
  const double gain = PositivePart(x - prev_close_);
  const double loss = PositivePart(prev_close_ - x);
  ++warmup_;
  const double n = static_cast<double>(period_);
  // The products and sums match Next's, so CommitLive can take Next's averages in place of this
  // step. Example, N = 3, average gain 1, new gain 4: (2 * 1 + 4) / 3 = 2.
  if (is_ready_) {
    avg_gain_ = ((n - 1) * avg_gain_ + gain) / n;
    avg_loss_ = ((n - 1) * avg_loss_ + loss) / n;
  } else {
    init_gain_ += gain;
    init_loss_ += loss;
    if (warmup_ >= period_) {
      avg_gain_ = init_gain_ / n;
      avg_loss_ = init_loss_ / n;
      is_ready_ = true;
    }
  }
  prev_close_ = x;
  if (is_ready_) current_ = RSI::ValueOf(avg_gain_, avg_loss_);
}

// ---- MACD ----

namespace {
double AlphaOf(int64_t window) { return 2.0 / static_cast<double>(window + 1); }
}  // namespace

MACD::MACD(int64_t fast, int64_t slow, int64_t signal)
    : fast_(fast, AlphaOf(fast)), slow_(slow, AlphaOf(slow)), signal_(signal, AlphaOf(signal)) {}

void MACD::DailyClose(double x) {
  fast_.DailyClose(x);
  slow_.DailyClose(x);
  // The signal is committed only once both averages are ready, so its warm-up starts there: with
  // 12, 26, 9 it gets its first input at commit 26 and turns ready on commit 34.
  if (!fast_.Ready() || !slow_.Ready()) return;
  const double m = fast_.Current() - slow_.Current();
  signal_.DailyClose(m);
  const double sg = signal_.Ready() ? signal_.Value() : kNaN;
  current_ = {m, sg, signal_.Ready() ? m - sg : kNaN};
}

MACDValue MACD::NextFull(double x) {
  const double f = fast_.Next(x);
  const double s = slow_.Next(x);
  // Before then the result is three NaNs and current_ keeps the committed lines; afterwards
  // current_ holds the live lines, which LineAt reports until the next commit.
  if (!fast_.Ready() || !slow_.Ready()) return {};
  const double m = f - s;
  const double sg = signal_.Next(m);
  current_ = {m, sg, signal_.Ready() ? m - sg : kNaN};
  return current_;
}

double MACD::LineAt(int i) const {
  switch (i) {
    case 0: return current_.macd;
    case 1: return current_.signal;
    default: return current_.histogram;
  }
}

// ---- TRIX ----

TRIX::TRIX(int64_t period, double alpha)
    : period_(period), ema1_(period, alpha), ema2_(period, alpha), ema3_(period, alpha) {}

void TRIX::DailyClose(double x) {
  ema1_.DailyClose(x);
  // Each average takes the previous one's Current(), which is set from its seeding commit on, so
  // all three warm up together.
  ema2_.DailyClose(ema1_.Current());
  ema3_.DailyClose(ema2_.Current());
  if (!ema3_.Ready()) return;
  const double t = ema3_.Current();
  // The commit on which the third average turns ready only records a base; a number follows on the
  // next live call or commit.
  if (has_first_) {
    val_ = PercentChange(t, prev_ema3_);
    val_ready_ = true;
  }
  prev_ema3_ = t;
  has_first_ = true;
}

double TRIX::Next(double x) {
  const double a = ema1_.Next(x);
  const double b = ema2_.Next(a);
  const double c = ema3_.Next(b);
  if (!ema3_.Ready() || !has_first_) return kNaN;
  val_ = PercentChange(c, prev_ema3_);
  val_ready_ = true;
  return val_;
}

// ---- StochRSI ----

namespace {

// (newest - lo) / (hi - lo) * 100 over the S newest values of w; 0 on a flat window, NaN when
// w holds fewer than S values or any of them is NaN.
template <class Window>
double RawStochastic(const Window& w, size_t s) {
  const size_t n = w.size();
  if (n < s || s == 0) return kNaN;
  double lo = w[n - s];
  double hi = lo;
  for (size_t i = n - s; i < n; ++i) {
    const double v = w[i];
    if (std::isnan(v)) return kNaN;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  if (hi == lo) return 0;
  // Example, values 20, 50, 40 with S = 3: (40 - 20) / (50 - 20) * 100 = 66.67.
  return (w[n - 1] - lo) / (hi - lo) * 100;
}

int64_t OrThree(int64_t w) { return w < 1 ? 3 : w; }

}  // namespace

// rsi_window_ and the SMAs read d_period_, stoch_period_ and k_period_, which are declared before
// them and so already set.
StochRSI::StochRSI(int64_t rsi_window, int64_t stoch_window, int64_t k_window, int64_t d_window)
    : rsi_period_(rsi_window),
      stoch_period_(stoch_window),
      k_period_(OrThree(k_window)),
      d_period_(OrThree(d_window)),
      rsi_(rsi_window < 2 ? 2 : rsi_window),
      rsi_window_(static_cast<size_t>(d_period_ + stoch_period_ + k_period_)),
      k_sma_(k_period_),
      d_sma_(d_period_) {}

void StochRSI::DailyClose(double x) {
  rsi_.DailyClose(x);
  if (!rsi_.Ready()) return;
  rsi_window_.Push(rsi_.Current());
  const size_t s = static_cast<size_t>(stoch_period_);
  const double raw = RawStochastic(rsi_window_, s);
  if (std::isnan(raw)) {
    // A NaN RSI (after a NaN close it stays NaN) shows as NaN lines, not as the last K and D.
    if (rsi_window_.size() >= s) val_ = {};
    return;
  }
  k_sma_.DailyClose(raw);
  const double k = k_sma_.CurrentSet() ? k_sma_.Current() : kNaN;
  // With 14, 14, 3, 3 the first raw value comes at commit 27; K turns ready after commit 28 but
  // has no average until 29, and the isnan check keeps that NaN out of D's running sum, where it
  // would stay. D gets commits 29 and 30 and is ready with no value yet.
  if (k_sma_.Ready() && !std::isnan(k)) d_sma_.DailyClose(k);
  const double d = d_sma_.CurrentSet() ? d_sma_.Current() : kNaN;
  val_ = {k, d};
}

StochRSIValue StochRSI::NextFull(double x) {
  const double r = rsi_.Next(x);
  if (std::isnan(r)) return {};
  const size_t s = static_cast<size_t>(stoch_period_);
  const double raw = RawStochastic(LiveTail(rsi_window_, r, s), s);
  // D's Next stays NaN until D is ready.
  if (std::isnan(raw) || !k_sma_.Ready()) return {};
  const double k = k_sma_.Next(raw);
  const double d = d_sma_.Next(k);
  val_ = {k, d};
  return val_;
}

// ---- builders ----

IndicatorPtr MakeRSI(int64_t window) { return std::make_unique<RSI>(window); }
IndicatorPtr MakeMACD(int64_t fast, int64_t slow, int64_t signal) {
  return std::make_unique<MACD>(fast, slow, signal);
}
IndicatorPtr MakeMomentum(int64_t window) { return std::make_unique<Momentum>(window); }
IndicatorPtr MakeROC(int64_t window) { return std::make_unique<ROC>(window); }
IndicatorPtr MakeTRIX(int64_t window, double alpha) {
  return std::make_unique<TRIX>(window, alpha);
}
// Only StochRSI's constructor changes windows; the other builders pass them as given.
IndicatorPtr MakeStochRSI(int64_t rsi_window, int64_t stoch_window, int64_t k_window,
                          int64_t d_window) {
  return std::make_unique<StochRSI>(rsi_window, stoch_window, k_window, d_window);
}

}  // namespace tamor::indicators
