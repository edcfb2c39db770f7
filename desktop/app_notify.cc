// The bound methods of the notification settings, the robots' connection test and the
// account session: each forwards to the engine's operation of the same name.
#include "desktop/app.h"
#include "desktop/shell/bind.h"
#include "engine/localengine/engine.h"

namespace tamor::desktop {

void App::BindNotificationMethods() {
  using localengine::MonitorNotificationConfig;
  shell::Bind(methods_, "GetMonitorNotificationConfig", [this]() -> Result<MonitorNotificationConfig> {
    TAMOR_ASSIGN(localengine::Engine * engine, RequireEngine());
    return engine->GetMonitorNotificationConfig();
  });
  shell::Bind(methods_, "SaveMonitorNotificationConfig", [this](const MonitorNotificationConfig& cfg) -> Status {
    TAMOR_ASSIGN(localengine::Engine * engine, RequireEngine());
    return engine->SaveMonitorNotificationConfig(cfg);
  });
  shell::Bind(methods_, "TestMonitorNotification", [this](const std::string& channel) -> Status {
    TAMOR_ASSIGN(localengine::Engine * engine, RequireEngine());
    return engine->TestMonitorNotification(channel);
  });
  // Without an engine there is nowhere to keep the token: the call succeeds and stores
  // nothing. (The account AI token's check in front of it belongs to the AI-token rows.)
  shell::Bind(methods_, "SetAccountSession", [this](const std::string& token) -> Status {
    auto engine = RequireEngine();
    if (!engine) return Ok();
    return (*engine)->SetAccountSession(token);
  });
}

}  // namespace tamor::desktop
