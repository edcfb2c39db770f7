// The account's AI token and the account session: the token is fetched from the maker's
// website under the session, cached in the settings file with the session's fingerprint, and
// forgotten when the session changes or a fetch fails.
#include <fmt/format.h>

#include "desktop/app.h"
#include "desktop/shell/bind.h"
#include "engine/common/digest.h"
#include "engine/data/filter.h"
#include "engine/localengine/engine.h"
#include "engine/remote/ai_token.h"

namespace tamor::desktop {

std::string sessionKeyFP(std::string_view token) {
  token = data::TrimSpace(token);
  if (token.empty()) return {};
  return HexLower(Sha256(token).substr(0, 8));
}

std::string App::currentAccountSession() {
  if (!engine_) return {};
  return std::string(data::TrimSpace(engine_->AccountSessionToken()));
}

void App::persistSessionAIKey(const std::string& token, const std::string& fingerprint) {
  if (!config_) return;
  (void)config_->Patch([&](config::Config& c) {
    c.ai_api_key = token;
    c.ai_api_key_session = fingerprint;
  });
}

void App::clearUnboundAIKey() {
  if (!config_) return;
  const config::Config now = config_->Get();
  if (now.ai_api_key.empty() && now.ai_api_key_session.empty()) return;  // nothing to forget
  (void)config_->Patch([](config::Config& c) {
    c.ai_api_key.clear();
    c.ai_api_key_session.clear();
  });
}

Result<std::string> App::resolveSessionAIKey() {
  const std::string session = currentAccountSession();
  if (session.empty()) {
    clearUnboundAIKey();
    return Fail(kErrNoLogin);
  }
  const std::string fp = sessionKeyFP(session);
  if (const config::Config cached = GetConfig(); !cached.ai_api_key.empty() && cached.ai_api_key_session == fp) {
    return cached.ai_api_key;
  }
  auto fetched = remote::FetchAIKeyBySession(Context::Background(), website_url_, session);
  if (!fetched) {
    clearUnboundAIKey();
    return fetched;
  }
  if (data::TrimSpace(*fetched).empty()) {
    clearUnboundAIKey();
    return Fail(remote::kErrNoAIToken);
  }
  persistSessionAIKey(*fetched, fp);
  return fetched;
}

Result<std::string> App::resolveAIKey() {
  if (currentAccountSession().empty()) return Fail(kErrNoLogin);
  return resolveSessionAIKey();
}

Status App::SetAccountSession(const std::string& token) {
  if (sessionKeyFP(token) != GetConfig().ai_api_key_session) clearUnboundAIKey();
  // Without an engine there is nowhere to keep the token: the call succeeds and stores nothing.
  if (!engine_) return Ok();
  return engine_->SetAccountSession(token);
}

void App::BindAccountMethods() {
  shell::Bind(methods_, "SetAccountSession", [this](const std::string& token) { return SetAccountSession(token); });
  shell::Bind(methods_, "FetchAIKey", [this] { return resolveAIKey(); });
}

}  // namespace tamor::desktop
