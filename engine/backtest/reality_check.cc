/*
 * Statistics on whether a backtest's result outlasts luck and selection. They are a deflated
 * Sharpe probability that discounts the best of several trials, a sign-flip Monte Carlo of the
 * compounded return, and a bootstrap interval of the annualised Sharpe. A fourth, an overfitting
 * probability, measures how the in-sample best of several variants ranks out of sample.
 * RunRealityCheck clamps the counts, runs the curve parts only from kMinCurvePoints points and PBO
 * only from two rows, and takes every random seed from the input, so equal input repeats the
 * result.
 */
#include "engine/backtest/reality_check.h"

#include "engine/common/random.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <set>

namespace tamor::backtest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSqrt252 = 15.874507866387544;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kE = 2.718281828459045;
constexpr double kEulerGamma = 0.5772156649;
constexpr double kOneMinusEulerGamma = 0.4227843351;
constexpr size_t kMinCurvePoints = 10;
constexpr size_t kMinDSRReturns = 10;
constexpr size_t kMinMonteCarloReturns = 5;
constexpr int64_t kDefaultSimulations = 1000;
// Each simulation keeps one number and costs a pass over the returns; beyond this a request
// would exhaust memory (and abort the process) rather than sharpen the statistics.
constexpr int64_t kMaxSimulations = 1'000'000;
const char* const kRatingNoData = "数据不足";

using Rng = std::mt19937_64;

// The cast keeps every signed seed distinct, negatives included, since the int64-to-uint64
// conversion is one to one.
Rng SeededRng(int64_t seed) { return Rng(static_cast<uint64_t>(seed)); }

// A uniformly random sign, from the generator's top bit.
double RandomSign(Rng& rng) { return (rng() >> 63) != 0 ? -1.0 : 1.0; }

double Mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

// Sample standard deviation (divisor n - 1); 0 for fewer than 2 values.
double SampleSD(const std::vector<double>& v, double mean) {
  if (v.size() < 2) return 0;
  double ss = 0;
  for (double x : v) ss += (x - mean) * (x - mean);
  return std::sqrt(ss / static_cast<double>(v.size() - 1));
}

// Chains the returns: 0.1 then -0.1 gives 1.1 x 0.9 - 1 = -0.01.
double Compounded(const std::vector<double>& r) {
  double p = 1;
  for (double x : r) p *= 1 + x;
  return p - 1;
}

// C(n, k), or limit + 1 once it exceeds limit.
uint64_t BinomialCapped(uint64_t n, uint64_t k, uint64_t limit) {
  // Each step stays whole because C(n, i) x (n - i) equals C(n, i + 1) x (i + 1); C(8, 4) runs 8,
  // 28, 56, 70. Returning limit + 1 lets a caller compare against a cap without computing huge
  // counts.
  uint64_t c = 1;
  for (uint64_t i = 0; i < k; ++i) {
    c = c * (n - i) / (i + 1);  // exact: c is C(n, i + 1) after the step
    if (c > limit) return limit + 1;
  }
  return c;
}

// Spread of the trials' per-bar Sharpe ratios, or NaN when fewer than two finite ones exist.
double TrialSharpeSpread(const std::vector<double>& trial_sharpes) {
  // Non-finite trial Sharpes are dropped, and the rest are divided by the square root of 252 back
  // to the per-bar scale that ComputeDSR compares against.
  std::vector<double> per_bar;
  for (double s : trial_sharpes) {
    if (std::isfinite(s)) per_bar.push_back(s / kSqrt252);
  }
  if (per_bar.size() < 2) return kNaN;
  return SampleSD(per_bar, Mean(per_bar));
}

MonteCarloResult UndefinedMonteCarlo() {
  MonteCarloResult out;
  out.p_value = kNaN;
  out.percentile = kNaN;
  return out;
}

}  // namespace

