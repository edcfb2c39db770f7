#include "engine/indicators/trend.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/indicators/conformance.h"
#include "engine/indicators/factory.h"
#include "engine/indicators/family_testing.h"
#include "engine/indicators/series_check.h"

namespace tamor::indicators {
namespace {

using conformance::TestBar;
using series::CheckSeries;
using series::kN;

const std::vector<TestBar>& kBars = sample::Bars();

void Feed(Indicator& ind, const TestBar& b) {
  DailyCloseBar(ind, b.open, b.high, b.low, b.close, b.volume);
}

TEST(Trend, Conformance) {
  // Live and committed values part where the rules say so: ADX on a bar without directional
  // movement (live keeps the ADX, a commit feeds it a DX of 0; with window 1 that is every
  // inside bar); ATR on the bar that completes the first window (its live formula is the
  // smoothing one; not shown, it is not ready then); SAR on a reversal that also makes a new
  // extreme (live shows the extreme held before the bar). The series tables pin all three.
  const sample::ConformanceCase cases[] = {
      {{.type = "ADX", .period = 1}, {.ready_after = 3, .commit_equals_live = false}},
      {{.type = "ADX", .period = 3}, {.ready_after = 7}},
      {{.type = "DMI"}, {.ready_after = 29}},
      {{.type = "ATR", .period = 1}, {.ready_after = 1, .commit_equals_live = false}},
      {{.type = "ATR", .period = 14}, {.ready_after = 14, .commit_equals_live = false}},
      {{.type = "SAR"}, {.ready_after = 2, .commit_equals_live = false}},
      {{.type = "SAR", .af_step = 0.1, .af_max = 0.3},
       {.ready_after = 2, .commit_equals_live = false}},
      {{.type = "SUPERTREND", .period = 1}, {.ready_after = 1}},
      {{.type = "SUPERTREND", .period = 10}, {.ready_after = 10}},
      {{.type = "SUPERTREND", .period = 7, .k_mult = 0.5}, {.ready_after = 7}},
      {{.type = "AROON", .period = 1}, {.ready_after = 1}},
      {{.type = "AROON", .period = 25}, {.ready_after = 25}},
  };
  sample::CheckConformanceOverWalks(cases, 11);
}

// Live results and committed lines over kBars; expected values from an independent script.
TEST(Trend, SeriesTables) {
  CheckSeries({.type = "ADX", .period = 3}, kBars,
              {kN, 33.333333333333336, 33.33333333333333, 33.333333333333336, 100.0, 100.0,
               81.12094395280239, 77.58940123169283, 77.83408572093099, 63.3657239251516,
               57.64496970619447, 43.48984264963617},
              {{kN, kN, kN},
               {kN, kN, kN},
               {kN, kN, kN},
               {kN, kN, kN},
               {kN, kN, kN},
               {kN, kN, kN},
               {13.767670559311602, 34.84941610325756, 81.12094395280239},
               {8.233780555045021, 47.638301782760514, 77.58940123169283},
               {5.360775397870048, 44.100753859040296, 77.83408572093099},
               {45.63133181344649, 22.257786903809265, 63.3657239251516},
               {44.91712118749052, 16.527554332288812, 57.64496970619447},
               {30.014627303425694, 22.103335062638962, 43.48984264963617}});
  // Bar 3 commits the mean of the first three true ranges (the first one high - low) while its
  // live value is the smoothing formula; from bar 4 on live and committed agree.
  CheckSeries({.type = "ATR", .period = 3}, kBars,
              {1.0, 0.5555555555555555, 0.6444444444444443, 0.9444444444444442,
               0.8296296296296294, 0.5530864197530863, 0.7353909465020579, 0.790260631001372,
               0.7935070873342477, 1.0290047248894985, 0.9193364832596654, 0.9128909888397772},
              {{kN}, {kN}, {0.8666666666666665}, {0.9444444444444442}, {0.8296296296296294},
               {0.5530864197530863}, {0.7353909465020579}, {0.790260631001372},
               {0.7935070873342477}, {1.0290047248894985}, {0.9193364832596654},
               {0.9128909888397772}});
  // Bar 7's low reaches the long stop: live shows the extreme point held before the bar
  // (11.6), the commit the one the bar made (11.8). Bar 9 hits the cap 0.25; bar 10's high
  // reverses to long at the lowest low 9.8.
  CheckSeries({.type = "SAR", .af_step = 0.1, .af_max = 0.25}, kBars,
              {kN, 9.5, 9.8, 10.040000000000001, 10.43, 10.7225, 11.6, 11.8, 11.46, 9.8,
               10.010000000000002, 10.448},
              {{kN}, {9.5}, {9.8}, {10.040000000000001}, {10.43}, {10.7225}, {11.8}, {11.8},
               {11.46}, {9.8}, {10.010000000000002}, {10.448}});
  CheckSeries({.type = "SUPERTREND", .period = 3, .k_mult = 0.5}, kBars,
              {kN, kN, kN, 10.57777777777778, 10.785185185185185, 11.123456790123457,
               11.614814814814814, 10.945130315500688, 10.596753543667123, 10.63549763755525,
               11.390331758370166, 12.106445494419887},
              {{kN}, {kN}, {10.266666666666666}, {10.57777777777778}, {10.785185185185185},
               {11.123456790123457}, {11.614814814814814}, {10.945130315500688},
               {10.596753543667123}, {10.63549763755525}, {11.390331758370166},
               {12.106445494419887}});
  CheckSeries({.type = "AROON", .period = 3}, kBars,
              {100.0, 100.0, 100.0, 100.0, 66.66666666666667, 33.333333333333336, 100.0,
               66.66666666666667, 33.333333333333336, 100.0, 100.0, 66.66666666666667},
              {{kN, kN},
               {kN, kN},
               {100.0, 33.333333333333336},
               {100.0, 0.0},
               {66.66666666666667, 0.0},
               {33.333333333333336, 0.0},
               {100.0, 0.0},
               {66.66666666666667, 100.0},
               {33.333333333333336, 100.0},
               {100.0, 66.66666666666667},
               {100.0, 33.333333333333336},
               {66.66666666666667, 0.0}});
}

TEST(SuperTrend, DirectionFollowsTheSeriesTable) {
  SuperTrend st(3, 0.5);
  const int want[] = {1, 1, 1, 1, 1, 1, -1, -1, -1, 1, 1, -1};
  for (size_t k = 0; k < kBars.size(); ++k) {
    st.NextOHLCV(0, kBars[k].high + 5, kBars[k].low - 5, kBars[k].close - 5, 0);  // no trace
    Feed(st, kBars[k]);
    EXPECT_EQ(st.Trend(), want[k]) << "bar " << k + 1;
  }
}

// Hand-checked: ten bars of range 7.5..12.5 closing at 10 give an ATR of 5 and, with a
// multiplier of 1, bands 10 ± 5.
TEST(SuperTrend, TurnsOnACloseThroughTheBandInForce) {
  SuperTrend st(10, 1);
  for (int i = 0; i < 9; ++i) {
    st.DailyCloseOHLCV(10, 12.5, 7.5, 10, 0);
    EXPECT_TRUE(std::isnan(st.Value())) << i;
  }
  st.DailyCloseOHLCV(10, 12.5, 7.5, 10, 0);
  EXPECT_EQ(st.Value(), 5);  // the lower basic band; direction +1
  EXPECT_EQ(st.Trend(), 1);
  // TR = |3 - 10| = 7, ATR = (9 * 5 + 7) / 10 = 5.2: basic bands 4 ± 5.2. The upper band
  // tightens to 9.2, the lower one holds at 5, and the close 3.5 is below it.
  EXPECT_NEAR(st.NextOHLCV(4, 5, 3, 3.5, 0), 9.2, 1e-12);
  EXPECT_EQ(st.Trend(), 1);  // a live bar leaves the direction alone
  st.DailyCloseOHLCV(4, 5, 3, 3.5, 0);
  EXPECT_EQ(st.Trend(), -1);
  EXPECT_NEAR(st.Value(), 9.2, 1e-12);
  // TR = 2.5, ATR = 4.93: basic upper 9.93 leaves the band at 9.2, and the close 8 stays
  // below it; the lower band follows the basic one (0.07) since the last close was below it.
  st.DailyCloseOHLCV(5, 6, 4, 8, 0);
  EXPECT_EQ(st.Trend(), -1);
  EXPECT_NEAR(st.Value(), 9.2, 1e-12);
  // TR = 2.5, ATR = 4.687: the close 10 breaks above 9.2 and the lower band, raised to the
  // basic 10 - 4.687, is in force.
  st.DailyCloseOHLCV(9, 10.5, 9.5, 10, 0);
  EXPECT_EQ(st.Trend(), 1);
  EXPECT_NEAR(st.Value(), 5.313, 1e-12);
}

TEST(ATR, ReadinessAndTheCloseOnlyLiveCall) {
  ATR atr(3);
  EXPECT_TRUE(std::isnan(atr.Next(10)));  // nothing committed, nothing stored
  EXPECT_EQ(atr.Current(), 0);
  EXPECT_EQ(atr.NextOHLCV(10, 12, 9, 11, 0), 3);  // high - low
  atr.DailyCloseOHLCV(10, 12, 9, 11, 0);  // TR 3
  atr.DailyCloseOHLCV(11, 11.5, 10, 11, 0);  // TR 1.5
  EXPECT_FALSE(atr.Ready());
  EXPECT_TRUE(std::isnan(atr.Value()));
  atr.DailyCloseOHLCV(11, 13, 11, 12, 0);  // TR 2
  ASSERT_TRUE(atr.Ready());
  EXPECT_DOUBLE_EQ(atr.Value(), (3 + 1.5 + 2) / 3.0);
  // The close-only live call is a bar at the close: TR = |9 - 12| = 3.
  EXPECT_DOUBLE_EQ(atr.Next(9), (2 * (6.5 / 3) + 3) / 3);
}

// Flat series: every true range is 0.
TEST(Trend, FlatSeries) {
  sample::ExpectFlat({.type = "ADX", .period = 5}, 10, 40, {0, 0, 0});
  sample::ExpectFlat({.type = "ATR", .period = 5}, 10, 40, {0});
  sample::ExpectFlat({.type = "SAR"}, 10, 40, {10});  // reverses onto the same price every bar
  sample::ExpectFlat({.type = "SUPERTREND", .period = 5}, 10, 40, {10});
  sample::ExpectFlat({.type = "AROON", .period = 5}, 10, 40, {100, 100});  // newest extreme counts
}

TEST(SAR, AccelerationGrowsOnNewExtremesUpToTheCap) {
  SAR sar(0.02, 0.2);
  sar.DailyCloseOHLCV(10, 11, 9, 10.5, 0);
  EXPECT_TRUE(std::isnan(sar.Value()));
  double want = 0.02;
  double prev_stop = -1;
  for (int i = 1; i <= 14; ++i) {
    const double high = 11 + i;
    sar.DailyCloseOHLCV(0, high, high - 1.5, high - 0.5, 0);
    want = std::min(want + 0.02, 0.2);
    ASSERT_TRUE(sar.Bullish()) << i;
    EXPECT_NEAR(sar.Acceleration(), want, 1e-12) << i;
    EXPECT_LE(sar.Acceleration(), 0.2);
    EXPECT_GT(sar.Value(), prev_stop);  // a rising stop below the lows
    EXPECT_LT(sar.Value(), high - 1.5);
    prev_stop = sar.Value();
  }
  // An inside bar makes no new extreme: the factor holds.
  sar.DailyCloseOHLCV(0, 24, 23.5, 23.8, 0);
  EXPECT_NEAR(sar.Acceleration(), 0.2, 1e-12);
  // A low at the stop in force reverses: short, at the highest high 25, factor back to 0.02.
  const double stop = sar.Value();
  EXPECT_EQ(sar.NextOHLCV(0, 24, stop, 24, 0), 25);
  sar.DailyCloseOHLCV(0, 24, stop, 24, 0);
  EXPECT_FALSE(sar.Bullish());
  EXPECT_EQ(sar.Value(), 25);
  EXPECT_EQ(sar.Acceleration(), 0.02);
  // A high that reaches the short stop turns it long again at the lowest low of the short
  // phase, this bar's own low included.
  sar.DailyCloseOHLCV(0, 25, 20, 22, 0);
  EXPECT_TRUE(sar.Bullish());
  EXPECT_EQ(sar.Value(), 20);
}

TEST(SAR, SecondBarWithoutReversalStopsAtTheLowerLow) {
  auto ind = series::MakeOrFail({.type = "SAR"});
  ind->DailyClose(10);  // high = low = 10
  EXPECT_TRUE(std::isnan(ind->Value()));
  static_cast<OHLCVIndicator&>(*ind).DailyCloseOHLCV(10, 12, 10.5, 11, 0);
  EXPECT_EQ(ind->Value(), 10);
}

TEST(Aroon, CountsBarsSinceTheMostRecentExtreme) {
  struct Case {
    std::vector<double> highs;  // the last six bars, oldest first; lows 1 below
    double up;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6}, 100},  // the highest high is the current bar
      {{9, 2, 3, 4, 5, 6}, 0},    // five bars back
      {{1, 7, 3, 7, 5, 6}, 60},   // two equal highs: the later one, two bars back
      {{5, 5, 5, 5, 5, 5}, 100},
  };
  for (const Case& c : cases) {
    Aroon aroon(5);
    for (size_t i = 0; i < 3; ++i) aroon.DailyCloseOHLCV(0, 100, 99, 100, 0);  // leave the window
    for (double h : c.highs) aroon.DailyCloseOHLCV(0, h, h - 1, h, 0);
    EXPECT_DOUBLE_EQ(aroon.Value(), c.up) << c.highs[0] << " " << c.highs[1];
    EXPECT_DOUBLE_EQ(aroon.AroonFull().up, c.up);
  }
}

