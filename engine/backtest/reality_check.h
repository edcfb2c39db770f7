// Reality check: robustness statistics of a finished backtest.
//
// Pure functions over plain arrays: no state, no I/O, nothing fails. A statistic that cannot be
// computed is NaN (or the zeros stated below), and an input too short for a statistic leaves
// its member out of the result. Every random draw comes from a std::mt19937_64 seeded with the
// request's seed and our own index and sign draws, so the same input gives the same result on
// every platform. Calls may run at once; each owns its generators.
//
// JSON: ToJson builds the result object with its exact keys in order; DumpJson writes every
// non-finite number as null. So:
//   "dsr"."dsr"               null when undefined (fewer than 10 returns, zero volatility, or a
//                             standard error that is not positive)
//   "monte_carlo"."p_value",
//   "monte_carlo"."percentile" null with fewer than 5 returns
//   "monte_carlo"."simulated_returns" null with fewer than 5 returns (no simulations ran); an
//                             element is null only if compounding overflowed
//   "pbo"."pbo"               null when undefined (fewer than 2 rows or 4 columns); "rating" is
//                             then "数据不足"
//   "bootstrap_sharpe"        never NaN: {0, 0, 0} when nothing could be resampled
// Other members (sharpe, skewness, kurtosis, means and deviations) are finite for finite
// input; should an extreme curve overflow them they are written as null too.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/json.h"

