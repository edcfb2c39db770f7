#include "desktop/engine_slot.h"

#include "desktop/test_seams.h"
#include "engine/localengine/engine.h"

namespace tamor::desktop {

Result<std::shared_ptr<localengine::Engine>> CreateEngine(const std::filesystem::path& db_path,
                                                          std::shared_ptr<sqlite::ProtectedStore> secrets) {
  // The shipped program has no local market store.
  localengine::EngineOptions options;
  options.user_db.secrets = std::move(secrets);
  const TestSeams& seams = GetTestSeams();
  // Test seam: the answers without a market store stay reachable once the program opens one.
  if (seams.no_market_store) options.market_store = nullptr;
  options.allow_loopback_webhooks = seams.loopback_webhooks;
  return localengine::Engine::New(db_path.string(), std::move(options));
}

std::shared_ptr<market::Service> CreateMarketService(const std::shared_ptr<localengine::Engine>& /*engine*/) {
  // The market listing adapter comes with the full method table.
  return nullptr;
}

}  // namespace tamor::desktop
