// Where the program keeps its files: the data folder "LanQuant" inside the user's
// configuration folder, and the one-time move of the folder an earlier name of the program
// used.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine/common/error.h"

namespace tamor::desktop {

inline constexpr std::string_view kDataFolderName = "LanQuant";
inline constexpr std::string_view kLegacyDataFolderName = "Sorrelwick";

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config. Fails when neither gives
// a folder: the caller must not fall back to a path relative to the working directory.
Result<std::filesystem::path> UserConfigDir();

// The data folder and the paths of the files in it.
class DataDir {
 public:
  explicit DataDir(std::filesystem::path config_dir)
      : config_dir_(std::move(config_dir)), dir_(config_dir_ / kDataFolderName) {}

  const std::filesystem::path& config_dir() const { return config_dir_; }
  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path File(std::string_view name) const { return dir_ / name; }

 private:
  std::filesystem::path config_dir_;
  std::filesystem::path dir_;
};

// Creates dir and its missing parents with the given mode (before the umask).
Status MakeFolders(const std::filesystem::path& dir, unsigned mode = 0755);

// When the data folder does not exist and the legacy folder does, renames the legacy folder
// to the data folder. Nothing is copied or merged: with both present the legacy one is left
// alone. A failed rename is reported through log as
// "migrate legacy data dir <old> -> <new>: <cause>".
void MigrateLegacyDataDir(const DataDir& data, const std::function<void(const std::string&)>& log);

}  // namespace tamor::desktop
