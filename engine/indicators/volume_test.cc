/*
 * Tests the volume indicators through the shared conformance checks, through series tables over
 * the sample bars and by direct calls. Series and close-only feeding go through IndicatorDef-built
 * instances; the edge cases call DailyCloseOHLCV and NextOHLCV on the concrete types. Each direct
 * test compares a live value from NextOHLCV with the Value() that committing the same bar gives.
 */
#include "engine/indicators/volume.h"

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

TEST(Volume, Conformance) {
  // ready_after gives the number of commits each definition needs. For VolumeBreakout it follows
  // the slow window, and a fast window of 5 over a slow window of 2 is still ready after 2,
  // because readiness reads only the long ring.
  const sample::ConformanceCase cases[] = {
      {{.type = "OBV"}, {.ready_after = 1}},
      {{.type = "AD"}, {.ready_after = 1}},
      {{.type = "CMF", .period = 1}, {.ready_after = 1}},
      {{.type = "CMF", .period = 20}, {.ready_after = 20}},
      {{.type = "MFI", .period = 1}, {.ready_after = 1}},
      {{.type = "MFI"}, {.ready_after = 14}},
      // Every commit restarts VWAP at its own bar; the live bar is weighed with the last one.
      {{.type = "VWAP"}, {.ready_after = 1, .commit_equals_live = false}},
      {{.type = "VOL", .period = 1}, {.ready_after = 1}},
      {{.type = "VOLUME_AVG", .period = 5}, {.ready_after = 5}},
      {{.type = "VOLUME_BREAKOUT"}, {.ready_after = 30}},
      {{.type = "VOLUME_BREAKOUT", .fast = 5, .slow = 2}, {.ready_after = 2}},
      {{.type = "VOLUME_BREAKOUT", .fast = 1, .slow = 1}, {.ready_after = 1}},
  };
  sample::CheckConformanceOverWalks(cases, 43);
}

// Expected values from an independent script. Bar 5 has a close equal to the one before and
// no volume; bar 6 has high = low.
TEST(Volume, SeriesTables) {
  const auto& bars = sample::Bars();
  // At bar 5 the close equals the one before, so OBV stays at 2300 in both lists.
  CheckSeries({.type = "OBV"}, bars,
              {0.0, 1500.0, 300.0, 2300.0, 2300.0, 2300.0, -200.0, -2000.0, -400.0, 2600.0,
               4800.0, 2900.0},
              {{0.0}, {1500.0}, {300.0}, {2300.0}, {2300.0}, {2300.0}, {-200.0}, {-2000.0},
               {-400.0}, {2600.0}, {4800.0}, {2900.0}});
  // Bar 6 has high = low, so its multiplier is 0; the AD change there comes only from the other
  // bars' flow.
  CheckSeries({.type = "AD"}, bars,
              {399.9999999999986, 1300.0000000000007, 899.9999999999983, 2172.7272727272734,
               2172.7272727272734, 2172.7272727272734, 581.8181818181861, -818.1818181818155,
               381.8181818181854, 2581.818181818181, 3524.675324675327, 2046.897546897555},
              {{399.9999999999986}, {1300.0000000000007}, {899.9999999999983},
               {2172.7272727272734}, {2172.7272727272734}, {2172.7272727272734},
               {581.8181818181861}, {-818.1818181818155}, {381.8181818181854},
               {2581.818181818181}, {3524.675324675327}, {2046.897546897555}});
  // The first list has values for bars 0 and 1, while the second is kN until the three-bar window
  // is full.
  CheckSeries({.type = "CMF", .period = 3}, bars,
              {0.3999999999999986, 0.5200000000000002, 0.24324324324324278, 0.3771760154738883,
               0.27272727272727276, 0.4545454545454554, -0.48209366391184466,
               -0.5864527629233508, -0.3035439137134048, 0.3124999999999993, 0.638655462184874,
               0.23451822043371412},
              {{kN}, {kN}, {0.24324324324324278}, {0.3771760154738883}, {0.27272727272727276},
               {0.4545454545454554}, {-0.48209366391184466}, {-0.5864527629233508},
               {-0.3035439137134048}, {0.3124999999999993}, {0.638655462184874},
               {0.23451822043371412}});
  // MFI holds at 100 until a negative flow enters the window, and it drops to 0.0 at bar 8, where
  // the window holds no positive flow.
  CheckSeries({.type = "MFI", .period = 3}, bars,
              {100.0, 100.0, 100.0, 100.0, 100.0, 100.0, 24.67977629442541, 16.36363636363636,
               0.0, 49.09038406006353, 78.50247847638926, 73.30680526230307},
              {{kN}, {kN}, {100.0}, {100.0}, {100.0}, {100.0}, {24.67977629442541},
               {16.36363636363636}, {0.0}, {49.09038406006353}, {78.50247847638926},
               {73.30680526230307}});
  // The two VWAP lists differ from bar 1 on, because a live bar is weighed with the last committed
  // bar while a commit keeps only its own TP.
  CheckSeries({.type = "VWAP"}, bars,
              {10.066666666666666, 10.386666666666665, 10.62962962962963, 10.979166666666664,
               11.166666666666666, 11.4, 11.197979797979796, 10.840310077519378,
               10.370588235294118, 10.97391304347826, 11.573076923076924, 11.730081300813007},
              {{10.066666666666666}, {10.6}, {10.666666666666666}, {11.166666666666666}, {11.4},
               {11.4}, {11.133333333333333}, {10.433333333333334}, {10.299999999999999},
               {11.333333333333334}, {11.9}, {11.533333333333331}});
  CheckSeries({.type = "VOLUME_AVG", .period = 3}, bars,
              {1000.0, 1250.0, 1233.3333333333333, 1566.6666666666667, 1066.6666666666667,
               933.3333333333334, 1100.0, 1700.0, 1966.6666666666667, 2133.3333333333335,
               2266.6666666666665, 2366.6666666666665},
              {{kN}, {kN}, {1233.3333333333333}, {1566.6666666666667}, {1066.6666666666667},
               {933.3333333333334}, {1100.0}, {1700.0}, {1966.6666666666667},
               {2133.3333333333335}, {2266.6666666666665}, {2366.6666666666665}});
  // The first value is 1.0 because the long window is still empty, so there is no long mean to
  // divide by.
  CheckSeries({.type = "VOLUME_BREAKOUT", .fast = 2, .slow = 3}, bars,
              {1.0, 1.25, 1.08, 1.2972972972972974, 0.6382978723404255, 0.375,
               1.7678571428571428, 1.9545454545454546, 1.0, 1.1694915254237288, 1.21875,
               0.9044117647058824},
              {{kN}, {kN}, {1.08}, {1.2972972972972974}, {0.6382978723404255}, {0.375},
               {1.7678571428571428}, {1.9545454545454546}, {1.0}, {1.1694915254237288},
               {1.21875}, {0.9044117647058824}});
}

