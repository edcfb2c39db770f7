/*
 * Tests the engine's notification settings and alerts against a temporary user database with a
 * file key store, a fake robot server and a fake website. SetUp builds a fresh engine for each
 * test. Open can rebuild it over the same directory with robots on this machine refused. Raw and
 * PutRaw read and write the stored setting text directly, so tests can check what is kept at rest
 * and plant older or damaged records. The tests cover the zero record, protection and migration of
 * webhook addresses and robot tokens, how a save merges the watch preferences, test messages per
 * channel, the account session, the WeChat digest and the parsing of channel lists.
 */
#include "engine/localengine/notification.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/data/sqlite/secret_store.h"
#include "engine/data/sqlite/settings.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/test_support.h"
#include "engine/remote/endpoints.h"
#include "tests/fakes/fake_robot.h"
#include "tests/fakes/fake_website.h"

namespace tamor::localengine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One background context, used by every direct database call the fixture makes.
const Context kBg = Context::Background();
// Marker texts placed inside addresses and tokens, so the tests can check by substring that
// neither shows up at rest or in an error message.
const std::string kHookSecret = "HOOK-SECRET-0123";
const std::string kBotToken = "BOT-TOKEN-4567";

class NotificationTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(true); }

  // Rebuilds the engine on the same directory, so the database and key files carry over between
  // calls. loopback_robots decides whether webhook addresses naming this machine are accepted, and
  // the fake robot needs that. The clock is pinned to kSentAt so the digest's time can be compared
  // exactly.
  void Open(bool loopback_robots) {
    // The old engine is released before a new one opens the same database file.
    engine_.reset();
    EngineOptions o;
    o.allow_loopback_webhooks = loopback_robots;
    o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(dir_.path() / "keys");
    o.user_db.clock = [] { return kSentAt; };
    auto e = Engine::New((dir_.path() / "tamor-local.db").string(), std::move(o));
    ASSERT_TRUE(e) << e.error().message();
    engine_ = *e;
  }

  // The setting's text as it is at rest.
  std::string Raw(std::string_view key) {
    // Reads the value column as stored, without the engine's decoding.
    auto v = engine_->UserDB().QueryOne(kBg, "SELECT value FROM app_settings WHERE key = ?1", {key},
                                        [](const sqlite::Row& r) { return r.Text(0); });
    EXPECT_TRUE(v);
    // A failed query, a missing row and a null value all come back as the empty text.
    return v && *v ? **v : "";
  }
  void PutRaw(std::string_view key, std::string_view value) {
    // INSERT OR REPLACE overwrites whatever record is there, so the next engine read sees exactly
    // this text.
    ASSERT_TRUE(engine_->UserDB().Run(kBg, "INSERT OR REPLACE INTO app_settings (key, value, updated_at) VALUES (?1, ?2, 0)",
                                      {key, value}));
  }

  static inline const SysSeconds kSentAt = FromUnix(1717381230);  // 2024-06-03T02:20:30Z
  TempDir dir_;
  std::shared_ptr<Engine> engine_;
};

// Feishu is enabled and carries a token and chat id. Dingtalk is disabled but its address holds
// the marker, which shows that disabled channels are protected too. The watch preferences are all
// set and wecom stays zero.
MonitorNotificationConfig Sample(std::string feishu_url) {
  MonitorNotificationConfig c;
  c.feishu = {.enabled = true, .webhook_url = std::move(feishu_url), .bot_token = kBotToken, .chat_id = "oc_1"};
  c.dingtalk = {.enabled = false, .webhook_url = "https://oapi.dingtalk.com/robot/send?access_token=" + kHookSecret};
  c.watch = {.pool = "favorites", .interval = "5m", .channels = {"feishu", "wechat"}, .symbols = "600000"};
  return c;
}

TEST_F(NotificationTest, NothingStoredIsTheZeroRecord) {
  auto c = engine_->GetMonitorNotificationConfig();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(*c, MonitorNotificationConfig{});
  // A zero channel serialises as just "enabled", with empty address, token and chat id left out,
  // while watch keeps all four keys with empty values.
  EXPECT_EQ(DumpJson(ToJson(*c)),
            R"({"feishu":{"enabled":false},"dingtalk":{"enabled":false},"wecom":{"enabled":false},)"
            R"("watch":{"pool":"","interval":"","channels":[],"symbols":""}})");
}

