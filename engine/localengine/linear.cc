/*
 * Implements the local linear (portfolio) backtest job: request validation, symbol resolution on
 * market 3, run configuration, status JSON, and Engine's submit and task. SubmitLinearBacktest
 * checks the market store and validates a copy of the request before any job exists. The launched
 * task RunLinearJob then resolves symbols, builds the config, runs the portfolio engine with its
 * progress forwarded into the job, and ends the job by the linear rule.
 */
#include "engine/localengine/linear.h"

#include <utility>

#include "engine/localengine/engine.h"

namespace tamor::localengine {

Status ValidateLinearRequest(LinearRequest& req) {
  // Normalising the empty mode here means ReadsMarket and the resolver see "symbols". Any other
  // unknown mode also falls into the symbol-list branch below.
  if (req.symbol_mode.empty()) req.symbol_mode = "symbols";
  if (req.symbol_mode == "random") {
    if (req.random_count <= 0) return Fail("random_count must be > 0");
  } else if (req.symbol_mode != "all") {
    if (req.symbols.empty()) return Fail("symbols cannot be empty");
  }
  // The filter is decoded only for modes that read the market, so a symbol list with an
  // undecodable filter is still accepted.
  if (ReadsMarket(req.symbol_mode)) TAMOR_TRY(CheckFilterQuery(req.filter_query));
  return Ok();
}

Result<std::vector<std::string>> ResolveLinearSymbols(const Context& ctx, data::MarketStore& store,
                                                      const LinearRequest& req) {
  // Mode "all" is capped at kMaxLinearAllSymbols, keeping the first 5000 listed.
  return ResolveSymbols(ctx, store,
                        {.mode = req.symbol_mode, .symbols = req.symbols, .filter_query = req.filter_query,
                         .random_count = req.random_count, .market_id = kLinearMarket,
                         .all_cap = kMaxLinearAllSymbols});
}

backtest::LinearRunConfig LinearConfig(const LinearRequest& req, std::vector<std::string> symbols) {
  return backtest::LinearRunConfig{
      .market_id = kLinearMarket,
      .symbols = std::move(symbols),
      .start_date = req.start_date,
      .end_date = req.end_date,
      .granularity = req.granularity,
      .precision = req.precision,
      .initial_capital = req.initial_capital,
      .commission = req.commission,
      .slippage = req.slippage,
      .position_size = req.position_size,
      .sdl_strategy = req.sdl_strategy,
      .amount_rank_top_n = req.amount_rank_top_n,
      .max_holding_stocks = req.max_holding_stocks,
      .market_filter = req.market_filter,
      .fill_rules = req.fill_rules,
  };
}

OJson ToJson(const JobStatus<backtest::LinearResult>& s) {
  OJson j = StatusHead(s);
  // The "linear_result" key is added only when a result is attached; otherwise the record is just
  // the status head.
  if (s.result) j["linear_result"] = backtest::ToJson(*s.result);
  return j;
}

Result<std::string> Engine::SubmitLinearBacktest(const LinearRequest& in) {
  // The store is checked before validation, so a missing store is reported even for an invalid
  // request, and no job is created.
  TAMOR_TRY(RequireMarketDB());
  // The request is copied because validation rewrites its mode.
  LinearRequest req = in;
  TAMOR_TRY(ValidateLinearRequest(req));
  return Launch<backtest::LinearResult>(
      linear_store_, options_.job_timeouts.linear, kJobPending,
      [this, req = std::move(req)](Job<backtest::LinearResult>& job) { RunLinearJob(job, req); });
}

void Engine::RunLinearJob(Job<backtest::LinearResult>& job, const LinearRequest& req) {
  // A false return means the job was cancelled before it started, so nothing is resolved or run.
  if (!BeginJob(job, "解析标的中...")) return;
  data::MarketStore& store = *market_db_;

  auto symbols = ResolveLinearSymbols(job.ctx, store, req);
  if (!symbols) return FailJob(job, symbols.error().message());
  // For example, mode "all" on a market with no symbols resolves to an empty list and fails here.
  if (symbols->empty()) return FailJob(job, "no symbols resolved");

  backtest::LinearRunConfig cfg = LinearConfig(req, std::move(*symbols));
  const backtest::LinearEngine engine(store);
  // Each message and fraction the engine reports becomes the job's progress text and value as it
  // runs.
  auto result = engine.Run(job.ctx, cfg, [&job](std::string_view message, double fraction) {
    SetJobProgress(job, fraction, message);
  });
  // ShareOutcome turns the engine's result into the shared outcome that EndLinearJob expects.
  EndLinearJob(job, ShareOutcome(std::move(result)));
}

}  // namespace tamor::localengine
