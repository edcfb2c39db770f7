// Expected values come from an independent plain-python script (its own Mersenne Twister 64,
// statistics.NormalDist for quantiles and the normal distribution function) or by hand.
#include "engine/backtest/reality_check.h"

#include <cmath>
#include <limits>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamor::backtest {
namespace {

using ::testing::ElementsAre;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 13 points, 12 returns.
const std::vector<double> kCurve = {100,   101.2, 100.7, 102.3, 103.1, 102.0, 104.4,
                                    105.0, 104.1, 106.3, 107.9, 107.2, 109.0};

// The tolerance is relative above magnitude 1 and absolute below it: rel * max(1, |want|). With
// rel 1e-12, want 9.52 allows 9.52e-12, while want 0.0026 still allows 1e-12.
void ExpectRel(double got, double want, double rel, const char* what) {
  EXPECT_NEAR(got, want, rel * std::max(1.0, std::fabs(want))) << what;
}

// Covers table points in the central region, in both tails and at the boundary 0.02425 between
// them, each against the reference at Acklam's relative bound.
TEST(NormPPF, MatchesQuantilesWithinAcklamsBound) {
  struct Case { double p, x; };
  const Case cases[] = {
      {0.5, 0.0},                      // central
      {0.975, 1.9599639845400536},     // central
      {0.9, 1.2815515655446008},       // central
      {0.02425, -1.9729610513118845},  // edge of the central region
      {0.01, -2.3263478740408408},     // lower tail
      {0.001, -3.090232306167813},     // lower tail
      {0.99999, 4.26489079392384},     // upper tail
  };
  for (const auto& c : cases) {
    // Acklam's published relative error is below 1.15e-9.
    EXPECT_NEAR(NormPPF(c.p), c.x, 1.2e-9 * std::fabs(c.x)) << c.p;
  }
  EXPECT_EQ(NormPPF(0.5), 0.0);
  EXPECT_NEAR(NormPPF(0.975), 1.959964, 5e-7);
  EXPECT_NEAR(NormPPF(0.01), -2.326348, 5e-7);
  // Out-of-range probabilities, including exactly 0 and 1, give the infinity of the tail they lie
  // beyond; NaN passes through.
  EXPECT_EQ(NormPPF(0), -kInf);
  EXPECT_EQ(NormPPF(-0.5), -kInf);
  EXPECT_EQ(NormPPF(1), kInf);
  EXPECT_EQ(NormPPF(2), kInf);
  EXPECT_TRUE(std::isnan(NormPPF(kNaN)));
  // Held to 1e-15 at the 0.975 quantile, far tighter than the quantile's bound, so the
  // distribution function needs full double accuracy.
  EXPECT_NEAR(NormCDF(1.959963984540054), 0.975, 1e-15);
}

TEST(EquityReturns, SkipsPairsStartingAtZeroOrNonFinite) {
  EXPECT_TRUE(EquityReturns({}).empty());
  // Traced: 100 to 110 gives 0.1, 110 to 0 gives -1, 0 to 50 is skipped, 50 to 100 gives 1, the
  // four pairs touching NaN or infinity are skipped, and 100 to 125 gives 0.25.
  EXPECT_TRUE(EquityReturns({5}).empty());
  // Into the zero counts (-100 %), out of it is skipped; NaN and infinity drop both their pairs.
  EXPECT_THAT(EquityReturns({100, 110, 0, 50, 100, kNaN, 100, kInf, 100, 125}),
              ElementsAre(0.1, -1.0, 1.0, 0.25));
}

TEST(ComputeDSR, PublishedFormAgainstReference) {
  // The reference takes exact normal quantiles; the benchmark's quantiles carry Acklam's error,
  // hence the looser bound where N > 1.
  struct Case { int64_t n; std::vector<double> trials; double dsr, tolerance; };
  // The cases walk the benchmark's branches: N 1 gives SR0 = 0, so dsr is the plain probabilistic
  // Sharpe; N 5 without trials uses s = 1/sqrt(T - 1) = 1/sqrt(11); N 20 uses the sample deviation
  // of the five trial Sharpes divided by sqrt(252).
  const Case cases[] = {
      {1, {}, 0.966726981255471, 1e-12},                           // PSR against zero
      {5, {}, 0.7687507007427185, 1e-9},                           // spread of unskilled variants
      {20, {0.3, 1.1, -0.4, 0.8, 2.0}, 0.9340315701647753, 1e-9},  // spread of the given trials
  };
  for (const auto& c : cases) {
    // Sharpe and moments depend on the curve alone, so every case expects the same values for
    // them.
    DSRResult r = ComputeDSR(kCurve, c.n, c.trials);
    ExpectRel(r.dsr, c.dsr, c.tolerance, "dsr");
    ExpectRel(r.sharpe, 9.520940387198848, 1e-12, "sharpe");
    ExpectRel(r.skewness, -0.24073930518682352, 1e-12, "skewness");
    ExpectRel(r.kurtosis, 1.3455558547672595, 1e-12, "kurtosis");
    EXPECT_EQ(r.n_returns, 12);
  }
  // A single trial Sharpe has no spread: the unskilled-variant spread is used instead.
  EXPECT_DOUBLE_EQ(ComputeDSR(kCurve, 5, {0.3}).dsr, ComputeDSR(kCurve, 5).dsr);
  // More variants tried lowers the deflated Sharpe.
  EXPECT_LT(ComputeDSR(kCurve, 100).dsr, ComputeDSR(kCurve, 5).dsr);
}

// Reversed, the curve runs from 109 down to 100; with one trial SR0 is 0, so a negative Sharpe
// gives a negative z-score and dsr below 0.5.
TEST(ComputeDSR, SingleTrialDoesNotCertifyALosingStrategy) {
  std::vector<double> falling(kCurve.rbegin(), kCurve.rend());
  DSRResult r = ComputeDSR(falling, 1);
  EXPECT_LT(r.dsr, 0.5);
  EXPECT_LT(r.sharpe, 0);
}

TEST(ComputeDSR, UndefinedCases) {
  // 10 points give 9 returns: too few.
  std::vector<double> ten(kCurve.begin(), kCurve.begin() + 10);
  DSRResult r = ComputeDSR(ten, 3);
  EXPECT_TRUE(std::isnan(r.dsr));
  EXPECT_EQ(r.n_returns, 0);
  EXPECT_EQ(r.sharpe, 0);

  // ComputeDSR itself rejects n_trials below 1; RunRealityCheck is where such values are raised to
  // 1, as a later test shows.
  EXPECT_TRUE(std::isnan(ComputeDSR(kCurve, 0).dsr));

  // Twelve equal points give 11 zero returns and zero deviation: n_returns is still counted, but
  // dsr is NaN and sharpe and both moments stay 0.
  r = ComputeDSR(std::vector<double>(12, 50.0), 3);
  EXPECT_TRUE(std::isnan(r.dsr));
  EXPECT_EQ(r.n_returns, 11);
  EXPECT_EQ(r.sharpe, 0);
  EXPECT_EQ(r.skewness, 0);
  EXPECT_EQ(r.kurtosis, 0);
}

TEST(ComputeMonteCarlo, RandomSignsAgainstReference) {
  // Eight simulations with seed 7 must reproduce, to 1e-15 and in order, the reference script's
  // values; any change to the order of draws or to how a draw becomes a sign alters them.
  MonteCarloResult r = ComputeMonteCarlo(kCurve, 8, 7);
  ASSERT_TRUE(r.simulated_returns.has_value());
  const double want[] = {0.011415172308311128,  -0.02478610713695062, -0.014627836806871408,
                         -0.04125648761898926,  -0.01151724783047392, -0.010048021756056014,
                         0.04368723497114768,   0.06764727307606799};
  ASSERT_EQ(r.simulated_returns->size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_NEAR((*r.simulated_returns)[i], want[i], 1e-15) << i;
  }
  // Actual compounded return 0.09 beats all eight.
  EXPECT_EQ(r.p_value, 1.0);
  EXPECT_EQ(r.percentile, 100.0);
  ExpectRel(r.mean_random, 0.002564247400773198, 1e-12, "mean");
  ExpectRel(r.std_random, 0.034143929770036066, 1e-12, "sd");

  MonteCarloResult again = ComputeMonteCarlo(kCurve, 8, 7);
  EXPECT_EQ(again.simulated_returns, r.simulated_returns);
  EXPECT_NE(ComputeMonteCarlo(kCurve, 8, 8).simulated_returns, r.simulated_returns);
}

TEST(ComputeMonteCarlo, ShortAndFlatCurves) {
  MonteCarloResult r = ComputeMonteCarlo({1, 2, 3, 4, 5}, 10, 1);  // 4 returns
  EXPECT_TRUE(std::isnan(r.p_value));
  EXPECT_TRUE(std::isnan(r.percentile));
  EXPECT_EQ(r.mean_random, 0);
  EXPECT_EQ(r.std_random, 0);
  EXPECT_FALSE(r.simulated_returns.has_value());
  EXPECT_FALSE(ComputeMonteCarlo(kCurve, 0, 1).simulated_returns.has_value());

  // A flat curve has only zero returns, so every signed compound and the actual value are 0: none
  // is strictly below it (p_value 0), all are at or below it (percentile 100).
  r = ComputeMonteCarlo(std::vector<double>(12, 7.0), 20, 1);
  EXPECT_EQ(r.p_value, 0);
  EXPECT_EQ(r.percentile, 100);
  EXPECT_EQ(r.std_random, 0);
  EXPECT_EQ(*r.simulated_returns, std::vector<double>(20, 0.0));
}

TEST(ComputeSimStats, CountsAndPopulationDeviation) {
  // Hand: below 2 -> {1}, at or below -> {1, 2, 2}; mean 2.5; variance (2.25+.25+.25+6.25)/4.
  MonteCarloResult r = ComputeSimStats({1, 2, 2, 5}, 2);
  EXPECT_EQ(r.p_value, 0.25);
  EXPECT_EQ(r.percentile, 75);
  EXPECT_EQ(r.mean_random, 2.5);
  // Divisor 4, not 3: sqrt(9 / 4) = 1.5, where the sample divisor would give sqrt(3).
  EXPECT_DOUBLE_EQ(r.std_random, 1.5);
}

TEST(ComputeBootstrapSharpe, AgainstReference) {
  struct Case { int64_t seed; double mean, lower, upper; };
  // The negative seed -3 is accepted and gives its own interval. With all 50 resamples kept, the
  // bounds are the sorted values at floor(1.25) = 1 and floor(48.75) = 48.
  const Case cases[] = {
      {7, 9.961011791865257, -0.6895085215754413, 24.252438175868672},
      {-3, 10.115688467629234, 2.7468287534065725, 22.385348932301053},
  };
  for (const auto& c : cases) {
    BootstrapSharpeResult r = ComputeBootstrapSharpe(kCurve, 50, c.seed);
    ExpectRel(r.mean, c.mean, 1e-12, "mean");
    ExpectRel(r.lower_95, c.lower, 1e-12, "lower");
    ExpectRel(r.upper_95, c.upper, 1e-12, "upper");
  }
}

TEST(ComputeBootstrapSharpe, ZerosWhenNothingToResample) {
  auto is_zero = [](const BootstrapSharpeResult& r) {
    return r.mean == 0 && r.lower_95 == 0 && r.upper_95 == 0;
  };
  EXPECT_TRUE(is_zero(ComputeBootstrapSharpe(std::vector<double>(12, 3.0), 100, 1)));  // flat
  std::vector<double> nine(kCurve.begin(), kCurve.begin() + 9);
  EXPECT_TRUE(is_zero(ComputeBootstrapSharpe(nine, 100, 1)));
  // All zeros: no returns at all.
  EXPECT_TRUE(is_zero(ComputeBootstrapSharpe(std::vector<double>(10, 0.0), 100, 1)));
}

TEST(ComputePBO, Cases) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> m;
    double pbo;
    const char* rating;
  };
  // The 14-column case has C(14, 7) = 3432 splits, so it is judged on the 1000 sampled by
  // PBOSplits; its 0.254 is 254 overfit of those. The equal-rows case shows that a full tie counts
  // as overfit on every split.
  const Case cases[] = {
      // Hand: splits {0,2}, {0,3} (tie out of sample) and {1,3} are overfit, 3 of 6.
      {"mixed", {{3, 1, 2, 0}, {1, 1, 1, 1}}, 0.5, "C"},
      {"equal rows", {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}, 1.0, "D"},
      {"dominant row", {{2, 2, 2, 2, 2}, {1, 1, 1, 1, 1}}, 0.0, "A"},
      {"reversed rows", {{1, 2, 3, 4}, {4, 3, 2, 1}}, 1.0, "D"},
      {"sampled 14 columns",
       {{-0.73, 0.69, 0.53, -0.49, -0.01, -0.1, 0.3, 0.58, -0.81, -0.94, 0.67, -0.13, 0.52,
         -1.0},
        {-0.11, 0.44, -0.54, 0.89, 0.8, -0.94, -0.95, 0.08, 0.88, -0.24, -0.57, -0.16, -0.94,
         -0.56},
        {-0.12, -0.01, -0.53, -0.54, -0.56, -0.08, -0.42, -0.96, 0.68, 0.11, 0.28, -0.63, 0.99,
         0.72},
        {-0.76, -0.33, 0.44, 0.42, 0.87, -0.16, 0.66, 0.34, -0.39, 0.18, 0.76, 0.69, 0.01,
         0.18}},
       0.254, "B"},
      // A longer first row is read only over the columns every row has.
      {"ragged", {{3, 1, 2, 0, 99, 99}, {1, 1, 1, 1}}, 0.5, "C"},
  };
  for (const auto& c : cases) {
    PBOResult r = ComputePBO(c.m);
    EXPECT_DOUBLE_EQ(r.pbo, c.pbo) << c.name;
    EXPECT_EQ(r.rating, c.rating) << c.name;
  }
  // Undefined inputs: two rows of 3 columns, a single row, and a ragged pair whose shortest row
  // leaves 3 columns.
  for (const auto& m : std::vector<std::vector<std::vector<double>>>{
           {{1, 2, 3}, {3, 2, 1}}, {{1, 2, 3, 4}}, {{1, 2, 3, 4}, {1, 2, 3}}}) {
    PBOResult r = ComputePBO(m);
    EXPECT_TRUE(std::isnan(r.pbo));
    EXPECT_EQ(r.rating, "数据不足");
  }
}