TEST_F(NotificationTest, SecretsAreProtectedAtRestAndReadBackClear) {
  const auto cfg = Sample("https://open.feishu.cn/open-apis/bot/v2/hook/" + kHookSecret);
  ASSERT_TRUE(engine_->SaveMonitorNotificationConfig(cfg));
  const std::string raw = Raw(kMonitorNotificationsKey);
  EXPECT_THAT(raw, Not(HasSubstr(kHookSecret)));
  EXPECT_THAT(raw, Not(HasSubstr(kBotToken)));
  // The whole address is protected, its host included, not only the token inside it.
  EXPECT_THAT(raw, Not(HasSubstr("open.feishu.cn")));
  EXPECT_THAT(raw, HasSubstr(R"("webhook_url":"enc:v1:)"));
  // Only webhook_url and bot_token are protected, so chat_id and the watch preferences stay
  // readable at rest.
  EXPECT_THAT(raw, HasSubstr(R"("chat_id":"oc_1")"));      // no secret
  EXPECT_THAT(raw, HasSubstr(R"("pool":"favorites")"));
  auto back = engine_->GetMonitorNotificationConfig();
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, cfg);

  // A protected value moved to another field does not reveal, and the error holds no secret.
  auto j = ParseJson(raw);
  ASSERT_TRUE(j);
  (*j)["dingtalk"]["bot_token"] = (*j)["feishu"]["bot_token"];
  PutRaw(kMonitorNotificationsKey, j->dump());
  back = engine_->GetMonitorNotificationConfig();
  ASSERT_FALSE(back);
  EXPECT_THAT(back.error().message(), HasSubstr("monitor_notifications dingtalk.bot_token: "));
  EXPECT_THAT(back.error().message(), Not(HasSubstr(kBotToken)));
}

TEST_F(NotificationTest, ClearValuesOfAnEarlierVersionAreReadAndMoved) {
  const std::string hook = "https://oapi.dingtalk.com/robot/send?access_token=" + kHookSecret;
  // A record an earlier version wrote, with dingtalk's address and token in the clear.
  PutRaw(kMonitorNotificationsKey,
         R"({"feishu":{"enabled":false},"dingtalk":{"enabled":true,"webhook_url":")" + hook +
             R"(","bot_token":")" + kBotToken + R"("},"wecom":{"enabled":false},"watch":{"pool":"p"}})");
  auto c = engine_->GetMonitorNotificationConfig();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->dingtalk.webhook_url, hook);
  EXPECT_EQ(c->dingtalk.bot_token, kBotToken);
  EXPECT_EQ(c->watch.pool, "p");
  // The read itself rewrote the record, so the clear values no longer appear at rest.
  const std::string raw = Raw(kMonitorNotificationsKey);
  EXPECT_THAT(raw, Not(HasSubstr(kHookSecret)));
  EXPECT_THAT(raw, Not(HasSubstr(kBotToken)));
  // A second read decodes the protected form the first read wrote and yields the same record.
  auto again = engine_->GetMonitorNotificationConfig();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *c);
}

