/*
 * Converts batch backtest records to and from JSON and carries out the batch job: validate the
 * request, resolve the symbols from the list or the market store, load one market-trend gate, run
 * every symbol in parallel through RunSingleSymbol, then fold the rows into a BatchResult with
 * SummarizeBatchResults. Each worker writes only its own result slot and shares just the progress
 * counter, under job.mu. Progress climbs to 0.95 during the runs; a cancelled job ends without a
 * result, otherwise the summary goes to EndFanOutJob.
 */
#include "engine/localengine/backtest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "engine/data/filter.h"
#include "engine/localengine/engine.h"

namespace tamor::localengine {

// ---- Records ---------------------------------------------------------------------------------

LocalTrade ToLocalTrade(const backtest::Trade& t) {
  LocalTrade out{
      .symbol = t.symbol,
      .entry_time = t.entry_time,
      .exit_time = t.exit_time,
      .entry_price = t.entry_price,
      .exit_price = t.exit_price,
      .entry_raw_price = t.entry_raw_price,
      .exit_raw_price = t.exit_raw_price,
      .entry_adj_factor = t.entry_adj_factor,
      .exit_adj_factor = t.exit_adj_factor,
      .shares = t.shares,
      .entry_raw_shares = t.entry_raw_shares,
      .exit_raw_shares = t.exit_raw_shares,
      .cost = t.cost,
      .pnl = t.pnl,
      .pnl_pct = t.pnl_pct,
      .buy_count = t.buy_count,
      .fills = t.fills,
  };
  // Any non-positive buy_count is replaced: a trade with buy_count 0 and 3 fills gets 3, one with
  // no fills gets 1.
  if (out.buy_count <= 0) out.buy_count = t.fills.empty() ? 1 : static_cast<int64_t>(t.fills.size());
  return out;
}

OJson ToJson(const LocalTrade& t) {
  OJson j = OJson::object();
  j["symbol"] = t.symbol;
  j["entry_time"] = FormatRFC3339(t.entry_time);
  j["exit_time"] = FormatRFC3339(t.exit_time);
  j["entry_price"] = t.entry_price;
  j["exit_price"] = t.exit_price;
  j["entry_raw_price"] = t.entry_raw_price;
  j["exit_raw_price"] = t.exit_raw_price;
  j["entry_adj_factor"] = t.entry_adj_factor;
  j["exit_adj_factor"] = t.exit_adj_factor;
  j["shares"] = t.shares;
  j["entry_raw_shares"] = t.entry_raw_shares;
  j["exit_raw_shares"] = t.exit_raw_shares;
  j["cost"] = t.cost;
  j["pnl"] = t.pnl;
  j["pnl_pct"] = t.pnl_pct;
  j["buy_count"] = t.buy_count;
  // "fills" is written only when there are fills, keeping the key in its place after "buy_count".
  if (!t.fills.empty()) {
    OJson fills = OJson::array();
    for (const auto& f : t.fills) fills.push_back(backtest::ToJson(f));
    j["fills"] = std::move(fills);
  }
  return j;
}

OJson ToJson(const LocalEquityPoint& p) { return OJson{{"time", FormatRFC3339(p.time)}, {"equity", p.equity}}; }

OJson ToJson(const SymbolResult& r) {
  OJson j = OJson::object();
  j["symbol"] = r.symbol;
  j["total_return_pct"] = r.total_return_pct;
  j["max_drawdown_pct"] = r.max_drawdown_pct;
  j["sharpe_ratio"] = r.sharpe_ratio;
  j["trade_count"] = r.trade_count;
  j["win_rate_pct"] = r.win_rate_pct;
  // "error" sits between "win_rate_pct" and "final_equity" so the key order follows the struct.
  PutOmitEmpty(j, "error", r.error);
  j["final_equity"] = r.final_equity;
  j["annual_return_pct"] = r.annual_return_pct;
  j["avg_pnl"] = r.avg_pnl;
  j["max_pnl"] = r.max_pnl;
  j["min_pnl"] = r.min_pnl;
  if (!r.trades.empty()) {
    OJson trades = OJson::array();
    for (const auto& t : r.trades) trades.push_back(ToJson(t));
    j["trades"] = std::move(trades);
  }
  if (!r.equity_curve.empty()) {
    OJson curve = OJson::array();
    for (const auto& p : r.equity_curve) curve.push_back(ToJson(p));
    j["equity_curve"] = std::move(curve);
  }
  return j;
}

OJson ToJson(const BatchResult& r) {
  OJson j = OJson::object();
  j["total_symbols"] = r.total_symbols;
  j["success_count"] = r.success_count;
  j["failed_count"] = r.failed_count;
  OJson rows = OJson::array();
  for (const auto& row : r.results) rows.push_back(ToJson(row));
  j["results"] = std::move(rows);
  j["best_symbol"] = r.best_symbol;
  j["worst_symbol"] = r.worst_symbol;
  j["avg_return_pct"] = r.avg_return_pct;
  j["traded_count"] = r.traded_count;
  j["traded_avg_return_pct"] = r.traded_avg_return_pct;
  j["traded_win_rate_pct"] = r.traded_win_rate_pct;
  j["traded_min_return_pct"] = r.traded_min_return_pct;
  j["traded_max_return_pct"] = r.traded_max_return_pct;
  j["traded_trades"] = r.traded_trades;
  j["traded_sharpe"] = r.traded_sharpe;
  j["elapsed_ms"] = r.elapsed_ms;
  j["detail_kept"] = r.detail_kept;
  j["detail_limit"] = r.detail_limit;
  // "summary" appears only when true and "reality_check" only when present; absent keys read back
  // as false and empty.
  if (r.summary) j["summary"] = true;
  if (r.reality_check) j["reality_check"] = OJson(*r.reality_check);
  return j;
}

// Every reader builds a local value and assigns to out only after all reads succeed, so out is
// left unchanged on any failure.
Status FromJson(const Json& j, LocalTrade& out) {
  LocalTrade t;
  std::string entry, exit;
  ObjectReader r(j, "LocalTrade");
  r("symbol", t.symbol)("entry_time", entry)("exit_time", exit)("entry_price", t.entry_price)(
      "exit_price", t.exit_price)("entry_raw_price", t.entry_raw_price)("exit_raw_price", t.exit_raw_price)(
      "entry_adj_factor", t.entry_adj_factor)("exit_adj_factor", t.exit_adj_factor)("shares", t.shares)(
      "entry_raw_shares", t.entry_raw_shares)("exit_raw_shares", t.exit_raw_shares)("cost", t.cost)("pnl", t.pnl)(
      "pnl_pct", t.pnl_pct)("buy_count", t.buy_count)("fills", t.fills);
  // Field errors are reported first; the time texts are parsed only after the object itself has
  // read cleanly.
  TAMOR_TRY(r.status());
  TAMOR_TRY(backtest::ReadTimeText(entry, t.entry_time, "LocalTrade.entry_time"));
  TAMOR_TRY(backtest::ReadTimeText(exit, t.exit_time, "LocalTrade.exit_time"));
  out = std::move(t);
  return Ok();
}

Status FromJson(const Json& j, LocalEquityPoint& out) {
  LocalEquityPoint p;
  std::string time;
  ObjectReader r(j, "LocalEquityPoint");
  r("time", time)("equity", p.equity);
  TAMOR_TRY(r.status());
  TAMOR_TRY(backtest::ReadTimeText(time, p.time, "LocalEquityPoint.time"));
  out = p;
  return Ok();
}

Status FromJson(const Json& j, SymbolResult& out) {
  SymbolResult s;
  ObjectReader r(j, "SymbolResult");
  r("symbol", s.symbol)("total_return_pct", s.total_return_pct)("max_drawdown_pct", s.max_drawdown_pct)(
      "sharpe_ratio", s.sharpe_ratio)("trade_count", s.trade_count)("win_rate_pct", s.win_rate_pct)(
      "error", s.error)("final_equity", s.final_equity)("annual_return_pct", s.annual_return_pct)(
      "avg_pnl", s.avg_pnl)("max_pnl", s.max_pnl)("min_pnl", s.min_pnl)("trades", s.trades)(
      "equity_curve", s.equity_curve);
  TAMOR_TRY(r.status());
  out = std::move(s);
  return Ok();
}

Status FromJson(const Json& j, BatchResult& out) {
  BatchResult b;
  ObjectReader r(j, "BatchResult");
  r("total_symbols", b.total_symbols)("success_count", b.success_count)("failed_count", b.failed_count)(
      "results", b.results)("best_symbol", b.best_symbol)("worst_symbol", b.worst_symbol)(
      "avg_return_pct", b.avg_return_pct)("traded_count", b.traded_count)(
      "traded_avg_return_pct", b.traded_avg_return_pct)("traded_win_rate_pct", b.traded_win_rate_pct)(
      "traded_min_return_pct", b.traded_min_return_pct)("traded_max_return_pct", b.traded_max_return_pct)(
      "traded_trades", b.traded_trades)("traded_sharpe", b.traded_sharpe)("elapsed_ms", b.elapsed_ms)(
      "detail_kept", b.detail_kept)("detail_limit", b.detail_limit)("summary", b.summary);
  TAMOR_TRY(r.status());
  // A null "reality_check" counts as absent; any other value is kept as raw JSON without checking
  // its shape.
  if (const Json* rc = r.Find("reality_check"); rc != nullptr && !rc->is_null()) b.reality_check = *rc;
  out = std::move(b);
  return Ok();
}

OJson ToJson(const BatchJobStatus& s) {
  OJson j = StatusHead(s);
  if (s.result) j["batch_result"] = ToJson(*s.result);
  return j;
}

// ---- Submit checks and symbol resolution -------------------------------------------------------

namespace {
constexpr std::string_view kModeSymbols = "symbols";
constexpr std::string_view kModeAll = "all";
constexpr std::string_view kModeRandom = "random";
}  // namespace

// Only these two strings read the market; "symbols", an empty mode and any unknown text all mean
// the request's list.
bool ReadsMarket(std::string_view mode) { return mode == kModeAll || mode == kModeRandom; }

Status CheckFilterQuery(std::string_view filter_query) {
  if (filter_query.empty()) return Ok();
  // Only the decode result is checked; the parsed filter is discarded here and parsed again when
  // symbols are resolved.
  auto parsed = data::ParseSymbolFilterQueryChecked("", filter_query);
  if (!parsed.decoded) return WrapErr(parsed.decoded.error(), "invalid filter_query");
  return Ok();
}

Status ValidateBatchRequest(BatchRequest& req) {
  // The mode is normalised in place, which is why SubmitBatchBacktest validates a copy of the
  // caller's request.
  if (req.symbol_mode.empty()) req.symbol_mode = kModeSymbols;
  const auto max = static_cast<int64_t>(kMaxBatchSymbols);
  // Random mode checks only the count and ignores the list; any unknown mode falls through to the
  // list checks.
  if (req.symbol_mode == kModeRandom) {
    if (req.random_count <= 0) return Fail("random_count must be > 0");
    if (req.random_count > max) return Failf("max {} symbols per batch", max);
  } else if (req.symbol_mode != kModeAll) {
    if (req.symbols.empty()) return Fail("symbols cannot be empty");
    if (req.symbols.size() > kMaxBatchSymbols) return Failf("max {} symbols per batch", max);
  }
  // filter_query is checked only for modes that read it; in list mode bad filter text is ignored.
  if (ReadsMarket(req.symbol_mode)) TAMOR_TRY(CheckFilterQuery(req.filter_query));
  return Ok();
}

Result<std::vector<data::SymbolInfo>> ListMarketSymbols(const Context& ctx, data::MarketStore& store,
                                                        int64_t market_id, const data::SymbolFilter& filter) {
  std::vector<data::SymbolInfo> out;
  // Paging stops on an empty page or once the kept rows reach the reported total; with 12000
  // symbols, pages of 5000 give 5000, 10000, then 12000 and stop. Skipped empty symbols can keep
  // the count below the total, and then the empty page ends the loop.
  for (int64_t page = 1;; ++page) {
    TAMOR_ASSIGN(data::SymbolPage p, store.ListSymbols(ctx, market_id, page, kSymbolPageSize, filter));
    if (p.rows.empty()) break;
    for (auto& row : p.rows) {
      if (!row.symbol.empty()) out.push_back(std::move(row));
    }
    if (static_cast<int64_t>(out.size()) >= p.total) break;
  }
  return out;
}

std::vector<std::string> DrawSymbols(std::vector<std::string> symbols, size_t k, std::mt19937_64& rng) {
  // When k covers every symbol, the list comes back unshuffled in its original order.
  if (k >= symbols.size()) return symbols;
  // The first k places of a partial Fisher-Yates shuffle.
  for (size_t i = 0; i < k; ++i) {
    // Each place i takes a uniform pick from the positions not yet fixed: with 5 symbols and k 2,
    // place 0 draws from 0..4 and place 1 from 1..4.
    std::uniform_int_distribution<size_t> pick(i, symbols.size() - 1);
    std::swap(symbols[i], symbols[pick(rng)]);
  }
  symbols.resize(k);
  return symbols;
}

std::vector<std::string> SampleSymbols(std::vector<std::string> symbols, int64_t n) {
  // One generator per process, seeded once; the mutex serialises draws because the engine's state
  // changes on every call.
  static std::mutex mu;
  static std::mt19937_64 rng(std::random_device{}());
  // n of 0 or below draws 10 symbols.
  const size_t k = n < 1 ? 10 : static_cast<size_t>(n);
  std::lock_guard lk(mu);
  return DrawSymbols(std::move(symbols), k, rng);
}

Result<std::vector<std::string>> ResolveSymbols(const Context& ctx, data::MarketStore& store,
                                                const SymbolSelection& sel) {
  // List mode returns a copy of the request's symbols as they are, without filtering or
  // de-duplication.
  if (!ReadsMarket(sel.mode)) return sel.symbols;
  data::SymbolFilter filter;
  // The unchecked parse is used here; batch submission has already rejected undecodable filter
  // text through CheckFilterQuery.
  if (!sel.filter_query.empty()) filter = data::ParseSymbolFilterQuery("", sel.filter_query);
  TAMOR_ASSIGN(auto rows, ListMarketSymbols(ctx, store, sel.market_id, filter));
  std::vector<std::string> symbols;
  symbols.reserve(rows.size());
  for (auto& row : rows) symbols.push_back(std::move(row.symbol));
  if (sel.mode == kModeAll) {
    // "all" truncates in the store's listing order, so the kept symbols are the first all_cap
    // listed, not a sample.
    if (symbols.size() > sel.all_cap) symbols.resize(sel.all_cap);
    return symbols;
  }
  // "random" draws from the whole filtered listing, with no cap before the draw.
  return SampleSymbols(std::move(symbols), sel.random_count);
}

Result<std::vector<std::string>> ResolveBatchSymbols(const Context& ctx, data::MarketStore& store,
                                                     const BatchRequest& req) {
  // The market id passes through MarketOrCrypto before the store is read; all_cap is
  // kMaxBatchSymbols.
  return ResolveSymbols(ctx, store,
                        {.mode = req.symbol_mode, .symbols = req.symbols, .filter_query = req.filter_query,
                         .random_count = req.random_count, .market_id = MarketOrCrypto(req.market_id),
                         .all_cap = kMaxBatchSymbols});
}

// ---- One symbol and the summary ----------------------------------------------------------------

SymbolResult RunSingleSymbol(const Context& ctx, const backtest::SDLEngine& engine, const BatchRequest& req,
                             const std::string& symbol, const backtest::MarketTrendGatePtr& gate,
                             const Result<backtest::SDLStrategyDef>& doc) {
  // A failed clone turns every symbol into an error row carrying the same message and zero
  // numbers.
  if (!doc) return SymbolResult{.symbol = symbol, .error = doc.error().message()};
  backtest::SDLRunRequest run{
      .market_id = MarketOrCrypto(req.market_id),
      .symbol = symbol,
      .start_date = req.start_date,
      .end_date = req.end_date,
      .granularity = req.granularity,
      .precision = req.precision,
      .initial_capital = req.initial_capital,
      .commission = req.commission,
      .slippage = req.slippage,
      .position_size = req.position_size,
      .fill_rules = req.fill_rules,
      .sdl_strategy = *doc,
      .signal_budget = backtest::NewSignalBudget(),
      .market_trend_gate = gate,
  };
  // The run gets a fresh signal budget and its own copy of the cloned strategy, so symbols share
  // neither.
  auto report = engine.Run(ctx, run);
  if (!report) return SymbolResult{.symbol = symbol, .error = report.error().message()};
  SymbolResult row{
      .symbol = symbol,
      .total_return_pct = report->total_return_pct,
      .max_drawdown_pct = report->max_drawdown_pct,
      .sharpe_ratio = report->sharpe_ratio,
      .trade_count = report->total_trades,
      .win_rate_pct = report->win_rate_pct,
      .final_equity = report->final_equity,
      .annual_return_pct = 100 * report->annual_return,
      .avg_pnl = report->avg_pnl,
      .max_pnl = report->max_pnl,
      .min_pnl = report->min_pnl,
  };
  // Summary mode never copies trades or curves, which saves memory on large batches before
  // summarising.
  if (!req.summary) {
    row.trades.reserve(report->trades.size());
    for (const auto& t : report->trades) row.trades.push_back(ToLocalTrade(t));
    row.equity_curve.reserve(report->equity_curve.size());
    for (const auto& p : report->equity_curve) row.equity_curve.push_back({p.time, p.equity});
  }
  return row;
}

namespace {

// A return as a sort key: NaN sorts last instead of breaking the order.
double SortKey(double v) { return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v; }

double Mean(const std::vector<double>& v) {
  // An empty list gives 0 instead of dividing by zero.
  if (v.empty()) return 0;
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

void DropDetail(SymbolResult& r) {
  r.trades = {};
  r.equity_curve = {};
}

}  // namespace

BatchResult SummarizeBatchResults(std::vector<SymbolResult> rows, int64_t elapsed_ms, bool summary) {
  // Descending by return, with NaN mapped to minus infinity so it sorts after every finite value;
  // equal keys fall back to ascending symbol, and stable_sort keeps input order for exact
  // duplicates.
  std::stable_sort(rows.begin(), rows.end(), [](const SymbolResult& a, const SymbolResult& b) {
    double ka = SortKey(a.total_return_pct), kb = SortKey(b.total_return_pct);
    if (ka != kb) return ka > kb;
    return a.symbol < b.symbol;
  });

  BatchResult out;
  out.total_symbols = static_cast<int64_t>(rows.size());
  out.elapsed_ms = elapsed_ms;
  out.summary = summary;

  double success_sum = 0;
  std::vector<double> traded_returns, traded_sharpes;
  const SymbolResult* best = nullptr;
  const SymbolResult* worst = nullptr;
  for (const auto& r : rows) {
    // Error rows are counted as failed and excluded from every average and extreme.
    if (!r.error.empty()) {
      ++out.failed_count;
      continue;
    }
    ++out.success_count;
    success_sum += r.total_return_pct;
    // Successes without trades still count toward avg_return_pct but not toward any traded figure.
    if (r.trade_count <= 0) continue;
    traded_returns.push_back(r.total_return_pct);
    // Non-finite or near-zero Sharpe ratios are left out of the mean, so traded_sharpe can average
    // fewer rows than traded_count: ratios 1.2, 0 and NaN give 1.2.
    if (std::isfinite(r.sharpe_ratio) && std::abs(r.sharpe_ratio) > 1e-6) traded_sharpes.push_back(r.sharpe_ratio);
    out.traded_trades += r.trade_count;
    // Strict comparisons keep the first row met on ties, and the rows are already in descending
    // return order.
    if (best == nullptr || r.total_return_pct > best->total_return_pct) best = &r;
    if (worst == nullptr || r.total_return_pct < worst->total_return_pct) worst = &r;
  }
  if (best != nullptr) {
    out.best_symbol = best->symbol;
  } else if (!rows.empty() && rows.front().error.empty()) {
    out.best_symbol = rows.front().symbol;
  }
  if (worst != nullptr) {
    out.worst_symbol = worst->symbol;
  } else {
    // The worst fallback scans from the end for the last successful row, which may be an untraded
    // success.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      if (it->error.empty()) {
        out.worst_symbol = it->symbol;
        break;
      }
    }
  }
  // The average covers every success, traded or not.
  if (out.success_count > 0) out.avg_return_pct = success_sum / static_cast<double>(out.success_count);
  out.traded_count = static_cast<int64_t>(traded_returns.size());
  if (!traded_returns.empty()) {
    out.traded_avg_return_pct = Mean(traded_returns);
    auto [lo, hi] = std::minmax_element(traded_returns.begin(), traded_returns.end());
    out.traded_min_return_pct = *lo;
    out.traded_max_return_pct = *hi;
    auto wins = std::count_if(traded_returns.begin(), traded_returns.end(), [](double v) { return v > 0; });
    // Returns 5, -2, 0 and 3 give 2 wins out of 4, a 50 percent win rate; a zero return is not a
    // win.
    out.traded_win_rate_pct = static_cast<double>(wins) / static_cast<double>(traded_returns.size()) * 100;
    out.traded_sharpe = Mean(traded_sharpes);
  }

