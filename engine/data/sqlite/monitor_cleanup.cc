/*
 * Deletes a set of root monitor tasks, every task that names one of them as its parent, and the
 * hits and symbol states of all of those tasks. The same family query is pasted into each of the
 * three statements, and `args` is bound to each of them.
 */
#include "engine/data/sqlite/monitor_cleanup.h"

#include <fmt/format.h>

namespace tamor::sqlite {

Status DeleteMonitorTaskFamilies(Conn& c, const Context& ctx, std::string_view roots, Args args) {
  const std::string family = fmt::format(
      "SELECT t.id FROM monitor_tasks t WHERE {0} "
      "UNION SELECT k.id FROM monitor_tasks k WHERE k.parent_task_id IN (SELECT t.id FROM monitor_tasks t WHERE {0})",
      roots);
  for (std::string_view table : {"monitor_hits", "monitor_symbol_state"}) {
    TAMOR_TRY(c.Exec(ctx, fmt::format("DELETE FROM {} WHERE task_id IN ({})", table, family), args));
  }
  // Tasks are deleted last because each statement rebuilds the family from monitor_tasks. If the
  // tasks went first, the later statements would match nothing and their hits and states would be
  // left behind.
  TAMOR_TRY(c.Exec(ctx, fmt::format("DELETE FROM monitor_tasks WHERE id IN ({})", family), args));
  return Ok();
}

}  // namespace tamor::sqlite
