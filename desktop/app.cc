#include "desktop/app.h"

#include <fmt/format.h>

#include "desktop/version/version.h"

namespace tamor::desktop {

App::App() { BindMethods(); }

App::~App() = default;

void App::Startup(shell::Runtime* runtime, const DataDir& data, ErrorLog& log,
                  std::shared_ptr<sqlite::ProtectedStore> secrets) {
  runtime_.store(runtime);
  // Desktop notifications are never sent by the program, so there is nothing to register
  // with the window layer here.
  config_ = std::make_unique<config::Service>(data.File(config::kFileName), secrets);
  if (auto loaded = config_->Load(); !loaded) log.Write(fmt::format("load config: {}", loaded.error().message()));
  update_ = CreateUpdateService(data);
  // The market store opens before the engine, which takes it; without one the engine still
  // starts.
  std::shared_ptr<data::MarketStore> market_store;
  if (auto opened = OpenMarketStore(data.path()); opened) {
    market_store = std::move(*opened);
  } else {
    log.Write(fmt::format("market store init: {}", opened.error().message()));
  }
  auto engine = CreateEngine(data.File(kUserDatabaseName), std::move(secrets), std::move(market_store));
  if (!engine) {
    log.Write(fmt::format("local engine init: {}", engine.error().message()));
    return;
  }
  engine_ = std::move(*engine);
  market_ = CreateMarketService(engine_);
}

void App::HandleSecondInstanceArgs(std::span<const std::string> args) {
  std::string link = ExtractDeepLink(args);
  shell::Runtime* runtime = runtime_.load();
  if (runtime == nullptr) {
    deeplink_.Set(std::move(link));
    return;
  }
  runtime->ShowWindow();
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

namespace {

using shell::Answer;

// A method whose only answer is an error (or nothing).
Answer NoValue(const Status& s) {
  if (!s) return std::unexpected(s.error());
  return OJson(nullptr);
}

template <class T>
Answer Value(Result<T> r) {
  if (!r) return std::unexpected(r.error());
  return OJson(std::move(*r));
}

}  // namespace

void App::BindMethods() {
  methods_.Add("GetConfig", [this](const OJson& args) -> Answer {
    TAMOR_TRY(shell::ExpectArgs(args, 0, "GetConfig"));
    return config::ToJson(GetConfig());
  });
  methods_.Add("SaveConfig", [this](const OJson& args) -> Answer {
    TAMOR_TRY(shell::ExpectArgs(args, 1, "SaveConfig"));
    config::Config c;
    TAMOR_TRY(shell::ReadArg(args, 0, c, "SaveConfig"));
    return NoValue(SaveConfig(std::move(c)));
  });
  methods_.Add("GetAppInfo", [](const OJson& args) -> Answer {
    TAMOR_TRY(shell::ExpectArgs(args, 0, "GetAppInfo"));
    return version::ToJson(version::Info{});
  });
  methods_.Add("GetVersion", [](const OJson& args) -> Answer {
    TAMOR_TRY(shell::ExpectArgs(args, 0, "GetVersion"));
    return OJson(version::kVersion);
  });
  methods_.Add("ConsumePendingDeepLink", [this](const OJson& args) -> Answer {
    TAMOR_TRY(shell::ExpectArgs(args, 0, "ConsumePendingDeepLink"));
    return OJson(ConsumePendingDeepLink());
  });
  methods_.Add("LocalReady", [this](const OJson& args) -> Answer {
    TAMOR_TRY(shell::ExpectArgs(args, 0, "LocalReady"));
    return OJson(LocalReady());
  });
  methods_.Add("SaveTextAs", [this](const OJson& args) -> Answer {
    TAMOR_TRY(shell::ExpectArgs(args, 2, "SaveTextAs"));
    std::string name, text;
    TAMOR_TRY(shell::ReadArg(args, 0, name, "SaveTextAs"));
    TAMOR_TRY(shell::ReadArg(args, 1, text, "SaveTextAs"));
    return Value(SaveTextAs(name, text));
  });
  methods_.Add("SaveImageAs", [this](const OJson& args) -> Answer {
    TAMOR_TRY(shell::ExpectArgs(args, 2, "SaveImageAs"));
    std::string name, data_url;
    TAMOR_TRY(shell::ReadArg(args, 0, name, "SaveImageAs"));
    TAMOR_TRY(shell::ReadArg(args, 1, data_url, "SaveImageAs"));
    return Value(SaveImageAs(name, data_url));
  });
  methods_.Add("SaveReportToFile", [this](const OJson& args) -> Answer {
    TAMOR_TRY(shell::ExpectArgs(args, 3, "SaveReportToFile"));
    std::string markdown, chart, name;
    TAMOR_TRY(shell::ReadArg(args, 0, markdown, "SaveReportToFile"));
    TAMOR_TRY(shell::ReadArg(args, 1, chart, "SaveReportToFile"));
    TAMOR_TRY(shell::ReadArg(args, 2, name, "SaveReportToFile"));
    return Value(SaveReportToFile(markdown, chart, name));
  });
}

}  // namespace tamor::desktop
