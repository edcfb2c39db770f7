/*
 * Tests BarSeries against hand-built bars: record round trips, ordering by Put, the bound
 * searches, and the in-place reordering and filtering helpers.
 */
#include "engine/data/bar_series.h"

#include <gtest/gtest.h>

namespace tamor::data {
namespace {

// Every field derives from close, so a column moved out of step with the others shows as a
// mismatch; the missing flag is true only for a close above 4.
BarPoint At(int64_t t, double close) {
  BarPoint p;
  p.time = FromUnix(t);
  p.open = close - 1;
  p.high = close + 1;
  p.low = close - 2;
  p.close = close;
  p.volume = 10 * close;
  p.amount = 100 * close;
  p.adj_factor = close / 10;
  p.adj_factor_missing = close > 4;
  return p;
}

std::vector<double> Closes(const BarSeries& s) {
  std::vector<double> out;
  for (size_t i = 0; i < s.size(); ++i) out.push_back(s.Close(i));
  return out;
}

TEST(BarSeries, RecordsRoundTripWithTheSymbolHeldOnce) {
  std::vector<Bar> bars;
  for (int i = 1; i <= 3; ++i) bars.push_back(MakeBar(3, "BTCUSDT", At(i * 60, i)));
  bars[1].adj_factor_missing = true;
  const BarSeries s = BarSeries::FromBars(bars);
  EXPECT_EQ(s.market_id(), 3);
  EXPECT_EQ(s.symbol(), "BTCUSDT");
  EXPECT_EQ(s.Records(), bars);
  EXPECT_EQ(s.At(1), BarPoint(bars[1]));
  EXPECT_TRUE(BarSeries::FromBars({}).symbol().empty());
}

TEST(BarSeries, PutKeepsDistinctTimesInOrder) {
  BarSeries s(1, "A");
  // Puts 30, then 10 before it, 50 at the end, 20 between, 10 again over the first bar and 60 at
  // the end, leaving the times 10, 20, 30, 50 and 60.
  for (auto [t, c] : std::vector<std::pair<int64_t, double>>{{30, 3}, {10, 1}, {50, 5}, {20, 2}, {10, 7}, {60, 6}}) {
    s.Put(At(t, c));
  }
  // 10 replaced by its later bar, 20 inserted between, the rest appended or inserted.
  EXPECT_EQ(Closes(s), (std::vector<double>{7, 2, 3, 5, 6}));
  EXPECT_EQ(s.At(0), At(10, 7));
  EXPECT_EQ(s.LowerBound(FromUnix(20)), 1u);
  EXPECT_EQ(s.UpperBound(FromUnix(20)), 2u);
  // 55 falls between 50 at index 3 and 60 at index 4, so the first bar at or after it is 4.
  EXPECT_EQ(s.LowerBound(FromUnix(55)), 4u);
  EXPECT_EQ(s.UpperBound(FromUnix(99)), 5u);

  BarSeries part(1, "A");
  part.AppendRange(s, 1, 4);
  EXPECT_EQ(Closes(part), (std::vector<double>{2, 3, 5}));
  EXPECT_EQ(part.At(2), At(50, 5));
}

TEST(BarSeries, ReordersAndFiltersEveryColumnTogether) {
  BarSeries s(1, "A");
  for (auto [t, c] : std::vector<std::pair<int64_t, double>>{{30, 1}, {10, 2}, {30, 3}, {20, 4}, {10, 5}}) {
    s.Append(At(t, c));
  }
  s.StableSortByTime();  // equal times keep their order
  EXPECT_EQ(Closes(s), (std::vector<double>{2, 5, 4, 1, 3}));
  EXPECT_EQ(s.At(1), At(10, 5));
  s.Reverse();
  EXPECT_EQ(Closes(s), (std::vector<double>{3, 1, 4, 5, 2}));
  EXPECT_EQ(s.At(0), At(30, 3));
  // Keep every other bar.
  s.MoveBar(2, 1);
  // After MoveBar(2, 1) the closes are 3, 4, 4, 5, 2; this move makes them 3, 4, 2, 5, 2 before
  // Truncate keeps three.
  s.MoveBar(4, 2);
  s.Truncate(3);
  EXPECT_EQ(Closes(s), (std::vector<double>{3, 4, 2}));
  EXPECT_EQ(s.At(2), At(10, 2));
  s.SetAdjFactor(0, 9);
  EXPECT_EQ(s.AdjFactor(0), 9);
  EXPECT_EQ(s.RecordAt(0).adj_factor, 9);
  s.Clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.symbol(), "A");
}

}  // namespace
}  // namespace tamor::data