TEST(PBORating, Thresholds) {
  struct Case { double pbo; const char* rating; };
  const Case cases[] = {{0, "A"},   {0.1999, "A"}, {0.2, "B"}, {0.3999, "B"}, {0.4, "C"},
                        {0.5999, "C"}, {0.6, "D"},  {1, "D"},   {kNaN, "数据不足"}};
  for (const auto& c : cases) EXPECT_EQ(PBORating(c.pbo), c.rating) << c.pbo;
}

TEST(CombinationsInt, LexicographicAndCapped) {
  EXPECT_THAT(CombinationsInt({0, 1, 2, 3}, 2),
              ElementsAre(ElementsAre(0, 1), ElementsAre(0, 2), ElementsAre(0, 3),
                          ElementsAre(1, 2), ElementsAre(1, 3), ElementsAre(2, 3)));
  EXPECT_THAT(CombinationsInt({7, 5, 9}, 3), ElementsAre(ElementsAre(7, 5, 9)));
  EXPECT_TRUE(CombinationsInt({1, 2}, 0).empty());
  EXPECT_TRUE(CombinationsInt({1, 2}, 3).empty());

  std::vector<int> items(24);
  for (int i = 0; i < 24; ++i) items[static_cast<size_t>(i)] = i;
  auto combos = CombinationsInt(items, 12);
  ASSERT_EQ(combos.size(), 1000u);
  // C(16, 4) = 1820 > 1000: the prefix never moves past the first 8 items.
  for (const auto& c : combos) {
    EXPECT_THAT(std::vector<int>(c.begin(), c.begin() + 8), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7));
  }
  EXPECT_THAT(combos[999], ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 10, 14, 16, 23));  // itertools
}

