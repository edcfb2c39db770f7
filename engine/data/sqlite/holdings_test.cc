/*
 * Tests the holdings ledger on a database from the DBTest fixture. The cases cover the defaults
 * applied on creation, the limit of one open holding per task and symbol, and updates that leave
 * closed or missing holdings alone. They also cover reading rows the API would not write, and the
 * order and filtering of the lists and the clear. The fixture helpers turn a failed Result into a
 * test failure and return zero or empty values, so one case keeps running and reports every
 * mismatch. Expected orders are written with the ids Create returns, not with fixed numbers.
 */
#include "engine/data/sqlite/holdings.h"

#include <gtest/gtest.h>

#include "engine/data/sqlite/test_support.h"

namespace tamor::sqlite {
namespace {

using data::UserHolding;

// Adds builders and read helpers that fold each Result error into an EXPECT failure before handing
// back a plain value.
class HoldingsTest : public DBTest {
 protected:
  // An open paper holding as the monitors create one on a confirmed buy.
  static UserHolding Buy(std::string task, std::string symbol, double price) {
    return UserHolding{.market_id = 1,
                       .strategy_id = 3,
                       .task_id = std::move(task),
                       .symbol = std::move(symbol),
                       .name = "贵州茅台",
                       .source = "paper",
                       .status = "open",
                       .qty = 1,
                       .pyramid_level = 1,
                       .avg_price = price,
                       .entry_price = price,
                       .entry_time = "2024-01-02",
                       .entry_hit_id = 11,
                       .created_at = 1000,
                       .updated_at = 1000};
  }
  // Returns 0 after recording a failed insert, so a later Get(0) fails visibly instead of
  // dereferencing an error.
  int64_t Create(const UserHolding& h) {
    auto id = CreateUserHolding(db(), ctx, h);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }
  // A failed read and a missing row both yield a default UserHolding, so the caller's comparison
  // fails rather than the test crashing.
  UserHolding Get(int64_t id) {
    auto h = GetUserHolding(db(), ctx, id);
    EXPECT_TRUE(h && h->has_value()) << id;
    return h && *h ? **h : UserHolding{};
  }
  // Keeps only the ids, in the list's own order, which is all the ordering checks compare; a
  // failed list gives an empty vector.
  static std::vector<int64_t> IDs(const Result<std::vector<UserHolding>>& list) {
    EXPECT_TRUE(list) << list.error().message();
    std::vector<int64_t> out;
    for (const auto& h : list.value_or(std::vector<UserHolding>{})) out.push_back(h.id);
    return out;
  }
};

TEST_F(HoldingsTest, CreateAppliesTheDefaultsAndStoresTheRestAsGiven) {
  UserHolding h = Buy("t1", "600519", 1500.5);
  const int64_t id = Create(h);
  // With the id filled in, the read-back must equal the input field for field, so every stored
  // column round-trips.
  h.id = id;
  EXPECT_EQ(Get(id), h);

  // Zero quantity, level and average take the defaults: qty 1, level 1 and an average of 150
  // copied from the entry price. The status, the empty source and both timestamps come back
  // unchanged.
  UserHolding zero = Buy("t1", "000858", 150);
  zero.qty = 0;
  zero.pyramid_level = 0;
  zero.avg_price = 0;
  zero.status = "closed";  // stored as given
  zero.source = "";
  zero.created_at = 5;
  zero.updated_at = 6;
  UserHolding got = Get(Create(zero));
  EXPECT_EQ(got.qty, 1);
  EXPECT_EQ(got.pyramid_level, 1);
  EXPECT_EQ(got.avg_price, 150);
  EXPECT_EQ(got.status, "closed");
  EXPECT_EQ(got.source, "");
  EXPECT_EQ(got.created_at, 5);
  EXPECT_EQ(got.updated_at, 6);

  // Negative values follow the zero path: qty -3 and level -2 become 1, and average -1 becomes the
  // entry price 20.
  UserHolding negative = Buy("t2", "000858", 20);
  negative.qty = -3;
  negative.pyramid_level = -2;
  negative.avg_price = -1;
  got = Get(Create(negative));
  EXPECT_EQ(got.qty, 1);
  EXPECT_EQ(got.pyramid_level, 1);
  EXPECT_EQ(got.avg_price, 20);

  // An unknown id is a successful read holding no value, not an error.
  EXPECT_FALSE(GetUserHolding(db(), ctx, 9999)->has_value());
}

TEST_F(HoldingsTest, OneOpenHoldingPerTaskAndSymbol) {
  const int64_t first = Create(Buy("t1", "600519", 10));
  // The second open row of t1 and 600519 is refused by the partial unique index, and the failed
  // insert leaves exactly one row.
  auto dup = CreateUserHolding(db(), ctx, Buy("t1", "600519", 11));
  ASSERT_FALSE(dup);
  EXPECT_TRUE(IsUniqueViolation(dup.error())) << dup.error().message();
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM user_holdings"), 1);

  // Another task or another symbol is another pair.
  Create(Buy("t2", "600519", 10));
  Create(Buy("t1", "000001", 10));

  // Rows sharing only the task or only the symbol must not confuse the lookup: it still returns
  // the first row.
  auto open = GetOpenHolding(db(), ctx, "t1", "600519");
  ASSERT_TRUE(open && open->has_value());
  EXPECT_EQ((*open)->id, first);

  // Closed holdings are not limited, and a closed pair takes a new open one.
  ASSERT_TRUE(CloseUserHolding(db(), ctx, first, 12, "2024-01-05", 0, "manual"));
  // Each close frees the pair for a new open row. After two closes the pair has three rows, and
  // only the last one is open.
  EXPECT_FALSE(GetOpenHolding(db(), ctx, "t1", "600519")->has_value());
  const int64_t second = Create(Buy("t1", "600519", 13));
  ASSERT_TRUE(CloseUserHolding(db(), ctx, second, 14, "2024-01-06", 0, "manual"));
  const int64_t third = Create(Buy("t1", "600519", 15));
  EXPECT_EQ((**GetOpenHolding(db(), ctx, "t1", "600519")).id, third);
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM user_holdings WHERE task_id = 't1' AND symbol = '600519'"), 3);
}

TEST_F(HoldingsTest, UpdatesTouchOnlyAnOpenHolding) {
  const int64_t id = Create(Buy("t1", "600519", 10));
  // The clock moves before each update, so an updated_at equal to Now() proves the update stamped
  // it.
  Tick(10);
  ASSERT_TRUE(AddHoldingFill(db(), ctx, id, 2, 10.5, 0));
  UserHolding h = Get(id);
  EXPECT_EQ(h.qty, 2);
  EXPECT_EQ(h.avg_price, 10.5);
  EXPECT_EQ(h.pyramid_level, 1);  // a level of 0 is stored as 1
  EXPECT_EQ(h.updated_at, Now());
  ASSERT_TRUE(AddHoldingFill(db(), ctx, id, 3, 11, 3));
  EXPECT_EQ(Get(id).pyramid_level, 3);

  Tick();
  ASSERT_TRUE(UpdateHoldingCost(db(), ctx, id, 9.75, 9.5));
  h = Get(id);
  EXPECT_EQ(h.avg_price, 9.75);
  EXPECT_EQ(h.entry_price, 9.5);
  EXPECT_EQ(h.updated_at, Now());

  Tick();
  ASSERT_TRUE(MarkHoldingExitPending(db(), ctx, id, "stop_loss"));
  h = Get(id);
  EXPECT_TRUE(h.exit_pending);
  EXPECT_EQ(h.exit_reason, "stop_loss");
  EXPECT_EQ(h.status, "open");

  Tick();
  // Closing clears the exit_pending mark set above and overwrites exit_reason with the one given
  // here.
  ASSERT_TRUE(CloseUserHolding(db(), ctx, id, 12.25, "2024-01-09", 42, "stop_loss"));
  h = Get(id);
  EXPECT_EQ(h.status, "closed");
  EXPECT_EQ(h.exit_price, 12.25);
  EXPECT_EQ(h.exit_time, "2024-01-09");
  EXPECT_EQ(h.exit_hit_id, 42);
  EXPECT_EQ(h.exit_reason, "stop_loss");
  EXPECT_FALSE(h.exit_pending);
  EXPECT_EQ(h.updated_at, Now());

  // A closed holding never changes again; a missing one is no error.
  const UserHolding closed = h;
  // The Tick means any of the four updates that wrote the row would move updated_at. Comparing the
  // whole row shows that none of them wrote anything, yet each returned success.
  Tick();
  ASSERT_TRUE(AddHoldingFill(db(), ctx, id, 9, 9, 9));
  ASSERT_TRUE(UpdateHoldingCost(db(), ctx, id, 1, 1));
  ASSERT_TRUE(MarkHoldingExitPending(db(), ctx, id, "max_hold"));
  ASSERT_TRUE(CloseUserHolding(db(), ctx, id, 1, "2024-02-01", 0, "manual"));
  EXPECT_EQ(Get(id), closed);
  EXPECT_TRUE(AddHoldingFill(db(), ctx, 9999, 1, 1, 1));
  EXPECT_TRUE(CloseUserHolding(db(), ctx, 9999, 1, "2024-02-01", 0, "manual"));
}

TEST_F(HoldingsTest, RowsWithoutAPyramidLevelReadLevelOne) {
  const int64_t id = Create(Buy("t1", "600519", 10));
  // Writes values straight into the table: level 0 must read back as 1, and any nonzero
  // exit_pending, here 2, reads as true.
  ASSERT_TRUE(db().Run(ctx, "UPDATE user_holdings SET pyramid_level = 0, exit_pending = 2 WHERE id = ?1", {id}));
  UserHolding h = Get(id);
  EXPECT_EQ(h.pyramid_level, 1);
  EXPECT_TRUE(h.exit_pending);
}

TEST_F(HoldingsTest, ListsAndClear) {
  // a and c tie on updated_at 300, so their order comes from the id. d is closed and newest at
  // 500, so it leads only the lists that include closed rows.
  UserHolding a = Buy("t1", "A", 1);
  a.updated_at = 300;
  UserHolding b = Buy("t1", "B", 1);
  b.updated_at = 100;
  UserHolding c = Buy("t2", "C", 1);
  c.updated_at = 300;  // ties with a: the higher id first
  UserHolding d = Buy("t1", "D", 1);
  d.status = "closed";
  d.updated_at = 500;
  const int64_t ia = Create(a), ib = Create(b), ic = Create(c), id = Create(d);

  // Open rows by updated_at descending: c and a at 300 with the higher id c first, then b at 100.
  EXPECT_EQ(IDs(ListUserHoldings(db(), ctx, "open")), (std::vector<int64_t>{ic, ia, ib}));
  EXPECT_EQ(IDs(ListUserHoldings(db(), ctx, " closed ")), (std::vector<int64_t>{id}));
  // A blank-only status trims to empty and lists every row, with d's 500 first.
  EXPECT_EQ(IDs(ListUserHoldings(db(), ctx, "  ")), (std::vector<int64_t>{id, ic, ia, ib}));
  EXPECT_EQ(IDs(ListUserHoldings(db(), ctx, "")), (std::vector<int64_t>{id, ic, ia, ib}));
  // The by-task list ignores updated_at and goes by id alone, so b comes before a; the closed d is
  // left out.
  EXPECT_EQ(IDs(ListOpenHoldingsByTask(db(), ctx, "t1")), (std::vector<int64_t>{ib, ia}));
  EXPECT_TRUE(IDs(ListOpenHoldingsByTask(db(), ctx, "t9")).empty());

  // An update moves a holding to the front of the list.
  Tick(1000);
  // The mark stamps b with a time 1000 ahead of the others, moving it from last to first.
  ASSERT_TRUE(MarkHoldingExitPending(db(), ctx, ib, "signal_exit"));
  EXPECT_EQ(IDs(ListUserHoldings(db(), ctx, "open")), (std::vector<int64_t>{ib, ic, ia}));

  auto n = ClearUserHoldings(db(), ctx, "closed");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(IDs(ListUserHoldings(db(), ctx, "")), (std::vector<int64_t>{ib, ic, ia}));
  // Clearing matches the status exactly with no trimming, unlike ListUserHoldings, so ' open'
  // deletes nothing.
  n = ClearUserHoldings(db(), ctx, " open");  // exactly the status: nothing matches
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  n = ClearUserHoldings(db(), ctx, "open");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3);
}

}  // namespace
}  // namespace tamor::sqlite