// Fed by the close alone, every bar has volume 0 and high = low.
TEST(Volume, CloseOnlyFeeding) {
  // The want of each case is the value expected both from Next and, once ready, from Value().
  struct Case {
    IndicatorDef def;
    double want;  // NaN: the close itself
  };
  const Case cases[] = {
      {{.type = "OBV"}, 0},          {{.type = "AD"}, 0},
      {{.type = "CMF", .period = 3}, 0}, {{.type = "MFI", .period = 3}, 100},
      {{.type = "VWAP"}, kN},        {{.type = "VOLUME_AVG", .period = 3}, 0},
      {{.type = "VOLUME_BREAKOUT", .fast = 2, .slow = 3}, 1},
  };
  // The repeated 12 checks that an unchanged close leaves OBV at 0.
  const std::vector<double> closes = {10, 11, 10.5, 12, 12, 9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.def.type);
    auto ind = series::MakeOrFail(c.def);
    for (double x : closes) {
      const double want = std::isnan(c.want) ? x : c.want;
      // Next is checked before each commit, including the first, when no indicator is ready yet.
      EXPECT_EQ(ind->Next(x), want);
      ind->DailyClose(x);
      if (ind->Ready()) {
        EXPECT_EQ(ind->Value(), want);
      }
    }
    // Six closes are enough to fill every window of three bars used above.
    EXPECT_TRUE(ind->Ready());
  }
}

TEST(AD, MoneyFlowMultiplierAtTheEdgesOfTheRange) {
  struct Case {
    double high, low, close, added;
  };
  const Case cases[] = {
      {12, 8, 12, 500},   // at the high: + volume
      {12, 8, 8, -500},   // at the low: - volume
      {12, 8, 10, 0},     // at the midpoint
      {10, 10, 10, 0},    // high = low
      {12, 8, 11, 250},   // ((11 - 8) - (12 - 11)) / 4 = 0.5
  };
  for (const Case& c : cases) {
    AD ad;
    // With high = low the multiplier is 0, so ad_ stays 0 and each case reads its own flow alone.
    ad.DailyCloseOHLCV(0, 5, 5, 5, 100);  // adds 0
    // Since the committed total is 0, the live value is exactly this bar's flow.
    EXPECT_EQ(ad.NextOHLCV(0, c.high, c.low, c.close, 500), c.added);
    ad.DailyCloseOHLCV(0, c.high, c.low, c.close, 500);
    EXPECT_EQ(ad.Value(), c.added) << c.close;
  }
}

TEST(MFI, EqualTypicalPriceCountsAsNegativeFlow) {
  MFI mfi(3);
  // The first bar pushes 0 into both windows, so after three commits the windows are full and
  // Value() is defined.
  mfi.DailyCloseOHLCV(0, 10, 10, 10, 1);  // first bar: no flow
  mfi.DailyCloseOHLCV(0, 11, 11, 11, 1);  // positive 11
  EXPECT_EQ(mfi.NextOHLCV(0, 11, 11, 11, 1), 50);  // negative 11: 100 - 100 / (1 + 1)
  mfi.DailyCloseOHLCV(0, 11, 11, 11, 1);
  EXPECT_EQ(mfi.Value(), 50);
}

