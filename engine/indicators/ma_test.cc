/*
 * Tests the moving averages of ma.h against the header's readiness table, hand-traced values and a
 * reference weighted mean, mostly through the factory's Build. Series tests feed each bar as the
 * evaluator does: Next for the live value, then DailyClose or CommitLive, then Value(). The cases
 * pin the boundaries: windows of 1, the commit on which each type turns ready, rounding in the
 * running sum, EMA seeding, and NaN closes that stay or leave.
 */
#include "engine/indicators/ma.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/indicators/conformance.h"
#include "engine/indicators/factory.h"

namespace tamor::indicators {
namespace {

using conformance::CheckConformance;
using conformance::Expect;
using conformance::RandomWalk;

constexpr double kN = std::numeric_limits<double>::quiet_NaN();

// Builds from a type name and window alone; a failed build is reported with its error message and
// yields null.
std::unique_ptr<Indicator> Make(const char* type, int64_t period) {
  auto r = Build(IndicatorDef{.type = type, .period = period});
  EXPECT_TRUE(r) << r.error().message();
  return r ? std::move(*r) : nullptr;
}

// EXPECT_DOUBLE_EQ fails on NaN against NaN, so a NaN expectation only asks for a NaN; numbers
// must agree to within a few units in the last place. Bars print 1-based, matching the header's
// bar numbering.
void ExpectSame(double want, double got, const char* what, size_t bar) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << " bar " << bar + 1 << ": got " << got;
  } else {
    EXPECT_DOUBLE_EQ(want, got) << what << " bar " << bar + 1;
  }
}

TEST(MovingAverages, Conformance) {
  const auto bars = RandomWalk(300, 7);
  struct Case {
    const char* type;
    int64_t period;
    int64_t ready_after;
  };
  // ready_after follows the header's table: SMA N - 1 (so 0 for window 1), WMA N, and EMA, DEMA
  // and TEMA max(N, 2), because the EMA's seeding commit never makes it ready.
  for (const Case& c : {Case{"SMA", 1, 0}, Case{"SMA", 5, 4}, Case{"SMA", 14, 13},
                        Case{"EMA", 1, 2}, Case{"EMA", 2, 2}, Case{"EMA", 10, 10},
                        Case{"WMA", 1, 1}, Case{"WMA", 7, 7}, Case{"DEMA", 1, 2},
                        Case{"DEMA", 9, 9}, Case{"TEMA", 1, 2}, Case{"TEMA", 6, 6}}) {
    CheckConformance(IndicatorDef{.type = c.type, .period = c.period}, bars,
                     Expect{.ready_after = c.ready_after});
  }
}

