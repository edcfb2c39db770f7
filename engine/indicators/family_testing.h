// Fixtures and checks shared by the tests of the whole-bar families (trend, high-low
// oscillators, channels, volume); include from *_test.cc only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/indicators/conformance.h"
#include "engine/indicators/factory.h"
#include "engine/indicators/indicator.h"
#include "engine/indicators/lines.h"
#include "engine/indicators/series_check.h"

namespace tamor::indicators::sample {

// A short hand-made series: a tie of highs (bars 2 and 3), a close equal to the one before and
// a zero volume (bar 5), a bar with high = low (6), an outside bar that undercuts the recent
// lows while making a new high (7), a low (9) and a rally after it (10, 11).
inline const std::vector<conformance::TestBar>& Bars() {
  static const std::vector<conformance::TestBar> bars = {
      {10.0, 10.5, 9.5, 10.2, 1000},  {10.2, 11.0, 10.0, 10.8, 1500},
      {10.8, 11.0, 10.4, 10.6, 1200}, {10.6, 11.6, 10.5, 11.4, 2000},
      {11.4, 11.5, 10.9, 11.4, 0},    {11.4, 11.4, 11.4, 11.4, 800},
      {11.3, 11.8, 10.7, 10.9, 2500}, {10.9, 11.0, 10.1, 10.2, 1800},
      {10.2, 10.6, 9.8, 10.5, 1600},  {10.5, 11.9, 10.4, 11.7, 3000},
      {11.7, 12.2, 11.5, 12.0, 2200}, {12.0, 12.1, 11.2, 11.3, 1900},
  };
  return bars;
}

struct ConformanceCase {
  IndicatorDef def;
  conformance::Expect expect;
};

// Every case through the harness over a random walk and over one with bars at 0 and bars of
// NaN, where no live call may leave a trace either.
inline void CheckConformanceOverWalks(std::span<const ConformanceCase> cases, uint64_t seed) {
  const std::vector<conformance::TestBar> walks[] = {conformance::RandomWalk(400, seed),
                                                      series::WalkWithGaps(300, seed)};
  for (const auto& bars : walks) {
    for (const ConformanceCase& c : cases) conformance::CheckConformance(c.def, bars, c.expect);
  }
}

// Value() of a single-line type (one expected value) or every line of a multi-line one, after
// `bars` live-then-commit bars at one price; the live results must be the value line too.
inline void ExpectFlat(const IndicatorDef& def, double price, int bars,
                       const std::vector<double>& lines) {
  SCOPED_TRACE(def.type + " flat at " + std::to_string(price));
  auto ind = series::MakeOrFail(def);
  ASSERT_TRUE(ind);
  const int value_line = ValueLineOf(ind->Lines());
  const double want_value = lines[value_line < 0 ? 0 : static_cast<size_t>(value_line)];
  for (int i = 0; i < bars; ++i) {
    const double live = ind->Next(price);
    if (ind->Ready()) {
      EXPECT_EQ(live, want_value) << "live bar " << i + 1;
    }
    ind->DailyClose(price);
  }
  ASSERT_TRUE(ind->Ready());
  EXPECT_EQ(ind->Value(), want_value);
  if (lines.size() > 1) {
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(ReadLine(*ind, static_cast<int>(i)), lines[i]) << "line " << i;
    }
  }
}

}  // namespace tamor::indicators::sample