TEST(ADX, ZeroDirectionalSumKeepsTheLiveADXButFeedsZeroOnCommit) {
  ADX adx(1);
  adx.DailyCloseOHLCV(0, 10, 8, 9, 0);
  adx.DailyCloseOHLCV(0, 12, 9, 11, 0);  // up 2, down -1: only +DI, DX 100
  adx.DailyCloseOHLCV(0, 13, 10, 12, 0);  // up 1, down -1: DX 100
  ASSERT_TRUE(adx.Ready());
  EXPECT_EQ(adx.Value(), 100);
  // An inside bar: no directional movement, both DI 0.
  EXPECT_EQ(adx.NextOHLCV(0, 12.5, 10.5, 11, 0), 100);
  EXPECT_EQ(adx.DMIFull().plus_di, 0);
  adx.DailyCloseOHLCV(0, 12.5, 10.5, 11, 0);
  EXPECT_EQ(adx.Value(), 0);
}

TEST(ADX, NaNPriceSpreadsIntoEveryLine) {
  for (const char* type : {"ADX", "ATR", "SUPERTREND"}) {
    SCOPED_TRACE(type);
    auto ind = series::MakeOrFail({.type = type, .period = 3});
    for (const TestBar& b : kBars) Feed(*ind, b);
    ASSERT_FALSE(std::isnan(ind->Value()));
    Feed(*ind, {11, kN, 11, 11.5, 100});
    for (const TestBar& b : kBars) Feed(*ind, b);
    EXPECT_TRUE(std::isnan(ind->Value()));
    for (int i = 0; i < LineCount(ind->Lines()); ++i) EXPECT_TRUE(std::isnan(ReadLine(*ind, i)));
  }
}

}  // namespace
}  // namespace tamor::indicators
