// The portfolio engine: one strategy over many symbols as a single portfolio, with one cash
// account, any number of open positions (optionally capped) and one equity curve.
//
// Every symbol has its own evaluator fed with its own bars. On each date, entry signals become
// buys for the symbol's next traded bar, exit signals and the document's stop-loss and
// take-profit levels become sells, and pyramid position types add to their positions from a
// cash reserve set aside at entry (linear_addon.h). Orders fill at the next bar's open or close
// by the fill rules; a market-trend gate can refuse new entries. At the end every open position
// is sold at its last close.
//
// Loading is apart from running so that the runs of a parameter scan can share one load: a
// LinearUniverse holds the bars of every loaded symbol in one contiguous array per symbol and
// the run's dates as integer keys; it is immutable and may be read by any number of runs at
// once. LinearEngine::Run loads and runs in one call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backtest/fill_rules.h"
#include "engine/backtest/portfolio.h"
#include "engine/backtest/sdl_types.h"
#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/data/market_store.h"

namespace tamor::backtest {

// The input of one run, filled by the caller; Run writes its defaults back (see
// ApplyLinearDefaults), so concurrent runs each need their own config and document.
struct LinearRunConfig {
  int64_t market_id = 0;             // 1: A-shares (whole hundreds, limit-up rule); else fractional
  std::vector<std::string> symbols{};  // loaded in this order; a repeated symbol is loaded once
  std::string start_date{};          // "YYYY-MM-DD"
  std::string end_date{};            // "YYYY-MM-DD", included whole
  std::string granularity{};         // indicator timeframe "1h", "1m", else daily; empty: precision
  std::string precision{};           // traded timeframe "1h", "1m", else daily
  double initial_capital = 0;        // <= 0: 100000
  double commission = 0;             // fraction per side; <= 0: 0.0003
  double slippage = 0;               // fraction; < 0: 0
  double position_size = 0;          // fraction of available cash per new position
  SDLStrategyDef sdl_strategy{};
  std::optional<int64_t> amount_rank_top_n{};   // > 0: entries only among the N largest amounts
  std::optional<int64_t> max_holding_stocks{};  // >= 1: most positions open at once
  std::optional<MarketTrendDef> market_filter{};  // replaces the document's "market_trend"
  FillRules fill_rules{};
};

// Writes the defaults into cfg: capital, commission and slippage as above; a position size in
// (0, 1] is applied to the document (ApplyPositionSizeOverride), any other becomes the
// document's "position_pct" when that is a number in (0, 1], else 0.1; the fill rules are
// normalised.
void ApplyLinearDefaults(LinearRunConfig& cfg);

// One fill.
struct LinearTrade {
  std::string symbol{};      // "symbol"
  SysSeconds date_time{};    // "datetime": the fill bar's time
  std::string action{};      // "action": "BUY" or "SELL"
  double price = 0;          // "price": adjusted, slippage included
  double size = 0;           // "size": adjusted shares
  double value = 0;          // "value": price x size, commission excluded
  double pnl = 0;            // "pnl": SELL: net proceeds minus the position's cost
  double pnl_pct = 0;        // "pnl_pct": SELL: pnl / cost x 100
  double entry_price = 0;    // "entry_price": entry BUY the fill price, add BUY the first entry
                             // price, SELL the position's average entry price
  std::string reason{};      // "reason": "entry", "加仓Level<n>", "stop_loss", "take_profit",
                             // "exit", "liquidation"
  double adj_factor = 0;     // "adj_factor": the fill bar's
  double raw_price = 0;      // "raw_price": price / factor (price when the factor is <= 0)
  double raw_size = 0;       // "raw_size": RawShares(size, factor)

  // The trade with its factor and raw fields filled from factor.
  LinearTrade WithRaw(double factor) const;

  friend bool operator==(const LinearTrade&, const LinearTrade&) = default;
};

struct LinearResult {
  std::string strategy_name{};         // "strategy_name"
  double initial_cash = 0;             // "initial_cash"
  double final_value = 0;              // "final_value": cash after the liquidation
  double total_return_pct = 0;         // "total_return_pct"
  double total_profit = 0;             // "total_profit"
  double total_invested = 0;           // "total_invested": cash paid for all buys and adds
  double total_gain = 0;               // "total_gain": sum of positive SELL pnl
  double total_loss = 0;               // "total_loss": sum of |pnl| of the other SELLs
  double max_drawdown_pct = 0;         // "max_drawdown_pct"
  double sharpe_ratio = 0;             // "sharpe_ratio": 252 periods a year at any precision
  double win_rate_pct = 0;             // "win_rate_pct"
  int64_t total_trades = 0;            // "total_trades": SELL trades
  int64_t winning_trades = 0;          // "winning_trades": pnl > 0
  int64_t losing_trades = 0;           // "losing_trades": pnl <= 0
  int64_t skipped_signals = 0;         // "skipped_signals": buys that reached a bar and did not fill
  int64_t market_filter_blocked_signals = 0;  // "market_filter_blocked_signals"
  std::string market_trend_rule{};     // "market_trend_rule", left out when empty
  int64_t traded_symbols = 0;          // "traded_symbols": symbols bought at least once
  int64_t total_symbols = 0;           // "total_symbols": configured, loaded or not
  std::string start_date{};            // "start_date"
  std::string end_date{};              // "end_date"
  std::vector<EquityPoint> equity_curve{};  // "equity_curve": one point per date
  std::vector<LinearTrade> trades{};        // "trades": every fill in execution order

