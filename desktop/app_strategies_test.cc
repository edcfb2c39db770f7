// The strategy and backtest-history methods through the method table, over an engine without
// a market store (as the program ships).
#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/test_util.h"
#include "engine/data/sqlite/secret_store.h"
#include "engine/localengine/engine.h"

namespace tamor::desktop {
namespace {

// Builds an engine on a temporary database with no market store; the backtest is saved directly,
// so no market data is needed.
class AppStrategiesTest : public ::testing::Test {
 protected:
  AppStrategiesTest() {
    localengine::EngineOptions o;
    o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(tmp_.path() / "keys");
    auto engine = localengine::Engine::New((tmp_.path() / "tamor-local.db").string(), std::move(o));
    EXPECT_TRUE(engine) << (engine ? "" : engine.error().message());
    if (engine) app_.UseEngine(*engine);
  }
  // Takes a const char*, so arguments built as strings are passed through c_str().
  OJson Ok(const std::string& method, const char* args) {
    auto got = app_.methods().Call(method, OJson::parse(args));
    EXPECT_TRUE(got) << method << ": " << got.error().message();
    return got ? *got : OJson();
  }
  std::string Err(const std::string& method, const char* args) {
    auto got = app_.methods().Call(method, OJson::parse(args));
    EXPECT_FALSE(got) << method << ": " << got->dump();
    return got ? "" : got.error().message();
  }

  testing::TempDir tmp_;
  App app_;
};

TEST_F(AppStrategiesTest, RecordsTravelByTheirKeys) {
  const OJson id = Ok("CreateStrategy", R"([{"name":"s","description":"d","sdl_json":"[1, 2]"}])");
  // Strategy ids are integers, while monitor task ids are strings.
  ASSERT_TRUE(id.is_number_integer());
  const std::string id_text = id.dump();
  const std::string get_args = "[" + id_text + "]";

  OJson rec = Ok("GetStrategy", get_args.c_str());
  // sdl_json is stored as the given text, with the space kept.
  EXPECT_EQ(rec.at("sdl_json"), "[1, 2]");
  // Before any backtest the record carries no statistics keys.
  EXPECT_FALSE(rec.contains("win_rate"));
  EXPECT_FALSE(rec.contains("best_trade"));
  // An unknown id answers null rather than an error.
  EXPECT_EQ(Ok("GetStrategy", "[999]"), OJson(nullptr)) << "unknown: null, no error";
  EXPECT_EQ(Ok("ListStrategies", "[]").size(), 1u);

  // "{" is not valid JSON and is refused.
  EXPECT_EQ(Err("CreateStrategy", R"([{"name":"s","sdl_json":"{"}])"), "invalid sdl_json");
  EXPECT_EQ(Err("UpdateStrategy", R"([{"name":"s"}])"), "id is required");
  // An id of 0 counts as missing, the same as an absent id.
  EXPECT_EQ(Err("UpdateStrategyBacktestStats", R"([0, {}])"), "id is required");
  EXPECT_EQ(Err("DeleteStrategy", "[]"), "id is required");

  // A saved run writes its statistics to the strategy named by id; the list has no texts.
  const std::string save = R"([{"mode":"linear","market_id":3,"strategy_id":)" + id_text +
                           R"(,"strategy_name":"other","start_date":"2024-01-01","end_date":"2024-01-10",)"
                           R"("config_json":"{}","result_json":"{\"total_return_pct\":4,\"win_rate_pct\":50}"}])";
  const OJson hid = Ok("SaveBacktestHistory", save.c_str());
  rec = Ok("GetStrategy", get_args.c_str());
  // total_return_pct 4 becomes max_return 4.0, and win_rate_pct 50 becomes win_rate 50.0.
  EXPECT_EQ(rec.at("max_return"), 4.0);
  EXPECT_EQ(rec.at("win_rate"), 50.0);
  EXPECT_TRUE(rec.contains("best_trade"));
  const OJson list = Ok("ListBacktestHistory", "[]");
  ASSERT_EQ(list.size(), 1u);
  // List entries leave out the result text and the strategy id; GetBacktestHistory below returns
  // the full text.
  EXPECT_FALSE(list[0].contains("result_json"));
  EXPECT_FALSE(list[0].contains("strategy_id"));
  const std::string hid_args = "[" + hid.dump() + "]";
  EXPECT_EQ(Ok("GetBacktestHistory", hid_args.c_str()).at("result_json"), R"({"total_return_pct":4,"win_rate_pct":50})");

  // last_backtest_at is 7 and sharpe is 1.5; the check below shows that the update replaces the
  // whole card instead of merging into it.
  const std::string stats = "[" + id_text + R"(, {"last_backtest_at": 7, "sharpe": 1.5}])";
  EXPECT_EQ(Ok("UpdateStrategyBacktestStats", stats.c_str()), OJson(nullptr));
  rec = Ok("GetStrategy", get_args.c_str());
  EXPECT_EQ(rec.at("sharpe"), 1.5);
  EXPECT_FALSE(rec.contains("best_trade")) << "the card is emptied";

  EXPECT_EQ(Ok("DeleteBacktestHistory", hid_args.c_str()), OJson(nullptr));
  // A deleted history record reads back as null.
  EXPECT_EQ(Ok("GetBacktestHistory", hid_args.c_str()), OJson(nullptr));
  EXPECT_EQ(Ok("DeleteStrategy", get_args.c_str()), OJson(nullptr));
  EXPECT_EQ(Ok("ListStrategies", "[]"), OJson::array());
}

}  // namespace
}  // namespace tamor::desktop
