/*
 * Exercises the review dashboards and modules through Engine against a temporary user database
 * whose clock the fixture drives, so stored timestamps can be compared exactly. Each test starts
 * from the one seeded dashboard and its five built-in modules. Helpers create dashboards and
 * modules, and read modules back through the sqlite layer rather than the engine's listing. The
 * cases fix the limits (five dashboards, ten modules per dashboard, held even under concurrent
 * creation), the defaults and clamps applied on create and update, which fields an update keeps,
 * what copy and delete carry along, and the fixed library of built-in queries.
 */
#include "engine/localengine/review.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/data/sqlite/review.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/test_support.h"

namespace tamor::localengine {
namespace {

// Every module query must contain the {{trade_date}} placeholder and be a read-only SELECT, so
// this is a minimal statement that creation accepts. NewModule fills it in whenever a case leaves
// the SQL empty.
constexpr const char* kSQL = "SELECT count(*) AS n FROM daily_bars WHERE trade_date = '{{trade_date}}'";

class ReviewTest : public ::testing::Test {
 protected:
  // The user database reads time from now_, so a test can advance it with now_ += n and then
  // expect updated_at to equal the new value exactly. Opening seeds exactly one dashboard, and
  // first_ keeps its id for the tests that target the built-in modules.
  void SetUp() override {
    EngineOptions o;
    o.user_db.clock = [this] { return SysSeconds(std::chrono::seconds(now_.load())); };
    engine_ = OpenTestEngine(dir_.path(), std::move(o));
    ASSERT_TRUE(engine_);
    const auto dashboards = Dashboards();
    ASSERT_EQ(dashboards.size(), 1u);
    first_ = dashboards[0].id;
  }
  // A failure becomes a non-fatal expectation plus an empty list, so the calling test goes on and
  // then fails on its own size checks.
  std::vector<ReviewDashboardView> Dashboards() {
    auto got = engine_->ListReviewDashboards(ctx_);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : std::vector<ReviewDashboardView>{};
  }
  std::vector<ReviewModuleView> Modules(int64_t dashboard) {
    auto got = engine_->ListReviewModules(ctx_, dashboard);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : std::vector<ReviewModuleView>{};
  }
  // Reads the stored row through the sqlite layer, so the test sees exactly what was saved. A
  // missing module gives a default view after a failed expectation.
  ReviewModuleView Module(int64_t id) {
    auto got = sqlite::GetReviewModule(engine_->UserDB(), ctx_, id);
    EXPECT_TRUE(got && *got) << "module " << id;
    return got && *got ? **got : ReviewModuleView{};
  }
  // Returns 0 on failure, which later calls then see as an unset or unknown dashboard.
  int64_t NewDashboard(std::string name = "d") {
    auto id = engine_->CreateReviewDashboard(ctx_, {.name = std::move(name)});
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }
  int64_t NewModule(ReviewModuleInput in) {
    if (in.sql_text.empty()) in.sql_text = kSQL;
    auto id = engine_->CreateReviewModule(ctx_, in);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  const Context ctx_ = Context::Background();
  TempDir dir_;
  // Atomic because the clock lambda runs inside engine calls, and one test makes those calls from
  // eight threads at once.
  std::atomic<int64_t> now_ = 1'700'000'000;
  std::shared_ptr<Engine> engine_;
  int64_t first_ = 0;
};

// The blank-named second dashboard gets the default name and sort 20. The others show that the
// default sort is ten times the position at creation: the seeded one is 10, c (fourth) is 40 and d
// (fifth) is 50. An explicit sort of 7 is kept and lists that dashboard first. Names are trimmed.
TEST_F(ReviewTest, DashboardsHaveDefaultsAndAtMostFive) {
  const int64_t blank = NewDashboard("  ");
  const int64_t early = engine_->CreateReviewDashboard(ctx_, {.name = " 早盘 ", .sort = 7}).value();
  NewDashboard("c");
  NewDashboard("d");
  std::vector<std::tuple<std::string, int64_t>> got;
  for (const auto& d : Dashboards()) got.emplace_back(d.name, d.sort);
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, int64_t>>{
                     {"早盘", 7}, {"市场情绪", 10}, {"未命名看板", 20}, {"c", 40}, {"d", 50}}));
  EXPECT_NE(blank, early);

