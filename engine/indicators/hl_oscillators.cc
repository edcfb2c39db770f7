/*
 * Computes five high-low oscillators, each keeping its committed bars in fixed-length rings.
 * DailyCloseOHLCV pushes the bar into the rings and recomputes val_. NextOHLCV instead passes
 * LiveTail the ring, the live bar's value and the window length, and computes from that without
 * touching the rings, so a live value matches what committing the same bar would give. KDJ carries
 * its smoothed k_ and d_ across commits, and only DailyCloseOHLCV updates them. UO keeps the
 * previous committed close for its buying-pressure and true-range floors.
 */
#include "engine/indicators/hl_oscillators.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "engine/indicators/builders.h"
#include "engine/indicators/price_range.h"

namespace tamor::indicators {
namespace {

double TypicalPrice(double high, double low, double close) { return (high + low + close) / 3; }

// (TP − M) / (0.015 · MD) of the newest typical price against the window's mean M and mean
// deviation MD. A window of equal values reads 0 even where the mean has rounded off them: the
// difference would then be a rounding residue divided by another.
template <class Window>
double CCIOf(const Window& tp) {
  const size_t n = tp.size();
  const double last = tp[n - 1];
  const double mean = Mean(tp);
  double dev = 0;
  bool flat = true;
  for (size_t i = 0; i < n; ++i) {
    dev += std::fabs(tp[i] - mean);
    flat = flat && tp[i] == last;
  }
  const double md = dev / static_cast<double>(n);
  // A NaN in the window makes md NaN and flat false, since NaN never compares equal, so the
  // division below yields NaN rather than 0.
  if (md == 0 || flat) return 0;
  return (last - mean) / (0.015 * md);
}

template <class Window>
double WilliamsROf(const Window& highs, const Window& lows, double close) {
  const double hh = Highest(highs);
  const double ll = Lowest(lows);
  const double range = hh - ll;
  // Example: highs 12, 11, 10, lows 8, 9, 9 and close 11 give hh 12, ll 8, range 4, so -100 · 1 /
  // 4 = -25.
  if (range == 0) return -50;
  return -100 * (hh - close) / range;
}

}  // namespace

CCI::CCI(int64_t period) : period_(period), tp_buf_(static_cast<size_t>(period)) {}

void CCI::DailyCloseOHLCV(double, double high, double low, double close, double) {
  tp_buf_.Push(TypicalPrice(high, low, close));
  val_ = CCIOf(tp_buf_);
}

double CCI::NextOHLCV(double, double high, double low, double close, double) {
  val_ = CCIOf(LiveTail(tp_buf_, TypicalPrice(high, low, close), static_cast<size_t>(period_)));
  return val_;
}

WilliamsR::WilliamsR(int64_t period)
    : period_(period), highs_(static_cast<size_t>(period)), lows_(static_cast<size_t>(period)) {}

void WilliamsR::DailyCloseOHLCV(double, double high, double low, double close, double) {
  highs_.Push(high);
  lows_.Push(low);
  val_ = WilliamsROf(highs_, lows_, close);
  ++count_;
}

double WilliamsR::NextOHLCV(double, double high, double low, double close, double) {
  const size_t n = static_cast<size_t>(period_);
  val_ = WilliamsROf(LiveTail(highs_, high, n), LiveTail(lows_, low, n), close);
  return val_;
}

KDJ::KDJ(int64_t n, int64_t k_smooth, int64_t d_smooth)
    : n_(n),
      k_smooth_(k_smooth),
      d_smooth_(d_smooth),
      highs_(static_cast<size_t>(n)),
      lows_(static_cast<size_t>(n)) {}

KDJValue KDJ::FromRSV(double rsv) const {
  const double ks = static_cast<double>(k_smooth_);
  const double ds = static_cast<double>(d_smooth_);
  // Smooths from the committed k_ and d_, not from val_, so repeated live calls never compound.
  // With ks = 3, k_ = 50 and rsv = 100: K = 2/3 · 50 + 100/3 ≈ 66.67.
  const double k = (1 - 1 / ks) * k_ + rsv / ks;
  const double d = (1 - 1 / ds) * d_ + k / ds;
  return {k, d, 3 * k - 2 * d};
}

void KDJ::DailyCloseOHLCV(double, double high, double low, double close, double) {
  highs_.Push(high);
  lows_.Push(low);
  val_ = FromRSV(PercentOfRange(close, Highest(highs_), Lowest(lows_)));
  // Only a commit advances the recursion state. Because it starts from 50 on the first bar, K and
  // D are already smoothed by the time count_ reaches n_.
  k_ = val_.k;
  d_ = val_.d;
  ++count_;
}

double KDJ::NextOHLCV(double, double high, double low, double close, double) {
  const size_t n = static_cast<size_t>(n_);
  val_ = FromRSV(PercentOfRange(close, Highest(LiveTail(highs_, high, n)),
                                Lowest(LiveTail(lows_, low, n))));
  return val_.k;
}

double KDJ::LineAt(int i) const {
  switch (i) {
    case 0: return val_.k;
    case 1: return val_.d;
    default: return val_.j;
  }
}

Stoch::Stoch(int64_t period, int64_t k_period, int64_t d_period)
    : period_(period),
      k_period_(k_period),
      highs_(static_cast<size_t>(period)),
      lows_(static_cast<size_t>(period)),
      k_buf_(static_cast<size_t>(k_period)),
      d_sma_(d_period) {}

void Stoch::DailyCloseOHLCV(double, double high, double low, double close, double) {
  highs_.Push(high);
  lows_.Push(low);
  k_buf_.Push(PercentOfRange(close, Highest(highs_), Lowest(lows_)));
  // K is the mean of whatever raw values k_buf_ holds, which can be fewer than k_period_ early on.
  const double k = Mean(k_buf_);
  // Only committed K values enter the D average; NextOHLCV feeds the live K through d_sma_.Next
  // instead.
  d_sma_.DailyClose(k);
  val_ = {k, d_sma_.Value()};
  ++count_;
}

double Stoch::NextOHLCV(double, double high, double low, double close, double) {
  const size_t n = static_cast<size_t>(period_);
  const double raw = PercentOfRange(close, Highest(LiveTail(highs_, high, n)),
                                    Lowest(LiveTail(lows_, low, n)));
  const double k = Mean(LiveTail(k_buf_, raw, static_cast<size_t>(k_period_)));
  val_ = {k, d_sma_.Next(k)};
  return k;
}

namespace {

// 100 · (4·A1 + 2·A2 + A3) / 7, Ai = ΣBP / ΣTR over the newest pi bars (0 when ΣTR is 0). One
// pass over the longest window feeds all six sums, each still added oldest first.
template <class Window>
double UOOf(const Window& bp, const Window& tr, const std::array<int64_t, 3>& lengths) {
  const size_t n = bp.size();
  std::array<size_t, 3> from{};
  for (size_t k = 0; k < 3; ++k) {
    const size_t m = static_cast<size_t>(lengths[k]);
    // Index of the oldest bar in window k. Example with lengths {2, 3, 4} and n = 4: from = {2, 1,
    // 0}. If fewer bars are held than a window needs, it starts at 0.
    from[k] = n > m ? n - m : 0;
  }
  std::array<double, 3> bp_sum{};
  std::array<double, 3> tr_sum{};
  // Starting at the smallest from visits the longest window once. Each index is added to every
  // window that covers it, in oldest-first order.
  for (size_t i = std::min({from[0], from[1], from[2]}); i < n; ++i) {
    const double b = bp[i];
    const double t = tr[i];
    for (size_t k = 0; k < 3; ++k) {
      if (i >= from[k]) {
        bp_sum[k] += b;
        tr_sum[k] += t;
      }
    }
  }
  std::array<double, 3> a{};
  // A window whose true ranges sum to 0 contributes 0, so a flat series reads 0.
  for (size_t k = 0; k < 3; ++k) a[k] = tr_sum[k] == 0 ? 0 : bp_sum[k] / tr_sum[k];
  return 100 * (4 * a[0] + 2 * a[1] + a[2]) / 7;
}

}  // namespace

UO::UO(int64_t p1, int64_t p2, int64_t p3)
    : p1_(p1),
      p2_(p2),
      p3_(p3),
      bp_(static_cast<size_t>(std::max({p1, p2, p3}))),
      tr_(static_cast<size_t>(std::max({p1, p2, p3}))) {}

void UO::DailyCloseOHLCV(double, double high, double low, double close, double) {
  // The first bar has no previous close and uses its own. Example: high 12, low 8, close 11 gives
  // BP 3 and TR 4.
  const double prev = has_prev_ ? prev_c_ : close;
  const double floor = MinOf(low, prev);
  bp_.Push(close - floor);
  tr_.Push(MaxOf(high, prev) - floor);
  val_ = UOOf(bp_, tr_, {p1_, p2_, p3_});
  prev_c_ = close;
  has_prev_ = true;
  ++count_;
}

double UO::NextOHLCV(double, double high, double low, double close, double) {
  const double prev = has_prev_ ? prev_c_ : close;
  const double floor = MinOf(low, prev);
  // The ring's capacity is the longest window, so the live tail covers all three windows.
  const size_t n = bp_.capacity();
  val_ = UOOf(LiveTail(bp_, close - floor, n), LiveTail(tr_, MaxOf(high, prev) - floor, n),
              {p1_, p2_, p3_});
  return val_;
}

IndicatorPtr MakeCCI(int64_t window) { return std::make_unique<CCI>(window); }
IndicatorPtr MakeWilliamsR(int64_t window) { return std::make_unique<WilliamsR>(window); }
IndicatorPtr MakeKDJ(int64_t window, int64_t k_smooth, int64_t d_smooth) {
  return std::make_unique<KDJ>(window, k_smooth, d_smooth);
}
IndicatorPtr MakeStoch(int64_t window, int64_t k_window, int64_t d_window) {
  return std::make_unique<Stoch>(window, k_window, d_window);
}
IndicatorPtr MakeUO(int64_t w1, int64_t w2, int64_t w3) {
  return std::make_unique<UO>(w1, w2, w3);
}

}  // namespace tamor::indicators
