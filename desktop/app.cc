/*
 * Carries out the application object's start-up and the bound methods it answers itself, and fills
 * its method table. Startup stores the runtime first, then builds the settings service, the update
 * service, the installer, the market store, the engine and the market service, in that order. A
 * failed settings load or market store is only logged and start-up goes on; a failed engine ends
 * Startup early, leaving the engine and market service null for the whole run. Methods that need a
 * service check for it, answering defaults or an error before Startup or without an engine.
 */
#include "desktop/app.h"

#include <fmt/format.h>

#include "desktop/shell/bind.h"
#include "desktop/version/version.h"

namespace tamor::desktop {

// The table is filled at construction, before Startup, so every bound method must cope with
// services that are still null.
App::App() { BindMethods(); }

App::~App() = default;

void App::Startup(shell::Runtime* runtime, const DataDir& data, ErrorLog& log,
                  std::shared_ptr<sqlite::ProtectedStore> secrets) {
  // Stored first, so a second start's arguments reach the window from here on.
  runtime_.store(runtime);
  // Desktop notifications are never sent by the program, so there is nothing to register
  // with the window layer here.
  config_ = std::make_unique<config::Service>(data.File(config::kFileName), secrets);
  if (auto loaded = config_->Load(); !loaded) log.Write(fmt::format("load config: {}", loaded.error().message()));
  // The website, launcher and publisher key are read here, which is why their Use* setters must
  // run before Startup.
  update_ = CreateUpdateService(data, website_url_);
  installer_ = CreateInstaller(data, launcher_, publisher_key_);
  // The market store opens before the engine, which takes it; without one the engine still
  // starts.
  std::shared_ptr<data::MarketStore> market_store;
  if (auto opened = OpenMarketStore(data.path()); opened) {
    market_store = std::move(*opened);
  } else {
    log.Write(fmt::format("market store init: {}", opened.error().message()));
  }
  // The secrets are moved into the engine; the settings service got its own copy earlier, so it
  // has to be created before this line.
  auto engine = CreateEngine(data.File(kUserDatabaseName), std::move(secrets), std::move(market_store), log.path());
  if (!engine) {
    log.Write(fmt::format("local engine init: {}", engine.error().message()));
    // Both engine_ and market_ stay null, so LocalReady answers false and RequireEngine fails.
    return;
  }
  engine_ = std::move(*engine);
  market_ = CreateMarketService(engine_);
}

void App::HandleSecondInstanceArgs(std::span<const std::string> args) {
  std::string link = ExtractDeepLink(args);
  shell::Runtime* runtime = runtime_.load();
  // Before Startup or after Shutdown there is no window, so the link is only kept pending.
  if (runtime == nullptr) {
    deeplink_.Set(std::move(link));
    return;
  }
  runtime->ShowWindow();
  // The event is emitted only when deeplink_.Arrive answers true; otherwise the link is left with
  // it.
  if (deeplink_.Arrive(link)) runtime->Emit("deeplink", OJson(link));
}

config::Config App::GetConfig() const { return config_ ? config_->Get() : config::Defaults(); }

Status App::SaveConfig(config::Config c) {
  if (!config_) return Fail(kErrAppNotReady);
  return config_->Save(std::move(c));
}

Result<localengine::Engine*> App::RequireEngine() const {
  if (!engine_) return Fail(kErrNoEngine);
  return engine_.get();
}

Result<shell::Runtime*> App::RequireRuntime() const {
  shell::Runtime* r = runtime_.load();
  if (r == nullptr) return Fail(kErrAppNotReady);
  return r;
}

void App::BindMethods() {
  shell::Bind(methods_, "GetConfig", [this] { return GetConfig(); });
  shell::Bind(methods_, "SaveConfig", [this](config::Config c) { return SaveConfig(std::move(c)); });
  shell::Bind(methods_, "GetAppInfo", [] { return version::Info{}; });
  shell::Bind(methods_, "GetVersion", [] { return std::string(version::kVersion); });
  shell::Bind(methods_, "ConsumePendingDeepLink", [this] { return ConsumePendingDeepLink(); });
  shell::Bind(methods_, "LocalReady", [this] { return LocalReady(); });
  shell::Bind(methods_, "SaveTextAs", [this](const std::string& name, const std::string& text) {
    return SaveTextAs(name, text);
  });
  shell::Bind(methods_, "SaveImageAs", [this](const std::string& name, const std::string& data_url) {
    return SaveImageAs(name, data_url);
  });
  shell::Bind(methods_, "SaveReportToFile",
              [this](const std::string& markdown, const std::string& chart, const std::string& name) {
                return SaveReportToFile(markdown, chart, name);
              });
  // The family tables are added after the application's own rows.
  BindJobMethods();
  BindStrategyMethods();
  BindSyncMethods();
  BindNotificationMethods();
  BindMarketMethods();
  BindMonitorMethods();
  BindReviewMethods();
  BindChartMethods();
  BindUpdateMethods();
  BindAccountMethods();
  BindTradingMethods();
  BindAgentMethods();
}

}  // namespace tamor::desktop
