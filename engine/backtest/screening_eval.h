// Screening: whether a strategy's entry signal fires for one symbol, either on its latest bar
// up to a reference day ("last_bar") or on any bar from a start time to the reference day
// ("any_bar"), optionally under the market-trend gate. Daily, hourly or minute bars.
//
// Nothing is kept between calls: each ScreenSymbol builds its own evaluator, loads only the
// bars its decision needs through the bar repository and returns a hit or nothing. Calls for
// different symbols may run at once; the request (its document and gate) is only read. The
// monitor scan reuses the warm-up count, the tail loader and the gate loader.
//
// Range bounds. The repository's ranges include both ends, so every intraday load that ends
// at a reference time ends one second before it: a screen of a past day never sees the bar
// stamped 00:00 of the next day, and the any-bar warm-up stops short of the first scan bar.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backtest/market_trend.h"
#include "engine/backtest/sdl_evaluator.h"
#include "engine/backtest/sdl_types.h"
#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/timeutil.h"
#include "engine/data/bar.h"
#include "engine/data/market_store.h"

namespace tamor::backtest {

// The options of one screening job, the same for every symbol.
struct ScreenSymbolRequest {
  SDLStrategyDef sdl_strategy{};  // its entry signal is what is screened
  std::string timeframe{};        // normalised by NormalizeTimeframe
  int64_t warmup_days = 0;        // requested warm-up, in bars of the timeframe
  // Bars up to the end of this time's UTC day are looked at (the daily any-bar scan: up to
  // this time itself).
  SysSeconds ref_time{};
  // First bar time of an "any_bar" screening; none makes it a last-bar screening.
  std::optional<SysSeconds> start_time{};
  MarketTrendGatePtr market_trend_gate{};  // from LoadScreeningMarketGate; null allows all
};

// One hit. The engine service copies it into its screening hit record.
struct ScreeningHitResult {
  std::string symbol{};
  std::string name{};          // left empty; the caller fills the display name
  std::string matched_date{};  // FormatScreeningMatchedDate of the hit bar
  // The evaluator's snapshot after the hit bar: indicator keys, "Open", "High", "Low",
  // "Close", "Volume", "amount" and "pct_chg"; NaN where there is no value.
  std::map<std::string, double> indicator_values{};

  friend bool operator==(const ScreeningHitResult&, const ScreeningHitResult&) = default;
};

// Screens one symbol. Mode exactly "any_bar" with a start time scans the range; any other mode
// (or "any_bar" without a start) looks at the last bar. Never fails: a strategy that does not
// build, a load error, fewer than 5 tail bars, an empty scan range or a cancellation between
// scan bars all give no hit.
std::optional<ScreeningHitResult> ScreenSymbol(const Context& ctx, data::BarRepository& repo, int64_t market_id,
                                               std::string_view symbol, std::string_view signal_mode,
                                               const ScreenSymbolRequest& req);

// The gate of a screening job or a monitor scan: LoadMarketTrendGate over [day start of the
// start time when it lies earlier, else of the reference time; the start of the day after the
// reference day], with the timeframe's precision. None for an absent or inactive definition;
// the loader's errors unchanged.
Result<MarketTrendGatePtr> LoadScreeningMarketGate(const Context& ctx, data::BarRepository& repo,
                                                   const MarketTrendDef* def, int64_t market_id, SysSeconds ref_time,
                                                   std::optional<SysSeconds> start_time, std::string_view timeframe);
inline Result<MarketTrendGatePtr> LoadScreeningMarketGate(const Context& ctx, data::BarRepository& repo,
                                                          const std::optional<MarketTrendDef>& def, int64_t market_id,
                                                          SysSeconds ref_time, std::optional<SysSeconds> start_time,
                                                          std::string_view timeframe) {
  return LoadScreeningMarketGate(ctx, repo, def ? &*def : nullptr, market_id, ref_time, start_time, timeframe);
}

// ---- Pieces shared with the monitor scan --------------------------------------------------

// "1h", "hour", "hourly" -> "1h"; "1m", "min", "minute" -> "1m"; anything else (exact,
// case-sensitive; "" and "Hour" included) -> "1d".
std::string_view NormalizeTimeframe(std::string_view timeframe);
// The gate loader's bar precision of a timeframe: "1h", "1m" or "1d".
std::string_view TimeframePrecision(std::string_view timeframe);

// Midnight of t's UTC day, and the midnight after it.
SysSeconds DayStart(SysSeconds t);
SysSeconds DayEndExclusive(SysSeconds t);

// Warm-up bars of a screening: the request (0 or less: 60) raised to 120, on minute bars cut
// to 500; then, when the evaluator needs more, daily and hourly take its need, minute bars
// keep their (at most 500).
int64_t ScreeningWarmupCount(int64_t requested, std::string_view timeframe, const SDLEvaluator& ev);

// Up to n bars, ascending, ending with the last bar of the reference time's UTC day. Daily:
// the repository's warm-up load of n bars before the next midnight. Hourly:
// the bars of the n + 24 hours before the next midnight, the last n kept; minute: the same
// over n + 60 minutes.
Result<std::vector<data::Bar>> LoadScreeningTailBars(const Context& ctx, data::BarRepository& repo,
                                                     int64_t market_id, std::string_view symbol,
                                                     std::string_view timeframe, int64_t n, SysSeconds ref_time);

struct ScreeningBars {
  std::vector<data::Bar> warmup;  // before the start, ascending (may be short or empty)
  std::vector<data::Bar> scan;    // from the start to the reference day, ascending
};

// The any-bar loads. Daily: up to n bars before start, and the bars from start to ref_time.
// Hourly (minute): the bars of the n + 10 hours (minutes) before start, and the bars from
// start to the end of the reference day. The warm-up error comes first; the scan is then not
// loaded.
Result<ScreeningBars> LoadScreeningWarmupAndScan(const Context& ctx, data::BarRepository& repo, int64_t market_id,
                                                 std::string_view symbol, std::string_view timeframe, int64_t n,
                                                 SysSeconds start_time, SysSeconds ref_time);

// "YYYY-MM-DD HH:MM" for "1h" and "1m", else "YYYY-MM-DD", of the bar time in UTC.
std::string FormatScreeningMatchedDate(std::string_view timeframe, SysSeconds bar_time);

}  // namespace tamor::backtest
