// Holdings exit monitors: every monitor task that is not itself one owns one child task in
// mode "holdings" that watches the symbols held from the parent's signals, with the parent's
// strategy and settings, always running. Its hits are stored under the parent's id, so that
// they appear in the parent's hit list, and holdings are recorded against the parent, so child
// and parent see the same holdings. The operations are members of Engine (engine.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/data/user_records.h"

namespace tamor::localengine {

// The most symbols a holdings monitor scans.
inline constexpr size_t kMaxHoldingsSymbols = 500;

// The id under which a task's hits are stored and its holdings recorded: the parent of a
// holdings monitor whose parent id is not blank, else the task's own id.
std::string HitPersistTaskID(const data::MonitorTask& task);

// The holdings monitor's name: "持仓出场 · " and the parent's trimmed name, or "策略".
std::string HoldingsMonitorName(std::string_view parent_name);

}  // namespace tamor::localengine
