/*
 * Runs one assistant turn from the user's message to a RunLiveResult. It builds the message list,
 * creates the chat model, wraps each registered tool so that its calls open and close a step in
 * the StepLog, emit events, reserve wallet cost and store artifacts, and then drives RunAgent with
 * old-observation shrinking and whole-reply tool-call scanning. The final reply is both
 * accumulated and forwarded as text_delta events. Every loopTool points at one TurnShared that
 * lives on RunLive's stack. Failures become the result's note; when the step budget runs out
 * before any text arrived, the model is asked once more, without tools, to summarize the logged
 * steps.
 */
#include "engine/ai/agent/runner.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "engine/ai/agent/prompts.h"
#include "engine/ai/agent/text.h"
#include "engine/backtest/sdl_types.h"
#include "engine/common/uuid.h"

namespace tamor::ai::agent {

using backtest::ToLowerASCII;
using backtest::TrimSpace;

namespace {

// Wall-clock time for the step's start; latency is measured separately with steady_clock.
int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An empty reply, or the model's bare "done", is no answer.
bool IsEmptyReply(std::string_view trimmed) {
  return trimmed.empty() || trimmed == "已完成" || trimmed == "已完成。";
}

// Converts by dumping to text and parsing again.
OJson ToOJson(const Json& v) { return OJson::parse(DumpJson(v)); }

}  // namespace

// ---- Routing and messages ---------------------------------------------------------------------

std::string RouteModel(std::string_view message, std::string_view model) {
  // A keyword anywhere in the message overrides even an explicitly chosen model.
  for (std::string_view kw : {"深度研究", "结构搜索", "反馈迭代", "收益归因"}) {
    if (message.find(kw) != std::string_view::npos) return std::string(kGatewayModel);
  }
  return model.empty() ? "qwen3.8-max" : std::string(model);
}

// Case-insensitive, so it matches the loop's "exceeds max steps (N)" and any message containing
// "max step".
bool IsStepLimit(const std::optional<Error>& err) {
  if (!err) return false;
  const std::string m = ToLowerASCII(err->message());
  return m.find("exceeds max steps") != std::string::npos || m.find("max step") != std::string::npos;
}

std::vector<Message> toSchemaMessages(std::string_view system_prompt, const std::vector<Message>& history,
                                      std::string_view message) {
  // System contents of the history are merged into the one system message; messages with any role
  // other than system, user or assistant are dropped.
  std::string gathered;
  std::vector<const Message*> kept;
  for (const Message& m : history) {
    const std::string role = ToLowerASCII(m.role);
    if (role == "system") {
      std::string_view c = TrimSpace(m.content);
      if (c.empty()) continue;
      if (!gathered.empty()) gathered += '\n';
      gathered += c;
    } else if (role == "user" || role == "assistant") {
      kept.push_back(&m);
    }
  }
  std::string system(TrimSpace(system_prompt));
  // The prompt comes first, then a blank line, then the gathered contents: prompt "P" with history
  // system messages "A" and "B" gives "P\n\nA\nB".
  if (!gathered.empty()) system = system.empty() ? gathered : system + "\n\n" + gathered;

  std::vector<Message> out;
  out.push_back(Message{.role = "system", .content = std::move(system)});
  // With 20 kept messages, from is 8 and the last 12 are sent; with 12 or fewer, all are sent.
  const size_t from = kept.size() > kHistoryWindow ? kept.size() - kHistoryWindow : 0;
  for (size_t i = from; i < kept.size(); ++i) {
    // Roles were matched case-insensitively, so "USER" is sent as "user"; every other kept message
    // is sent as "assistant".
    const bool user = EqualFoldASCII(kept[i]->role, "user");
    out.push_back(Message{.role = user ? "user" : "assistant", .content = kept[i]->content});
  }
  out.push_back(Message{.role = "user", .content = std::string(message)});
  return out;
}

std::optional<std::vector<Message>> shrinkOldObservations(const Context& /*ctx*/,
                                                          const std::vector<Message>& messages) {
  std::optional<std::vector<Message>> out;
  size_t tools_seen = 0;
  // Walks from the newest message back, so the first six tool results counted are the newest and
  // are left whole.
  for (size_t i = messages.size(); i-- > 0;) {
    if (messages[i].role != "tool") continue;
    if (++tools_seen <= kKeptObservations) continue;
    const std::string& content = messages[i].content;
    // The byte check comes first because it is cheap: a string never has more code points than
    // bytes, so a short byte count rules out a cut.
    if (content.size() <= kOldObservationLimit || RuneCount(content) <= kOldObservationLimit) continue;
    // The copy is made only at the first cut, so an empty result means the list goes to the model
    // unchanged.
    if (!out) out = messages;
    std::string cut = CutRunes(content, kOldObservationLimit);
    cut += kShrunkSuffix;
    (*out)[i].content = std::move(cut);
  }
  return out;
}

Result<bool> scanAllToolCalls(const Context& /*ctx*/, ReplyReader& reply) {
  for (;;) {
    Result<const ChatChunk*> chunk = reply.Recv();
    if (!chunk) {
      reply.Close();
      return std::unexpected(chunk.error());
    }
    // Stops at the first chunk that carries tool calls without reading the rest; every exit closes
    // the reader, as the checker's contract requires.
    if (*chunk == nullptr || !(*chunk)->tool_calls.empty()) {
      reply.Close();
      // True when it stopped on a tool-call chunk, false when the reply ended with none.
      return *chunk != nullptr;
    }
  }
}

// ---- One tool step ----------------------------------------------------------------------------

double toolCost(std::string_view name) {
  if (name == "screen") return 5;
  if (name == "backtest") return 1;
  if (name == "query_stats") return 0.2;
  if (name == "export_dataset") return 1;
  if (name == "mine_strategies") return 30;
  // Any other tool name, including an unknown one, costs nothing.
  return 0;
}

ToolInfo loopTool::Info() const {
  ToolInfo info{.name = tool_->Name(), .description = tool_->Description()};
  // The tool's schema gains the intent parameter; when the result does not parse as a JSON object,
  // the parameters stay empty.
  if (auto schema = ParseJson(withIntentParam(tool_->Parameters())); schema && schema->is_object()) {
    info.parameters = std::move(*schema);
  }
  return info;
}

std::string loopTool::Invoke(const Context& ctx, std::string_view args) const {
  const std::string name = tool_->Name();
  // The intent is split off the arguments so the step can show it while the tool receives only its
  // own arguments.
  SplitArgs split = splitIntent(args);
  StepEvent step = turn_->steps->Open(
      StepEvent{.name = name, .intent = split.intent, .args = split.shown, .started_at = NowMillis()});

  OJson start_data = OJson::object();
  start_data["id"] = step.id;
  start_data["step"] = step.step;
  start_data["intent"] = step.intent;
  start_data["args"] = split.shown ? OJson::parse(*split.shown) : OJson(nullptr);
  start_data["started_at"] = step.started_at;
  turn_->Emit(Event{.type = "tool_start", .name = name, .data = std::move(start_data)});

  // Captures step and name by reference, so progress events are valid only while Run is executing.
  ToolContext tool_ctx{.ctx = ctx, .progress = [&](const Json& progress) {
                         OJson data = ToOJson(progress);
                         if (data.is_object()) data["id"] = step.id;
                         turn_->Emit(Event{.type = "tool_progress", .name = name, .data = std::move(data)});
                       }};

  double cost = 0;
  // The cost is reserved before the tool runs and the reservation's outcome is ignored; without a
  // wallet the step records a cost of 0.
  if (turn_->wallet != nullptr) {
    cost = toolCost(name);
    (void)turn_->wallet->Reserve(cost);
  }
  const auto t0 = std::chrono::steady_clock::now();
  Result<std::string> result = tool_->Run(tool_ctx, split.tool_args);
  const int64_t latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();

  // A tool cut off by the end of its turn reports nothing more: the turn lists its step as
  // "canceled", whatever the tool made of the cancellation.
  if (ctx.Done()) return CompactJSON(Json{{"error", ctx.Err()->message()}}, kToolErrorLimit);

  std::string status, summary, observation, kept;
  std::optional<Artifact> artifact;
  if (!result) {
    status = "error";
    // The whole error message goes into the observation (capped as JSON), the step detail gets a
    // shorter cut.
    kept = result.error().message();
    summary = CutRunes(kept, kStepDetailLimit);
    observation = CompactJSON(Json{{"error", kept}}, kToolErrorLimit);
  } else {
    status = "ok";
    observation = ObservationForModel(name, *result);
    if (auto guess = GuessArtifact(name, *result)) {
      const bool doc = guess->type == "doc";
      // Only documents carry their own id: an edited document replaces the stored one with the
      // same id, while every other artifact is stored as new.
      const std::string id = doc ? artifactIDOf(guess->data) : std::string();
      if (turn_->artifacts != nullptr) {
        artifact = doc ? turn_->artifacts->Upsert(id, guess->type, name, guess->data)
                       : turn_->artifacts->Put(guess->type, name, guess->data);
      } else {
        // Without a store, a document keeps its id and any other artifact gets a fresh UUID.
        artifact = Store::Make(id.empty() ? NewUUID() : id, guess->type, name, guess->data);
      }
      turn_->Emit(Event{.type = "artifact", .name = artifact->type, .artifact_id = artifact->id, .data = ToJson(*artifact)});
    }
    summary = CutRunes(observation, kStepDetailLimit);
    kept = observation;
  }

  // Close returns the step only while it is still open, so on_step fires once per closed step.
  std::optional<StepEvent> closed = turn_->steps->Close(step.id, [&](StepEvent& s) {
    s.status = status;
    s.detail = summary;
    s.latency_ms = latency;
    s.cost = cost;
    s.artifact = artifact;
    s.observation = CutRunes(kept, kStepObservationLimit);
  });
  OJson result_data = OJson::object();
  result_data["id"] = step.id;
  result_data["latency_ms"] = latency;
  result_data["cost"] = cost;
  result_data["status"] = status;
  turn_->Emit(Event{.type = "tool_result",
                    .name = name,
                    .summary = summary,
                    .artifact_id = artifact ? artifact->id : std::string(),
                    .status = status,
                    .data = std::move(result_data)});
  if (closed && turn_->on_step) turn_->on_step(*closed);
  // The model receives the full observation, not the capped copies kept in the step.
  return observation;
}

namespace {

// A call of a tool the turn does not offer: a failed step like any other, so the model reads
// why and the user sees it.
class unknownTool final : public Tool {
 public:
  explicit unknownTool(std::string name) : name_(std::move(name)) {}
  std::string Description() const override { return {}; }
  std::string Name() const override { return name_; }
  std::string Parameters() const override { return {}; }
  Result<std::string> Run(const ToolContext&, std::string_view) const override {
    // The failure names the requested tool, so the model learns which name does not exist.
    return Fail("unknown tool: " + name_);
  }