  // With five dashboards, both a new one and a copy are refused with the same limit message, and
  // the count stays at five.
  auto sixth = engine_->CreateReviewDashboard(ctx_, {.name = "f"});
  ASSERT_FALSE(sixth);
  EXPECT_EQ(sixth.error().message(), "最多 5 套仪表盘");
  auto copy = engine_->CopyReviewDashboard(ctx_, first_);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().message(), "最多 5 套仪表盘");
  EXPECT_EQ(Dashboards().size(), 5u);
}

// Eight threads race to create while one dashboard already exists. Only four may succeed, so the
// count check and the insert have to act as one step.
TEST_F(ReviewTest, CreationsAtOnceCannotPassTheLimit) {
  std::atomic<int> made = 0;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        if (engine_->CreateReviewDashboard(ctx_, {.name = "x"})) ++made;
      });
    }
  }
  EXPECT_EQ(made.load(), 4);
  EXPECT_EQ(Dashboards().size(), 5u);
}

// A blank name and a sort of 0 both keep the stored value, so the dashboard keeps sort 20 from
// being created second. A given name is trimmed, and updated_at takes the clock at the update,
// five seconds after creation.
TEST_F(ReviewTest, UpdateKeepsWhatIsNotGiven) {
  const int64_t id = NewDashboard("old");
  now_ += 5;
  ASSERT_TRUE(engine_->UpdateReviewDashboard(ctx_, {.id = id, .name = " ", .sort = 0}));
  ASSERT_TRUE(engine_->UpdateReviewDashboard(ctx_, {.id = id, .name = " new ", .sort = 0}));
  auto d = sqlite::GetReviewDashboard(engine_->UserDB(), ctx_, id).value().value();
  EXPECT_EQ(d.name, "new");
  EXPECT_EQ(d.sort, 20);
  EXPECT_EQ(d.updated_at, now_.load());
  // Sort 3 is below the seeded dashboard's 10, so the listing, ordered by sort, now starts with
  // this one.
  ASSERT_TRUE(engine_->UpdateReviewDashboard(ctx_, {.id = id, .sort = 3}));
  EXPECT_EQ(Dashboards().front().id, id);

  EXPECT_EQ(engine_->UpdateReviewDashboard(ctx_, {.id = 0, .name = "x"}).error().message(), "id required");
  EXPECT_EQ(engine_->UpdateReviewDashboard(ctx_, {.id = 999, .name = "x"}).error().message(),
            "review dashboard not found");
}

// Deleting the only dashboard is refused. Once a second one exists the seeded one can go, its five
// built-in modules go with it, and the other dashboard's user module stays.
TEST_F(ReviewTest, DeleteNeverTakesTheLastAndTakesTheModulesAlong) {
  ASSERT_EQ(Modules(first_).size(), 5u) << "the built-in modules of the first dashboard";
  EXPECT_EQ(engine_->DeleteReviewDashboard(ctx_, first_).error().message(), "不能删除最后一套仪表盘");

  const int64_t other = NewDashboard("other");
  const int64_t kept = NewModule({.dashboard_id = other, .title = "mine"});
  EXPECT_EQ(engine_->DeleteReviewDashboard(ctx_, 999).error().message(), "review dashboard not found");
  EXPECT_EQ(Dashboards().size(), 2u);

  ASSERT_TRUE(engine_->DeleteReviewDashboard(ctx_, first_));
  ASSERT_EQ(Dashboards().size(), 1u);
  // With dashboard 0, the listing returns exactly the one surviving module.
  const auto left = Modules(0);
  ASSERT_EQ(left.size(), 1u) << "built-in modules go with their dashboard";
  EXPECT_EQ(left[0].id, kept);
}

