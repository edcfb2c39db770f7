// The operations on a stored session between turns: confirming the strategy or the review
// module a turn proposed, and saving a research document the user edited.
//
// Each reads the session's stored scratch, changes it and writes it back under the engine's
// scratch lock, which the end of a turn also holds while it writes its own scratch; the same
// change goes to the scratch of a turn of the session that is running, so that turn's final
// write keeps it. The strategy and the review module are created before that lock is taken
// (they are transactions of their own).
#include "engine/common/strings.h"
#include "engine/data/sqlite/agent.h"
#include "engine/localengine/engine.h"

namespace tamor::localengine {

namespace {

constexpr std::string_view kErrSessionNotFound = "session not found";

}  // namespace

Result<agentScratch> Engine::loadAgentScratch(std::string_view session_id) {
  auto got = sqlite::AgentGetSession(*user_db_, Context::Background(), session_id);
  if (!got || !*got) return Fail(std::string(kErrSessionNotFound));
  return DecodeScratch((*got)->scratch_json);
}

void Engine::updateAgentScratch(std::string_view session_id, const std::function<void(agentScratch&)>& change) {
  std::lock_guard lk(agent_scratch_mu_);
  if (auto stored = loadAgentScratch(session_id)) {
    change(*stored);
    (void)sqlite::AgentSaveScratch(*user_db_, Context::Background(), session_id, EncodeScratch(*stored));
  }
  live_scratches_.ForEach(session_id, [&](ScratchCell& c) { change(c.scratch); });
}

Result<int64_t> Engine::AgentConfirmSave(const AgentConfirmSaveRequest& req) {
  TAMOR_ASSIGN(const agentScratch scratch, loadAgentScratch(req.session_id));
  if (!scratch.pending_save || scratch.pending_save->sdl_json.empty()) return Fail("no pending strategy to save");
  const pendingSave pending = *scratch.pending_save;
  std::string name(TrimSpace(req.name));
  if (name.empty()) name = pending.name;
  if (name.empty()) name = kDefaultAgentStrategyName;
  TAMOR_ASSIGN(const int64_t id,
               CreateStrategy(Context::Background(), StrategyInput{.id = 0,
                                                                   .name = name,
                                                                   .description = std::string(kAgentStrategyDescription),
                                                                   .sdl_json = pending.sdl_json}));
  updateAgentScratch(req.session_id, [&](agentScratch& s) {
    s.strategy_id = id;
    // A proposal made since is the user's to confirm next; only the confirmed one goes.
    if (s.pending_save && s.pending_save->id == pending.id) s.pending_save.reset();
  });
  return id;
}

Result<int64_t> Engine::AgentConfirmSaveReview(const AgentConfirmReviewRequest& req) {
  TAMOR_ASSIGN(const agentScratch scratch, loadAgentScratch(req.session_id));
  if (!scratch.pending_review || scratch.pending_review->sql.empty()) {
    return Fail("no pending review module to save");
  }
  const pendingReview pending = *scratch.pending_review;
  std::string title(TrimSpace(req.title));
  if (title.empty()) title = pending.title;
  ReviewModuleInput in;
  in.dashboard_id = req.dashboard_id;
  in.title = title;
  in.note = pending.note;
  in.sql_text = pending.sql;
  in.viz = pending.viz;
  TAMOR_ASSIGN(const int64_t id, CreateReviewModule(Context::Background(), in));
  updateAgentScratch(req.session_id, [&](agentScratch& s) {
    if (s.pending_review && s.pending_review->id == pending.id) s.pending_review.reset();
  });
  return id;
}

Result<std::vector<ai::agent::Doc>> Engine::AgentSaveDoc(const AgentSaveDocRequest& req) {
  const std::string session_id(TrimSpace(req.session_id));
  if (session_id.empty()) return Fail("session_id required");
  const std::string id(TrimSpace(req.id)), title(TrimSpace(req.title));
  std::lock_guard lk(agent_scratch_mu_);
  TAMOR_ASSIGN(agentScratch scratch, loadAgentScratch(session_id));
  ai::agent::DocStore store;
  store.Hydrate(scratch.docs);
  store.Write(id, title, req.body_md);
  scratch.docs = store.Export();
  TAMOR_TRY(sqlite::AgentSaveScratch(*user_db_, Context::Background(), session_id, EncodeScratch(scratch)));
  // A running turn keeps its documents in its own store and puts them into its scratch at its
  // end; the edit goes there.
  live_scratches_.ForEach(session_id, [&](ScratchCell& c) { c.docs->Write(id, title, req.body_md); });
  return scratch.docs;
}

}  // namespace tamor::localengine
