/*
 * Tests the strategy, favorites, backtest-history and backtest-result functions on a test database
 * whose clock starts at kStart and moves only when Tick is called. DeleteStrategyTest adds monitor
 * tasks, hits, symbol states and a holding to check what a strategy deletion removes and that a
 * failure rolls it back. The last two tests check how user records convert to and from JSON.
 */
#include "engine/data/sqlite/strategies.h"

#include <gtest/gtest.h>

#include "engine/data/sqlite/test_support.h"

namespace tamor::sqlite {
namespace {

using data::Strategy;

class StrategiesTest : public DBTest {
 protected:
  // Each strategy gets description "d". The helper returns 0 when creation fails, after recording
  // the failure.
  int64_t Create(std::string name, std::string sdl = "{}") {
    auto id = CreateStrategy(db(), ctx, Strategy{.name = std::move(name), .description = "d", .sdl_json = sdl});
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }
  // Returns the ids in the order ListStrategies gives them, or an empty list on failure.
  std::vector<int64_t> ListedIDs() {
    std::vector<int64_t> ids;
    auto list = ListStrategies(db(), ctx);
    EXPECT_TRUE(list);
    for (auto& s : list.value_or(std::vector<Strategy>{})) ids.push_back(s.id);
    return ids;
  }
};

TEST_F(StrategiesTest, NewStrategyHasNoStatistics) {
  const int64_t id = Create("alpha", R"({"entry":[1,2]})");
  auto s = GetStrategy(db(), ctx, id);
  ASSERT_TRUE(s && s->has_value());
  EXPECT_EQ(**s, (Strategy{.id = id,
                           .name = "alpha",
                           .description = "d",
                           .sdl_json = R"({"entry":[1,2]})",
                           .created_at = FromUnix(kStart),
                           .updated_at = FromUnix(kStart)}));
  // An id with no row reads back as an empty optional, not as an error.
  auto missing = GetStrategy(db(), ctx, id + 1);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST_F(StrategiesTest, UpdateKeepsStatisticsAndListsNewestFirst) {
  const int64_t a = Create("a"), b = Create("b"), c = Create("c");
  EXPECT_EQ(ListedIDs(), (std::vector<int64_t>{c, b, a}));  // same second: highest id first

  // annual_return is set to 0 and best_trade_json to the empty text to check that both are stored
  // as values, not as NULL.
  const data::StrategyBacktestStats stats{.last_backtest_at = 1234,
                                          .win_rate = 55.5,
                                          .avg_return = 1.25,
                                          .max_return = 9,
                                          .annual_return = 0,
                                          .max_drawdown = 12.5,
                                          .sharpe = -0.5,
                                          .best_trade_json = ""};
  ASSERT_TRUE(UpdateStrategyBacktestStats(db(), ctx, a, stats));
  Tick(10);
  ASSERT_TRUE(UpdateStrategy(db(), ctx, Strategy{.id = a, .name = "a2", .description = "", .sdl_json = "[]"}));
  // Updating a missing id still succeeds.
  ASSERT_TRUE(UpdateStrategy(db(), ctx, Strategy{.id = 999, .name = "ghost"}));
  // a was updated 10 seconds after the others, so it leads; c and b share a second and stay
  // highest id first.
  EXPECT_EQ(ListedIDs(), (std::vector<int64_t>{a, c, b}));

  Strategy got = **GetStrategy(db(), ctx, a);
  EXPECT_EQ(got.name, "a2");
  EXPECT_EQ(got.sdl_json, "[]");
  EXPECT_EQ(got.created_at, FromUnix(kStart));
  EXPECT_EQ(got.updated_at, FromUnix(kStart + 10));
  EXPECT_EQ(got.last_backtest_at, 1234);
  EXPECT_EQ(got.win_rate, 55.5);
  EXPECT_EQ(got.avg_return, 1.25);
  EXPECT_EQ(got.max_return, 9.0);
  EXPECT_EQ(got.annual_return, 0.0);  // written 0 is present, not absent
  EXPECT_EQ(got.max_drawdown, 12.5);
  EXPECT_EQ(got.sharpe, -0.5);
  EXPECT_EQ(got.best_trade_json, "");
  // The empty best trade is stored as the empty text, not as NULL.
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM strategies WHERE id = ?1 AND last_best_trade = ''", {a}), 1);
}

TEST_F(StrategiesTest, StatsNeedAnID) {
  const int64_t a = Create("a");
  auto st = UpdateStrategyBacktestStats(db(), ctx, 0, data::StrategyBacktestStats{.win_rate = 1});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "strategy id is required");
  // The rejected call wrote nothing, so the statistic is still absent.
  EXPECT_FALSE((*GetStrategy(db(), ctx, a))->win_rate.has_value());
}

TEST_F(StrategiesTest, FindByNameTakesTheLastUpdated) {
  const int64_t first = Create("same");
  // The tick gives the second "same" a later updated_at than the first.
  Tick();
  const int64_t second = Create("same");
  Create("other");
  EXPECT_EQ(*FindStrategyIDByName(db(), ctx, "same"), second);
  Tick();
  // Updating the first one makes it the most recent, so the lookup now returns it.
  ASSERT_TRUE(UpdateStrategy(db(), ctx, Strategy{.id = first, .name = "same"}));
  EXPECT_EQ(*FindStrategyIDByName(db(), ctx, "same"), first);
  // The name must match exactly, including case.
  EXPECT_EQ(*FindStrategyIDByName(db(), ctx, "Same"), 0);
  EXPECT_EQ(*FindStrategyIDByName(db(), ctx, ""), 0);
}

class DeleteStrategyTest : public StrategiesTest {
 protected:
  // Tasks: "t1" follows strategy 1 and has the holdings monitor "t1h"; "t2" follows strategy 2;
  // "t3" carries its own document. Every task has one hit and one symbol state.
  void SetUp() override {
    StrategiesTest::SetUp();
    s1 = Create("one");
    s2 = Create("two");
    ASSERT_TRUE(db().ExecScript(ctx, fmt::format(R"sql(
      INSERT INTO monitor_tasks (id, market_id, symbols_json, sdl_json, created_at, strategy_id, parent_task_id, target_mode)
        VALUES ('t1', 1, '[]', '{{}}', 1, {0}, '', 'symbols'), ('t1h', 1, '[]', '{{}}', 1, 0, 't1', 'holdings'),
               ('t2', 1, '[]', '{{}}', 1, {1}, '', 'symbols'), ('t3', 1, '[]', '{{"x":1}}', 1, 0, '', 'symbols');
      INSERT INTO monitor_hits (task_id, symbol, signal, price, hit_time, created_at)
        SELECT id, 'S', 'entry', 1, '2024-01-02', 1 FROM monitor_tasks;
      INSERT INTO monitor_symbol_state (task_id, symbol) SELECT id, 'S' FROM monitor_tasks;
      INSERT INTO user_holdings (task_id, symbol, strategy_id, created_at, updated_at) VALUES ('t1', 'S', {0}, 1, 1);
    )sql", s1, s2)));
  }
  std::string Tasks(std::string_view table) {
    // Returns the sorted task ids of the table joined by commas, for example "t2,t3".
    return QueryText(db(), fmt::format("SELECT group_concat(task_id, ',') FROM (SELECT task_id FROM {} ORDER BY task_id)",
                                       table));
  }
  int64_t s1 = 0, s2 = 0;
};

TEST_F(DeleteStrategyTest, RemovesTheStrategyWithItsMonitors) {
  ASSERT_TRUE(DeleteStrategy(db(), ctx, s1));
  EXPECT_FALSE((*GetStrategy(db(), ctx, s1)).has_value());
  // Both t1 and its holdings monitor t1h are removed, while t2 and t3 stay.
  EXPECT_EQ(QueryText(db(), "SELECT group_concat(id, ',') FROM (SELECT id FROM monitor_tasks ORDER BY id)"), "t2,t3");
  EXPECT_EQ(Tasks("monitor_hits"), "t2,t3");
  EXPECT_EQ(Tasks("monitor_symbol_state"), "t2,t3");
  EXPECT_EQ(Tasks("user_holdings"), "t1");  // holdings are the user's ledger and stay
  // t3 keeps its own document unchanged.
  EXPECT_EQ(QueryText(db(), "SELECT sdl_json FROM monitor_tasks WHERE id = 't3'"), R"({"x":1})");
  ASSERT_TRUE(DeleteStrategy(db(), ctx, 12345));  // unknown id: nothing to do
}

TEST_F(DeleteStrategyTest, AFailedStatementRollsEverythingBack) {
  // The missing table makes the deletion fail partway, after earlier statements have already run
  // in the transaction.
  ASSERT_TRUE(db().Run(ctx, "DROP TABLE monitor_symbol_state"));
  auto st = DeleteStrategy(db(), ctx, s1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no such table: monitor_symbol_state");
  // The rollback restores the strategy, the four tasks and all their hits.
  EXPECT_TRUE((*GetStrategy(db(), ctx, s1)).has_value());
  EXPECT_EQ(Tasks("monitor_hits"), "t1,t1h,t2,t3");
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM monitor_tasks"), 4);
}

TEST_F(StrategiesTest, FavoritesAddRemoveAndList) {
  // The first add is at kStart; after a tick, the next two are at kStart + 1.
  ASSERT_TRUE(AddFavorite(db(), ctx, data::Favorite{.symbol = "600519", .market_id = 1, .name = "茅台"}));
  Tick();
  ASSERT_TRUE(AddFavorite(db(), ctx, data::Favorite{.symbol = "000001", .market_id = 1, .name = "平安"}));
  ASSERT_TRUE(AddFavorite(db(), ctx, data::Favorite{.symbol = "BTCUSDT", .market_id = 3}));
  Tick();
  // Adding again replaces the row and renews its time.
  ASSERT_TRUE(AddFavorite(db(), ctx,
                          data::Favorite{.symbol = "600519", .market_id = 1, .name = "贵州茅台", .added_at = FromUnix(5)}));
  auto favs = ListFavorites(db(), ctx, 1);
  ASSERT_TRUE(favs);
  // Newest first: the re-added entry at kStart + 2 comes before the one at kStart + 1, and the
  // market 3 entry is not listed.
  EXPECT_EQ(*favs, (std::vector<data::Favorite>{
                       {.symbol = "600519", .market_id = 1, .name = "贵州茅台", .added_at = FromUnix(kStart + 2)},
                       {.symbol = "000001", .market_id = 1, .name = "平安", .added_at = FromUnix(kStart + 1)},
                   }));
  ASSERT_TRUE(RemoveFavorite(db(), ctx, "600519", 1));
  // Removing a row that is already gone still succeeds.
  ASSERT_TRUE(RemoveFavorite(db(), ctx, "600519", 1));
  ASSERT_TRUE(RemoveFavorite(db(), ctx, "BTCUSDT", 1));  // other market: not removed
  EXPECT_EQ(ListFavorites(db(), ctx, 1)->size(), 1u);
  EXPECT_EQ(ListFavorites(db(), ctx, 3)->size(), 1u);
}

TEST_F(StrategiesTest, ReplaceFavoritesIsAllOrNothing) {
  ASSERT_TRUE(AddFavorite(db(), ctx, data::Favorite{.symbol = "OLD", .market_id = 1}));
  ASSERT_TRUE(AddFavorite(db(), ctx, data::Favorite{.symbol = "BTCUSDT", .market_id = 3}));
  Tick();
  // The first entry is trimmed and stored under market 1 despite its own market_id 9. The blank
  // one is skipped, which leaves two rows, both at kStart + 1.
  ASSERT_TRUE(ReplaceFavorites(db(), ctx, 1,
                               {{.symbol = " 600519 ", .market_id = 9, .name = " 茅台 "},
                                {.symbol = "  ", .market_id = 1, .name = "blank"},
                                {.symbol = "000001", .market_id = 1}}));
  auto favs = *ListFavorites(db(), ctx, 1);
  ASSERT_EQ(favs.size(), 2u);
  for (auto& f : favs) EXPECT_EQ(f.added_at, FromUnix(kStart + 1));
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM favorites WHERE market_id = 1 AND symbol = '600519' AND name = '茅台'"),
            1);

  // A repeated symbol violates the key: the old list stays whole.
  auto st = ReplaceFavorites(db(), ctx, 1, {{.symbol = "X"}, {.symbol = "X"}});
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsUniqueViolation(st.error()));
  EXPECT_EQ(ListFavorites(db(), ctx, 1)->size(), 2u);

  // An empty list clears market 1 and leaves market 3 alone.
  ASSERT_TRUE(ReplaceFavorites(db(), ctx, 1, {}));
  EXPECT_TRUE(ListFavorites(db(), ctx, 1)->empty());
  EXPECT_EQ(ListFavorites(db(), ctx, 3)->size(), 1u);
}

TEST_F(StrategiesTest, BacktestHistoryKeepsTheNewest200) {
  // A tick follows each odd i, so entry i gets kStart + i / 2. For example, i = 249 (id 250) gets
  // kStart + 124, and i = 2 (id 3) gets kStart + 1.
  for (int i = 0; i < 250; ++i) {
    data::BacktestHistory h{.mode = "batch", .market_id = 1, .strategy_name = "s" + std::to_string(i),
                            .start_date = "2024-01-01", .end_date = "2024-06-30", .created_at = 7,
                            .config_json = R"({"c":1})", .result_json = R"({"r":2})"};
    auto id = SaveBacktestHistory(db(), ctx, h);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, i + 1);
    if (i % 2 == 1) Tick();
  }
  auto list = ListBacktestHistory(db(), ctx);
  ASSERT_TRUE(list);
  // Of the 250 rows, the newest 200 are ids 250 down to 51. Pairs that share a second are ordered
  // by the higher id.
  ASSERT_EQ(list->size(), 200u);
  EXPECT_EQ(list->front().id, 250);
  EXPECT_EQ(list->back().id, 51);
  // The listed row has empty JSON texts, and its created_at comes from the clock, not from the 7
  // the test passed in.
  EXPECT_EQ(list->front(), (data::BacktestHistory{.id = 250, .mode = "batch", .market_id = 1, .strategy_name = "s249",
                                                  .start_date = "2024-01-01", .end_date = "2024-06-30",
                                                  .created_at = kStart + 124}));
  for (size_t i = 1; i < list->size(); ++i) EXPECT_LT((*list)[i].id, (*list)[i - 1].id);