// The watch preferences are kept when the new ones have an empty pool and no channels; interval
// and symbols alone do not count. The channel configs are always replaced.
TEST_F(NotificationTest, SaveKeepsTheWatchPreferencesUnlessNewOnesAreGiven) {
  ASSERT_TRUE(engine_->SaveMonitorNotificationConfig(Sample("https://open.feishu.cn/hook/a")));
  const MonitorWatchPrefs stored_watch = Sample("").watch;

  // The signal centre saving a robot sends no pool and no channels: the channels change, the
  // preferences stay.
  MonitorNotificationConfig robot_only;
  robot_only.dingtalk = {.enabled = true, .webhook_url = "https://oapi.dingtalk.com/robot/send?access_token=b"};
  robot_only.watch = {.interval = "1m", .symbols = "x"};
  ASSERT_TRUE(engine_->SaveMonitorNotificationConfig(robot_only));
  auto c = engine_->GetMonitorNotificationConfig();
  ASSERT_TRUE(c);
  // robot_only left feishu at its zero value, so the stored feishu config is gone.
  EXPECT_EQ(c->feishu, notify::ChannelConfig{});
  EXPECT_EQ(c->dingtalk, robot_only.dingtalk);
  EXPECT_EQ(c->watch, stored_watch);

  // A pool, or channels alone, replace them.
  MonitorNotificationConfig with_channels = robot_only;
  // Channels alone replace the whole watch record, so the stored pool "favorites" is cleared too.
  with_channels.watch = {.channels = {"dingtalk"}};
  ASSERT_TRUE(engine_->SaveMonitorNotificationConfig(with_channels));
  EXPECT_EQ(engine_->GetMonitorNotificationConfig()->watch, with_channels.watch);
  MonitorNotificationConfig with_pool = robot_only;
  with_pool.watch = {.pool = "all"};
  ASSERT_TRUE(engine_->SaveMonitorNotificationConfig(with_pool));
  EXPECT_EQ(engine_->GetMonitorNotificationConfig()->watch, with_pool.watch);
}

TEST_F(NotificationTest, UnreadableSettingsFailReadsAndAreOverwrittenBySave) {
  PutRaw(kMonitorNotificationsKey, "{not json");
  auto c = engine_->GetMonitorNotificationConfig();
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().message(), HasSubstr("invalid json"));
  // The connection test reads the same setting first, so it fails with the very same message
  // before any channel check.
  auto st = engine_->TestMonitorNotification("feishu");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), c.error().message());

  // Valid JSON with a field of the wrong type also fails the read.
  PutRaw(kMonitorNotificationsKey, R"({"feishu":{"enabled":"yes"}})");
  EXPECT_FALSE(engine_->GetMonitorNotificationConfig());

  const auto cfg = Sample("https://open.feishu.cn/hook/a");
  // A save still succeeds over a damaged record, and the record it writes reads back whole.
  ASSERT_TRUE(engine_->SaveMonitorNotificationConfig(cfg));
  auto back = engine_->GetMonitorNotificationConfig();
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, cfg);
}

TEST_F(NotificationTest, TestMessageOnTheRobotChannels) {
  fakes::FakeRobot robot;
  const std::string hook = robot.URL("/feishu/open-apis/bot/v2/hook/" + kHookSecret);
  ASSERT_TRUE(engine_->SaveMonitorNotificationConfig(Sample(hook)));

  ASSERT_TRUE(engine_->TestMonitorNotification("feishu"));
  ASSERT_EQ(robot.server().RequestCount(), 1u);
  // The title and the body are joined by a newline into one text message.
  EXPECT_EQ(robot.server().Requests()[0].body,
            R"({"content":{"text":"岚桉量化 · 连接测试\n通知服务连接成功。"},"msg_type":"text"})");

  struct Case {
    const char* channel;
    const char* want;
  };
  // Each refusal happens without a send. An unknown or wrongly cased name is unsupported, a
  // disabled robot is refused by its display name, and wechat fails here because no session token
  // has been set yet.
  const Case refused[] = {
      {"wecom", "unsupported channel: wecom"},
      {"WECHAT", "unsupported channel: WECHAT"},  // only the exact name is the WeChat digest
      {"dingtalk", "钉钉 channel is disabled"},
      {"wechat", "wechat notify: not logged in"},
  };
  for (const Case& c : refused) {
    auto st = engine_->TestMonitorNotification(c.channel);
    ASSERT_FALSE(st) << c.channel;
    EXPECT_EQ(st.error().message(), c.want);
  }

  // The robot's refusal names the status, never the address.
  robot.Answer(500, "robot down", "text/plain");
  auto st = engine_->TestMonitorNotification("feishu");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "notify HTTP 500: robot down");
  // Nor does a robot that cannot be reached.
  ASSERT_TRUE(engine_->SaveMonitorNotificationConfig(Sample("http://127.0.0.1:1/feishu/hook/" + kHookSecret)));
  st = engine_->TestMonitorNotification("feishu");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), HasSubstr("http post feishu webhook: "));
  EXPECT_THAT(st.error().message(), Not(HasSubstr(kHookSecret)));

  // An engine that does not allow robots on this machine refuses the address before sending.
  Open(false);
  const size_t seen = robot.server().RequestCount();
  ASSERT_TRUE(engine_->SaveMonitorNotificationConfig(Sample(hook)));
  st = engine_->TestMonitorNotification("feishu");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "feishu bot address must not name this machine");
  EXPECT_EQ(robot.server().RequestCount(), seen);
}

