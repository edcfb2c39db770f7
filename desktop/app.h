// The application object: the one object whose methods the web application may call. It is
// created once by main, receives the window layer's runtime in the start-up hook, and holds
// the services the bound methods forward to.
//
// Two states after start-up, for the whole run: with an engine, or without one (creating it
// failed), in which case the engine-backed methods answer "local engine not initialized".
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "desktop/config/config.h"
#include "desktop/deeplink.h"
#include "desktop/engine_slot.h"
#include "desktop/error_log.h"
#include "desktop/paths.h"
#include "desktop/shell/bindings.h"
#include "desktop/shell/runtime.h"
#include "desktop/update_slot.h"
#include "engine/remote/endpoints.h"

namespace tamor::desktop {

inline constexpr const char* kErrNoEngine = "local engine not initialized";
inline constexpr const char* kErrAppNotReady = "app not ready";
inline constexpr const char* kUserDatabaseName = "tamor-local.db";
inline constexpr const char* kErrNoLogin = "请先微信登录后再同步 AI Key";

// The fingerprint of an account session the cached AI token belongs to: "" for a blank
// token, else the first 8 bytes of the SHA-256 digest of the trimmed token in lower-case
// hexadecimal.
std::string sessionKeyFP(std::string_view token);

namespace update {
struct Info;
}

class App {
 public:
  App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // The start-up hook: keeps the runtime, then loads the settings file and creates the
  // update service, the engine and the market listing adapter, logging what fails.
  void Startup(shell::Runtime* runtime, const DataDir& data, ErrorLog& log,
               std::shared_ptr<sqlite::ProtectedStore> secrets);
  // The shutdown hook. The engine is not closed: its loops and jobs end with the process.
  void Shutdown() { runtime_.store(nullptr); }

  // A deep link from the first start's arguments.
  void SetPendingDeepLink(std::string link) { deeplink_.Set(std::move(link)); }
  // The arguments of a second start: brings the window up and hands on its deep link (or
  // keeps it pending while the web application cannot take it yet).
  void HandleSecondInstanceArgs(std::span<const std::string> args);
  // The web page is loading (again): deep links wait until it asks for them.
  void PageLoading() { deeplink_.PageLoading(); }

  const shell::MethodTable& methods() const { return methods_; }

  // Bound methods carried out by the application object itself.
  std::string ConsumePendingDeepLink() { return deeplink_.Consume(); }
  config::Config GetConfig() const;
  Status SaveConfig(config::Config c);
  bool LocalReady() const { return engine_ != nullptr; }
  Result<std::string> SaveTextAs(const std::string& default_name, const std::string& text);
  Result<std::string> SaveImageAs(const std::string& default_name, const std::string& data_url);
  Result<std::string> SaveReportToFile(const std::string& markdown, const std::string& chart_data_url,
                                       const std::string& default_name);

  // The update check, the installer's download with its "update:download_progress" events,
  // and its start (failures as "update:install_error"); "update service not initialized"
  // before Startup.
  Result<update::Info> CheckUpdate();
  Result<std::string> DownloadUpdate(const std::string& url);
  Status InstallUpdate(const std::string& path);

  // The account's AI token, cached in the settings file with the fingerprint of the session
  // it was fetched for. currentAccountSession is the engine's session token ("" without an
  // engine); resolveSessionAIKey answers the cached token while the session is the same and
  // fetches one otherwise (every AI method's step), forgetting it on any failure;
  // resolveAIKey does the same when there is a session and leaves the cache alone otherwise.
  std::string currentAccountSession();
  Result<std::string> resolveSessionAIKey();
  Result<std::string> resolveAIKey();
  // The binding check (a session other than the cached token's forgets it), then the
  // engine's SetAccountSession; without an engine only the check.
  Status SetAccountSession(const std::string& token);

  // The engine, or "local engine not initialized".
  Result<localengine::Engine*> RequireEngine() const;
  // Tests: the engine the bound methods use, in place of the one Startup makes. Before any call.
  void UseEngine(std::shared_ptr<localengine::Engine> engine) {
    engine_ = std::move(engine);
    market_ = CreateMarketService(engine_);
  }
  // Tests: the website the update check and the AI-token fetch ask, and the launcher that
  // installers start through, in place of this build's. Before Startup.
  void UseWebsite(std::string base_url) { website_url_ = std::move(base_url); }
  void UseLauncher(std::shared_ptr<update::Launcher> launcher) { launcher_ = std::move(launcher); }
  // Tests: the key downloaded installers are checked against, in place of this build's
  // publisher key. Before Startup.
  void UsePublisherKey(std::string key) { publisher_key_ = std::move(key); }

 private:
  // The rows of the method table, one function per family (app_*.cc).
  void BindMethods();
  void BindJobMethods();
  void BindStrategyMethods();
  void BindSyncMethods();
  void BindNotificationMethods();
  void BindMarketMethods();
  void BindMonitorMethods();
  void BindReviewMethods();
  void BindChartMethods();
  void BindUpdateMethods();
  void BindAccountMethods();
  void BindTradingMethods();
  void BindAgentMethods();
  Result<shell::Runtime*> RequireRuntime() const;
  // Write the two cache keys of the settings file; a failed write is ignored.
  void persistSessionAIKey(const std::string& token, const std::string& fingerprint);
  void clearUnboundAIKey();

  std::atomic<shell::Runtime*> runtime_{nullptr};
  std::unique_ptr<config::Service> config_;
  std::string website_url_ = remote::WebsiteURL();
  std::shared_ptr<update::Launcher> launcher_;
  std::string publisher_key_;  // empty: this build's
  std::shared_ptr<update::Service> update_;
  std::shared_ptr<update::Installer> installer_;
  std::shared_ptr<localengine::Engine> engine_;
  std::shared_ptr<market::Service> market_;
  PendingDeepLink deeplink_;
  shell::MethodTable methods_;
};

}  // namespace tamor::desktop
