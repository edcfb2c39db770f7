/*
 * Exercises the strategy operations on a test engine: the checks and stored forms of create, get
 * and update, the JSON keys of a record that was never backtested, the decoding of input, and how
 * DeleteStrategy treats the strategy's monitor loops. DeleteStrategyTest builds five tasks, each
 * with a hit, a symbol state and a loop that spins until its context is cancelled and then records
 * its id, so a test can see which loops ended. One test holds a task's scan lock to show that the
 * delete waits for a scan already under way. The other makes SQLite refuse the delete, to show
 * that the running tasks come back and the rows stay.
 */
#include "engine/localengine/strategies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/data/sqlite/monitor.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/test_support.h"

namespace tamor::localengine {
namespace {

using namespace std::chrono_literals;

class StrategiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = OpenTestEngine(dir_.path());
    ASSERT_TRUE(engine_);
  }
  // Runs a single-value count query; it returns -1 when the query fails or yields no row, so a
  // failure never reads as zero.
  int64_t Count(std::string_view sql, sqlite::Args args = {}) {
    auto n = engine_->UserDB().QueryOne(ctx_, sql, args, [](const sqlite::Row& r) { return r.Int(0); });
    EXPECT_TRUE(n.has_value());
    return n && *n ? **n : -1;
  }

  TempDir dir_;
  std::shared_ptr<Engine> engine_;
  const Context ctx_ = Context::Background();
};

TEST_F(StrategiesTest, CreateGetUpdateAndTheirChecks) {
  struct Case {
    std::string name, sdl, stored, error;
  };
  // Three of the five cases succeed, which is why the list holds three strategies after the loop.
  const std::vector<Case> cases = {
      {"empty document", "", "{}", ""},
      {"a list", "[1, 2]", "[1, 2]", ""},                      // any JSON value, kept as sent
      {"  ", R"({ "name" : "x" })", R"({ "name" : "x" })", ""},  // a blank name is a name
      {"brace", "{", "", "invalid sdl_json"},
      {"", "{}", "", "name is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "|" + c.sdl);
    // Passing id 77 lets the check below show that create assigns its own id.
    auto id = engine_->CreateStrategy(ctx_, {.id = 77, .name = c.name, .description = "d", .sdl_json = c.sdl});
    if (!c.error.empty()) {
      ASSERT_FALSE(id.has_value());
      EXPECT_EQ(id.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(id.has_value()) << id.error().message();
    EXPECT_NE(*id, 77) << "create ignores the id";
    auto got = engine_->GetStrategy(ctx_, *id);
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_EQ((*got)->name, c.name);
    EXPECT_EQ((*got)->sdl_json, c.stored);
    EXPECT_GT((*got)->created_at, 1600000000);

    // Never backtested: no statistics keys, no card.
    const auto j = ToJson(**got);
    std::vector<std::string> keys;
    // Collects the keys in object order, so the comparison below also checks their order.
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "sdl_json", "created_at", "updated_at",
                                              "last_backtest_at"}));
  }
  EXPECT_EQ(engine_->ListStrategies(ctx_)->size(), 3u);

  auto none = engine_->GetStrategy(ctx_, 999);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // This fourth strategy gets statistics first, so the updates below can show that they leave the
  // statistics alone.
  const int64_t id = *engine_->CreateStrategy(ctx_, {.name = "s"});
  ASSERT_TRUE(engine_->UpdateStrategyBacktestStats(ctx_, id, {.last_backtest_at = 5, .sharpe = 2}).has_value());
  struct Upd {
    StrategyInput in;
    std::string error;
  };
  // The unknown id 999 counts as success and, as the list count further down shows, adds no row;
  // the last update sends an empty document, which is stored as "{}".
  const std::vector<Upd> updates = {
      {{.id = 0, .name = "x"}, "id is required"},
      {{.id = id, .name = ""}, "name is required"},
      {{.id = id, .name = "x", .sdl_json = "{"}, "invalid sdl_json"},
      {{.id = 999, .name = "x"}, ""},
      {{.id = id, .name = "renamed", .description = "new", .sdl_json = ""}, ""},
  };
  for (const auto& u : updates) {
    auto st = engine_->UpdateStrategy(ctx_, u.in);
    EXPECT_EQ(st ? "" : st.error().message(), u.error) << u.in.id << " " << u.in.name;
  }
  auto got = **engine_->GetStrategy(ctx_, id);
  EXPECT_EQ(got.name, "renamed");
  EXPECT_EQ(got.description, "new");
  EXPECT_EQ(got.sdl_json, "{}");
  EXPECT_EQ(got.sharpe, 2.0) << "statistics stay";
  EXPECT_EQ(got.last_backtest_at, 5);
  EXPECT_EQ(engine_->ListStrategies(ctx_)->size(), 4u) << "the unknown id made no row";

  StrategyInput in;
  // "ID" and "Description" still fill id and description, and the unknown key "extra" does not
  // make decoding fail.
  ASSERT_TRUE(FromJson(Json::parse(R"({"ID":3,"name":"n","Description":"d","sdl_json":"{}","extra":1})"), in));
  EXPECT_EQ(in.id, 3);
  EXPECT_EQ(in.description, "d");
  EXPECT_FALSE(FromJson(Json::parse(R"({"sdl_json":{}})"), in).has_value()) << "the document travels as text";
}

