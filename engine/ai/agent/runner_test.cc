/*
 * Tests the agent runner in two parts. The first part covers the pure helpers: building the
 * message list, shrinking old tool observations, routing the model and recognising step-limit
 * errors. The second part runs whole turns of RunLive against a FakeAIGateway that replays
 * scripted chat streams. The TurnTest fixture wires each RunLiveInput to that gateway, a tool
 * Registry and an artifact Store, plus two callbacks that record emitted events and closed steps
 * under one mutex. Each turn test scripts the replies, runs one turn, then checks the result's
 * text and note, the event sequence, the steps and the chat requests the gateway received.
 */
#include "engine/ai/agent/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ai/agent/prompts.h"
#include "engine/ai/agent/text.h"
#include "tests/fakes/fake_ai_gateway.h"

namespace tamor::ai::agent {
namespace {

using fakes::FakeAIGateway;
using StreamEnd = FakeAIGateway::StreamEnd;

// The key the fake gateway is built with and that every fixture input carries; clearing it in an
// input makes RunLive stop with "no api key configured" before any request.
constexpr const char* kKey = "sk-turn-1";

// Concatenates n copies of unit; used with multibyte characters to build texts exactly at or just
// past the runner's length limits.
std::string Repeat(std::string_view unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// ---- Message list ----------------------------------------------------------------------------

TEST(SchemaMessages, SystemMergedLastTwelveKeptToolsDropped) {
  // The leading system note is padded with spaces; the expected output trims it and merges it into
  // the single system message.
  std::vector<Message> history = {{.role = "system", .content = " 上一轮回测了均线 "}};
  // Twenty user/assistant messages with mixed-case roles; the tool message inserted after m15 is
  // dropped and does not count toward the twelve kept, so m8 to m19 survive.
  for (int i = 0; i < 20; ++i) {
    history.push_back({.role = i % 2 == 0 ? "User" : "ASSISTANT", .content = "m" + std::to_string(i)});
    if (i == 15) history.push_back({.role = "tool", .content = "obs"});
  }
  // Role matching ignores case; a blank system note adds nothing, a later note joins on its own
  // line, and the "developer" message is not kept.
  history.push_back({.role = "System", .content = "  "});
  history.push_back({.role = "system", .content = "偏好小盘股"});
  history.push_back({.role = "developer", .content = "dropped"});

  // Expected: 1 system message + the last 12 conversation messages + the new user message = 14;
  // the system content is the trimmed prompt, a blank line, then the trimmed notes one per line.
  std::vector<Message> got = toSchemaMessages("  你是助手。 ", history, " 再试一次 ");
  ASSERT_EQ(got.size(), 14u);
  EXPECT_EQ(got[0].role, "system");
  EXPECT_EQ(got[0].content, "你是助手。\n\n上一轮回测了均线\n偏好小盘股");
  for (int k = 0; k < 12; ++k) {
    const int i = 8 + k;
    // Roles come out lowercased: even i was "User", odd i was "ASSISTANT".
    EXPECT_EQ(got[1 + k].role, i % 2 == 0 ? "user" : "assistant") << i;
    EXPECT_EQ(got[1 + k].content, "m" + std::to_string(i));
  }
  EXPECT_EQ(got[13].role, "user");
  EXPECT_EQ(got[13].content, " 再试一次 ");  // the user's message as typed

  // With a blank prompt the notes stand alone with no leading blank line, and the result is just
  // the system message and the new message.
  got = toSchemaMessages(" ", {{.role = "system", .content = "只有备注"}}, "hi");
  EXPECT_EQ(got[0].content, "只有备注");
  ASSERT_EQ(got.size(), 2u);
}

// Indices 5 to 10 hold the six newest tool results, which stay whole even at 5000 characters; the
// older result at index 2 is cut, while index 4 is exactly at the limit and stays.
TEST(ShrinkOldObservations, OnlyOldLongResultsInACopy) {
  std::vector<Message> msgs = {{.role = "system", .content = "p"}, {.role = "user", .content = "q"}};
  const std::string long_old = Repeat("涨", 1201);
  const std::string at_limit = Repeat("涨", 1200);
  const std::string long_new = Repeat("x", 5000);
  msgs.push_back({.role = "tool", .content = long_old});
  msgs.push_back({.role = "assistant", .content = "a"});
  msgs.push_back({.role = "tool", .content = at_limit});
  for (int i = 0; i < 6; ++i) msgs.push_back({.role = "tool", .content = long_new});

  // The result is an optional copy; the caller's list stays unchanged, as the check on msgs[2]
  // shows.
  auto out = shrinkOldObservations(Context::Background(), msgs);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), msgs.size());
  EXPECT_EQ((*out)[2].content, Repeat("涨", 1200) + "…" + std::string(kShrunkSuffix));
  EXPECT_EQ((*out)[4].content, at_limit);
  for (size_t i = 5; i < out->size(); ++i) EXPECT_EQ((*out)[i].content, long_new);
  EXPECT_EQ(msgs[2].content, long_old);  // the loop keeps the full result

