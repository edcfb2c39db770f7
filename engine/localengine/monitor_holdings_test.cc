/*
 * Checks the pyramid adds derived for the child of a pyramid-position parent with four holdings at
 * different levels and prices. It also checks that a non-holdings task or a fixed position type
 * yields none, that child and parent resolve the same holdings symbols, and how the persist id and
 * child name are chosen.
 */
#include "engine/localengine/monitor_holdings.h"

#include <gtest/gtest.h>

#include "engine/data/sqlite/holdings.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/monitor_test_support.h"

namespace tamor::localengine {
namespace {

// The default pyramid: first entry 0.1, level 2 at +5 % with 0.06, level 3 at +10 % with 0.036.
TEST_F(MonitorFixture, PyramidAddsForTheHoldingsOfTheParent) {
  // Creating the parent also creates its holdings child, which OnlyChild fetches.
  MonitorCreateRequest r = SymbolsRequest({"A"});
  r.sdl_strategy = SignalStrategy();
  r.sdl_strategy.position.type = "position_pyramid";
  const std::string parent_id = *engine_->CreateMonitorTask(ctx_, r);
  const data::MonitorTask parent = Task(parent_id);
  const data::MonitorTask child = OnlyChild(parent_id);
  auto put = [&](const std::string& symbol, int64_t level) {
    ASSERT_TRUE(sqlite::CreateUserHolding(engine_->UserDB(), ctx_,
                                          {.task_id = parent_id, .symbol = symbol, .status = "open",
                                           .pyramid_level = level, .entry_price = 10,
                                           .entry_time = " 2024-05-20 00:00:00"}));
  };
  put("A", 2);  // priced by its last hit with a price: 11.2 reaches level 3
  put("B", 1);  // priced by its state: 10.6 reaches level 2
  put("C", 1);  // no price anywhere: skipped
  put("D", 1);  // 10.4 is short of level 2
  // A's exit at 11.2 prices A, which is 12 % over the entry of 10. A's entry priced 0 is skipped
  // even though it comes later.
  const std::vector<backtest::MonitorScanHit> hits = {
      {.symbol = "A", .signal = "exit", .price = 11.2},
      {.symbol = "A", .signal = "entry", .price = 0},
  };
  const backtest::SymbolSignalStates states = {
      {"B", {.last_bar_time = "2024-06-03 00:00:00", .last_price = 10.6}},
      {"D", {.last_bar_time = "2024-06-03 00:00:00", .last_price = 10.4}},
  };
  // The child's strategy, resolved from the parent's inline SDL copied onto it.
  const backtest::SDLStrategyDef sdl = *engine_->ResolveMonitorSDL(engine_->UserDB(), ctx_, child);

  const auto adds = engine_->CollectPyramidAdds(engine_->UserDB(), ctx_, hits, states, child, sdl);
  ASSERT_EQ(adds.size(), 2u);
  // The holdings' order: newest first.
  EXPECT_EQ(adds[0].symbol, "B");
  EXPECT_EQ(adds[0].signal, "add");
  EXPECT_EQ(adds[0].price, 10.6);
  EXPECT_EQ(adds[0].time, "2024-06-03 00:00:00");
  EXPECT_NEAR(adds[0].indicator_values.at("add_frac"), 0.06, 1e-12);
  EXPECT_EQ(adds[0].indicator_values.at("add_level"), 2);
  EXPECT_EQ(adds[1].symbol, "A");
  EXPECT_EQ(adds[1].price, 11.2);
  EXPECT_EQ(adds[1].time, "2024-05-20") << "no state: the entry date";
  EXPECT_EQ(adds[1].indicator_values.at("add_level"), 3);
  EXPECT_NEAR(adds[1].indicator_values.at("add_frac"), 0.036, 1e-12);
  EXPECT_NEAR(adds[1].indicator_values.at("first_frac"), 0.1, 1e-12);
  EXPECT_NEAR(adds[1].indicator_values.at("add_mult"), 0.36, 1e-12);

  // The parent is not a holdings task, so it gets no adds with the same hits and states.
  EXPECT_TRUE(engine_->CollectPyramidAdds(engine_->UserDB(), ctx_, hits, states, parent, sdl).empty()) << "only holdings tasks";
  backtest::SDLStrategyDef fixed = sdl;
  fixed.position.type = "position_fixed";
  EXPECT_TRUE(engine_->CollectPyramidAdds(engine_->UserDB(), ctx_, hits, states, child, fixed).empty());

  // The holdings are stored under the parent's id, so child and parent list the same symbols,
  // newest holding first.
  EXPECT_EQ(engine_->ResolveHoldingsSymbols(ctx_, child), (std::vector<std::string>{"D", "C", "B", "A"}));
  EXPECT_EQ(engine_->ResolveHoldingsSymbols(ctx_, parent), (std::vector<std::string>{"D", "C", "B", "A"}));
}

TEST(HitPersistTaskIDTest, ParentOfAHoldingsTaskElseItsOwn) {
  EXPECT_EQ(HitPersistTaskID({.id = "h", .target_mode = "holdings", .parent_task_id = "p"}), "p");
  // A blank parent id counts as none, so the task's own id is used.
  EXPECT_EQ(HitPersistTaskID({.id = "h", .target_mode = "holdings", .parent_task_id = "  "}), "h");
  EXPECT_EQ(HitPersistTaskID({.id = "t", .target_mode = "symbols", .parent_task_id = "p"}), "t");
  EXPECT_EQ(HoldingsMonitorName(" 白酒 "), "持仓出场 · 白酒");
  EXPECT_EQ(HoldingsMonitorName(" "), "持仓出场 · 策略");
}

}  // namespace
}  // namespace tamor::localengine
