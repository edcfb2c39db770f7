// The one place the program creates its update service (the update check, the installer
// download and start).
#pragma once

#include <memory>

#include "desktop/paths.h"

namespace tamor::desktop {

namespace update {
class Service;
}

// The update service on the data folder; absent until the program has one, and then the
// update methods answer "update service not initialized".
std::shared_ptr<update::Service> CreateUpdateService(const DataDir& data);

}  // namespace tamor::desktop