// Hides the second built-in module and moves the clock by 100 seconds before copying. This shows
// that the copy keeps the hidden flag and the original timestamps instead of taking the current
// time.
TEST_F(ReviewTest, CopyKeepsModulesButNotTheirBuiltinFlag) {
  const auto originals = Modules(first_);
  ASSERT_TRUE(engine_->UpdateReviewModule(ctx_, {.id = originals[1].id, .hidden = true}));
  now_ += 100;
  const int64_t copy = engine_->CopyReviewDashboard(ctx_, first_).value();
  const auto d = sqlite::GetReviewDashboard(engine_->UserDB(), ctx_, copy).value().value();
  // The copy takes the source name plus a suffix, and sort 20, ten times its position as the
  // second dashboard.
  EXPECT_EQ(d.name, "市场情绪 副本");
  EXPECT_EQ(d.sort, 20) << "sorted last";

  const auto before = Modules(first_);
  const auto copied = Modules(copy);
  ASSERT_EQ(copied.size(), before.size());
  // Each copied module must equal its source field for field once id, dashboard and builtin are
  // replaced. This also shows both listings come back in the same order.
  for (size_t i = 0; i < copied.size(); ++i) {
    ReviewModuleView want = before[i];
    want.id = copied[i].id;
    want.dashboard_id = copy;
    want.builtin = false;
    EXPECT_EQ(copied[i], want) << i;  // layout, hidden, sort and both times kept
    EXPECT_TRUE(before[i].builtin);
  }
  EXPECT_EQ(engine_->CopyReviewDashboard(ctx_, 999).error().message(), "review dashboard not found");
}

// Case holds the expected stored sql, viz, col, w and h; an empty want_error means the module must
// be created. The defaults seen here: table is 6 wide by 2 tall and kpi is 4 by 1. Width is capped
// at 12 and height at 3, col is clamped into 0..11, and an unknown viz falls back to table.
TEST_F(ReviewTest, ModuleQueryAndLayoutRules) {
  const int64_t dash = NewDashboard();
  struct Case {
    const char* name;
    ReviewModuleInput in;
    std::string want_error;  // empty: created
    std::string sql, viz;
    int64_t col, w, h;
  };
  const std::string delete_sql = "DELETE FROM daily_bars WHERE trade_date = '{{trade_date}}'";
  const Case cases[] = {
      {"no placeholder", {.sql_text = "SELECT 1 ;; \n"}, "sql must contain {{trade_date}}"},
      {"only separators", {.sql_text = " ;;\n\t"}, "sql required"},
      {"a delete", {.sql_text = delete_sql}, "only read-only SELECT/WITH queries are allowed"},
      {"trailing ;\\n", {.sql_text = std::string("  ") + kSQL + ";\n"}, "", kSQL, "table", 0, 6, 2},
      {"KPI with a blank", {.sql_text = kSQL, .viz = "KPI "}, "", kSQL, "kpi", 0, 4, 1},
      {"unknown kind", {.sql_text = kSQL, .viz = "radar"}, "", kSQL, "table", 0, 6, 2},
      {"too wide and tall", {.sql_text = kSQL, .viz = "bar", .w = 20, .h = 5}, "", kSQL, "bar", 0, 12, 3},
      {"column below", {.sql_text = kSQL, .viz = "line", .col = -3}, "", kSQL, "line", 0, 6, 2},
      {"column beyond", {.sql_text = kSQL, .viz = "pie", .col = 15, .w = 1}, "", kSQL, "pie", 11, 1, 2},
  };
  // Each case is copied, so setting its dashboard leaves the const table untouched. Text made only
  // of separators is refused as missing before the placeholder check, and trailing semicolons and
  // whitespace are stripped from the stored SQL.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    c.in.dashboard_id = dash;
    auto id = engine_->CreateReviewModule(ctx_, c.in);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().message(), c.want_error);
      continue;
    }
    ASSERT_TRUE(id) << id.error().message();
    const auto m = Module(*id);
    EXPECT_EQ(m.sql_text, c.sql);
    EXPECT_EQ(m.viz, c.viz);
    EXPECT_EQ(std::tuple(m.col, m.w, m.h), std::tuple(c.col, c.w, c.h));
    EXPECT_EQ(m.title, "未命名模块");
    EXPECT_FALSE(m.builtin);
  }
  // Three of the nine cases were refused, so exactly six modules exist; a refused create stores no
  // row.
  EXPECT_EQ(Modules(dash).size(), 6u) << "the refused ones left nothing";
}

