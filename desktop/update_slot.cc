/*
 * Builds the program's update service and installer starter over the data folder, filling in the
 * launcher and publisher key when callers leave them out.
 */
#include "desktop/update_slot.h"

#include "desktop/update/installer.h"
#include "desktop/update/service.h"
#include "desktop/update/signature.h"

namespace tamor::desktop {

std::shared_ptr<update::Service> CreateUpdateService(const DataDir& data, const std::string& website_url) {
  return std::make_shared<update::Service>(data.path(), update::Options{.website_url = website_url});
}

std::shared_ptr<update::Installer> CreateInstaller(const DataDir& data, std::shared_ptr<update::Launcher> launcher,
                                                   const std::string& publisher_key) {
  // A null launcher falls back to ProcessLauncher.
  if (!launcher) launcher = std::make_shared<update::ProcessLauncher>();
  // An empty argument falls back to the key compiled into the build, so tests can pass their own
  // key. That compiled key may itself be empty.
  std::string key = publisher_key.empty() ? std::string(update::kPublisherKey) : publisher_key;
  return std::make_shared<update::Installer>(data.File(update::kDownloadsFolder), std::move(key), std::move(launcher));
}

}  // namespace tamor::desktop
