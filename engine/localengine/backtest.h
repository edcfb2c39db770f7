// Batch backtests: one strategy run on each symbol of a list, a random draw or a whole market,
// every symbol on its own with its own cash, summed up into one BatchResult.
//
// The pieces below are the batch job's steps; the job itself (submit, task, status, cancel)
// is an operation of Engine. The remote engine service answers market-1 batches with the same
// BatchResult, which it may complete with "reality_check".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backtest/market_trend.h"
#include "engine/backtest/position.h"
#include "engine/backtest/sdl_engine.h"
#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/data/market_store.h"
#include "engine/localengine/jobs.h"
#include "engine/localengine/requests.h"

namespace tamor::localengine {

inline constexpr size_t kMaxBatchSymbols = 10000;   // a batch's list, draw and market cap
inline constexpr int64_t kSymbolPageSize = 5000;    // listing page of the symbol resolution
inline constexpr int kBatchWorkers = 8;             // single-symbol runs at a time in one batch
inline constexpr size_t kBatchDetailLimit = 10000;  // traded rows that keep trades and curves

// One closed trade of a symbol's run. JSON keys in order: "symbol", "entry_time", "exit_time",
// "entry_price", "exit_price", "entry_raw_price", "exit_raw_price", "entry_adj_factor",
// "exit_adj_factor", "shares", "entry_raw_shares", "exit_raw_shares", "cost", "pnl",
// "pnl_pct", "buy_count", "fills" (left out when empty). Times are RFC 3339.
struct LocalTrade {
  std::string symbol{};
  SysSeconds entry_time{};
  SysSeconds exit_time{};
  double entry_price = 0;
  double exit_price = 0;
  double entry_raw_price = 0;
  double exit_raw_price = 0;
  double entry_adj_factor = 0;
  double exit_adj_factor = 0;
  double shares = 0;
  double entry_raw_shares = 0;
  double exit_raw_shares = 0;
  double cost = 0;
  double pnl = 0;
  double pnl_pct = 0;
  int64_t buy_count = 0;
  std::vector<backtest::TradeFill> fills{};

  friend bool operator==(const LocalTrade&, const LocalTrade&) = default;
};

// The engine's trade without its side and exit reason; buy_count is the trade's own, else the
// number of its fills, else 1.
LocalTrade ToLocalTrade(const backtest::Trade& t);

// JSON "time", "equity".
struct LocalEquityPoint {
  SysSeconds time{};
  double equity = 0;

  friend bool operator==(const LocalEquityPoint&, const LocalEquityPoint&) = default;
};

// One symbol's run. JSON keys in order: "symbol", "total_return_pct", "max_drawdown_pct",
// "sharpe_ratio", "trade_count", "win_rate_pct", "error" (left out when empty),
// "final_equity", "annual_return_pct", "avg_pnl", "max_pnl", "min_pnl", "trades" and
// "equity_curve" (each left out when empty). An error row has every number 0.
struct SymbolResult {
  std::string symbol{};
  double total_return_pct = 0;
  double max_drawdown_pct = 0;
  double sharpe_ratio = 0;
  int64_t trade_count = 0;
  double win_rate_pct = 0;
  std::string error{};
  double final_equity = 0;
  double annual_return_pct = 0;  // 100 x the report's annual return
  double avg_pnl = 0;
  double max_pnl = 0;
  double min_pnl = 0;
  std::vector<LocalTrade> trades{};
  std::vector<LocalEquityPoint> equity_curve{};

  friend bool operator==(const SymbolResult&, const SymbolResult&) = default;
};

// JSON keys in order as the fields; "summary" left out when false, "reality_check" when absent.
struct BatchResult {
  int64_t total_symbols = 0;
  int64_t success_count = 0;
  int64_t failed_count = 0;
  std::vector<SymbolResult> results{};  // error and traded rows, highest return first
  std::string best_symbol{};
  std::string worst_symbol{};
  double avg_return_pct = 0;
  int64_t traded_count = 0;
  double traded_avg_return_pct = 0;
  double traded_win_rate_pct = 0;
  double traded_min_return_pct = 0;
  double traded_max_return_pct = 0;
  int64_t traded_trades = 0;
  double traded_sharpe = 0;
  int64_t elapsed_ms = 0;
  int64_t detail_kept = 0;
  int64_t detail_limit = 0;
  bool summary = false;
  std::optional<Json> reality_check{};  // filled only by the remote service