// Builds a kpi at row 0 (height 1), a module at row 3 with height 2, and one at row 9 with height
// 3 that is hidden afterwards. The hidden flag is ignored at creation, and only an update sets it.
TEST_F(ReviewTest, NextRowSkipsHiddenModulesWhichStillCountForTheLimit) {
  const int64_t dash = NewDashboard();
  NewModule({.dashboard_id = dash, .viz = "kpi"});  // row 0, height 1
  NewModule({.dashboard_id = dash, .row = 3, .h = 2});
  const int64_t hidden = NewModule({.dashboard_id = dash, .row = 9, .h = 3, .hidden = true});
  EXPECT_FALSE(Module(hidden).hidden) << "a new module is never hidden";
  ASSERT_TRUE(engine_->UpdateReviewModule(ctx_, {.id = hidden, .hidden = true}));

  // With no row given, the new module goes to row 5, the bottom of the lowest visible module (3 +
  // 2); the hidden one would have given 12. Title and note are trimmed. Sort follows the row, not
  // creation order: row 5 gives 150, while the later module at row 2 gives 120.
  const auto m = Module(NewModule({.dashboard_id = dash, .title = " t ", .note = " n "}));
  EXPECT_EQ(std::tuple(m.row, m.sort, m.title, m.note), std::tuple(5, 150, "t", "n"));
  EXPECT_EQ(Module(NewModule({.dashboard_id = dash, .row = 2})).sort, 120);

  // Five more make ten, the hidden one included, so the eleventh is refused with the message
  // naming the limit.
  for (int i = 0; i < 5; ++i) NewModule({.dashboard_id = dash});
  ASSERT_EQ(Modules(dash).size(), 10u);
  auto eleventh = engine_->CreateReviewModule(ctx_, {.dashboard_id = dash, .sql_text = kSQL});
  ASSERT_FALSE(eleventh);
  EXPECT_EQ(eleventh.error().message(), "当前仪表盘已满（10）");

  // No dashboard named: the first one (sort, then id); an unknown one is refused.
  const int64_t to_first = NewModule({.dashboard_id = 0});
  // The seeded dashboard is first by sort, so a module sent without a dashboard lands there.
  EXPECT_EQ(Module(to_first).dashboard_id, first_);
  EXPECT_EQ(Module(to_first).row, 4) << "below the built-in modules (the lowest at row 2, height 2)";
  EXPECT_EQ(engine_->CreateReviewModule(ctx_, {.dashboard_id = 999, .sql_text = kSQL}).error().message(),
            "review dashboard not found");
}

