#include "engine/notify/notify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/common/http_client.h"
#include "tests/fakes/fake_robot.h"

namespace tamor::notify {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const Context kBg = Context::Background();
// The robots of these tests listen on 127.0.0.1.
const Options kLocal{.allow_loopback = true};

// Builds an enabled channel that has only an address, which is all SendWebhook needs.
ChannelConfig On(std::string url) { return ChannelConfig{.enabled = true, .webhook_url = std::move(url)}; }

TEST(Notify, KindOfAnAddress) {
  struct Case {
    const char* address;
    WebhookKind kind;
  };
  // The last two cases name two kinds in one address; the rule that WebhookKindOf checks first
  // decides.
  const Case cases[] = {
      {"https://open.feishu.cn/open-apis/bot/v2/hook/abc", WebhookKind::kFeishu},
      {"https://open.larksuite.com/open-apis/bot/v2/hook/abc", WebhookKind::kFeishu},
      {"https://open.larkoffice.com/open-apis/bot/v2/hook/abc", WebhookKind::kFeishu},
      {"HTTPS://OAPI.DINGTALK.COM/robot/send?access_token=x", WebhookKind::kDingTalk},
      {"https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=x", WebhookKind::kWeCom},
      {"https://work.weixin.qq.com/hook", WebhookKind::kWeCom},
      {"https://example.com/robot/send", WebhookKind::kGeneric},
      {"", WebhookKind::kGeneric},
      // First match wins.
      {"https://hook.feishu.cn/x?from=dingtalk", WebhookKind::kFeishu},
      {"https://oapi.dingtalk.com/x?via=qyapi.weixin.qq.com", WebhookKind::kDingTalk},
  };
  for (const Case& c : cases) EXPECT_EQ(WebhookKindOf(c.address), c.kind) << c.address;

  // The names are configuration.
  WebhookHosts hosts{.lark_domain = "lark.test", .dingtalk_domain = "ding.test", .wecom_webhook_host = "qy.test",
                     .wechat_domain = "wx.test"};
  // The upper-case host still matches, because both the address and the configured name are
  // lowered.
  EXPECT_EQ(WebhookKindOf("https://open.LARK.test/h", hosts), WebhookKind::kFeishu);
  EXPECT_EQ(WebhookKindOf("https://api.ding.test/h", hosts), WebhookKind::kDingTalk);
  EXPECT_EQ(WebhookKindOf("https://qy.test/h", hosts), WebhookKind::kWeCom);
  // With custom names, the default WeCom host no longer matches, so the kind rests on the
  // configured names only.
  EXPECT_EQ(WebhookKindOf("https://qyapi.weixin.qq.com/h", hosts), WebhookKind::kGeneric);
}

TEST(Notify, PayloadsPerKind) {
  // The Feishu payload differs from the others in both key names and nesting, and the keys come
  // out sorted.
  EXPECT_EQ(WebhookPayload(WebhookKind::kFeishu, "T", "B"), R"({"content":{"text":"T\nB"},"msg_type":"text"})");
  EXPECT_EQ(WebhookPayload(WebhookKind::kWeCom, "T", "B"), R"({"msgtype":"text","text":{"content":"T\nB"}})");
  EXPECT_EQ(WebhookPayload(WebhookKind::kDingTalk, "T", "B"),
            R"({"msgtype":"text","text":{"content":"岚桉量化\nT\nB"}})");
  // The keyword anywhere in the text is enough; an empty body leaves the title alone.
  EXPECT_EQ(WebhookPayload(WebhookKind::kDingTalk, "岚桉量化 · 今日信号", ""),
            R"({"msgtype":"text","text":{"content":"岚桉量化 · 今日信号"}})");
  // The keyword appears only in the body here, yet no line is added, since the check runs on the
  // joined text.
  EXPECT_EQ(WebhookPayload(WebhookKind::kDingTalk, "T", "from 岚桉量化"),
            R"({"msgtype":"text","text":{"content":"T\nfrom 岚桉量化"}})");
  EXPECT_EQ(WebhookPayload(WebhookKind::kFeishu, "T", ""), R"({"content":{"text":"T"},"msg_type":"text"})");
}

TEST(Notify, PayloadFollowsTheAddressElseTheChannel) {
  fakes::FakeRobot robot;
  ChannelSet set;
  // A WeCom address entered for the Feishu channel gets the WeCom payload.
  set.feishu = On(robot.URL("/qyapi.weixin.qq.com/cgi-bin/webhook/send?key=K"));
  // An address of no known kind entered for DingTalk gets DingTalk's, keyword line included.
  set.dingtalk = On("  " + robot.URL("/robot/send?access_token=T") + " ");
  ASSERT_TRUE(Send(kBg, "feishu", "T", "B", set, kLocal));
  // The channel name is matched in any letter case.
  ASSERT_TRUE(Send(kBg, "DingTalk", "T", "B", set, kLocal));
  // A Feishu address entered for DingTalk is sent as Feishu.
  set.dingtalk = On(robot.URL("/feishu/hook/x"));
  // An empty body leaves the title alone, with no line break.
  ASSERT_TRUE(Send(kBg, "dingtalk", "T", "", set, kLocal));

  auto got = robot.server().Requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
  // The query survives the post, so the robot receives the token in its "key" parameter.
  EXPECT_EQ(got[0].Param("key"), "K");
  EXPECT_EQ(got[0].body, R"({"msgtype":"text","text":{"content":"T\nB"}})");
  EXPECT_EQ(got[1].path, "/robot/send");
  // This generic address was sent on DingTalk, so it got the DingTalk payload with the keyword
  // line.
  EXPECT_EQ(got[1].body, R"({"msgtype":"text","text":{"content":"岚桉量化\nT\nB"}})");
  EXPECT_EQ(got[2].body, R"({"content":{"text":"T"},"msg_type":"text"})");
}

TEST(Notify, RobotReplies) {
  fakes::FakeRobot robot;
  const std::string feishu = robot.URL("/feishu/open-apis/bot/v2/hook/HOOKTOKEN");
  const std::string dingtalk = robot.URL("/dingtalk/robot/send?access_token=HOOKTOKEN");
  struct Case {
    const char* what;
    std::string address;
    int status;
    std::string body;
    std::string want_error;  // "" when sent
  };
  // This is 4096 'A's followed by 1000 'B's. The cut at kMaxReplyBytes drops exactly the 'B's, so
  // the expected error holds only 'A's.
  const std::string long_body = std::string(kMaxReplyBytes, 'A') + std::string(1000, 'B');
  const Case cases[] = {
      {"json success", feishu, 200, R"({"code":0,"msg":"success"})", ""},
      {"200 without JSON", feishu, 200, "ok", ""},
      {"2xx other than 200", dingtalk, 204, "", ""},
      {"code of another type is no reply record", feishu, 200, R"({"code":"19001","msg":"x"})", ""},
      {"JSON that is no object", feishu, 200, "[1,2]", ""},
      {"non-zero code", feishu, 200, R"({"code":19001,"msg":"param invalid"})", "feishu error: param invalid"},
      {"non-zero errcode", dingtalk, 200, R"({"errcode":310000,"errmsg":"keywords not in content"})",
       "dingtalk error: keywords not in content"},
      {"code before errcode", feishu, 200, R"({"code":0,"errcode":93000,"errmsg":"invalid key"})",
       "feishu error: invalid key"},
      {"5xx", feishu, 502, "  bad gateway \n", "notify HTTP 502: bad gateway"},
      {"4xx with JSON", dingtalk, 400, R"({"errcode":1})", R"(notify HTTP 400: {"errcode":1})"},
      {"long reply cut at 4096 bytes", feishu, 500, long_body, "notify HTTP 500: " + std::string(kMaxReplyBytes, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    robot.Answer(c.status, c.body, c.body.starts_with("{") ? "application/json" : "text/plain");
    // Both channels get the case's address, but the message is always sent on "feishu". The
    // address decides the kind, so a "/dingtalk/" address reports "dingtalk error".
    ChannelSet set{.feishu = On(c.address), .dingtalk = On(c.address)};
    Status st = Send(kBg, "feishu", "T", "B", set, kLocal);
    if (c.want_error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.want_error);
    }
  }
}

TEST(Notify, ChannelAndAddressErrorsNeverShowTheAddress) {
  fakes::FakeRobot slow;
  // Every request is held for up to 3 s before the 200 answer, so the 200 ms time-out and the
  // cancelled context fail first.
  slow.server().Fallback([&](const httplib::Request&, httplib::Response& res) {
    slow.server().WaitOrStop(std::chrono::seconds(3));
    res.status = 200;
  });
  // The secret sits in each address's path or query, and every error text is checked not to
  // contain it.
  const std::string secret = "SECRET-HOOK-TOKEN";
  struct Case {
    const char* what;
    std::string channel;
    ChannelSet set;
    std::string want;
    Options options = kLocal;
    Context ctx = kBg;
  };
  // The context is cancelled before use, so the post fails with "context canceled".
  auto cancelled = kBg.WithCancel();
  cancelled.Cancel();
  // Only "feishu" and "dingtalk" are channels, so "wecom" is unsupported. A name that fails is
  // echoed as given. Blanks alone count as no address. For "nothing listens", only the prefix is
  // checked, since the HTTP client's own text follows it. "this machine" passes Options{}, so the
  // loopback check is on.
  const Case cases[] = {
      {"wecom is no channel", "wecom", {}, "unsupported channel: wecom"},
      {"name kept as given", "WeChat", {}, "unsupported channel: WeChat"},
      {"feishu disabled", "feishu", {.feishu = {.enabled = false, .webhook_url = "https://x/" + secret}},
       "飞书 channel is disabled"},
      {"dingtalk disabled", "DINGTALK", {}, "钉钉 channel is disabled"},
      {"blank address", "feishu", {.feishu = On(" \t ")}, "bot address not configured"},
      {"not http", "feishu", {.feishu = On("ftp://files.example/feishu/" + secret)},
       "feishu bot address must be an http or https address"},
      {"a file", "dingtalk", {.dingtalk = On("file:///etc/" + secret)},
       "dingtalk bot address must be an http or https address"},
      {"nothing listens", "feishu", {.feishu = On("http://127.0.0.1:1/feishu/hook/" + secret)},
       "http post feishu webhook: "},
      {"time-out", "dingtalk", {.dingtalk = On(slow.URL("/robot/" + secret + "?access_token=" + secret))},
       "http post dingtalk webhook: timeout after 200ms",
       Options{.timeout = std::chrono::milliseconds(200), .allow_loopback = true}},
      {"cancelled", "feishu", {.feishu = On(slow.URL("/feishu/" + secret))}, "http post feishu webhook: context canceled",
       kLocal, cancelled},
      {"this machine", "feishu", {.feishu = On("http://127.0.0.1:1/feishu/" + secret)},
       "feishu bot address must not name this machine", Options{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status st = Send(c.ctx, c.channel, "T", "B", c.set, c.options);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(), HasSubstr(c.want));
    // Every case, including the time-out and the cancellation, must leave the token out of the
    // message.
    EXPECT_THAT(st.error().message(), Not(HasSubstr(secret)));
  }
  // The robot answering an error does not bring the address in either.
  fakes::FakeRobot robot;
  robot.Answer(403, "forbidden", "text/plain");
  Status st = Send(kBg, "feishu", "T", "B", {.feishu = On(robot.URL("/feishu/hook/" + secret))}, kLocal);
  ASSERT_FALSE(st);
  // The robot's text reply is quoted, but the address is not.
  EXPECT_EQ(st.error().message(), "notify HTTP 403: forbidden");
}

TEST(Notify, SignalDigest) {
  fakes::FakeRobot good, bad;
  bad.Answer(500, "down", "text/plain");
  // With the default source and the counts 3 and 5, the Feishu payload starts with the digest
  // title. Since the Feishu kind adds no keyword line, the title is the first line.
  const std::string want_body =
      R"({"content":{"text":"岚桉量化 · 今日信号\n来源：岚桉量化客户端\n盯盘策略：3\n今日信号：5\n请打开对应端处理。"},"msg_type":"text"})";

  // Nothing to send: no channels, or no signals.
  ChannelSet set{.feishu = On(good.URL("/feishu/hook")), .dingtalk = On(good.URL("/dingtalk/send"))};
  // An empty channel list sends nothing and succeeds.
  EXPECT_TRUE(SendSignalDigest(kBg, {}, "", 3, 5, set, kLocal));
  // A signal_count of 0 sends nothing and succeeds.
  EXPECT_TRUE(SendSignalDigest(kBg, {"feishu"}, "", 3, 0, set, kLocal));
  EXPECT_EQ(good.server().RequestCount(), 0u);

  ASSERT_TRUE(SendSignalDigest(kBg, {"feishu"}, "", 3, 5, set, kLocal));
  ASSERT_EQ(good.server().RequestCount(), 1u);
  EXPECT_EQ(good.server().Requests()[0].body, want_body);

  // Only DingTalk succeeds: the digest succeeds, and both were tried in order.
  set.feishu = On(bad.URL("/feishu/hook"));
  // feishu now answers 500 and dingtalk still reaches the good robot, so one success makes the
  // digest succeed.
  ASSERT_TRUE(SendSignalDigest(kBg, {"feishu", "dingtalk"}, "盯盘", 1, 2, set, kLocal));
  EXPECT_EQ(bad.server().RequestCount(), 1u);
  // The count includes the earlier digest, so the DingTalk request is the second one on this
  // robot.
  ASSERT_EQ(good.server().RequestCount(), 2u);
  EXPECT_EQ(good.server().Requests()[1].body,
            R"({"msgtype":"text","text":{"content":"岚桉量化 · 今日信号\n来源：盯盘\n盯盘策略：1\n今日信号：2\n请打开对应端处理。"}})");

  // Both fail: the error of the last channel.
  set.dingtalk.enabled = false;
  auto st = SendSignalDigest(kBg, {"feishu", "dingtalk"}, "", 1, 1, set, kLocal);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "钉钉 channel is disabled");
  // With the order reversed, dingtalk fails as disabled, then wecom as unsupported, and feishu
  // last with the HTTP 500 that is returned.
  st = SendSignalDigest(kBg, {"dingtalk", "wecom", "feishu"}, "", 1, 1, set, kLocal);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "notify HTTP 500: down");
}

TEST(Notify, LoopbackAddresses) {
  // These cover a trailing dot with a port, a name under localhost, the short and numeric IPv4
  // forms, a user part, bracketed IPv6, and an IPv4-mapped loopback.
  for (const char* local : {"http://localhost/x", "https://LocalHost.:8080/x", "http://api.localhost/x",
                            "http://127.0.0.1:9/x", "http://127.1/x", "http://2130706433/x", "http://0x7f000001/x",
                            "http://0.0.0.0/x", "http://user:pw@127.0.0.2/x", "http://[::1]:80/x", "http://[::]/x",
                            "http://[::ffff:127.0.0.1]/x"}) {
    EXPECT_TRUE(IsLoopbackAddress(local)) << local;
  }
  for (const char* remote : {"https://open.feishu.cn/x", "http://128.0.0.1/x", "http://10.0.0.1/x",
                             "http://[2001:db8::1]/x", "http://localhost.example.com/x", "https://x/?h=127.0.0.1",
                             "http://127.0.0.1.example.com/x"}) {
    EXPECT_FALSE(IsLoopbackAddress(remote)) << remote;
  }
}

TEST(Notify, ChannelConfigJson) {
  // Empty strings are left out, so a default config writes only "enabled".
  EXPECT_EQ(DumpJson(ToJson(ChannelConfig{})), R"({"enabled":false})");
  ChannelConfig c{.enabled = true, .webhook_url = "u", .bot_token = "t", .chat_id = "c"};
  EXPECT_EQ(DumpJson(ToJson(c)), R"({"enabled":true,"webhook_url":"u","bot_token":"t","chat_id":"c"})");
  ChannelConfig back;
  // The reader takes "Enabled" for "enabled" regardless of letter case, leaves bot_token empty for
  // null, and ignores the unknown "x".
  ASSERT_TRUE(FromJson(*ParseJson(R"({"Enabled":true,"webhook_url":"u","bot_token":null,"chat_id":"c","x":1})"), back));
  EXPECT_EQ(back, (ChannelConfig{.enabled = true, .webhook_url = "u", .chat_id = "c"}));
  // A member of the wrong type fails the whole read.
  EXPECT_FALSE(FromJson(*ParseJson(R"({"enabled":"yes"})"), back));
}

}  // namespace
}  // namespace tamor::notify
