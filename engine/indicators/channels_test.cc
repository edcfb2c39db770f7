/*
 * Tests both channels against the shared conformance harness, against tables of expected lines
 * over the sample bars, and through two hand traces. Keltner is checked by evaluating each bar
 * live and then committing it. The Donchian trace checks that live calls leave the forming bar out
 * of the channel, both before and after the rings fill.
 */
#include "engine/indicators/channels.h"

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

using series::CheckSeries;
using series::kN;

// Donchian cases set commit_equals_live to false because its live channel ignores the bar that the
// following commit adds.
TEST(Channels, Conformance) {
  // Donchian's live channel leaves the live bar out, so it is not what the commit gives.
  const sample::ConformanceCase cases[] = {
      {{.type = "KELTNER", .period = 1}, {.ready_after = 2}},  // the EMA needs two commits
      {{.type = "KELTNER", .period = 2}, {.ready_after = 2}},
      {{.type = "KELTNER", .period = 20, .k_mult = 1.5}, {.ready_after = 20}},
      {{.type = "DONCHIAN", .period = 1}, {.ready_after = 1, .commit_equals_live = false}},
      {{.type = "DONCHIAN", .period = 20}, {.ready_after = 20, .commit_equals_live = false}},
  };
  sample::CheckConformanceOverWalks(cases, 31);
}

// Expected values from an independent script.
TEST(Channels, SeriesTables) {
  const auto& bars = sample::Bars();
  // The committed lines start at the third commit. The live column starts on the fourth bar,
  // evaluated after three commits, and equals that bar's committed middle.
  CheckSeries({.type = "KELTNER", .period = 3}, bars,
              {kN, kN, kN, 10.975000000000001, 11.1875, 11.29375, 11.096875, 10.6484375,
               10.57421875, 11.137109375, 11.5685546875, 11.43427734375},
              {{kN, kN, kN},
               {kN, kN, kN},
               {12.283333333333333, 10.55, 8.816666666666668},
               {12.86388888888889, 10.975000000000001, 9.086111111111112},
               {12.846759259259258, 11.1875, 9.528240740740742},
               {12.399922839506171, 11.29375, 10.187577160493827},
               {12.567656893004116, 11.096875, 9.626093106995885},
               {12.228958762002744, 10.6484375, 9.067916237997256},
               {12.161232924668495, 10.57421875, 8.987204575331505},
               {13.195118824778996, 11.137109375, 9.079099925221003},
               {13.407227654019332, 11.5685546875, 9.72988172098067},
               {13.260059321429555, 11.43427734375, 9.608495366070446}});
  // The live middle is the channel of the finished bars alone ({0, 0, 0} before any).
  CheckSeries({.type = "DONCHIAN", .period = 3}, bars,
              {0.0, 10.0, 10.25, 10.25, 10.8, 11.0, 11.05, 11.25, 10.95, 10.8,
               10.850000000000001, 11.0},
              {{kN, kN, kN},
               {kN, kN, kN},
               {11.0, 10.25, 9.5},
               {11.6, 10.8, 10.0},
               {11.6, 11.0, 10.4},
               {11.6, 11.05, 10.5},
               {11.8, 11.25, 10.7},
               {11.8, 10.95, 10.1},
               {11.8, 10.8, 9.8},
               {11.9, 10.850000000000001, 9.8},
               {12.2, 11.0, 9.8},
               {12.2, 11.3, 10.4}});
}

// A zero k_mult in the definition must give bands two ATRs wide. A direct Keltner(5, 0) would give
// a width of zero, since the width is the multiplier times the ATR.
TEST(Keltner, ZeroMultiplierMeansTwoATRs) {
  auto keltner = series::MakeOrFail({.type = "KELTNER", .period = 5, .k_mult = 0});
  // A separate ATR fed the same commits provides the reference width.
  ATR atr(5);
  for (const auto& b : sample::Bars()) {
    // Each bar is evaluated live first and then committed, so the live calls must leave no trace
    // in the final lines.
    NextBar(*keltner, b.open, b.high, b.low, b.close, b.volume);
    DailyCloseBar(*keltner, b.open, b.high, b.low, b.close, b.volume);
    atr.DailyCloseOHLCV(b.open, b.high, b.low, b.close, b.volume);
  }
  ASSERT_TRUE(keltner->Ready());
  EXPECT_NEAR(LineValue(*keltner, "upper") - keltner->Value(), 2 * atr.Value(), 1e-12);
  // Checking both gaps confirms that the bands are symmetric about the middle.
  EXPECT_NEAR(keltner->Value() - LineValue(*keltner, "bot"), 2 * atr.Value(), 1e-12);
}

TEST(Donchian, LiveChannelLeavesTheLiveBarOut) {
  Donchian dc(3);
  // Before any commit, the live middle is the initial 0 rather than NaN, although a high of 20 is
  // passed.
  EXPECT_EQ(dc.NextOHLCV(0, 20, 1, 5, 0), 0);
  EXPECT_EQ(dc.LineAt(0), 0);  // the live record before any commit
  EXPECT_EQ(dc.LineAt(2), 0);
  EXPECT_TRUE(std::isnan(dc.Value()));
  EXPECT_TRUE(std::isnan(dc.DonchianFull().upper));
  // Three commits fill the period-3 rings: highs 10, 12, 11 and lows 8, 9, 7.
  dc.DailyCloseOHLCV(0, 10, 8, 9, 0);
  dc.DailyCloseOHLCV(0, 12, 9, 10, 0);
  dc.DailyCloseOHLCV(0, 11, 7, 10, 0);
  DonchianValue v = dc.DonchianFull();
  EXPECT_EQ(v.upper, 12);
  EXPECT_EQ(v.lower, 7);
  EXPECT_EQ(v.middle, 9.5);
  EXPECT_EQ(dc.NextOHLCV(0, 20, 9, 19, 0), 9.5);  // a breakout above the last three highs
  // The live high of 20 did not move the upper line.
  EXPECT_EQ(dc.DonchianFull().upper, 12);
  dc.DailyCloseOHLCV(0, 20, 9, 19, 0);  // windows 12, 11, 20 and 9, 7, 9
  v = dc.DonchianFull();
  EXPECT_EQ(v.upper, 20);
  EXPECT_EQ(v.lower, 7);
  // (20 + 7) / 2 = 13.5. The first commit's low of 8 has left the window.
  EXPECT_EQ(v.middle, 13.5);
}

}  // namespace
}  // namespace tamor::indicators
