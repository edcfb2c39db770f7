// The holdings ledger: positions the user takes on the signals of the monitor tasks.
//
// A task and symbol have at most one open holding: the partial unique index of the table
// refuses a second one (IsUniqueViolation), whoever races to create it. The four updates
// touch only an open holding; on a closed or missing one they change nothing and report no
// error, so a closed holding never changes again. Holdings stay when their task is deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/data/sqlite/db.h"
#include "engine/data/user_records.h"

namespace tamor::sqlite {

// Inserts every field but the id. A level or quantity of 0 or less is stored as 1 and an
// average price of 0 or less as the entry price; status, source and both timestamps are
// stored as given. Returns the new id.
Result<int64_t> CreateUserHolding(Conn& c, const Context& ctx, const data::UserHolding& h);
Result<std::optional<data::UserHolding>> GetUserHolding(Conn& c, const Context& ctx, int64_t id);
Result<std::optional<data::UserHolding>> GetOpenHolding(Conn& c, const Context& ctx, std::string_view task_id,
                                                        std::string_view symbol);
// The holdings of the status (blanks around it removed), all of them when it is empty; the
// latest updated first, then the highest id.
Result<std::vector<data::UserHolding>> ListUserHoldings(Conn& c, const Context& ctx, std::string_view status);
// The task's open holdings, highest id first.
Result<std::vector<data::UserHolding>> ListOpenHoldingsByTask(Conn& c, const Context& ctx, std::string_view task_id);

// Sets quantity, average price and level (0 or less stored as 1).
Status AddHoldingFill(Conn& c, const Context& ctx, int64_t id, double qty, double avg_price, int64_t level);
Status UpdateHoldingCost(Conn& c, const Context& ctx, int64_t id, double avg_price, double entry_price);
Status MarkHoldingExitPending(Conn& c, const Context& ctx, int64_t id, std::string_view reason);
// Closes the holding with its exit and clears the exit-pending mark.
Status CloseUserHolding(Conn& c, const Context& ctx, int64_t id, double exit_price, std::string_view exit_time,
                        int64_t exit_hit_id, std::string_view reason);
// Deletes every holding of exactly that status; returns how many went.
Result<int64_t> ClearUserHoldings(Conn& c, const Context& ctx, std::string_view status);

}  // namespace tamor::sqlite
