// The synchronisation methods through the method table: a manual run's events, the settings
// file's proxy, the status mapping and the automatic settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/test_util.h"
#include "engine/localengine/engine.h"
#include "engine/testing/memory_market_store.h"
#include "tests/fakes/fake_exchange.h"

namespace tamor::desktop {
namespace {

using testing::FakeRuntime;
using testing::TempDir;

// Starts the App on the fake runtime and the data folder, then builds an engine under "sync" that
// holds a memory market store with one symbol and points at the fake exchange API and archive.
// UseEngine hands this engine to the App.
class AppSyncTest : public ::testing::Test {
 protected:
  AppSyncTest() : data_(tmp_.path()), log_(data_.File("error.log")) {
    // One symbol, so a daily run reports a progress of 1 of 1.
    store_->AddSymbol({.market_id = 3, .code = "BTCUSDT", .name = "BTC/USDT", .exchange = "BINANCE"});
    app_.Startup(&runtime_, data_, log_, std::make_shared<sqlite::FileKeyStore>(data_.path()));
    localengine::EngineOptions o;
    o.market_store = store_;
    o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(tmp_.path() / "keys");
    o.sync_api_url = api_.BaseURL();
    o.sync_archive_url = archive_.BaseURL();
    auto engine = localengine::Engine::New((tmp_.path() / "sync" / "tamor-local.db").string(), std::move(o));
    EXPECT_TRUE(engine) << (engine ? "" : engine.error().message());
    if (engine) app_.UseEngine(*engine);
  }

  // With no arguments given, the call gets an empty array.
  shell::Answer Call(const std::string& method, OJson args = OJson::array()) {
    return app_.methods().Call(method, args);
  }
  // The events of one name, waiting until a "syncDone" arrived (20 s at most).
  std::vector<OJson> Events(const std::string& name) {
    // 2000 polls of 10 ms make up the 20 s. If no "syncDone" arrives, the events gathered so far
    // are returned and the test's checks fail.
    for (int i = 0; i < 2000; ++i) {
      bool done = false;
      for (const auto& [n, p] : runtime_.events()) done = done || n == "syncDone";
      if (done) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return runtime_.events(name);
  }

  TempDir tmp_;
  DataDir data_;
  ErrorLog log_;
  FakeRuntime runtime_;
  std::shared_ptr<tamor::testing::MemoryMarketStore> store_ = std::make_shared<tamor::testing::MemoryMarketStore>();
  fakes::FakeExchangeAPI api_;
  fakes::FakeArchive archive_;
  App app_;
};

TEST_F(AppSyncTest, AManualRunSendsItsEventsThroughTheSettingsProxy) {
  fakes::FakeProxy proxy;
  auto c = app_.GetConfig();
  c.proxy_url = proxy.URL();
  ASSERT_TRUE(app_.SaveConfig(c));
  // An idle status with no last sync and no error holds only "status", because empty fields are
  // left out.
  EXPECT_EQ(*Call("GetSyncStatus"), OJson({{"status", "idle"}}));
  // "exchange" is accepted and has no effect on the run.
  ASSERT_TRUE(Call("TriggerSync", OJson::parse(R"([{"exchange": "binance", "sync_type": "daily"}])")));
  auto done = Events("syncDone");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], OJson::parse(R"({"sync_type": "daily", "error": ""})"));
  auto logs = Events("syncLog");
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0].at("level"), "info");
  EXPECT_EQ(logs[0].at("time").get<std::string>().size(), 8u);
  auto prog = Events("syncProgress");
  ASSERT_EQ(prog.size(), 1u);
  EXPECT_EQ(prog[0], OJson::parse(R"({"sync_type": "daily", "symbol": "BTCUSDT", "current": 1, "total": 1})"));
  // The fake proxy saw one target, so the run used the proxy from the settings file.
  EXPECT_EQ(proxy.Targets().size(), 1u);
  auto st = *Call("GetSyncStatus");
  EXPECT_EQ(st.at("status"), "idle");
  // After a run, last_sync is set (19 characters) while the status is back to idle.
  EXPECT_EQ(st.at("last_sync").get<std::string>().size(), 19u);
}

TEST_F(AppSyncTest, AFailedRunReadsAsError) {
  // The only symbol fails with HTTP 500, so every symbol failed; the error reaches both "syncDone"
  // and GetSyncStatus.
  api_.FailPair("BTCUSDT", 500, "down");
  ASSERT_TRUE(Call("TriggerSync", OJson::parse(R"([{"sync_type": "daily"}])")));
  auto done = Events("syncDone");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].at("error"), "REST API: 全部 1 个标的同步失败");
  EXPECT_EQ(*Call("GetSyncStatus"), OJson::parse(R"({"status": "error", "error": "REST API: 全部 1 个标的同步失败"})"));

}

TEST_F(AppSyncTest, AStoppedRunEndsWithoutError) {
  // The 30 s delay keeps the run in flight. Waiting for its first request makes sure the status
  // reads "running".
  api_.SetDelay(std::chrono::seconds(30));
  ASSERT_TRUE(Call("TriggerSync", OJson::parse(R"([{"sync_type": "daily"}])")));
  ASSERT_TRUE(api_.server().WaitForRequests(1, std::chrono::seconds(10)));
  EXPECT_EQ(Call("GetSyncStatus")->at("status"), "running");
  // A second run is refused while one is going.
  auto again = Call("TriggerSync", OJson::parse(R"([{"sync_type": "daily"}])"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "sync already running");
  // The stopped run ends with a canceled error, which is mapped to an empty error. The status then
  // falls back to idle with no error kept.
  ASSERT_TRUE(Call("StopSync"));
  auto done = Events("syncDone");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], OJson::parse(R"({"sync_type": "daily", "error": ""})"));
  EXPECT_EQ(*Call("GetSyncStatus"), OJson({{"status", "idle"}}));
}

TEST_F(AppSyncTest, SettingsRoundTrip) {
  EXPECT_EQ(*Call("GetSyncConfig"), OJson::parse(R"({"enabled": false, "interval_minutes": 60, "timeframes": ["1d"]})"));
  // An interval of -5 reads back as the default 60, and the given timeframes are kept.
  ASSERT_TRUE(Call("SaveSyncConfig", OJson::parse(R"([{"enabled": false, "interval_minutes": -5, "timeframes": ["1h", "4h"]}])")));
  EXPECT_EQ(*Call("GetSyncConfig"), OJson::parse(R"({"enabled": false, "interval_minutes": 60, "timeframes": ["1h", "4h"]})"));
  // A string for the bool "enabled" is refused.
  auto bad = Call("SaveSyncConfig", OJson::parse(R"([{"enabled": "yes"}])"));
  ASSERT_FALSE(bad);
}

}  // namespace
}  // namespace tamor::desktop
