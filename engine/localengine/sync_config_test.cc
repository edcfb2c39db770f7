/*
 * Tests the synchronisation service against a fake exchange API and a fake archive: the date rule
 * of manual runs, the restart order of LoopSlot, manual runs with their callbacks, refusals, stops
 * and stamps, and the saved settings with the automatic loop they start. Each engine gets a
 * temporary directory, an in-memory market store holding one BTCUSDT symbol, and the fakes' base
 * URLs in place of the default ones. RunRecorder turns a run's asynchronous callbacks into state a
 * test can wait on, and Eventually polls for the effects of the background loop.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "engine/data/sqlite/settings.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/test_support.h"
#include "tests/fakes/fake_exchange.h"

namespace tamor::localengine {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;

// Returns midnight UTC of the given calendar day.
SysSeconds Day(int y, unsigned m, unsigned d) { return sys_days{year{y} / month{m} / day{d}}; }

TEST(ParseSyncDateRange, Rules) {
  // now is noon on a leap day, so the empty-start case shows how the year-back date rolls over.
  const SysSeconds now = Day(2024, 2, 29) + hours(12);
  struct Case {
    std::string start, end;
    SysSeconds from, to;
    std::string err;  // prefix of the error, empty when it succeeds
  } cases[] = {
      {"", "", Day(2023, 3, 1), now, ""},  // a year back from 29 February
      {"2024-01-01", "2024-02-01", Day(2024, 1, 1), Day(2024, 2, 1), ""},
      {"2015-06-01", "2024-01-01", Day(2017, 8, 1), Day(2024, 1, 1), ""},
      {"2024-01-01", "2024-01-01", {}, {}, "end_date must be after start_date"},
      {"2024-01-02", "2024-01-01", {}, {}, "end_date must be after start_date"},
      // The start moves to 2017-08-01 first; an end before that is refused.
      {"2015-06-01", "2016-01-01", {}, {}, "end_date must be after start_date"},
      {"2024/01/01", "", {}, {}, "invalid start_date \"2024/01/01\": "},
      {"", "2024-02-30", {}, {}, "invalid end_date \"2024-02-30\": "},
  };
  // A failing case checks only the start of the message, since a parse error carries the parser's
  // own text after the quoted value.
  for (const auto& c : cases) {
    auto got = ParseSyncDateRange(c.start, c.end, now);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.start << " " << got.error().message();
      EXPECT_EQ(got->first, c.from) << c.start;
      EXPECT_EQ(got->second, c.to) << c.start;
    } else {
      ASSERT_FALSE(got) << c.start;
      EXPECT_THAT(got.error().message(), ::testing::StartsWith(c.err));
    }
  }
}

TEST(LoopSlot, ANewLoopStartsOnlyAfterTheOldOneEnded) {
  LoopSlot slot;
  std::atomic<bool> old_ended{false}, new_saw_old_running{false}, new_ran{false};
  // The first loop goes on for 200 ms after its cancel, longer than Restart may take, so a new
  // loop that started early would see old_ended still false.
  slot.Restart([&](const Context& ctx) {
    while (!ctx.Done()) std::this_thread::sleep_for(milliseconds(1));
    std::this_thread::sleep_for(milliseconds(200));  // winding down after the cancel
    old_ended = true;
  });
  std::this_thread::sleep_for(milliseconds(20));
  const auto t0 = steady_clock::now();
  slot.Restart([&](const Context&) {
    new_saw_old_running = !old_ended.load();
    new_ran = true;
  });
  EXPECT_LT(steady_clock::now() - t0, milliseconds(100));  // Restart itself does not wait
  // Waits for the new loop to finish before its flags are read.
  slot.CloseAndWait();
  EXPECT_TRUE(new_ran);
  EXPECT_FALSE(new_saw_old_running);
}

// Collects one manual run's callbacks.
struct RunRecorder {
  // Guards every field below, since the callbacks arrive on the sync thread.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<LogEntry> logs;
  std::vector<SyncProgress> progress;
  bool done = false;
  std::optional<Error> err;

  std::function<void(const LogEntry&)> Log() {
    return [this](const LogEntry& e) {
      std::lock_guard lk(mu);
      logs.push_back(e);
    };
  }
  std::function<void(const SyncProgress&)> Prog() {
    return [this](const SyncProgress& p) {
      std::lock_guard lk(mu);
      progress.push_back(p);
    };
  }
  // Sets the flag and notifies under the lock, so Wait cannot miss the end of a run.
  std::function<void(const std::optional<Error>&)> Done() {
    return [this](const std::optional<Error>& e) {
      std::lock_guard lk(mu);
      done = true;
      err = e;
      cv.notify_all();
    };
  }
  // Returns false when no on_done arrived within the limit.
  bool Wait(seconds limit = seconds(30)) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return done; });
  }
};

class SyncServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The one pair every run works on; the progress and request checks below count on exactly one.
    store->AddSymbol({.market_id = 3, .code = "BTCUSDT", .name = "BTC/USDT", .exchange = "BINANCE"});
  }
  // with_store false builds an engine without a market store, which TriggerSync refuses.
  std::shared_ptr<Engine> NewEngine(bool with_store = true) {
    EngineOptions o;
    if (with_store) o.market_store = store;
    o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(dir.path() / "keys");
    o.sync_api_url = api.BaseURL();
    o.sync_archive_url = archive.BaseURL();
    auto e = Engine::New((dir.path() / "tamor-local.db").string(), std::move(o));
    EXPECT_TRUE(e) << e.error().message();
    return *e;
  }
  // Reads kLastSyncKey straight from the store, where StampLastSync writes it.
  std::string StoredLastSync() { return *store->GetSetting(Context::Background(), "crypto_last_sync", ""); }
  // Waits until pred holds; false after 20 s.
  static bool Eventually(const std::function<bool()>& pred) {
    // 2000 polls, 10 ms apart, make the 20 s limit.
    for (int i = 0; i < 2000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }

  TempDir dir;
  std::shared_ptr<testing::MemoryMarketStore> store = std::make_shared<testing::MemoryMarketStore>();
  fakes::FakeExchangeAPI api;
  fakes::FakeArchive archive;
};

TEST_F(SyncServiceTest, WithoutAStoreARunIsRefused) {
  auto engine = NewEngine(false);
  auto st = engine->TriggerSync({.sync_type = "daily"}, nullptr, nullptr, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "local market db unavailable in this build");
  // StopSync returns quietly when nothing is running.
  engine->StopSync();  // nothing to stop
}

TEST_F(SyncServiceTest, BadDatesReachTheCallbacksAndLeaveTheStatusIdle) {
  auto engine = NewEngine();
  // Both cases fail in ParseSyncDateRange; the second shows that dates are parsed even for a
  // symbols run.
  struct Case {
    SyncRequest req;
    std::string want;
  } cases[] = {
      {{.sync_type = "daily", .start_date = "2024-01-01", .end_date = "2024-01-01"}, "end_date must be after start_date"},
      {{.sync_type = "symbols", .start_date = "01/02/2024"}, "invalid start_date \"01/02/2024\": "},
  };
  for (const auto& c : cases) {
    RunRecorder rec;
    ASSERT_TRUE(engine->TriggerSync(c.req, rec.Log(), rec.Prog(), rec.Done()));
    ASSERT_TRUE(rec.Wait());
    ASSERT_TRUE(rec.err);
    EXPECT_THAT(rec.err->message(), ::testing::StartsWith(c.want));
    ASSERT_EQ(rec.logs.size(), 1u);
    EXPECT_EQ(rec.logs[0].level, "error");
    EXPECT_EQ(rec.logs[0].message, rec.err->message());
    auto s = engine->GetSyncStatus();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.last_err, "");
  }
  // Neither run reached the exchange.
  EXPECT_TRUE(api.server().Requests().empty());
}

TEST_F(SyncServiceTest, ARunStampsTheLastSyncAndAFailureIsKept) {
  auto engine = NewEngine();
  {
    RunRecorder rec;
    ASSERT_TRUE(engine->TriggerSync({.sync_type = "daily"}, rec.Log(), rec.Prog(), rec.Done()));
    ASSERT_TRUE(rec.Wait());
    EXPECT_FALSE(rec.err) << rec.err->message();
    // Empty dates: the year up to now.
    const auto reqs = api.KlineRequests();
    ASSERT_FALSE(reqs.empty());
    // Midnight UTC one calendar year before today, in milliseconds, which is what the fake sees as
    // startTime for an empty start.
    const int64_t year_ago = ToUnix(sys_days{year_month_day{floor<days>(NowSeconds())} - years(1)}) * 1000;
    EXPECT_EQ(reqs[0].Param("startTime"), std::to_string(year_ago));
    ASSERT_EQ(rec.progress.size(), 1u);
    // One data type and one symbol give a single progress report, 1 of 1.
    EXPECT_EQ(rec.progress[0], (SyncProgress{"daily", "BTCUSDT", 1, 1}));
    auto s = engine->GetSyncStatus();
    // The layout "%Y-%m-%d %H:%M:%S" yields 4+1+2+1+2+1+2+1+2+1+2 = 19 characters.
    EXPECT_EQ(s.last_sync.size(), 19u);
    EXPECT_EQ(StoredLastSync(), s.last_sync);
  }
  // A known value, so the test can see that the failing runs leave it in place.
  store->SetSetting(Context::Background(), "crypto_last_sync", "before");
  // The fake answers status 500 for the pair, so the run fails.
  api.FailPair("BTCUSDT", 500, "down");
  {
    RunRecorder rec;
    ASSERT_TRUE(engine->TriggerSync({.sync_type = "daily", .start_date = "2024-01-01"}, rec.Log(), rec.Prog(), rec.Done()));
    ASSERT_TRUE(rec.Wait());
    ASSERT_TRUE(rec.err);
    EXPECT_EQ(rec.err->message(), "REST API: 全部 1 个标的同步失败");
    // A failure that was not a stop is kept in the status.
    EXPECT_EQ(engine->GetSyncStatus().last_err, "REST API: 全部 1 个标的同步失败");
    EXPECT_EQ(StoredLastSync(), "before");
  }
  {
    // An unknown type fails after the dates were read.
    RunRecorder rec;
    ASSERT_TRUE(engine->TriggerSync({.sync_type = "weekly"}, rec.Log(), rec.Prog(), rec.Done()));
    ASSERT_TRUE(rec.Wait());
    EXPECT_EQ(rec.err->message(), "unknown sync_type: weekly");
  }
  {
    // A failed archive phase is a warning in the run: it succeeds but stamps nothing.
    archive.SetAllStatus(500);
    RunRecorder rec;
    ASSERT_TRUE(engine->TriggerSync({.sync_type = "hourly", .start_date = "2024-01-01", .end_date = "2024-03-01"},
                                    rec.Log(), rec.Prog(), rec.Done()));
    ASSERT_TRUE(rec.Wait());
    // The run returns no error and sets no last_err, but HadWarnings still keeps the stamp away.
    EXPECT_FALSE(rec.err);
    EXPECT_EQ(engine->GetSyncStatus().last_err, "");
    EXPECT_EQ(StoredLastSync(), "before");
  }
}

TEST_F(SyncServiceTest, ASecondRunIsRefusedAndAStoppedRunRecordsNothing) {
  // A 30 s delay keeps the first run in flight while the test acts on it.
  api.SetDelay(seconds(30));
  auto engine = NewEngine();
  RunRecorder rec;
  ASSERT_TRUE(engine->TriggerSync({.sync_type = "daily"}, rec.Log(), rec.Prog(), rec.Done()));
  auto second = engine->TriggerSync({.sync_type = "hourly"}, nullptr, nullptr, nullptr);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "sync already running");
  // Waits until the run has reached the exchange before stopping it.
  ASSERT_TRUE(api.server().WaitForRequests(1, seconds(10)));
  EXPECT_TRUE(engine->GetSyncStatus().running);
  engine->StopSync();
  ASSERT_TRUE(rec.Wait(seconds(5)));
  ASSERT_TRUE(rec.err);
  // The error carries the context.canceled tag, which Stopped uses to tell a stop from a failure.
  EXPECT_TRUE(rec.err->Is("context.canceled"));
  auto s = engine->GetSyncStatus();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.last_err, "");
  EXPECT_EQ(s.last_sync, "");
  EXPECT_EQ(StoredLastSync(), "");
}

TEST_F(SyncServiceTest, SavedSettingsAndTheirDefaults) {
  auto engine = NewEngine();
  EXPECT_EQ(*engine->GetSyncConfig(), DefaultSyncConfig());
  // Text that is not JSON falls back to the defaults.
  ASSERT_TRUE(sqlite::SetSetting(engine->UserDB(), Context::Background(), "crypto_sync_config", "{not json"));
  EXPECT_EQ(*engine->GetSyncConfig(), DefaultSyncConfig());
  ASSERT_TRUE(sqlite::SetSetting(engine->UserDB(), Context::Background(), "crypto_sync_config", R"({"enabled":true})"));
  EXPECT_EQ(*engine->GetSyncConfig(), (SyncConfig{.enabled = true}));  // absent keys stay zero

  // A zero interval and an empty list are normalised before storing.
  ASSERT_TRUE(engine->SaveSyncConfig({.enabled = true, .interval_minutes = 0, .timeframes = {}}));
  EXPECT_EQ(*sqlite::GetSetting(engine->UserDB(), Context::Background(), "crypto_sync_config", ""),
            R"({"enabled":true,"interval_minutes":60,"timeframes":["1d"]})");
  EXPECT_EQ(*engine->GetSyncConfig(), (SyncConfig{true, 60, {"1d"}}));
  // The loop runs at once, without callbacks, and stamps the time when it succeeds.
  ASSERT_TRUE(Eventually([&] { return !StoredLastSync().empty(); }));
  ASSERT_FALSE(api.KlineRequests().empty());
  EXPECT_EQ(api.KlineRequests()[0].Param("interval"), "1d");
}

TEST_F(SyncServiceTest, DisablingStopsTheLoopAndItsRun) {
  // The delay keeps the automatic run in flight, so disabling has a run to stop.
  api.SetDelay(seconds(30));
  auto engine = NewEngine();
  ASSERT_TRUE(engine->SaveSyncConfig({.enabled = true, .interval_minutes = 5, .timeframes = {"1d"}}));
  ASSERT_TRUE(api.server().WaitForRequests(1, seconds(10)));
  // The automatic run holds sync_.running just as a manual one does.
  EXPECT_TRUE(engine->GetSyncStatus().running);
  EXPECT_TRUE(engine->AutoSync().Active());
  ASSERT_TRUE(engine->SaveSyncConfig({.enabled = false, .interval_minutes = 5, .timeframes = {"1d"}}));
  // Active is false as soon as the save returns; the delayed run then ends through its cancelled
  // context.
  EXPECT_FALSE(engine->AutoSync().Active());
  ASSERT_TRUE(Eventually([&] { return !engine->GetSyncStatus().running; }));
  EXPECT_EQ(StoredLastSync(), "");  // a stopped run stamps nothing
  // The stored settings start the loop with the next engine; disabled, none starts.
  engine->Close();
  auto again = NewEngine();
  EXPECT_FALSE(again->AutoSync().Active());
}

TEST_F(SyncServiceTest, TimeframesRunInOrderWithTheirLookBacks) {
  auto engine = NewEngine();
  const SysSeconds before = NowSeconds();
  // "1w" has no lookback and is skipped; 1m and 1d run in list order.
  ASSERT_TRUE(engine->SaveSyncConfig({.enabled = true, .interval_minutes = 60, .timeframes = {"1m", "1w", "1d"}}));
  ASSERT_TRUE(Eventually([&] { return !StoredLastSync().empty(); }));
  const auto reqs = api.KlineRequests();
  std::vector<std::string> intervals;
  for (const auto& r : reqs) {
    // Collapses consecutive requests with the same interval, so the list shows the order of the
    // phases.
    if (intervals.empty() || intervals.back() != r.Param("interval")) intervals.push_back(r.Param("interval"));
  }
  EXPECT_EQ(intervals, (std::vector<std::string>{"1m", "1d"}));
  // Minute bars from three days back (archive files, then REST from yesterday); daily from 365.
  EXPECT_FALSE(archive.Paths().empty());
  for (const auto& p : archive.Paths()) EXPECT_THAT(p, HasSubstr("/1m/"));
  auto first_daily = std::find_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.Param("interval") == "1d"; });
  const int64_t start = std::stoll(first_daily->Param("startTime")) / 1000;
  // Within 30 s of 365 days before the save, allowing for the time between the save and the run.
  EXPECT_NEAR(static_cast<double>(start), static_cast<double>(ToUnix(before - days(365))), 30);
  auto bars = store->LoadMinuteBars(Context::Background(),
                                    {.market_id = 3, .symbol = "BTCUSDT", .start = before - days(3), .end = before});
  ASSERT_TRUE(bars);
  // Three days of minute bars is 3 × 1440 = 4320, allowing two bars either way at the edges.
  EXPECT_NEAR(static_cast<double>(bars->size()), 3.0 * 1440, 2);
}

}  // namespace
}  // namespace tamor::localengine
