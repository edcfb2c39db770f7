// The assistant's sessions and one turn of the conversation.
//
// A turn runs inside the bound call that started it and registers itself with the turn
// table, so a newer turn of the session, AgentCancel, AgentDeleteSession or Close cancels it.
// Whatever way it ends, it saves its scratch and steps and appends one assistant message; the
// rows a turn writes after its session was deleted are dropped by the database (the writes
// check that the session still exists).
#include <set>

#include <fmt/format.h>

#include "engine/ai/agent/extra_tools.h"
#include "engine/ai/agent/prompts.h"
#include "engine/ai/agent/runner.h"
#include "engine/ai/agent/text.h"
#include "engine/common/strings.h"
#include "engine/data/sqlite/agent.h"
#include "engine/localengine/agent_runtime.h"
#include "engine/localengine/engine.h"

namespace tamor::localengine {

namespace {

using ai::agent::StepEvent;

bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

AgentChatResult Refused(std::string message) { return AgentChatResult{.success = false, .message = std::move(message)}; }

// Every document of the session as an artifact of type "doc" under its own id.
void PutDocArtifacts(ai::agent::Store& store, const std::vector<ai::agent::Doc>& docs) {
  for (const auto& d : docs) store.Upsert(d.id, "doc", d.title, Json(ToJson(d)));
}

// What the turn's outcome is, from the runner's note and final text.
std::string FailedMessage(const std::string& note) {
  if (toolsUnsupported(note)) return std::string(kMsgToolsUnsupported);
  const std::string_view t = TrimSpace(note);
  if (quotaExhausted(note) || note == ai::agent::kNoteEmptyReply || t.empty() || t == "已完成" || t == "已完成。") {
    return std::string(kMsgCreditShort);
  }
  return note;
}

}  // namespace

// ---- Sessions ----

Result<std::vector<sqlite::AgentSession>> Engine::AgentListSessions() {
  TAMOR_ASSIGN(auto list, sqlite::AgentListSessions(*user_db_, Context::Background()));
  for (auto& s : list) s.scratch.clear();  // the decoded scratch comes with one session only
  return list;
}

Result<sqlite::AgentSession> Engine::AgentCreateSession(std::string_view title) {
  return sqlite::AgentCreateSession(*user_db_, Context::Background(), IsBlank(title) ? kDefaultSessionTitle : title);
}

Result<std::optional<sqlite::AgentSession>> Engine::AgentGetSession(std::string_view id) {
  return sqlite::AgentGetSession(*user_db_, Context::Background(), id);
}

Status Engine::AgentRenameSession(std::string_view id, std::string_view title) {
  return sqlite::AgentRenameSession(*user_db_, Context::Background(), id, title);
}

Status Engine::AgentDeleteSession(std::string_view id) {
  (void)AgentCancel(id);
  return sqlite::AgentDeleteSession(*user_db_, Context::Background(), id);
}

Result<std::vector<sqlite::AgentMessage>> Engine::AgentListMessages(std::string_view id) {
  return sqlite::AgentListMessages(*user_db_, Context::Background(), id);
}

Status Engine::AgentCancel(std::string_view id) {
  agent_turns_.Cancel(id);
  return Ok();
}

// ---- One turn ----

AgentChatResult Engine::AgentChat(const AgentChatRequest& req) { return AgentChatEmit(req, nullptr); }

AgentChatResult Engine::AgentChatEmit(const AgentChatRequest& req, ai::agent::Emitter emit) {
  try {
    return RunAgentTurn(req, std::move(emit));
  } catch (const std::exception& e) {
    return Refused(fmt::format("agent panic: {}", e.what()));
  } catch (...) {
    return Refused("agent panic: unknown");
  }
}

std::vector<ai::Message> Engine::agentHistory(const Context& ctx, std::string_view session_id, int64_t before_id) {
  std::vector<ai::Message> out;
  auto msgs = sqlite::AgentListMessages(*user_db_, ctx, session_id);
  if (!msgs) return out;
  for (const auto& m : *msgs) {
    if (m.role != "user" && m.role != "assistant") continue;
    // The turn's own message (and anything after it) is not history; when it could not be
    // stored, every message is.
    if (before_id > 0 && m.id >= before_id) continue;
    out.push_back({.role = m.role, .content = m.content});
  }
  return out;
}

AgentChatResult Engine::RunAgentTurn(const AgentChatRequest& in, ai::agent::Emitter emit) {
  if (IsBlank(in.session_id) || IsBlank(in.message)) return Refused("session_id and message required");
  AgentChatRequest req = in;
  req.mode = ai::agent::NormalizeMode(in.mode);
  std::optional<AgentTurns::Turn> turn = agent_turns_.Begin(req.session_id);
  if (!turn) return Refused(std::string(kMsgCancelled));  // the engine is closing
  const Context& ctx = turn->ctx();
  const Context bg = Context::Background();
  sqlite::DB& db = *user_db_;

  auto loaded = sqlite::AgentGetSession(db, ctx, req.session_id);
  if (!loaded || !*loaded) return Refused("session not found");
  const sqlite::AgentSession session = std::move(**loaded);

  if (session.title.empty() || session.title == kDefaultSessionTitle) {
    (void)sqlite::AgentRenameSession(db, ctx, session.id,
                                     ai::agent::CutRunes(TrimSpace(req.message), kAutoTitleLimit));
  }

  auto cell = std::make_shared<ScratchCell>();
  cell->scratch = DecodeScratch(session.scratch_json);
  cell->docs->Hydrate(cell->scratch.docs);
  ai::agent::Store artifacts;
  PutDocArtifacts(artifacts, cell->docs->Export());
  const auto live = live_scratches_.Add(session.id, cell);
  agentRuntime rt(*this, req, cell);

  auto user_id = sqlite::AgentAppendMessageIfSession(
      db, ctx, sqlite::AgentMessage{.session_id = session.id, .role = "user", .content = req.message});
  const std::vector<ai::Message> history = agentHistory(ctx, session.id, user_id ? *user_id : 0);

  std::string prompt(ai::agent::SystemPromptForMode(req.mode, req.market_id));
  if (std::string note = scratchNote(rt.ScratchCopy()); !note.empty()) {
    prompt += fmt::format("\n\n{}\n{}", kNoteHeading, note);
  }

  std::vector<std::shared_ptr<const ai::agent::Tool>> tools = rt.tools();
  for (auto& t : ai::agent::ExtraToolsForMode(&artifacts, cell->docs, req.mode)) tools.push_back(std::move(t));
  const ai::agent::Registry registry = ai::agent::NewRegistry(tools);

  ai::agent::Emitter stamped;
  if (emit) {
    stamped = [emit, id = session.id](const ai::agent::Event& e) {
      ai::agent::Event out = e;
      out.session_id = id;
      emit(out);
    };
  }

  // Each step is written once, when it closes; steps never closed are written at the end with
  // the status the final list gives them.
  std::mutex step_mu;
  std::set<std::string> written;
  auto on_step = [&](const StepEvent& s) {
    std::lock_guard lk(step_mu);
    if (!written.insert(s.id).second) return;
    if (s.event == "tool") {
      (void)sqlite::AgentAppendMessageIfSession(db, bg,
                                                sqlite::AgentMessage{.session_id = session.id,
                                                                     .role = "tool",
                                                                     .content = AgentStepRecord(s),
                                                                     .tool_name = s.name,
                                                                     .tool_call_id = s.id});
    }
    (void)sqlite::AgentAppendTraceIfSession(db, bg, session.id, s.step, s.event, s.detail, s.latency_ms);
  };

  if (options_.before_agent_run) options_.before_agent_run();
  const ai::agent::RunLiveResult out = ai::agent::RunLive(
      ctx, ai::agent::RunLiveInput{.api_key = req.api_key,
                                   .gateway_url = ai::normalizeGatewayURL(options_.ai_gateway_url),
                                   .model = std::string(ai::kGatewayModel),
                                   .system_prompt = std::move(prompt),
                                   .history = history,
                                   .message = req.message,
                                   .tools = &registry,
                                   .emitter = stamped,
                                   .artifacts = &artifacts,
                                   .wallet = nullptr,
                                   .on_step = on_step});

  for (const StepEvent& s : out.steps) on_step(s);

  // The documents go back into the scratch and the scratch is saved in one piece with what a
  // confirmation of this session may be applying to it at the same time.
  AgentChatResult res;
  std::vector<ai::agent::Doc> docs;
  {
    std::lock_guard store_lk(agent_scratch_mu_);
    std::lock_guard lk(cell->mu);
    docs = cell->docs->Export();
    cell->scratch.docs = docs;
    res.scratch = EncodeScratch(cell->scratch);
    (void)sqlite::AgentSaveScratch(db, bg, session.id, res.scratch);
  }
  PutDocArtifacts(artifacts, docs);
  res.artifacts = artifacts.List();
  res.steps = out.steps;

  const bool cancelled = ctx.Done() || ToLowerASCII(out.note).find("canceled") != std::string::npos;
  std::string reply;
  if (cancelled) {
    reply = kMsgCancelled;
    res.message = kMsgCancelled;
  } else if (out.note.empty() || !out.text.empty()) {
    reply = out.text;
    res.success = true;
    res.message = "ok";
    res.final = out.text;
  } else {
    reply = FailedMessage(out.note);
    res.message = reply;
  }
  (void)sqlite::AgentAppendMessageIfSession(
      db, bg, sqlite::AgentMessage{.session_id = session.id, .role = "assistant", .content = reply});
  return res;
}

}  // namespace tamor::localengine
