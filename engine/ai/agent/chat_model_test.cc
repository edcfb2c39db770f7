/*
 * Tests the event reader, chunk decoding and tool-call merging directly, then ChatModel against a
 * fake gateway that each test scripts. The reader test feeds one stream in pieces of several sizes
 * to show the result does not depend on where bytes split. The bound tests use small limits so the
 * messages can be compared exactly. ChatModelTest builds a model per stream, pointed at gw with
 * the shared key. It checks the chunks delivered, the request sent, and the error text for
 * refusals, cut-off streams, an oversized event and cancellation.
 */
#include "engine/ai/agent/chat_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/fake_ai_gateway.h"

namespace tamor::ai::agent {
namespace {

using fakes::FakeAIGateway;
using StreamEnd = FakeAIGateway::StreamEnd;

// Shared by the fake gateway and the model, and checked in the Authorization header.
constexpr const char* kKey = "sk-agent-1";

struct Collected {
  std::vector<std::string> data;
  // The callback captures this, so the Collected must outlive every call the reader makes with it.
  EventStreamReader::DataFn fn() {
    return [this](std::string_view d) {
      data.emplace_back(d);
      return Ok();
    };
  }
};

TEST(EventStreamReader, EventsWhateverTheSplit) {
  // The stream mixes a keep-alive comment, CRLF endings, a data field without a space, ignored
  // fields, a two-line event, and an event after [DONE] that must never appear.
  const std::string stream =
      "data: {\"a\":1}\n\n"
      ": keep-alive\n\n"
      "data:{\"b\":2}\r\n\r\n"
      "event: message\nid: 7\ndata: l1\ndata: l2\n\n"
      "data: [DONE]\n\n"
      "data: after the end\n\n";
  const std::vector<std::string> want = {"{\"a\":1}", "{\"b\":2}", "l1\nl2"};
  // Pieces of 1, 3 and 7 bytes split lines, CRLF pairs and field names at different points; the
  // whole stream as one piece is the baseline.
  for (size_t piece : {stream.size(), size_t{1}, size_t{3}, size_t{7}}) {
    EventStreamReader r;
    Collected got;
    for (size_t i = 0; i < stream.size(); i += piece) ASSERT_TRUE(r.Feed(stream.substr(i, piece), got.fn()));
    ASSERT_TRUE(r.Finish(got.fn()));
    EXPECT_EQ(got.data, want) << piece;
    EXPECT_TRUE(r.done());
  }
  // The last event of a body that ends without its blank line still counts.
  EventStreamReader r;
  Collected got;
  // The second event lacks its blank line; Finish delivers "last", and done stays false because no
  // [DONE] came.
  ASSERT_TRUE(r.Feed("data: x\n\ndata: last", got.fn()));
  ASSERT_TRUE(r.Finish(got.fn()));
  EXPECT_EQ(got.data, (std::vector<std::string>{"x", "last"}));
  EXPECT_FALSE(r.done());
}

TEST(EventStreamReader, BoundsOneEventAndTheWholeReply) {
  {
    EventStreamReader r(16, 1000);
    Collected got;
    // This event's 10 bytes of data fit under 16; the next carries 17 ("0123456789abcdefg") and
    // fails.
    ASSERT_TRUE(r.Feed("data: 0123456789\n\n", got.fn()));  // 10 bytes of data
    auto st = r.Feed("data: 0123456789abcdefg\n\n", got.fn());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "chat stream: event exceeds 16 bytes");
  }
  {
    // A line that never ends is caught before its newline arrives.
    EventStreamReader r(16, 1000);
    Collected got;
    // 26 bytes with no newline stay in the buffer and exceed 16 at the end-of-feed check.
    auto st = r.Feed("data: " + std::string(20, 'x'), got.fn());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "chat stream: event exceeds 16 bytes");
  }
  {
    // Many small events still end at the reply's bound.
    EventStreamReader r(16, 40);
    Collected got;
    // 18 bytes here; the next feed adds 27 for 45, over the total of 40.
    ASSERT_TRUE(r.Feed("data: 1\n\ndata: 2\n\n", got.fn()));
    auto st = r.Feed("data: 3\n\ndata: 4\n\ndata: 5\n\n", got.fn());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "chat stream: reply exceeds 40 bytes");
  }
}