  // Summary mode keeps no detail at all, so detail_limit reports 0.
  out.detail_limit = summary ? 0 : static_cast<int64_t>(kBatchDetailLimit);
  for (auto& r : rows) {
    const bool failed = !r.error.empty();
    const bool traded = !failed && r.trade_count > 0;
    // Traded rows are always listed, error rows only outside summary mode, and untraded successes
    // never.
    if (!traded && !(failed && !summary)) continue;
    // Detail survives on the first kBatchDetailLimit traded rows in sorted order; every later
    // traded row and every error row is stripped.
    if (traded && !summary && out.detail_kept < out.detail_limit) {
      ++out.detail_kept;
    } else {
      DropDetail(r);
    }
    // The rows are moved out because the vector was taken by value and is not used afterwards.
    out.results.push_back(std::move(r));
  }
  return out;
}

// ---- The job -----------------------------------------------------------------------------------

namespace {

// The timeframe the batch's gate is built for: the bars the runs trade ("precision", which
// defaults to "granularity" in the engine), so that an hourly run gets an intraday gate that
// answers with the day before instead of the day in progress.
std::string GateTimeframe(const BatchRequest& req) {
  // An empty precision falls back to granularity, matching what the run itself trades on.
  const std::string& tf = req.precision.empty() ? req.granularity : req.precision;
  auto normalised = backtest::NormalizeRunTimeframe(tf, "precision", "1d");
  // When normalisation fails, the raw text is passed on and the gate loader decides what to do
  // with it.
  return normalised ? *normalised : tf;
}

}  // namespace

