#include "engine/indicators/volatility.h"

#include <cmath>
#include <memory>

#include "engine/indicators/builders.h"

namespace tamor::indicators {
namespace {

struct Stats {
  double mean;
  double sd;
};

// Mean and population standard deviation of a non-empty window, each sum taken oldest first.
template <class Window>
Stats PopulationStats(const Window& w) {
  const size_t n = w.size();
  double sum = 0;
  EachValue(w, [&](double v) { sum += v; });
  const double mean = sum / static_cast<double>(n);
  double ss = 0;
  EachValue(w, [&](double v) {
    const double d = v - mean;
    ss += d * d;
  });
  return {mean, std::sqrt(ss / static_cast<double>(n))};
}

template <class Window>
BollingerValue Bands(const Window& w, double k) {
  const Stats s = PopulationStats(w);
  const double width = k * s.sd;
  return {s.mean + width, s.mean, s.mean - width};
}

// ln(x / prev); NaN when either close is 0 or below, which makes the whole window's volatility
// NaN.
double LogReturn(double prev, double x) {
  if (prev <= 0 || x <= 0) return kNaN;
  return std::log(x / prev);
}

}  // namespace

// ---- Bollinger ----

Bollinger::Bollinger(int64_t period, double k_mult)
    : period_(period), k_mult_(k_mult), closes_(static_cast<size_t>(period - 1)) {}

BollingerValue Bollinger::NextFull(double x) {
  if (warmup_ < period_ - 1) return {};
  current_ = Bands(LiveTail(closes_, x, static_cast<size_t>(period_)), k_mult_);
  return current_;
}

void Bollinger::DailyClose(double x) {
  // The committed bands are the live computation on the state before this commit; before N - 1
  // commits that is three NaNs, which current_ already holds.
  if (warmup_ >= period_ - 1) {
    current_ = Bands(LiveTail(closes_, x, static_cast<size_t>(period_)), k_mult_);
  }
  closes_.Push(x);
  ++warmup_;
}

double Bollinger::LineAt(int i) const {
  switch (i) {
    case 0: return current_.upper;
    case 1: return current_.middle;
    default: return current_.lower;
  }
}

// ---- StdDev ----

StdDev::StdDev(int64_t period) : period_(period), buf_(static_cast<size_t>(period)) {}

void StdDev::DailyClose(double x) {
  buf_.Push(x);
  val_ = PopulationStats(buf_).sd;
}

double StdDev::Next(double x) {
  val_ = PopulationStats(LiveTail(buf_, x, static_cast<size_t>(period_))).sd;
  return val_;
}

// ---- HistoricalVolatility ----

namespace {

template <class Window>
double Volatility(const Window& returns, double sqrt_annual) {
  return PopulationStats(returns).sd * sqrt_annual * 100;
}

}  // namespace

HistoricalVolatility::HistoricalVolatility(int64_t period, int64_t annual_days)
    : period_(period),
      annual_days_(annual_days),
      sqrt_annual_(std::sqrt(static_cast<double>(annual_days))),
      returns_(static_cast<size_t>(period)) {}

void HistoricalVolatility::DailyClose(double x) {
  if (held_ > 0) returns_.Push(LogReturn(last_close_, x));
  last_close_ = x;
  if (held_ <= period_) ++held_;
  val_ = held_ < 2 ? kNaN : Volatility(returns_, sqrt_annual_);
}

double HistoricalVolatility::Next(double x) {
  if (held_ == 0) {  // a single close has no return
    val_ = kNaN;
    return val_;
  }
  const double r = LogReturn(last_close_, x);
  val_ = Volatility(LiveTail(returns_, r, static_cast<size_t>(period_)), sqrt_annual_);
  return val_;
}

// ---- builders ----

IndicatorPtr MakeBollinger(int64_t window, double k_mult) {
  return std::make_unique<Bollinger>(window, k_mult);
}
IndicatorPtr MakeStdDev(int64_t window) { return std::make_unique<StdDev>(window); }
IndicatorPtr MakeHistoricalVolatility(int64_t window, int64_t annual_days) {
  return std::make_unique<HistoricalVolatility>(window, annual_days);
}

}  // namespace tamor::indicators
