// The bound job methods (batch, linear and visual backtests, screening, the parameter lab) and
// the reality check: each forwards to the engine's operation of the same name, and status
// records go out as the engine writes them.
#include "desktop/app_bind.h"

namespace tamor::desktop {

void App::BindJobMethods() {
  using localengine::Engine;
  BindEngine(methods_, *this, "SubmitBatchBacktest", &Engine::SubmitBatchBacktest);
  BindEngine(methods_, *this, "GetBatchBacktestJob", &Engine::GetBatchBacktestJob);
  BindEngine(methods_, *this, "CancelBatchBacktest", &Engine::CancelBatchBacktest);
  BindEngine(methods_, *this, "SubmitLinearBacktest", &Engine::SubmitLinearBacktest);
  BindEngine(methods_, *this, "GetLinearBacktestJob", &Engine::GetLinearBacktestJob);
  BindEngine(methods_, *this, "CancelLinearBacktest", &Engine::CancelLinearBacktest);
  BindEngine(methods_, *this, "SubmitVisualBacktest", &Engine::SubmitVisualBacktest);
  BindEngine(methods_, *this, "GetVisualBacktestJob", &Engine::GetVisualBacktestJob);
  BindEngine(methods_, *this, "CancelVisualBacktest", &Engine::CancelVisualBacktest);
  BindEngine(methods_, *this, "SubmitScreening", &Engine::SubmitScreening);
  BindEngine(methods_, *this, "GetScreeningJob", &Engine::GetScreeningJob);
  BindEngine(methods_, *this, "CancelScreening", &Engine::CancelScreening);
  BindEngine(methods_, *this, "SubmitParamLabScan", &Engine::SubmitParamLabScan);
  BindEngine(methods_, *this, "SubmitParamLabWFO", &Engine::SubmitParamLabWFO);
  BindEngine(methods_, *this, "GetParamLabJob", &Engine::GetParamLabJob);
  BindEngine(methods_, *this, "CancelParamLabJob", &Engine::CancelParamLabJob);
  // Without an engine: the result with none of its four parts.
  shell::Bind(methods_, "RunRealityCheck", [this](const backtest::RealityCheckInput& in) {
    auto engine = RequireEngine();
    return engine ? (*engine)->RunRealityCheck(in) : backtest::RealityCheckResult{};
  });
}

}  // namespace tamor::desktop