// A step from a zero or non-finite value, or to a non-finite one, is skipped, so [100, 0, 50]
// yields only -1. The minimum counts downstream therefore apply to usable returns, not to curve
// points.
std::vector<double> EquityReturns(const std::vector<double>& curve) {
  std::vector<double> r;
  if (curve.size() < 2) return r;
  r.reserve(curve.size() - 1);
  for (size_t i = 1; i < curve.size(); ++i) {
    double v0 = curve[i - 1], v1 = curve[i];
    if (v0 == 0 || !std::isfinite(v0) || !std::isfinite(v1)) continue;
    r.push_back((v1 - v0) / v0);
  }
  return r;
}

// A piecewise rational approximation of the inverse of NormCDF. One formula covers the band
// between kLow and kHigh and another the lower tail. The upper tail comes by symmetry, as the
// negated lower-tail value at 1 - p. Inputs at or beyond 0 and 1 give infinities, and NaN stays
// NaN.
double NormPPF(double p) {
  static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                                 -2.759285104469687e+02, 1.383577518672690e+02,
                                 -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                                 -1.556989798598866e+02, 6.680131188771972e+01,
                                 -1.328068155288572e+01};
  static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                                 -2.400758277161838e+00, -2.549732539343734e+00,
                                 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01,
                                 2.445134137142996e+00, 3.754408661907416e+00};
  constexpr double kLow = 0.02425, kHigh = 1 - kLow;
  if (std::isnan(p)) return kNaN;
  if (p <= 0) return -kInf;
  if (p >= 1) return kInf;
  auto tail = [&](double q) {
    return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  };
  if (p < kLow) return tail(std::sqrt(-2 * std::log(p)));
  if (p <= kHigh) {
    double q = p - 0.5, r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
           (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  }
  return -tail(std::sqrt(-2 * std::log(1 - p)));
}

// The erfc form keeps digits deep in the lower tail, where 1 + erf would cancel.
double NormCDF(double x) { return 0.5 * std::erfc(-x / kSqrt2); }

// dsr stays NaN on every early return. By then n_returns may already be filled, and so may the
// annualised Sharpe once the deviation is positive.
DSRResult ComputeDSR(const std::vector<double>& curve, int64_t n_trials,
                     const std::vector<double>& trial_sharpes) {
  DSRResult out;
  out.dsr = kNaN;
  const std::vector<double> r = EquityReturns(curve);
  if (r.size() < kMinDSRReturns || n_trials < 1) return out;
  const double t = static_cast<double>(r.size());
  out.n_returns = static_cast<int64_t>(r.size());

  const double mu = Mean(r);
  const double sd = SampleSD(r, mu);
  if (sd == 0) return out;
  const double sr = mu / sd;  // per bar
  out.sharpe = sr * kSqrt252;

  // Standardised with the sample deviation but averaged over t. The kurtosis is the plain fourth
  // moment, about 3 for normal returns, hence the kurtosis - 1 below.
  double m3 = 0, m4 = 0;
  for (double x : r) {
    double z = (x - mu) / sd;
    m3 += z * z * z;
    m4 += z * z * z * z;
  }
  out.skewness = m3 / t;
  out.kurtosis = m4 / t;

  // Unskilled variants scatter around zero; the best of N of them is expected about
  // E[max of N standard normals] spreads above it. One variant involves no selection.
  double sr0 = 0;
  // With n_trials 10 the two NormPPF terms are about 1.28 and 1.79, so expected_max is about
  // 0.4228 x 1.28 + 0.5772 x 1.79, near 1.58 spreads.
  if (n_trials > 1) {
    const double n = static_cast<double>(n_trials);
    double spread = TrialSharpeSpread(trial_sharpes);
    // Without two finite trial Sharpes, the spread falls back to 1 / sqrt(t - 1), the deviation
    // the formula below gives a per-bar Sharpe of zero.
    if (std::isnan(spread)) spread = 1 / std::sqrt(t - 1);
    const double expected_max =
        kOneMinusEulerGamma * NormPPF(1 - 1 / n) + kEulerGamma * NormPPF(1 - 1 / (kE * n));
    sr0 = spread * expected_max;
  }

  // Variance of the per-bar Sharpe estimate; for a positive Sharpe, negative skew and heavy tails
  // widen it. Normal returns (skew 0, kurtosis 3) reduce it to (1 + sr^2 / 2) / (t - 1).
  const double var = (1 - out.skewness * sr + (out.kurtosis - 1) / 4 * sr * sr) / (t - 1);
  const double se = var > 0 ? std::sqrt(var) : 0;
  // The negated test also rejects a NaN deviation.
  if (!(se > 0) || !std::isfinite(se)) return out;
  out.dsr = NormCDF((sr - sr0) / se);
  return out;
}

