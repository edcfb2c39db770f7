/*
 * Tests the review dashboard and module functions of review.h on a database from DBTest, whose
 * start-up has already created dashboard 1, "市场情绪", holding the five built-ins marked for a new
 * file, all stamped kStart. The ReviewTest helpers wrap the list, get and create calls so that a
 * failed call records a test failure and hands back an empty or zero value, letting the test
 * continue to its comparisons. Start-up behaviour is tested by changing rows directly and then
 * calling Reopen, with Tick moving the clock first so that refreshed timestamps can be told apart.
 * The library seeds are the reference for every shipped text, and one test also compares them with
 * a JSON fixture on disk.
 */
#include "engine/data/sqlite/review.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "engine/common/json.h"
#include "engine/data/sql_readonly.h"
#include "engine/data/sqlite/test_support.h"

namespace tamor::sqlite {
namespace {

using data::ReviewDashboard;
using data::ReviewModule;

// title, col, row, w, h, sort: the layout each built-in module is shipped with.
using Layout = std::tuple<std::string, int64_t, int64_t, int64_t, int64_t, int64_t>;

// Reduces a module to its title and grid placement, so that whole lists can be compared in one
// EXPECT_EQ without ids or timestamps.
Layout LayoutOf(const ReviewModule& m) { return {m.title, m.col, m.row, m.w, m.h, m.sort}; }

// The five seeds with on_new_default set, listed in ListReviewModules order (sort 10 to 50) rather
// than library order, where 市场宽度 and 三大指数 come seventh and eighth.
const std::vector<Layout> kNewDefaultLayout = {
    {"涨停 / 跌停", 0, 0, 4, 1, 10}, {"连板与最高板", 4, 0, 4, 1, 20}, {"炸板率", 8, 0, 4, 1, 30},
    {"市场宽度", 0, 1, 12, 1, 40},   {"三大指数", 0, 2, 12, 2, 50},
};

class ReviewTest : public DBTest {
 protected:
  // On failure the error message is recorded and an empty list is returned, so the caller's
  // comparison fails instead of reading a missing value.
  std::vector<ReviewModule> Modules(int64_t dashboard_id) {
    auto list = ListReviewModules(db(), ctx, dashboard_id);
    EXPECT_TRUE(list) << list.error().message();
    return list.value_or(std::vector<ReviewModule>{});
  }
  std::vector<Layout> Layouts(int64_t dashboard_id) {
    std::vector<Layout> out;
    for (const ReviewModule& m : Modules(dashboard_id)) out.push_back(LayoutOf(m));
    return out;
  }
  // A failed call or a missing row records the id and yields a default ReviewModule.
  ReviewModule Module(int64_t id) {
    auto m = GetReviewModule(db(), ctx, id);
    EXPECT_TRUE(m && m->has_value()) << id;
    return m && *m ? **m : ReviewModule{};
  }
  // Used only where exactly one built-in has the title, as on a freshly seeded file.
  int64_t BuiltinID(std::string_view title) {
    return CountRows(db(), "SELECT id FROM review_modules WHERE builtin = 1 AND title = ?1", {title});
  }
  // Looks a title up among the library seeds; an unknown title records a failure and falls back to
  // the first seed so that the caller can go on.
  const ReviewModule& Seed(std::string_view title) {
    for (const ReviewModule& m : seeds_)
      if (m.title == title) return m;
    ADD_FAILURE() << "no built-in " << title;
    return seeds_.front();
  }
  // Returns 0 when creation fails, after recording the error.
  int64_t NewModule(ReviewModule m) {
    auto id = CreateReviewModule(db(), ctx, m);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  // Taken once per fixture and used as the expected note, SQL and visualisation of each built-in.
  const std::vector<ReviewModule> seeds_ = ReviewLibrarySeeds();
};

TEST_F(ReviewTest, NewFileHasTheDefaultDashboardWithFiveBuiltins) {
  auto dashboards = ListReviewDashboards(db(), ctx);
  ASSERT_TRUE(dashboards);
  ASSERT_EQ(dashboards->size(), 1u);
  // The name and sort are kDefaultReviewDashboardName and kDefaultReviewDashboardSort, and both
  // timestamps are the start time.
  EXPECT_EQ(dashboards->front(),
            (ReviewDashboard{.id = 1, .name = "市场情绪", .sort = 10, .created_at = kStart, .updated_at = kStart}));
  EXPECT_EQ(*DefaultReviewDashboardID(db(), ctx), 1);

  EXPECT_EQ(Layouts(1), kNewDefaultLayout);
  for (const ReviewModule& m : Modules(1)) {
    const ReviewModule& seed = Seed(m.title);
    EXPECT_EQ(m.note, seed.note);
    EXPECT_EQ(m.sql_text, seed.sql_text);
    EXPECT_EQ(m.viz, seed.viz);
    EXPECT_TRUE(m.builtin);
    EXPECT_FALSE(m.hidden);
    EXPECT_EQ(m.dashboard_id, 1);
    EXPECT_EQ(m.created_at, kStart);
    EXPECT_EQ(m.updated_at, kStart);
  }
  // An id of 0 counts every dashboard, so the four library-only seeds were not placed anywhere.
  EXPECT_EQ(*CountReviewModules(db(), ctx, 0), 5);
}

TEST_F(ReviewTest, LibraryHoldsTheNineBuiltinsInOrder) {
  const std::vector<std::tuple<std::string, std::string, Layout>> want = {
      {"kpi", "用昨收推涨跌幅近似。主板约 9.8%，创业/科创约 19.8%。不是精确涨停价。", {"涨停 / 跌停", 0, 0, 4, 1, 10}},
      {"kpi", "连续涨停天数。二板及以上计入连板家数；最高连板含今日所有涨停。", {"连板与最高板", 4, 0, 4, 1, 20}},
      {"kpi", "当日最高触及涨停、收盘未封住记为炸板。炸板率 = 炸板 / 触及涨停。", {"炸板率", 8, 0, 4, 1, 30}},
      {"table", "当日近似涨停标的，按连板天数排序。涨跌幅用昨收推算。", {"涨停名单", 0, 1, 6, 2, 60}},
      {"pie", "按 symbols.industry（申万式行业）统计，不是概念题材。", {"涨停行业", 6, 1, 6, 2, 80}},
      {"table", "近十日曾有单日大涨（≥8%），今日跌幅超过 10%。", {"回头波 10%", 0, 3, 12, 2, 90}},
      {"kpi", "全市场上涨、下跌、平盘家数，以及当日涨跌幅中位数。不含指数。", {"市场宽度", 0, 1, 12, 1, 40}},
      {"table", "上证、深成、创业板，和今日战报同一份 daily_bars。", {"三大指数", 0, 2, 12, 2, 50}},
      {"table",
       "按连板天数汇总家数，代表取该层成交额最大的一只。题材用行业字段，不是概念板块。",
       {"连板分层", 0, 5, 6, 2, 70}},
  };
  ASSERT_EQ(seeds_.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const ReviewModule& m = seeds_[i];
    EXPECT_EQ(m.viz, std::get<0>(want[i])) << i;
    EXPECT_EQ(m.note, std::get<1>(want[i])) << i;
    EXPECT_EQ(LayoutOf(m), std::get<2>(want[i])) << i;
    EXPECT_TRUE(m.builtin && !m.hidden) << i;
    // SeedModule leaves these four fields at zero, so their sum is 0.
    EXPECT_EQ(m.id + m.dashboard_id + m.created_at + m.updated_at, 0) << i;
  }
}

// Every shipped query must be storable: the module operations refuse SQL that the read-only
// guard refuses on "main" or that lacks the day placeholder.
TEST_F(ReviewTest, BuiltinQueriesPassTheReadOnlyGuard) {
  for (const ReviewModule& m : seeds_) {
    // The guard is given "main" as the database name, matching how stored modules are checked.
    Status st = data::ValidateReadOnlySQL("main", m.sql_text);
    EXPECT_TRUE(st) << m.title << ": " << (st ? "" : st.error().message()) << "\n" << m.sql_text;
    EXPECT_NE(m.sql_text.find("{{trade_date}}"), std::string::npos) << m.title;
    // Each shipped query must be a single statement without a trailing semicolon.
    EXPECT_EQ(m.sql_text.find(';'), std::string::npos) << m.title;
  }
}

// tests/duckdb runs the shipped queries on DuckDB over a small market fixture; it reads them
// from this file, which must match the program's. TAMOR_WRITE_REVIEW_SQL=1 rewrites it.
TEST_F(ReviewTest, DuckDBFixtureHoldsTheShippedQueries) {
  // Four parent_path steps lead from engine/data/sqlite/review_test.cc through sqlite, data and
  // engine to the repository root.
  const std::filesystem::path root =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
  const std::filesystem::path file = root / "tests" / "duckdb" / "review_modules.json";
  OJson want = OJson::array();
  for (const ReviewModule& m : seeds_) want.push_back(OJson{{"title", m.title}, {"sql_text", m.sql_text}});
  // The comparison is byte for byte, so the indent of 2 and the final newline are part of the
  // expected text.
  const std::string text = DumpJson(want, 2) + "\n";
  // Only the exact value "1" rewrites the file; the read that follows then compares against what
  // was just written.
  if (const char* w = std::getenv("TAMOR_WRITE_REVIEW_SQL"); w && std::string_view(w) == "1") {
    // Binary mode keeps newlines untranslated, so the written bytes equal text.
    std::ofstream(file, std::ios::binary) << text;
  }
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), text) << "run with TAMOR_WRITE_REVIEW_SQL=1 to rewrite " << file;
}

TEST_F(ReviewTest, StartRefreshesBuiltinTextsAndKeepsTheUsersLayout) {
  const int64_t indexes = BuiltinID("三大指数");
  const int64_t breadth = BuiltinID("市场宽度");
  ReviewModule moved = Module(indexes);
  moved.row = 7;
  moved.col = 3;
  moved.w = 6;
  moved.hidden = true;
  moved.sort = 5;
  // Moves the built-in and hides it; this layout must survive the restart.
  ASSERT_TRUE(UpdateReviewModule(db(), ctx, moved));
  // Texts as an older version shipped them.
  ASSERT_TRUE(
      db().Run(ctx, "UPDATE review_modules SET note = 'old', sql_text = 'SELECT 1', viz = 'bar' WHERE id IN (?1, ?2)",
               {indexes, breadth}));
  // A module that is not built-in must come through the restart unchanged.
  const int64_t mine = NewModule(
      ReviewModule{.dashboard_id = 1, .title = "mine", .sql_text = "SELECT 2", .viz = "table", .w = 4, .h = 1});
  const ReviewModule mine_before = Module(mine);

  // With the clock moved by 100, a refreshed row shows updated_at kStart + 100 while untouched
  // rows keep their old times.
  Tick(100);
  Reopen();
  // Five built-ins plus "mine": the refresh finds the built-ins by title and inserts none.
  EXPECT_EQ(*CountReviewModules(db(), ctx, 0), 6);  // nothing added
  const ReviewModule after = Module(indexes);
  // h was never changed, so it keeps the seed's 2, and the dashboard stays 1.
  EXPECT_EQ(std::tuple(after.row, after.col, after.w, after.h, after.hidden, after.sort, after.dashboard_id),
            std::tuple(7, 3, 6, 2, true, 5, 1));
  EXPECT_EQ(std::tuple(after.note, after.sql_text, after.viz),
            std::tuple(Seed("三大指数").note, Seed("三大指数").sql_text, Seed("三大指数").viz));
  EXPECT_EQ(after.updated_at, kStart + 100);
  EXPECT_EQ(after.created_at, kStart);
  EXPECT_EQ(Module(breadth).sql_text, Seed("市场宽度").sql_text);
  // Whole-row equality shows that the refresh leaves even the timestamps of a user module alone.
  EXPECT_EQ(Module(mine), mine_before);
}

TEST_F(ReviewTest, StartWidensThePullbackModuleAndRefreshesItWherever) {
  // Added from the library to a second dashboard, stored narrow by an older version.
  auto second = CreateReviewDashboard(db(), ctx, "second", 20);
  ASSERT_TRUE(second);
  ReviewModule pullback = Seed("回头波 10%");
  // The refresh matches by title alone, so a built-in on any dashboard is found.
  pullback.dashboard_id = *second;
  pullback.w = 6;
  pullback.sql_text = "SELECT 'old'";
  const int64_t id = NewModule(pullback);
  Reopen();
  const ReviewModule got = Module(id);
  // The start-up widening raises w from 6 to 12.
  EXPECT_EQ(got.w, 12);
  EXPECT_EQ(got.sql_text, Seed("回头波 10%").sql_text);
  EXPECT_EQ(got.dashboard_id, *second);
  // Five seeds plus the pullback module: the default dashboard already had modules, so nothing was
  // seeded.
  EXPECT_EQ(*CountReviewModules(db(), ctx, 0), 6);
}

TEST_F(ReviewTest, StartSeedsOnlyAnEmptyDefaultDashboard) {
  // The user keeps one dashboard of their own modules: no built-in comes back.
  const int64_t kept = *CreateReviewDashboard(db(), ctx, "kept", 5);
  // This module keeps dashboard "kept" non-empty after dashboard 1 goes.
  NewModule(ReviewModule{.dashboard_id = kept, .title = "mine", .sql_text = "SELECT 1", .viz = "table"});
  ASSERT_TRUE(DeleteReviewModulesByDashboard(db(), ctx, 1));
  ASSERT_TRUE(DeleteReviewDashboard(db(), ctx, 1));
  Reopen();
  // Only "kept" is left, so it is the first by sort, then id.
  EXPECT_EQ(*DefaultReviewDashboardID(db(), ctx), kept);
  // The default dashboard already had a module, so no built-in was seeded; "mine" shows the zero
  // layout it was created with.
  EXPECT_EQ(Layouts(0), (std::vector<Layout>{{"mine", 0, 0, 0, 0, 0}}));

  // With every dashboard gone, the next start rebuilds the defaults, and modules left without
  // a dashboard join the new one.
  ASSERT_TRUE(DeleteReviewModulesByDashboard(db(), ctx, kept));
  ASSERT_TRUE(DeleteReviewDashboard(db(), ctx, kept));
  // A dashboard_id of 0 leaves the module without a dashboard until the start-up moves it.
  const int64_t loose = NewModule(ReviewModule{.dashboard_id = 0, .title = "loose", .sql_text = "SELECT 1"});
  Reopen();
  auto dashboards = ListReviewDashboards(db(), ctx);
  ASSERT_TRUE(dashboards);
  ASSERT_EQ(dashboards->size(), 1u);
  EXPECT_EQ(dashboards->front().name, "市场情绪");
  EXPECT_EQ(dashboards->front().sort, 10);
  const int64_t fresh = dashboards->front().id;
  // The new dashboard gets a higher id than any deleted one.
  EXPECT_GT(fresh, kept);
  EXPECT_EQ(Module(loose).dashboard_id, fresh);
  // The loose module made the dashboard non-empty before the built-ins were seeded.
  EXPECT_EQ(*CountReviewModules(db(), ctx, fresh), 1);
}

TEST_F(ReviewTest, StartRecreatesTheDefaultsAfterEverythingWasRemoved) {
  ASSERT_TRUE(DeleteReviewModulesByDashboard(db(), ctx, 1));
  ASSERT_TRUE(DeleteReviewDashboard(db(), ctx, 1));
  // With no dashboard row, the lookup fails instead of answering 0.
  auto none = DefaultReviewDashboardID(db(), ctx);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "sql: no rows in result set");
  EXPECT_TRUE(none.error().Is(kErrCodeNoRows));
  // Moves the clock before the restart that rebuilds the defaults.
  Tick();
  Reopen();
  const int64_t id = *DefaultReviewDashboardID(db(), ctx);
  EXPECT_EQ(id, 2);  // ids are never reused
  // The recreated dashboard is empty when counted, so all five built-ins marked for a new file are
  // placed on it.
  EXPECT_EQ(Layouts(id), kNewDefaultLayout);
}

