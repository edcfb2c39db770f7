// The reasoning-and-acting loop of the assistant: model call, the tool calls of its reply,
// model call, ... until a reply calls no tool; that last reply is handed on chunk by chunk.
//
// Before every model call the message modifier may hand back a shortened copy of the list to
// send; the loop's own list keeps every full result. The stream tool-call checker decides from
// the whole streamed reply whether it calls tools (a model may write text first), so a reply
// is read to its end before anything of it is handed on. The tool calls of one reply run at
// once on a small pool of workers and all of them have ended before the loop goes on or
// returns. More model calls than the step limit fail with "exceeds max steps (N)".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/ai/agent/chat_model.h"
#include "engine/common/context.h"
#include "engine/common/error.h"

namespace tamor::ai::agent {

// A streamed reply read back chunk by chunk: its chunks in order, then the end or the error
// that cut it off.
class ReplyReader {
 public:
  ReplyReader(const std::vector<ChatChunk>& chunks, std::optional<Error> error)
      : chunks_(chunks), error_(std::move(error)) {}

  // The next chunk, nullptr at the end; the reply's error after its last chunk.
  Result<const ChatChunk*> Recv();
  void Close() { closed_ = true; }
  bool closed() const { return closed_; }

 private:
  const std::vector<ChatChunk>& chunks_;
  std::optional<Error> error_;
  size_t next_ = 0;
  bool closed_ = false;
};

// Nothing when the list goes to the model as it is.
using MessageModifier =
    std::function<std::optional<std::vector<Message>>(const Context&, const std::vector<Message>&)>;
// Whether the reply calls tools; must close the reader.
using ToolCallChecker = std::function<Result<bool>(const Context&, ReplyReader&)>;
// Runs one tool call and gives the observation for the model; a failure is an observation too.
using ToolInvoker = std::function<std::string(const Context&, const ToolCall&)>;

inline constexpr int kDefaultToolWorkers = 4;

struct AgentConfig {
  const ChatModel* model = nullptr;
  std::vector<ToolInfo> tools{};
  ToolInvoker invoke{};
  int max_steps = 10000;  // model calls
  MessageModifier modifier{};
  ToolCallChecker checker{};
  int tool_workers = kDefaultToolWorkers;
};

// Runs the loop on the messages and hands the chunks of the final reply to on_chunk. A reply
// cut off before any tool call hands on its chunks so far, then fails with its error.
Status RunAgent(const Context& ctx, const AgentConfig& cfg, std::vector<Message> messages,
                const ChatModel::ChunkFn& on_chunk);

}  // namespace tamor::ai::agent