  msgs[2].content = "short";
  // When nothing exceeds the limit the function returns an empty optional rather than an unchanged
  // copy, so the caller keeps using its own list.
  EXPECT_FALSE(shrinkOldObservations(Context::Background(), msgs));  // nothing cut, nothing copied
}

// The listed keywords force "tamor-reasoning" whatever model was asked for; without a keyword an
// empty model becomes "qwen3.8-max" and a given model is kept.
TEST(RouteModel, KeywordsAskForTheReasoningModel) {
  struct Case {
    const char* message;
    const char* model;
    const char* want;
  };
  const Case cases[] = {
      {"帮我做收益归因", "qwen-x", "tamor-reasoning"}, {"深度研究一下白酒", "", "tamor-reasoning"},
      {"结构搜索", "m", "tamor-reasoning"},           {"反馈迭代三轮", "m", "tamor-reasoning"},
      {"今天涨停多少家", "", "qwen3.8-max"},          {"今天涨停多少家", "tamor-reasoning", "tamor-reasoning"},
      {"看看 600000", "other", "other"},
  };
  for (const Case& c : cases) EXPECT_EQ(RouteModel(c.message, c.model), c.want) << c.message;
}

TEST(IsStepLimit, ByText) {
  // Matching is on the error text and ignores case and the plural ("max steps" and "Max Step" both
  // match); an absent error is not a step limit.
  EXPECT_TRUE(IsStepLimit(Error("exceeds max steps (10000)")));
  EXPECT_TRUE(IsStepLimit(Error("graph: Max Step reached")));
  EXPECT_FALSE(IsStepLimit(Error("context canceled")));
  EXPECT_FALSE(IsStepLimit(std::nullopt));
}

// ---- Whole turns against the fake gateway ----------------------------------------------------

class TurnTest : public ::testing::Test {
 protected:
  // Builds a turn input for this fixture's gateway, tools and store; both callbacks lock mu
  // because several tools of one reply may run at once and emit from different threads.
  RunLiveInput Input(std::string message) {
    RunLiveInput in;
    in.api_key = kKey;
    in.gateway_url = gw.BaseURL();
    in.model = "tamor-reasoning";
    in.system_prompt = "你是测试助手。";
    in.message = std::move(message);
    in.tools = &tools;
    in.emitter = [this](const Event& e) {
      std::lock_guard lk(mu);
      events.push_back(e);
    };
    in.artifacts = &store;
    in.on_step = [this](const StepEvent& s) {
      std::lock_guard lk(mu);
      closed.push_back(s);
    };
    return in;
  }
  // Registers a FuncTool whose default schema is an empty object; the runner itself adds an
  // "intent" property to what the model is offered.
  void AddTool(std::string name, ToolFunc f, std::string schema = R"({"type":"object","properties":{}})") {
    tools.Add(std::make_shared<FuncTool>(std::move(name), "测试工具", std::move(schema), std::move(f)));
  }
  // Snapshot of the event types taken under the lock, so it is consistent even if a tool thread is
  // still emitting.
  std::vector<std::string> Types() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(e.type);
    return out;
  }
  // The messages of the n-th chat request.
  Json Messages(size_t n) { return gw.ChatRequests().at(n)["messages"]; }

  FakeAIGateway gw{kKey};
  Registry tools;
  Store store;
  std::mutex mu;
  std::vector<Event> events;
  std::vector<StepEvent> closed;
};