// Window 4 over a small series, fed as the evaluator does (live, then commit). Expected values
// come from an independent script; the SMA and WMA ones are exact (the closes are quarters).
TEST(MovingAverages, WindowFourSeries) {
  const std::vector<double> closes = {10, 11, 12.5, 12, 13.25, 14, 13, 12.75, 15, 16};
  struct Case {
    const char* type;
    std::vector<double> live;       // Next's result for bar k, after k - 1 commits
    std::vector<double> committed;  // Value() after commit k
  };
  // SMA's first live value is at bar 4, after 3 commits: (10 + 11 + 12.5 + 12) / 4 = 11.375. The
  // EMA rows follow alpha 0.4 seeded with 10: 10.4, 11.24, then 0.4 * 12 + 0.6 * 11.24 = 11.544 at
  // commit 4. WMA's live call weighs a partial window from bar 1 on ((10 + 2 * 11) / 3 at bar 2),
  // while Value() stays NaN until commit 4.
  const Case cases[] = {
      {"SMA",
       {kN, kN, kN, 11.375, 12.1875, 12.9375, 13.0625, 13.25, 13.6875, 14.1875},
       {kN, kN, kN, 11.375, 12.1875, 12.9375, 13.0625, 13.25, 13.6875, 14.1875}},
      {"EMA",
       {kN, kN, kN, kN, 12.226400000000002, 12.935840000000002, 12.961504000000001,
        12.876902400000002, 13.726141440000001, 14.635684864},
       {kN, kN, kN, 11.544, 12.226400000000002, 12.935840000000002, 12.961504000000001,
        12.876902400000002, 13.726141440000001, 14.635684864}},
      {"WMA",
       {10.0, 10.666666666666666, 11.583333333333334, 11.75, 12.5, 13.225, 13.25, 13.125,
        13.825, 14.75},
       {kN, kN, kN, 11.75, 12.5, 13.225, 13.25, 13.125, 13.825, 14.75}},
      {"DEMA",
       {kN, kN, kN, kN, 12.978560000000003, 13.812800000000003, 13.503078400000001,
        13.151086080000002, 14.400195072, 15.585843097599998},
       {kN, kN, kN, 12.115200000000002, 12.978560000000003, 13.812800000000003,
        13.503078400000001, 13.151086080000002, 14.400195072, 15.585843097599998}},
      {"TEMA",
       {kN, kN, kN, kN, 13.178720000000009, 14.007776000000005, 13.418832639999998,
        12.940104191999994, 14.513527910400004, 15.8195055616},
       {kN, kN, kN, 12.267840000000007, 13.178720000000009, 14.007776000000005,
        13.418832639999998, 12.940104191999994, 14.513527910400004, 15.8195055616}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto ind = Make(c.type, 4);
    for (size_t k = 0; k < closes.size(); ++k) {
      // Every commit here is the full DailyClose, so the committed rows check it apart from
      // CommitLive.
      ExpectSame(c.live[k], ind->Next(closes[k]), "live", k);
      ind->DailyClose(closes[k]);
      ExpectSame(c.committed[k], ind->Value(), "committed", k);
    }
  }
}

TEST(SMA, WindowOneIsReadyBeforeAnyCommit) {
  SMA sma(1);
  // Window 1 is ready with no commit (0 >= N - 1), yet Value() is NaN until an average has been
  // computed; Next(7) is (0 + 7) / 1 and sets one.
  EXPECT_TRUE(sma.Ready());
  EXPECT_TRUE(std::isnan(sma.Value()));
  EXPECT_EQ(sma.Next(7), 7);
  sma.DailyClose(5);
  EXPECT_EQ(sma.Value(), 5);
}

TEST(SMA, ReadyOneCommitBeforeItsFirstValue) {
  SMA sma(3);
  sma.DailyClose(1);
  EXPECT_FALSE(sma.Ready());
  EXPECT_TRUE(std::isnan(sma.Next(3)));
  sma.DailyClose(2);
  EXPECT_TRUE(sma.Ready());
  EXPECT_TRUE(std::isnan(sma.Value()));
  EXPECT_EQ(sma.Next(3), 2);
  EXPECT_EQ(sma.Value(), 2);
  sma.DailyClose(3);
  // The commit forms the same sum 1 + 2 + 3 and gives 2, then drops the oldest close 1 from the
  // sum.
  EXPECT_EQ(sma.Value(), 2);
  // The running sum now holds 2 + 3: a live 7 averages 2, 3 and 7.
  EXPECT_EQ(sma.Next(7), 4);
  EXPECT_EQ(sma.Value(), 4);
  sma.DailyClose(4);  // window 2, 3, 4
  EXPECT_EQ(sma.Value(), 3);
}

TEST(SMA, KeepsItsRunningSumRatherThanReaddingTheWindow) {
  // 1e16 + 1 rounds to 1e16, so the sum left after 1e16 leaves is 0, not 1: the average of the
  // window {1, 3} then reads 1.5. Re-adding the window would give 2.
  SMA sma(2);
  sma.DailyClose(1e16);
  sma.DailyClose(1);
  // The sum already rounded to 1e16, halved.
  EXPECT_EQ(sma.Value(), 5e15);
  sma.DailyClose(3);
  EXPECT_EQ(sma.Value(), 1.5);
}

TEST(EMA, SeedsWithTheFirstCloseAndNeedsTwoCommits) {
  EMA ema(3, 0.5);
  ema.DailyClose(1);
  EXPECT_FALSE(ema.Ready());
  EXPECT_EQ(ema.Current(), 1);
  ema.DailyClose(2);
  EXPECT_FALSE(ema.Ready());
  EXPECT_EQ(ema.Current(), 1.5);
  // A not-ready Next returns NaN before touching the stored average, so commit 3 still starts from
  // 1.5: 0.5 * 3 + 0.5 * 1.5 = 2.25.
  EXPECT_TRUE(std::isnan(ema.Next(9)));
  ema.DailyClose(3);
  EXPECT_TRUE(ema.Ready());
  EXPECT_EQ(ema.Value(), 2.25);
  // 0.5 * 5 + 0.5 * 2.25; Value() shows this live average until the next commit.
  EXPECT_EQ(ema.Next(5), 3.625);
  EXPECT_EQ(ema.Value(), 3.625);
  ema.DailyClose(4);  // from the committed 2.25, not the live 3.625
  EXPECT_EQ(ema.Value(), 3.125);

  EMA one(1, 1.0);
  one.DailyClose(4);
  // Even window 1 with alpha 1 waits for a second commit; after it the value is that close.
  EXPECT_FALSE(one.Ready());
  one.DailyClose(6);
  EXPECT_TRUE(one.Ready());
  EXPECT_EQ(one.Value(), 6);
}

TEST(WMA, LiveValueIsStoredButHiddenUntilTheWindowFills) {
  WMA wma(3);
  wma.DailyClose(1);
  wma.DailyClose(2);
  EXPECT_FALSE(wma.Ready());
  EXPECT_DOUBLE_EQ(wma.Next(3), 14.0 / 6);
  EXPECT_TRUE(std::isnan(wma.Value()));
  wma.DailyClose(3);
  EXPECT_TRUE(wma.Ready());
  EXPECT_DOUBLE_EQ(wma.Value(), 14.0 / 6);
  wma.DailyClose(6);  // window 2, 3, 6: (2 + 6 + 18) / 6
  EXPECT_DOUBLE_EQ(wma.Value(), 26.0 / 6);
}

// The weighted mean written the straightforward way, by index over a plain copy of the window:
// the ring's run-by-run walk must give the same value to the bit, across the ring's growth and
// wrap, with NaN closes among the values.
double ReferenceWMA(const std::vector<double>& closes, size_t period) {
  // With fewer closes than the window, all of them are weighed 1 .. size, the partial mean WMA's
  // live call gives before its window fills.
  const size_t n = std::min(closes.size(), period);
  double num = 0;
  double den = 0;
  for (size_t i = 0; i < n; ++i) {
    const double weight = static_cast<double>(i + 1);
    num += weight * closes[closes.size() - n + i];
    den += weight;
  }
  return num / den;
}

TEST(WMA, MatchesTheWeightedMeanByIndexToTheBit) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> step(-1, 1);
  for (size_t period : {1, 2, 5, 16, 17, 40}) {
    WMA wma(static_cast<int64_t>(period));
    std::vector<double> closes;
    double c = 100;
    for (int bar = 0; bar < 300; ++bar) {
      c += step(rng);
      // NaN closes land on bars 50, 147 and 244; each must leave the mean once the window has
      // moved past it.
      const double x = bar % 97 == 50 ? kN : c;
      std::vector<double> live = closes;
      live.push_back(x);
      const double want_live = ReferenceWMA(live, period);
      const double got_live = wma.Next(x);
      // Comparing bit patterns makes the check exact and lets a NaN equal a NaN, which EXPECT_EQ
      // on doubles never allows.
      EXPECT_EQ(std::bit_cast<uint64_t>(want_live), std::bit_cast<uint64_t>(got_live))
          << "period " << period << " live bar " << bar;
      closes.push_back(x);
      // CommitLive is valid here because Next(x) was just called with the same x and no commit
      // between; the other bars use DailyClose, so both paths must leave the same window.
      if (bar % 3 == 0) {
        wma.CommitLive(x);
      } else {
        wma.DailyClose(x);
      }
      if (wma.Ready()) {
        EXPECT_EQ(std::bit_cast<uint64_t>(ReferenceWMA(closes, period)), std::bit_cast<uint64_t>(wma.Value()))
            << "period " << period << " commit " << bar;
      }
    }
  }
}

