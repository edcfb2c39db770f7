/*
 * Implements the column-wise BarSeries: each mutation goes through EachColumn or writes all nine
 * columns in turn, so the columns keep one length and bar i sits at index i in each. Lookups by
 * time binary-search time_, so LowerBound, UpperBound and Put rely on ascending times, which
 * StableSortByTime can establish for appended bars.
 */
#include "engine/data/bar_series.h"

#include <algorithm>
#include <numeric>
#include <type_traits>

namespace tamor::data {

BarSeries BarSeries::FromBars(std::span<const Bar> bars) {
  BarSeries s;
  if (bars.empty()) return s;
  // The market and symbol come from the first bar only; those of later bars are not checked.
  s.SetSymbol(bars.front().market_id, bars.front().symbol);
  s.Reserve(bars.size());
  for (const Bar& b : bars) s.Append(b);
  return s;
}

void BarSeries::Reserve(size_t n) {
  EachColumn([n](auto& c) { c.reserve(n); });
}

void BarSeries::ShrinkToFit() {
  EachColumn([](auto& c) { c.shrink_to_fit(); });
}

void BarSeries::Clear() {
  EachColumn([](auto& c) { c.clear(); });
}

void BarSeries::Append(const BarPoint& p) {
  time_.push_back(p.time);
  open_.push_back(p.open);
  high_.push_back(p.high);
  low_.push_back(p.low);
  close_.push_back(p.close);
  volume_.push_back(p.volume);
  amount_.push_back(p.amount);
  adj_factor_.push_back(p.adj_factor);
  missing_.push_back(p.adj_factor_missing ? 1 : 0);
}

void BarSeries::Put(const BarPoint& p) {
  // A newer bar is a plain append; anything else costs a binary search and, for a new time, an
  // insert that shifts every column.
  if (empty() || time_.back() < p.time) {
    Append(p);
    return;
  }
  const size_t i = LowerBound(p.time);
  // A new time gets a default slot at i in every column, which the writes below fill; an existing
  // time is overwritten in place. Times 10 and 30 with a put at 20 open a slot at 1.
  if (time_[i] != p.time) {
    EachColumn([i](auto& c) {
      using Value = typename std::decay_t<decltype(c)>::value_type;
      c.insert(c.begin() + static_cast<ptrdiff_t>(i), Value{});
    });
  }
  time_[i] = p.time;
  open_[i] = p.open;
  high_[i] = p.high;
  low_[i] = p.low;
  close_[i] = p.close;
  volume_[i] = p.volume;
  amount_[i] = p.amount;
  adj_factor_[i] = p.adj_factor;
  missing_[i] = p.adj_factor_missing ? 1 : 0;
}

size_t BarSeries::LowerBound(SysSeconds t) const {
  return static_cast<size_t>(std::lower_bound(time_.begin(), time_.end(), t) - time_.begin());
}

size_t BarSeries::UpperBound(SysSeconds t) const {
  return static_cast<size_t>(std::upper_bound(time_.begin(), time_.end(), t) - time_.begin());
}

// Expects from <= to <= other.size(); the market and symbol of other are not copied.
void BarSeries::AppendRange(const BarSeries& other, size_t from, size_t to) {
  const auto a = static_cast<ptrdiff_t>(from);
  const auto b = static_cast<ptrdiff_t>(to);
  time_.insert(time_.end(), other.time_.begin() + a, other.time_.begin() + b);
  open_.insert(open_.end(), other.open_.begin() + a, other.open_.begin() + b);
  high_.insert(high_.end(), other.high_.begin() + a, other.high_.begin() + b);
  low_.insert(low_.end(), other.low_.begin() + a, other.low_.begin() + b);
  close_.insert(close_.end(), other.close_.begin() + a, other.close_.begin() + b);
  volume_.insert(volume_.end(), other.volume_.begin() + a, other.volume_.begin() + b);
  amount_.insert(amount_.end(), other.amount_.begin() + a, other.amount_.begin() + b);
  adj_factor_.insert(adj_factor_.end(), other.adj_factor_.begin() + a, other.adj_factor_.begin() + b);
  missing_.insert(missing_.end(), other.missing_.begin() + a, other.missing_.begin() + b);
}

Bar BarSeries::RecordAt(size_t i) const { return MakeBar(market_id_, symbol_, At(i)); }

std::vector<Bar> BarSeries::Records() const {
  std::vector<Bar> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back(RecordAt(i));
  return out;
}

void BarSeries::MoveBar(size_t from, size_t to) {
  EachColumn([from, to](auto& c) { c[to] = c[from]; });
}

void BarSeries::Truncate(size_t n) {
  if (n >= size()) return;
  EachColumn([n](auto& c) { c.resize(n); });
}

void BarSeries::Reverse() {
  EachColumn([](auto& c) { std::reverse(c.begin(), c.end()); });
}

void BarSeries::StableSortByTime() {
  if (std::is_sorted(time_.begin(), time_.end())) return;
  std::vector<size_t> order(size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorts a permutation of positions rather than the bars, so one order is applied to every
  // column; stable_sort keeps bars of equal time in arrival order.
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) { return time_[a] < time_[b]; });
  EachColumn([&order](auto& c) {
    // Each column is rebuilt from a copy, since writing through c in place would overwrite values
    // the permutation still reads.
    auto sorted = c;
    for (size_t i = 0; i < order.size(); ++i) sorted[i] = c[order[i]];
    c = std::move(sorted);
  });
}

}  // namespace tamor::data