  friend bool operator==(const LinearResult&, const LinearResult&) = default;
};

// Keys in the order above; times as RFC 3339. Non-finite numbers are kept (DumpJson writes
// them as null).
OJson ToJson(const LinearTrade& t);
Status FromJson(const Json& j, LinearTrade& t);
OJson ToJson(const LinearResult& r);
Status FromJson(const Json& j, LinearResult& r);

// Progress of a run: a Chinese message and a fraction from 0 to 1, on the run's own thread.
using LinearProgressFn = std::function<void(std::string_view message, double fraction)>;

// One bar as the engine keeps it: the Bar without its symbol and market.
struct LinearBar {
  int64_t time = 0;  // Unix seconds
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  double amount = 0;
  double adj_factor = 0;
};

// The loaded bars of one symbol, views into the rows of its universe.
struct LinearSymbolBars {
  std::string symbol;
  std::span<const LinearBar> warmup;  // finished bars before the range, ascending
  std::span<const LinearBar> bars;    // traded bars, ascending, the last one of each date key
  // Bars at the granularity when it differs from the precision, ascending; empty otherwise
  // (the traded bars then serve as granularity bars).
  std::span<const LinearBar> granularity_bars;
};

// Where a universe keeps its rows (defined in the .cc).
class LinearRowArena;

// Everything a run reads from the repository, loaded once.
struct LinearUniverse {
  // What it was loaded for; a run checks that its config matches.
  int64_t market_id = 0;
  std::vector<std::string> configured_symbols;
  std::string start_date;
  std::string end_date;
  data::BarKind precision = data::BarKind::kDaily;
  data::BarKind granularity = data::BarKind::kDaily;
  int64_t warmup_bars = 0;  // warm-up length loaded for; a run feeds at most this many

  std::vector<LinearSymbolBars> symbols;  // the loaded ones, ascending by symbol text
  std::shared_ptr<LinearRowArena> rows;   // holds the bars the symbols view
  // The union of the traded bars' date keys, ascending: UTC days since 1970-01-01 at daily
  // precision, UTC minutes since then ("YYYY-MM-DDTHH:MM") at "1h" and "1m".
  std::vector<int64_t> date_keys;
};

// Loads cfg's symbols with warmup_bars warm-up bars each: the largest WarmupNeeded() of the
// evaluators of the documents the universe will serve (a run feeds each evaluator only the
// bars it needs). Reads only the market, symbols, dates and timeframes of cfg. Symbols load on
// a few workers at once, each load straight from the store's columns into the symbol's rows;
// the loading progress is reported in the configured order, on the calling thread. Fails with the date errors of ParseDateRange or the context's error; a
// symbol whose bars cannot be loaded, or that has none, is left out.
Result<std::shared_ptr<const LinearUniverse>> LoadLinearUniverse(const Context& ctx, data::BarRepository& repo,
                                                                 const LinearRunConfig& cfg, int64_t warmup_bars,
                                                                 const LinearProgressFn& progress = nullptr);

// Test use only: while on, runs started afterwards evaluate their symbols' signals on the
// calling thread one date at a time, in the date loop, as the straightforward form the
// differential test holds the normal runs against.
void UseSerialLinearSignalsForTesting(bool on);

// While one is open, runs started on this thread evaluate their signals on this thread only
// (same results): for callers that already run several runs side by side on their own threads,
// so that each run does not start eight workers of its own.
class LinearSignalsOnThisThread {
 public:
  LinearSignalsOnThisThread();
  ~LinearSignalsOnThisThread();
  LinearSignalsOnThisThread(const LinearSignalsOnThisThread&) = delete;
  LinearSignalsOnThisThread& operator=(const LinearSignalsOnThisThread&) = delete;

 private:
  bool was_;
};

class LinearEngine {
 public:
  // repo must outlive the engine and accept concurrent loads. The engine keeps no state
  // between runs; any number of runs may use it at once.
  explicit LinearEngine(data::BarRepository& repo) : repo_(&repo) {}

  data::BarRepository& Repo() const { return *repo_; }

  // Applies the defaults to cfg, loads its symbols and runs. Failures: the date errors of
  // ParseDateRange, the context's error, "所有标的均无可用数据" (nothing loaded, or a document
  // the evaluator rejects), the gate's errors, "无有效交易日期", and the low-quality error
  // unchanged when the entry signals pass the cap.
  Result<LinearResult> Run(const Context& ctx, LinearRunConfig& cfg, const LinearProgressFn& progress = nullptr) const;

  // The same over a universe loaded before from a config with the same market, symbols,
  // dates and timeframes (else "linear universe loaded for another run"). Reports only the
  // backtest's own progress.
  Result<LinearResult> RunLoaded(const Context& ctx, LinearRunConfig& cfg, const LinearUniverse& universe,
                                 const LinearProgressFn& progress = nullptr) const;

 private:
  data::BarRepository* repo_;
};

}  // namespace tamor::backtest
