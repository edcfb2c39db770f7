// Removal of monitor tasks together with everything stored under them.
#pragma once

#include <string_view>

#include "engine/data/sqlite/db.h"

namespace tamor::sqlite {

// Deletes, in this order, the hits, the per-symbol states and the rows of the monitor tasks
// that `roots` selects and of the holdings monitors whose parent task is one of them. `roots`
// is a constant SQL condition on monitor_tasks aliased "t" (never text from outside), with
// its parameters in args, e.g. ("t.strategy_id = ?1", {id}). Every statement evaluates the
// condition afresh, so run it inside a transaction to delete one consistent set.
Status DeleteMonitorTaskFamilies(Conn& c, const Context& ctx, std::string_view roots, Args args);

}  // namespace tamor::sqlite
