#include "engine/indicators/hl_oscillators.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/indicators/conformance.h"
#include "engine/indicators/factory.h"
#include "engine/indicators/lines.h"
#include "engine/indicators/family_testing.h"
#include "engine/indicators/series_check.h"

namespace tamor::indicators {
namespace {

using conformance::TestBar;
using series::CheckSeries;
using series::kN;

TEST(HighLowOscillators, Conformance) {
  const sample::ConformanceCase cases[] = {
      {{.type = "CCI", .period = 1}, {.ready_after = 1}},
      {{.type = "CCI", .period = 20}, {.ready_after = 20}},
      {{.type = "WILLIAMS_R", .period = 1}, {.ready_after = 1}},
      {{.type = "WILLIAMS_R"}, {.ready_after = 14}},
      {{.type = "KDJ", .period = 9}, {.ready_after = 9}},
      {{.type = "KDJ", .period = 1, .k_period = 1, .d_period = 1}, {.ready_after = 1}},
      {{.type = "KDJ", .period = 5, .k_period = 2, .d_period = 7}, {.ready_after = 5}},
      {{.type = "STOCH"}, {.ready_after = 14}},
      // The D average is ready one commit before its window is full: 6 - 1.
      {{.type = "STOCH", .period = 3, .k_period = 1, .d_period = 6}, {.ready_after = 5}},
      {{.type = "STOCH", .period = 1, .k_period = 4, .d_period = 1}, {.ready_after = 1}},
      {{.type = "UO", .period = 7}, {.ready_after = 28}},
      // Readiness follows the third window, whatever the lengths.
      {{.type = "UO", .period = 28, .p2 = 14, .p3 = 7}, {.ready_after = 7}},
      {{.type = "UO", .period = 1, .p2 = 1, .p3 = 1}, {.ready_after = 1}},
  };
  sample::CheckConformanceOverWalks(cases, 23);
}

// Live results and committed lines over the sample bars; expected values from an independent
// script. For every type here the live value of a bar is the value its commit gives.
TEST(HighLowOscillators, SeriesTables) {
  const auto& bars = sample::Bars();
  CheckSeries({.type = "CCI", .period = 3}, bars,
              {0.0, 66.66666666666688, 58.823529411764895, 100.00000000000026, 63.63636363636381,
               100.00000000000072, -99.99999999999933, -100.00000000000001, -63.0434782608697,
               99.99999999999973, 82.27848101265822, -17.857142857143327},
              {{kN}, {kN}, {58.823529411764895}, {100.00000000000026}, {63.63636363636381},
               {100.00000000000072}, {-99.99999999999933}, {-100.00000000000001},
               {-63.0434782608697}, {99.99999999999973}, {82.27848101265822},
               {-17.857142857143327}});
  CheckSeries({.type = "WILLIAMS_R", .period = 3}, bars,
              {-30.00000000000007, -13.333333333333286, -26.66666666666669, -12.49999999999996,
               -16.666666666666618, -18.181818181818123, -81.81818181818174, -94.11764705882355,
               -65.00000000000003, -9.523809523809577, -8.333333333333309, -49.99999999999995},
              {{kN}, {kN}, {-26.66666666666669}, {-12.49999999999996}, {-16.666666666666618},
               {-18.181818181818123}, {-81.81818181818174}, {-94.11764705882355},
               {-65.00000000000003}, {-9.523809523809577}, {-8.333333333333309},
               {-49.99999999999995}});
  // K and D are smoothed from 50 from the first bar on, before the window is full.
  CheckSeries({.type = "KDJ", .period = 3}, bars,
              {56.66666666666664, 66.66666666666666, 68.88888888888889, 75.09259259259261,
               77.83950617283953, 79.16573138795366, 58.83776031924186, 41.18595785988673,
               39.123971906591144, 56.241378096457574, 68.04980761986062, 62.03320507990709},
              {{kN, kN, kN},
               {kN, kN, kN},
               {68.88888888888889, 60.98765432098766, 84.69135802469134},
               {75.09259259259261, 65.68930041152265, 93.89917695473252},
               {77.83950617283953, 69.73936899862828, 94.03978052126203},
               {79.16573138795366, 72.88148979507008, 91.7342145737208},
               {58.83776031924186, 68.20024663646068, 40.11278768480423},
               {41.18595785988673, 59.19548371093603, 5.1669061577881195},
               {39.123971906591144, 52.50497977615441, 12.361956167464612},
               {56.241378096457574, 53.750445882922136, 61.223242523528455},
               {68.04980761986062, 58.51689979523496, 87.11562326911192},
               {62.03320507990709, 59.68900155679235, 66.72161212613659}});
  CheckSeries({.type = "STOCH", .period = 3, .k_period = 2, .d_period = 2}, bars,
              {69.99999999999993, 78.33333333333331, 80.0, 80.41666666666669, 85.41666666666671,
               82.57575757575762, 50.000000000000064, 12.03208556149735, 20.441176470588204,
               62.7380952380952, 91.07142857142856, 70.83333333333337},
              {{kN, kN},
               {kN, kN},
               {80.0, 79.16666666666666},
               {80.41666666666669, 80.20833333333334},
               {85.41666666666671, 82.9166666666667},
               {82.57575757575762, 83.99621212121217},
               {50.000000000000064, 66.28787878787884},
               {12.03208556149735, 31.016042780748705},
               {20.441176470588204, 16.236631016042775},
               {62.7380952380952, 41.5896358543417},
               {91.07142857142856, 76.90476190476187},
               {70.83333333333337, 80.95238095238096}});
  CheckSeries({.type = "UO", .period = 2, .p2 = 3, .p3 = 4}, bars,
              {69.99999999999993, 75.0, 63.73626373626372, 67.11922006039654, 77.32421031653772,
               81.08634758251131, 30.31758157808584, 17.252747252747273, 42.19687875150057,
               76.08063700707781, 80.08658008658007, 48.46390168970821},
              {{kN}, {kN}, {kN}, {67.11922006039654}, {77.32421031653772}, {81.08634758251131},
               {30.31758157808584}, {17.252747252747273}, {42.19687875150057},
               {76.08063700707781}, {80.08658008658007}, {48.46390168970821}});
  // The same windows in reverse order: the weights 4, 2, 1 follow the position, not the
  // length, and readiness follows the third window (2 bars).
  CheckSeries({.type = "UO", .period = 4, .p2 = 3, .p3 = 2}, bars,
              {69.99999999999993, 75.0, 64.97252747252745, 69.50395773925187, 73.19892383831007,
               75.18572646449888, 47.01516970424537, 24.010989010989025, 37.33493397358943,
               61.737144301603315, 73.59307359307357, 60.963901689708166},
              {{kN}, {75.0}, {64.97252747252745}, {69.50395773925187}, {73.19892383831007},
               {75.18572646449888}, {47.01516970424537}, {24.010989010989025},
               {37.33493397358943}, {61.737144301603315}, {73.59307359307357},
               {60.963901689708166}});
}

// Every high, low and close equal. At 0.3 the mean of fourteen typical prices rounds off
// them, which must still read as an empty deviation for CCI.
TEST(HighLowOscillators, FlatSeries) {
  for (double price : {10.0, 0.3}) {
    sample::ExpectFlat({.type = "CCI"}, price, 30, {0});
    sample::ExpectFlat({.type = "CCI", .period = 20}, price, 30, {0});
    sample::ExpectFlat({.type = "WILLIAMS_R"}, price, 30, {-50});
    sample::ExpectFlat({.type = "KDJ"}, price, 30, {50, 50, 50});
    sample::ExpectFlat({.type = "STOCH"}, price, 30, {50, 50});
    sample::ExpectFlat({.type = "UO"}, price, 30, {0});
  }
}

TEST(WilliamsR, CloseAtTheExtremes) {
  WilliamsR wr(3);
  wr.DailyCloseOHLCV(0, 12, 8, 10, 0);
  wr.DailyCloseOHLCV(0, 11, 9, 10, 0);
  EXPECT_EQ(wr.NextOHLCV(0, 10, 9, 12, 0), 0);      // at the highest high of the window
  EXPECT_EQ(wr.NextOHLCV(0, 10, 9, 8, 0), -100);    // at the lowest low
  EXPECT_EQ(wr.NextOHLCV(0, 10, 9, 11, 0), -25);    // -100 * (12 - 11) / 4
  wr.DailyCloseOHLCV(0, 10, 9, 11, 0);
  EXPECT_EQ(wr.Value(), -25);
}

TEST(KDJ, FirstBarClosingAtItsHigh) {
  KDJ kdj(1, 3, 3);
  kdj.DailyCloseOHLCV(10, 12, 9, 12, 0);  // RSV 100
  const KDJValue v = kdj.KDJFull();
  EXPECT_NEAR(v.k, 200.0 / 3, 1e-12);        // 2/3 * 50 + 100/3
  EXPECT_NEAR(v.d, 500.0 / 9, 1e-12);        // 2/3 * 50 + K/3
  EXPECT_NEAR(v.j, 800.0 / 9, 1e-12);        // 3K - 2D
  EXPECT_EQ(LineValue(kdj, "percdslow"), v.j);
  EXPECT_EQ(LineValue(kdj, "percd"), v.d);
}

TEST(Stoch, KStartsFromTheFirstRawValue) {
  Stoch st(14, 3, 3);
  st.DailyCloseOHLCV(0, 12, 8, 11, 0);  // raw %K 75
  EXPECT_EQ(st.LineAt(0), 75);          // the record, before readiness
  EXPECT_TRUE(std::isnan(st.StochFull().k));
  for (int i = 1; i < 13; ++i) st.DailyCloseOHLCV(0, 12, 8, 11, 0);
  EXPECT_FALSE(st.Ready());
  st.DailyCloseOHLCV(0, 12, 8, 11, 0);
  ASSERT_TRUE(st.Ready());
  EXPECT_EQ(st.StochFull().k, 75);
  EXPECT_EQ(st.StochFull().d, 75);
}

TEST(UO, FirstBarMeasuresAgainstItsOwnClose) {
  UO uo(1, 1, 1);
  // BP = 11 - min(8, 11) = 3, TR = max(12, 11) - 8 = 4: every window 0.75.
  uo.DailyCloseOHLCV(0, 12, 8, 11, 0);
  EXPECT_DOUBLE_EQ(uo.Value(), 75);
  // Against the close 11: BP = 10 - min(10, 11) = 0, TR = max(10.5, 11) - 10 = 1.
  EXPECT_EQ(uo.NextOHLCV(0, 10.5, 10, 10, 0), 0);
}

// A NaN high or low anywhere in a high-low window reads NaN until it leaves the window (KDJ's
// recursion keeps it for good), whether it sits first, in the middle or last.
TEST(HighLowWindows, NaNAnywhereInTheWindowReadsNaN) {
  struct Case {
    IndicatorDef def;
    int line;  // kValueSlot or a line of the record
    bool recovers;
  };
  const Case cases[] = {
      {{.type = "WILLIAMS_R", .period = 4}, kValueSlot, true},
      {{.type = "STOCH", .period = 4, .k_period = 1, .d_period = 1}, 0, true},
      {{.type = "KDJ", .period = 4}, 0, false},
      {{.type = "CCI", .period = 4}, kValueSlot, true},
      {{.type = "UO", .period = 2, .p2 = 3, .p3 = 4}, kValueSlot, true},
      {{.type = "DONCHIAN", .period = 4}, 0, true},
      {{.type = "DONCHIAN", .period = 4}, 2, true},
      {{.type = "AROON", .period = 3}, 0, true},
      {{.type = "AROON", .period = 3}, 1, true},
  };
  const auto& bars = sample::Bars();
  for (const Case& c : cases) {
    for (bool bad_high : {true, false}) {
      SCOPED_TRACE(c.def.type + " line " + std::to_string(c.line) +
                   (bad_high ? " NaN high" : " NaN low"));
      auto ind = series::MakeOrFail(c.def);
      for (size_t k = 0; k < 4; ++k) {
        DailyCloseBar(*ind, 0, bars[k].high, bars[k].low, bars[k].close, bars[k].volume);
      }
      const bool hits_line = c.def.type == "DONCHIAN" || c.def.type == "AROON"
                                 ? (c.line == 0) == bad_high
                                 : true;
      // Four bars after the NaN it is the oldest of a window of four (Aroon: of four too).
      for (size_t k = 4; k < 12; ++k) {
        TestBar b = bars[k];
        if (k == 4) (bad_high ? b.high : b.low) = kN;
        DailyCloseBar(*ind, 0, b.high, b.low, b.close, b.volume);
        const double v = ReadLine(*ind, c.line);
        const bool in_window = k < 8;
        if (hits_line && (in_window || !c.recovers)) {
          EXPECT_TRUE(std::isnan(v)) << "bar " << k + 1;
        } else {
          EXPECT_FALSE(std::isnan(v)) << "bar " << k + 1;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tamor::indicators
