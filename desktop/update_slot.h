// The one place the program creates its update service (the update check and the installer
// download) and its installer starter.
#pragma once

#include <memory>
#include <string>

#include "desktop/paths.h"

namespace tamor::desktop {

namespace update {
class Service;
class Installer;
class Launcher;
}  // namespace update

// The update service on the data folder, asking the website at website_url. Without one the
// update methods answer "update service not initialized".
std::shared_ptr<update::Service> CreateUpdateService(const DataDir& data, const std::string& website_url);

// The installer starter of the data folder's downloads, checking signatures against this
// build's publisher key (or publisher_key when not empty) and starting through launcher (null:
// the system's elevated start).
std::shared_ptr<update::Installer> CreateInstaller(const DataDir& data, std::shared_ptr<update::Launcher> launcher,
                                                   const std::string& publisher_key = "");

}  // namespace tamor::desktop