 private:
  std::string name_;
};

}  // namespace

// ---- Failures and the step budget -------------------------------------------------------------

std::string summarizeSteps(const Context& ctx, const ChatModel& model, const std::vector<Message>& messages,
                           const std::vector<StepEvent>& steps, const Emitter& emitter) {
  // Without steps there is nothing to summarize; failedRun then falls back to the steps-used-up
  // note.
  if (steps.empty()) return {};
  std::string req = "【系统】本轮工具调用次数已用完，不能再调用任何工具。以下是本轮已完成的步骤与结果：\n";
  for (const StepEvent& s : steps) {
    req += fmt::format("{}. {}", s.step, s.name);
    if (!s.intent.empty()) req += "（" + s.intent + "）";
    req += " [" + s.status + "] ";
    // The observation is preferred over the step detail, cut to 600 code points per step to bound
    // the request.
    req += CutRunes(s.observation.empty() ? s.detail : s.observation, kSummaryObservationLimit);
    req += '\n';
  }
  req +=
      "\n请直接给用户写结论：做了哪些尝试、各版本的关键数字对比、目前最优方案和下一步建议。数字只能来自上面的结果，"
      "查不到就说没有。最后一句提示：发送「继续」可以接着优化。";
  // The request is appended to a copy, and the empty tool list means the model cannot call tools
  // in this reply.
  std::vector<Message> list = messages;
  list.push_back(Message{.role = "user", .content = std::move(req)});
  std::string text;
  // A failed or cut-off call keeps what arrived.
  (void)model.Stream(ctx, list, {}, [&](const ChatChunk& c) -> Status {
    if (c.content.empty()) return Ok();
    text += c.content;
    if (emitter) emitter(Event{.type = "text_delta", .delta = c.content});
    return Ok();
  });
  std::string_view trimmed = TrimSpace(text);
  // A summary that is empty or only the model's "done" counts as none.
  return IsEmptyReply(trimmed) ? std::string() : std::string(trimmed);
}

RunLiveResult failedRun(const Context& ctx, const Error& err, const StepLog& log, const ChatModel& model,
                        const std::vector<Message>& messages, const Emitter& emitter) {
  std::vector<StepEvent> steps = log.List();
  // A cancelled turn reports the context's error and never asks for a summary, even when the step
  // limit was also hit.
  if (ctx.Done()) return {{}, std::move(steps), ctx.Err()->message()};
  if (IsStepLimit(err)) {
    std::string summary = summarizeSteps(ctx, model, messages, steps, emitter);
    if (!summary.empty()) return {std::move(summary), std::move(steps), {}};
    return {{}, std::move(steps), std::string(kNoteStepsUsedUp)};
  }
  return {{}, std::move(steps), err.message()};
}

// ---- The turn ---------------------------------------------------------------------------------

RunLiveResult RunLive(const Context& ctx, const RunLiveInput& in) {
  // An empty message ends the turn before any event or model is created.
  if (TrimSpace(in.message).empty()) return {{}, {}, std::string(kNoteEmptyMessage)};
  auto start_failed = [&](const Error& e) -> RunLiveResult {
    // Failures before the loop starts are also emitted as an "error" event with code "agentloop".
    if (in.emitter) in.emitter(Event{.type = "error", .code = "agentloop", .message = e.message()});
    return {{}, {}, e.message()};
  };
  if (in.api_key.empty()) return start_failed(Error("no api key configured"));
  auto model = ChatModel::New(ChatModelConfig{.api_key = in.api_key,
                                              .base_url = in.gateway_url,
                                              .model = RouteModel(in.message, in.model),
                                              .timeout = kGatewayTimeout,
                                              .max_tokens = kMaxTokens,
                                              .temperature = kTemperature});
  if (!model) return start_failed(model.error());

  StepLog log;
  // shared must outlive every tool call; RunAgent returns only after all of them have ended.
  TurnShared shared{.emitter = in.emitter,
                    .artifacts = in.artifacts,
                    .wallet = in.wallet,
                    .steps = &log,
                    .on_step = in.on_step};
  std::vector<loopTool> tools;
  if (in.tools != nullptr) {
    // Tools are added in registry order, so cfg.tools[i] describes tools[i]; the invoke lambda
    // relies on this pairing.
    for (const auto& t : in.tools->Tools()) tools.emplace_back(t, &shared);
  }
  AgentConfig cfg{.model = &*model,
                  .max_steps = in.max_steps,
                  .modifier = shrinkOldObservations,
                  .checker = scanAllToolCalls};
  for (const loopTool& t : tools) cfg.tools.push_back(t.Info());
  // The first tool with a matching name wins; an unknown name gets a throwaway loopTool, so it is
  // still logged and reported as a failed step.
  cfg.invoke = [&](const Context& c, const ToolCall& call) -> std::string {
    for (size_t i = 0; i < cfg.tools.size(); ++i) {
      if (cfg.tools[i].name == call.function_name) return tools[i].Invoke(c, call.function_arguments);
    }
    return loopTool(std::make_shared<unknownTool>(call.function_name), &shared).Invoke(c, call.function_arguments);
  };

  std::string_view prompt = in.system_prompt;
  // A blank prompt falls back to the A-share watch prompt.
  if (TrimSpace(prompt).empty()) prompt = AShareWatchPrompt();
  const std::vector<Message> messages = toSchemaMessages(prompt, in.history, in.message);

  std::string reply;
  bool got_text = false;
  // Chunks without content, such as tool-call chunks, are skipped and do not count as text.
  Status run = RunAgent(ctx, cfg, messages, [&](const ChatChunk& c) -> Status {
    if (c.content.empty()) return Ok();
    got_text = true;
    reply += c.content;
    if (in.emitter) in.emitter(Event{.type = "text_delta", .delta = c.content});
    return Ok();
  });
  if (run) {
    std::string_view trimmed = TrimSpace(reply);
    // A successful run whose reply is empty or only the model's "done" returns the empty-reply
    // note with the steps.
    if (IsEmptyReply(trimmed)) return {{}, log.List(), std::string(kNoteEmptyReply)};
    return {std::string(trimmed), log.List(), {}};
  }
  // Only when no text was streamed does failedRun try a summary; otherwise the partial reply is
  // kept, with the context's error if the turn was cancelled, else the loop's error.
  if (!got_text) return failedRun(ctx, run.error(), log, *model, messages, in.emitter);
  return {std::string(TrimSpace(reply)), log.List(), ctx.Done() ? ctx.Err()->message() : run.error().message()};
}

}  // namespace tamor::ai::agent