TEST_F(TurnTest, ToolStepThenStreamedAnswerWithEventsInOrder) {
  std::string tool_args;
  // The tool records the argument text it received; the runner removes "intent" before calling, so
  // only "symbols" arrives.
  AddTool("backtest", [&](const ToolContext& ctx, std::string_view args) -> Result<std::string> {
    tool_args = std::string(args);
    // This progress report comes out as a tool_progress event with the step id added after the
    // tool's own keys.
    ReportProgress(ctx, Json{{"kind", "job"}, {"progress", 50}, {"message", "回测中"}});
    Json curve = Json::array();
    for (int i = 0; i < 120; ++i) curve.push_back(i);
    // Returns a 120-point curve plus trades; the stored artifact keeps 60 curve points and no
    // trades.
    return CompactJSON(Json{{"job_id", "j1"}, {"status", "done"}, {"equity_curve", curve}, {"trades", {1, 2}}}, 12000);
  });
  // Reply one is text plus a tool call whose intent has padding; reply two is the answer streamed
  // in two chunks.
  gw.ScriptChat({FakeAIGateway::StreamToolCalls(
                     "我先回测一下。",
                     {{"call_1", "backtest", R"({"intent":"  先回测均线策略  ","symbols":["600000"]})"}}),
                 FakeAIGateway::StreamText({"回测完成，", "收益 12%。"})});

  RunLiveResult r = RunLive(Context::Background(), Input("回测 600000"));
  // An empty note means the turn ended normally with an answer.
  EXPECT_EQ(r.note, "");
  EXPECT_EQ(r.text, "回测完成，收益 12%。");
  EXPECT_EQ(tool_args, R"({"symbols":["600000"]})");

  // The text before the tool call is no part of the answer; the answer streams after the step.
  EXPECT_EQ(Types(), (std::vector<std::string>{"tool_start", "tool_progress", "artifact", "tool_result", "text_delta",
                                               "text_delta"}));
  const Event& start = events[0];
  EXPECT_EQ(start.name, "backtest");
  // Steps are numbered from 1 and named "s<step>"; the intent is trimmed and the arguments are
  // shown without it.
  EXPECT_EQ(start.data["id"], "s1");
  EXPECT_EQ(start.data["step"], 1);
  EXPECT_EQ(start.data["intent"], "先回测均线策略");
  EXPECT_EQ(DumpJson(start.data["args"]), R"({"symbols":["600000"]})");
  EXPECT_GT(start.data["started_at"].get<int64_t>(), 1'600'000'000'000);
  // The progress data keeps the tool's keys and then the step id, in this order.
  EXPECT_EQ(DumpJson(events[1].data), R"({"kind":"job","message":"回测中","progress":50,"id":"s1"})");
  const Event& art = events[2];
  EXPECT_EQ(art.name, "backtest");
  ASSERT_EQ(store.List().size(), 1u);
  const Artifact kept = store.List()[0];
  EXPECT_EQ(art.artifact_id, kept.id);
  EXPECT_EQ(kept.summary, "backtest");
  EXPECT_EQ((*kept.data)["equity_curve"].size(), 60u);
  EXPECT_FALSE(kept.data->contains("trades"));
  const Event& res = events[3];
  EXPECT_EQ(res.status, "ok");
  EXPECT_EQ(res.artifact_id, kept.id);
  // The result summary is the step's observation cut to kStepDetailLimit code points.
  EXPECT_EQ(res.summary, CutRunes(r.steps[0].observation, 160));
  const std::string res_json = DumpJson(ToJson(res));
  // The serialized result starts with type, name and summary in that order.
  EXPECT_TRUE(res_json.starts_with(R"({"type":"tool_result","name":"backtest","summary":")")) << res_json;
  EXPECT_EQ(res.data["cost"], 0.0);  // no wallet, no cost
  EXPECT_EQ(events[4].delta, "回测完成，");
  EXPECT_EQ(events[5].delta, "收益 12%。");

  ASSERT_EQ(r.steps.size(), 1u);
  EXPECT_EQ(r.steps[0].status, "ok");
  EXPECT_EQ(r.steps[0].id, "s1");
  EXPECT_EQ(r.steps[0].artifact->id, kept.id);
  // on_step fires once per step, at close, with the same step the result lists.
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0], r.steps[0]);

  // What the model saw: the offered tool with "intent", then its call and the observation.
  const Json first = gw.ChatRequests().at(0);
  EXPECT_EQ(first["messages"][0]["content"], "你是测试助手。");
  EXPECT_EQ(first["tools"][0]["function"]["name"], "backtest");
  EXPECT_TRUE(first["tools"][0]["function"]["parameters"]["properties"].contains("intent"));
  // The second request holds system, user, the assistant turn with its tool call and the tool
  // observation; the pre-call text and raw arguments, intent included, go back to the model
  // unchanged.
  const Json second = Messages(1);
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[2]["role"], "assistant");
  EXPECT_EQ(second[2]["content"], "我先回测一下。");
  EXPECT_EQ(second[2]["tool_calls"][0]["id"], "call_1");
  EXPECT_EQ(second[2]["tool_calls"][0]["function"]["arguments"], R"({"intent":"  先回测均线策略  ","symbols":["600000"]})");
  EXPECT_EQ(second[3]["role"], "tool");
  EXPECT_EQ(second[3]["tool_call_id"], "call_1");
  // The observation is the tool's JSON with keys in ascending order.
  EXPECT_TRUE(second[3]["content"].get<std::string>().starts_with(R"({"equity_curve":[0,1,2)"));
}

