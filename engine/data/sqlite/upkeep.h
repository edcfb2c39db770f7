// Start-up upkeep steps of the migration chain that belong to the monitor and review record
// families. The chain calls them at every opening, after it has created their tables. The
// whole chain runs in one transaction: a step uses the Conn it is given, never the DB.
#pragma once

#include "engine/data/sqlite/db.h"

namespace tamor::sqlite {

// Removes the monitor tasks whose strategy no longer exists, with their holdings monitors,
// hits and symbol states, and clears the document copy of every task that follows a stored
// strategy. Runs inside a transaction (a savepoint) that the chain opened for it: a failure
// rolls the clean-up back whole, and the chain goes on.
Status CleanUpOrphanMonitorTasks(Tx& tx, const Context& ctx);

// Re-establishes the default review dashboard (creating one on a new file), attaches the
// modules without a dashboard to it and refreshes the built-in modules. A failure fails the
// migration.
Status EnsureReviewDefaults(Conn& c, const Context& ctx);

}  // namespace tamor::sqlite
