// One scan of a monitor task, as its loop and a manual run call it.
#include "engine/localengine/engine.h"

namespace tamor::localengine {

// The scan itself (universe, evaluation, gating, commitment and the run record) is not part of
// this build yet: a loop that reaches it waits as after a failed scan and tries again.
Result<int64_t> Engine::ExecuteMonitorScan(const Context& /*ctx*/, const data::MonitorTask& /*task*/) {
  return Fail("monitor scan unavailable in this build");
}

}  // namespace tamor::localengine
