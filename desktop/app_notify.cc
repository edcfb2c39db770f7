// The bound methods of the notification settings and the robots' connection test: each
// forwards to the engine's operation of the same name.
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
}

}  // namespace tamor::desktop