TEST(DecodeChunk, TextToolCallsAndErrors) {
  // Index 1 is kept even though the piece is first in its list, and the arguments fragment stays
  // raw text.
  auto c = DecodeChunk(
      R"({"choices":[{"index":0,"delta":{"content":"你好","tool_calls":[{"index":1,"id":"c9","type":"function",)"
      R"("function":{"name":"screen","arguments":"{\"a\""}}]},"finish_reason":null}]})");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->content, "你好");
  ASSERT_EQ(c->tool_calls.size(), 1u);
  EXPECT_EQ(c->tool_calls[0].index, 1);
  EXPECT_EQ(c->tool_calls[0].name, "screen");
  EXPECT_EQ(c->tool_calls[0].arguments, "{\"a\"");

  // A usage-only chunk with empty choices decodes without error.
  EXPECT_TRUE(DecodeChunk(R"({"choices":[],"usage":{"total_tokens":3}})"));
  struct Bad {
    const char* data;
    const char* want;
  };
  // Only the start of each message is compared, so the wording after the prefix may change freely.
  const Bad bad[] = {
      {R"({"error":{"code":"insufficient_quota","message":"余额不足"}})", "api error insufficient_quota: 余额不足"},
      {R"({"error":{"code":402,"message":"余额不足"}})", "api error 402: 余额不足"},
      {R"({"choices":[{"delta":{"content":5}}]})", "chat stream: json: cannot unmarshal number"},
      {"{not json", "chat stream: parse event: invalid json"},
  };
  for (const Bad& b : bad) {
    auto r = DecodeChunk(b.data);
    ASSERT_FALSE(r) << b.data;
    EXPECT_TRUE(r.error().message().starts_with(b.want)) << r.error().message();
  }
}

TEST(MergeToolCalls, PiecesJoinedByIndex) {
  // Chunk 1 brings two calls. Chunk 2 continues index 0 with no id or name, so those keep their
  // first values and the arguments join into complete JSON.
  std::vector<ChatChunk> chunks(4);
  chunks[0].content = "先查";
  chunks[1].tool_calls = {{.index = 0, .id = "a", .type = "function", .name = "get_quote", .arguments = "{\"sym"},
                          {.index = 1, .id = "b", .name = "get_news", .arguments = "{}"}};
  chunks[2].tool_calls = {{.index = 0, .arguments = "bol\":\"600000\"}"}};
  chunks[3].finish_reason = "tool_calls";
  std::vector<ToolCall> calls = MergeToolCalls(chunks);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, "a");
  EXPECT_EQ(calls[0].function_name, "get_quote");
  EXPECT_EQ(calls[0].function_arguments, "{\"symbol\":\"600000\"}");
  EXPECT_EQ(calls[1].function_name, "get_news");
  EXPECT_EQ(calls[1].function_arguments, "{}");
}

class ChatModelTest : public ::testing::Test {
 protected:
  ChatModel Model() {
    // The trailing "/" exercises address normalisation.
    auto m = ChatModel::New({.api_key = kKey, .base_url = gw.BaseURL() + "/", .model = "tamor-reasoning"});
    EXPECT_TRUE(m);
    return *m;
  }
  Status Stream(const Context& ctx, std::vector<ChatChunk>& out, const std::vector<ToolInfo>& tools = {}) {
    // A new model is built for each stream.
    return Model().Stream(ctx, {{.role = "user", .content = "hi"}}, tools, [&](const ChatChunk& c) {
      out.push_back(c);
      return Ok();
    });
  }
  FakeAIGateway gw{kKey};
};