TEST(MovingAverages, DoubleAndTripleAreReadyWithTheirEMA) {
  for (const char* type : {"EMA", "DEMA", "TEMA"}) {
    SCOPED_TRACE(type);
    auto ind = Make(type, 3);
    ind->DailyClose(1);
    ind->DailyClose(2);
    EXPECT_FALSE(ind->Ready());
    EXPECT_TRUE(std::isnan(ind->Next(3)));
    ind->DailyClose(3);
    EXPECT_TRUE(ind->Ready());
    EXPECT_FALSE(std::isnan(ind->Value()));
  }
  // DEMA of 1, 2, 3 (alpha 0.5): EMA1 1, 1.5, 2.25; EMA2 1, 1.25, 1.75; 2 * 2.25 - 1.75.
  auto dema = Make("DEMA", 3);
  for (double x : {1, 2, 3}) dema->DailyClose(x);
  EXPECT_EQ(dema->Value(), 2.75);
  // TEMA: EMA3 1, 1.125, 1.4375; 1.4375 + (3 * 2.25 - 3 * 1.75).
  auto tema = Make("TEMA", 3);
  for (double x : {1, 2, 3}) tema->DailyClose(x);
  EXPECT_EQ(tema->Value(), 2.9375);
}

TEST(MovingAverages, CommittedNaN) {
  // An SMA and an EMA keep a committed NaN for good; a WMA drops it with its window.
  auto sma = Make("SMA", 2);
  auto ema = Make("EMA", 2);
  auto wma = Make("WMA", 2);
  // Five 3s after the NaN are more than a window of 2 needs to push it out.
  for (Indicator* ind : {sma.get(), ema.get(), wma.get()}) {
    ind->DailyClose(1);
    ind->DailyClose(kN);
    for (int i = 0; i < 5; ++i) ind->DailyClose(3);
  }
  EXPECT_TRUE(std::isnan(sma->Value()));
  EXPECT_TRUE(std::isnan(sma->Next(3)));
  EXPECT_TRUE(std::isnan(ema->Value()));
  // The window holds 3 and 3: (3 + 2 * 3) / 3.
  EXPECT_EQ(wma->Value(), 3);
}

}  // namespace
}  // namespace tamor::indicators