TEST(VWAP, LiveBarWeighsInTheLastCommittedBar) {
  VWAP vwap;
  vwap.DailyCloseOHLCV(0, 11, 9, 10, 100);  // TP 10
  EXPECT_EQ(vwap.Value(), 10);
  EXPECT_EQ(vwap.NextOHLCV(0, 13, 11, 12, 300), 11.5);  // (10 * 100 + 12 * 300) / 400
  vwap.DailyCloseOHLCV(0, 13, 11, 12, 300);
  EXPECT_EQ(vwap.Value(), 12);
  vwap.DailyCloseOHLCV(0, 13, 11, 12.5, 0);  // no volume: the close, and no weight left
  EXPECT_EQ(vwap.Value(), 12.5);
  // The last commit left no volume, and this bar has none either, so the divisor is 0 and the
  // value is the close.
  EXPECT_EQ(vwap.NextOHLCV(0, 14, 12, 13, 0), 13);
}

TEST(VolumeBreakout, ShortOverLongAverage) {
  VolumeBreakout vb(2, 3);
  // An empty long window gives the ratio 1.
  EXPECT_EQ(vb.NextOHLCV(0, 0, 0, 0, 100), 1);  // no long average yet
  // Each of these commits compares its volume with the bars before it, so equal volumes keep the
  // ratio at 1.
  for (int i = 0; i < 3; ++i) vb.DailyCloseOHLCV(0, 0, 0, 0, 100);
  EXPECT_EQ(vb.Value(), 1);
  // The long mean is over the three committed 100s; the short mean over 2 takes the newest
  // committed 100 and the live 400.
  EXPECT_EQ(vb.NextOHLCV(0, 0, 0, 0, 400), 2.5);  // (100 + 400) / 2 over 100
  vb.DailyCloseOHLCV(0, 0, 0, 0, 400);
  EXPECT_EQ(vb.Value(), 2.5);
  // Long average (100 + 100 + 400) / 3 = 200; short (400 + 0) / 2 = 200.
  EXPECT_EQ(vb.NextOHLCV(0, 0, 0, 0, 0), 1);
}

TEST(VolumeAvg, MeanOfTheLastFiveOnceFull) {
  VolumeAvg avg(5);
  const double volumes[] = {100, 200, 300, 400, 500, 600, 700};
  for (int i = 0; i < 4; ++i) {
    avg.DailyCloseOHLCV(0, 0, 0, 0, volumes[i]);
    // Value() stays NaN until five volumes are held.
    EXPECT_TRUE(std::isnan(avg.Value()));
  }
  avg.DailyCloseOHLCV(0, 0, 0, 0, 500);
  EXPECT_EQ(avg.Value(), 300);
  EXPECT_EQ(avg.NextOHLCV(0, 0, 0, 0, 1200), 520);  // (200 + 300 + 400 + 500 + 1200) / 5
  avg.DailyCloseOHLCV(0, 0, 0, 0, 600);
  // The sixth commit drops the oldest 100, leaving 200 to 600, whose mean is 400.
  EXPECT_EQ(avg.Value(), 400);
}

// A NaN input spreads: for good into the running totals, for a window's length elsewhere.
TEST(Volume, NaNInputs) {
  struct Case {
    IndicatorDef def;
    TestBar bad;
    bool recovers;  // after four more bars
  };
  // OBV and AD keep NaN in a running value that never leaves; the windowed types lose it once it
  // falls out of their windows.
  const Case cases[] = {
      {{.type = "OBV"}, {11, 11.5, 10.5, kN, 100}, false},
      {{.type = "AD"}, {11, kN, 10.5, 11, 100}, false},
      {{.type = "CMF", .period = 3}, {11, 11.5, 10.5, 11, kN}, true},
      {{.type = "MFI", .period = 3}, {11, 11.5, kN, 11, 100}, true},
      {{.type = "VOLUME_AVG", .period = 3}, {11, 11.5, 10.5, 11, kN}, true},
      {{.type = "VOLUME_BREAKOUT", .fast = 2, .slow = 3}, {11, 11.5, 10.5, 11, kN}, true},
  };
  const auto& bars = sample::Bars();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.def.type);
    auto ind = series::MakeOrFail(c.def);
    for (size_t k = 0; k < 4; ++k) {
      DailyCloseBar(*ind, 0, bars[k].high, bars[k].low, bars[k].close, bars[k].volume);
    }
    // The bad bar takes the place of sample bar 4, so the bars that follow it keep their order.
    DailyCloseBar(*ind, 0, c.bad.high, c.bad.low, c.bad.close, c.bad.volume);
    EXPECT_TRUE(std::isnan(ind->Value()));
    // The windows hold three bars; VolumeBreakout's long average reads its window before the
    // bar joins it, so the NaN reaches one bar further there.
    for (size_t k = 5; k < 9; ++k) {
      DailyCloseBar(*ind, 0, bars[k].high, bars[k].low, bars[k].close, bars[k].volume);
    }
    EXPECT_EQ(std::isnan(ind->Value()), !c.recovers);
  }
}

}  // namespace
}  // namespace tamor::indicators
