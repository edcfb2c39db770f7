#include "desktop/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include <fmt/format.h>

namespace tamor::desktop {

namespace fs = std::filesystem;

Result<fs::path> UserConfigDir() {
  // A relative $XDG_CONFIG_HOME is invalid by the XDG rules and is ignored like an unset one.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home && *home && fs::path(home).is_absolute()) {
    return fs::path(home) / ".config";
  }
  return Fail("cannot find the user's configuration folder: neither $XDG_CONFIG_HOME nor $HOME is an absolute path");
}

Status MakeFolders(const fs::path& dir, unsigned mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      return Failf("mkdir {}: {}", partial.string(), std::strerror(errno));
    }
  }
  return Ok();
}

void MigrateLegacyDataDir(const DataDir& data, const std::function<void(const std::string&)>& log) {
  struct stat st;
  // Any failure to look the data folder up counts as "not there", as on a fresh install.
  if (::lstat(data.path().c_str(), &st) == 0) return;
  fs::path legacy = data.config_dir() / kLegacyDataFolderName;
  if (::stat(legacy.c_str(), &st) != 0) return;
  if (std::rename(legacy.c_str(), data.path().c_str()) != 0) {
    int err = errno;
    log(fmt::format("migrate legacy data dir {} -> {}: rename {} {}: {}", legacy.string(), data.path().string(),
                    legacy.string(), data.path().string(), std::strerror(err)));
  }
}

}  // namespace tamor::desktop
