// The data synchronisation service's records: a manual run's request, the status snapshot, the
// automatic synchronisation's settings and the date rule of a manual run. The operations are
// Engine's (engine.h, sync_config.cc).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/common/timeutil.h"
#include "engine/sync/binance/syncer.h"

namespace tamor::localengine {

using LogEntry = sync::binance::LogEntry;
using SyncProgress = sync::binance::SyncProgress;

inline constexpr std::string_view kErrSyncRunning = "sync already running";
// The user database setting of the automatic synchronisation, and the store's last-sync time.
inline constexpr std::string_view kSyncConfigKey = "crypto_sync_config";
inline constexpr std::string_view kLastSyncKey = "crypto_last_sync";

// A manual run: "symbols", "daily", "hourly" or "minute"; dates YYYY-MM-DD or empty; the
// settings file's proxy.
struct SyncRequest {
  std::string sync_type{};
  std::string start_date{};
  std::string end_date{};
  std::string proxy_url{};
};

struct SyncStatus {
  bool running = false;
  std::string last_sync;
  std::string last_err;
};

// The automatic synchronisation's settings. The zero value is what an empty record decodes
// to; DefaultSyncConfig is what a missing setting reads as.
struct SyncConfig {
  bool enabled = false;
  int64_t interval_minutes = 0;
  std::vector<std::string> timeframes{};

  friend bool operator==(const SyncConfig&, const SyncConfig&) = default;
};
SyncConfig DefaultSyncConfig();  // {false, 60, ["1d"]}
// {"enabled", "interval_minutes", "timeframes"}
OJson ToJson(const SyncConfig& c);
Status FromJson(const Json& j, SyncConfig& c);

// A manual run's range: an empty start is a year before now at 00:00 UTC, an empty end is
// now, a date is 00:00 UTC of that day (so the end day is left out). A start before
// 2017-08-01 moves there; then the end must be after the start.
Result<std::pair<SysSeconds, SysSeconds>> ParseSyncDateRange(std::string_view start, std::string_view end,
                                                             SysSeconds now);

}  // namespace tamor::localengine