namespace tamor::backtest {

// Splits of the probability of overfitting, and the seed that samples them when more exist.
inline constexpr size_t kMaxPBOSplits = 1000;
inline constexpr uint64_t kPBOSampleSeed = 42;

struct RealityCheckInput {
  std::vector<double> equity_curve;                   // "equity_curve": value per bar, in order
  std::vector<std::map<std::string, double>> trades;  // "trades": read, not used
  double actual_return = 0;                           // "actual_return": read, not used
  int64_t n_trials = 0;                               // "n_trials": variants tried; < 1 counts as 1
  int64_t n_simulations = 0;                          // "n_simulations": < 1 becomes 1000, at most 1000000
  int64_t random_seed = 0;                            // "random_seed"
  double initial_cash = 0;                            // "initial_cash": read, not used
  std::vector<std::vector<double>> perf_matrix;       // "perf_matrix": configuration x period
  // "trial_sharpes" (optional): annualised Sharpe ratios (same sqrt(252) scale as
  // DSRResult::sharpe) of the variants tried; their spread scales the deflated Sharpe's
  // benchmark. Without it the spread that unskilled variants would show is used.
  std::vector<double> trial_sharpes;
};

struct DSRResult {
  double dsr = 0;       // probability 0..1 that the Sharpe ratio beats the selection benchmark
  double sharpe = 0;    // annualised: mean / sample sd * sqrt(252)
  double skewness = 0;  // of the per-bar returns
  double kurtosis = 0;  // of the per-bar returns, not reduced by 3
  int64_t n_returns = 0;
};

struct MonteCarloResult {
  double p_value = 0;     // share of simulated values below the actual one
  double percentile = 0;  // percent of simulated values at or below the actual one
  double mean_random = 0;
  double std_random = 0;
  std::optional<std::vector<double>> simulated_returns;  // in simulation order; null when none
};

struct BootstrapSharpeResult {
  double mean = 0;
  double lower_95 = 0;
  double upper_95 = 0;
};

struct PBOResult {
  double pbo = 0;      // share of overfit splits
  std::string rating;  // "A" .. "D", or "数据不足" when pbo is undefined
};

struct RealityCheckResult {
  std::optional<DSRResult> dsr;
  std::optional<MonteCarloResult> monte_carlo;
  std::optional<BootstrapSharpeResult> bootstrap_sharpe;
  std::optional<PBOResult> pbo;
};

// The one operation callers use. With at least 10 curve points it fills "dsr", "monte_carlo"
// and "bootstrap_sharpe" (even when their statistics are undefined); with at least 2 matrix
// rows it fills "pbo".
RealityCheckResult RunRealityCheck(const RealityCheckInput& in);

// Deflated Sharpe ratio against the expected best of n_trials unskilled variants.
//   r = EquityReturns(curve), T = |r|; fewer than 10 returns or n_trials < 1: dsr NaN, rest 0.
//   SR = mean / sd (per bar, sd with divisor T-1); sd 0: dsr NaN, sharpe/moments 0.
//   g3 = sum(z^3)/T, g4 = sum(z^4)/T with z = (r - mean) / sd.
//   SR0 = 0 when n_trials <= 1, else
//         s * (0.4227843351 * NormPPF(1 - 1/N) + 0.5772156649 * NormPPF(1 - 1/(e N)))
//     where s is the sample sd (divisor n-1) of trial_sharpes / sqrt(252) when at least two
//     finite ones are given, else 1 / sqrt(T - 1) (the sd of the Sharpe estimate of T returns
//     whose true Sharpe is 0).
//   se = sqrt((1 - g3 SR + (g4 - 1) / 4 SR^2) / (T - 1)); not positive: dsr NaN.
//   dsr = Phi((SR - SR0) / se).
DSRResult ComputeDSR(const std::vector<double>& curve, int64_t n_trials,
                     const std::vector<double>& trial_sharpes = {});

// Monte Carlo of the returns: the actual value is the compounded return of the curve. The
// order of returns does not change a compounded return, so a plain permutation would reproduce
// the actual value; instead each simulation gives every return a random sign (a strategy with
// no directional skill is as likely to be on either side of each move) and compounds them.
// Fewer than 5 returns (or no simulations): p_value and percentile NaN, mean and sd 0, no
// simulated returns.
MonteCarloResult ComputeMonteCarlo(const std::vector<double>& curve, int64_t simulations,
                                   int64_t seed);

// Bootstrap of the annualised Sharpe ratio: `resamples` draws of T returns with replacement;
// resamples with zero deviation are dropped. Lower and upper bounds are the sorted kept values
// at indexes floor(0.025 k) and floor(0.975 k). {0, 0, 0} for a curve of fewer than 10 points,
// one without returns, or when no resample was kept.
BootstrapSharpeResult ComputeBootstrapSharpe(const std::vector<double>& curve, int64_t resamples,
                                             int64_t seed);

// Probability of backtest overfitting by combinatorially symmetric cross-validation over the
// columns. Columns are those every row has (the shortest row's length). Fewer than 2 rows or 4
// columns: pbo NaN, rating "数据不足".
PBOResult ComputePBO(const std::vector<std::vector<double>>& matrix);

// Grade of a pbo: "A" < 0.2 <= "B" < 0.4 <= "C" < 0.6 <= "D"; NaN gives "数据不足".
std::string PBORating(double pbo);

// The in-sample column sets of ComputePBO over `columns` columns (k = columns / 2): all of them
// in lexicographic order when there are at most kMaxPBOSplits, else kMaxPBOSplits distinct ones
// drawn uniformly from all combinations with a generator seeded with kPBOSampleSeed.
std::vector<std::vector<int>> PBOSplits(int columns);

// Returns (v1 - v0) / v0 of neighbouring points, skipping pairs with v0 == 0 or a non-finite
// value.
std::vector<double> EquityReturns(const std::vector<double>& curve);

// Standard normal quantile by Acklam's rational approximation (no refinement step); p <= 0 gives
// -inf, p >= 1 +inf, NaN gives NaN.
double NormPPF(double p);

// Standard normal distribution function.
double NormCDF(double x);

// Monte Carlo summary of simulated values against the actual one.
MonteCarloResult ComputeSimStats(const std::vector<double>& values, double actual);

// Share of values strictly below values[i].
double RankOf(size_t i, const std::vector<double>& values);

// The k-element combinations of items in lexicographic order of positions, at most `limit`;
// none when k < 1 or k > items.size().
std::vector<std::vector<int>> CombinationsInt(const std::vector<int>& items, int k,
                                              size_t limit = kMaxPBOSplits);

OJson ToJson(const DSRResult& r);
OJson ToJson(const MonteCarloResult& r);
OJson ToJson(const BootstrapSharpeResult& r);
OJson ToJson(const PBOResult& r);
OJson ToJson(const RealityCheckResult& r);
Status FromJson(const Json& j, RealityCheckInput& in);

}  // namespace tamor::backtest
