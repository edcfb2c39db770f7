// The agent runner: one assistant turn.
//
// RunLive puts the turn's system prompt, the recent conversation and the user's message
// before the streaming, tool-calling chat model, lets the loop call the turn's tools until the
// model answers without one, streams that answer as "text_delta" events and reports every
// tool step ("tool_start", "tool_progress", "artifact", "tool_result"). It never fails: what
// went wrong comes back as the note of the result, which the turn turns into what the user
// sees. RunLive returns only after every tool call of the turn has ended, so no tool runs on
// behalf of a finished turn.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ai/agent/artifact.h"
#include "engine/ai/agent/chat_model.h"
#include "engine/ai/agent/event.h"
#include "engine/ai/agent/loop.h"
#include "engine/ai/agent/step_log.h"
#include "engine/ai/agent/tool.h"
#include "engine/common/context.h"

namespace tamor::ai::agent {

inline constexpr int kMaxSteps = 10000;
inline constexpr int64_t kMaxTokens = 4096;
inline constexpr double kTemperature = 0.2;
inline constexpr size_t kHistoryWindow = 12;
inline constexpr size_t kKeptObservations = 6;
inline constexpr size_t kOldObservationLimit = 1200;
inline constexpr int kToolErrorLimit = 800;
inline constexpr size_t kSummaryObservationLimit = 600;

inline constexpr std::string_view kNoteEmptyMessage = "empty message";
inline constexpr std::string_view kNoteEmptyReply = "empty_model_reply";
inline constexpr std::string_view kNoteStepsUsedUp =
    "本轮工具步数已用完，已完成的过程保留在上方。发送「继续」，我会接着往下做。";
inline constexpr std::string_view kShrunkSuffix = "（较早的结果已压缩，需要细节请重新查询）";

struct RunLiveInput {
  std::string api_key{};
  std::string gateway_url{};  // the gateway's base address, without "/v1"
  std::string model{};        // empty: RouteModel's default
  std::string system_prompt{};
  std::vector<Message> history{};  // oldest first
  std::string message{};
  const Registry* tools = nullptr;  // nothing offered when absent
  Emitter emitter{};
  Store* artifacts = nullptr;  // artifacts are made but kept nowhere when absent
  Wallet* wallet = nullptr;
  std::function<void(const StepEvent&)> on_step{};  // each closed step; called concurrently
  // The loop's model calls; only tests lower it.
  int max_steps = kMaxSteps;
};

struct RunLiveResult {
  std::string text;              // the final reply, trimmed
  std::vector<StepEvent> steps;  // in the order they began, unfinished ones "canceled"
  std::string note;              // empty when the model answered
};

RunLiveResult RunLive(const Context& ctx, const RunLiveInput& in);

// "tamor-reasoning" when the message asks for deep work ("深度研究", "结构搜索", "反馈迭代",
// "收益归因"); else the model, "qwen3.8-max" when empty.
std::string RouteModel(std::string_view message, std::string_view model);

// The loop ran out of steps.
bool IsStepLimit(const std::optional<Error>& err);

// The system message (the prompt, then the history's system contents), the last 12 user and
// assistant messages of the history, and the user's message.
std::vector<Message> toSchemaMessages(std::string_view system_prompt, const std::vector<Message>& history,
                                      std::string_view message);

// The list to send: tool results older than the six newest and longer than 1200 code points
// cut in a copy; nothing when no result is cut, so the list goes as it is.
std::optional<std::vector<Message>> shrinkOldObservations(const Context& ctx, const std::vector<Message>& messages);

// Whether any chunk of the reply calls a tool (text may come first). Closes the reader.
Result<bool> scanAllToolCalls(const Context& ctx, ReplyReader& reply);

// What one tool step shares with the others of its turn.
struct TurnShared {
  Emitter emitter{};
  Store* artifacts = nullptr;
  Wallet* wallet = nullptr;
  StepLog* steps = nullptr;
  std::function<void(const StepEvent&)> on_step{};

  void Emit(const Event& e) const {
    if (emitter) emitter(e);
  }
};

// The cost of one call of a tool.
double toolCost(std::string_view name);

// The loop's view of one tool: its description for the model, and a call that reports its
// step and never fails (a failing tool becomes an {"error": ...} observation).
class loopTool {
 public:
  loopTool(std::shared_ptr<const Tool> tool, const TurnShared* turn) : tool_(std::move(tool)), turn_(turn) {}

  ToolInfo Info() const;
  std::string Invoke(const Context& ctx, std::string_view args) const;

 private:
  std::shared_ptr<const Tool> tool_;
  const TurnShared* turn_;
};

// The outcome of a loop that ended with the error.
RunLiveResult failedRun(const Context& ctx, const Error& err, const StepLog& log, const ChatModel& model,
                        const std::vector<Message>& messages, const Emitter& emitter);

// The model's account of the turn's steps once the step budget ran out; "" when there are no
// steps, the call fails or it answers nothing.
std::string summarizeSteps(const Context& ctx, const ChatModel& model, const std::vector<Message>& messages,
                           const std::vector<StepEvent>& steps, const Emitter& emitter);

}  // namespace tamor::ai::agent
