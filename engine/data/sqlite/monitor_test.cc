/*
 * These tests check the SQLite storage of monitor tasks, their hits and their per-symbol states.
 * They cover saving and reading tasks, edits that must not clobber the scan figures, list order,
 * deletes and clears that roll back when one statement fails, the start-up clean-up run by Reopen,
 * and an older file upgraded on open. MonitorTest's helpers report failures without stopping the
 * test and hand back an empty task or id 0, so each test still reaches its own comparisons.
 */
#include "engine/data/sqlite/monitor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/data/sqlite/strategies.h"
#include "engine/data/sqlite/test_support.h"

namespace tamor::sqlite {
namespace {

using data::MonitorHitRecord;
using data::MonitorSymbolState;
using data::MonitorTask;

// A task with every field set to something other than its column default.
MonitorTask FullTask(std::string id, int64_t created_at) {
  // run_count 4, trigger_count 10 and last_error "boom" are the starting figures that the scan
  // tests add to or overwrite. last_run_at is set so the tests can see whether it is kept or
  // cleared.
  return MonitorTask{.id = std::move(id),
                     .name = "白酒",
                     .market_id = 1,
                     .symbols_json = R"(["600519","000858"])",
                     .target_mode = "filter",
                     .target_random_n = 25,
                     .filter_conditions_json = R"([{"k":"min_price","v":5}])",
                     .strategy_id = 0,
                     .parent_task_id = "",
                     .sdl_json = R"({"entry":"x"})",
                     .interval_sec = 300,
                     .warmup_days = 120,
                     .timeframe = "1h",
                     .data_source = "remote",
                     .server_url = "http://127.0.0.1:9",
                     .action_type = "both",
                     .notification_channels_json = R"(["dingtalk"])",
                     .status = "stopped",
                     .run_count = 4,
                     .trigger_count = 10,
                     .last_error = "boom",
                     .created_at = created_at,
                     .last_run_at = 1'700'000'500};
}

class MonitorTest : public DBTest {
 protected:
  // An ASSERT inside a void helper only leaves the helper. The test itself carries on after a
  // failed save.
  void Save(const MonitorTask& t) { ASSERT_TRUE(SaveMonitorTask(db(), ctx, t)); }
  MonitorTask Get(std::string_view id) {
    // The result has two layers: the outer result fails on a query error, and the inner optional
    // is empty when no row has this id.
    auto t = GetMonitorTask(db(), ctx, id);
    EXPECT_TRUE(t) << t.error().message();
    EXPECT_TRUE(t && t->has_value()) << id;
    // A missing row comes back as a default MonitorTask. The caller's EXPECT_EQ then fails with a
    // readable diff instead of dereferencing an empty optional.
    return t && *t ? **t : MonitorTask{};
  }
  // Saves a hit with a fixed price and indicator JSON, stamped with Now(). It returns the new row
  // id, which the paging and day tests use to check order.
  int64_t Hit(std::string task, std::string symbol, std::string signal, std::string time, std::string status = "") {
    auto id = SaveMonitorHit(db(), ctx,
                             MonitorHitRecord{.task_id = std::move(task),
                                              .symbol = std::move(symbol),
                                              .signal = std::move(signal),
                                              .price = 12.5,
                                              .hit_time = std::move(time),
                                              .status = std::move(status),
                                              .indicator_values_json = R"({"ma":1.5})",
                                              .created_at = Now()});
    EXPECT_TRUE(id) << id.error().message();
    // A failed save yields id 0, which matches no stored hit.
    return id.value_or(0);
  }
  template <class List>
  static std::vector<std::string> IDs(const List& list) {
    std::vector<std::string> out;
    for (const auto& x : list) out.push_back(fmt::format("{}", x.id));
    return out;
  }
};

TEST_F(MonitorTest, TaskRoundTripsAllColumnsAndSaveReplacesWhole) {
  const MonitorTask t = FullTask("t1", 100);
  Save(t);
  // Equality over the whole struct shows that every column round-trips, not just a few.
  EXPECT_EQ(Get("t1"), t);

  // Same id: the row is replaced, not merged.
  const MonitorTask bare{.id = "t1", .market_id = 3, .symbols_json = "[]", .sdl_json = "{}", .created_at = 7};
  Save(bare);
  EXPECT_EQ(Get("t1"), bare);
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM monitor_tasks"), 1);
  // An unset last_run_at is stored as NULL, not 0.
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM monitor_tasks WHERE last_run_at IS NULL"), 1);
  // ToJson leaves out last_run_at when it is unset and writes it when it is set, as the next line
  // shows.
  EXPECT_FALSE(ToJson(Get("t1")).contains("last_run_at"));
  EXPECT_EQ(ToJson(t)["last_run_at"], 1'700'000'500);

  // A missing id is a successful lookup with an empty optional, not an error.
  auto none = GetMonitorTask(db(), ctx, "nope");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(MonitorTest, UpdateLeavesTheStatusAndTheScanFiguresAlone) {
  Save(FullTask("t1", 100));
  // A stop that landed after the edit's copy was read.
  ASSERT_TRUE(UpdateMonitorTaskStatus(db(), ctx, "t1", "stopped", 1'700'000'800));
  ASSERT_TRUE(FinishMonitorScan(db(), ctx, "t1", 2, 1'700'000'900, "timeout"));

  // An edit made from a copy read before that scan.
  MonitorTask edit = FullTask("t1", 999);
  edit.name = "renamed";
  edit.status = "running";
  edit.strategy_id = 5;
  edit.parent_task_id = "p";
  edit.sdl_json = "{}";
  edit.run_count = 0;
  edit.trigger_count = 0;
  edit.last_error = "";
  edit.last_run_at.reset();
  // The edit tries to reset every scan figure and the status, and it carries a different
  // created_at of 999.
  ASSERT_TRUE(UpdateMonitorTask(db(), ctx, edit));

  // The expected row takes its configuration from the edit (name, strategy_id 5, parent "p", sdl
  // "{}"). It keeps the stored status, created_at 100 and scan figures.
  MonitorTask want = edit;
  want.status = "stopped";
  want.created_at = 100;
  want.run_count = 5;
  want.trigger_count = 12;
  want.last_error = "timeout";
  want.last_run_at = 1'700'000'900;
  EXPECT_EQ(Get("t1"), want);

  // An update of an unknown id succeeds, and the row count shows nothing was inserted.
  ASSERT_TRUE(UpdateMonitorTask(db(), ctx, FullTask("missing", 1)));  // no row: no error, no insert
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM monitor_tasks"), 1);
}

TEST_F(MonitorTest, ScanAndStatusUpdates) {
  Save(FullTask("t1", 100));  // run_count 4, trigger_count 10, last_error "boom"
  // FinishMonitorScan adds one run and the given hit count, then sets last_run_at and last_error:
  // 4→5 runs and 10+3=13 triggers.
  ASSERT_TRUE(FinishMonitorScan(db(), ctx, "t1", 3, 1'700'001'000, "fetch failed"));
  MonitorTask t = Get("t1");
  EXPECT_EQ(t.run_count, 5);
  EXPECT_EQ(t.trigger_count, 13);
  EXPECT_EQ(t.last_run_at, 1'700'001'000);
  EXPECT_EQ(t.last_error, "fetch failed");

  ASSERT_TRUE(IncrementMonitorRunStats(db(), ctx, "t1", 0, 1'700'002'000));
  t = Get("t1");
  EXPECT_EQ(t.run_count, 6);
  EXPECT_EQ(t.trigger_count, 13);
  EXPECT_EQ(t.last_run_at, 1'700'002'000);
  EXPECT_EQ(t.last_error, "");

  ASSERT_TRUE(UpdateMonitorTaskStatus(db(), ctx, "t1", "running", std::nullopt));
  t = Get("t1");
  EXPECT_EQ(t.status, "running");
  EXPECT_FALSE(t.last_run_at.has_value());
  ASSERT_TRUE(UpdateMonitorTaskStatus(db(), ctx, "t1", "stopped", 1'700'003'000));
  EXPECT_EQ(Get("t1").last_run_at, 1'700'003'000);

  // Missing rows are not reported.
  EXPECT_TRUE(FinishMonitorScan(db(), ctx, "x", 1, 1, ""));
  EXPECT_TRUE(UpdateMonitorTaskStatus(db(), ctx, "x", "running", 1));
}

TEST_F(MonitorTest, ListsAndTheirOrder) {
  // Each task is a FullTask with only the created_at, status, target mode and parent changed. The
  // order of the lists is therefore decided by created_at and filtered by the other three.
  auto task = [](std::string id, int64_t created, std::string status, std::string mode = "symbols",
                 std::string parent = "") {
    MonitorTask t = FullTask(std::move(id), created);
    t.status = std::move(status);
    t.target_mode = std::move(mode);
    t.parent_task_id = std::move(parent);
    return t;
  };
  Save(task("b", 200, "running"));
  Save(task("a", 100, "running"));
  Save(task("c", 300, "stopped"));
  Save(task("ah", 150, "running", "holdings", "a"));
  Save(task("x", 160, "running", "symbols", "a"));  // names a parent but is no holdings monitor

  // All tasks appear, newest created_at first: c 300, b 200, x 160, ah 150, a 100.
  EXPECT_EQ(IDs(*ListMonitorTasks(db(), ctx)), (std::vector<std::string>{"c", "b", "x", "ah", "a"}));
  // Only running tasks appear, oldest first, so the stopped task c is missing: a 100, ah 150, x
  // 160, b 200.
  EXPECT_EQ(IDs(*ListRunningMonitorTasks(db(), ctx)), (std::vector<std::string>{"a", "ah", "x", "b"}));
  // Both parent_task_id "a" and target_mode "holdings" are required, so x is left out although it
  // names "a".
  EXPECT_EQ(IDs(*ListHoldingsMonitorsByParent(db(), ctx, "a")), (std::vector<std::string>{"ah"}));
  EXPECT_TRUE(ListHoldingsMonitorsByParent(db(), ctx, "b")->empty());
}

TEST_F(MonitorTest, DeleteRemovesTheTaskWithItsHitsAndStatesAtOnce) {
  Save(FullTask("t1", 1));
  MonitorTask child = FullTask("t1h", 2);
  child.target_mode = "holdings";
  child.parent_task_id = "t1";
  Save(child);
  Save(FullTask("t2", 3));
  for (const char* id : {"t1", "t1h", "t2"}) {
    Hit(id, "600519", "entry", "2024-01-02 15:00:00");
    ASSERT_TRUE(UpsertMonitorSymbolState(db(), ctx, MonitorSymbolState{.task_id = id, .symbol = "600519"}));
  }

  ASSERT_TRUE(DeleteMonitorTask(db(), ctx, "t1"));
  // t1h survives the delete of its parent t1. DeleteMonitorTask removes only the named task and
  // its rows, not its children.
  EXPECT_EQ(QueryText(db(), "SELECT group_concat(id) FROM (SELECT id FROM monitor_tasks ORDER BY id)"), "t1h,t2");
  EXPECT_EQ(QueryText(db(), "SELECT group_concat(task_id) FROM (SELECT task_id FROM monitor_hits ORDER BY task_id)"),
            "t1h,t2");
  EXPECT_EQ(QueryText(db(), "SELECT group_concat(task_id) FROM (SELECT task_id FROM monitor_symbol_state "
                            "ORDER BY task_id)"),
            "t1h,t2");
  // Deleting an id that does not exist is reported as success.
  ASSERT_TRUE(DeleteMonitorTask(db(), ctx, "unknown"));

  // A failing statement takes back what the earlier ones removed.
  ASSERT_TRUE(db().Run(ctx, "CREATE TRIGGER keep BEFORE DELETE ON monitor_tasks BEGIN SELECT RAISE(ABORT, 'kept'); END"));
  auto st = DeleteMonitorTask(db(), ctx, "t2");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "kept");
  // t2 keeps its one hit and one state, so the deletes of hits and states done before the aborted
  // task delete were rolled back with it.
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM monitor_hits WHERE task_id = 't2'"), 1);
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM monitor_symbol_state WHERE task_id = 't2'"), 1);
}

class OrphanCleanUpTest : public MonitorTest {
 protected:
  // "gone" follows a strategy that no longer exists and has the holdings monitor "gone_h";
  // "kept" follows strategy s5, which exists; "own" carries its own document and has the
  // holdings monitor "own_h". Every task has a hit and a symbol state.
  void SetUp() override {
    MonitorTest::SetUp();
    // The new strategy's id becomes s5. s5 + 100 below is used as the id of a strategy that does
    // not exist.
    auto s = CreateStrategy(db(), ctx, data::Strategy{.name = "five"});
    ASSERT_TRUE(s);
    s5 = *s;
    // In fmt, the doubled braces print literal JSON braces, {0} is the missing strategy and {1} is
    // s5. The two INSERT … SELECT statements give each of the five tasks exactly one hit and one
    // state.
    ASSERT_TRUE(db().ExecScript(ctx, fmt::format(R"sql(
      INSERT INTO monitor_tasks (id, market_id, symbols_json, sdl_json, created_at, strategy_id, parent_task_id, target_mode)
        VALUES ('gone', 1, '[]', '{{"copy":1}}', 1, {0}, '', 'symbols'),
               ('gone_h', 1, '[]', '{{"h":1}}', 2, 0, 'gone', 'holdings'),
               ('kept', 1, '[]', '{{"copy":2}}', 3, {1}, '', 'symbols'),
               ('own', 1, '[]', '{{"own":1}}', 4, 0, '', 'symbols'),
               ('own_h', 1, '[]', '{{}}', 5, 0, 'own', 'holdings');
      INSERT INTO monitor_hits (task_id, symbol, signal, price, hit_time, created_at)
        SELECT id, 'S', 'entry', 1, '2024-01-02', 1 FROM monitor_tasks;
      INSERT INTO monitor_symbol_state (task_id, symbol) SELECT id, 'S' FROM monitor_tasks;
    )sql", s5 + 100, s5)));
  }
  std::string Column(std::string_view sql) { return QueryText(db(), sql); }
  int64_t s5 = 0;
};

TEST_F(OrphanCleanUpTest, NextStartRemovesTasksOfMissingStrategiesAndClearsCopies) {
  // Reopening runs the start-up clean-up. "gone" and its child "gone_h" go with their hits and
  // states, because the parent's strategy is missing.
  Reopen();
  EXPECT_EQ(Column("SELECT group_concat(id) FROM (SELECT id FROM monitor_tasks ORDER BY id)"), "kept,own,own_h");
  EXPECT_EQ(Column("SELECT group_concat(task_id) FROM (SELECT task_id FROM monitor_hits ORDER BY task_id)"),
            "kept,own,own_h");
  EXPECT_EQ(Column("SELECT group_concat(task_id) FROM (SELECT task_id FROM monitor_symbol_state ORDER BY task_id)"),
            "kept,own,own_h");
  // A task that follows an existing strategy keeps its strategy_id, but its sdl_json copy is reset
  // to "{}".
  EXPECT_EQ(Get("kept").sdl_json, "{}");
  EXPECT_EQ(Get("kept").strategy_id, s5);
  // A task with strategy_id 0 keeps its own document untouched.
  EXPECT_EQ(Get("own").sdl_json, R"({"own":1})");

  // A task that follows a strategy gets its copy cleared again at every start.
  ASSERT_TRUE(db().Run(ctx, "UPDATE monitor_tasks SET sdl_json = '{\"again\":1}' WHERE id = 'kept'"));
  Reopen();
  EXPECT_EQ(Get("kept").sdl_json, "{}");
}

TEST_F(OrphanCleanUpTest, AFailedCleanUpLeavesEverythingAndTheFileStillOpens) {
  // The trigger makes the clean-up's task delete fail during the next open.
  ASSERT_TRUE(db().Run(ctx, "CREATE TRIGGER keep BEFORE DELETE ON monitor_tasks BEGIN SELECT RAISE(ABORT, 'kept'); END"));
  Reopen();
  // All five tasks and their five hits and states remain.
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM monitor_tasks"), 5);
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM monitor_hits"), 5);
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM monitor_symbol_state"), 5);
  // The copy is still there, so clearing copies and deleting tasks are undone together when the
  // delete fails.
  EXPECT_EQ(Get("kept").sdl_json, R"({"copy":2})");
}

// A file from before the upgrade: both monitor tables with their first columns only.
TEST(MonitorUpgrade, OlderFileReadsWithTheDefaultsOfTheAddedColumns) {
  TempDir dir;
  const std::string path = (dir.path() / "old.db").string();
  {
    // The file is built with the raw sqlite3 API, so it holds only the older tables and none of
    // the columns added later.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    const char* old_schema = R"sql(
      CREATE TABLE monitor_tasks (id TEXT PRIMARY KEY, market_id INTEGER NOT NULL, symbols_json TEXT NOT NULL,
        filter_conditions_json TEXT NOT NULL DEFAULT '[]', sdl_json TEXT NOT NULL,
        interval_sec INTEGER NOT NULL DEFAULT 60, warmup_days INTEGER NOT NULL DEFAULT 60,
        server_url TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'running',
        created_at INTEGER NOT NULL, last_run_at INTEGER);
      INSERT INTO monitor_tasks (id, market_id, symbols_json, sdl_json, created_at, last_run_at)
        VALUES ('t1', 1, '["600519"]', '{"own":1}', 9, 11);
      CREATE TABLE monitor_hits (id INTEGER PRIMARY KEY AUTOINCREMENT, task_id TEXT NOT NULL, symbol TEXT NOT NULL,
        signal TEXT NOT NULL, price REAL NOT NULL, hit_time TEXT NOT NULL,
        indicator_values_json TEXT NOT NULL DEFAULT '{}', created_at INTEGER NOT NULL);
      INSERT INTO monitor_hits (task_id, symbol, signal, price, hit_time, created_at)
        VALUES ('t1', '600519', 'entry', 10, '2024-01-02 15:00:00', 9);
    )sql";
    // sqlite3_exec runs every statement in the script in turn, and the error message is printed if
    // any of them fails.
    ASSERT_EQ(sqlite3_exec(raw, old_schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }
  for (int open = 0; open < 2; ++open) {  // the second opening changes nothing
    // Opening through DB::New adds the missing columns. On the second pass it finds them already
    // present.
    auto db = DB::New(path);
    ASSERT_TRUE(db) << db.error().message();
    const Context ctx = Context::Background();
    auto t = GetMonitorTask(**db, ctx, "t1");
    ASSERT_TRUE(t && t->has_value());
    // The columns the old file lacked read back as their defaults: name "", target_mode "symbols",
    // target_random_n 10, timeframe "1d", data_source "database", action_type "notify" and
    // channels ["feishu"]. The values the old file did hold (interval 60, created_at 9,
    // last_run_at 11) are kept.
    EXPECT_EQ(**t, (MonitorTask{.id = "t1",
                                .name = "",
                                .market_id = 1,
                                .symbols_json = R"(["600519"])",
                                .target_mode = "symbols",
                                .target_random_n = 10,
                                .filter_conditions_json = "[]",
                                .strategy_id = 0,
                                .parent_task_id = "",
                                .sdl_json = R"({"own":1})",
                                .interval_sec = 60,
                                .warmup_days = 60,
                                .timeframe = "1d",
                                .data_source = "database",
                                .server_url = "",
                                .action_type = "notify",
                                .notification_channels_json = R"(["feishu"])",
                                .status = "running",
                                .run_count = 0,
                                .trigger_count = 0,
                                .last_error = "",
                                .created_at = 9,
                                .last_run_at = 11}));
    auto hits = ListMonitorHits(**db, ctx, "t1", 0, 0);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    // The old hit had no status column. It reads back as "confirmed".
    EXPECT_EQ((*hits)[0].status, "confirmed");
  }
}

TEST_F(MonitorTest, HitsSaveReadAndPage) {
  // A status made only of spaces is stored as "confirmed", as the record compared below shows.
  const int64_t blank = Hit("t1", "600519", "entry", "2024-01-02 15:00:00", "  ");
  auto h = GetMonitorHit(db(), ctx, blank);
  ASSERT_TRUE(h && h->has_value());
  EXPECT_EQ(**h, (MonitorHitRecord{.id = blank,
                                   .task_id = "t1",
                                   .symbol = "600519",
                                   .signal = "entry",
                                   .price = 12.5,
                                   .hit_time = "2024-01-02 15:00:00",
                                   .status = "confirmed",
                                   .indicator_values_json = R"({"ma":1.5})",
                                   .created_at = Now()}));
  // In the JSON, hit_time is written under the key "time".
  EXPECT_EQ(DumpJson(ToJson(**h)),
            fmt::format(R"({{"id":{},"task_id":"t1","symbol":"600519","signal":"entry","price":12.5,)"
                        R"("time":"2024-01-02 15:00:00","status":"confirmed","indicator_values_json":"{{\"ma\":1.5}}",)"
                        R"("created_at":{}}})",
                        blank, Now()));
  // An explicit status such as "preview" is kept as given.
  EXPECT_EQ((**GetMonitorHit(db(), ctx, Hit("t1", "S", "exit", "2024-01-02", "preview"))).status, "preview");
  EXPECT_FALSE(GetMonitorHit(db(), ctx, 99999)->has_value());

  ASSERT_TRUE(UpdateMonitorHitStatus(db(), ctx, blank, "applied"));
  EXPECT_EQ((**GetMonitorHit(db(), ctx, blank)).status, "applied");
  // A status update of an unknown hit id is reported as success.
  EXPECT_TRUE(UpdateMonitorHitStatus(db(), ctx, 99999, "applied"));

  // 128 more hits of t1 interleaved with hits of t2: ids run to 2 + 2 * 128.
  std::vector<int64_t> t1_ids = {blank, blank + 1};
  for (int i = 0; i < 128; ++i) {
    t1_ids.push_back(Hit("t1", "S", "entry", "2024-01-03"));
    Hit("t2", "S", "entry", "2024-01-03");
  }
  // A limit of 0 returns at most 100 hits, newest id first. Here that is ids 257 down to 59, since
  // t1_ids[130 - 100] is 3 + 2 * 28 = 59.
  auto page = ListMonitorHits(db(), ctx, "t1", 0, 0);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 100u);
  EXPECT_EQ(page->front().id, t1_ids.back());
  EXPECT_EQ(page->back().id, t1_ids[t1_ids.size() - 100]);
  for (size_t i = 1; i < page->size(); ++i) EXPECT_GT((*page)[i - 1].id, (*page)[i].id);

  // The 120 is a lower bound on the id. Only t1 hits with an id above 120 come back, here the odd
  // ids 257 down to 121, which is 69 rows and under the default cap.
  auto after = ListMonitorHits(db(), ctx, "t1", 120, 0);
  ASSERT_TRUE(after);
  std::vector<int64_t> want;
  for (auto it = t1_ids.rbegin(); it != t1_ids.rend() && *it > 120; ++it) want.push_back(*it);
  std::vector<int64_t> got;
  for (auto& x : *after) got.push_back(x.id);
  EXPECT_EQ(got, want);
  // A positive limit caps the page, here at 3 rows.
  EXPECT_EQ(ListMonitorHits(db(), ctx, "t1", 0, 3)->size(), 3u);
  EXPECT_TRUE(ListMonitorHits(db(), ctx, "none", 0, 0)->empty());
}

TEST_F(MonitorTest, DayLookupsCompareTheDayAndHasComparesTheWholeTime) {
  // The ids run in order of saving: morning, afternoon = morning + 1, date_only = morning + 2,
  // then the next-day hit, the t2 hit and the 000001 hit as morning + 3 to + 5.
  const int64_t morning = Hit("t1", "600519", "entry", "2024-01-02 10:00:00", "preview");
  const int64_t afternoon = Hit("t1", "600519", "entry", "2024-01-02 14:30:00", "preview");
  const int64_t date_only = Hit("t1", "600519", "exit", "2024-01-02");
  Hit("t1", "600519", "entry", "2024-01-03 10:00:00");
  Hit("t2", "600519", "entry", "2024-01-02 10:00:00");
  Hit("t1", "000001", "entry", "2024-01-02 10:00:00");

  // The argument is trimmed and only its day part is compared. A bare date, a padded date and a
  // date with a time all find the later of the two entry hits on that day.
  for (std::string_view day : {"2024-01-02", " 2024-01-02 ", "2024-01-02 09:31:00"}) {
    auto h = GetMonitorHitOnDay(db(), ctx, "t1", "600519", "entry", day);
    ASSERT_TRUE(h && h->has_value()) << day;
    EXPECT_EQ((*h)->id, afternoon) << day;
  }
  // The 15:00:00 time is ignored, so the date-only exit hit is found.
  auto exit = GetMonitorHitOnDay(db(), ctx, "t1", "600519", "exit", "2024-01-02 15:00:00");
  ASSERT_TRUE(exit && exit->has_value());
  EXPECT_EQ((*exit)->id, date_only);
  EXPECT_FALSE(GetMonitorHitOnDay(db(), ctx, "t1", "600519", "add", "2024-01-02")->has_value());
  EXPECT_FALSE(GetMonitorHitOnDay(db(), ctx, "t1", "600519", "entry", "2024-01-04")->has_value());

  auto day = ListMonitorHitsOnDay(db(), ctx, "t1", "2024-01-02 23:59:59");
  ASSERT_TRUE(day);
  std::vector<int64_t> ids;
  for (auto& h : *day) ids.push_back(h.id);
  // Every t1 hit on that day comes back, across all symbols and newest id first. That includes the
  // 000001 hit (afternoon + 4) and leaves out the t2 and next-day hits.
  EXPECT_EQ(ids, (std::vector<int64_t>{afternoon + 4, date_only, afternoon, morning}));

  // HasMonitorHit matches the stored hit_time exactly. "2024-01-02" misses the timed entry hits
  // but matches the date-only exit hit.
  EXPECT_TRUE(*HasMonitorHit(db(), ctx, "t1", "600519", "entry", "2024-01-02 10:00:00"));
  EXPECT_FALSE(*HasMonitorHit(db(), ctx, "t1", "600519", "entry", "2024-01-02 11:00:00"));
  EXPECT_FALSE(*HasMonitorHit(db(), ctx, "t1", "600519", "entry", "2024-01-02"));
  EXPECT_TRUE(*HasMonitorHit(db(), ctx, "t1", "600519", "exit", "2024-01-02"));
}

TEST_F(MonitorTest, ClearHitsByMarketResetsTriggerCounts) {
  MonitorTask a = FullTask("a1", 1);  // market 1, trigger_count 10
  MonitorTask c = FullTask("c3", 2);
  c.market_id = 3;
  Save(a);
  Save(c);
  Hit("a1", "600519", "entry", "2024-01-02");
  Hit("c3", "BTCUSDT", "entry", "2024-01-02");
  Hit("c3", "ETHUSDT", "exit", "2024-01-02");
  Hit("gone", "X", "entry", "2024-01-02");  // its task no longer exists

  // Only hits of tasks in market 3 go: both of c3's hits. c3's trigger_count falls to 0, while a1
  // keeps its 10.
  auto n = ClearMonitorHits(db(), ctx, 3);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(Get("c3").trigger_count, 0);
  EXPECT_EQ(Get("a1").trigger_count, 10);
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM monitor_hits"), 2);

  // Market 0 clears every remaining hit, including "gone", which has no task: 2 rows. a1's count
  // is reset to 0.
  n = ClearMonitorHits(db(), ctx, 0);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(Get("a1").trigger_count, 0);
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM monitor_hits"), 0);

  // A failed reset takes the deletion back.
  Hit("a1", "600519", "entry", "2024-01-02");
  ASSERT_TRUE(db().Run(ctx, "UPDATE monitor_tasks SET trigger_count = 7"));
  // The trigger makes any update of monitor_tasks abort, so the trigger_count reset fails after
  // the hits were deleted.
  ASSERT_TRUE(db().Run(ctx, "CREATE TRIGGER keep BEFORE UPDATE ON monitor_tasks BEGIN SELECT RAISE(ABORT, 'kept'); END"));
  n = ClearMonitorHits(db(), ctx, 1);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "kept");
  // The one hit saved above is back, so the delete and the reset form one transaction.
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM monitor_hits"), 1);
}

TEST_F(MonitorTest, CountOnLatestDayTakesEachMarketsOwnLatestDay) {
  auto task = [&](std::string id, int64_t market, std::string mode = "symbols") {
    MonitorTask t = FullTask(std::move(id), 1);
    t.market_id = market;
    t.target_mode = std::move(mode);
    Save(t);
  };
  task("a", 1);
  task("b", 1);
  task("h", 1, "holdings");
  task("c", 3);
  Hit("a", "S1", "entry", "2024-01-03 10:00:00");
  Hit("a", "S2", "exit", "2024-01-03");
  Hit("a", "S1", "entry", "2024-01-02 10:00:00");
  Hit("b", "S1", "entry", "2024-01-02 10:00:00");  // not on market 1's latest day
  Hit("h", "S1", "exit", "2024-01-09");            // a holdings monitor's hit moves nothing
  Hit("c", "BTC", "entry", "2024-01-01 08:00:00");
  Hit("c", "ETH", "entry", "2024-01-01 09:00:00");
  Hit("gone", "S1", "entry", "2024-02-01");  // no task: takes no part

  // The latest day is found per market, among hits of existing tasks that are not holdings
  // monitors. Market 1 gets 2024-01-03, since h's 2024-01-09 does not count, so a has 2 hits and b
  // has none. Market 3 gets 2024-01-01, so c has 2. Tasks with no hit on that day, such as b, are
  // left out of the map.
  auto counts = CountMonitorHitsOnLatestDay(db(), ctx);
  ASSERT_TRUE(counts) << counts.error().message();
  EXPECT_EQ(*counts, (std::map<std::string, int64_t>{{"a", 2}, {"c", 2}}));
}

TEST_F(MonitorTest, SymbolStatesUpsertAndList) {
  const MonitorSymbolState first{
      .task_id = "t1", .symbol = "600519", .entry_active = true, .exit_active = false, .last_bar_time = "2024-01-02"};
  const MonitorSymbolState second{
      .task_id = "t1", .symbol = "600519", .entry_active = false, .exit_active = true, .last_bar_time = "2024-01-03"};
  ASSERT_TRUE(UpsertMonitorSymbolState(db(), ctx, first));
  // An upsert with the same task and symbol replaces the row, so second wins over first.
  ASSERT_TRUE(UpsertMonitorSymbolState(db(), ctx, second));
  ASSERT_TRUE(UpsertMonitorSymbolState(db(), ctx, MonitorSymbolState{.task_id = "t2", .symbol = "600519"}));
  // The raw insert stores 2 and -1 and leaves last_bar_time unset. These read back as true, true
  // and "".
  ASSERT_TRUE(db().Run(ctx, "INSERT INTO monitor_symbol_state (task_id, symbol, entry_active, exit_active) "
                            "VALUES ('t1', '000001', 2, -1)"));

  auto states = ListMonitorSymbolStates(db(), ctx, "t1");
  ASSERT_TRUE(states);
  EXPECT_EQ(*states, (std::map<std::string, MonitorSymbolState>{
                         {"600519", second},
                         {"000001", MonitorSymbolState{.task_id = "t1",
                                                       .symbol = "000001",
                                                       .entry_active = true,
                                                       .exit_active = true,
                                                       .last_bar_time = ""}}}));
  // Three rows remain: t1/600519, t1/000001 and t2/600519. The second upsert added no row.
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM monitor_symbol_state"), 3);
  EXPECT_TRUE(ListMonitorSymbolStates(db(), ctx, "none")->empty());
}

}  // namespace
}  // namespace tamor::sqlite
