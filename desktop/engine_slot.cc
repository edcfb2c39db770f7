#include "desktop/engine_slot.h"

namespace tamor::desktop {

Result<std::shared_ptr<localengine::Engine>> CreateEngine(const std::filesystem::path& /*db_path*/) {
  return Fail("the local engine is not part of this build");
}

std::shared_ptr<market::Service> CreateMarketService(const std::shared_ptr<localengine::Engine>& /*engine*/) {
  return nullptr;
}

}  // namespace tamor::desktop