// Two running monitor tasks of the strategy, each with a running holdings monitor, and one of
// another strategy; every task has a hit and a symbol state, and a loop in the runner.
class DeleteStrategyTest : public StrategiesTest {
 protected:
  void SetUp() override {
    StrategiesTest::SetUp();
    if (HasFatalFailure()) return;
    strategy_ = *engine_->CreateStrategy(ctx_, {.name = "doomed"});
    other_ = *engine_->CreateStrategy(ctx_, {.name = "kept"});
    // Added in this order, created_at rises t2, t1, h1, h2, x1; newest first the list reads x1,
    // h2, h1, t1, t2, which fixes the restart order the failure test expects.
    AddTask("t2", strategy_, "", "running");
    AddTask("t1", strategy_, "", "running");
    AddTask("h1", 0, "t1", "running");
    AddTask("h2", 0, "t2", "stopped");
    AddTask("x1", other_, "", "running");
  }
  // The loops touch this fixture: they end before it goes.
  void TearDown() override { (void)engine_->Close(); }
  // Holdings monitors get strategy 0 and a parent; every task, stopped or not, gets a running
  // loop, which is why four loops end after a delete.
  void AddTask(const std::string& id, int64_t strategy, const std::string& parent, const std::string& status) {
    auto& db = engine_->UserDB();
    data::MonitorTask t{.id = id, .name = id, .market_id = 3, .target_mode = parent.empty() ? "symbols" : "holdings",
                        .strategy_id = strategy, .parent_task_id = parent, .status = status, .created_at = ++created_};
    ASSERT_TRUE(sqlite::SaveMonitorTask(db, ctx_, t).has_value());
    AddHit(id);
    ASSERT_TRUE(sqlite::UpsertMonitorSymbolState(db, ctx_, {.task_id = id, .symbol = "BTCUSDT", .entry_active = true})
                    .has_value());
    // The loop polls its context every millisecond and records its id only after the cancel, under
    // mu_.
    auto rec = engine_->Monitors().Launch(id, [this, id](const Context& ctx, const MonitorRunner::RunningPtr&) {
      while (!ctx.Done()) std::this_thread::sleep_for(1ms);
      std::lock_guard lk(mu_);
      ended_.insert(id);
    });
    ASSERT_NE(rec, nullptr);
  }
  void AddHit(const std::string& task) {
    ASSERT_TRUE(sqlite::SaveMonitorHit(engine_->UserDB(), ctx_,
                                       {.task_id = task, .symbol = "BTCUSDT", .signal = "entry", .price = 1,
                                        .hit_time = "2024-01-02", .status = "confirmed"})
                    .has_value());
  }
  std::set<std::string> Ended() {
    std::lock_guard lk(mu_);
    return ended_;
  }
  bool WaitEnded(size_t n) {
    // Polls up to 5000 times, 1 ms apart, for at least n ended loops.
    for (int i = 0; i < 5000 && Ended().size() < n; ++i) std::this_thread::sleep_for(1ms);
    return Ended().size() >= n;
  }
  int64_t Rows(const char* table, bool ours) {
    // monitor_tasks is keyed by id, the hit and state tables by task_id; ours counts the doomed
    // strategy's four tasks, and otherwise the query counts the other strategy's x1.
    std::string sql = fmt::format("SELECT COUNT(*) FROM {} WHERE {} IN ('t1','t2','h1','h2')", table,
                                  std::string_view(table) == "monitor_tasks" ? "id" : "task_id");
    if (!ours) sql = fmt::format("SELECT COUNT(*) FROM {} WHERE {} = 'x1'", table,
                                 std::string_view(table) == "monitor_tasks" ? "id" : "task_id");
    return Count(sql);
  }

