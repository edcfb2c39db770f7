// Placeholder until the monitor record family brings its start-up clean-up.
#include "engine/data/sqlite/upkeep.h"

namespace tamor::sqlite {

Status CleanUpOrphanMonitorTasks(Tx& /*tx*/, const Context& /*ctx*/) { return Ok(); }

}  // namespace tamor::sqlite
