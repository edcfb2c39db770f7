// The bound assistant methods: the AI-token step in front of a turn and the AI operations,
// and one turn through AgentChat with its "agent:event" events in the order the page gets them.
#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/test_util.h"
#include "engine/localengine/engine.h"
#include "tests/fakes/fake_ai_gateway.h"
#include "tests/fakes/fake_website.h"

namespace tamor::desktop {
namespace {

using fakes::FakeAIGateway;
using testing::FakeRuntime;
using testing::TempDir;

// The fixture gives the App a fake runtime, a fake website and an engine whose AI gateway is a
// fake, so the tests can read emitted events and count what reached the gateway; the gateway fake
// is built with the same "sk-agent" string the website serves as session-A's token.
class AppAgentTest : public ::testing::Test {
 protected:
  // These initializers depend on declaration order: tmp_ is declared before data_, and data_
  // before log_, so each one exists before the next is built from it.
  AppAgentTest() : data_(tmp_.path()), log_(data_.File("error.log")) {}

  void SetUp() override {
    app_.UseWebsite(site_.BaseURL());
    // Startup is handed the fake runtime, so the "agent:event" events that AgentChat emits through
    // runtime_ land where OneTurnWithItsEventsInOrder reads them.
    app_.Startup(&runtime_, data_, log_, std::make_shared<sqlite::FileKeyStore>(data_.path()));
    localengine::EngineOptions o;
    o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(tmp_.path() / "keys");
    // Pointing the engine at the fake gateway is what makes ChatRequests and UsageRequests see
    // every AI call the engine makes.
    o.ai_gateway_url = gw_.BaseURL();
    auto engine = localengine::Engine::New((tmp_.path() / "agent.db").string(), std::move(o));
    ASSERT_TRUE(engine) << engine.error().message();
    engine_ = *engine;
    app_.UseEngine(engine_);
    // The website answers a token request for "session-A" with status 200 and token_key
    // "sk-agent"; a test gets this token only after it calls SetAccountSession("session-A").
    site_.ServeAITokens({{"session-A", {200, Json{{"token_key", "sk-agent"}}}}});
  }

  // The empty-array default serves methods without parameters, such as AIGetBalance.
  shell::Answer Call(const std::string& method, OJson args = OJson::array()) {
    return app_.methods().Call(method, args);
  }

  // Members are destroyed in reverse order, so app_ goes before runtime_ and the fakes whose
  // addresses it was given.
  TempDir tmp_;
  DataDir data_;
  ErrorLog log_;
  fakes::FakeWebsite site_;
  FakeAIGateway gw_{"sk-agent"};
  FakeRuntime runtime_;
  App app_;
  std::shared_ptr<localengine::Engine> engine_;
};

// Creating a session needs no login, and an empty title yields "新对话". Each AI method is then
// refused even though the page sends "sk-agent", the very token the account would supply.
TEST_F(AppAgentTest, WithoutALoginNothingRuns) {
  auto session = Call("AgentCreateSession", OJson::array({""}));
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->at("title"), "新对话");
  const std::string id = session->at("id").get<std::string>();
  for (const char* method : {"AgentChat", "AITranslate", "AIRefine"}) {
    SCOPED_TRACE(method);
    auto got = Call(method, OJson::array({{{"session_id", id}, {"message", "hi"}, {"api_key", "sk-agent"}}}));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->at("success"), false);
    EXPECT_EQ(got->at("message"), kErrNoLogin);  // the key the page sent is not used
  }
  // AIGetBalance answers a Result, so its refusal arrives as an error of the answer rather than as
  // a record with success false like the three above.
  auto balance = Call("AIGetBalance");
  ASSERT_FALSE(balance);
  EXPECT_EQ(balance.error().message(), kErrNoLogin);
  EXPECT_TRUE(gw_.ChatRequests().empty());
  EXPECT_EQ(gw_.UsageRequests(), 0u);
}

TEST_F(AppAgentTest, OneTurnWithItsEventsInOrder) {
  ASSERT_TRUE(Call("SetAccountSession", OJson::array({"session-A"})));
  auto session = Call("AgentCreateSession", OJson::array({"研究"}));
  ASSERT_TRUE(session);
  const std::string id = session->at("id").get<std::string>();
  // Two scripted replies make the turn take two gateway rounds: a get_strategy tool call, then
  // text streamed in two pieces. That explains one step, a final answer that joins the pieces, and
  // two chat requests.
  gw_.ScriptChat({FakeAIGateway::StreamToolCalls("", {{"c1", "get_strategy", R"({"intent":"看看当前策略"})"}}),
                  FakeAIGateway::StreamText({"会话里", "还没有策略。"})});
  auto got = Call("AgentChat", OJson::array({{{"session_id", id}, {"message", "现在的策略是什么"}, {"mode", "mine"},
                                              {"market_id", 1}, {"api_key", "page-key"}}}));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->at("success"), true) << got->dump();
  EXPECT_EQ(got->at("final"), "会话里还没有策略。");
  EXPECT_EQ(got->at("steps").size(), 1u);

  std::vector<std::string> seen;
  for (const OJson& e : runtime_.events("agent:event")) {
    EXPECT_EQ(e.at("session_id"), id);
    // Each event becomes its type, with ":" and the delta appended when one is present, e.g.
    // "text_delta:会话里".
    seen.push_back(e.at("type").get<std::string>() + (e.contains("delta") ? ":" + e.at("delta").get<std::string>() : ""));
  }
  // At least four entries are expected: tool_start, tool_result and the two deltas; other events
  // may sit between them.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front(), "tool_start");
  EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
            (std::vector<std::string>{"text_delta:会话里", "text_delta:还没有策略。"}));
  EXPECT_NE(std::find(seen.begin(), seen.end(), "tool_result"), seen.end());
  // The account's token went to the gateway, not the page's.
  EXPECT_EQ(gw_.ChatRequests().size(), 2u);

  auto messages = Call("AgentListMessages", OJson::array({id}));
  ASSERT_TRUE(messages);
  EXPECT_EQ(messages->size(), 3u);  // the question, the step, the answer
  auto doc = Call("AgentSaveDoc", OJson::array({{{"session_id", id}, {"title", "笔记"}, {"body_md", "正文"}}}));
  ASSERT_TRUE(doc) << doc.error().message();
  // AgentSaveDoc answers a bare Status, so success comes back as null.
  EXPECT_TRUE(doc->is_null());
  auto stored = Call("AgentGetSession", OJson::array({id}));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("scratch").at("docs").at(0).at("title"), "笔记");
  // An unknown session id answers null, not an error.
  EXPECT_TRUE(Call("AgentGetSession", OJson::array({"none"}))->is_null());
}

}  // namespace
}  // namespace tamor::desktop