TEST_F(TurnTest, TwoCallsOfOneReplyRunAtOnceAndBareDoneIsNoAnswer) {
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  // Each call counts itself and waits until both have arrived; if the runner ran them one after
  // another, the first would time out after 20 seconds and fail.
  auto meet = [&](const ToolContext&, std::string_view) -> Result<std::string> {
    std::unique_lock lk(m);
    ++arrived;
    cv.notify_all();
    // Both calls must be running for either to finish.
    if (!cv.wait_for(lk, std::chrono::seconds(20), [&] { return arrived >= 2; })) return Fail("ran one at a time");
    return std::string(R"({"ok":true})");
  };
  AddTool("get_quote", meet);
  AddTool("get_news", meet);
  Wallet wallet;
  gw.ScriptChat({FakeAIGateway::StreamToolCalls(
                     "", {{"a", "get_quote", R"({"symbol":"600000"})"}, {"b", "get_news", R"({"symbol":"600000"})"}}),
                 FakeAIGateway::StreamText({"  已完成。 "})});
  RunLiveInput in = Input("看看 600000");
  in.wallet = &wallet;
  RunLiveResult r = RunLive(Context::Background(), in);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.note, "empty_model_reply");
  ASSERT_EQ(r.steps.size(), 2u);
  for (const StepEvent& s : r.steps) EXPECT_EQ(s.status, "ok") << s.name << " " << s.detail;
  // The two calls started together still get distinct step ids from StepLog's atomic counter.
  EXPECT_NE(r.steps[0].id, r.steps[1].id);
  // Each call's own events keep their order while the two interleave.
  for (const char* name : {"get_quote", "get_news"}) {
    std::vector<std::string> mine;
    for (const Event& e : events) {
      if (e.name == name) mine.push_back(e.type);
    }
    EXPECT_EQ(mine, (std::vector<std::string>{"tool_start", "tool_result"})) << name;
  }
  // The tool messages follow the call order a, b, even though the calls ran concurrently.
  const Json second = Messages(1);
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(second[3]["tool_call_id"], "a");
  EXPECT_EQ(second[4]["tool_call_id"], "b");
  // With a wallet attached, tools that succeed add zero compute cost.
  EXPECT_EQ(Breakdown(&wallet), Json({{"compute", 0.0}}));  // neither tool costs anything
}

