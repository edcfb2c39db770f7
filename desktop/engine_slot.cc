#include "desktop/engine_slot.h"

#include "desktop/market/service.h"
#include "desktop/error_log.h"
#include "desktop/paths.h"
#include "desktop/test_seams.h"
#include "engine/common/timeutil.h"
#include "engine/data/marketdb/market_db.h"
#include "engine/localengine/engine.h"

namespace tamor::desktop {

Result<std::shared_ptr<data::MarketStore>> OpenMarketStore(const std::filesystem::path& data_dir) {
  TAMOR_TRY(MakeFolders(data_dir));
  TAMOR_ASSIGN(auto store, marketdb::MarketDB::Open(marketdb::MarketDB::Paths::InFolder(data_dir)));
  return std::shared_ptr<data::MarketStore>(std::move(store));
}

Result<std::shared_ptr<localengine::Engine>> CreateEngine(const std::filesystem::path& db_path,
                                                          std::shared_ptr<sqlite::ProtectedStore> secrets,
                                                          std::shared_ptr<data::MarketStore> market_store,
                                                          const std::filesystem::path& error_log_path) {
  localengine::EngineOptions options;
  // A log of its own on the same file: the engine may outlive the program's ErrorLog object,
  // and each line is one appending write either way.
  auto log = std::make_shared<ErrorLog>(error_log_path);
  options.log = [log](std::string_view line) { log->Write(line); };
  options.market_store = std::move(market_store);
  options.user_db.secrets = std::move(secrets);
  const TestSeams& seams = GetTestSeams();
  // Test seam: the answers without a market store stay reachable once the program opens one.
  if (seams.no_market_store) options.market_store = nullptr;
  options.allow_loopback_webhooks = seams.loopback_webhooks;
  if (const int64_t shift = seams.monitor_clock_shift_s; shift != 0) {
    options.monitor_clock = [shift] { return NowSeconds() + std::chrono::seconds(shift); };
  }
  return localengine::Engine::New(db_path.string(), std::move(options));
}

std::shared_ptr<market::Service> CreateMarketService(const std::shared_ptr<localengine::Engine>& engine) {
  // Absent with the engine.
  if (!engine) return nullptr;
  return std::make_shared<market::Service>(engine);
}

}  // namespace tamor::desktop
