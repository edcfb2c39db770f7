// The bound data synchronisation methods: a manual run with its events ("syncLog",
// "syncProgress", "syncDone"), its stop, the status and the automatic settings. A manual run
// takes the settings file's proxy; the automatic loop never does.
#include "desktop/app_bind.h"

namespace tamor::desktop {
namespace {

// The web application's request; "exchange" is accepted and not used.
struct SyncTriggerReq {
  std::string exchange;
  std::string sync_type;
  std::string start_date;
  std::string end_date;
};

Status FromJson(const Json& j, SyncTriggerReq& r) {
  ObjectReader rd(j, "SyncTriggerReq");
  rd("exchange", r.exchange)("sync_type", r.sync_type)("start_date", r.start_date)("end_date", r.end_date);
  return rd.status();
}

struct SyncStatusResult {
  std::string status;  // "running", "error", "idle" or "unavailable"
  std::string last_sync{};
  std::string error{};
};

OJson ToJson(const SyncStatusResult& r) {
  OJson j = OJson::object();
  j["status"] = r.status;
  PutOmitEmpty(j, "last_sync", r.last_sync);
  PutOmitEmpty(j, "error", r.error);
  return j;
}

}  // namespace

void App::BindSyncMethods() {
  using localengine::Engine;
  shell::Bind(methods_, "TriggerSync", [this](const SyncTriggerReq& req) -> Status {
    TAMOR_ASSIGN(Engine * engine, RequireEngine());
    // Events go to the runtime of the moment: none after shutdown.
    auto emit = [this](std::string_view name, const OJson& payload) {
      if (shell::Runtime* r = runtime_.load()) r->Emit(name, payload);
    };
    const std::string type = req.sync_type;
    return engine->TriggerSync(
        {.sync_type = req.sync_type, .start_date = req.start_date, .end_date = req.end_date,
         .proxy_url = GetConfig().proxy_url},
        [emit](const localengine::LogEntry& e) { emit("syncLog", ToJson(e)); },
        [emit](const localengine::SyncProgress& p) { emit("syncProgress", ToJson(p)); },
        [emit, type](const std::optional<Error>& err) {
          // A stopped run ends without an error for the page.
          const bool stopped = err && err->Is("context.canceled");
          OJson done = OJson::object();
          done["sync_type"] = type;
          done["error"] = err && !stopped ? err->message() : "";
          emit("syncDone", done);
        });
  });
  shell::Bind(methods_, "StopSync", [this] {
    if (auto engine = RequireEngine()) (*engine)->StopSync();
  });
  BindEngine(methods_, *this, "GetSyncConfig", &Engine::GetSyncConfig);
  BindEngine(methods_, *this, "SaveSyncConfig", &Engine::SaveSyncConfig);
  shell::Bind(methods_, "GetSyncStatus", [this] {
    auto engine = RequireEngine();
    if (!engine) return SyncStatusResult{.status = "unavailable"};
    const auto s = (*engine)->GetSyncStatus();
    const std::string status = s.running ? "running" : !s.last_err.empty() ? "error" : "idle";
    return SyncStatusResult{.status = status, .last_sync = s.last_sync, .error = s.last_err};
  });
}

}  // namespace tamor::desktop
