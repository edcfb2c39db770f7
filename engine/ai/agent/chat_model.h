// The streaming chat client the agent loop talks to: the OpenAI-compatible chat-completions
// route of the AI gateway with "stream": true, read as server-sent events.
//
// Each "data:" event is one chunk of the reply (a piece of text, pieces of tool calls keyed
// by their index); "data: [DONE]" ends the reply. What one reply can make the reader hold is
// bounded: one event at most kMaxEventBytes, the whole reply at most kMaxStreamBytes; beyond
// either the read fails. A status other than 2xx fails with the gateway's error text and the
// status. Cancelling the context aborts the transfer. A ChatModel holds no mutable state; any
// number of streams may run at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ai/client.h"
#include "engine/common/context.h"
#include "engine/common/error.h"

namespace tamor::ai::agent {

using Message = ai::Message;
using ToolCall = ai::ToolCall;
using ToolInfo = ai::Tool;

inline constexpr size_t kMaxEventBytes = 8u << 20;
inline constexpr size_t kMaxStreamBytes = 64u << 20;

// One piece of a tool call; the pieces of one call share an index.
struct ToolCallDelta {
  int64_t index = 0;
  std::string id{};
  std::string type{};
  std::string name{};
  std::string arguments{};
};

// One streamed chunk of a reply.
struct ChatChunk {
  std::string content{};
  std::vector<ToolCallDelta> tool_calls{};
  std::string finish_reason{};
};

// The tool calls of a reply, its pieces merged by index in order of first appearance: the
// arguments are joined, id, type and name are the last non-empty ones.
std::vector<ToolCall> MergeToolCalls(const std::vector<ChatChunk>& chunks);

// Splits a byte stream of server-sent events into the data of its events. Data lines of one
// event are joined with "\n"; comments and other fields are skipped; "[DONE]" ends it.
class EventStreamReader {
 public:
  using DataFn = std::function<Status(std::string_view data)>;

  explicit EventStreamReader(size_t max_event = kMaxEventBytes, size_t max_total = kMaxStreamBytes)
      : max_event_(max_event), max_total_(max_total) {}

  // Hands each event completed by these bytes to on_data; stops at "[DONE]".
  Status Feed(std::string_view bytes, const DataFn& on_data);
  // The end of the bytes: an event not yet closed by a blank line is handed on.
  Status Finish(const DataFn& on_data);
  bool done() const { return done_; }

 private:
  Status Line(std::string_view line, const DataFn& on_data);
  Status Dispatch(const DataFn& on_data);

  size_t max_event_;
  size_t max_total_;
  size_t total_ = 0;
  std::string buf_;   // bytes after the last complete line
  std::string data_;  // the data of the event being read
  bool has_data_ = false;
  bool done_ = false;
};

// Reads one event's data as a chunk; an "error" object fails with "api error <code>: <message>".
// A chunk without choices (usage figures) reads as an empty chunk.
Result<ChatChunk> DecodeChunk(std::string_view data);

struct ChatModelConfig {
  std::string api_key{};
  std::string base_url{};  // the gateway's base address, without "/v1"
  std::string model{};
  std::chrono::milliseconds timeout = kGatewayTimeout;
  int64_t max_tokens = 4096;
  double temperature = 0.2;
};

class ChatModel {
 public:
  using ChunkFn = std::function<Status(const ChatChunk&)>;

  // Fails with "no api key configured", or "invalid gateway address: <address>" when the
  // address is not http:// or https://.
  static Result<ChatModel> New(ChatModelConfig config);

  // Streams the reply to the messages, offering the tools when there are any, and hands each
  // chunk to on_chunk as it arrives. An error of on_chunk ends the stream and is returned.
  // A reply that ends without "[DONE]" or a finish reason fails: it was cut off.
  Status Stream(const Context& ctx, const std::vector<Message>& messages, const std::vector<ToolInfo>& tools,
                const ChunkFn& on_chunk) const;

  const ChatModelConfig& config() const { return config_; }

 private:
  explicit ChatModel(ChatModelConfig c) : config_(std::move(c)) {}
  ChatModelConfig config_;
};

}  // namespace tamor::ai::agent
