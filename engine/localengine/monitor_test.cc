/*
 * Exercises monitor task management on MonitorFixture: creation with its normalisation and checks,
 * the holdings child that each created task gets, the rules for update, stop, start and delete,
 * listing, and the parsing of JSON requests. Started() returns the task ids whose loops the engine
 * asked its starter to start, and ClearStarted() resets that list between steps. The LoopFixture
 * cases at the end instead run the engine's real loops on a fake clock, and check the scan times
 * against the schedule, the wait after a failure, clock jumps, delete and restore after reopening.
 */
#include "engine/localengine/monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "engine/data/sqlite/monitor.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/monitor_test_support.h"

namespace tamor::localengine {
namespace {

using namespace std::chrono_literals;

TEST_F(MonitorFixture, CreateNormalisesNamesAndChecks) {
  struct Case {
    std::string label;
    MonitorCreateRequest req;
    // What is stored, or the error.
    int64_t interval = 0, warmup = 0;
    std::string timeframe, name, symbols_json, error;
  };
  // A market-3 request in the default symbols mode, with the given list.
  auto req = [](std::vector<std::string> symbols) {
    MonitorCreateRequest r;
    r.market_id = 3;
    r.symbols = std::move(symbols);
    return r;
  };
  std::vector<Case> cases;
  {
    // An interval of 60 is stored as 900. The warmup defaults to 60 days and the timeframe to
    // "1d". The default name is built from the symbols.
    Case c{"interval 60", req({"A"}), 900, 60, "1d", "监测 A", R"(["A"])", ""};
    c.req.interval_sec = 60;
    cases.push_back(c);
  }
  {
    Case c{"interval 0", req({"A"}), 900, 60, "1d", "监测 A", R"(["A"])", ""};
    cases.push_back(c);
  }
  {
    // Three symbols, but the default name shows only the first two.
    Case c{"interval 3600, 1h", req({"A", "B", "C"}), 3600, 120, "1h", "监测 A,B", R"(["A","B","C"])", ""};
    c.req.interval_sec = 3600;
    c.req.warmup_days = 120;
    c.req.timeframe = "1h";
    cases.push_back(c);
  }
  {
    // Oversized values are capped at 366 days of interval and 3650 days of warmup. "1H" is not
    // read as "1h" and falls back to "1d".
    Case c{"1H and huge numbers", req({"A"}), 366 * 86400, 3650, "1d", "监测 A", R"(["A"])", ""};
    c.req.timeframe = "1H";
    c.req.interval_sec = INT64_MAX;
    c.req.warmup_days = 1'000'000'000;
    cases.push_back(c);
  }
  {
    // "5m" falls back to "1d", and the given name is trimmed.
    Case c{"5m", req({"A"}), 900, 60, "1d", "monthly", R"(["A"])", ""};
    c.req.timeframe = "5m";
    c.req.name = "  monthly ";
    cases.push_back(c);
  }
  {
    Case c{"1m", req({"A"}), 900, 60, "1m", "监测 A", R"(["A"])", ""};
    c.req.timeframe = "1m";
    cases.push_back(c);
  }
  {
    // A random task with n 0 is named with 10, and its empty list is stored as "[]" rather than
    // "null".
    Case c{"random with n 0", req({}), 900, 60, "1d", "随机监测(10)", "[]", ""};
    c.req.target_mode = "random";
    cases.push_back(c);
  }
  {
    // No list at all is stored as "null".
    Case c{"all without a list", {}, 900, 60, "1d", "全市场监测", "null", ""};
    c.req.market_id = 3;
    c.req.target_mode = "all";
    cases.push_back(c);
  }
  {
    // A blank server URL is refused for market 1, as is a blank parent id for a holdings task.
    Case c{"market 1 without server", req({"600519"}), 0, 0, "", "", "", "server_url required for A-share monitor"};
    c.req.market_id = 1;
    c.req.server_url = "  ";
    cases.push_back(c);
  }
  {
    Case c{"symbols mode, empty list", req({}), 0, 0, "", "", "", "symbols cannot be empty for symbols target mode"};
    cases.push_back(c);
  }
  {
    Case c{"holdings without parent", {}, 0, 0, "", "", "", "parent_task_id required for holdings monitor"};
    c.req.target_mode = "holdings";
    c.req.parent_task_id = " ";
    cases.push_back(c);
  }
  {
    Case c{"missing strategy", req({"A"}), 0, 0, "", "", "", "strategy not found"};
    c.req.strategy_id = 99;
    cases.push_back(c);
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The row count before the call shows that a refused request stores nothing.
    const int64_t before = Count("SELECT COUNT(*) FROM monitor_tasks");
    auto id = engine_->CreateMonitorTask(ctx_, c.req);
    if (!c.error.empty()) {
      ASSERT_FALSE(id.has_value());
      EXPECT_EQ(id.error().message(), c.error);
      EXPECT_EQ(Count("SELECT COUNT(*) FROM monitor_tasks"), before) << "nothing stored";
      continue;
    }
    ASSERT_TRUE(id.has_value()) << id.error().message();
    const data::MonitorTask t = Task(*id);
    EXPECT_EQ(t.interval_sec, c.interval);
    EXPECT_EQ(t.warmup_days, c.warmup);
    EXPECT_EQ(t.timeframe, c.timeframe);
    EXPECT_EQ(t.name, c.name);
    EXPECT_EQ(t.symbols_json, c.symbols_json);
    EXPECT_EQ(t.status, "running");
    EXPECT_EQ(t.data_source, "database");
    EXPECT_EQ(t.action_type, "notify");
    // These are the defaults for fields the request left unset.
    EXPECT_EQ(t.notification_channels_json, R"(["feishu"])");
    EXPECT_EQ(t.filter_conditions_json, "null");
    EXPECT_EQ(t.created_at, kT0);
    EXPECT_EQ(t.id.size(), 36u);
    // Two rows per create: the task and its holdings child.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM monitor_tasks"), before + 2) << "with its holdings monitor";
  }
}

TEST_F(MonitorFixture, NotAutoStartedTaskStillGetsARunningChildWithItsSettings) {
  MonitorCreateRequest r;
  r.name = "  白酒  ";
  r.market_id = 1;
  r.target_mode = "filter";
  r.filter_conditions = std::vector<MonitorFilterCondition>{};
  // Surrounding spaces and trailing slashes are removed from the stored URL.
  r.server_url = " http://engine.test/api// ";
  r.interval_sec = 1800;
  r.warmup_days = 90;
  r.timeframe = "1d";
  r.action_type = "both";
  r.notification_channels = {"dingtalk", "wechat"};
  r.auto_start = false;
  const std::string id = *engine_->CreateMonitorTask(ctx_, r);

  const data::MonitorTask parent = Task(id);
  // Without auto_start the parent is stored stopped, while its child is still created running.
  EXPECT_EQ(parent.status, "stopped");
  EXPECT_EQ(parent.name, "白酒");
  EXPECT_EQ(parent.server_url, "http://engine.test/api");
  EXPECT_EQ(parent.filter_conditions_json, "[]") << "an empty list is a list";
  const data::MonitorTask child = OnlyChild(id);
  // The child's name is a fixed prefix joined to the parent's trimmed name. The child copies the
  // parent's schedule, server, action and channels, but has no list or conditions of its own.
  EXPECT_EQ(child.name, "持仓出场 · 白酒");
  EXPECT_EQ(child.target_mode, "holdings");
  EXPECT_EQ(child.status, "running");
  EXPECT_EQ(child.symbols_json, "null");
  EXPECT_EQ(child.filter_conditions_json, "null");
  EXPECT_EQ(child.interval_sec, 1800);
  EXPECT_EQ(child.warmup_days, 90);
  EXPECT_EQ(child.timeframe, "1d");
  EXPECT_EQ(child.server_url, "http://engine.test/api");
  EXPECT_EQ(child.action_type, "both");
  EXPECT_EQ(child.notification_channels_json, R"(["dingtalk","wechat"])");
  EXPECT_EQ(child.sdl_json, parent.sdl_json);
  EXPECT_EQ(Started(), std::vector<std::string>{child.id}) << "only the child's loop starts";
}

TEST_F(MonitorFixture, ChildNameAndStrategyRules) {
  int64_t sid = 0;
  // Creating seven strategies guarantees that strategy id 7 exists.
  for (int i = 0; i < 7; ++i) sid = *engine_->CreateStrategy(ctx_, {.name = "s" + std::to_string(i)});
  ASSERT_EQ(sid, 7);
  MonitorCreateRequest r;
  r.name = "   ";
  r.market_id = 3;
  r.target_mode = "all";
  r.strategy_id = 7;
  const std::string id = *engine_->CreateMonitorTask(ctx_, r);
  // A blank name is kept blank, so the child's name falls back to the form used for strategies.
  EXPECT_EQ(Task(id).name, "") << "a blank name is trimmed, not defaulted";
  // A task that names a stored strategy keeps "{}" as its own document, and so does its child.
  EXPECT_EQ(Task(id).sdl_json, "{}");
  const data::MonitorTask child = OnlyChild(id);
  EXPECT_EQ(child.name, "持仓出场 · 策略");
  EXPECT_EQ(child.strategy_id, 7);
  EXPECT_EQ(child.sdl_json, "{}");

  // A parent of its own document hands it on; its child follows an update of the parent.
  const std::string own = *engine_->CreateMonitorTask(ctx_, SymbolsRequest({"BTCUSDT"}));
  EXPECT_EQ(OnlyChild(own).sdl_json, Task(own).sdl_json);
  // The update switches the parent to strategy 7, and the child follows with the same strategy,
  // the empty document and the new interval.
  MonitorUpdateRequest u{.id = own, .fields = SymbolsRequest({"ETHUSDT"})};
  u.fields.strategy_id = 7;
  u.fields.interval_sec = 7200;
  ASSERT_TRUE(engine_->UpdateMonitorTask(ctx_, u));
  EXPECT_EQ(OnlyChild(own).strategy_id, 7);
  EXPECT_EQ(OnlyChild(own).sdl_json, "{}");
  EXPECT_EQ(OnlyChild(own).interval_sec, 7200);
}

TEST_F(MonitorFixture, UpdateKeepsStatusAndFiguresAndRefusesHoldingsTasks) {
  const std::string id = *engine_->CreateMonitorTask(ctx_, SymbolsRequest({"BTCUSDT"}));
  // Gives the task a run with 4 hits and the error "boom", so the test can check that an update
  // keeps them.
  ASSERT_TRUE(sqlite::FinishMonitorScan(engine_->UserDB(), ctx_, id, 4, kT0 + 10, "boom"));
  const std::string child = OnlyChild(id).id;
  ClearStarted();

  // The id is trimmed before lookup.
  MonitorUpdateRequest u{.id = " " + id + " ", .fields = SymbolsRequest({"ETHUSDT", "SOLUSDT"})};
  u.fields.name = " renamed ";
  u.fields.interval_sec = 1200;
  ASSERT_TRUE(engine_->UpdateMonitorTask(ctx_, u));
  data::MonitorTask t = Task(id);
  EXPECT_EQ(t.name, "renamed");
  EXPECT_EQ(t.symbols_json, R"(["ETHUSDT","SOLUSDT"])");
  EXPECT_EQ(t.interval_sec, 1200);
  EXPECT_EQ(t.status, "running");
  EXPECT_EQ(t.trigger_count, 4);
  EXPECT_EQ(t.last_error, "boom");
  EXPECT_EQ(t.last_run_at, kT0 + 10);
  auto started = Started();
  // Exactly one restart of the parent's loop for a running task.
  EXPECT_EQ(std::count(started.begin(), started.end(), id), 1) << "the running task's loop starts again";

  // A refused edit changes nothing and leaves the loop alone.
  ClearStarted();
  MonitorUpdateRequest bad{.id = id, .fields = SymbolsRequest({})};
  EXPECT_EQ(engine_->UpdateMonitorTask(ctx_, bad).error().message(), "symbols cannot be empty for symbols target mode");
  EXPECT_EQ(Task(id).symbols_json, R"(["ETHUSDT","SOLUSDT"])");
  EXPECT_TRUE(Started().empty());

  // A stopped task stays stopped.
  ASSERT_TRUE(engine_->StopMonitorTask(ctx_, id));
  ClearStarted();
  // Updating a stopped task saves the fields but keeps it stopped and starts no loop.
  ASSERT_TRUE(engine_->UpdateMonitorTask(ctx_, u));
  EXPECT_EQ(Task(id).status, "stopped");
  started = Started();
  EXPECT_EQ(std::count(started.begin(), started.end(), id), 0);

  EXPECT_EQ(engine_->UpdateMonitorTask(ctx_, {.id = " "}).error().message(), "task id required");
  EXPECT_EQ(engine_->UpdateMonitorTask(ctx_, {.id = "nope"}).error().message(), "task not found");
  // Setting a child's mode to holdings without a parent id is refused like any other holdings
  // request.
  MonitorUpdateRequest on_child{.id = child, .fields = SymbolsRequest({"X"})};
  on_child.fields.target_mode = "holdings";
  EXPECT_EQ(engine_->UpdateMonitorTask(ctx_, on_child).error().message(),
            "parent_task_id required for holdings monitor");
}

TEST_F(MonitorFixture, StopAndStartOfParentsAndHoldingsTasks) {
  const std::string id = *engine_->CreateMonitorTask(ctx_, SymbolsRequest({"BTCUSDT"}));
  const std::string child = OnlyChild(id).id;

  clock_ = kT0 + 500;
  ASSERT_TRUE(engine_->StopMonitorTask(ctx_, id));
  EXPECT_EQ(Task(id).status, "stopped");
  // Stopping records the current clock as last_run_at.
  EXPECT_EQ(Task(id).last_run_at, kT0 + 500);
  EXPECT_EQ(Task(child).status, "running") << "the exit monitor keeps watching";
  ASSERT_TRUE(engine_->StopMonitorTask(ctx_, child));
  // Stopping a holdings task returns success but leaves it running. StopAllMonitorTasks does the
  // same.
  EXPECT_EQ(Task(child).status, "running") << "a holdings task cannot be stopped";
  ASSERT_TRUE(engine_->StopAllMonitorTasks(ctx_));
  EXPECT_EQ(Task(child).status, "running");

  // Starting the parent again refreshes the child from it.
  ASSERT_TRUE(engine_->UserDB().Run(ctx_, "UPDATE monitor_tasks SET warmup_days = 30 WHERE id = ?1", {id}));
  ClearStarted();
  ASSERT_TRUE(engine_->StartMonitorTask(ctx_, id));
  EXPECT_EQ(Task(id).status, "running");
  EXPECT_EQ(Task(child).warmup_days, 30);
  // The parent's loop is started first, then the child's.
  EXPECT_EQ(Started(), (std::vector<std::string>{id, child})) << "no loop of the child was registered";

  EXPECT_EQ(engine_->StartMonitorTask(ctx_, "nope").error().message(), "task not found");
  EXPECT_EQ(engine_->StopMonitorTask(ctx_, "nope").error().message(), "task not found");
}

TEST_F(MonitorFixture, StartOfARunningTaskStartsALoopOnlyWhenNoneIsRegistered) {
  const std::string id = *engine_->CreateMonitorTask(ctx_, SymbolsRequest({"BTCUSDT"}));
  const std::string child = OnlyChild(id).id;
  for (const std::string& t : {id, child}) {
    // Registers a loop for both tasks that spins until its context ends, so both count as running
    // to the runner.
    ASSERT_TRUE(engine_->Monitors().Launch(t, [](const Context& c, const MonitorRunner::RunningPtr&) {
      while (!c.Done()) std::this_thread::sleep_for(1ms);
    }));
  }
  ClearStarted();
  ASSERT_TRUE(engine_->StartMonitorTask(ctx_, id));
  EXPECT_TRUE(Started().empty());
  // Only the parent's loop is ended; the child's stays registered, so the restart that follows
  // starts only the parent.
  engine_->Monitors().Stop(id);
  ASSERT_TRUE(engine_->StartMonitorTask(ctx_, id));
  EXPECT_EQ(Started(), std::vector<std::string>{id});
}

TEST_F(MonitorFixture, StartAllStartsEveryStoppedTask) {
  const std::string a = *engine_->CreateMonitorTask(ctx_, SymbolsRequest({"A"}));
  const std::string b = *engine_->CreateMonitorTask(ctx_, SymbolsRequest({"B"}));
  ASSERT_TRUE(engine_->StopAllMonitorTasks(ctx_));
  EXPECT_EQ(Task(a).status, "stopped");
  EXPECT_EQ(Task(b).status, "stopped");
  // One child is forced to stopped. Starting all brings back both parents and both children, four
  // running rows in total.
  ASSERT_TRUE(engine_->UserDB().Run(ctx_, "UPDATE monitor_tasks SET status = 'stopped' WHERE id = ?1",
                                    {OnlyChild(a).id}));
  ASSERT_TRUE(engine_->StartAllMonitorTasks(ctx_));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM monitor_tasks WHERE status = 'running'"), 4);
}

TEST_F(MonitorFixture, OneChildUnderConcurrentCalls) {
  MonitorCreateRequest r = SymbolsRequest({"BTCUSDT"});
  r.auto_start = false;
  const std::string id = *engine_->CreateMonitorTask(ctx_, r);
  // The child is removed so that the concurrent calls below must recreate it.
  ASSERT_TRUE(engine_->UserDB().Run(ctx_, "DELETE FROM monitor_tasks WHERE parent_task_id = ?1", {id}));

  std::vector<std::future<void>> calls;
  for (int i = 0; i < 8; ++i) {
    // Cases 0, 3 and 6 start, 1, 4 and 7 stop, and 2 and 5 ensure the child directly. However they
    // interleave, exactly one child must result.
    calls.push_back(std::async(std::launch::async, [&, i] {
      if (i % 3 == 0) (void)engine_->StartMonitorTask(ctx_, id);
      if (i % 3 == 1) (void)engine_->StopMonitorTask(ctx_, id);
      if (i % 3 == 2) engine_->EnsureHoldingsMonitor(ctx_, Task(id));
    }));
  }
  for (auto& f : calls) f.get();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM monitor_tasks WHERE parent_task_id = ?1", {id}), 1);
}

TEST_F(MonitorFixture, DeleteTakesChildrenHitsAndStatesAndLeavesHoldings) {
  const std::string id = *engine_->CreateMonitorTask(ctx_, SymbolsRequest({"BTCUSDT"}));
  const std::string child = OnlyChild(id).id;
  auto& db = engine_->UserDB();
  for (const std::string& t : {id, child}) {
    ASSERT_TRUE(sqlite::SaveMonitorHit(db, ctx_, {.task_id = t, .symbol = "BTCUSDT", .signal = "entry",
                                                  .price = 1, .hit_time = "2024-01-02"}));
    ASSERT_TRUE(sqlite::UpsertMonitorSymbolState(db, ctx_, {.task_id = t, .symbol = "BTCUSDT"}));
  }
  // Creates a holding under the parent, which must outlive the delete.
  ASSERT_TRUE(engine_->ConfirmBuy(ctx_, {.task_id = id, .symbol = "BTCUSDT", .price = 5}));

  // A scan of the parent is under way: the delete waits for it.
  auto lock = engine_->Monitors().ScanLock(id);
  std::unique_lock scanning(*lock);
  auto deleting = std::async(std::launch::async, [&] { return engine_->DeleteMonitorTask(ctx_, id); });
  // The delete is still blocked on the scan lock after 50 ms.
  EXPECT_EQ(deleting.wait_for(50ms), std::future_status::timeout);
  // A hit saved while the delete waits stands in for a scan finishing late. The delete must remove
  // it as well.
  ASSERT_TRUE(sqlite::SaveMonitorHit(db, ctx_, {.task_id = id, .symbol = "ETHUSDT", .signal = "exit",
                                                .price = 1, .hit_time = "2024-01-03"}));
  scanning.unlock();
  ASSERT_TRUE(deleting.get());

  EXPECT_EQ(Count("SELECT COUNT(*) FROM monitor_tasks"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM monitor_hits"), 0) << "the late hit too";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM monitor_symbol_state"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM user_holdings WHERE task_id = ?1", {id}), 1);
  EXPECT_EQ(engine_->ListHoldings(ctx_, "")->size(), 1u);
  // Deleting an unknown id is not an error.
  EXPECT_TRUE(engine_->DeleteMonitorTask(ctx_, "nope"));
}

TEST_F(MonitorFixture, ListShowsViewsAndSkipsUnreadableTasks) {
  MonitorCreateRequest r = SymbolsRequest({"BTCUSDT", "ETHUSDT"});
  r.name = "coins";
  MonitorFilterCondition cond;
  cond.field_id = "price";
  cond.params.min = FlexStr("5");
  r.filter_conditions = std::vector<MonitorFilterCondition>{cond};
  r.sdl_strategy = SignalStrategy();
  const std::string id = *engine_->CreateMonitorTask(ctx_, r);
  const std::string child = OnlyChild(id).id;
  const std::string broken = *engine_->CreateMonitorTask(ctx_, SymbolsRequest({"X"}));
  // Makes one task's stored list unreadable. The listing must skip that task rather than fail.
  ASSERT_TRUE(engine_->UserDB().Run(ctx_, "UPDATE monitor_tasks SET symbols_json = '[1' WHERE id = ?1", {broken}));
  auto& db = engine_->UserDB();
  for (const char* day : {"2024-05-30 10:00:00", "2024-05-31 10:00:00", "2024-05-31 11:00:00"}) {
    ASSERT_TRUE(sqlite::SaveMonitorHit(db, ctx_, {.task_id = id, .symbol = "BTCUSDT", .signal = "entry",
                                                  .price = 1, .hit_time = day}));
  }
  ASSERT_TRUE(sqlite::FinishMonitorScan(db, ctx_, id, 3, kT0 + 60, ""));

  auto views = engine_->ListMonitorTasks(ctx_);
  ASSERT_TRUE(views.has_value()) << views.error().message();
  std::vector<std::string> ids;
  for (const auto& v : *views) ids.push_back(v.id);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), broken), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), child), 1) << "holdings tasks are listed too";

  const MonitorTaskView& v = *std::find_if(views->begin(), views->end(), [&](const auto& x) { return x.id == id; });
  EXPECT_EQ(v.today_count, 2) << "the hits of the latest day";
  // trigger_count comes from the recorded run (3), not from counting hits.
  EXPECT_EQ(v.trigger_count, 3);
  EXPECT_EQ(v.sdl_strategy.signals.entry.trigger_id, "entry_c");
  const OJson j = ToJson(v);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "symbols", "target_mode", "target_random_n",
                                            "filter_conditions", "market_id", "strategy_id", "sdl_strategy",
                                            "interval_sec", "warmup_days", "timeframe", "server_url",
                                            "action_type", "notification_channels", "parent_task_id",
                                            "run_count", "trigger_count", "today_count", "created_at",
                                            "last_run_at", "last_error", "status"}));
  EXPECT_EQ(j["symbols"], OJson::parse(R"(["BTCUSDT","ETHUSDT"])"));
  // The condition's minimum keeps the string form it was given.
  EXPECT_EQ(j["filter_conditions"][0]["params"]["min"], "5");
  auto created = ParseRFC3339(v.created_at);
  ASSERT_TRUE(created.has_value()) << v.created_at;
  // created_at is rendered as RFC 3339 and parses back to the stored kT0.
  EXPECT_EQ(ToUnix(created->seconds), kT0);
  EXPECT_EQ(ToUnix(ParseRFC3339(v.last_run_at)->seconds), kT0 + 60);

  const MonitorTaskView& c = *std::find_if(views->begin(), views->end(), [&](const auto& x) { return x.id == child; });
  EXPECT_TRUE(ToJson(c)["symbols"].is_null());
  // A task that never ran has no last_run_at key at all.
  EXPECT_FALSE(ToJson(c).contains("last_run_at")) << "never ran";
}