TEST_F(ChatModelTest, StreamsTextThenAToolCall) {
  gw.ScriptChat({FakeAIGateway::StreamToolCalls("我先查一下。", {{"c1", "get_quote", R"({"symbol":"600000"})"}})});
  std::vector<ChatChunk> chunks;
  ToolInfo tool{.name = "get_quote", .description = "行情", .parameters = Json{{"type", "object"}}};
  ASSERT_TRUE(Stream(Context::Background(), chunks, {tool}));
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks[0].content, "我先查一下。");
  std::vector<ToolCall> calls = MergeToolCalls(chunks);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].function_name, "get_quote");
  EXPECT_EQ(calls[0].function_arguments, R"({"symbol":"600000"})");

  // Max_tokens 4096 and temperature 0.2 are the config defaults, since Model sets neither.
  const Json req = gw.ChatRequests().at(0);
  EXPECT_EQ(req["stream"], true);
  EXPECT_EQ(req["model"], "tamor-reasoning");
  EXPECT_EQ(req["max_tokens"], 4096);
  EXPECT_EQ(req["temperature"], 0.2);
  EXPECT_EQ(req["tools"][0]["function"]["name"], "get_quote");
  const auto seen = gw.server().Requests().at(0);
  // The path gains "/v1/chat/completions" even though the base URL has no "/v1".
  EXPECT_EQ(seen.path, "/v1/chat/completions");
  EXPECT_EQ(seen.Header("Accept"), "text/event-stream");
  EXPECT_EQ(seen.Header("Authorization"), std::string("Bearer ") + kKey);
}

TEST_F(ChatModelTest, RefusalsAndCutOffStreamsFail) {
  struct Case {
    const char* name;
    FakeAIGateway::Reply reply;
    std::string want;  // start of the error text
    size_t chunks;     // delivered before the failure
  };
  // Refusals deliver no chunks. The in-stream error and the broken connection each come after one
  // text event, so one chunk arrives before the failure.
  const Case cases[] = {
      {"402", FakeAIGateway::Refusal(402, "insufficient_quota", "岚桉币余额不足，请充值"),
       "chat api status 402: 岚桉币余额不足，请充值", 0},
      {"plain text refusal", {503, "  upstream busy \n"}, "chat api status 503: upstream busy", 0},
      {"one JSON object in place of a stream", {200, R"({"error":{"message":"模型不可用","code":"x"}})"},
       "chat api status 200: 模型不可用", 0},
      {"in-stream error",
       FakeAIGateway::StreamEvents({FakeAIGateway::TextEvent("半"), R"({"error":{"code":"overloaded","message":"忙"}})"},
                                   StreamEnd::kDone),
       "api error overloaded: 忙", 1},
      {"broken connection", FakeAIGateway::StreamEvents({FakeAIGateway::TextEvent("一半")}, StreamEnd::kBreak), "http post",
       1},
  };
  for (const Case& c : cases) {
    gw.ScriptChat({c.reply});
    std::vector<ChatChunk> chunks;
    Status st = Stream(Context::Background(), chunks);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().message().starts_with(c.want)) << c.name << ": " << st.error().message();
    EXPECT_EQ(chunks.size(), c.chunks) << c.name;
  }
}

TEST_F(ChatModelTest, OneEventOverEightMebibytesFails) {
  // The event carries kMaxEventBytes letters inside its JSON wrapping, so its data is over 8388608
  // bytes and fails before any chunk is delivered.
  gw.ScriptChat({FakeAIGateway::StreamText({std::string(kMaxEventBytes, 'x')})});
  std::vector<ChatChunk> chunks;
  Status st = Stream(Context::Background(), chunks);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "chat stream: event exceeds 8388608 bytes");
  EXPECT_TRUE(chunks.empty());
}

TEST_F(ChatModelTest, CancelAbortsAStalledStream) {
  // The fake sends one event and then holds the connection open, so only cancellation can end the
  // stream.
  gw.ScriptChat({FakeAIGateway::StreamEvents({FakeAIGateway::TextEvent("思考中")}, StreamEnd::kStall)});
  Context ctx = Context::Background().WithCancel();
  std::vector<ChatChunk> chunks;
  // jthread joins on destruction, so the canceller has finished before the test returns.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx.Cancel();
  });
  const auto t0 = std::chrono::steady_clock::now();
  Status st = Stream(ctx, chunks);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is("context.canceled")) << st.error().message();
  // Far below any stall, showing the stream ended because of the cancel.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].content, "思考中");
}

TEST(ChatModel, BuildErrors) {
  EXPECT_EQ(ChatModel::New({.base_url = "http://127.0.0.1:1"}).error().message(), "no api key configured");
  EXPECT_EQ(ChatModel::New({.api_key = "k", .base_url = "ftp://gw"}).error().message(),
            "invalid gateway address: ftp://gw");
  EXPECT_EQ(ChatModel::New({.api_key = "k", .base_url = "https://gw/v1/"})->config().base_url, "https://gw");
}

}  // namespace
}  // namespace tamor::ai::agent
