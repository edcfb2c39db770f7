// The notification settings, the connection test and the account session through the method
// table, over an engine of its own.
#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/test_util.h"
#include "engine/data/sqlite/settings.h"
#include "engine/localengine/engine.h"
#include "engine/remote/endpoints.h"
#include "tests/fakes/fake_website.h"

namespace tamor::desktop {
namespace {

// Keeps the engine in engine_ as well, so the tests can write its settings and read its session
// token directly.
class AppNotifyTest : public ::testing::Test {
 protected:
  AppNotifyTest() {
    localengine::EngineOptions o;
    o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(tmp_.path() / "keys");
    auto engine = localengine::Engine::New((tmp_.path() / "tamor-local.db").string(), std::move(o));
    EXPECT_TRUE(engine) << (engine ? "" : engine.error().message());
    if (engine) engine_ = *engine;
    app_.UseEngine(engine_);
  }

  // Returns the raw Answer, so a test can check either the value or the error message.
  shell::Answer Call(const std::string& method, const char* args) {
    return app_.methods().Call(method, OJson::parse(args));
  }

  testing::TempDir tmp_;
  std::shared_ptr<localengine::Engine> engine_;
  App app_;
};

TEST_F(AppNotifyTest, SettingsRoundTripWithTheirSecretsInTheClear) {
  auto got = Call("GetMonitorNotificationConfig", "[]");
  ASSERT_TRUE(got) << got.error().message();
  // With nothing saved, every channel is disabled and every watch field is an empty string or an
  // empty array.
  EXPECT_EQ(*got, OJson::parse(R"({"feishu":{"enabled":false},"dingtalk":{"enabled":false},"wecom":{"enabled":false},
                                   "watch":{"pool":"","interval":"","channels":[],"symbols":""}})"));

  // Only feishu and watch are given, and watch leaves out interval and symbols.
  auto saved = Call("SaveMonitorNotificationConfig", R"([{"feishu":{"enabled":true,
      "webhook_url":"https://open.feishu.cn/open-apis/bot/v2/hook/abc","bot_token":"t1"},
      "watch":{"pool":"favorites","channels":["feishu"]}}])");
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, OJson(nullptr));
  got = Call("GetMonitorNotificationConfig", "[]");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->at("feishu"), OJson::parse(R"({"enabled":true,
      "webhook_url":"https://open.feishu.cn/open-apis/bot/v2/hook/abc","bot_token":"t1"})"));
  // Left-out watch fields read back as empty values; the URL and token of the saved channel come
  // back as they were written.
  EXPECT_EQ(got->at("watch"), OJson::parse(R"({"pool":"favorites","interval":"","channels":["feishu"],"symbols":""})"));

  // A string where a bool belongs is refused. The message names the method, the argument index and
  // the field.
  auto bad = Call("SaveMonitorNotificationConfig", R"([{"feishu":{"enabled":"yes"}}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "SaveMonitorNotificationConfig.arg0: json: cannot unmarshal string into field ChannelConfig.enabled of type bool");
}

TEST_F(AppNotifyTest, ConnectionTestsAndTheSession) {
  // wecom is not a supported test channel. wechat is supported but needs an account session first.
  auto st = Call("TestMonitorNotification", R"(["wecom"])");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "unsupported channel: wecom");
  st = Call("TestMonitorNotification", R"(["wechat"])");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "wechat notify: not logged in");

  fakes::FakeWebsite site;
  site.SetSessionToken("sess-1");
  site.ServeWeChatNotify(std::string(remote::kWeChatDigestTemplateID));
  // Points the engine's website_url setting at the fake site, so the wechat test reaches it.
  ASSERT_TRUE(sqlite::SetSetting(engine_->UserDB(), Context::Background(), "website_url", site.BaseURL()));
  // The token is given with spaces around it; the next check shows that the engine stores it
  // trimmed.
  auto set = Call("SetAccountSession", R"([" sess-1 "])");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(engine_->AccountSessionToken(), "sess-1");
  st = Call("TestMonitorNotification", R"(["wechat"])");
  ASSERT_TRUE(st) << st.error().message();
  // Exactly one request reached the site, and it carried the session as a bearer token.
  ASSERT_EQ(site.server().RequestCount(), 1u);
  EXPECT_EQ(site.server().Requests()[0].Header("Authorization"), "Bearer sess-1");

  // Logging out.
  ASSERT_TRUE(Call("SetAccountSession", R"([""])"));
  // Setting an empty session clears the stored token.
  EXPECT_EQ(engine_->AccountSessionToken(), "");
}

}  // namespace
}  // namespace tamor::desktop
