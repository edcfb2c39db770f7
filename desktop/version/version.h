// The program's version record: shown by the web application and sent with the update check.
#pragma once

#include <cstdint>
#include <string>

#include "engine/common/json.h"

namespace tamor::desktop::version {

inline constexpr const char* kVersion = "3.1.3";
inline constexpr int64_t kVersionCode = 313;
inline constexpr const char* kBuild = "2026.10.23";

struct Info {
  std::string version = kVersion;
  int64_t version_code = kVersionCode;
  std::string build = kBuild;
};

inline OJson ToJson(const Info& i) {
  OJson j = OJson::object();
  j["version"] = i.version;
  j["version_code"] = i.version_code;
  j["build"] = i.build;
  return j;
}

}  // namespace tamor::desktop::version
