// Checks an indicator against a table of expected values over a short series (GoogleTest;
// include from *_test.cc only).
//
// The bars are fed as the evaluator feeds them: NextBar, then DailyCloseBar. For bar k,
// live[k] is NextBar's result, and committed[k] holds, after the k-th commit, Value() for a
// single-line type or every line as ReadLine gives it (in record order) for a multi-line one,
// whose Value() must then equal its value line. NaN expects NaN.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/indicators/conformance.h"
#include "engine/indicators/factory.h"
#include "engine/indicators/indicator.h"
#include "engine/indicators/lines.h"

namespace tamor::indicators::series {

using conformance::TestBar;

inline constexpr double kN = kNaN;

inline void ExpectValue(double want, double got, const std::string& what) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << ": got " << got << ", want NaN";
  } else {
    EXPECT_DOUBLE_EQ(want, got) << what;
  }
}

// Bars whose open, high and low equal the close and whose volume is 0: what the close-only
// operations see.
inline std::vector<TestBar> CloseBars(std::span<const double> closes) {
  std::vector<TestBar> bars;
  for (double c : closes) bars.push_back({c, c, c, c, 0});
  return bars;
}

// A random walk with now and then a bar at 0 and a bar of NaN, for the conformance harness.
inline std::vector<TestBar> WalkWithGaps(size_t n, uint64_t seed) {
  std::vector<TestBar> bars = conformance::RandomWalk(n, seed);
  for (size_t i = 0; i < n; ++i) {
    if (i % 37 == 20) bars[i] = {0, 0, 0, 0, bars[i].volume};
    if (i % 53 == 40) bars[i] = {kNaN, kNaN, kNaN, kNaN, bars[i].volume};
  }
  return bars;
}

inline std::unique_ptr<Indicator> MakeOrFail(const IndicatorDef& def) {
  auto built = Build(def);
  EXPECT_TRUE(built) << (built ? "" : built.error().message());
  return built ? std::move(*built) : nullptr;
}

inline void CheckSeries(const IndicatorDef& def, std::span<const TestBar> bars,
                        const std::vector<double>& live,
                        const std::vector<std::vector<double>>& committed) {
  SCOPED_TRACE("indicator " + def.type);
  ASSERT_EQ(live.size(), bars.size());
  ASSERT_EQ(committed.size(), bars.size());
  auto ind = MakeOrFail(def);
  ASSERT_TRUE(ind);
  const LineKind kind = ind->Lines();
  for (size_t k = 0; k < bars.size(); ++k) {
    const TestBar& b = bars[k];
    const std::string bar = "bar " + std::to_string(k + 1);
    ExpectValue(live[k], NextBar(*ind, b.open, b.high, b.low, b.close, b.volume), bar + " live");
    DailyCloseBar(*ind, b.open, b.high, b.low, b.close, b.volume);
    const std::vector<double>& want = committed[k];
    if (LineCount(kind) == 0) {
      ASSERT_EQ(want.size(), 1u);
      ExpectValue(want[0], ind->Value(), bar + " committed");
      continue;
    }
    ASSERT_EQ(want.size(), static_cast<size_t>(LineCount(kind)));
    for (size_t i = 0; i < want.size(); ++i) {
      ExpectValue(want[i], ReadLine(*ind, static_cast<int>(i)),
                  bar + " committed line " + std::to_string(i));
    }
    ExpectValue(want[static_cast<size_t>(ValueLineOf(kind))], ind->Value(), bar + " Value()");
  }
}

inline void CheckCloseSeries(const IndicatorDef& def, const std::vector<double>& closes,
                             const std::vector<double>& live,
                             const std::vector<std::vector<double>>& committed) {
  CheckSeries(def, CloseBars(closes), live, committed);
}

}  // namespace tamor::indicators::series
