#include "engine/indicators/ma.h"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/indicators/conformance.h"
#include "engine/indicators/factory.h"

namespace tamor::indicators {
namespace {

using conformance::CheckConformance;
using conformance::Expect;
using conformance::RandomWalk;

TEST(MovingAverages, Conformance) {
  const auto bars = RandomWalk(300, 7);
  struct Case {
    const char* type;
    int64_t period;
    int64_t ready_after;
  };
  for (const Case& c : {Case{"SMA", 1, 0}, Case{"SMA", 5, 4}, Case{"SMA", 14, 13},
                        Case{"EMA", 1, 2}, Case{"EMA", 2, 2}, Case{"EMA", 10, 10},
                        Case{"WMA", 1, 1}, Case{"WMA", 7, 7}, Case{"DEMA", 1, 2},
                        Case{"DEMA", 9, 9}, Case{"TEMA", 1, 2}, Case{"TEMA", 6, 6}}) {
    IndicatorDef def{.type = c.type, .period = c.period};
    CheckConformance(def, bars, Expect{.ready_after = c.ready_after});
  }
}

}  // namespace
}  // namespace tamor::indicators