  friend bool operator==(const BatchResult&, const BatchResult&) = default;
};

OJson ToJson(const LocalTrade& t);
OJson ToJson(const LocalEquityPoint& p);
OJson ToJson(const SymbolResult& r);
OJson ToJson(const BatchResult& r);
Status FromJson(const Json& j, LocalTrade& t);
Status FromJson(const Json& j, LocalEquityPoint& p);
Status FromJson(const Json& j, SymbolResult& r);
Status FromJson(const Json& j, BatchResult& r);

using BatchJobStatus = JobStatus<BatchResult>;
// The status record; the result under "batch_result".
OJson ToJson(const BatchJobStatus& s);

// The submit's checks in order, before a job exists: an empty mode becomes "symbols"; mode
// "random" needs 0 < "random_count" <= 10000; every mode but "random" and "all" needs 1 to
// 10000 symbols; a "filter_query" that the modes "all" and "random" would read must decode
// (text that does not would silently restrict nothing).
Status ValidateBatchRequest(BatchRequest& req);

// The symbols of a market that pass the filter, in the store's listing order: pages of 5000
// from page 1, rows with an empty symbol skipped, until a page is empty or the rows collected
// reach the total the store reports. A store error is returned unchanged.
Result<std::vector<data::SymbolInfo>> ListMarketSymbols(const Context& ctx, data::MarketStore& store,
                                                        int64_t market_id, const data::SymbolFilter& filter);

// k of the symbols drawn without repetition in random order; all of them in their order when k
// is at least their number.
std::vector<std::string> DrawSymbols(std::vector<std::string> symbols, size_t k, std::mt19937_64& rng);

// DrawSymbols from the process-wide generator, n below 1 counting as 10: the random universes
// of batch, linear and monitor runs.
std::vector<std::string> SampleSymbols(std::vector<std::string> symbols, int64_t n);

// What the symbol resolution of a backtest job reads of its request.
struct SymbolSelection {
  std::string_view mode;                   // "all", "random", anything else (empty too): the list
  const std::vector<std::string>& symbols;  // the list
  std::string_view filter_query;           // modes "all" and "random"; empty: no filter
  int64_t random_count = 0;
  int64_t market_id = 0;                   // the market as read (no 0 -> 3 here)
  size_t all_cap = 0;                      // symbols mode "all" keeps
};

// Modes "all" and "random" read the market under the filter (ListMarketSymbols); "all" keeps
// the first all_cap, "random" draws random_count of every symbol listed. Any other mode is the
// list unchanged, without trimming or de-duplication.
Result<std::vector<std::string>> ResolveSymbols(const Context& ctx, data::MarketStore& store,
                                                const SymbolSelection& sel);

// Whether a mode reads the market ("all", "random") instead of the request's list.
bool ReadsMarket(std::string_view mode);

// Refuses filter text that does not decode ("invalid filter_query: <cause>"): read anyway it
// would restrict nothing and run the whole market.
Status CheckFilterQuery(std::string_view filter_query);

// The batch's symbols: modes "all" and "random" read the market (market 0 meaning 3) under the
// request's filter; "all" keeps the first 10000, "random" draws "random_count". Any other mode
// is the request's list unchanged.
Result<std::vector<std::string>> ResolveBatchSymbols(const Context& ctx, data::MarketStore& store,
                                                     const BatchRequest& req);

// One symbol's run with its own copy of the strategy and its own entry-signal budget, under the
// batch's gate (none: the run loads the strategy's own). doc is the request's strategy cloned
// once for the batch (CloneSDLStrategy); the run takes a copy of it. A failed clone or run is an
// error row. Outside summary mode the row also takes the trades and the equity curve.
SymbolResult RunSingleSymbol(const Context& ctx, const backtest::SDLEngine& engine, const BatchRequest& req,
                             const std::string& symbol, const backtest::MarketTrendGatePtr& gate,
                             const Result<backtest::SDLStrategyDef>& doc);

// Sums the rows up. Rows are sorted by return, highest first, ties by symbol. Error rows count
// as failed, the others as successes; a success with trades is traded. Best and worst are the
// traded rows with the highest and lowest return (the first met on ties); without traded rows
// the best is the first row unless it failed and the worst the last successful row. The result
// lists the error and traded rows; summary mode lists the traded rows only and drops every
// trade list and curve, otherwise the first 10000 traded rows keep theirs.
BatchResult SummarizeBatchResults(std::vector<SymbolResult> rows, int64_t elapsed_ms, bool summary);

}  // namespace tamor::localengine
