/*
 * Runs parameter-lab jobs for Engine. It checks and normalises a submit request, copies it into
 * the lab's own request type and launches a task in the one parameter-lab store. Each task goes
 * through RunLabJob: BeginJob, then the lab run with a callback that feeds SetParamLabProgress,
 * then EndParamLabJob with either the run's error or a ParamLabResults holding the scan or the
 * walk-forward result. ToJson adds whichever result is present to the common status head.
 */
#include "engine/localengine/param_lab.h"

#include <utility>

#include <fmt/format.h>

#include "engine/localengine/engine.h"

namespace tamor::localengine {

OJson ToJson(const JobStatus<ParamLabResults>& s) {
  OJson j = StatusHead(s);
  // A job without a result yet, or one that failed, adds neither result key.
  if (s.result && s.result->scan) j["param_lab_result"] = backtest::ToJson(*s.result->scan);
  if (s.result && s.result->wfo) j["param_lab_wfo_result"] = backtest::ToJson(*s.result->wfo);
  return j;
}

Status ValidateParamLabScanRequest(ParamLabScanRequest& req) {
  // The market id is normalised before the checks, so the caller's request is changed even when a
  // check then fails.
  req.market_id = MarketOrCrypto(req.market_id);
  if (req.symbols.empty()) return Fail("symbols cannot be empty");
  if (req.param_ranges.empty()) return Fail("param_ranges cannot be empty");
  return Ok();
}

Status ValidateParamLabWFORequest(ParamLabWFORequest& req) {
  // A walk-forward run is not checked for param_ranges.
  req.scan.market_id = MarketOrCrypto(req.scan.market_id);
  if (req.scan.symbols.empty()) return Fail("symbols cannot be empty");
  return Ok();
}

backtest::ParamLabScanRequest LabScanRequest(const ParamLabScanRequest& req) {
  // Copied field by field, so a field added to one request type and not the other shows up here.
  return backtest::ParamLabScanRequest{
      .market_id = req.market_id,
      .symbols = req.symbols,
      .start_date = req.start_date,
      .end_date = req.end_date,
      .precision = {},
      .initial_capital = req.initial_capital,
      .commission = req.commission,
      .slippage = req.slippage,
      .position_size = req.position_size,
      .sdl_strategy = req.sdl_strategy,
      .param_ranges = req.param_ranges,
      .search_mode = req.search_mode,
      .n_trials = req.n_trials,
      .metric = req.metric,
      .strategy_id = req.strategy_id,
      .strategy_name = req.strategy_name,
  };
}

backtest::WFORunRequest LabWFORequest(const ParamLabWFORequest& req) {
  backtest::WFORunRequest out;
  // WFORunRequest derives from the lab's scan request, so its base part is assigned whole from
  // LabScanRequest and the two conversions cannot drift apart.
  static_cast<backtest::ParamLabScanRequest&>(out) = LabScanRequest(req.scan);
  // The best parameters are rebuilt as a ParamCombo from the request's pairs.
  out.best_params = backtest::ParamCombo(req.best_params.begin(), req.best_params.end());
  out.in_sample_months = req.in_sample_months;
  out.out_sample_months = req.out_sample_months;
  out.wfo_trials = req.wfo_trials;
  return out;
}

Result<std::string> Engine::SubmitParamLabScan(const ParamLabScanRequest& in) {
  // The store check comes before validation, so without a market store even an empty request gets
  // the store error.
  TAMOR_TRY(RequireLocalMarketStore());
  // A copy, because validation rewrites market_id; it is then moved into the task, so the caller's
  // request need not outlive the call.
  ParamLabScanRequest req = in;
  TAMOR_TRY(ValidateParamLabScanRequest(req));
  // Both kinds share param_lab_store_ and start as running, but each has its own time-out.
  return Launch<ParamLabResults>(param_lab_store_, options_.job_timeouts.param_scan, kJobRunning,
                                 [this, req = std::move(req)](Job<ParamLabResults>& job) { RunParamLabScan(job, req); });
}

Result<std::string> Engine::SubmitParamLabWFO(const ParamLabWFORequest& in) {
  TAMOR_TRY(RequireLocalMarketStore());
  ParamLabWFORequest req = in;
  TAMOR_TRY(ValidateParamLabWFORequest(req));
  return Launch<ParamLabResults>(param_lab_store_, options_.job_timeouts.param_wfo, kJobRunning,
                                 [this, req = std::move(req)](Job<ParamLabResults>& job) { RunParamLabWFO(job, req); });
}

namespace {

// The task of either kind: begins the job, runs the lab and ends the job by the lab's rule;
// place puts the run's result into the job's record.
template <class Out, class Run, class Place>
void RunLabJob(Job<ParamLabResults>& job, Run run, Place place) {
  // When BeginJob refuses, the task returns without running the lab or ending the job.
  if (!BeginJob(job)) return;
  Result<Out> out = run();
  if (!out) return EndParamLabJob<ParamLabResults>(job, std::unexpected(out.error()));
  // The result is held as shared const, so the job's record and every status copy point to one
  // result without copying it.
  auto shared = std::make_shared<const Out>(std::move(*out));
  EndParamLabJob(job, ShareOutcome(Result<ParamLabResults>(place(std::move(shared)))));
}

}  // namespace

void Engine::RunParamLabScan(Job<ParamLabResults>& job, const ParamLabScanRequest& req) {
  // market_db_ is present here because the submit already passed RequireLocalMarketStore.
  const backtest::ParamLabRunner lab(*market_db_);
  // Progress is combinations done out of the total, for example "3/4".
  auto progress = [&job](int64_t done, int64_t total, const backtest::ParamComboRecord&) {
    SetParamLabProgress(job, done, total, fmt::format("{}/{}", done, total));
  };
  RunLabJob<backtest::ParamLabScanResult>(
      job, [&] { return lab.RunScan(job.ctx, progress, LabScanRequest(req)); },
      [](std::shared_ptr<const backtest::ParamLabScanResult> scan) { return ParamLabResults{.scan = scan, .wfo = {}}; });
}

void Engine::RunParamLabWFO(Job<ParamLabResults>& job, const ParamLabWFORequest& req) {
  const backtest::ParamLabRunner lab(*market_db_);
  // Progress is windows done out of all windows, with the message prefixed "WFO".
  auto progress = [&job](int64_t window, int64_t windows, const backtest::WFOWindowResult&) {
    SetParamLabProgress(job, window, windows, fmt::format("WFO {}/{}", window, windows));
  };
  RunLabJob<backtest::ParamLabWFOResult>(
      job, [&] { return lab.RunWFO(job.ctx, progress, LabWFORequest(req)); },
      [](std::shared_ptr<const backtest::ParamLabWFOResult> wfo) { return ParamLabResults{.scan = {}, .wfo = wfo}; });
}

}  // namespace tamor::localengine