// p_value counts values strictly below actual and percentile those at or below, so ties raise only
// the percentile: values {1, 2, 2, 3} with actual 2 give 0.25 and 75. An empty input divides by
// zero into NaN.
MonteCarloResult ComputeSimStats(const std::vector<double>& values, double actual) {
  MonteCarloResult out;
  const double n = static_cast<double>(values.size());
  size_t below = 0, at_or_below = 0;
  for (double x : values) {
    if (x < actual) ++below;
    if (x <= actual) ++at_or_below;
  }
  out.p_value = static_cast<double>(below) / n;
  out.percentile = 100 * static_cast<double>(at_or_below) / n;
  out.mean_random = Mean(values);
  // Population deviation, summed around the mean: the shortcut E[x^2] - mean^2 loses every
  // digit when the values cluster.
  double ss = 0;
  for (double x : values) ss += (x - out.mean_random) * (x - out.mean_random);
  const double var = ss / n;
  out.std_random = var > 0 ? std::sqrt(var) : 0;
  out.simulated_returns = values;
  return out;
}

// Each simulation keeps the returns' sizes and order but flips each sign at random before
// compounding, and the actual compounded return is ranked among these. The simulation cap is
// applied by RunRealityCheck, not here.
MonteCarloResult ComputeMonteCarlo(const std::vector<double>& curve, int64_t simulations,
                                   int64_t seed) {
  const std::vector<double> r = EquityReturns(curve);
  if (r.size() < kMinMonteCarloReturns || simulations < 1) return UndefinedMonteCarlo();
  const double actual = Compounded(r);
  Rng rng = SeededRng(seed);
  std::vector<double> values;
  values.reserve(static_cast<size_t>(simulations));
  for (int64_t s = 0; s < simulations; ++s) {
    double p = 1;
    for (double x : r) p *= 1 + RandomSign(rng) * x;
    values.push_back(p - 1);
  }
  return ComputeSimStats(values, actual);
}

BootstrapSharpeResult ComputeBootstrapSharpe(const std::vector<double>& curve, int64_t resamples,
                                             int64_t seed) {
  if (curve.size() < kMinCurvePoints) return {};
  const std::vector<double> r = EquityReturns(curve);
  if (r.empty()) return {};
  const size_t t = r.size();
  Rng rng = SeededRng(seed);
  std::vector<double> kept;
  std::vector<double> sample(t);
  for (int64_t b = 0; b < resamples; ++b) {
    for (size_t i = 0; i < t; ++i) sample[i] = r[UniformIndex(rng, t)];
    const double m = Mean(sample);
    const double s = SampleSD(sample, m);
    // Samples with no spread are dropped, so kept can hold fewer entries than resamples. A
    // resamples count below 1 leaves it empty and returns the empty result.
    if (s > 0) kept.push_back(m / s * kSqrt252);
  }
  if (kept.empty()) return {};
  std::sort(kept.begin(), kept.end());
  const double k = static_cast<double>(kept.size());
  BootstrapSharpeResult out;
  out.mean = Mean(kept);
  // The indices truncate: 1000 kept Sharpes give elements 25 and 975 of the sorted list.
  out.lower_95 = kept[static_cast<size_t>(0.025 * k)];
  out.upper_95 = kept[static_cast<size_t>(0.975 * k)];
  return out;
}

// Fraction of values strictly below values[i]: {3, 1, 2} with i = 0 gives 2 / 3, and equal values
// count for neither side.
double RankOf(size_t i, const std::vector<double>& values) {
  const double v = values[i];
  size_t below = 0;
  for (double x : values) {
    if (x < v) ++below;
  }
  return static_cast<double>(below) / static_cast<double>(values.size());
}

