#include "desktop/engine_slot.h"

#include "desktop/market/service.h"
#include "desktop/paths.h"
#include "desktop/test_seams.h"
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
                                                          std::shared_ptr<data::MarketStore> market_store) {
  localengine::EngineOptions options;
  options.market_store = std::move(market_store);
  options.user_db.secrets = std::move(secrets);
  const TestSeams& seams = GetTestSeams();
  // Test seam: the answers without a market store stay reachable once the program opens one.
  if (seams.no_market_store) options.market_store = nullptr;
  options.allow_loopback_webhooks = seams.loopback_webhooks;
  return localengine::Engine::New(db_path.string(), std::move(options));
}

std::shared_ptr<market::Service> CreateMarketService(const std::shared_ptr<localengine::Engine>& engine) {
  // Absent with the engine.
  if (!engine) return nullptr;
  return std::make_shared<market::Service>(engine);
}

}  // namespace tamor::desktop
