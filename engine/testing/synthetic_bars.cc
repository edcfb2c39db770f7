/*
 * Builds deterministic bar series. A seeded generator drives a log-normal random walk over time
 * slots, the adjustment factor compounds at listed steps, and chosen or random slots become gaps
 * or bars without a factor. Every slot draws seven values before deciding whether to emit a bar,
 * so a gap never shifts the draws of later slots. DailyValuesFromBars turns such bars into per-day
 * quote values for the memory store.
 */
#include "engine/testing/synthetic_bars.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>

#include <fmt/format.h>

namespace tamor::testing {
namespace {

using namespace std::chrono;

// Uniform doubles and normal deviates from a fixed generator and fixed transforms, so a seed
// gives the same series with every standard library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : gen_(seed) {}
  // Keeps the top 53 bits, a double's mantissa width, and scales them by 2^-53, which gives [0,
  // 1).
  double Uniform() { return static_cast<double>(gen_() >> 11) * 0x1p-53; }
  double Normal() {
    double u1 = 1.0 - Uniform();  // (0, 1]
    double u2 = Uniform();
    // Box–Muller transform. u1 is never 0, so the log stays finite.
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
  }

 private:
  std::mt19937_64 gen_;
};

seconds StepOf(data::BarKind kind) {
  switch (kind) {
    case data::BarKind::kHourly: return hours(1);
    case data::BarKind::kMinute: return minutes(1);
    case data::BarKind::kDaily: break;
  }
  return hours(24);
}

bool IsWeekend(SysSeconds t) {
  weekday wd{floor<days>(t)};
  return wd == Saturday || wd == Sunday;
}

bool Listed(const std::vector<int>& slots, int slot) {
  return std::find(slots.begin(), slots.end(), slot) != slots.end();
}

}  // namespace

std::vector<data::Bar> UniverseStockBars(int i, SysSeconds start, int count) {
  SyntheticBarsOptions o;
  o.symbol = fmt::format("{:06d}.SZ", i);
  o.start = start;
  o.count = count;
  // Example: i = 7 gives 000007.SZ, seed 8 and start price 12.
  o.seed = static_cast<uint64_t>(i) + 1;
  o.start_price = 5 + (i % 50);
  return SyntheticBars(o);
}

std::vector<double> AdjFactorSeries(const SyntheticBarsOptions& o, int slots) {
  std::vector<double> out(std::max(slots, 0), o.adj_factor);
  for (const auto& step : o.adj_steps) {
    // Steps compound from their slot on: factor 2 with a ratio of 1.5 at slot 3 over 6 slots gives
    // 2, 2, 2, 3, 3, 3.
    for (int k = std::max(step.slot, 0); k < slots; ++k) out[k] *= step.ratio;
  }
  return out;
}

std::vector<data::Bar> SyntheticBars(const SyntheticBarsOptions& o) {
  std::vector<data::Bar> out;
  if (o.count <= 0) return out;
  out.reserve(o.count);
  Rng rng(o.seed);
  const seconds step = StepOf(o.kind);
  const bool skip_weekends = o.skip_weekends && o.kind == data::BarKind::kDaily;
  // Bounds the walk when nearly every slot is a gap.
  const int64_t max_slots = int64_t{o.count} * 64 + static_cast<int64_t>(o.gap_slots.size()) + 64;
  double factor = o.adj_factor;
  double prev_close = o.start_price;
  SysSeconds t = o.start;
  // The loop stops at count bars or at max_slots slots, so a very high gap probability can return
  // fewer than count bars.
  for (int slot = 0; std::ssize(out) < o.count && slot < max_slots; ++slot, t += step) {
    while (skip_weekends && IsWeekend(t)) t += step;
    for (const auto& s : o.adj_steps)
      if (s.slot == slot) factor *= s.ratio;

    const double z_ret = rng.Normal(), z_open = rng.Normal(), z_high = rng.Normal(), z_low = rng.Normal(),
                 z_vol = rng.Normal();
    const double u_gap = rng.Uniform(), u_adj = rng.Uniform();

    const double open = prev_close * std::exp(0.25 * o.volatility * z_open);
    const double close = prev_close * std::exp(o.drift + o.volatility * z_ret);
    // prev_close advances on gap slots too, so the walk carries on through a gap.
    prev_close = close;
    if (Listed(o.gap_slots, slot) || u_gap < o.gap_probability) continue;

    data::Bar b;
    b.market_id = o.market_id;
    b.symbol = o.symbol;
    b.time = t;
    b.open = open;
    b.close = close;
    // With non-negative volatility, the exponent factor is at least 1 here and at most 1 for low,
    // so low <= open, close <= high.
    b.high = std::max(open, close) * std::exp(0.5 * o.volatility * std::abs(z_high));
    b.low = std::min(open, close) * std::exp(-0.5 * o.volatility * std::abs(z_low));
    b.volume = o.volume * std::exp(0.25 * z_vol);
    const double divisor = data::EffectiveAdjFactor(factor);
    // amount is computed before any missing-factor rewrite, so it is volume times the unadjusted
    // mean price in both cases.
    b.amount = b.volume * (b.open + b.high + b.low + b.close) / 4 / divisor;
    b.adj_factor = factor;
    if (Listed(o.missing_adj_slots, slot) || u_adj < o.missing_adj_probability) {
      // Without a factor the store can only hand out the unadjusted prices.
      b.open /= divisor;
      b.high /= divisor;
      b.low /= divisor;
      b.close /= divisor;
      b.adj_factor = 0;
      b.adj_factor_missing = true;
    }
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<DailyValues> DailyValuesFromBars(std::span<const data::Bar> bars) {
  std::vector<DailyValues> out;
  out.reserve(bars.size());
  const data::Bar* prev = nullptr;
  for (const auto& b : bars) {
    DailyValues v;
    v.date = UTCDateKey(b.time);
    v.price = b.close;
    v.raw_price = b.close / data::EffectiveAdjFactor(b.adj_factor);
    // Uses the stored closes as they are. A previous close of 0 leaves change_pct absent, as it is
    // for the first bar.
    if (prev && prev->close != 0) v.change_pct = (b.close / prev->close - 1) * 100;
    v.volume = b.volume;
    v.amount = b.amount;
    out.push_back(std::move(v));
    prev = &b;
  }
  return out;
}

}  // namespace tamor::testing
