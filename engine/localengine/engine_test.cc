/*
 * Tests the local engine. Engine::New builds the data folder and user database, and a missing or
 * present market store decides the market accessors, the last sync text and whether batch jobs can
 * start. Close cancels and waits for monitor loops, auto sync, batch jobs and assistant turns,
 * then refuses new work. Each EngineTest case builds its engine under the fixture's TempDir, with
 * a file-backed key store for user secrets. The last two tests check MonitorRunner and AgentTurns
 * on their own: a second launch or turn under the same key cancels the first, and an ending entry
 * never removes its successor.
 */
#include "engine/localengine/engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/backtest/quality.h"
#include "engine/data/sqlite/settings.h"
#include "engine/localengine/test_support.h"

namespace tamor::localengine {
namespace {

using namespace std::chrono_literals;

class EngineTest : public ::testing::Test {
 protected:
  // With the default null store the engine runs with no market database, as WithoutMarketStore
  // checks. Secrets are kept under the temp directory so no test touches a shared key file.
  EngineOptions Options(std::shared_ptr<data::MarketStore> store = nullptr) {
    EngineOptions o;
    o.market_store = std::move(store);
    o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(dir_.path() / "keys");
    return o;
  }
  // Both LanQuant and data are missing at first, so Engine::New has to create them before opening
  // the database.
  std::string DBPath() const { return (dir_.path() / "LanQuant" / "data" / "tamor-local.db").string(); }

