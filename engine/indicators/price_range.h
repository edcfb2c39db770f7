// Small numeric helpers shared by the whole-bar families (trend, high-low oscillators, price
// channels, volume): extremes of a window, true range, sums and means in window order.
//
// Windows are anything with size() and operator[] read oldest first: a Ring, or a LiveTail of
// one. A NaN anywhere in a window makes its extreme NaN: a plain comparison scan would keep or
// drop the NaN depending on where it sits, so a missing price would vanish from the value.
#pragma once

#include <cmath>
#include <cstddef>

#include "engine/indicators/indicator.h"
#include "engine/indicators/window.h"

namespace tamor::indicators {

// max(d, 0) that keeps a NaN instead of turning it into 0.
inline double PositivePart(double d) { return std::isnan(d) ? d : (d > 0 ? d : 0.0); }

// The larger and the smaller of two numbers; NaN when either is NaN.
inline double MaxOf(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  return a < b ? b : a;
}
inline double MinOf(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  return b < a ? b : a;
}

// max(high − low, |high − prev_close|, |low − prev_close|).
inline double TrueRange(double high, double low, double prev_close) {
  return MaxOf(high - low, MaxOf(std::fabs(high - prev_close), std::fabs(low - prev_close)));
}

// Highest and lowest value of a non-empty window; NaN when any value is NaN.
template <class Window>
double Highest(const Window& w) {
  double hi = kNaN;
  bool first = true;
  EachValue(w, [&](double v) {
    hi = first ? v : MaxOf(hi, v);
    first = false;
  });
  return hi;
}
template <class Window>
double Lowest(const Window& w) {
  double lo = kNaN;
  bool first = true;
  EachValue(w, [&](double v) {
    lo = first ? v : MinOf(lo, v);
    first = false;
  });
  return lo;
}

// Sum of a window, oldest first.
template <class Window>
double Sum(const Window& w) {
  double s = 0;
  EachValue(w, [&](double v) { s += v; });
  return s;
}

// Mean of the values held (NaN for an empty window).
template <class Window>
double Mean(const Window& w) {
  if (w.size() == 0) return kNaN;
  return Sum(w) / static_cast<double>(w.size());
}

// The stochastic position of close within [low, high] in percent; 50 when the range is empty.
inline double PercentOfRange(double close, double highest, double lowest) {
  const double range = highest - lowest;
  if (range == 0) return 50;
  return 100 * (close - lowest) / range;
}

}  // namespace tamor::indicators
