/*
 * Tests the gateway client and the credit balance against a fake gateway that serves scripted chat
 * and usage replies and records each request. Cases are tables run in a loop, with SCOPED_TRACE
 * naming the failing entry. Chat replies are scripted per case with ScriptChat and usage replies
 * with SetUsage. The recorded requests are used to check path, method, bearer header and exact
 * body text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/ai/balance.h"
#include "engine/ai/client.h"
#include "tests/fakes/fake_ai_gateway.h"

namespace tamor::ai {
namespace {

using fakes::FakeAIGateway;

// The key the fake gateway accepts; any other key is answered as invalid.
constexpr const char* kKey = "sk-test-123";

TEST(GatewayURL, Normalisation) {
  struct Case {
    std::string in, want;
  };
  // Trailing slashes are stripped before one "/v1" is cut, so "/v1/v1" keeps one "/v1", and "/xv1"
  // is untouched because it does not end with "/v1".
  const Case cases[] = {
      {"https://gw.example/v1/", "https://gw.example"},
      {"https://gw.example//", "https://gw.example"},
      {"https://gw.example/v1/v1", "https://gw.example/v1"},
      {"https://gw.example/v1", "https://gw.example"},
      {"https://gw.example/api", "https://gw.example/api"},
      {"https://gw.example/xv1", "https://gw.example/xv1"},
      {"", DefaultGatewayURL()},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeGatewayURL(c.in), c.want) << c.in;
  EXPECT_FALSE(DefaultGatewayURL().empty());
  EXPECT_FALSE(DefaultGatewayURL().ends_with("/"));

  // NewClient with no address falls back to the default address, the fixed model and a 180 s
  // timeout.
  const Client cl = NewClient("k");
  EXPECT_EQ(cl.gateway_url, DefaultGatewayURL());
  EXPECT_EQ(cl.model, "tamor-reasoning");
  EXPECT_EQ(cl.timeout, std::chrono::seconds(180));
}

// The body must match the text exactly, so both key order and the omission of empty fields are
// under test.
TEST(ChatRequest, KeysInOrderAndEmptyFieldsLeftOut) {
  chatRequest r{.model = "m",
                .messages = {{.role = "user", .content = "hi"},
                             {.role = "assistant",
                              .tool_calls = {{.id = "c1", .function_name = "f", .function_arguments = "{}"}}},
                             {.role = "tool", .content = "r", .name = "f", .tool_call_id = "c1"}},
                .temperature = 0.5,
                .max_tokens = 10};
  // The assistant message has no content key and its tool call no type key, since both are empty.
  EXPECT_EQ(DumpJson(ToJson(r)),
            R"({"model":"m","messages":[{"role":"user","content":"hi"},)"
            R"({"role":"assistant","tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{}"}}]},)"
            R"({"role":"tool","content":"r","name":"f","tool_call_id":"c1"}],"temperature":0.5,"max_tokens":10})");
  r.messages.clear();
  // With the messages cleared, "messages" still appears as an empty array. Tools now appear
  // because the list is non-empty, with description and parameters left out when empty.
  r.tools = {{.name = "t"}, {.name = "u", .description = "d", .parameters = Json{{"type", "object"}}}};
  EXPECT_EQ(DumpJson(ToJson(r)),
            R"({"model":"m","messages":[],"temperature":0.5,"max_tokens":10,"tools":[)"
            R"({"type":"function","function":{"name":"t"}},)"
            R"({"type":"function","function":{"name":"u","description":"d","parameters":{"type":"object"}}}]})");
}

TEST(Message, ReadsBackWhatItWrites) {
  const Message full{.role = "assistant",
                     .content = "先回测",
                     .name = "n",
                     .tool_call_id = "c0",
                     .tool_calls = {{.id = "c1", .type = "function", .function_name = "backtest",
                                     .function_arguments = R"({"symbols":["600519.SH"]})"}}};
  // The round trip is checked through the written text, for a fully filled message and for one
  // with only a role.
  for (const Message& m : {full, Message{.role = "user"}}) {
    Message back;
    ASSERT_TRUE(FromJson(Json::parse(DumpJson(ToJson(m))), back));
    EXPECT_EQ(DumpJson(ToJson(back)), DumpJson(ToJson(m)));
  }
  Message bad;
  // A number where name expects a string must fail, and the error must name the nested path.
  auto st = FromJson(Json::parse(R"({"role": "user", "tool_calls": [{"function": {"name": 3}}]})"), bad);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("ToolCall.function.name"), std::string::npos) << st.error().message();
}

TEST(Chat, SendsTheBearerTheModelAndTheDefaults) {
  FakeAIGateway gw(kKey);
  // Two scripted replies are served in order, one per Chat call.
  gw.ScriptChat({FakeAIGateway::Content("one"), FakeAIGateway::Content("two")});
  // The trailing "/v1/" is stripped, so the request path is exactly the chat route and not
  // doubled.
  const Client cl = NewClient(kKey, gw.BaseURL() + "/v1/");
  const std::vector<Message> msgs = {{.role = "system", .content = "s"}, {.role = "user", .content = "u"}};

  // Zero max tokens and zero temperature are sent as the defaults 4096 and 0.2, as the exact body
  // below shows.
  auto a = cl.Chat(Context::Background(), msgs, 0, 0);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(*a, "one");
  auto b = cl.Chat(Context::Background(), msgs, 100, 0.7);
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_EQ(*b, "two");

  const auto reqs = gw.server().Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].Header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  // The body's keys in their order, as sent.
  EXPECT_EQ(reqs[0].body,
            R"({"model":"tamor-reasoning","messages":[{"role":"system","content":"s"},{"role":"user","content":"u"}],)"
            R"("temperature":0.2,"max_tokens":4096})");
  // The second request carries the values given rather than the defaults.
  const auto bodies = gw.ChatRequests();
  EXPECT_EQ(bodies[1]["temperature"], 0.7);
  EXPECT_EQ(bodies[1]["max_tokens"], 100);
}

TEST(Chat, RepliesAndTheirFailures) {
  struct Case {
    const char* what;
    FakeAIGateway::Reply reply;
    std::string want;      // the answer, when ok
    std::string want_err;  // the error, or its beginning when ends with "…"
  };
  // Status never decides the outcome: a 500 with a choice succeeds and a 200 with an error fails.
  // A want_err ending in "…" is matched as a prefix, since decode errors carry extra detail.
  const Case cases[] = {
      {"status is not read", {500, R"({"choices":[{"message":{"content":"ok"}}]})"}, "ok", ""},
      {"first choice", {200, R"({"choices":[{"message":{"content":"a","tool_calls":[]}},{"message":{"content":"b"}}]})"}, "a", ""},
      {"error object under 500", {500, R"({"error":{"code":"x","message":"y"}})"}, "", "api error x: y"},
      {"error beside choices", {200, R"({"error":{"message":"quota"},"choices":[{"message":{"content":"a"}}]})"}, "", "api error : quota"},
      {"empty choices", {200, R"({"choices":[]})"}, "", "empty choices"},
      {"no choices", {200, R"({})"}, "", "empty choices"},
      {"numeric code", {200, R"({"error":{"code":402,"message":"pay"}})"}, "", "parse response: json: cannot unmarshal…"},
      {"not json", {502, "<html>bad gateway</html>"}, "", "parse response: invalid json…"},
      {"content not a text", {200, R"({"choices":[{"message":{"content":5}}]})"}, "", "parse response: …"},
      {"choices not a list", {200, R"({"choices":{}})"}, "", "parse response: …"},
      {"too deep", {200, std::string(200, '[') + std::string(200, ']')}, "", "parse response: invalid json: nested deeper than 128 levels"},
  };
  FakeAIGateway gw(kKey);
  const Client cl = NewClient(kKey, gw.BaseURL());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gw.ScriptChat({c.reply});
    // Each call sends a fresh one-message conversation; the fake answers with the reply scripted
    // just before it.
    auto got = cl.Chat(Context::Background(), {{.role = "user", .content = "q"}}, 0, 0);
    if (c.want_err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    if (c.want_err.ends_with("…")) {
      // The ellipsis is removed by its byte length as a std::string, because it is a multi-byte
      // character.
      const std::string prefix = c.want_err.substr(0, c.want_err.size() - std::string("…").size());
      EXPECT_TRUE(got.error().message().starts_with(prefix)) << got.error().message();
    } else {
      EXPECT_EQ(got.error().message(), c.want_err);
    }
  }
}

TEST(Chat, NoKeyAndAWrongKey) {
  FakeAIGateway gw(kKey);
  auto none = NewClient("", gw.BaseURL()).Chat(Context::Background(), {}, 0, 0);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no api key configured");
  // Without a key, nothing reaches the gateway at all.
  EXPECT_EQ(gw.server().RequestCount(), 0u);

  auto wrong = NewClient("sk-wrong-key", gw.BaseURL()).Chat(Context::Background(), {}, 0, 0);
  ASSERT_FALSE(wrong.has_value());
  // The fake answers a key other than kKey with an error object, which Chat turns into its api
  // error text.
  EXPECT_EQ(wrong.error().message(), "api error invalid_api_key: invalid token");

  // A transport failure names the address, never the key.
  auto down = NewClient("sk-secret", "http://127.0.0.1:9").Chat(Context::Background(), {}, 0, 0);
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().message().find("sk-secret"), std::string::npos) << down.error().message();
}

TEST(Usage, BodiesInCredits) {
  struct Case {
    const char* body;
    std::optional<double> available, granted, used;
    bool unlimited = false;
  };
  // Amounts are gateway units divided by 5000. The wrapped data is used when success is true, code
  // is 200 or true, or the top level lacks total_available. The code 500 and string "200" cases
  // keep the top-level 10000, which gives 2. A null total_available stays empty even with
  // unlimited_quota set.
  const Case cases[] = {
      {R"({"success":true,"data":{"total_available":25000}})", 5, {}, {}},
      {R"({"total_available":25000})", 5, {}, {}},
      {R"({"code":500,"data":{"total_available":1},"total_available":10000})", 2, {}, {}},
      {R"({"code":200,"data":{"total_available":5000},"total_available":10000})", 1, {}, {}},
      {R"({"code":true,"data":{"total_available":5000},"total_available":10000})", 1, {}, {}},
      {R"({"code":"200","data":{"total_available":5000},"total_available":10000})", 2, {}, {}},
      {R"({"success":false,"data":{"total_granted":50000}})", {}, 10, {}},  // no top-level amount: data
      {R"({"data":null,"total_available":7500,"total_used":2500})", 1.5, {}, 0.5},
      {R"({"total_available":null,"total_granted":100000,"total_used":75000,"unlimited_quota":true})", {}, 20, 15, true},
  };
  FakeAIGateway gw(kKey);
  const Client cl = NewClient(kKey, gw.BaseURL());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    gw.SetUsage({200, c.body});
    auto got = cl.GetUsage(Context::Background());
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // The aggregate order is available, granted, used, unlimited, matching the fields of
    // UsageResponse.
    EXPECT_EQ(*got, (UsageResponse{c.available, c.granted, c.used, c.unlimited}));
  }
  // Only the last request is inspected for method, route and bearer.
  const auto req = gw.server().Requests().back();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.path, "/api/usage/token");
  EXPECT_EQ(req.Header("Authorization"), std::string("Bearer ") + kKey);
}

TEST(Usage, Failures) {
  struct Case {
    FakeAIGateway::Reply reply;
    std::string want_prefix;
  };
  // A non-200 status fails even with a valid body. Decode errors name the field path, including
  // fields inside "data".
  const Case cases[] = {
      {{402, R"({"total_available":25000})"}, "usage api status 402"},
      {{500, "oops"}, "usage api status 500"},
      {{200, "[1]"}, "json: cannot unmarshal array"},
      {{200, "not json"}, "invalid json"},
      {{200, R"({"total_available":"many"})"}, "json: cannot unmarshal string into field UsageResponse.total_available"},
      {{200, R"({"success":true,"data":{"total_used":"x"}})"}, "json: cannot unmarshal string into field UsageResponse.total_used"},
      {{200, R"({"success":true,"data":[1]})"}, "json: cannot unmarshal array"},
  };
  FakeAIGateway gw(kKey);
  const Client cl = NewClient(kKey, gw.BaseURL());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    gw.SetUsage(c.reply);
    auto got = cl.GetUsage(Context::Background());
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message().starts_with(c.want_prefix)) << got.error().message();
  }
  // An empty key fails with GetUsage's own text, before any request is made.
  auto none = NewClient("", gw.BaseURL()).GetUsage(Context::Background());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no api key");
}

TEST(Balance, FromUsage) {
  FakeAIGateway gw(kKey);
  const TamorCoin coin(NewClient(kKey, gw.BaseURL()));

  // 12500 and 50000 units become 2.5 and 10 credits; the missing total_used becomes 0.
  gw.SetUsage({200, R"({"total_available":12500,"total_granted":50000})"});
  auto b = coin.GetBalance(Context::Background());
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_EQ(*b, (BalanceInfo{.available = 2.5, .unlimited = false, .total_granted = 10, .total_used = 0}));
  // DumpJson writes whole doubles with a trailing ".0".
  EXPECT_EQ(DumpJson(ToJson(*b)), R"({"available":2.5,"unlimited":false,"total_granted":10.0,"total_used":0.0})");

  // Unlimited wins over the amounts sent: available is +infinity and the totals are 0, not 500 and
  // 5 divided down.
  gw.SetUsage({200, R"({"unlimited_quota":true,"total_available":100,"total_granted":500,"total_used":5})"});
  b = coin.GetBalance(Context::Background());
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_TRUE(std::isinf(b->available) && b->available > 0);
  EXPECT_TRUE(b->unlimited);
  EXPECT_EQ(b->total_granted, 0);
  EXPECT_EQ(b->total_used, 0);
  // The null here comes from the non-finite available, not from the gateway, which sent a number.
  EXPECT_EQ(DumpJson(ToJson(*b)), R"({"available":null,"unlimited":true,"total_granted":0.0,"total_used":0.0})");

  // A 503 with an empty body fails on its status before any parsing.
  gw.SetUsage({503, ""});
  b = coin.GetBalance(Context::Background());
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().message(), "usage api status 503");

  auto none = TamorCoin(NewClient("", gw.BaseURL())).GetBalance(Context::Background());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no api key");
}

TEST(Balance, CanConsume) {
  struct Case {
    FakeAIGateway::Reply usage;
    bool allowed;
    std::string message;
  };
  // An amount at or below 0, or an absent one, counts as used up. 4999 units is 0.9998 credits,
  // refused though printed as 1.00, while 5000 is exactly one credit and allowed. Unlimited allows
  // even at 0 or -1. A failed query, by status or by a bad body, gets the same network-or-login
  // message.
  const Case cases[] = {
      {{200, R"({"total_available":4999})"}, false, "岚桉币不足（剩余 1.00），请充值后再试"},
      {{200, R"({"total_available":2000})"}, false, "岚桉币不足（剩余 0.40），请充值后再试"},
      {{200, R"({"total_available":0})"}, false, "岚桉币已用完，请前往官网购买或联系客服充值"},
      {{200, R"({"total_available":-5000})"}, false, "岚桉币已用完，请前往官网购买或联系客服充值"},
      {{200, R"({})"}, false, "岚桉币已用完，请前往官网购买或联系客服充值"},
      {{200, R"({"total_available":5000})"}, true, "剩余岚桉币：1.00"},
      {{200, R"({"success":true,"data":{"total_available":12345}})"}, true, "剩余岚桉币：2.47"},
      {{200, R"({"unlimited_quota":true,"total_available":0})"}, true, "岚桉币：不限量"},
      {{200, R"({"unlimited_quota":true,"total_available":-1})"}, true, "岚桉币：不限量"},
      {{402, R"({"error":"payment required"})"}, false, "无法查询岚桉币余额，请检查网络或重新登录"},
      {{200, "garbage"}, false, "无法查询岚桉币余额，请检查网络或重新登录"},
  };
  FakeAIGateway gw(kKey);
  const TamorCoin coin(NewClient(kKey, gw.BaseURL()));
  size_t asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage.body);
    gw.SetUsage(c.usage);
    const ConsumeCheck got = coin.CanConsume(Context::Background());
    EXPECT_EQ(got.allowed, c.allowed);
    EXPECT_EQ(got.message, c.message);
    // Each CanConsume makes exactly one usage request; nothing is cached between calls.
    EXPECT_EQ(gw.UsageRequests(), ++asked);  // read afresh every time
  }
  const ConsumeCheck none = TamorCoin(NewClient("", gw.BaseURL())).CanConsume(Context::Background());
  EXPECT_FALSE(none.allowed);
  EXPECT_EQ(none.message, "请先微信扫码登录后再使用 Agent");
  // Without a key, CanConsume refuses with the login message and sends no usage request.
  EXPECT_EQ(gw.UsageRequests(), asked);
}

}  // namespace
}  // namespace tamor::ai
