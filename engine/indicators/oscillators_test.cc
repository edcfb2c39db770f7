#include "engine/indicators/oscillators.h"

#include <cmath>
#include <utility>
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

TEST(Oscillators, Conformance) {
  const auto bars = RandomWalk(300, 11);
  struct Case {
    IndicatorDef def;
    int64_t ready_after;
  };
  const Case cases[] = {
      {{.type = "RSI", .period = 2}, 2},
      {{.type = "RSI"}, 14},
      {{.type = "MACD"}, 34},
      {{.type = "MACD", .fast = 2, .slow = 3, .signal = 2}, 4},
      {{.type = "MACD", .fast = 1, .slow = 1, .signal = 1}, 3},
      {{.type = "MOMENTUM", .period = 1}, 2},
      {{.type = "MOMENTUM", .period = 10}, 11},
      {{.type = "ROC", .period = 1}, 2},
      {{.type = "ROC", .period = 12}, 13},
      {{.type = "TRIX", .period = 1}, 2},
      {{.type = "TRIX", .period = 15}, 15},
      {{.type = "STOCHRSI"}, 30},
      {{.type = "STOCHRSI", .period = 5, .slow = 4, .k_period = 2, .d_period = 4}, 11},
      // Averages of window 1 are ready before any commit, so the type is too (with NaN lines).
      {{.type = "STOCHRSI", .period = 1, .slow = 1, .k_period = 1, .d_period = 1}, 0},
  };
  for (const Case& c : cases) {
    CheckConformance(c.def, bars, Expect{.ready_after = c.ready_after});
  }
}

// Zero and NaN closes leave no trace of live calls either. RSI's live call after a committed 0
// (and so StochRSI's) is NaN while Value() keeps the last commit's value.
TEST(Oscillators, ConformanceWithGaps) {
  const auto bars = series::WalkWithGaps(200, 11);
  const Expect plain{};
  const Expect keeps_value{.next_returns_value = false};
  const std::pair<IndicatorDef, Expect> cases[] = {
      {{.type = "RSI", .period = 5}, keeps_value},
      {{.type = "MACD", .fast = 3, .slow = 6, .signal = 4}, plain},
      {{.type = "MOMENTUM", .period = 4}, plain},
      {{.type = "ROC", .period = 4}, plain},
      {{.type = "TRIX", .period = 4}, plain},
      {{.type = "STOCHRSI", .period = 4, .slow = 3}, keeps_value},
  };
  for (const auto& [def, expect] : cases) CheckConformance(def, bars, expect);
}