TEST_F(TurnTest, FailingAndUnknownToolsBecomeErrorObservations) {
  // 1000 characters, longer than both the 160-character summary and the observation cap.
  const std::string why = Repeat("错", 1000);
  AddTool("screen", [&](const ToolContext&, std::string_view) -> Result<std::string> { return Fail(why); });
  Wallet wallet;
  gw.ScriptChat({FakeAIGateway::StreamToolCalls("", {{"a", "screen", "{}"}, {"b", "nope", "{}"}}),
                 FakeAIGateway::StreamText({"筛选失败了。"})});
  RunLiveInput in = Input("筛选");
  in.wallet = &wallet;
  RunLiveResult r = RunLive(Context::Background(), in);
  EXPECT_EQ(r.text, "筛选失败了。");
  EXPECT_EQ(r.note, "");
  ASSERT_EQ(r.steps.size(), 2u);
  std::map<std::string, Event> results;
  for (const Event& e : events) {
    if (e.type == "tool_result") results[e.name] = e;
  }
  EXPECT_EQ(results["screen"].status, "error");
  EXPECT_EQ(results["screen"].summary, Repeat("错", 160) + "…");
  // Only the tool that ran and failed is charged 5.0; the unknown tool adds nothing, so the wallet
  // total is also 5.0.
  EXPECT_EQ(results["screen"].data["cost"], 5.0);
  EXPECT_EQ(results["nope"].status, "error");
  EXPECT_EQ(results["nope"].summary, "unknown tool: nope");
  EXPECT_EQ(Breakdown(&wallet), Json({{"compute", 5.0}}));
  const Json second = Messages(1);
  // The error object is cut as text, so the observation ends without closing the JSON string or
  // object.
  EXPECT_EQ(second[3]["content"], "{\"error\":\"" + Repeat("错", 790) + "…");  // 800 code points in all
  EXPECT_EQ(second[4]["content"], R"({"error":"unknown tool: nope"})");
  // Failed and unknown tools store no artifacts.
  EXPECT_TRUE(store.List().empty());
}

TEST_F(TurnTest, StepBudgetRunsOut) {
  AddTool("backtest", [](const ToolContext&, std::string_view) -> Result<std::string> {
    return std::string(R"({"status":"done","sharpe":1.2})");
  });
  // Each test gateway repeats this tool call for every request that has no scripted reply.
  const auto call = FakeAIGateway::StreamToolCalls("", {{"c", "backtest", R"({"intent":"回测 v1"})"}});
  struct Case {
    const char* name;
    int max_steps;
    std::optional<FakeAIGateway::Reply> summary;
    std::string text, note;
    size_t requests;
  };
  // With max_steps 1 the first request yields the step and the second, sent without tools, asks
  // for a summary; a bare completion phrase counts as no answer; with 0 steps no request is sent
  // at all.
  const Case cases[] = {
      {"summary", 1, FakeAIGateway::StreamText({"总结：", "v1 夏普 1.2。"}), "总结：v1 夏普 1.2。", "", 2},
      {"empty summary", 1, FakeAIGateway::StreamText({"已完成"}), "", std::string(kNoteStepsUsedUp), 2},
      {"no steps", 0, std::nullopt, "", std::string(kNoteStepsUsedUp), 0},
  };
  for (const Case& c : cases) {
    FakeAIGateway fresh(kKey);
    fresh.RepeatChat(call);
    if (c.summary) fresh.ScriptChat({call, *c.summary});
    RunLiveInput in = Input("深度研究均线");
    in.gateway_url = fresh.BaseURL();
    in.max_steps = c.max_steps;
    RunLiveResult r = RunLive(Context::Background(), in);
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_EQ(r.note, c.note) << c.name;
    ASSERT_EQ(fresh.ChatRequests().size(), c.requests) << c.name;
    if (c.requests == 0) continue;
    const Json req = fresh.ChatRequests().back();
    // The final summary request offers no tools and ends with a message listing each step as
    // number, name, intent, status and observation.
    EXPECT_FALSE(req.contains("tools")) << c.name;
    const std::string ask = req["messages"].back()["content"];
    EXPECT_TRUE(ask.starts_with("【系统】本轮工具调用次数已用完，不能再调用任何工具。以下是本轮已完成的步骤与结果：\n1. "
                                "backtest（回测 v1） [ok] {\"status\":\"done\",\"sharpe\":1.2}\n\n请直接给用户写结论"))
        << ask;
  }
}

TEST_F(TurnTest, EndlessToolChainHitsTheStepLimit) {
  AddTool("get_quote", [](const ToolContext&, std::string_view) -> Result<std::string> { return std::string("{}"); });
  gw.RepeatChat(FakeAIGateway::StreamToolCalls("", {{"c", "get_quote", "{}"}}));
  RunLiveInput in = Input("看盘");
  in.max_steps = 5;
  RunLiveResult r = RunLive(Context::Background(), in);
  // Five model calls with a step each, then the summary call that is answered by yet another
  // tool call, which gives no text.
  EXPECT_EQ(r.steps.size(), 5u);
  EXPECT_EQ(r.note, kNoteStepsUsedUp);
  EXPECT_EQ(gw.ChatRequests().size(), 6u);
}