TEST(PBOSplits, AllWhenFewElseSampledOverEveryColumn) {
  // C(12, 6) = 924 fits under the cap, so every split is returned, identical to the lexicographic
  // list.
  EXPECT_EQ(PBOSplits(12).size(), 924u);
  EXPECT_EQ(PBOSplits(12), CombinationsInt({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 6));

  auto splits = PBOSplits(14);  // 3432 exist
  ASSERT_EQ(splits.size(), 1000u);
  EXPECT_THAT(splits[0], ElementsAre(0, 2, 5, 6, 9, 10, 12));
  EXPECT_THAT(splits[1], ElementsAre(0, 1, 2, 3, 6, 8, 10));
  std::set<std::vector<int>> distinct(splits.begin(), splits.end());
  EXPECT_EQ(distinct.size(), 1000u);
  // Column 0 is in 481 splits and column 13 in 480, both close to the half each column has across
  // all combinations, so the sample spreads over every column instead of fixing a prefix as the
  // capped CombinationsInt does.
  int with_first = 0, with_last = 0;
  for (const auto& s : splits) {
    ASSERT_EQ(s.size(), 7u);
    ASSERT_TRUE(std::is_sorted(s.begin(), s.end()));
    with_first += s.front() == 0;
    with_last += s.back() == 13;
  }
  EXPECT_EQ(with_first, 481);
  EXPECT_EQ(with_last, 480);
  EXPECT_EQ(PBOSplits(14), splits);

  EXPECT_EQ(PBOSplits(200).size(), 1000u);  // far beyond 64-bit counts of combinations
}

TEST(RunRealityCheck, MembersByInputLength) {
  RealityCheckInput in;
  in.equity_curve.assign(kCurve.begin(), kCurve.begin() + 9);
  in.perf_matrix = {{1, 2, 3, 4}};
  // Nine points are too few for the curve statistics and one row too few for PBO, so no member is
  // filled and the object is empty.
  EXPECT_EQ(DumpJson(ToJson(RunRealityCheck(in))), "{}");

  in.equity_curve.assign(kCurve.begin(), kCurve.begin() + 10);
  in.perf_matrix = {{1, 2, 3}, {3, 2, 1}};
  RealityCheckResult r = RunRealityCheck(in);
  ASSERT_TRUE(r.dsr && r.monte_carlo && r.bootstrap_sharpe && r.pbo);
  EXPECT_TRUE(std::isnan(r.dsr->dsr));
  EXPECT_EQ(r.dsr->n_returns, 0);
  EXPECT_EQ(r.monte_carlo->simulated_returns->size(), 1000u);  // default simulations
  // Bootstrap needs 10 points, not 10 returns, so it resamples the 9 returns here while the
  // deflated Sharpe stays undefined.
  EXPECT_NE(r.bootstrap_sharpe->mean, 0);
  EXPECT_EQ(DumpJson(ToJson(*r.dsr)),
            R"({"dsr":null,"sharpe":0.0,"skewness":0.0,"kurtosis":0.0,"n_returns":0})");
  EXPECT_EQ(DumpJson(ToJson(*r.pbo)), R"({"pbo":null,"rating":"数据不足"})");
}

TEST(RunRealityCheck, HugeSimulationCountIsCappedInsteadOfExhaustingMemory) {
  RealityCheckInput in;
  in.equity_curve.assign(kCurve.begin(), kCurve.begin() + 10);
  // INT64_MAX would ask for more simulated values than memory holds; the count is capped at
  // 1000000.
  in.n_simulations = INT64_MAX;
  RealityCheckResult r = RunRealityCheck(in);
  ASSERT_TRUE(r.monte_carlo);
  EXPECT_EQ(r.monte_carlo->simulated_returns->size(), 1000000u);
}

TEST(RunRealityCheck, TrialsBelowOneCountAsOneAndSameInputSameResult) {
  RealityCheckInput in;
  in.equity_curve = kCurve;
  in.n_trials = -4;
  in.n_simulations = 30;
  in.random_seed = 99;
  RealityCheckResult r = RunRealityCheck(in);
  // Equals the N 1 case of the DSR test, which shows -4 was raised to 1.
  ExpectRel(r.dsr->dsr, 0.966726981255471, 1e-12, "dsr");
  EXPECT_EQ(r.monte_carlo->simulated_returns->size(), 30u);
  EXPECT_EQ(DumpJson(ToJson(RunRealityCheck(in))), DumpJson(ToJson(r)));
}

TEST(RealityCheckJson, ReadsRequestAndWritesKeysInOrder) {
  // Key names match without regard to case ("Equity_Curve", "N_SIMULATIONS"), and the unknown key
  // is ignored rather than rejected.
  auto j = ParseJson(R"({"Equity_Curve":[1,1,1,1,1,1],"n_trials":3,"N_SIMULATIONS":5,
      "random_seed":-2,"initial_cash":5e4,"actual_return":0.1,"trades":[{"pnl":12.5}],
      "perf_matrix":[[1,2],[3,4]],"trial_sharpes":[0.5,1],"unknown":true})");
  ASSERT_TRUE(j);
  RealityCheckInput in;
  ASSERT_TRUE(FromJson(*j, in));
  EXPECT_EQ(in.equity_curve.size(), 6u);
  EXPECT_EQ(in.n_trials, 3);
  EXPECT_EQ(in.n_simulations, 5);
  EXPECT_EQ(in.random_seed, -2);
  EXPECT_EQ(in.initial_cash, 5e4);
  EXPECT_EQ(in.trades.at(0).at("pnl"), 12.5);
  EXPECT_EQ(in.perf_matrix.size(), 2u);
  EXPECT_THAT(in.trial_sharpes, ElementsAre(0.5, 1));

  // A fractional count, a string where an array is wanted, and a flat list where a matrix is
  // wanted each make FromJson fail.
  for (const char* bad : {R"({"n_trials":1.5})", R"({"equity_curve":"x"})",
                          R"({"perf_matrix":[1,2]})"}) {
    RealityCheckInput x;
    EXPECT_FALSE(FromJson(*ParseJson(bad), x)) << bad;
  }

  MonteCarloResult mc = ComputeMonteCarlo({1, 2}, 3, 1);
  EXPECT_EQ(DumpJson(ToJson(mc)),
            R"({"p_value":null,"percentile":null,"mean_random":0.0,"std_random":0.0,)"
            R"("simulated_returns":null})");
  // Only set members are written, monte_carlo before bootstrap_sharpe; the unset dsr and pbo are
  // absent, not null.
  RealityCheckResult r;
  r.bootstrap_sharpe = BootstrapSharpeResult{1, 0.5, 2};
  r.monte_carlo = ComputeSimStats({0.5}, 1);
  EXPECT_EQ(DumpJson(ToJson(r)),
            R"({"monte_carlo":{"p_value":1.0,"percentile":100.0,"mean_random":0.5,)"
            R"("std_random":0.0,"simulated_returns":[0.5]},)"
            R"("bootstrap_sharpe":{"mean":1.0,"lower_95":0.5,"upper_95":2.0}})");
}

}  // namespace
}  // namespace tamor::backtest