// On a built-in module, title, note, SQL and viz stay as they were. Layout, hidden and sort apply
// with clamping: col 15 becomes 11, row 100 becomes 80, width 20 becomes 12, and height 0 becomes
// 1 because the module stays kpi.
TEST_F(ReviewTest, UpdatesOfBuiltinAndUserModules) {
  const auto builtin = Modules(first_).front();
  ASSERT_TRUE(builtin.builtin);
  ASSERT_TRUE(engine_->UpdateReviewModule(
      ctx_, {.id = builtin.id, .title = "mine", .note = "", .sql_text = kSQL, .viz = "bar", .col = 15, .row = 100,
             .w = 20, .h = 0, .hidden = true, .sort = 7}));
  auto b = Module(builtin.id);
  EXPECT_EQ(std::tuple(b.title, b.note, b.sql_text, b.viz), std::tuple(builtin.title, builtin.note, builtin.sql_text,
                                                                       builtin.viz));
  EXPECT_EQ(std::tuple(b.col, b.row, b.w, b.h, b.hidden, b.sort), std::tuple(11, 80, 12, 1, true, 7))
      << "a kpi module without a height gets 1";
  // An update with only w 0 keeps hidden, since it is absent, and leaves col and w unchanged.
  ASSERT_TRUE(engine_->UpdateReviewModule(ctx_, {.id = builtin.id, .w = 0}));
  b = Module(builtin.id);
  EXPECT_TRUE(b.hidden) << "hidden absent: unchanged";
  EXPECT_EQ(std::tuple(b.col, b.w), std::tuple(11, 12)) << "w 0 leaves the layout";

  const int64_t dash = NewDashboard();
  // For a user module, an update without a note clears it, while an absent title keeps the old
  // one. Viz is trimmed and lowercased.
  const int64_t id = NewModule({.dashboard_id = dash, .title = "t", .note = "keep?", .viz = "kpi"});
  ASSERT_TRUE(engine_->UpdateReviewModule(ctx_, {.id = id, .col = 1, .row = 2, .w = 3, .h = 2}));
  auto m = Module(id);
  EXPECT_EQ(std::tuple(m.title, m.note, m.col, m.row, m.w, m.h), std::tuple("t", "", 1, 2, 3, 2))
      << "the note is cleared unless sent again";
  ASSERT_TRUE(engine_->UpdateReviewModule(ctx_, {.id = id, .title = " t2 ", .note = " n ", .viz = " Pie"}));
  m = Module(id);
  EXPECT_EQ(std::tuple(m.title, m.note, m.sql_text, m.viz), std::tuple("t2", "n", kSQL, "pie"));
  // Invalid SQL fails the whole update, so the title sent with it is not stored either.
  auto bad = engine_->UpdateReviewModule(ctx_, {.id = id, .title = "t3", .sql_text = "SELECT 1"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "sql must contain {{trade_date}}");
  EXPECT_EQ(Module(id).title, "t2") << "a refused update changes nothing";

  EXPECT_EQ(engine_->UpdateReviewModule(ctx_, {.id = 0}).error().message(), "id required");
  EXPECT_EQ(engine_->UpdateReviewModule(ctx_, {.id = 999}).error().message(), "review module not found");
}

// A built-in module and an unknown id both get the same error. Deleting the user module leaves the
// five built-ins.
TEST_F(ReviewTest, DeleteOnlyUserModules) {
  const int64_t builtin = Modules(first_).front().id;
  const int64_t mine = NewModule({.dashboard_id = first_});
  for (int64_t id : {builtin, int64_t{999}}) {
    EXPECT_EQ(engine_->DeleteReviewModule(ctx_, id).error().message(), "review module not found or builtin") << id;
  }
  ASSERT_TRUE(engine_->DeleteReviewModule(ctx_, mine));
  EXPECT_EQ(Modules(first_).size(), 5u);
}

// Every library query must pass the same validation as a saved module, so adding a library item is
// not refused because of its query. The JSON starts with the title key.
TEST_F(ReviewTest, LibraryIsTheNineBuiltinModules) {
  const auto lib = engine_->ListReviewLibrary();
  ASSERT_EQ(lib.size(), 9u);
  EXPECT_EQ(lib[0].title, "涨停 / 跌停");
  EXPECT_EQ(lib[0].viz, "kpi");
  for (const auto& item : lib) {
    EXPECT_TRUE(validateReviewSQL(item.sql_text, item.viz)) << item.title << " would be refused when saved";
  }
  EXPECT_EQ(ToJson(lib[0]).dump().substr(0, 10), R"({"title":")");
}

// Known kinds are trimmed and lowercased; an empty or unknown kind becomes table.
TEST(ReviewViz, NormalisesKnownKindsAndFallsBackToTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"bar", "bar"}, {" KPI ", "kpi"}, {"Line", "line"}, {"pie", "pie"}, {"TABLE", "table"}, {"", "table"},
      {"donut", "table"}};
  for (auto [in, want] : cases) EXPECT_EQ(normalizeReviewViz(in), want) << in;
}

}  // namespace
}  // namespace tamor::localengine