TEST_F(TurnTest, CancelWhileAToolRunsListsItCanceled) {
  Context ctx = Context::Background().WithCancel();
  std::atomic<bool> tool_ended{false};
  AddTool("mine_strategies", [&](const ToolContext& tc, std::string_view) -> Result<std::string> {
    // Cancelling the turn's context also cancels tc.ctx, so the sleep ends early and Err() holds
    // the cancel error.
    ctx.Cancel();  // the user presses stop while the sweep runs
    tc.ctx.SleepFor(std::chrono::seconds(30));
    tool_ended = true;
    return Fail(tc.ctx.Err()->message());
  });
  gw.ScriptChat({FakeAIGateway::StreamToolCalls("", {{"c", "mine_strategies", "{}"}})});
  RunLiveResult r = RunLive(ctx, Input("挖掘"));
  // RunLive returns only after the running tool has returned.
  EXPECT_TRUE(tool_ended);  // the turn waited for its tool
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.note, "context canceled");
  ASSERT_EQ(r.steps.size(), 1u);
  // The step was never closed, so the listing reads "canceled", no tool_result event is sent and
  // on_step never fires.
  EXPECT_EQ(r.steps[0].status, "canceled");
  EXPECT_EQ(Types(), std::vector<std::string>{"tool_start"});
  EXPECT_TRUE(closed.empty());
}

TEST_F(TurnTest, StreamFailuresKeepTheTextSoFar) {
  struct Case {
    const char* name;
    FakeAIGateway::Reply reply;
    bool cancel;
    std::string text, note;
  };
  const Case cases[] = {
      {"breaks after text", FakeAIGateway::StreamEvents({FakeAIGateway::TextEvent("部分回答")}, StreamEnd::kBreak), false,
       "部分回答", "http post"},
      {"stalls until cancelled", FakeAIGateway::StreamEvents({FakeAIGateway::TextEvent(" 思考中")}, StreamEnd::kStall),
       true, "思考中", "context canceled"},
      {"402 before any text", FakeAIGateway::Refusal(402, "insufficient_quota", "岚桉币余额不足"), false, "",
       "chat api status 402: 岚桉币余额不足"},
  };
  for (const Case& c : cases) {
    // events are cleared for each case, while the gateway is reused with a freshly scripted reply.
    events.clear();
    gw.ScriptChat({c.reply});
    Context ctx = Context::Background().WithCancel();
    // The jthread joins when it goes out of scope at the end of each iteration, after RunLive has
    // returned.
    std::jthread canceller;
    if (c.cancel) {
      canceller = std::jthread([ctx] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ctx.Cancel();
      });
    }
    RunLiveResult r = RunLive(ctx, Input("问一下"));
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_TRUE(r.note.starts_with(c.note)) << c.name << ": " << r.note;
    // One text_delta event when text arrived, none otherwise.
    EXPECT_EQ(Types().size(), c.text.empty() ? 0u : 1u) << c.name;  // no "error" event: the turn had started
  }
}

TEST_F(TurnTest, BlankMessageEmptyKeyAndBlankPrompt) {
  // A whitespace-only message ends the turn before any event or request.
  RunLiveResult r = RunLive(Context::Background(), Input(" \n\t "));
  EXPECT_EQ(r.note, "empty message");
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(gw.ChatRequests().empty());

  RunLiveInput in = Input("你好");
  in.api_key.clear();
  r = RunLive(Context::Background(), in);
  EXPECT_EQ(r.note, "no api key configured");
  // A missing key yields exactly one error event with code "agentloop" and still sends no request.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(DumpJson(ToJson(events[0])), R"({"type":"error","code":"agentloop","message":"no api key configured"})");
  EXPECT_TRUE(gw.ChatRequests().empty());

  gw.ScriptChat({FakeAIGateway::StreamText({"你好！"})});
  in = Input("你好");
  // A blank system prompt falls back to AShareWatchPrompt, sent without its final character.
  in.system_prompt = "   ";
  r = RunLive(Context::Background(), in);
  EXPECT_EQ(r.text, "你好！");
  EXPECT_EQ(Messages(0)[0]["content"], std::string(AShareWatchPrompt()).substr(0, AShareWatchPrompt().size() - 1));
}

}  // namespace
}  // namespace tamor::ai::agent
