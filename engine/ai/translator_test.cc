/*
 * Tests the translator against a scripted fake gateway. Each test scripts chat and usage replies,
 * runs Translate or Refine, and checks both the result and the chat requests the gateway recorded.
 * The cases cover replies with surrounding text, refusals, repair on the second call, the two-call
 * limit, credit refusals, the root fields Refine keeps, and the design guide's own examples
 * passing the checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ai/design_guide.h"
#include "engine/ai/sdl_check.h"
#include "engine/ai/translator.h"
#include "engine/ai/test_sdl_doc.h"
#include "tests/fakes/fake_ai_gateway.h"

namespace tamor::ai {
namespace {

using fakes::FakeAIGateway;

// The same key goes to the fake gateway and to every client, so the gateway accepts their
// requests; an empty key is used only to test the login refusal.
constexpr const char* kKey = "sk-translate";

// A reply the checks accept, as a model writes it.
constexpr const char* kGoodDoc = kTestMACrossDoc;

// The checks reject this reply with "keltner 的倍数参数请用 multiplier，不要用 std_dev", so each use of it
// forces a repair request or, on the second call, a failure.
constexpr const char* kKeltnerDoc = R"({
  "strategy_type": "quant",
  "components": {
    "indicators": [{"id": "k_1", "type": "keltner", "parameters": {"period": 20, "std_dev": 2}}],
    "conditions": [{"id": "cond_1", "type": "compare", "parameters": {"left": "Close", "op": ">", "right": "k_1.upper"}}],
    "signals": {"entry": {"parameters": {"trigger_condition": "cond_1"}}}
  }})";

class TranslatorTest : public ::testing::Test {
 protected:
  // gw_ is declared before tr_, so it is built first and its BaseURL exists when the client is
  // made.
  TranslatorTest() : gw_(kKey), tr_(NewClient(kKey, gw_.BaseURL())) {}

  std::vector<Json> Chats() const { return gw_.ChatRequests(); }

  FakeAIGateway gw_;
  Translator tr_;
};

TEST_F(TranslatorTest, FencedReplyTranslatedInOneCall) {
  // The document sits inside a fence with text before and after, and must still parse on the first
  // call.
  gw_.ScriptChat({FakeAIGateway::Content(std::string("好的，策略如下：\n```json\n") + kGoodDoc + "\n```\n祝交易顺利！")});
  const TranslateResult r = tr_.Translate(Context::Background(), "5 日线上穿 20 日线买入");
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "翻译成功");
  ASSERT_TRUE(r.sdl.has_value());
  EXPECT_EQ((*r.sdl)["components"]["indicators"][0]["type"], "ma");  // canonicalised
  // Exactly one usage query is made, the credit check that precedes the chat.
  EXPECT_EQ(gw_.UsageRequests(), 1u);

  const auto chats = Chats();
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0]["model"], "tamor-reasoning");
  EXPECT_EQ(chats[0]["temperature"], 0.2);
  // These match kTemperature and kMaxTokens in translator.cc.
  EXPECT_EQ(chats[0]["max_tokens"], 4096);
  EXPECT_EQ(chats[0]["messages"],
            (Json::array({{{"role", "system"}, {"content", std::string(DesignGuide())}},
                          {{"role", "user"}, {"content", "请将以下策略描述转换为 SDL JSON：\n\n5 日线上穿 20 日线买入"}}})));

  const OJson out = ToJson(r);
  // Checks that ToJson keeps insertion order, with "success" first, and leaves out an absent
  // balance.
  EXPECT_EQ(out.begin().key(), "success");
  EXPECT_EQ(out["message"], "翻译成功");
  EXPECT_FALSE(out.contains("balance"));
}

TEST_F(TranslatorTest, RefusalEndsAfterOneCall) {
  // The good second reply is scripted but must never be requested, since a refusal ends the
  // exchange at once.
  gw_.ScriptChat({FakeAIGateway::Content(R"({"error":"描述不清"})"), FakeAIGateway::Content(kGoodDoc)});
  const TranslateResult r = tr_.Translate(Context::Background(), "asdf");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "AI 无法生成策略：描述不清");
  EXPECT_FALSE(r.sdl.has_value());
  EXPECT_EQ(Chats().size(), 1u);
  EXPECT_EQ(DumpJson(ToJson(r)), R"({"success":false,"message":"AI 无法生成策略：描述不清"})");
}

TEST_F(TranslatorTest, UnboundEntryBoundWithoutASecondCall) {
  // The model named a trigger that does not exist; the named golden cross is the entry.
  gw_.ScriptChat({FakeAIGateway::Content(R"(结果：{
    "strategy_type": "quant",
    "components": {
      "indicators": [{"id": "vol_1", "type": "volume_avg", "parameters": [{"name": "period", "default": 20}]}],
      "conditions": [
        {"id": "cond_1", "type": "compare", "name": "放量", "parameters": {"left": "Volume", "op": ">", "right": "vol_1"}},
        {"id": "cond_2", "type": "compare", "name": "金叉买入", "parameters": {"left": "Close", "op": ">", "right": 10}}
      ],
      "signals": {"entry": {"id": "sig_entry", "type": "signal_entry", "parameters": {"trigger_condition": "entry_1"}}}
    }} 完毕)")});
  const TranslateResult r = tr_.Translate(Context::Background(), "金叉买入");
  ASSERT_TRUE(r.success) << r.message;
  // Canonicalisation rebinds the entry to cond_2, adds direction "long" and right_multiplier 1,
  // and renames volume_avg to vol, all without asking the model again.
  EXPECT_EQ((*r.sdl)["components"]["signals"]["entry"]["parameters"],
            (Json{{"trigger_condition", "cond_2"}, {"direction", "long"}}));
  EXPECT_EQ((*r.sdl)["components"]["conditions"][0]["parameters"]["right_multiplier"], 1);
  EXPECT_EQ((*r.sdl)["components"]["indicators"][0]["type"], "vol");
  EXPECT_EQ(Chats().size(), 1u);
}

TEST_F(TranslatorTest, RepairedOnTheSecondCall) {
  struct Case {
    const char* what;
    FakeAIGateway::Reply first;
    std::string repair;  // the user message that follows the first reply, "" when none
  };
  // The first two cases need a repair message. A gateway error and empty choices resend the
  // original messages unchanged.
  const Case cases[] = {
      {"unusable JSON", FakeAIGateway::Content("这是策略 {不是 JSON}"),
       "你的输出不是合法 JSON，请重新输出完整 SDL JSON（不要输出任何其他文字）"},
      {"a problem", FakeAIGateway::Content(kKeltnerDoc),
       "你的输出存在以下问题，请修正后重新输出完整 SDL JSON（不要输出任何其他文字）：\n"
       "keltner 的倍数参数请用 multiplier，不要用 std_dev"},
      {"a gateway error", {500, R"({"error":{"code":"overloaded","message":"busy"}})"}, ""},
      {"empty choices", {200, R"({"choices":[]})"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own gateway and translator, so recorded requests never mix between cases.
    FakeAIGateway gw(kKey);
    gw.ScriptChat({c.first, FakeAIGateway::Content(kGoodDoc)});
    const TranslateResult r = Translator(NewClient(kKey, gw.BaseURL())).Translate(Context::Background(), "d");
    ASSERT_TRUE(r.success) << r.message;
    const auto chats = gw.ChatRequests();
    ASSERT_EQ(chats.size(), 2u);
    const Json& first = chats[0]["messages"];
    const Json& second = chats[1]["messages"];
    if (c.repair.empty()) {
      EXPECT_EQ(second, first);  // the same messages once more
      continue;
    }
    ASSERT_EQ(second.size(), 4u);
    // The first two messages repeat the original request exactly, followed by the raw rejected
    // reply and the repair text.
    EXPECT_EQ(Json(second.begin(), second.begin() + 2), first);
    // The rejected reply is read back out of the scripted chat body, so the comparison uses the
    // very text the model sent.
    const std::string reply = Json::parse(c.first.body)["choices"][0]["message"]["content"];
    EXPECT_EQ(second[2], (Json{{"role", "assistant"}, {"content", reply}}));
    EXPECT_EQ(second[3], (Json{{"role", "user"}, {"content", c.repair}}));
  }
}

TEST_F(TranslatorTest, AtMostTwoCalls) {
  struct Case {
    const char* what;
    std::vector<FakeAIGateway::Reply> replies;  // a good third reply is never asked for
    std::string want;
  };
  const auto good = FakeAIGateway::Content(kGoodDoc);
  const FakeAIGateway::Reply down{500, R"({"error":{"code":"x","message":"y"}})"};
  // The closing text follows the second failure: "unusable, then down" ends as unavailable, "down,
  // then unusable" as bad format. A refusal on the second call ends with the refusal text, with
  // the array error rendered as "[a b]".
  const Case cases[] = {
      {"unusable twice", {FakeAIGateway::Content("no"), FakeAIGateway::Content("still no"), good},
       "AI 返回格式有误，请重新描述策略"},
      {"a problem twice", {FakeAIGateway::Content(kKeltnerDoc), FakeAIGateway::Content(kKeltnerDoc), good},
       "AI 返回格式有误，请重新描述策略"},
      {"unusable, then a problem", {FakeAIGateway::Content("no"), FakeAIGateway::Content(kKeltnerDoc), good},
       "AI 返回格式有误，请重新描述策略"},
      {"gateway down twice", {down, down, good}, "AI 服务暂时不可用，请稍后再试"},
      {"unusable, then down", {FakeAIGateway::Content("no"), down, good}, "AI 服务暂时不可用，请稍后再试"},
      {"down, then unusable", {down, FakeAIGateway::Content("no"), good}, "AI 返回格式有误，请重新描述策略"},
      {"a problem, then a refusal", {FakeAIGateway::Content(kKeltnerDoc), FakeAIGateway::Content(R"({"error":["a","b"]})"), good},
       "AI 无法生成策略：[a b]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeAIGateway gw(kKey);
    gw.ScriptChat(c.replies);
    const TranslateResult r = Translator(NewClient(kKey, gw.BaseURL())).Translate(Context::Background(), "d");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, c.want);
    EXPECT_FALSE(r.sdl.has_value());
    // Two requests in every case, so the scripted good third reply is never consumed.
    EXPECT_EQ(gw.ChatRequests().size(), 2u);
  }
}

TEST_F(TranslatorTest, CreditRefusalsMakeNoChatCall) {
  struct Case {
    FakeAIGateway::Reply usage;
    std::string want;
  };
  const Case cases[] = {
      {{200, R"({"total_available":4999})"}, "岚桉币不足（剩余 1.00），请充值后再试"},
      {{200, R"({"success":true,"data":{"total_available":0}})"}, "岚桉币已用完，请前往官网购买或联系客服充值"},
      {{402, R"({"error":"payment required"})"}, "无法查询岚桉币余额，请检查网络或重新登录"},
  };
  // This chat reply is scripted but stays unconsumed, which is why Chats() is empty at the end.
  gw_.ScriptChat({FakeAIGateway::Content(kGoodDoc)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage.body);
    // Only the usage reply changes between cases, so Translate and Refine must both stop at the
    // credit check.
    gw_.SetUsage(c.usage);
    EXPECT_EQ(tr_.Translate(Context::Background(), "d").message, c.want);
    const TranslateResult r = tr_.Refine(Context::Background(), Json::parse(kGoodDoc), "i");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, c.want);
  }
  // An empty key gives the login refusal, again without a chat call.
  const TranslateResult none = Translator(NewClient("", gw_.BaseURL())).Translate(Context::Background(), "d");
  EXPECT_FALSE(none.success);
  EXPECT_EQ(none.message, "请先微信扫码登录后再使用 Agent");
  EXPECT_TRUE(Chats().empty());
}

TEST_F(TranslatorTest, RefineKeepsDroppedRootFields) {
  Json current = Json::parse(kGoodDoc);
  current["universe"] = Json::parse(R"([{"field_id":"exclude_st","params":{"enabled":true}}])");
  current["market_trend"] = Json::parse(R"({"index_symbol":"000300.SH","preset":"close_ma"})");
  // The copy lets the test check at the end that Refine never changed the caller's document.
  const Json before = current;

  struct Case {
    const char* what;
    const char* root;  // root keys merged into the good reply
    const char* want_universe;
    const char* want_trend;  // nullptr: absent
  };
  const Case cases[] = {
      {"both dropped", "{}", R"([{"field_id":"exclude_st","params":{"enabled":true}}])",
       R"({"index_symbol":"000300.SH","preset":"close_ma"})"},
      {"trend removed by null", R"({"market_trend":null})", R"([{"field_id":"exclude_st","params":{"enabled":true}}])", nullptr},
      {"universe cleared, trend changed",
       R"({"universe":[],"market_trend":{"index_symbol":"399006.SZ","preset":"momentum"}})", "[]",
       R"({"index_symbol":"399006.SZ","preset":"momentum"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json reply = Json::parse(kGoodDoc);
    // update merges the case's root keys over the good document, so "{}" drops both fields, while
    // explicit values replace or null them.
    reply.update(Json::parse(c.root));
    FakeAIGateway gw(kKey);
    gw.ScriptChat({FakeAIGateway::Content("```json\n" + reply.dump(2) + "\n```")});
    const TranslateResult r =
        Translator(NewClient(kKey, gw.BaseURL())).Refine(Context::Background(), current, "止损改为 8%");
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message, "修改成功");
    EXPECT_EQ((*r.sdl)["universe"], Json::parse(c.want_universe));
    if (c.want_trend == nullptr) {
      EXPECT_FALSE(r.sdl->contains("market_trend"));
    } else {
      EXPECT_EQ((*r.sdl)["market_trend"], Json::parse(c.want_trend));
    }
    const auto chats = gw.ChatRequests();
    ASSERT_EQ(chats.size(), 1u);
    // The prompt embeds the current document dumped with indent 2, followed by the instruction.
    EXPECT_EQ(chats[0]["messages"][1]["content"], "当前 SDL：\n" + current.dump(2) +
                                                      "\n\n请根据以下要求修改：止损改为 8%\n\n输出完整修改后的 SDL JSON。");
    EXPECT_EQ(chats[0]["messages"][0]["content"], std::string(DesignGuide()));
  }
  EXPECT_EQ(current, before);

  // A current document whose trend is null adds nothing; a failed refinement hands back no document.
  current["market_trend"] = nullptr;
  // The first Refine consumes the good reply; the second gets "x" and then "y", neither of which
  // parses, so it fails after two calls.
  gw_.ScriptChat({FakeAIGateway::Content(kGoodDoc), FakeAIGateway::Content("x"), FakeAIGateway::Content("y")});
  TranslateResult r = tr_.Refine(Context::Background(), current, "i");
  ASSERT_TRUE(r.success) << r.message;
  // The current trend is null, so nothing is copied into the reply, which had no trend of its own.
  EXPECT_FALSE(r.sdl->contains("market_trend"));
  r = tr_.Refine(Context::Background(), current, "i");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "AI 返回格式有误，请重新描述策略");
  EXPECT_FALSE(r.sdl.has_value());
}

// The design guide must name every field and value the checks and the canonicaliser rely on, and
// each json example in it must pass CheckSDL.
TEST(DesignGuide, CarriesWhatTheChecksRelyOn) {
  const std::string_view g = DesignGuide();
  for (std::string_view must :
       {"\"turnover_rate\"", "\"position_fixed\"", "\"stop_loss\" / \"take_profit\"", "\"strategy_type\": \"quant\"",
        "\"signal_entry\"", "\"signal_exit\"", "\"trigger_condition\"", "\"right_multiplier\"", "\"multiplier\"",
        "\"std_dev\"", "\"macd_1.macd\"", "\"macd_1.signal\"", "\"cross_over\"", "\"cross_under\"", "\"in_range\"",
        "\"rising\"", "\"sequence\"", "\"input_conditions\"", "\"universe\": []", "\"market_trend\": null",
        "{\"error\":\"描述不清\"}", "\"position_dca\"", "\"000300.SH\"", "\"BTCUSDT\""}) {
    EXPECT_NE(g.find(must), std::string_view::npos) << must;
  }
  // The example documents in the guide pass the checks themselves.
  for (size_t at = g.find("```json"); at != std::string_view::npos; at = g.find("```json", at + 1)) {
    // The slice runs from the opening fence through its closing fence; the search starts past the
    // 7 characters of "```json" so the opening fence is not matched again.
    auto v = parseSDL(g.substr(at, g.find("```", at + 7) + 3 - at));
    ASSERT_TRUE(v.has_value()) << at;
    // Examples without "components", such as a refusal object, only need to parse.
    if (v->contains("components")) {
      const SDLProblem check = CheckSDL(*v);
      EXPECT_TRUE(check.ok) << check.problem;
    }
  }
}

}  // namespace
}  // namespace tamor::ai
