// Parameter-lab jobs: a parameter scan (grid, random or Bayesian search ranked by a metric)
// and a walk-forward run, both done by the parameter lab over the portfolio engine. One store
// serves both kinds; a job holds a scan result or a walk-forward result. The jobs themselves
// (submit, task, status, cancel) are operations of Engine.
//
// A parameter-lab job is "running" from its creation. A cancel ends it "failed" / "cancelled"
// in every state, a finished one too (its result stays attached); the task never turns a
// failed job into "done".
#pragma once

#include <memory>

#include "engine/backtest/parameter_lab.h"
#include "engine/backtest/walk_forward.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/localengine/jobs.h"
#include "engine/localengine/requests.h"

namespace tamor::localengine {

// A parameter-lab job holds a scan result or a walk-forward result.
struct ParamLabResults {
  std::shared_ptr<const backtest::ParamLabScanResult> scan;
  std::shared_ptr<const backtest::ParamLabWFOResult> wfo;
};

// The status record; a scan's result under "param_lab_result", a walk-forward run's under
// "param_lab_wfo_result".
OJson ToJson(const JobStatus<ParamLabResults>& s);

// The submit's checks in order, before a job exists: "market_id" 0 becomes 3; no symbols:
// "symbols cannot be empty"; then, for a scan only, no range: "param_ranges cannot be empty".
Status ValidateParamLabScanRequest(ParamLabScanRequest& req);
Status ValidateParamLabWFORequest(ParamLabWFORequest& req);

// The lab's own requests, filled key by key; the precision stays empty.
backtest::ParamLabScanRequest LabScanRequest(const ParamLabScanRequest& req);
backtest::WFORunRequest LabWFORequest(const ParamLabWFORequest& req);

// Progress of finished / total (0 when total is below 1), never below what job shows already:
// the scan's workers report out of order.
template <class R>
void SetParamLabProgress(Job<R>& job, int64_t finished, int64_t total, std::string message) {
  const double p = total < 1 ? 0 : static_cast<double>(finished) / static_cast<double>(total);
  std::lock_guard lk(job.mu);
  if (p < job.progress) return;
  job.progress = p;
  job.message = std::move(message);
}

}  // namespace tamor::localengine
