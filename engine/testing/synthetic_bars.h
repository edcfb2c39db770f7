// Synthetic OHLCV series for tests and benchmarks: a seeded random walk of back-adjusted
// prices, with optional adjustment-factor steps, bars without a factor, and gaps.
//
// Time runs in slots: slot k is start + k steps (1 day, 1 hour or 1 minute; daily slots may
// skip weekends). Every slot draws the same random numbers whether or not it becomes a bar, so
// with the same seed a gap only removes bars and never changes the others.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/data/bar.h"
#include "engine/data/records.h"
#include "engine/testing/memory_market_store.h"

namespace tamor::testing {

// From this slot on the factor is multiplied by ratio (a dividend or split ex-date).
struct AdjStep {
  int slot = 0;
  double ratio = 1;
};

struct SyntheticBarsOptions {
  int64_t market_id = data::kMarketAShare;
  std::string symbol = "600000.SH";
  data::BarKind kind = data::BarKind::kDaily;
  SysSeconds start = SysSeconds(std::chrono::seconds(1704067200));  // 2024-01-01T00:00:00Z, a Monday
  int count = 250;          // bars returned (gaps are not counted)
  uint64_t seed = 1;
  double start_price = 10;  // back-adjusted close before the first slot
  double drift = 0;         // mean log return per slot
  double volatility = 0.02; // standard deviation of the log return per slot
  double volume = 1e6;      // median volume per bar
  bool skip_weekends = false;  // daily slots: no Saturdays and Sundays

  // Factor of the first slot; 0 gives unadjusted bars with AdjFactor 0 (as crypto bars are).
  double adj_factor = 1;
  std::vector<AdjStep> adj_steps{};

  // Bars without a factor: AdjFactorMissing, AdjFactor 0, prices unadjusted (adjusted / factor).
  double missing_adj_probability = 0;
  std::vector<int> missing_adj_slots{};

  // Slots without a bar.
  double gap_probability = 0;
  std::vector<int> gap_slots{};
};

// The series, ascending. Prices are back-adjusted (unadjusted = adjusted / factor) and
// positive; low <= open, close <= high; amount = volume x the bar's unadjusted mean price.
std::vector<data::Bar> SyntheticBars(const SyntheticBarsOptions& o);

// The daily bars of stock i of the benchmarks' synthetic universe: code "{i:06d}.SZ", seed i + 1
// and a starting price of 5 + i mod 50, so that every benchmark builds the same universe.
std::vector<data::Bar> UniverseStockBars(int i, SysSeconds start, int count);

// The adjustment factor of each slot from 0 to slots - 1, as SyntheticBars applies it.
std::vector<double> AdjFactorSeries(const SyntheticBarsOptions& o, int slots);

// Daily values of each bar, for MemoryMarketStore::SetDailyValues: date = the bar's UTC day,
// price = close, raw_price = close / factor, change_pct from the previous bar's close (none
// for the first), volume and amount. Market values stay absent.
std::vector<DailyValues> DailyValuesFromBars(std::span<const data::Bar> bars);

}  // namespace tamor::testing
