#include "desktop/update_slot.h"

namespace tamor::desktop {

std::shared_ptr<update::Service> CreateUpdateService(const DataDir& /*data*/) { return nullptr; }

}  // namespace tamor::desktop