  TempDir dir_;
  const Context ctx_ = Context::Background();
};

TEST_F(EngineTest, WithoutMarketStore) {
  auto e = Engine::New(DBPath(), Options());
  ASSERT_TRUE(e.has_value()) << e.error().message();
  Engine& engine = **e;

  struct stat st{};
  ASSERT_EQ(::stat((dir_.path() / "LanQuant" / "data").c_str(), &st), 0) << "missing folders are made";
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // 0022 masks the group and other write bits: a mode of 0755 or 0700 passes, 0775 or 0777 fails.
  EXPECT_EQ(st.st_mode & 0022, 0u) << "not writable by others";

  EXPECT_EQ(engine.MarketDB(), nullptr);
  EXPECT_EQ(engine.RequireMarketDB().error().message(), "market database not initialized");
  EXPECT_EQ(engine.RequireLocalMarketStore().error().message(), "local market store unavailable in this build");
  EXPECT_EQ(engine.RequireLocalMarketDB().error().message(), "local market db unavailable in this build");

  // The missing market database is reported before any job is recorded, which the next checks
  // confirm.
  auto submit = engine.SubmitBatchBacktest(BatchRequest{.symbols = {"BTCUSDT"}});
  ASSERT_FALSE(submit.has_value());
  EXPECT_EQ(submit.error().message(), "market database not initialized");
  EXPECT_EQ(engine.BatchStore().size(), 0u) << "no job is made";

  EXPECT_EQ(engine.Sync().last_sync, "");
  EXPECT_FALSE(engine.AutoSync().Active());
  EXPECT_EQ(engine.GetBatchBacktestJob("x").error().message(), "job x not found");
  EXPECT_EQ(engine.GetParamLabJob("y").error().message(), "job y not found");

  // The user database is open until Close.
  ASSERT_TRUE(sqlite::SetSetting(engine.UserDB(), ctx_, "k", "v").has_value());
  // Close shuts the user database, so the read after it must fail rather than return the stored
  // value.
  EXPECT_TRUE(engine.Close().has_value());
  auto after = sqlite::GetSetting(engine.UserDB(), ctx_, "k", "");
  EXPECT_FALSE(after.has_value()) << "closed";
  EXPECT_TRUE(engine.Close().has_value()) << "a second Close is harmless";
}

TEST_F(EngineTest, CreationErrors) {
  // A regular file named file makes the data directory file/sub impossible to create, so New fails
  // at its first step.
  std::ofstream(dir_.path() / "file") << "x";
  auto no_dir = Engine::New((dir_.path() / "file" / "sub" / "tamor-local.db").string(), Options());
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_TRUE(no_dir.error().message().starts_with("create data dir: ")) << no_dir.error().message();

  std::filesystem::create_directories(dir_.path() / "db-is-a-dir");
  // Here the folders exist but the database path is a directory, so creation gets past the folder
  // step and fails on opening.
  auto no_db = Engine::New((dir_.path() / "db-is-a-dir").string(), Options());
  ASSERT_FALSE(no_db.has_value());
  EXPECT_TRUE(no_db.error().message().starts_with("open user db: ")) << no_db.error().message();
}

TEST_F(EngineTest, MaxEntrySignalsFromTheEnvironment) {
  const int64_t before = backtest::MaxEntrySignals();
  // Each New reads MAX_ENTRY_SIGNALS again. Zero, negatives, text and empty leave the process-wide
  // limit as it was.
  for (const char* v : {"0", "-5", "abc", ""}) {
    ::setenv("MAX_ENTRY_SIGNALS", v, 1);
    auto e = Engine::New(DBPath(), Options());
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(backtest::MaxEntrySignals(), before) << "value " << v;
  }
  ::setenv("MAX_ENTRY_SIGNALS", "12000", 1);
  ASSERT_TRUE(Engine::New(DBPath(), Options()).has_value());
  EXPECT_EQ(backtest::MaxEntrySignals(), 12000);
  ::setenv("MAX_ENTRY_SIGNALS", std::to_string(before).c_str(), 1);
  backtest::ConfigureMaxEntrySignalsFromEnv();
  ::unsetenv("MAX_ENTRY_SIGNALS");
}

TEST_F(EngineTest, LastSyncFromTheMarketStore) {
  {
    auto store = std::make_shared<HeldStore>();
    // A stored crypto_last_sync wins over the bars and comes back as stored, time included.
    ASSERT_TRUE(store->mem.SetSetting(ctx_, "crypto_last_sync", "2024-06-01 08:30:00").has_value());
    store->mem.AddBars(data::BarKind::kDaily, std::vector<data::Bar>{{.market_id = 3, .symbol = "BTCUSDT",
                                                                      .time = FromUnix(1717113600), .close = 1}});
    auto e = Engine::New(DBPath(), Options(store));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ((*e)->Sync().last_sync, "2024-06-01 08:30:00") << "the stored text, unchanged";
    ASSERT_TRUE((*e)->Close().has_value());
    EXPECT_TRUE(store->closed()) << "Close closes the market store";
  }
  {
    auto store = std::make_shared<HeldStore>();
    // 2024-05-31T00:00:00Z, the latest daily bar of market 3; market 1 has a later one.
    store->mem.AddBars(data::BarKind::kDaily,
                       std::vector<data::Bar>{{.market_id = 3, .symbol = "BTCUSDT", .time = FromUnix(1717113600), .close = 1},
                                              {.market_id = 1, .symbol = "600000.SH", .time = FromUnix(1717459200), .close = 1}});
    auto e = Engine::New(DBPath(), Options(store));
    ASSERT_TRUE(e.has_value());
    // Without the setting, the text is a date taken from market 3's daily bars only, so market 1's
    // later bar is ignored.
    EXPECT_EQ((*e)->Sync().last_sync, "2024-05-31");
    EXPECT_NE((*e)->MarketDB(), nullptr);
    EXPECT_TRUE((*e)->RequireLocalMarketDB().has_value());
  }
  {
    auto e = Engine::New(DBPath(), Options(std::make_shared<HeldStore>()));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ((*e)->Sync().last_sync, "") << "no setting and no bars";
  }
}

TEST_F(EngineTest, CloseStopsAndWaitsForEverythingThatRuns) {
  auto store = std::make_shared<HeldStore>();
  store->mem.AddSymbol({.market_id = 3, .code = "BTCUSDT", .name = "BTC/USDT"});
  store->Hold("BTCUSDT");
  auto e = Engine::New(DBPath(), Options(store));
  ASSERT_TRUE(e.has_value());
  Engine& engine = **e;

  auto job = engine.SubmitBatchBacktest(
      BatchRequest{.symbols = {"BTCUSDT"}, .start_date = "2024-01-01", .end_date = "2024-01-31",
                   .sdl_strategy = SignalStrategy()});
  ASSERT_TRUE(job.has_value()) << job.error().message();
  // Waiting for the first load ensures the job is already running when Close arrives, so its
  // cancellation is what gets tested.
  ASSERT_TRUE(store->WaitForLoads(1));

  std::atomic<bool> loop_ended{false}, sync_ended{false}, turn_ended{false};
  ASSERT_TRUE(engine.Monitors().Launch("task-1", [&](const Context& c, const MonitorRunner::RunningPtr&) {
    while (c.SleepFor(1ms)) {
    }
    loop_ended = true;
  }));
  EXPECT_TRUE(engine.Monitors().IsRunning("task-1"));
  ASSERT_TRUE(engine.AutoSync().Restart([&](const Context& c) {
    while (c.SleepFor(1ms)) {
    }
    sync_ended = true;
  }));
  std::atomic<bool> turn_started{false};
  // The turn runs on its own thread. The loop below spins until it has begun, so Close meets a
  // live turn instead of racing its start.
  std::thread bound_call([&] {
    auto turn = engine.Turns().Begin("session-1");
    ASSERT_TRUE(turn.has_value());
    turn_started = true;
    while (turn->ctx().SleepFor(1ms)) {
    }
    std::this_thread::sleep_for(20ms);  // the turn winds down after its context ends
    turn_ended = true;
  });
  while (!turn_started) std::this_thread::sleep_for(1ms);

  ASSERT_TRUE(engine.Close().has_value());
  EXPECT_TRUE(loop_ended.load());
  EXPECT_TRUE(sync_ended.load());
  EXPECT_TRUE(turn_ended.load()) << "Close waits for the running assistant turn";
  EXPECT_TRUE(store->closed());
  auto st = engine.GetBatchBacktestJob(*job);
  ASSERT_TRUE(st.has_value());
  // A batch job cut off by Close is stored as failed, with kJobCancelled as its error text.
  EXPECT_EQ(st->status, kJobFailed);
  EXPECT_EQ(st->error, kJobCancelled);
  // The thread is joined only after Close, because its turn loop ends only once Close cancels the
  // turn's context.
  bound_call.join();

  // Nothing new starts on a closed engine.
  EXPECT_FALSE(engine.SubmitBatchBacktest(BatchRequest{.symbols = {"BTCUSDT"}}).has_value());
  EXPECT_FALSE(engine.Monitors().Launch("task-2", [](const Context&, const MonitorRunner::RunningPtr&) {}));
  EXPECT_FALSE(engine.Turns().Begin("session-2").has_value());
}

TEST(MonitorRunner, ALoopEndsOnlyItsOwnEntry) {
  MonitorRunner runner;
  std::atomic<int> ended{0};
  auto loop = [&](const Context& c, const MonitorRunner::RunningPtr&) {
    while (c.SleepFor(1ms)) {
    }
    ++ended;
  };
  // Both loops use key t, so the runner holds one entry for t at any time.
  auto first = runner.Launch("t", loop);
  auto second = runner.Launch("t", loop);  // replaces and cancels the first
  ASSERT_TRUE(first && second);
  // Waits up to about two seconds for the cancelled first loop to finish.
  for (int i = 0; i < 2000 && ended < 1; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ended.load(), 1);
  EXPECT_TRUE(first->ctx.Done());
  EXPECT_TRUE(runner.IsRunning("t")) << "the first loop's end leaves its successor's entry";
  runner.Stop("t");
  EXPECT_FALSE(runner.IsRunning("t"));
  // Repeated ScanLock calls for one key must return the same value.
  EXPECT_EQ(runner.ScanLock("t"), runner.ScanLock("t"));
  // Stop cancelled the second loop. Close waits for it, so the count reaches two only after Close
  // returns.
  runner.Close();
  EXPECT_EQ(ended.load(), 2);
}

TEST(AgentTurns, ANewTurnCancelsTheSessionsRunningOne) {
  AgentTurns turns;
  auto a = turns.Begin("s");
  ASSERT_TRUE(a.has_value());
  {
    auto b = turns.Begin("s");
    ASSERT_TRUE(b.has_value());
    EXPECT_TRUE(a->ctx().Done());
    EXPECT_FALSE(b->ctx().Done());
    // Ending turn a must not clear the entry, which now belongs to b.
    a.reset();  // the first turn ends: the entry stays the second one's
    EXPECT_TRUE(turns.Running("s"));
    // Cancel only ends b's context. The entry stays until b goes out of scope at the closing
    // brace.
    turns.Cancel("s");
    EXPECT_TRUE(b->ctx().Done());
    EXPECT_TRUE(turns.Running("s")) << "the turn removes its entry when it ends";
  }
  EXPECT_FALSE(turns.Running("s"));
  turns.CloseAndWait();
}

}  // namespace
}  // namespace tamor::localengine
