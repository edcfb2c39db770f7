/*
 * Checks that an engine built without a market store still runs the reality check and returns
 * exactly what the backtest function returns for the same input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/localengine/engine.h"
#include "engine/localengine/job_test_support.h"

namespace tamor::localengine {
namespace {

class RealityCheckTest : public EngineJobTest {};

TEST_F(RealityCheckTest, RunsWithoutAMarketStoreAndPassesTheResultOn) {
  auto e = Make({}, /*with_store=*/false);
  backtest::RealityCheckInput in;
  // Forty points growing 1% per step, plus a 0, 1, 2 ripple from i % 3, so the step returns are
  // not all equal.
  for (int i = 0; i < 40; ++i) in.equity_curve.push_back(100 * std::pow(1.01, i) + (i % 3));
  in.n_trials = 5;
  in.n_simulations = 50;
  in.random_seed = 9;
  in.perf_matrix = {{1, 2, 3, 4}, {2, 1, 4, 3}, {0, 1, 0, 1}};
  const backtest::RealityCheckResult got = e->RunRealityCheck(in);
  ASSERT_TRUE(got.dsr && got.monte_carlo && got.bootstrap_sharpe && got.pbo);
  // Comparing the JSON dumps checks every result field at once against a direct call made with the
  // same seed.
  EXPECT_EQ(DumpJson(backtest::ToJson(got)), DumpJson(backtest::ToJson(backtest::RunRealityCheck(in))));
}

}  // namespace
}  // namespace tamor::localengine