// Yields the k-subsets of items in lexicographic order of positions, stopping at limit. Items {0,
// 1, 2, 3} with k = 2 give {0,1}, {0,2}, {0,3}, {1,2}, {1,3}, {2,3}.
std::vector<std::vector<int>> CombinationsInt(const std::vector<int>& items, int k, size_t limit) {
  std::vector<std::vector<int>> out;
  const int n = static_cast<int>(items.size());
  if (k < 1 || k > n || limit == 0) return out;
  std::vector<int> pos(static_cast<size_t>(k));
  std::iota(pos.begin(), pos.end(), 0);
  while (true) {
    std::vector<int> combo;
    combo.reserve(pos.size());
    for (int p : pos) combo.push_back(items[static_cast<size_t>(p)]);
    out.push_back(std::move(combo));
    if (out.size() >= limit) return out;
    // Advance the rightmost position that still has room, and reset those after it.
    int i = k - 1;
    while (i >= 0 && pos[static_cast<size_t>(i)] == n - k + i) --i;
    if (i < 0) return out;
    ++pos[static_cast<size_t>(i)];
    for (int j = i + 1; j < k; ++j) {
      pos[static_cast<size_t>(j)] = pos[static_cast<size_t>(j - 1)] + 1;
    }
  }
}

// The in-sample part is half the columns rounded down, so 5 columns put 2 in sample and 3 out.
std::vector<std::vector<int>> PBOSplits(int columns) {
  const int k = columns / 2;
  std::vector<int> all(static_cast<size_t>(std::max(columns, 0)));
  std::iota(all.begin(), all.end(), 0);
  if (k < 1) return {};
  if (BinomialCapped(static_cast<uint64_t>(columns), static_cast<uint64_t>(k), kMaxPBOSplits) <=
      kMaxPBOSplits) {
    return CombinationsInt(all, k);
  }
  // Too many to take all: draw distinct k-subsets uniformly (a partial Fisher-Yates shuffle
  // gives each subset the same chance), so the sample spreads over every column rather than
  // crowding onto the first ones as a lexicographic prefix would.
  Rng rng(kPBOSampleSeed);
  std::set<std::vector<int>> seen;
  std::vector<std::vector<int>> out;
  out.reserve(kMaxPBOSplits);
  std::vector<int> idx = all;
  // The loop ends because more than kMaxPBOSplits distinct subsets exist here, and seen discards
  // repeats. idx is not reset between draws, yet shuffling the first k slots of any permutation
  // still gives each subset the same chance.
  while (out.size() < kMaxPBOSplits) {
    for (int i = 0; i < k; ++i) {
      const uint64_t j =
          static_cast<uint64_t>(i) + UniformIndex(rng, static_cast<uint64_t>(columns - i));
      std::swap(idx[static_cast<size_t>(i)], idx[j]);
    }
    std::vector<int> combo(idx.begin(), idx.begin() + k);
    std::sort(combo.begin(), combo.end());
    if (seen.insert(combo).second) out.push_back(std::move(combo));
  }
  return out;
}

std::string PBORating(double pbo) {
  if (std::isnan(pbo)) return kRatingNoData;
  if (pbo < 0.2) return "A";
  if (pbo < 0.4) return "B";
  if (pbo < 0.6) return "C";
  return "D";
}