  int64_t strategy_ = 0, other_ = 0, created_ = 1700000000;
  std::mutex mu_;
  std::set<std::string> ended_;
};

TEST_F(DeleteStrategyTest, StopsTheLoopsAndWaitsForARunningScan) {
  // A scan of t2 is under way: it holds the task's scan lock and writes a hit before it ends.
  auto scan_lock = engine_->Monitors().ScanLock("t2");
  std::unique_lock scanning(*scan_lock);

  // Runs on its own thread because it blocks on t2's scan lock, which this thread holds.
  auto deleting = std::async(std::launch::async, [&] { return engine_->DeleteStrategy(ctx_, strategy_); });
  ASSERT_TRUE(WaitEnded(4)) << "the four loops are stopped first";
  EXPECT_EQ(Ended(), (std::set<std::string>{"t1", "t2", "h1", "h2"}));
  // Still blocked after 50 ms: the loops are already stopped, but the scan lock is still held.
  EXPECT_EQ(deleting.wait_for(50ms), std::future_status::timeout) << "the delete waits for the scan";
  // A hit written while the scan lock is held must also be gone once the delete finishes.
  AddHit("t2");
  scanning.unlock();

  auto st = deleting.get();
  ASSERT_TRUE(st.has_value()) << st.error().message();
  for (const char* table : {"monitor_tasks", "monitor_hits", "monitor_symbol_state"}) {
    EXPECT_EQ(Rows(table, true), 0) << table << ": the scan's late hit too";
    EXPECT_EQ(Rows(table, false), 1) << table;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM strategies WHERE id = ?1", {strategy_}), 0);
  // The other strategy's loop keeps running.
  EXPECT_TRUE(engine_->Monitors().IsRunning("x1"));
  for (const char* id : {"t1", "t2", "h1", "h2"}) EXPECT_FALSE(engine_->Monitors().IsRunning(id)) << id;
  EXPECT_EQ(engine_->DeleteStrategy(ctx_, 0).error().message(), "id is required");
}

TEST_F(DeleteStrategyTest, AFailedDeleteRestartsTheRunningTasks) {
  std::mutex started_mu;
  std::vector<std::string> started;
  // Replaces the loop start, so restarts are recorded instead of launched.
  engine_->SetMonitorLoopStarter([&](const data::MonitorTask& t) {
    std::lock_guard lk(started_mu);
    started.push_back(t.id);
  });
  // A trigger that aborts every delete on strategies makes sqlite::DeleteStrategy fail.
  ASSERT_TRUE(engine_->UserDB()
                  .Run(ctx_, "CREATE TRIGGER refuse BEFORE DELETE ON strategies "
                                    "BEGIN SELECT RAISE(ABORT, 'strategy is locked'); END")
                  .has_value());

  auto st = engine_->DeleteStrategy(ctx_, strategy_);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message().find("strategy is locked"), std::string::npos) << st.error().message();
  // The four loops still end, because stopping comes before the failed delete.
  ASSERT_TRUE(WaitEnded(4));
  // In the order of the task list (newest first); the stopped holdings monitor stays stopped.
  EXPECT_EQ(started, (std::vector<std::string>{"h1", "t1", "t2"}));
  for (const char* table : {"monitor_tasks", "monitor_hits", "monitor_symbol_state"})
    EXPECT_EQ(Rows(table, true), 4) << table << ": rolled back";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM strategies WHERE id = ?1", {strategy_}), 1);
}

}  // namespace
}  // namespace tamor::localengine
