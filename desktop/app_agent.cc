// The bound assistant methods: the sessions, a turn with its "agent:event" events, the
// operations between turns, and the AI operations. The AI operations and a turn take the
// account's AI token first (any key the page sent is ignored); a turn runs inside its call,
// which answers when the turn ends.
#include "desktop/app_bind.h"

namespace tamor::desktop {

namespace {

constexpr const char* kErrEngineNotInitialized = "engine not initialized";

ai::TranslateResult Refused(std::string message) {
  return ai::TranslateResult{.success = false, .message = std::move(message)};
}

}  // namespace

void App::BindAgentMethods() {
  using localengine::AgentChatRequest;
  using localengine::AgentChatResult;
  using localengine::AITranslateRequest;
  using localengine::Engine;
  BindEngine(methods_, *this, "AgentListSessions", &Engine::AgentListSessions);
  BindEngine(methods_, *this, "AgentCreateSession", &Engine::AgentCreateSession);
  BindEngine(methods_, *this, "AgentGetSession", &Engine::AgentGetSession);
  BindEngine(methods_, *this, "AgentRenameSession", &Engine::AgentRenameSession);
  BindEngine(methods_, *this, "AgentDeleteSession", &Engine::AgentDeleteSession);
  BindEngine(methods_, *this, "AgentListMessages", &Engine::AgentListMessages);
  BindEngine(methods_, *this, "AgentCancel", &Engine::AgentCancel);
  BindEngine(methods_, *this, "AgentConfirmSave", &Engine::AgentConfirmSave);
  BindEngine(methods_, *this, "AgentConfirmSaveReview", &Engine::AgentConfirmSaveReview);
  // The page reads the documents back with the session.
  shell::Bind(methods_, "AgentSaveDoc", [this](const localengine::AgentSaveDocRequest& req) -> Status {
    TAMOR_ASSIGN(Engine * engine, RequireEngine());
    TAMOR_TRY(engine->AgentSaveDoc(req));
    return Ok();
  });

  shell::Bind(methods_, "AgentChat", [this](const AgentChatRequest& req) -> AgentChatResult {
    auto engine = RequireEngine();
    if (!engine) return AgentChatResult{.success = false, .message = kErrEngineNotInitialized};
    auto key = resolveSessionAIKey();
    if (!key) return AgentChatResult{.success = false, .message = key.error().message()};
    AgentChatRequest r = req;
    r.api_key = *key;
    // Events go to the runtime of the moment: none after shutdown.
    return (*engine)->AgentChatEmit(r, [this](const ai::agent::Event& e) {
      if (shell::Runtime* rt = runtime_.load()) rt->Emit("agent:event", ToJson(e));
    });
  });

  auto translate = [this](const AITranslateRequest& req, bool refine) -> ai::TranslateResult {
    auto engine = RequireEngine();
    if (!engine) return Refused(kErrEngineNotInitialized);
    auto key = resolveSessionAIKey();
    if (!key) return Refused(key.error().message());
    AITranslateRequest r = req;
    r.api_key = *key;
    return refine ? (*engine)->AIRefine(r) : (*engine)->AITranslate(r);
  };
  shell::Bind(methods_, "AITranslate", [translate](const AITranslateRequest& req) { return translate(req, false); });
  shell::Bind(methods_, "AIRefine", [translate](const AITranslateRequest& req) { return translate(req, true); });
  shell::Bind(methods_, "AIGetBalance", [this]() -> Result<ai::BalanceInfo> {
    TAMOR_ASSIGN(Engine * engine, RequireEngine());
    TAMOR_ASSIGN(const std::string key, resolveSessionAIKey());
    return engine->AIGetBalance(key);
  });
}

}  // namespace tamor::desktop