  auto one = GetBacktestHistory(db(), ctx, 3);
  ASSERT_TRUE(one && one->has_value());
  // A single read returns the full JSON texts that the list leaves out.
  EXPECT_EQ((*one)->config_json, R"({"c":1})");
  EXPECT_EQ((*one)->result_json, R"({"r":2})");
  EXPECT_EQ((*one)->created_at, kStart + 1);
  ASSERT_TRUE(DeleteBacktestHistory(db(), ctx, 3));
  // A second delete of the same id also succeeds.
  ASSERT_TRUE(DeleteBacktestHistory(db(), ctx, 3));
  EXPECT_FALSE(GetBacktestHistory(db(), ctx, 3)->has_value());
}

TEST_F(StrategiesTest, BacktestResultsOfAStrategy) {
  data::BacktestSummary r{.strategy_id = 4, .symbol = "600519", .market_id = 1, .start_date = "2024-01-01",
                          .end_date = "2024-02-01", .total_return = 0.12, .max_drawdown = 0.05, .win_rate = 0.6,
                          .result_json = "{}"};
  // The second save comes a second later, so it lists first. The row saved for strategy 5 is not
  // listed for 4.
  const int64_t first = *SaveBacktestResult(db(), ctx, r);
  Tick();
  const int64_t second = *SaveBacktestResult(db(), ctx, r);
  r.strategy_id = 5;
  ASSERT_TRUE(SaveBacktestResult(db(), ctx, r));
  auto list = *ListBacktestResults(db(), ctx, 4);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, second);
  EXPECT_EQ(list[0].created_at, FromUnix(kStart + 1));
  EXPECT_EQ(list[1].id, first);
  EXPECT_EQ(list[1].total_return, 0.12);
  ASSERT_TRUE(DeleteBacktestResult(db(), ctx, first));
  EXPECT_EQ(ListBacktestResults(db(), ctx, 4)->size(), 1u);
}

TEST(UserRecordsJson, BestTradeAndHistoryOmitEmptyKeys) {
  data::BestTrade t{.symbol = "600519.SH", .code = "600519", .buy_date = "2024-01-02", .buy = 10.5,
                    .ret_pct = 0, .spark = {1, 2.5}, .trades = 3, .end_date = "2024-06-30"};
  // Empty text fields are omitted, while ret_pct is always written, even as 0.0.
  EXPECT_EQ(DumpJson(data::ToJson(t)),
            R"({"symbol":"600519.SH","code":"600519","buy_date":"2024-01-02","buy":10.5,"ret_pct":0.0,)"
            R"("spark":[1.0,2.5],"trades":3,"end_date":"2024-06-30"})");
  EXPECT_EQ(DumpJson(data::ToJson(data::BestTrade{})), R"({"ret_pct":0.0})");
  data::BestTrade back;
  ASSERT_TRUE(data::FromJson(Json::parse(DumpJson(data::ToJson(t))), back));
  // A round trip through JSON gives back an equal record.
  EXPECT_EQ(back, t);

  data::BacktestHistory h{.id = 2, .mode = "linear", .market_id = 3, .created_at = 9};
  // Unlike BestTrade, the history record writes its empty texts and leaves out only the JSON
  // bodies.
  EXPECT_EQ(DumpJson(data::ToJson(h)),
            R"({"id":2,"mode":"linear","market_id":3,"strategy_name":"","start_date":"","end_date":"","created_at":9})");
}

TEST(UserRecordsJson, MonitorAndReviewRecordsUseTheirColumnNames) {
  data::MonitorTask t{.id = "t1", .name = "n", .market_id = 1, .status = "running", .created_at = 5};
  OJson j = data::ToJson(t);
  // An unset last_run_at is left out, which leaves 22 keys.
  EXPECT_FALSE(j.contains("last_run_at"));
  EXPECT_EQ(j.size(), 22u);
  t.last_run_at = 9;
  EXPECT_EQ(data::ToJson(t).at("last_run_at"), 9);

  data::MonitorTask back;
  // Key names match regardless of case, null is accepted, and unknown keys are ignored.
  ASSERT_TRUE(data::FromJson(Json::parse(R"({"ID":"x","Last_Run_At":7,"name":null,"unknown":1})"), back));
  EXPECT_EQ(back.id, "x");
  EXPECT_EQ(back.last_run_at, 7);
  // A number given as a string fails the parse.
  auto bad = data::FromJson(Json::parse(R"({"market_id":"1"})"), back);
  EXPECT_FALSE(bad);

  data::MonitorHitRecord h{.id = 3, .hit_time = "2024-01-02 15:00:00", .status = "preview"};
  // The hit time is written under the key "time", not "hit_time".
  EXPECT_EQ(data::ToJson(h).at("time"), "2024-01-02 15:00:00");
  EXPECT_FALSE(data::ToJson(h).contains("hit_time"));

  data::ReviewModule m{.id = 1, .title = "t", .builtin = true};
  data::ReviewModule m2;
  ASSERT_TRUE(data::FromJson(Json::parse(DumpJson(data::ToJson(m))), m2));
  EXPECT_EQ(m2, m);
  data::UserHolding u{.id = 4, .symbol = "600519", .exit_pending = true};
  data::UserHolding u2;
  ASSERT_TRUE(data::FromJson(Json::parse(DumpJson(data::ToJson(u))), u2));
  EXPECT_EQ(u2, u);
}

}  // namespace
}  // namespace tamor::sqlite