// Expected values come from an independent script that follows the definitions with plain
// lists; the first rows were also checked by hand (RSI bar 4: averages 2.5/3 and 0 after the
// seed, then a loss of 0.5 gives 100 - 100 / (1 + 10/3); MOMENTUM 12.5 - 10; ROC 2.5 / 10).
TEST(Oscillators, HandCheckedSeries) {
  const std::vector<double> closes = {10, 11, 12.5, 12, 13.25, 14, 13, 12.75, 15, 16, 15.5, 14};
  struct Case {
    IndicatorDef def;
    std::vector<double> live;
    std::vector<std::vector<double>> committed;
  };
  const Case cases[] = {
      {{.type = "RSI", .period = 3},
       {kN, kN, kN, 76.92307692307693, 87.62886597938144, 91.27272727272728, 57.43707093821511,
        50.426921145153194, 81.27667646779854, 86.76677616142656, 71.12515455419701,
        39.26910853389361},
       {{kN}, {kN}, {100.0}, {76.92307692307693}, {87.62886597938144}, {91.27272727272728},
        {57.43707093821511}, {50.426921145153194}, {81.27667646779854}, {86.76677616142656},
        {71.12515455419701}, {39.26910853389361}}},
      {{.type = "MACD", .fast = 2, .slow = 3, .signal = 2},
       {kN, kN, kN, 0.2129629629629637, 0.3209876543209873, 0.35699588477366184,
        0.07733196159122002, -0.036722679469592734, 0.3315091068434697, 0.44904470228115656,
        0.2356190674270522, -0.12849156085765046},
       {{kN, kN, kN},
        {kN, kN, kN},
        {kN, kN, kN},
        {0.2129629629629637, 0.2716049382716056, -0.0586419753086419},
        {0.3209876543209873, 0.30452674897119336, 0.01646090534979394},
        {0.35699588477366184, 0.3395061728395057, 0.01748971193415616},
        {0.07733196159122002, 0.16472336534064858, -0.08739140374942855},
        {-0.036722679469592734, 0.03042600213382104, -0.06714868160341378},
        {0.3315091068434697, 0.23114807194025347, 0.10036103490321621},
        {0.44904470228115656, 0.3764124921675222, 0.07263221011363435},
        {0.2356190674270522, 0.28255020900720884, -0.046931141580156654},
        {-0.12849156085765046, 0.00852236243063599, -0.13701392328828643}}},
      {{.type = "MOMENTUM", .period = 2},
       {kN, kN, 2.5, 1.0, 0.75, 2.0, -0.25, -1.25, 2.0, 3.25, 0.5, -2.0},
       {{kN}, {kN}, {2.5}, {1.0}, {0.75}, {2.0}, {-0.25}, {-1.25}, {2.0}, {3.25}, {0.5}, {-2.0}}},
      {{.type = "ROC", .period = 2},
       {kN, kN, 25.0, 9.090909090909092, 6.0, 16.666666666666664, -1.8867924528301887,
        -8.928571428571429, 15.384615384615385, 25.49019607843137, 3.3333333333333335, -12.5},
       {{kN}, {kN}, {25.0}, {9.090909090909092}, {6.0}, {16.666666666666664},
        {-1.8867924528301887}, {-8.928571428571429}, {15.384615384615385}, {25.49019607843137},
        {3.3333333333333335}, {-12.5}}},
      {{.type = "TRIX", .period = 3},
       {kN, kN, kN, 3.869047619047619, 4.584527220630372, 5.136986301369863, 3.5830618892508146,
        1.9025157232704402, 3.0550840919611173, 4.4580026950142235, 4.031246640627799,
        1.7540989253237806},
       {{kN}, {kN}, {kN}, {3.869047619047619}, {4.584527220630372}, {5.136986301369863},
        {3.5830618892508146}, {1.9025157232704402}, {3.0550840919611173}, {4.4580026950142235},
        {4.031246640627799}, {1.7540989253237806}}},
      {{.type = "STOCHRSI", .period = 3, .slow = 3, .k_period = 2, .d_period = 2},
       {kN, kN, kN, kN, kN, 73.19587628865978, 49.99999999999999, -7.105427357601002e-15,
        49.99999999999999, 100.0, 50.0, 0.0},
       {{kN, kN},
        {kN, kN},
        {kN, kN},
        {kN, kN},
        {kN, kN},
        {73.19587628865978, kN},
        {49.99999999999999, 61.59793814432989},
        {-7.105427357601002e-15, 24.999999999999996},
        {49.99999999999999, 24.999999999999996},
        {100.0, 75.0},
        {50.0, 75.0},
        {0.0, 25.0}}},
  };
  for (const Case& c : cases) CheckCloseSeries(c.def, closes, c.live, c.committed);
}

