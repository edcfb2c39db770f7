// One symbol's bars as columns: times, prices, volume, amount, factor and the missing-factor
// flag each contiguous, the market and the symbol held once. The engines index into it by
// position; the stores fill it straight from their rows (BarRepository::LoadSeries), so a run
// holds one compact copy of its bars and no per-bar string.
//
// The columns always have the same length. A series is a value: copy and move as any vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/data/bar.h"

namespace tamor::data {

class BarSeries {
 public:
  BarSeries() = default;
  BarSeries(int64_t market_id, std::string symbol) : market_id_(market_id), symbol_(std::move(symbol)) {}
  // The records as a series, with the first record's market and symbol (none when empty).
  static BarSeries FromBars(std::span<const Bar> bars);

  int64_t market_id() const { return market_id_; }
  const std::string& symbol() const { return symbol_; }
  void SetSymbol(int64_t market_id, std::string symbol) {
    market_id_ = market_id;
    symbol_ = std::move(symbol);
  }

  size_t size() const { return time_.size(); }
  bool empty() const { return time_.empty(); }
  void Reserve(size_t n);
  // Gives back the room reserved beyond the bars.
  void ShrinkToFit();
  // Drops the bars; the market and the symbol stay.
  void Clear();
  void Append(const BarPoint& p);
  // Puts p in time order into a series of distinct ascending times, in place of a bar of the
  // same time (an append when p is the latest).
  void Put(const BarPoint& p);
  // Positions of the first bar at or after t, and of the first bar after t.
  size_t LowerBound(SysSeconds t) const;
  size_t UpperBound(SysSeconds t) const;
  // Bars [from, to) of other appended.
  void AppendRange(const BarSeries& other, size_t from, size_t to);

  BarPoint At(size_t i) const {
    BarPoint p;
    p.time = time_[i];
    p.open = open_[i];
    p.high = high_[i];
    p.low = low_[i];
    p.close = close_[i];
    p.volume = volume_[i];
    p.amount = amount_[i];
    p.adj_factor = adj_factor_[i];
    p.adj_factor_missing = missing_[i] != 0;
    return p;
  }
  SysSeconds Time(size_t i) const { return time_[i]; }
  double Close(size_t i) const { return close_[i]; }
  double AdjFactor(size_t i) const { return adj_factor_[i]; }
  std::span<const SysSeconds> Times() const { return time_; }
  std::span<const double> Opens() const { return open_; }
  std::span<const double> Closes() const { return close_; }
  void SetAdjFactor(size_t i, double f) { adj_factor_[i] = f; }

  // Bar i as a record, with the series' market and symbol.
  Bar RecordAt(size_t i) const;
  std::vector<Bar> Records() const;

  // In-place filtering: bar `from` overwrites bar `to` (to <= from); Truncate then drops the tail.
  void MoveBar(size_t from, size_t to);
  void Truncate(size_t n);
  void Reverse();
  // Ascending by time, bars of equal time in their order; a sorted series is left as it is.
  void StableSortByTime();

  friend bool operator==(const BarSeries&, const BarSeries&) = default;

 private:
  // Applies f to every column.
  template <class F>
  void EachColumn(F&& f) {
    f(time_);
    f(open_);
    f(high_);
    f(low_);
    f(close_);
    f(volume_);
    f(amount_);
    f(adj_factor_);
    f(missing_);
  }

  int64_t market_id_ = 0;
  std::string symbol_;
  std::vector<SysSeconds> time_;
  std::vector<double> open_;
  std::vector<double> high_;
  std::vector<double> low_;
  std::vector<double> close_;
  std::vector<double> volume_;
  std::vector<double> amount_;
  std::vector<double> adj_factor_;
  std::vector<uint8_t> missing_;
};

}  // namespace tamor::data