// A file of a version before dashboards: its modules join the new default dashboard, and an
// old built-in is refreshed where it stands instead of being added again.
TEST_F(ReviewTest, ModulesOfAFileWithoutDashboardsJoinTheDefaultOne) {
  // Shapes the file with no dashboards table and no dashboard_id column, holding one user module
  // and one built-in with stale texts placed on row 4.
  ASSERT_TRUE(db().ExecScript(ctx, R"sql(
    DROP TABLE review_dashboards;
    DROP INDEX review_modules_sort_idx;
    DELETE FROM review_modules;
    ALTER TABLE review_modules DROP COLUMN dashboard_id;
    INSERT INTO review_modules (title, sql_text, created_at, updated_at) VALUES ('mine', 'SELECT 1', 1, 1);
    INSERT INTO review_modules (title, sql_text, viz, row, builtin, created_at, updated_at)
      VALUES ('市场宽度', 'SELECT 0', 'bar', 4, 1, 1, 1);
  )sql"));
  Reopen();
  const int64_t dashboard = *DefaultReviewDashboardID(db(), ctx);
  const std::vector<ReviewModule> modules = Modules(dashboard);
  // Both modules joined the default dashboard, which was therefore non-empty when seeding ran, so
  // only the existing built-in was refreshed and none was added.
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0].title, "mine");
  const ReviewModule& breadth = modules[1];
  EXPECT_EQ(breadth.title, "市场宽度");
  // The stored row stays while viz and sql_text are refreshed.
  EXPECT_EQ(breadth.row, 4);
  EXPECT_EQ(breadth.viz, "kpi");
  EXPECT_EQ(breadth.sql_text, Seed("市场宽度").sql_text);
  EXPECT_EQ(*CountReviewModules(db(), ctx, 0), 2);
}

