/*
 * Runs a tool-calling chat loop. Each step streams one model reply, keeping the chunks that carry
 * content or tool calls. It asks cfg.checker, through a ReplyReader over those chunks and any
 * stream error, whether the reply calls tools. If it does not, the chunks go to on_chunk as the
 * final answer. If it does, the loop records the assistant message, runs the calls, and appends
 * one tool message per call before the next step. Chunks reach on_chunk only after the step's
 * decision, so text from a reply that turns into tool calls is never shown.
 */
#include "engine/ai/agent/loop.h"

#include <fmt/format.h>

#include "engine/common/worker_pool.h"

namespace tamor::ai::agent {

// Yields the buffered chunks in order, then the stream's error if there was one, else nullptr as
// the end. Once the chunks run out, every further call repeats the same answer.
Result<const ChatChunk*> ReplyReader::Recv() {
  if (next_ < chunks_.size()) return &chunks_[next_++];
  if (error_) return std::unexpected(*error_);
  return nullptr;
}

namespace {

Status HandOn(const std::vector<ChatChunk>& chunks, const ChatModel::ChunkFn& on_chunk) {
  // Stops at the first chunk the caller rejects and returns that error.
  for (const ChatChunk& c : chunks) TAMOR_TRY(on_chunk(c));
  return Ok();
}

}  // namespace

Status RunAgent(const Context& ctx, const AgentConfig& cfg, std::vector<Message> messages,
                const ChatModel::ChunkFn& on_chunk) {
  if (cfg.model == nullptr || !cfg.checker || !cfg.invoke) return Fail("agent: model, checker and tools required");
  for (int step = 0;; ++step) {
    // Steps count from 0, so there are at most max_steps model calls, and a max_steps of 0 or less
    // fails before any call.
    if (step >= cfg.max_steps) return Failf("exceeds max steps ({})", cfg.max_steps);
    TAMOR_TRY(ctx.Check());
    std::optional<std::vector<Message>> shortened;
    // The modifier's copy is used only for this request. messages keeps the full history, so later
    // steps can shorten it afresh.
    if (cfg.modifier) shortened = cfg.modifier(ctx, messages);
    std::vector<ChatChunk> chunks;
    Status streamed = cfg.model->Stream(ctx, shortened ? *shortened : messages, cfg.tools, [&](const ChatChunk& c) {
      // Chunks that carry nothing (role announcements, usage figures) are not kept.
      if (!c.content.empty() || !c.tool_calls.empty()) chunks.push_back(c);
      return Ok();
    });
    shortened.reset();

    // The stream's error, if any, is what the reader returns after the last chunk, so the checker
    // sees both the partial reply and why it ended.
    ReplyReader reader(chunks, streamed ? std::nullopt : std::optional<Error>(streamed.error()));
    Result<bool> calls_tools = cfg.checker(ctx, reader);
    if (!calls_tools) {
      // Cut off before any tool call: what came is the answer so far.
      TAMOR_TRY(HandOn(chunks, on_chunk));
      return std::unexpected(calls_tools.error());
    }
    // A reply cut off after a tool call began may hold half a call: nothing of it is run.
    if (!streamed) return streamed;
    // No tool calls: this reply is the answer, and the loop ends here.
    if (!*calls_tools) return HandOn(chunks, on_chunk);

    std::vector<ToolCall> calls = MergeToolCalls(chunks);
    Message reply{.role = "assistant"};
    for (const ChatChunk& c : chunks) reply.content += c.content;
    for (ToolCall& c : calls) {
      // An empty type is filled before the calls go into the history message.
      if (c.type.empty()) c.type = "function";
    }
    reply.tool_calls = calls;
    messages.push_back(std::move(reply));
    chunks.clear();

    // One slot per call, written by index, so each worker writes only its own slot and the tool
    // messages follow call order whatever order the workers finish in.
    std::vector<std::string> observations(calls.size());
    ForEachIndex(calls.size(), cfg.tool_workers, [&] { return ctx.Done(); },
                 [&](size_t i) { observations[i] = cfg.invoke(ctx, calls[i]); });
    // If the context was cancelled while tools ran, the loop fails here, and partial observations
    // are never added to messages.
    TAMOR_TRY(ctx.Check());
    for (size_t i = 0; i < calls.size(); ++i) {
      // Each observation is tied to its call by tool_call_id and the function name.
      messages.push_back(Message{.role = "tool",
                                 .content = std::move(observations[i]),
                                 .name = calls[i].function_name,
                                 .tool_call_id = calls[i].id});
    }
  }
}

}  // namespace tamor::ai::agent
