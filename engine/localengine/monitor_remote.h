// The remote engine service's side of a monitor scan: the symbol list of a market universe and
// the edge-triggered scan itself, for market-1 tasks (and universes of markets the program has
// no local store for).
//
// Neither call carries the account's session: the service answers monitor scans without it.
// Replies are read up to kMaxMonitorReplyBytes; a longer one fails the call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backtest/monitor_scan.h"
#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::localengine {

inline constexpr size_t kMaxMonitorReplyBytes = 32u << 20;
inline constexpr int kMaxMonitorReplyDepth = 64;
// The most of a refused reply's body that its error text quotes.
inline constexpr size_t kMaxMonitorErrorBodyBytes = 512;
// The universe size asked of the service, and the most symbols one scan covers.
inline constexpr size_t kMaxMonitorSymbols = 500;

// The scan request as the service reads it. JSON keys in alphabetical order: "filter_query"
// (left out when empty), "market_id", "prev_states" (an object, {} when none), "sdl_strategy"
// (engine form), "symbols" (null when the task never had a list), "timeframe", "warmup_days".
struct RemoteMonitorScanRequest {
  std::string filter_query{};
  int64_t market_id = 0;
  backtest::SymbolSignalStates prev_states{};
  backtest::SDLStrategyDef sdl_strategy{};
  std::optional<std::vector<std::string>> symbols{};
  std::string timeframe{};
  int64_t warmup_days = 0;
};
OJson ToJson(const RemoteMonitorScanRequest& r);

struct RemoteMonitorScanResult {
  std::vector<backtest::MonitorScanHit> hits{};
  backtest::SymbolSignalStates next_states{};
};

// The hits and next states of a reply body with status 200: the top-level ones when "code" is
// not 0 and the top-level "hits" are not empty, else those of "data". A non-zero code that
// carries neither hits nor next states anywhere is a refusal and fails with the reply's
// "message" (else "code <n>"): read as a clean scan it would hide that nothing was scanned.
Result<RemoteMonitorScanResult> DecodeRemoteMonitorScanReply(std::string_view body);

// POSTs the request to server_url + "/api/v2/monitor-scan". Errors: "empty server url" (blank
// address), the HTTP client's, "monitor-scan HTTP <status>: <first 512 bytes of the body>",
// the decoding errors of DecodeRemoteMonitorScanReply.
Result<RemoteMonitorScanResult> RemoteMonitorScanWithEdge(const Context& ctx, std::string_view server_url,
                                                          const RemoteMonitorScanRequest& req,
                                                          std::chrono::milliseconds timeout);

// GETs server_url + "/api/v2/market/symbols?market_id=<m>&page=1&page_size=500", then "&" and
// the filter query when it is not empty, and answers the non-empty "symbol" texts of
// "data"."symbols" (else of the top-level "symbols") in order, whatever the HTTP status.
// Errors: "empty server url", the HTTP client's, the decoding error.
Result<std::vector<std::string>> FetchRemoteSymbols(const Context& ctx, std::string_view server_url, int64_t market_id,
                                                    std::string_view filter_query, std::chrono::milliseconds timeout);

}  // namespace tamor::localengine
