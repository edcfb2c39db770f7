// The monitor-task and holdings-ledger methods through the method table, over an engine
// without a market store (as the program ships).
#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/test_util.h"
#include "engine/data/sqlite/secret_store.h"
#include "engine/localengine/engine.h"

namespace tamor::desktop {
namespace {

// Builds an engine on a database in a temporary folder and sets no market_store, so every market-3
// scan has to fail.
class AppMonitorTest : public ::testing::Test {
 protected:
  AppMonitorTest() {
    localengine::EngineOptions o;
    // Secrets of the user database go to a key file inside the temporary folder, so nothing
    // outside it is touched.
    o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(tmp_.path() / "keys");
    // No loop scans here: the table's answers are what is tried.
    o.monitor_sleep = [](const Context& ctx, std::chrono::seconds) { return ctx.SleepFor(std::chrono::hours(1)); };
    auto engine = localengine::Engine::New((tmp_.path() / "tamor-local.db").string(), std::move(o));
    EXPECT_TRUE(engine) << (engine ? "" : engine.error().message());
    // The engine is handed over only if it was created; after a failed New the expectation above
    // has already printed the message.
    if (engine) app_.UseEngine(*engine);
  }
  // Parses the JSON text as the argument array and calls the method. A failure is recorded and
  // answers a null OJson, so the test goes on to its later checks.
  OJson Ok(const std::string& method, const std::string& args) {
    auto got = app_.methods().Call(method, OJson::parse(args));
    EXPECT_TRUE(got) << method << ": " << got.error().message();
    return got ? *got : OJson();
  }
  // Mirror of Ok: a success is recorded and answers "", and a failure answers its message.
  std::string Err(const std::string& method, const std::string& args) {
    auto got = app_.methods().Call(method, OJson::parse(args));
    EXPECT_FALSE(got) << method << ": " << got->dump();
    return got ? "" : got.error().message();
  }

  testing::TempDir tmp_;
  App app_;
};

TEST_F(AppMonitorTest, TasksAndHoldingsTravelByTheirKeys) {
  const OJson id = Ok("CreateMonitorTask", R"([{"name":"coins","symbols":["BTCUSDT"],"market_id":3,
      "sdl_strategy":{"components":{},"strategy_name":"x"},"auto_start":false}])");
  ASSERT_TRUE(id.is_string());
  const std::string id_args = "[" + id.dump() + "]";
  OJson list = Ok("ListMonitorTasks", "[]");
  // Creating a task also adds a holdings monitor, so two tasks are listed. Their order is not
  // fixed, so the created one is picked by id.
  ASSERT_EQ(list.size(), 2u) << "with its holdings monitor";
  const OJson& task = list[0].at("id") == id ? list[0] : list[1];
  EXPECT_EQ(task.at("status"), "stopped");
  EXPECT_EQ(task.at("symbols"), OJson::parse(R"(["BTCUSDT"])"));
  // The create arguments give no interval, so 900 is the value the engine fills in.
  EXPECT_EQ(task.at("interval_sec"), 900);

  // Start and stop operations answer null, the JSON form of a Status without a value.
  EXPECT_EQ(Ok("StartMonitorTask", id_args), OJson(nullptr));
  EXPECT_EQ(Ok("StopAllMonitorTasks", "[]"), OJson(nullptr));
  EXPECT_EQ(Ok("StartAllMonitorTasks", "[]"), OJson(nullptr));
  EXPECT_EQ(Ok("StopMonitorTask", id_args), OJson(nullptr));
  EXPECT_EQ(Err("UpdateMonitorTask", R"([{"id":"nope"}])"), "task not found");
  const std::string upd = R"([{"id":)" + id.dump() + R"(,"name":"renamed","symbols":["ETHUSDT"],"market_id":3}])";
  EXPECT_EQ(Ok("UpdateMonitorTask", upd), OJson(nullptr));

  // The buy names the task, and the holding takes its strategy_name from the task's current name.
  // That is why "renamed" shows that the update above took effect.
  const std::string buy = R"([{"task_id":)" + id.dump() + R"(,"symbol":"ETHUSDT","price":2.5,"source":"live"}])";
  const OJson holding = Ok("ConfirmBuy", buy);
  EXPECT_EQ(holding.at("entry_price"), 2.5);
  EXPECT_EQ(holding.at("source"), "live");
  EXPECT_EQ(holding.at("strategy_name"), "renamed");
  const std::string hid = holding.at("id").dump();
  // An integer price of 2 reads back as the entry price 2.0.
  EXPECT_EQ(Ok("UpdateHoldingCost", R"([{"holding_id":)" + hid + R"(,"price":2}])").at("entry_price"), 2.0);
  // A hit_id of 0 counts as missing.
  EXPECT_EQ(Err("ConfirmAdd", R"([{"hit_id":0}])"), "hit_id is required");
  EXPECT_EQ(Ok("ConfirmSell", R"([{"holding_id":)" + hid + "}]").at("exit_reason"), "manual");
  // An empty filter still lists the one holding, although it was sold on the line above.
  EXPECT_EQ(Ok("ListHoldings", R"([""])").size(), 1u);
  EXPECT_EQ(Err("ClearHoldings", R"(["all"])"), "status must be open or closed");
  // Only the closed holding is removed, and the call answers the count, 1.
  EXPECT_EQ(Ok("ClearHoldings", R"(["closed"])"), 1);

  // Without a market store a market-3 scan fails, and says why in the task.
  EXPECT_EQ(Err("RunMonitorOnce", R"(["nope"])"), "task not found");
  // The failed scan still counts as a run: run_count becomes 1 and last_error keeps the message.
  EXPECT_EQ(Err("RunMonitorOnce", id_args), "local market store unavailable in this build");
  list = Ok("ListMonitorTasks", "[]");
  const OJson& scanned = list[0].at("id") == id ? list[0] : list[1];
  EXPECT_EQ(scanned.at("last_error"), "local market store unavailable in this build");
  EXPECT_EQ(scanned.at("run_count"), 1);
  // The arguments are the task id and 0; the task has no hits.
  EXPECT_EQ(Ok("GetMonitorHits", "[" + id.dump() + ",0]"), OJson::array());
  EXPECT_EQ(Ok("ClearMonitorHits", "[0]"), 0);

  EXPECT_EQ(Ok("DeleteMonitorTask", id_args), OJson(nullptr));
  // After the delete the list is empty, so the holdings monitor went with its task.
  EXPECT_EQ(Ok("ListMonitorTasks", "[]"), OJson::array());
}

}  // namespace
}  // namespace tamor::desktop
