// The migration chain that every opening of the user database runs: it creates what is
// missing, adds the columns an older file lacks and runs the start-up upkeep. There is no
// schema version; running it on an up-to-date file changes nothing but the upkeep.
#pragma once

#include "engine/data/sqlite/db.h"

namespace tamor::sqlite {

// Runs the whole chain without cancellation; the first failing step's error is returned.
Status Migrate(Conn& c);

// Adds a column unless the table has it already ("duplicate column name"); any other failure
// is returned. definition: "name TYPE constraints".
Status AddColumn(Conn& c, const Context& ctx, std::string_view table, std::string_view definition);

}  // namespace tamor::sqlite
