// The review and chart methods through the method table: records decode by their JSON keys,
// and GetKline answers the service's data as the text it arrived as.
#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/test_util.h"
#include "engine/localengine/engine.h"
#include "tests/fakes/fake_engine_service.h"

namespace tamor::desktop {
namespace {

// The fixture holds only an engine, with no runtime and no Startup; the kline test passes its fake
// service's URL inside each request.
class AppChartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    localengine::EngineOptions o;
    o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(tmp_.path() / "keys");
    auto engine = localengine::Engine::New((tmp_.path() / "tamor-local.db").string(), std::move(o));
    ASSERT_TRUE(engine) << engine.error().message();
    engine_ = *engine;
    app_.UseEngine(engine_);
  }
  // args is JSON text and must be an array, one element per parameter.
  shell::Answer Call(const std::string& method, const std::string& args) {
    return app_.methods().Call(method, OJson::parse(args));
  }

  testing::TempDir tmp_;
  std::shared_ptr<localengine::Engine> engine_;
  App app_;
};

TEST_F(AppChartTest, KlineDataReachesTheWebApplicationAsTheTextItArrivedAs) {
  // "2.50" and "1e2" would not survive decoding and re-encoding unchanged, so matching them at 283
  // proves the text was passed on undecoded.
  const std::string data = R"({"bars": [[1700000000, 2.50, 1e2]], "symbol": "BTCUSDT"})";
  fakes::FakeEngineService svc;
  svc.ServeKline(data);
  // An account session is set on the engine first, since GetKline goes through the engine's signed
  // kline service.
  ASSERT_TRUE(engine_->SetAccountSession("sess-1"));
  const OJson req = {{"engine_url", svc.BaseURL()}, {"symbol", "btcusdt"}, {"precision", "1h"}};
  auto got = app_.methods().Call("GetKline", OJson::array({req}));
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(shell::IsRawJsonAnswer(*got));
  // EncodeReply splices the raw text after "result": byte for byte.
  EXPECT_EQ(shell::EncodeReply({{"id", 4}}, std::move(got)), R"({"id":4,"result":)" + data + "}");
  // The request body shows "btcusdt" upper-cased to "BTCUSDT", the absent start and end sent as
  // empty strings, and the keys in alphabetical order.
  EXPECT_EQ(svc.KlineCalls().at(0).body, R"({"end":"","precision":"1h","start":"","symbol":"BTCUSDT"})");

  // An engine_url of " / " counts as absent.
  auto refused = Call("GetKline", R"([{"engine_url": " / "}])");
  ASSERT_FALSE(refused);
  // With an empty first argument, the refusal encodes as just {"error": message}.
  EXPECT_EQ(shell::EncodeReply(OJson::object(), std::move(refused)), R"({"error":"engine_url required"})");
}

TEST_F(AppChartTest, DrawingsAndReviewRecordsThroughTheTable) {
  // The symbol " btcusdt " is saved and then read back as "BTCUSDT", so it is trimmed and
  // upper-cased; the drawings stay one JSON string.
  ASSERT_TRUE(Call("SaveChartDrawings", R"([" btcusdt ", "1d", "[{\"t\":1}]"])"));
  EXPECT_EQ(*Call("GetChartDrawings", R"(["BTCUSDT", "1d"])"), OJson("[{\"t\":1}]"));

  auto id = Call("CreateReviewDashboard", R"([{"name": "盘后"}])");
  ASSERT_TRUE(id) << id.error().message();
  // The doubled braces in the fmt pattern produce {{trade_date}} inside sql_text.
  auto module = Call("CreateReviewModule", fmt::format(R"([{{"dashboard_id": {}, "sql_text":
      "SELECT 1 AS n FROM daily_bars WHERE trade_date = '{{{{trade_date}}}}'", "viz": "KPI"}}])", id->get<int64_t>()));
  ASSERT_TRUE(module) << module.error().message();
  auto hide = Call("UpdateReviewModule", fmt::format(R"([{{"id": {}, "hidden": true}}])", module->get<int64_t>()));
  ASSERT_TRUE(hide) << hide.error().message();
  auto modules = Call("ListReviewModules", "[" + id->dump() + "]").value_or(OJson());
  ASSERT_EQ(modules.size(), 1u);
  // The viz was sent as "KPI" and is stored lower-case, and a module created without a title gets
  // "未命名模块".
  EXPECT_EQ(modules[0]["viz"], "kpi");
  EXPECT_EQ(modules[0]["hidden"], true);
  EXPECT_EQ(modules[0]["title"], "未命名模块");

  auto bad = Call("UpdateReviewModule", R"([{"id": 1, "hidden": "yes"}])");
  ASSERT_FALSE(bad);
  // A decode error names the method, the argument index, the record and the field.
  EXPECT_EQ(bad.error().message(),
            "UpdateReviewModule.arg0: json: cannot unmarshal string into field ReviewModuleInput.hidden of type bool");
  auto dashboards = Call("ListReviewDashboards", "[]").value_or(OJson());
  // Two dashboards exist, the one created here being second, so the engine already held one before
  // this test.
  ASSERT_EQ(dashboards.size(), 2u);
  EXPECT_EQ(dashboards[1]["name"], "盘后");
  EXPECT_EQ(Call("ListReviewLibrary", "[]")->size(), 9u);
}

}  // namespace
}  // namespace tamor::desktop