TEST_F(NotificationTest, AccountSessionIsTrimmedAndProtected) {
  // A user who never logged in reads as the empty token.
  EXPECT_EQ(engine_->AccountSessionToken(), "");
  ASSERT_TRUE(engine_->SetAccountSession("  sess-token-89 \n"));
  EXPECT_EQ(engine_->AccountSessionToken(), "sess-token-89");
  const std::string raw = Raw(sqlite::kAccountSessionTokenKey);
  EXPECT_THAT(raw, Not(HasSubstr("sess-token-89")));
  // The token is trimmed of surrounding whitespace before it is protected.
  EXPECT_TRUE(sqlite::IsProtectedText(raw));
  // Logging out stores the empty token.
  ASSERT_TRUE(engine_->SetAccountSession(""));
  EXPECT_EQ(engine_->AccountSessionToken(), "");
  // The empty token is stored as the empty text, not in protected form.
  EXPECT_EQ(Raw(sqlite::kAccountSessionTokenKey), "");
  // A token an earlier version stored in the clear is still read.
  PutRaw(sqlite::kAccountSessionTokenKey, " old-clear ");
  // A clear value read back is trimmed the same way.
  EXPECT_EQ(engine_->AccountSessionToken(), "old-clear");
  // A closed database reads as logged out, and its write error holds no token.
  ASSERT_TRUE(engine_->Close());
  // A closed engine cannot read the setting and reports the empty token rather than an error.
  EXPECT_EQ(engine_->AccountSessionToken(), "");
  auto st = engine_->SetAccountSession("new-token-77");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), Not(HasSubstr("new-token-77")));
}

