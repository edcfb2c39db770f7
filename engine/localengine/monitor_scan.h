// One scan of a monitor task: its universe resolved to at most 500 symbols, the strategy
// evaluated on each symbol's latest bar against the edge states of the previous scan (by the
// remote engine service for market 1, locally over the market store otherwise), the hits gated
// and committed (monitor_hits.h), the new states kept and the run recorded. The operations
// are Engine's (engine.h): ExecuteMonitorScan, RunMonitorOnce and the resolvers.
//
// A scan changes nothing until it has its hits: gating, commitment, the new states and the run
// record go into the user database in one transaction, so a scan that fails or is stopped
// before that leaves hits, holdings and states as they were (a failure still records the run
// with its error). The daily digest follows the commit, never inside it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/backtest/sdl_types.h"
#include "engine/localengine/monitor_hits.h"
#include "engine/localengine/monitor_remote.h"

namespace tamor::localengine {

inline constexpr std::string_view kErrNoSymbolsToScan = "no symbols to scan";

// What a task scans: its symbols (none when a market-1 task never had a list, which the remote
// service then resolves from the filter query), the filter query for the remote service, and
// the strategy.
struct MonitorUniverse {
  std::optional<std::vector<std::string>> symbols{};
  std::string filter_query{};
  backtest::SDLStrategyDef sdl{};
};

}  // namespace tamor::localengine