// A close of 0 and a NaN close, through the same tables. RSI: the commit after a 0 only
// records its close and keeps the value; a NaN close stays in Wilder's averages for good.
// MOMENTUM and ROC drop the NaN with their window; ROC's zero base gives 0 committed and live.
TEST(Oscillators, ZeroAndNaNCloses) {
  const std::vector<double> zero = {10, 12, 0, 11, 12, 11, 13};
  const std::vector<double> nan = {10, 12, kN, 11, 12, 11, 13};
  struct Case {
    IndicatorDef def;
    const std::vector<double>* closes;
    std::vector<double> live;
    std::vector<std::vector<double>> committed;
  };
  const std::vector<std::vector<double>> all_nan(7, {kN});
  const Case cases[] = {
      {{.type = "RSI", .period = 3},
       &zero,
       {kN, kN, kN, kN, 22.58064516129032, 19.718309859154928, 41.83673469387755},
       {{kN}, {kN}, {14.285714285714292}, {14.285714285714292}, {22.58064516129032},
        {19.718309859154928}, {41.83673469387755}}},
      {{.type = "MOMENTUM", .period = 2},
       &zero,
       {kN, kN, -10.0, -1.0, 12.0, 0.0, 1.0},
       {{kN}, {kN}, {-10.0}, {-1.0}, {12.0}, {0.0}, {1.0}}},
      {{.type = "ROC", .period = 2},
       &zero,
       {kN, kN, -100.0, -8.333333333333332, 0.0, 0.0, 8.333333333333332},
       {{kN}, {kN}, {-100.0}, {-8.333333333333332}, {0.0}, {0.0}, {8.333333333333332}}},
      {{.type = "RSI", .period = 3}, &nan, std::vector<double>(7, kN), all_nan},
      {{.type = "MOMENTUM", .period = 2},
       &nan,
       {kN, kN, kN, -1.0, kN, 0.0, 1.0},
       {{kN}, {kN}, {kN}, {-1.0}, {kN}, {0.0}, {1.0}}},
      {{.type = "ROC", .period = 2},
       &nan,
       {kN, kN, kN, -8.333333333333332, kN, 0.0, 8.333333333333332},
       {{kN}, {kN}, {kN}, {-8.333333333333332}, {kN}, {0.0}, {8.333333333333332}}},
      {{.type = "TRIX", .period = 3}, &nan, std::vector<double>(7, kN), all_nan},
      {{.type = "MACD", .fast = 2, .slow = 3, .signal = 2},
       &nan,
       std::vector<double>(7, kN),
       std::vector<std::vector<double>>(7, {kN, kN, kN})},
  };
  for (const Case& c : cases) CheckCloseSeries(c.def, *c.closes, c.live, c.committed);
}

TEST(RSI, SeedAndFlatSeries) {
  RSI rsi(3);
  rsi.DailyClose(10);
  rsi.DailyClose(11);
  EXPECT_FALSE(rsi.Ready());
  rsi.DailyClose(12);  // gains 1 and 1 over N = 3: averages 2/3 and 0
  EXPECT_TRUE(rsi.Ready());
  EXPECT_EQ(rsi.Value(), 100);

  RSI flat(5);
  for (int i = 0; i < 20; ++i) flat.DailyClose(7);
  EXPECT_EQ(flat.Value(), 100);  // no loss at all: 100, not 50
  EXPECT_EQ(flat.Next(7), 100);
}

TEST(RSI, LiveAfterAZeroCloseIsNaNWhileTheValueStays) {
  RSI rsi(2);
  rsi.DailyClose(10);
  rsi.DailyClose(12);
  const double before = rsi.Value();
  rsi.DailyClose(0);  // seed averages 1 and 0; a loss of 12 smooths them to 0.5 and 6
  EXPECT_DOUBLE_EQ(rsi.Value(), 100 - 100 / (1 + 0.5 / 6));
  const double at_zero = rsi.Value();
  EXPECT_NE(at_zero, before);
  EXPECT_TRUE(std::isnan(rsi.Next(11)));
  EXPECT_EQ(rsi.Value(), at_zero);
  rsi.DailyClose(11);  // only records 11
  EXPECT_EQ(rsi.Value(), at_zero);
  // A live 13 gains 2 against the recorded 11: ag = (0.5 + 2) / 2, al = 6 / 2.
  EXPECT_DOUBLE_EQ(rsi.Next(13), 100 - 100 / (1 + 1.25 / 3));
}

