// The engine's AI operations. Each call builds its own gateway client and translator with the
// caller's key and runs under a background context, so cancelling a turn does not stop a
// translation already under way (the client's own 180-second time-out bounds it).
#include "engine/ai/balance.h"
#include "engine/ai/translator.h"
#include "engine/localengine/engine.h"

namespace tamor::localengine {

namespace {

ai::Translator newAITranslator(std::string key, std::string_view gateway_url) {
  return ai::Translator(ai::NewClient(std::move(key), gateway_url));
}

}  // namespace

ai::TranslateResult Engine::AITranslate(const AITranslateRequest& req) {
  return newAITranslator(req.api_key, options_.ai_gateway_url).Translate(Context::Background(), req.description);
}

ai::TranslateResult Engine::AIRefine(const AITranslateRequest& req) {
  return newAITranslator(req.api_key, options_.ai_gateway_url)
      .Refine(Context::Background(), req.current_sdl, req.instruction);
}

Result<ai::BalanceInfo> Engine::AIGetBalance(std::string_view key) {
  return ai::TamorCoin(ai::NewClient(std::string(key), options_.ai_gateway_url)).GetBalance(Context::Background());
}

}  // namespace tamor::localengine
