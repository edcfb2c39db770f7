/*
 * Tests the close-based volatility indicators, through the factory and by direct construction.
 * Conformance runs check how many commits each needs before it is ready, and that live and
 * committed values agree, over a random walk and over a walk with gaps. Table tests compare every
 * live and committed value with precomputed series, including closes of zero, below zero and NaN.
 * Small direct cases pin the bands on window three, flat windows, a zero multiplier and equal
 * returns.
 */
#include "engine/indicators/volatility.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/indicators/conformance.h"
#include "engine/indicators/factory.h"
#include "engine/indicators/series_check.h"

namespace tamor::indicators {
namespace {

using conformance::CheckConformance;
using conformance::Expect;
using conformance::RandomWalk;
using series::CheckCloseSeries;
using series::kN;

// Each ready_after follows the readiness rule in the header: N - 1 commits for Bollinger, N for
// StdDev and N + 1 for HistoricalVolatility. The Bollinger case without a period expects 13, which
// under that rule means a window of 14.
TEST(Volatility, Conformance) {
  const auto bars = RandomWalk(300, 13);
  struct Case {
    IndicatorDef def;
    int64_t ready_after;
  };
  const Case cases[] = {
      {{.type = "BOLLINGER", .period = 2}, 1},
      {{.type = "BOLLINGER"}, 13},
      {{.type = "BOLL", .period = 20, .k_mult = -1}, 19},
      {{.type = "STDDEV", .period = 1}, 1},
      {{.type = "STDDEV", .period = 10}, 10},
      {{.type = "HISTORICAL_VOLATILITY", .period = 1}, 2},
      {{.type = "HISTORICAL_VOLATILITY", .period = 20, .annual_days = 365}, 21},
  };
  for (const Case& c : cases) {
    // Every case runs over the same bars, so the cases differ only in their definitions.
    CheckConformance(c.def, bars, Expect{.ready_after = c.ready_after});
  }
}

// Zero and NaN closes leave no trace of live calls either.
TEST(Volatility, ConformanceWithGaps) {
  // No ready_after is pinned here; the run checks only that live calls before each commit leave no
  // trace.
  const auto bars = series::WalkWithGaps(200, 13);
  for (const IndicatorDef& def :
       {IndicatorDef{.type = "BOLLINGER", .period = 5}, IndicatorDef{.type = "STDDEV", .period = 5},
        IndicatorDef{.type = "HISTORICAL_VOLATILITY", .period = 5}}) {
    CheckConformance(def, bars, Expect{});
  }
}

// Expected values come from an independent script that follows the definitions with plain
// lists (windows copied, returns taken afresh on every call).
TEST(Volatility, HandCheckedSeries) {
  // Worked example for Bollinger with window 4: after three commits, the live value on bar 4 is
  // the mean of 10, 11, 12.5 and 12 = 45.5 / 4 = 11.375. The commit of bar 4 then gives the same
  // middle line.
  const std::vector<double> closes = {10, 11, 12.5, 12, 13.25, 14, 13, 12.75, 15, 16};
  struct Case {
    IndicatorDef def;
    std::vector<double> live;
    std::vector<std::vector<double>> committed;
  };
  const Case cases[] = {
      {{.type = "BOLLINGER", .period = 4, .k_mult = 2},
       {kN, kN, kN, 11.375, 12.1875, 12.9375, 13.0625, 13.25, 13.6875, 14.1875},
       {{kN, kN, kN},
        {kN, kN, kN},
        {kN, kN, kN},
        {13.295286436967151, 11.375, 9.454713563032849},
        {13.822087103827753, 12.1875, 10.552912896172247},
        {14.453044456622768, 12.9375, 11.421955543377232},
        {14.49319039278245, 13.0625, 11.63180960721755},
        {14.185414346693486, 13.25, 12.314585653306514},
        {15.468475856096877, 13.6875, 11.906524143903123},
        {16.91181183971292, 14.1875, 11.463188160287078}}},
      // Live values before the window is full are computed and returned, though not visible.
      {{.type = "STDDEV", .period = 4},
       {0.0, 0.5, 1.0274023338281628, 0.960143218483576, 0.8172935519138763, 0.7577722283113838,
        0.7153451963912248, 0.46770717334674267, 0.8904879280484379, 1.3621559198564606},
       {{kN}, {kN}, {kN}, {0.960143218483576}, {0.8172935519138763}, {0.7577722283113838},
        {0.7153451963912248}, {0.46770717334674267}, {0.8904879280484379},
        {1.3621559198564606}}},
      {{.type = "HISTORICAL_VOLATILITY", .period = 3},
       {kN, 0.0, 25.814483128497166, 115.97249943511699, 116.94864951789671, 92.72620139552899,
        116.67840999356298, 84.03706384784734, 160.5727825793593, 118.02536148762532},
       {{kN}, {kN}, {kN}, {115.97249943511699}, {116.94864951789671}, {92.72620139552899},
        {116.67840999356298}, {84.03706384784734}, {160.5727825793593}, {118.02536148762532}}},
      {{.type = "HISTORICAL_VOLATILITY", .period = 3, .annual_days = 365},
       {kN, 0.0, 31.06773525426189, 139.5729246752889, 140.74772148176643, 111.59600065396988,
        140.42248816388644, 101.13862199658996, 193.2493737482054, 142.04354453792115},
       {{kN}, {kN}, {kN}, {139.5729246752889}, {140.74772148176643}, {111.59600065396988},
        {140.42248816388644}, {101.13862199658996}, {193.2493737482054}, {142.04354453792115}}},
  };
  // Each close is evaluated live first and then committed, so row k of live sees k - 1 commits.
  for (const Case& c : cases) CheckCloseSeries(c.def, closes, c.live, c.committed);
}

// A close of 0, of -5 and NaN at bar 3. Bollinger and StdDev take 0 as a price and drop the
// NaN with their window; the volatility is NaN while a close of 0 or below (or NaN) is in its
// window of N + 1 closes.
TEST(Volatility, ZeroNegativeAndNaNCloses) {
  const std::vector<double> zero = {10, 12, 0, 11, 12, 11, 13, 12};
  const std::vector<double> negative = {10, 12, -5, 11, 12, 11, 13, 12};
  const std::vector<double> nan = {10, 12, kN, 11, 12, 11, 13, 12};
  // With window 2, the volatility uses three closes. The bad close on bar 3 is in every window
  // through bar 5, so bars 3 to 5 are NaN. Bar 2 shows 0.0 because a single return has a standard
  // deviation of 0.
  const std::vector<double> hv_live = {kN, 0.0, kN, kN, kN, 138.12627884870895,
                                       201.65820847923464, 196.12699868540574};
  const std::vector<std::vector<double>> hv_committed = {
      {kN}, {kN}, {kN}, {kN}, {kN}, {138.12627884870895}, {201.65820847923464},
      {196.12699868540574}};
  // All three inputs share one table because LogReturn turns a close of 0 or below into NaN, and a
  // NaN close gives NaN on its own.
  const IndicatorDef hv{.type = "HISTORICAL_VOLATILITY", .period = 2};
  CheckCloseSeries(hv, zero, hv_live, hv_committed);
  CheckCloseSeries(hv, negative, hv_live, hv_committed);
  CheckCloseSeries(hv, nan, hv_live, hv_committed);

  const IndicatorDef boll{.type = "BOLLINGER", .period = 3, .k_mult = 1.5};
  const std::vector<std::vector<double>> boll_tail = {
      {12.040440114519882, 11.333333333333334, 10.626226552146786},
      {13.22474487139159, 12.0, 10.77525512860841},
      {13.22474487139159, 12.0, 10.77525512860841}};
  // Zero is a real price here. Bar 3's live middle is (10 + 12 + 0) / 3 = 7.333. Bars 4 and 5
  // still hold the 0, giving (12 + 0 + 11) / 3 and (0 + 11 + 12) / 3, both 7.667.
  CheckCloseSeries(
      boll, zero,
      {kN, kN, 7.333333333333333, 7.666666666666667, 7.666666666666667, 11.333333333333334,
       12.0, 12.0},
      {{kN, kN, kN},
       {kN, kN, kN},
       {15.207341207345145, 7.333333333333333, -0.5406745406784781},
       {15.821419881816713, 7.666666666666667, -0.48808654848337785},
       {15.821419881816713, 7.666666666666667, -0.48808654848337785},
       boll_tail[0], boll_tail[1], boll_tail[2]});
  // The NaN spoils every window that holds it, and the lines recover on bar 6, once it has left
  // the ring.
  CheckCloseSeries(boll, nan, {kN, kN, kN, kN, kN, 11.333333333333334, 12.0, 12.0},
                   {{kN, kN, kN}, {kN, kN, kN}, {kN, kN, kN}, {kN, kN, kN}, {kN, kN, kN},
                    boll_tail[0], boll_tail[1], boll_tail[2]});

  const IndicatorDef sd{.type = "STDDEV", .period = 3};
  // Live values appear from bar 1. A single close gives 0 and the pair 10, 12 gives 1, even though
  // Value stays NaN until three commits.
  CheckCloseSeries(sd, zero,
                   {0.0, 1.0, 5.2493385826745405, 5.436502143433364, 5.436502143433364,
                    0.4714045207910317, 0.816496580927726, 0.816496580927726},
                   {{kN}, {kN}, {5.2493385826745405}, {5.436502143433364}, {5.436502143433364},
                    {0.4714045207910317}, {0.816496580927726}, {0.816496580927726}});
  CheckCloseSeries(sd, nan,
                   {0.0, 1.0, kN, kN, kN, 0.4714045207910317, 0.816496580927726,
                    0.816496580927726},
                   {{kN}, {kN}, {kN}, {kN}, {kN}, {0.4714045207910317}, {0.816496580927726},
                    {0.816496580927726}});
}

// After N - 1 commits the indicator is ready, but Value is still NaN because no bands have been
// computed yet. The live bands over 1, 2, 3 have mean 2 and variance (1 + 0 + 1) / 3 = 2 / 3.
TEST(Bollinger, WindowThree) {
  Bollinger b(3, 2);
  b.DailyClose(1);
  b.DailyClose(2);
  EXPECT_TRUE(b.Ready());
  EXPECT_TRUE(std::isnan(b.Value()));
  const BollingerValue live = b.NextFull(3);
  const double w = 2 * std::sqrt(2.0 / 3);
  EXPECT_DOUBLE_EQ(live.middle, 2);
  EXPECT_DOUBLE_EQ(live.upper, 2 + w);
  EXPECT_DOUBLE_EQ(live.lower, 2 - w);
  b.DailyClose(3);
  const BollingerValue committed = b.FullValue();
  EXPECT_EQ(committed.upper, live.upper);
  EXPECT_EQ(committed.middle, live.middle);
  EXPECT_EQ(committed.lower, live.lower);
  // The line names resolve to LineAt's slots: upper is slot 0 and lower is slot 2.
  EXPECT_EQ(LineValue(b, "top"), live.upper);
  EXPECT_EQ(LineValue(b, "bot"), live.lower);
}

// Both paths give zero width. In the flat window the standard deviation is 0; in the other the
// multiplier is 0. The narrow middle is (1 + 4 + 2 + 9) / 4 = 4.
TEST(Bollinger, FlatWindowAndZeroMultiplierGiveEqualLines) {
  Bollinger flat(4, 2);
  Bollinger narrow(4, 0);
  for (double x : {5.0, 5.0, 5.0, 5.0}) flat.DailyClose(x);
  for (double x : {1.0, 4.0, 2.0, 9.0}) narrow.DailyClose(x);
  for (const Bollinger* b : {&flat, &narrow}) {
    const BollingerValue v = b->FullValue();
    EXPECT_EQ(v.upper, v.middle);
    EXPECT_EQ(v.lower, v.middle);
  }
  EXPECT_EQ(flat.Value(), 5);
  EXPECT_EQ(narrow.Value(), 4);
}

TEST(StdDev, WindowTwo) {
  StdDev sd(2);
  sd.DailyClose(1);
  // The window {1, 3} has mean 2 and deviations of ±1.
  EXPECT_EQ(sd.Next(3), 1);  // computed, but the window is not full yet
  EXPECT_TRUE(std::isnan(sd.Value()));
  sd.DailyClose(3);
  EXPECT_EQ(sd.Value(), 1);  // population: sqrt((1 + 1) / 2)
}

TEST(HistoricalVolatility, EqualReturnsGiveZero) {
  // Three closes give two returns, ln(1.1) each, which is the N + 1 commits readiness needs.
  HistoricalVolatility hv(2, 252);
  for (double x : {100.0, 110.0, 121.0}) hv.DailyClose(x);
  ASSERT_TRUE(hv.Ready());
  EXPECT_EQ(hv.Value(), 0);  // 110 / 100 and 121 / 110 round to the same double
}

}  // namespace
}  // namespace tamor::indicators
