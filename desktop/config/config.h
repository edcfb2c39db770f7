// The settings file "config.json" in the data folder: the program's own small settings
// (language, theme, the account's cached AI token, the synchronisation proxy, a few view
// settings). The user database keeps the engine's settings; this file is separate.
//
// The file is written whole on every change, two-space indented, through a temporary file
// that replaces it, so a crash never leaves half a file. Keys the program does not know are
// dropped on write. The AI token is kept protected at rest; a clear token an earlier version
// wrote is read and protected at the next write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/data/sqlite/secret_store.h"

namespace tamor::desktop::config {

inline constexpr const char* kFileName = "config.json";
// The largest settings file read or written: the record is small, but the chart view's
// settings are stored as the view sends them.
inline constexpr size_t kMaxFileBytes = 4u << 20;

struct Config {
  std::string language;
  std::string theme;
  std::string ai_api_key;          // clear in memory, protected in the file
  std::string ai_api_key_session;  // omitted when empty
  std::string proxy_url;
  bool welcome_dismissed = false;
  bool demo_strategies_seeded = false;
  int64_t demo_strategies_seed_version = 0;               // omitted when 0
  std::vector<std::string> dismissed_default_strategies;  // omitted when empty
  // The chart view's settings, stored as the view sends them (its key order kept); omitted
  // when absent.
  std::optional<OJson> chart_analysis;

  friend bool operator==(const Config&, const Config&) = default;
};

// The record a fresh install starts from: language "zh", theme "light", all else empty.
Config Defaults();

// The record as the web application sees it (the AI token in the clear).
OJson ToJson(const Config& c);
// Decodes obj over c: keys present replace values, absent keys keep theirs; keys match
// without regard to case. A wrong type fails; fields decoded before it stay applied.
Status FromJson(const OJson& obj, Config& c);

class Service {
 public:
  // secrets protects the AI token in the file (the program's protected store).
  Service(std::filesystem::path path, std::shared_ptr<sqlite::ProtectedStore> secrets, Config initial = Defaults());
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Reads the file over the current record. A missing file is no error; a file above
  // kMaxFileBytes or not valid JSON fails and leaves the record as it was. Also removes the
  // temporary files of writes a killed program left behind (it runs at start-up, under the
  // single-instance lock).
  Status Load();
  Config Get() const;
  // Replaces the whole record, then writes the file. A record whose file would exceed
  // kMaxFileBytes is refused and the record stays as it was.
  Status Save(Config c);
  // Applies change to the record, then writes the file; the program's own changes go through
  // here so they touch only their keys. The size limit applies as for Save.
  Status Patch(const std::function<void(Config&)>& change);

  const std::filesystem::path& path() const { return path_; }

 private:
  // Takes next as the record and writes the file, unless its file would be too large.
  Status CommitLocked(Config next);
  void RemoveStaleTemporaryFiles() const;

  mutable std::shared_mutex mu_;
  const std::filesystem::path path_;
  std::shared_ptr<sqlite::ProtectedStore> secrets_;
  Config cfg_;
  // The protected text now in the file and the token it stands for: an unchanged token is
  // written again as it is instead of being protected anew on every write.
  std::string stored_key_text_;
  std::string stored_key_secret_;
};

}  // namespace tamor::desktop::config