TEST_F(MonitorFixture, RequestsReadAbsentNullAndEmptyListsApart) {
  MonitorCreateRequest r;
  ASSERT_TRUE(FromJson(Json::parse(R"({"symbols":null,"filter_conditions":[],"auto_start":false,
                                       "SDL_Strategy":{"name":"x"},"market_id":3})"),
                       r));
  // A null list reads as absent, while an empty condition list reads as present and empty. The key
  // "SDL_Strategy" is read as sdl_strategy.
  EXPECT_FALSE(r.symbols.has_value());
  ASSERT_TRUE(r.filter_conditions.has_value());
  EXPECT_TRUE(r.filter_conditions->empty());
  EXPECT_EQ(r.auto_start, false);
  EXPECT_EQ(r.sdl_strategy.name, "x");
  // A string where a list is expected is refused.
  EXPECT_FALSE(FromJson(Json::parse(R"({"symbols":"BTCUSDT"})"), r).has_value());
  MonitorUpdateRequest u;
  ASSERT_TRUE(FromJson(Json::parse(R"({"id":"t1","symbols":[],"auto_start":true,"parent_task_id":"p"})"), u));
  EXPECT_EQ(u.id, "t1");
  ASSERT_TRUE(u.fields.symbols.has_value());
  // An update ignores auto_start and parent_task_id even when the JSON carries them.
  EXPECT_FALSE(u.fields.auto_start.has_value()) << "not a key of an update";
  EXPECT_EQ(u.fields.parent_task_id, "");
}

