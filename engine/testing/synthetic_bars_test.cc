/*
 * Checks what SyntheticBars promises: slot spacing and price shape, determinism by seed, the
 * statistics of drift and volatility, weekend skipping, gaps that leave the other bars unchanged,
 * factor steps and missing factors. It also checks DailyValuesFromBars and a round trip through
 * MemoryMarketStore.
 */
#include "engine/testing/synthetic_bars.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tamor::testing {
namespace {

using data::Bar;
using data::BarKind;
using namespace std::chrono_literals;

TEST(SyntheticBars, SpacingAndShape) {
  struct Case {
    BarKind kind;
    std::chrono::seconds step;
  };
  for (auto [kind, step] : {Case{BarKind::kDaily, 24h}, Case{BarKind::kHourly, 1h}, Case{BarKind::kMinute, 1min}}) {
    auto bars = SyntheticBars({.kind = kind, .count = 300, .seed = 7});
    ASSERT_EQ(bars.size(), 300u);
    // The default start is the first slot, and weekends are not skipped by default, so every gap
    // between bars is exactly one step.
    EXPECT_EQ(bars[0].time, SysSeconds(std::chrono::seconds(1704067200)));
    for (size_t i = 0; i < bars.size(); ++i) {
      const Bar& b = bars[i];
      SCOPED_TRACE(i);
      if (i > 0) {
        EXPECT_EQ(b.time - bars[i - 1].time, step);
      }
      EXPECT_EQ(b.symbol, "600000.SH");
      EXPECT_GT(b.low, 0);
      EXPECT_LE(b.low, std::min(b.open, b.close));
      EXPECT_GE(b.high, std::max(b.open, b.close));
      EXPECT_GT(b.volume, 0);
      EXPECT_GT(b.amount, 0);
      EXPECT_EQ(b.adj_factor, 1);
      EXPECT_FALSE(b.adj_factor_missing);
    }
  }
}

TEST(SyntheticBars, SeedDecidesTheSeries) {
  auto a = SyntheticBars({.count = 50, .seed = 3});
  EXPECT_EQ(a, SyntheticBars({.count = 50, .seed = 3}));
  EXPECT_NE(a, SyntheticBars({.count = 50, .seed = 4}));
}

TEST(SyntheticBars, VolatilityAndDriftShapeTheWalk) {
  // With about 4000 returns, the sample standard deviation should land within 10% of 0.02.
  auto bars = SyntheticBars({.count = 4000, .seed = 11, .drift = 0.001, .volatility = 0.02});
  double sum = 0, sum2 = 0;
  for (size_t i = 1; i < bars.size(); ++i) {
    double r = std::log(bars[i].close / bars[i - 1].close);
    sum += r;
    sum2 += r * r;
  }
  const double n = static_cast<double>(bars.size() - 1);
  const double mean = sum / n;
  const double sd = std::sqrt(sum2 / n - mean * mean);
  EXPECT_NEAR(sd, 0.02, 0.002);
  EXPECT_NEAR(mean, 0.001, 0.001);  // four standard errors
}

TEST(SyntheticBars, WeekendsAreSkippedWhenAsked) {
  // Starting on Monday, January 1, the six bars fall on January 1 to 5 and then on Monday, January
  // 8.
  auto bars = SyntheticBars({.count = 6, .skip_weekends = true});
  ASSERT_EQ(bars.size(), 6u);
  EXPECT_EQ(UTCDateKey(bars[4].time), "2024-01-05");  // Friday
  EXPECT_EQ(UTCDateKey(bars[5].time), "2024-01-08");  // Monday
  // Only daily bars skip weekends.
  auto hourly = SyntheticBars({.kind = BarKind::kHourly, .count = 200, .skip_weekends = true});
  // Hourly bars run through the weekend: 200 consecutive hours span 199 hours.
  EXPECT_EQ(hourly.back().time - hourly.front().time, 199h);
}

TEST(SyntheticBars, GapsRemoveBarsAndKeepTheOthers) {
  auto full = SyntheticBars({.count = 8, .seed = 5});
  // Six bars with slots 2 and 3 empty take slots 0 to 7, the same slots as the eight full bars, so
  // the kept bars must match them exactly.
  auto gapped = SyntheticBars({.count = 6, .seed = 5, .gap_slots = {2, 3}});
  ASSERT_EQ(gapped.size(), 6u);
  const std::vector<size_t> kept = {0, 1, 4, 5, 6, 7};
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(gapped[i], full[kept[i]]) << i;

  auto random = SyntheticBars({.count = 1000, .seed = 5, .gap_probability = 0.25});
  ASSERT_EQ(random.size(), 1000u);
  int gaps = 0;
  // Each day beyond one between neighbours is a skipped slot, so gaps over bars plus gaps
  // estimates the gap probability.
  for (size_t i = 1; i < random.size(); ++i) gaps += static_cast<int>((random[i].time - random[i - 1].time) / 24h) - 1;
  EXPECT_NEAR(gaps / (1000.0 + gaps), 0.25, 0.05);
}

TEST(SyntheticBars, AdjustmentFactorsStepAndGoMissing) {
  SyntheticBarsOptions o{.count = 6, .seed = 9, .adj_factor = 2, .adj_steps = {{3, 1.5}}};
  auto bars = SyntheticBars(o);
  EXPECT_EQ(AdjFactorSeries(o, 6), (std::vector<double>{2, 2, 2, 3, 3, 3}));
  // Bars 0 to 2 keep factor 2; from slot 3 on, the factor is 2 × 1.5 = 3.
  for (size_t i = 0; i < bars.size(); ++i) EXPECT_EQ(bars[i].adj_factor, i < 3 ? 2 : 3) << i;

  o.missing_adj_slots = {4};
  auto missing = SyntheticBars(o);
  EXPECT_TRUE(missing[4].adj_factor_missing);
  EXPECT_EQ(missing[4].adj_factor, 0);
  EXPECT_DOUBLE_EQ(missing[4].close, bars[4].close / 3);  // the store can only give raw prices
  EXPECT_DOUBLE_EQ(missing[4].high, bars[4].high / 3);
  // Slot 5 draws the same values as before, so marking slot 4 changes bar 4 only.
  EXPECT_EQ(missing[5], bars[5]);
  EXPECT_FALSE(missing[3].adj_factor_missing);

  // A factor of 0 set from the start, as for crypto, is not flagged as missing.
  auto crypto = SyntheticBars({.market_id = 3, .symbol = "BTCUSDT", .count = 20, .adj_factor = 0,
                               .missing_adj_probability = 0});
  for (const auto& b : crypto) {
    EXPECT_EQ(b.adj_factor, 0);
    EXPECT_FALSE(b.adj_factor_missing);
  }
  auto sparse = SyntheticBars({.count = 1000, .seed = 2, .missing_adj_probability = 0.3});
  int n = 0;
  // Roughly 30% of bars should be flagged, within five percentage points.
  for (const auto& b : sparse) n += b.adj_factor_missing;
  EXPECT_NEAR(n / 1000.0, 0.3, 0.05);
}

TEST(SyntheticBars, DailyValuesFollowTheBars) {
  const SysSeconds jan2 = *ParseDateUTC("2024-01-02");
  std::vector<Bar> bars = {
      {.symbol = "A", .time = jan2, .close = 10, .volume = 5, .amount = 25, .adj_factor = 2},
      {.symbol = "A", .time = jan2 + 24h, .close = 11, .volume = 6, .amount = 33, .adj_factor = 2},
      {.symbol = "A", .time = jan2 + 48h, .close = 9.9, .adj_factor = 0},
  };
  auto v = DailyValuesFromBars(bars);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].date, "2024-01-02");
  EXPECT_FALSE(v[0].change_pct);
  EXPECT_EQ(v[0].raw_price, 5);
  EXPECT_EQ(v[0].amount, 25);
  // 11 / 10 - 1 gives 10%, and the next bar gives 9.9 / 11 - 1 = -10%.
  EXPECT_NEAR(*v[1].change_pct, 10, 1e-9);
  EXPECT_EQ(v[1].raw_price, 5.5);
  EXPECT_NEAR(*v[2].change_pct, -10, 1e-9);
  EXPECT_EQ(v[2].raw_price, 9.9);  // factor 0 counts as 1
  EXPECT_EQ(v[2].date, "2024-01-04");
}

TEST(SyntheticBars, FeedTheMemoryStore) {
  MemoryMarketStore store;
  auto bars = SyntheticBars({.count = 30, .seed = 1});
  store.AddBars(BarKind::kDaily, bars);
  // The values are set before the symbol is added, and the listing below still shows them.
  store.SetDailyValues(1, "600000.SH", DailyValuesFromBars(bars));
  store.AddSymbol({.market_id = 1, .code = "600000.SH", .name = "浦发银行"});
  auto back = store.LoadDailyBars(Context::Background(), {1, "600000.SH", bars.front().time, bars.back().time});
  EXPECT_EQ(*back, bars);
  // The only symbol fits a page of one, and its row carries the last bar's close and UTC day.
  auto row = store.ListSymbols(Context::Background(), 1, 1, 1, {})->rows.at(0);
  EXPECT_EQ(row.price, bars.back().close);
  EXPECT_EQ(row.trade_date, UTCDateKey(bars.back().time));
}

}  // namespace
}  // namespace tamor::testing
