// The bound monitor-task and holdings-ledger methods: each forwards to the engine's operation
// of the same name.
#include "desktop/app_bind.h"

namespace tamor::desktop {

// Registers the monitor-task operations and then the holdings-ledger ones in methods_. The string
// is the name callers pass to methods().Call and is matched exactly, so it must keep the caller's
// spelling. The member pointer picks the engine operation that does the work.
void App::BindMonitorMethods() {
  using localengine::Engine;
  BindEngine(methods_, *this, "CreateMonitorTask", &Engine::CreateMonitorTask);
  BindEngine(methods_, *this, "UpdateMonitorTask", &Engine::UpdateMonitorTask);
  BindEngine(methods_, *this, "DeleteMonitorTask", &Engine::DeleteMonitorTask);
  BindEngine(methods_, *this, "ListMonitorTasks", &Engine::ListMonitorTasks);
  BindEngine(methods_, *this, "StartMonitorTask", &Engine::StartMonitorTask);
  BindEngine(methods_, *this, "StopMonitorTask", &Engine::StopMonitorTask);
  BindEngine(methods_, *this, "StartAllMonitorTasks", &Engine::StartAllMonitorTasks);
  BindEngine(methods_, *this, "StopAllMonitorTasks", &Engine::StopAllMonitorTasks);
  BindEngine(methods_, *this, "RunMonitorOnce", &Engine::RunMonitorOnce);
  BindEngine(methods_, *this, "GetMonitorHits", &Engine::GetMonitorHits);
  BindEngine(methods_, *this, "ClearMonitorHits", &Engine::ClearMonitorHits);
  // From here on the names reach the holdings ledger rather than the tasks; the test addresses
  // them by task_id or holding_id.
  BindEngine(methods_, *this, "ConfirmBuy", &Engine::ConfirmBuy);
  BindEngine(methods_, *this, "ConfirmAdd", &Engine::ConfirmAdd);
  BindEngine(methods_, *this, "ConfirmSell", &Engine::ConfirmSell);
  BindEngine(methods_, *this, "UpdateHoldingCost", &Engine::UpdateHoldingCost);
  BindEngine(methods_, *this, "ClearHoldings", &Engine::ClearHoldings);
  BindEngine(methods_, *this, "ListHoldings", &Engine::ListHoldings);
}

}  // namespace tamor::desktop