TEST_F(ReviewTest, DashboardOperations) {
  // The name is trimmed to "复盘", and a sort of 0 becomes 10.
  auto a = CreateReviewDashboard(db(), ctx, "  复盘 \t", 0);
  auto b = CreateReviewDashboard(db(), ctx, "b", 5);
  auto c = CreateReviewDashboard(db(), ctx, "c", 10);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(**GetReviewDashboard(db(), ctx, *a),
            (ReviewDashboard{.id = *a, .name = "复盘", .sort = 10, .created_at = kStart, .updated_at = kStart}));
  auto ids = [&] {
    std::vector<int64_t> out;
    auto list = ListReviewDashboards(db(), ctx);
    EXPECT_TRUE(list);
    for (const ReviewDashboard& d : list.value_or(std::vector<ReviewDashboard>{})) out.push_back(d.id);
    return out;
  };
  // Worked order: b has sort 5; dashboard 1, a and c all have sort 10 and are ordered by id.
  EXPECT_EQ(ids(), (std::vector<int64_t>{*b, 1, *a, *c}));  // sort, then id
  EXPECT_EQ(*DefaultReviewDashboardID(db(), ctx), *b);

  Tick(7);
  // A negative sort is stored as given here, unlike the 10 that replaces it on creation.
  ASSERT_TRUE(UpdateReviewDashboard(db(), ctx, ReviewDashboard{.id = *a, .name = " renamed ", .sort = -3}));
  // Updating a missing id changes nothing and is no error.
  ASSERT_TRUE(UpdateReviewDashboard(db(), ctx, ReviewDashboard{.id = 999, .name = "ghost", .sort = 1}));
  EXPECT_EQ(**GetReviewDashboard(db(), ctx, *a),
            (ReviewDashboard{.id = *a, .name = "renamed", .sort = -3, .created_at = kStart, .updated_at = kStart + 7}));
  // Sort -3 now puts a first, so it becomes the default.
  EXPECT_EQ(*DefaultReviewDashboardID(db(), ctx), *a);
  auto missing = GetReviewDashboard(db(), ctx, 999);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  // Deleting a dashboard leaves its modules.
  ASSERT_TRUE(DeleteReviewDashboard(db(), ctx, 1));
  // The five built-ins still carry dashboard id 1 although that dashboard is gone.
  EXPECT_EQ(*CountReviewModules(db(), ctx, 1), 5);
  // A second delete of 1 and a delete of an unknown id report the same error.
  for (int64_t gone : {int64_t{1}, int64_t{999}}) {
    Status st = DeleteReviewDashboard(db(), ctx, gone);
    ASSERT_FALSE(st) << gone;
    EXPECT_EQ(st.error().message(), "review dashboard not found");
  }
  EXPECT_EQ(ids(), (std::vector<int64_t>{*a, *b, *c}));
}