// Each row holds one variant's column values, and columns beyond the shortest row are ignored. For
// every split the row with the best in-sample mean is chosen, the first one on ties. The split
// counts as overfit when fewer than half the rows have a lower out-of-sample mean than that row;
// pbo is the overfit share of splits.
PBOResult ComputePBO(const std::vector<std::vector<double>>& matrix) {
  PBOResult out{kNaN, kRatingNoData};
  const size_t rows = matrix.size();
  if (rows < 2) return out;
  size_t cols = matrix[0].size();
  for (const auto& row : matrix) cols = std::min(cols, row.size());
  if (cols < 4) return out;

  const auto splits = PBOSplits(static_cast<int>(cols));
  std::vector<bool> in_sample(cols);
  std::vector<double> is_mean(rows), oos_mean(rows);
  size_t overfit = 0;
  for (const auto& split : splits) {
    std::fill(in_sample.begin(), in_sample.end(), false);
    for (int c : split) in_sample[static_cast<size_t>(c)] = true;
    const double k = static_cast<double>(split.size());
    const double rest = static_cast<double>(cols - split.size());
    for (size_t r = 0; r < rows; ++r) {
      double is = 0, oos = 0;
      for (size_t c = 0; c < cols; ++c) (in_sample[c] ? is : oos) += matrix[r][c];
      is_mean[r] = is / k;
      oos_mean[r] = oos / rest;
    }
    size_t chosen = 0;
    for (size_t r = 1; r < rows; ++r) {
      if (is_mean[r] > is_mean[chosen]) chosen = r;
    }
    if (RankOf(chosen, oos_mean) < 0.5) ++overfit;
  }
  out.pbo = static_cast<double>(overfit) / static_cast<double>(splits.size());
  out.rating = PBORating(out.pbo);
  return out;
}

// Trials are at least 1, and the simulation count defaults to 1000 below 1 and is capped at
// kMaxSimulations. The bootstrap reuses that count and the seed. Parts not run stay unset, so
// ToJson leaves out their keys.
RealityCheckResult RunRealityCheck(const RealityCheckInput& in) {
  const int64_t trials = std::max<int64_t>(in.n_trials, 1);
  const int64_t sims =
      in.n_simulations < 1 ? kDefaultSimulations : std::min(in.n_simulations, kMaxSimulations);
  RealityCheckResult out;
  if (in.equity_curve.size() >= kMinCurvePoints) {
    out.dsr = ComputeDSR(in.equity_curve, trials, in.trial_sharpes);
    out.monte_carlo = ComputeMonteCarlo(in.equity_curve, sims, in.random_seed);
    out.bootstrap_sharpe = ComputeBootstrapSharpe(in.equity_curve, sims, in.random_seed);
  }
  if (in.perf_matrix.size() >= 2) out.pbo = ComputePBO(in.perf_matrix);
  return out;
}

OJson ToJson(const DSRResult& r) {
  OJson j = OJson::object();
  j["dsr"] = r.dsr;
  j["sharpe"] = r.sharpe;
  j["skewness"] = r.skewness;
  j["kurtosis"] = r.kurtosis;
  j["n_returns"] = r.n_returns;
  return j;
}

OJson ToJson(const MonteCarloResult& r) {
  OJson j = OJson::object();
  j["p_value"] = r.p_value;
  j["percentile"] = r.percentile;
  j["mean_random"] = r.mean_random;
  j["std_random"] = r.std_random;
  j["simulated_returns"] = r.simulated_returns ? OJson(*r.simulated_returns) : OJson(nullptr);
  return j;
}

OJson ToJson(const BootstrapSharpeResult& r) {
  OJson j = OJson::object();
  j["mean"] = r.mean;
  j["lower_95"] = r.lower_95;
  j["upper_95"] = r.upper_95;
  return j;
}

OJson ToJson(const PBOResult& r) {
  OJson j = OJson::object();
  j["pbo"] = r.pbo;
  j["rating"] = r.rating;
  return j;
}

OJson ToJson(const RealityCheckResult& r) {
  OJson j = OJson::object();
  if (r.dsr) j["dsr"] = ToJson(*r.dsr);
  if (r.monte_carlo) j["monte_carlo"] = ToJson(*r.monte_carlo);
  if (r.bootstrap_sharpe) j["bootstrap_sharpe"] = ToJson(*r.bootstrap_sharpe);
  if (r.pbo) j["pbo"] = ToJson(*r.pbo);
  return j;
}

Status FromJson(const Json& j, RealityCheckInput& in) {
  ObjectReader r(j, "RealityCheckInput");
  r("equity_curve", in.equity_curve)("trades", in.trades)("actual_return", in.actual_return)(
      "n_trials", in.n_trials)("n_simulations", in.n_simulations)("random_seed", in.random_seed)(
      "initial_cash", in.initial_cash)("perf_matrix", in.perf_matrix)("trial_sharpes",
                                                                       in.trial_sharpes);
  return r.status();
}

}  // namespace tamor::backtest
