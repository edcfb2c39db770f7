// The one place the program creates its engine and the services built on it. Landing the
// engine in the program means changing engine_slot.cc alone.
#pragma once

#include <filesystem>
#include <memory>

#include "engine/common/error.h"

namespace tamor::localengine {
class Engine;
}
namespace tamor::sqlite {
class ProtectedStore;
}
namespace tamor::data {
class MarketStore;
}

namespace tamor::desktop {

namespace market {
class Service;  // the market listing adapter over the engine
}

// The program's market store: its files in the data folder (created when missing). Failing
// leaves the engine without one: local backtests, listings and crypto synchronisation then
// answer that the store is missing.
Result<std::shared_ptr<data::MarketStore>> OpenMarketStore(const std::filesystem::path& data_dir);

// The engine over the user database at db_path and the market store (null for none),
// protecting its secrets with the program's store. Failing leaves the program running
// without an engine: the engine-backed methods then answer "local engine not initialized".
// The engine's own diagnostics go to the error log at error_log_path.
Result<std::shared_ptr<localengine::Engine>> CreateEngine(const std::filesystem::path& db_path,
                                                          std::shared_ptr<sqlite::ProtectedStore> secrets,
                                                          std::shared_ptr<data::MarketStore> market_store,
                                                          const std::filesystem::path& error_log_path);

// The market listing adapter on a created engine.
std::shared_ptr<market::Service> CreateMarketService(const std::shared_ptr<localengine::Engine>& engine);

}  // namespace tamor::desktop