Result<std::string> Engine::SubmitBatchBacktest(const BatchRequest& in) {
  // A missing market database is refused before the request is even validated.
  TAMOR_TRY(RequireMarketDB());
  // Validation rewrites the mode, so it runs on a copy and the caller's request stays as given.
  BatchRequest req = in;
  TAMOR_TRY(ValidateBatchRequest(req));
  // The task captures the validated request by value because it runs after this call has returned.
  return Launch<BatchResult>(batch_store_, options_.job_timeouts.batch, kJobPending,
                             [this, req = std::move(req)](Job<BatchResult>& job) { RunBatchJob(job, req); });
}

void Engine::RunBatchJob(Job<BatchResult>& job, const BatchRequest& req) {
  // When BeginJob refuses, the job is left as BeginJob set it and nothing further runs.
  if (!BeginJob(job, "解析标的中...")) return;
  const auto start = std::chrono::steady_clock::now();
  data::MarketStore& store = *market_db_;

  auto symbols = ResolveBatchSymbols(job.ctx, store, req);
  if (!symbols) return FailJob(job, symbols.error().message());
  // An empty resolution fails the job rather than producing an empty result.
  if (symbols->empty()) return FailJob(job, "no symbols resolved");

  const auto& def = backtest::ResolveMarketTrend(req.market_filter, req.sdl_strategy.market_trend);
  // A null definition is passed when the request resolves no trend; a gate load error fails the
  // whole job before any symbol runs.
  auto gate = backtest::LoadMarketTrendGateRange(job.ctx, store, def ? &*def : nullptr, MarketOrCrypto(req.market_id),
                                                 req.start_date, req.end_date, GateTimeframe(req));
  if (!gate) return FailJob(job, gate.error().message());

  const backtest::SDLEngine engine(store);
  // The clone is a text round trip, the same for every symbol: made once, copied per run.
  const Result<backtest::SDLStrategyDef> doc = backtest::CloneSDLStrategy(req.sdl_strategy);
  const size_t total = symbols->size();
  // One slot per symbol: each worker writes only its own index, so rows needs no lock, and slots
  // never reached stay empty.
  std::vector<std::optional<SymbolResult>> rows(total);
  size_t finished = 0;  // guarded by job.mu, with the progress it drives
  // ForEachIndex runs up to options_.batch_workers symbols at a time and stops handing out indices
  // once the job context is done.
  ForEachIndex(
      total, options_.batch_workers, [&] { return job.ctx.Done(); },
      [&](size_t i) {
        // The engine looks at its context before every bar; a context of the symbol's own
        // (ended with the job's) keeps the workers off the job context's one lock.
        rows[i] = RunSingleSymbol(job.ctx.WithCancel(), engine, req, (*symbols)[i], *gate, doc);
        // job.mu guards finished, progress and message together, so the count and its message stay
        // consistent.
        std::lock_guard lk(job.mu);
        ++finished;
        // Runs fill progress only up to 0.95: 40 of 200 finished gives 0.19, and the remaining
        // share is left for the summary.
        job.progress = static_cast<double>(finished) / static_cast<double>(total) * 0.95;
        job.message = fmt::format("已完成 {}/{}: {}", finished, total, (*symbols)[i]);
      });

  // A cancelled or timed-out job ends without a result, even when most symbols have already
  // finished.
  if (job.ctx.Done()) return EndFanOutJob<BatchResult>(job, nullptr, std::nullopt);
  std::vector<SymbolResult> done;
  done.reserve(total);
  for (auto& r : rows) {
    // Empty slots are skipped, so the summary counts only symbols that actually ran.
    if (r) done.push_back(std::move(*r));
  }
  // The slots are freed before summarising, so their rows and the summary are not held in memory
  // together.
  rows = {};
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // elapsed_ms is measured on the steady clock and covers symbol resolution, gate loading and all
  // the runs.
  auto result = std::make_shared<const BatchResult>(SummarizeBatchResults(std::move(done), elapsed.count(), req.summary));
  EndFanOutJob<BatchResult>(job, std::move(result), "完成");
}

}  // namespace tamor::localengine