// ---- Loops, with the engine's own loops on a fake clock ----

TEST_F(LoopFixture, ScansOnScheduleWaitsAfterAFailureAndEndsWhenStopped) {
  // The third scan is made to fail.
  fail_on_ = {3};
  engine_->StartMonitorLoop(PutTask("t1", 900));
  ASSERT_TRUE(WaitScans("t1", 5));
  ASSERT_TRUE(sqlite::UpdateMonitorTaskStatus(engine_->UserDB(), ctx_, "t1", "stopped", std::nullopt));
  // The loop notices the status change in the database on its own, without being stopped through
  // the runner.
  EXPECT_TRUE(WaitNotRunning("t1")) << "the loop ends on finding its task stopped";

  const auto times = ScanTimes("t1");
  ASSERT_GE(times.size(), 5u);
  // Every 900 s; the failed third scan is followed by the 300 s wait, then the task (whose
  // last error makes it count as never run) scans at once.
  EXPECT_EQ(std::vector<int64_t>(times.begin(), times.begin() + 5),
            (std::vector<int64_t>{kT0, kT0 + 900, kT0 + 1800, kT0 + 2100, kT0 + 3000}));
  EXPECT_EQ(MaxSleep(), 30) << "every wait wakes within 30 s";
}

TEST_F(LoopFixture, AClockJumpDuringAWaitScansAtOnce) {
  jump_on_sleep_ = 2;
  engine_->StartMonitorLoop(PutTask("t1", 900));
  ASSERT_TRUE(WaitScans("t1", 2));
  // Scan, a 30 s wait, a 30 s wait during which an hour passes, and the next scan right after.
  EXPECT_EQ(ScanTimes("t1")[1], kT0 + 30 + 30 + 3600);
}