TEST_F(ReviewTest, ModuleCreateStoresItsFieldsAndFillsTimes) {
  const int64_t second = *CreateReviewDashboard(db(), ctx, "second", 20);
  const ReviewModule given{.dashboard_id = second,
                           .title = "  我的 ",
                           .note = "\tn\n",
                           .sql_text = "  SELECT 1  ",
                           .viz = "anything",
                           .col = 3,
                           .row = 4,
                           .w = 5,
                           .h = 6,
                           .builtin = true,
                           .hidden = true,
                           .sort = 7};
  const int64_t id = NewModule(given);
  ReviewModule want = given;
  want.id = id;
  want.title = "我的";
  want.note = "n";
  want.created_at = want.updated_at = kStart;
  // sql_text is stored untrimmed and viz accepts any string, while title and note are trimmed.
  EXPECT_EQ(Module(id), want);
  // 1 * 10 + 1 = 11 shows that builtin and hidden were both stored as 1.
  EXPECT_EQ(CountRows(db(), "SELECT builtin * 10 + hidden FROM review_modules WHERE id = ?1", {id}), 11);

  // A given creation time is kept and is the update time when none is given; given both, both stay.
  const int64_t dated = NewModule(ReviewModule{.title = "d", .sql_text = "SELECT 1", .created_at = 42});
  EXPECT_EQ(Module(dated).created_at, 42);
  EXPECT_EQ(Module(dated).updated_at, 42);
  const int64_t both =
      NewModule(ReviewModule{.title = "e", .sql_text = "SELECT 1", .created_at = 42, .updated_at = 50});
  EXPECT_EQ(Module(both).created_at, 42);
  EXPECT_EQ(Module(both).updated_at, 50);

  // Any non-zero stored flag reads as true.
  ASSERT_TRUE(db().Run(ctx, "UPDATE review_modules SET builtin = 2, hidden = -1 WHERE id = ?1", {dated}));
  EXPECT_TRUE(Module(dated).builtin);
  EXPECT_TRUE(Module(dated).hidden);
  auto missing = GetReviewModule(db(), ctx, 999);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST_F(ReviewTest, ModuleListsAndCountsByDashboard) {
  const int64_t second = *CreateReviewDashboard(db(), ctx, "second", 20);
  const int64_t x =
      NewModule(ReviewModule{.dashboard_id = second, .title = "x", .sql_text = "1", .row = 1, .sort = 10});
  const int64_t y =
      NewModule(ReviewModule{.dashboard_id = second, .title = "y", .sql_text = "1", .col = 2, .sort = 10});
  const int64_t z =
      NewModule(ReviewModule{.dashboard_id = second, .title = "z", .sql_text = "1", .col = 1, .sort = 10});
  const int64_t w =
      NewModule(ReviewModule{.dashboard_id = second, .title = "w", .sql_text = "1", .col = 1, .sort = 10});
  const int64_t first = NewModule(ReviewModule{.dashboard_id = second, .title = "first", .sql_text = "1", .sort = 1});
  std::vector<int64_t> got;
  for (const ReviewModule& m : Modules(second)) got.push_back(m.id);
  // Worked order: "first" has sort 1; the rest share sort 10, x is on row 1, and on row 0 z and w
  // (col 1, z has the lower id) precede y (col 2).
  EXPECT_EQ(got, (std::vector<int64_t>{first, z, w, y, x}));  // sort, row, col, id
  EXPECT_EQ(*CountReviewModules(db(), ctx, second), 5);
  // The five built-ins of dashboard 1 are unaffected by the other dashboard's modules.
  EXPECT_EQ(*CountReviewModules(db(), ctx, 1), 5);

  // Id 0 or less: every dashboard, in the same order across dashboards.
  std::vector<std::string> titles;
  for (const ReviewModule& m : Modules(-1)) titles.push_back(m.title);
  // One ordering spans dashboards: 涨停 / 跌停 (sort 10, row 0, col 0) comes before z, and the
  // built-ins with sort 20 to 50 follow x.
  EXPECT_EQ(titles, (std::vector<std::string>{"first", "涨停 / 跌停", "z", "w", "y", "x", "连板与最高板", "炸板率",
                                              "市场宽度", "三大指数"}));
  EXPECT_EQ(Modules(0).size(), 10u);
  EXPECT_EQ(*CountReviewModules(db(), ctx, 0), 10);
  // An unknown dashboard id counts nothing and is no error.
  EXPECT_EQ(*CountReviewModules(db(), ctx, 999), 0);
}

TEST_F(ReviewTest, ModuleUpdateKeepsBuiltinDashboardAndCreation) {
  const int64_t breadth = BuiltinID("市场宽度");
  Tick(9);
  // dashboard_id 77, builtin false and both timestamps given here are ignored by the update.
  ASSERT_TRUE(UpdateReviewModule(db(), ctx,
                                 ReviewModule{.id = breadth,
                                              .dashboard_id = 77,
                                              .title = " 宽度 ",
                                              .note = " mine ",
                                              .sql_text = "SELECT 3",
                                              .viz = "bar",
                                              .col = 1,
                                              .row = 2,
                                              .w = 3,
                                              .h = 4,
                                              .builtin = false,
                                              .hidden = true,
                                              .sort = 99,
                                              .created_at = 5,
                                              .updated_at = 6}));
  EXPECT_EQ(Module(breadth), (ReviewModule{.id = breadth,
                                           .dashboard_id = 1,
                                           .title = "宽度",
                                           .note = "mine",
                                           .sql_text = "SELECT 3",
                                           .viz = "bar",
                                           .col = 1,
                                           .row = 2,
                                           .w = 3,
                                           .h = 4,
                                           .builtin = true,
                                           .hidden = true,
                                           .sort = 99,
                                           .created_at = kStart,
                                           .updated_at = kStart + 9}));
  // A missing id changes nothing, creates no row and is no error.
  ASSERT_TRUE(UpdateReviewModule(db(), ctx, ReviewModule{.id = 999, .title = "ghost", .sql_text = "1"}));
  EXPECT_FALSE(GetReviewModule(db(), ctx, 999)->has_value());
}

TEST_F(ReviewTest, DeletesRefuseBuiltinsOneByOneButNotWithTheirDashboard) {
  const int64_t indexes = BuiltinID("三大指数");
  const int64_t mine = NewModule(ReviewModule{.dashboard_id = 1, .title = "mine", .sql_text = "1"});
  // A built-in and a missing id give the same error, so the message cannot tell them apart.
  for (int64_t id : {indexes, int64_t{999}}) {
    Status st = DeleteReviewModule(db(), ctx, id);
    ASSERT_FALSE(st) << id;
    EXPECT_EQ(st.error().message(), "review module not found or builtin");
  }
  EXPECT_TRUE(GetReviewModule(db(), ctx, indexes)->has_value());
  ASSERT_TRUE(DeleteReviewModule(db(), ctx, mine));
  EXPECT_FALSE(GetReviewModule(db(), ctx, mine)->has_value());

  const int64_t other = *CreateReviewDashboard(db(), ctx, "other", 20);
  const int64_t kept = NewModule(ReviewModule{.dashboard_id = other, .title = "kept", .sql_text = "1"});
  // Deleting by dashboard removes the built-ins too, while modules of other dashboards stay.
  ASSERT_TRUE(DeleteReviewModulesByDashboard(db(), ctx, 1));
  EXPECT_EQ(*CountReviewModules(db(), ctx, 1), 0);
  EXPECT_EQ(*CountReviewModules(db(), ctx, 0), 1);
  EXPECT_TRUE(GetReviewModule(db(), ctx, kept)->has_value());
  EXPECT_TRUE(DeleteReviewModulesByDashboard(db(), ctx, 999));  // nothing to delete is no error
}

}  // namespace
}  // namespace tamor::sqlite