TEST_F(NotificationTest, WeChatDigestThroughTheWebsite) {
  fakes::FakeWebsite site;
  site.SetSessionToken("sess-token-89");
  site.ServeWeChatNotify(std::string(remote::kWeChatDigestTemplateID));
  // The stored website address has padding spaces and a trailing slash, which WebsiteBaseURL
  // strips.
  ASSERT_TRUE(sqlite::SetSetting(engine_->UserDB(), kBg, kWebsiteURLKey, "  " + site.BaseURL() + "/ "));
  EXPECT_EQ(engine_->WebsiteBaseURL(), site.BaseURL());

  // Logged out (never, then after a logout): nothing is sent.
  EXPECT_EQ(engine_->SendWechatSignalDigest(kBg, 2, 3).error().message(), "wechat notify: not logged in");
  ASSERT_TRUE(engine_->SetAccountSession("x"));
  // A session of spaces trims to empty, which counts as logged out again.
  ASSERT_TRUE(engine_->SetAccountSession(" "));
  EXPECT_EQ(engine_->SendWechatSignalDigest(kBg, 2, 3).error().message(), "wechat notify: not logged in");
  EXPECT_EQ(site.server().RequestCount(), 0u);

  ASSERT_TRUE(engine_->SetAccountSession(" sess-token-89 "));
  // A digest of 2 watch items and 3 signals, then the wechat connection test, which sends a digest
  // of 1 and 1, so the site gets two requests.
  ASSERT_TRUE(engine_->SendWechatSignalDigest(kBg, 2, 3));
  ASSERT_TRUE(engine_->TestMonitorNotification("wechat"));
  auto got = site.server().Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/wp-json/vendrel-wechat/v1/notify");
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer sess-token-89");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
  // The time is the pinned clock shown in local time, so the expected text follows the zone of the
  // machine running the test.
  const std::string sent = FormatInZone(kSentAt, TimeZone::Local(), "%Y-%m-%d %H:%M:%S");
  auto body = ParseJson(got[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["time"], sent);
  EXPECT_EQ((*body)["strategy"], "岚桉量化客户端");
  EXPECT_EQ((*body)["wechat_data"]["thing1"]["value"], "岚桉量化客户端");
  // The counts passed in become the summary line: 2 and 3 give the text compared here.
  EXPECT_EQ((*body)["wechat_data"]["thing3"]["value"], "盯盘2条 信号3条");
  EXPECT_EQ((*body)["wechat_data"]["time5"]["value"], sent);
  EXPECT_EQ(ParseJson(got[1].body)->at("wechat_data")["thing3"]["value"], "盯盘1条 信号1条");
  // The body's keys in the order of the request record.
  std::vector<std::string> keys;
  // The ordered parse keeps the keys in the order they were sent, which the plain parse does not.
  auto ordered = ParseOrderedJson(got[0].body);
  for (auto it = ordered->begin(); it != ordered->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"template", "template_id", "strategy", "symbol", "signal", "price", "time",
                                            "wechat_data"}));

  // A session the website refuses: the status and the reply, never the token.
  ASSERT_TRUE(engine_->SetAccountSession("stale-token-55"));
  auto st = engine_->TestMonitorNotification("wechat");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), HasSubstr("wechat notify HTTP 403: "));
  EXPECT_THAT(st.error().message(), Not(HasSubstr("stale-token-55")));

  // A long reply is cut at 4096 bytes.
  ASSERT_TRUE(engine_->SetAccountSession("sess-token-89"));
  // A reply of 6000 characters, so the error has to cut it.
  site.HandleJson("POST", "/wp-json/vendrel-wechat/v1/notify", [](const httplib::Request&) {
    return fakes::FakeWebsite::Reply{500, Json{{"message", std::string(6000, 'm')}}};
  });
  st = engine_->SendWechatSignalDigest(kBg, 1, 1);
  ASSERT_FALSE(st);
  // The reply is cut to 4096 bytes. Its serialised text starts with the 12 characters
  // {"message":", which leaves 4096 − 12 = 4084 m's.
  EXPECT_EQ(st.error().message(), "wechat notify HTTP 500: {\"message\":\"" + std::string(4096 - 12, 'm'));
}

TEST_F(NotificationTest, WebsiteAddressDefaultsToTheShippedOne) {
  // With no setting, and with one of only spaces, the shipped website address is used after the
  // same normalising.
  EXPECT_EQ(engine_->WebsiteBaseURL(), remote::NormalizeBaseURL(remote::WebsiteURL()));
  ASSERT_TRUE(sqlite::SetSetting(engine_->UserDB(), kBg, kWebsiteURLKey, "   "));
  EXPECT_EQ(engine_->WebsiteBaseURL(), remote::NormalizeBaseURL(remote::WebsiteURL()));
}

TEST(NotificationChannels, ParseNotificationChannels) {
  using V = std::vector<std::string>;
  // Invalid JSON, the empty list, null, an object, or a list holding anything but texts all fall
  // back to {"feishu"}. A mixed list is rejected whole; its texts are not kept.
  EXPECT_EQ(ParseNotificationChannels(""), V{"feishu"});
  EXPECT_EQ(ParseNotificationChannels("[]"), V{"feishu"});
  EXPECT_EQ(ParseNotificationChannels("not json"), V{"feishu"});
  EXPECT_EQ(ParseNotificationChannels("null"), V{"feishu"});
  EXPECT_EQ(ParseNotificationChannels(R"(["dingtalk",1])"), V{"feishu"});
  EXPECT_EQ(ParseNotificationChannels(R"({"a":"b"})"), V{"feishu"});
  EXPECT_EQ(ParseNotificationChannels(R"(["dingtalk","wechat"])"), (V{"dingtalk", "wechat"}));
}

}  // namespace
}  // namespace tamor::localengine
