// The single-symbol backtest engine: one strategy document over one symbol's bars, from the
// warm-up through the bar loop to the report.
//
// A run loads the warm-up bars and the bars of the date range through the bar repository,
// drives the strategy evaluator bar by bar, lets the position strategy size entries and add
// exits, asks the market-trend gate before new entries, and fills every decision on the next
// bar by the fill rules. Money is kept in the position and portfolio books; the result is a
// Report, optionally with per-bar chart records and fill markers.
//
// Two timeframes meet in a run. The granularity is the timeframe of the signal: indicators
// advance by one committed bar per granularity bar. The precision is the timeframe of the bars
// that are traded and evaluated. With daily granularity and hourly or minute precision the
// strategy is evaluated on every intraday bar against the day in progress, and fills happen at
// intraday prices. Buckets, calendar days and the A-share T+1 rule work on UTC days, so a
// store's daily bar must be stamped inside the UTC day of its intraday bars.
//
// An engine holds only its repository, which must outlive it and accept concurrent loads; any
// number of runs may use one engine at once. A run is single-threaded and owns its request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/backtest/fill_rules.h"
#include "engine/backtest/market_trend.h"
#include "engine/backtest/quality.h"
#include "engine/backtest/report.h"
#include "engine/backtest/sdl_types.h"
#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/data/market_store.h"

namespace tamor::backtest {

// The input of one run. Run fills in its defaults, normalises the timeframes and fill rules,
// applies the position-size override to the document and stores the gate it loads, so every
// run needs its own request with its own copy of the document.
struct SDLRunRequest {
  int64_t market_id = 0;       // 1 A-shares, 3 crypto
  std::string symbol{};
  std::string start_date{};    // "YYYY-MM-DD"
  std::string end_date{};      // "YYYY-MM-DD", included whole
  std::string granularity{};   // signal timeframe "1d", "1h", "1m" (also "hour", "hourly",
                               // "min", "minute"); empty: "1d"; anything else fails the run
  std::string precision{};     // timeframe of the traded bars, the same texts; empty: the
                               // granularity
  std::string strategy_name{};  // copied into the report
  double stop_loss_pct = 0;    // fraction; > 0 turns the run-level stop loss on
  double take_profit_pct = 0;  // fraction; > 0 turns the run-level take profit on
  double initial_capital = 0;  // <= 0: 100000
  double commission = 0;       // rate per side; <= 0: 0.0003
  double slippage = 0;         // price fraction; <= 0: 0.001
  double position_size = 0;    // strictly inside (0, 1): overrides the document's size
  FillRules fill_rules{};
  SDLStrategyDef sdl_strategy{};
  bool include_visuals = false;  // also produce visual bars and fill markers
  // Entry-signal budget; none: a fresh one for this run. A caller may share one between runs.
  std::shared_ptr<SignalBudget> signal_budget{};
  // A gate loaded by the caller (shared by a job's runs); none: the run loads the document's.
  MarketTrendGatePtr market_trend_gate{};
};

// Progress of a run: a message (Chinese, for the job's message) and a fraction from 0 to 1.
// Called on the run's own thread.
using SDLProgressFn = std::function<void(std::string_view message, double fraction)>;

// The signal and traded timeframe of a request text: "1d", "1h" or "1m"; "hour"/"hourly" and
// "min"/"minute" are accepted for the intraday ones; empty gives fallback. Any other text fails
// with "invalid <field>: <quoted text> (want 1d, 1h or 1m)".
Result<std::string> NormalizeRunTimeframe(std::string_view text, std::string_view field, std::string_view fallback);

class SDLEngine {
 public:
  // repo must outlive the engine.
  explicit SDLEngine(data::BarRepository& repo) : repo_(&repo) {}

  data::BarRepository& Repo() const { return *repo_; }

  // Backtests req. The context is tested before every bar; a cancelled run fails with the
  // context's error. Other failures: the date errors of ParseDateRange, an invalid timeframe,
  // "build sdl evaluator: <cause>", the gate's errors unchanged, "load warmup bars: <cause>",
  // "load bars: <cause>", "no data for <symbol> in [<start>, <end>]", "load granularity bars:
  // <cause>", "build position strategy: <cause>", and the low-quality error unchanged when the
  // entry signals pass the cap. A failed run leaves no partial report.
  Result<Report> Run(const Context& ctx, SDLRunRequest& req, const SDLProgressFn& progress = nullptr) const;

 private:
  data::BarRepository* repo_;
};

}  // namespace tamor::backtest