// Deleting a running task also ends its loop.
TEST_F(LoopFixture, DeleteStopsTheLoop) {
  engine_->StartMonitorLoop(PutTask("t1", 900));
  ASSERT_TRUE(WaitScans("t1", 1));
  ASSERT_TRUE(engine_->DeleteMonitorTask(ctx_, "t1"));
  EXPECT_FALSE(engine_->Monitors().IsRunning("t1"));
}

TEST_F(LoopFixture, RestoreBringsBackLoopsAndChildren) {
  MonitorCreateRequest r = SymbolsRequest({"BTCUSDT"});
  const std::string running = *engine_->CreateMonitorTask(ctx_, r);
  r.auto_start = false;
  const std::string stopped = *engine_->CreateMonitorTask(ctx_, r);
  auto& db = engine_->UserDB();
  // The running parent loses its child, and the stopped parent's child is set to stopped, before
  // the engine reopens.
  ASSERT_TRUE(db.Run(ctx_, "DELETE FROM monitor_tasks WHERE parent_task_id = ?1", {running}));
  ASSERT_TRUE(db.Run(ctx_, "UPDATE monitor_tasks SET status = 'stopped' WHERE parent_task_id = ?1", {stopped}));
  const std::string kept_child = OnlyChild(stopped).id;

  Reopen();
  const std::string new_child = OnlyChild(running).id;
  // Restore creates a child only where none exists, and sets an existing stopped child back to
  // running.
  EXPECT_EQ(OnlyChild(stopped).id, kept_child);
  EXPECT_EQ(Task(kept_child).status, "running");
  EXPECT_TRUE(engine_->Monitors().IsRunning(running));
  EXPECT_TRUE(engine_->Monitors().IsRunning(new_child));
  EXPECT_TRUE(engine_->Monitors().IsRunning(kept_child));
  // A stopped parent gets no loop, though its child does.
  EXPECT_FALSE(engine_->Monitors().IsRunning(stopped));
  EXPECT_TRUE(WaitScans(running, 1));
}

}  // namespace
}  // namespace tamor::localengine