TEST(MACD, DefaultWindowsAndLines) {
  auto ind = series::MakeOrFail({.type = "MACD"});
  auto& macd = static_cast<MACD&>(*ind);
  const auto bars = RandomWalk(40, 3);
  for (int i = 0; i < 33; ++i) macd.DailyClose(bars[static_cast<size_t>(i)].close);
  EXPECT_FALSE(macd.Ready());
  const MACDValue none = macd.FullValue();
  EXPECT_TRUE(std::isnan(none.macd) && std::isnan(none.signal) && std::isnan(none.histogram));
  macd.DailyClose(bars[33].close);
  EXPECT_TRUE(macd.Ready());

  const MACDValue live = macd.NextFull(bars[34].close);
  EXPECT_EQ(live.histogram, live.macd - live.signal);  // not doubled
  EXPECT_EQ(LineValue(macd, "signal"), live.signal);
  EXPECT_EQ(LineValue(macd, " Histogram "), live.histogram);
  EXPECT_EQ(LineValue(macd, "foo"), live.macd);
  EXPECT_EQ(macd.Next(bars[34].close), live.macd);
}

TEST(Momentum, LiveValueHiddenUntilReady) {
  Momentum m(2);
  m.DailyClose(1);
  m.DailyClose(2);
  EXPECT_EQ(m.Next(3), 2);
  EXPECT_FALSE(m.Ready());
  EXPECT_TRUE(std::isnan(m.Value()));
  m.DailyClose(3);
  EXPECT_EQ(m.Value(), 2);
}

TEST(ROC, WindowTwo) {
  ROC roc(2);
  for (double x : {10, 11, 12}) roc.DailyClose(x);
  EXPECT_DOUBLE_EQ(roc.Value(), 20);
}

// A flat series at 0 keeps the triple average at 0: every base is 0, and both the live and
// the committed value read 0.
TEST(TRIX, ZeroBaseGivesZero) {
  TRIX trix(3, 0.5);
  for (int i = 0; i < 3; ++i) trix.DailyClose(0);
  EXPECT_TRUE(trix.Ready());
  EXPECT_TRUE(std::isnan(trix.Value()));  // a number only from the next bar on
  EXPECT_EQ(trix.Next(0), 0);
  EXPECT_EQ(trix.Value(), 0);
  trix.DailyClose(0);
  EXPECT_EQ(trix.Value(), 0);
}

TEST(StochRSI, FlatWindowGivesZeroAndNaNCloseGivesNaN) {
  StochRSI s(3, 3, 2, 2);
  for (int i = 0; i < 12; ++i) s.DailyClose(10 + i);  // RSI 100 throughout
  ASSERT_TRUE(s.Ready());
  EXPECT_EQ(s.Value(), 0);
  EXPECT_EQ(s.StochRSIFull().d, 0);
  EXPECT_EQ(s.Next(30), 0);

  s.DailyClose(kN);  // the RSI stays NaN from here on; the lines do not keep their last values
  EXPECT_TRUE(std::isnan(s.Value()));
  EXPECT_TRUE(std::isnan(LineValue(s, "d")));
  s.DailyClose(40);
  EXPECT_TRUE(std::isnan(s.Next(41)));
  EXPECT_TRUE(std::isnan(s.Value()));
}

// Windows below their minimum: the RSI's own window becomes 2, K and D become 3.
TEST(StochRSI, ConstructorRaisesSmallWindows) {
  StochRSI raised(1, 4, 0, -1);
  StochRSI plain(2, 4, 3, 3);
  for (const auto& b : RandomWalk(60, 5)) {
    series::ExpectValue(plain.Next(b.close), raised.Next(b.close), "live K");
    raised.DailyClose(b.close);
    plain.DailyClose(b.close);
    EXPECT_EQ(raised.Ready(), plain.Ready());
    series::ExpectValue(plain.StochRSIFull().d, raised.StochRSIFull().d, "D");
  }
  EXPECT_TRUE(raised.Ready());
}

}  // namespace
}  // namespace tamor::indicators
