// The monitor scan: one strategy evaluated on the latest bar of every symbol of a list,
// reporting only what changed since the previous scan. An "entry" hit when a symbol's gated
// entry signal turns true, an "exit" hit when its exit signal turns true; a signal that stays
// true is reported once and re-arms the scan after it turns false.
//
// The memory of the edges is the state table, which the caller owns: it passes the states of
// the previous scan and receives the states after this one (a new table; the given one is
// never changed). The signal monitors keep the table in the user database between scans.
//
// The request, hit and state records are also what the signal monitor exchanges with the
// remote engine service's monitor scan, so their JSON keys are fixed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/backtest/quality.h"
#include "engine/backtest/sdl_types.h"
#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/common/timeutil.h"
#include "engine/data/bar.h"
#include "engine/data/market_store.h"
#include "engine/data/user_records.h"

namespace tamor::backtest {

// Symbols evaluated at the same time by one scan.
inline constexpr int kMonitorScanWorkers = 4;

inline constexpr std::string_view kErrNoLocalMarketStore = "local market store unavailable in this build";

struct MonitorScanRequest {
  int64_t market_id = 0;              // "market_id"
  std::vector<std::string> symbols{};  // "symbols", in the caller's order
  int64_t warmup_days = 0;            // "warmup_days": bars of the timeframe; 0 or less: default
  std::string timeframe{};            // "timeframe": as screening reads it
  SDLStrategyDef sdl_strategy{};      // "sdl_strategy": signals and market-trend definition

  friend bool operator==(const MonitorScanRequest&, const MonitorScanRequest&) = default;
};

struct MonitorScanHit {
  std::string symbol{};  // "symbol"
  std::string signal{};  // "signal": "entry" or "exit" (the monitors also raise "add")
  double price = 0;      // "price": close of the evaluated bar
  std::string time{};    // "time": the bar's time, "YYYY-MM-DD hh:mm:ss" in UTC
  std::string status{};  // "status", left out when empty: always empty from a scan
  std::map<std::string, double> indicator_values{};  // "indicator_values": the snapshot

  friend bool operator==(const MonitorScanHit&, const MonitorScanHit&) = default;
};

struct SymbolSignalState {
  bool entry_active = false;    // "entry_active": the gated entry held on the last bar scanned
  bool exit_active = false;     // "exit_active": the exit signal held on it
  std::string last_bar_time{};  // "last_bar_time": as a hit's time
  double last_price = 0;        // "last_price", left out when 0: close of that bar

  friend bool operator==(const SymbolSignalState&, const SymbolSignalState&) = default;
};

// Symbol -> state; a symbol without an entry counts as both flags false.
using SymbolSignalStates = std::map<std::string, SymbolSignalState>;

OJson ToJson(const MonitorScanRequest& r);
Status FromJson(const Json& j, MonitorScanRequest& r);
// NaN values of the snapshot are written as null, and null reads back as NaN.
OJson ToJson(const MonitorScanHit& h);
Status FromJson(const Json& j, MonitorScanHit& h);
OJson ToJson(const SymbolSignalState& s);
Status FromJson(const Json& j, SymbolSignalState& s);
// The table as one object keyed by symbol.
OJson ToJson(const SymbolSignalStates& states);

// What a scan returns. On error the signal monitor commits nothing, but the hits gathered
// before a budget overflow and the next states come back beside the error all the same.
struct MonitorScanResult {
  std::vector<MonitorScanHit> hits{};  // in the order workers finished; a symbol's adjacent, entry first
  // The next states; absent only when the request had no symbols and no previous table.
  std::optional<SymbolSignalStates> states{};
  Status status{};
};

// Scans the request's symbols against the previous states (null: none). At most
// kMonitorScanWorkers symbols are evaluated at once on as many workers, which pull the symbols
// in the request's order. Each evaluated symbol's state is written, also when the budget
// refuses its hits, so a later scan does not report them either; a symbol that fails to load,
// to build or has fewer than 5 bars gives nothing and keeps its previous state.
//
// Errors: no repository, "local market store unavailable in this build" (unless there are no
// symbols); the gate loader's error unchanged, before any symbol; the budget's cap error when
// the hits (entry and exit alike) charged to budget cross the cap, after which no further
// symbol is started. A cancelled ctx is no error: the hits gathered so far come back.
MonitorScanResult ScanMonitorWithEdge(const Context& ctx, data::BarRepository* repo, const SymbolSignalStates* prev,
                                      SignalBudget* budget, const MonitorScanRequest& req);
// The same with the scan's reference time given: every symbol's latest bar up to the end of
// now's UTC day is evaluated, and the gate is loaded for that day.
MonitorScanResult ScanMonitorWithEdgeAt(const Context& ctx, data::BarRepository* repo,
                                        const SymbolSignalStates* prev, SignalBudget* budget,
                                        const MonitorScanRequest& req, SysSeconds now);

// One symbol's evaluation for the scan's workers.
struct MonitorSymbolEval {
  bool entry = false;
  bool exit = false;
  data::Bar bar{};  // the evaluated (latest) bar, live and never committed
  std::map<std::string, double> indicator_values{};
};
// Nothing (and no error) when fewer than 5 bars load; the build or load error otherwise.
Result<std::optional<MonitorSymbolEval>> EvalMonitorSymbol(const Context& ctx, data::BarRepository& repo,
                                                           std::string_view symbol, const MonitorScanRequest& req,
                                                           SysSeconds now);

// The stored states of one task, with no last price (the database does not keep it).
SymbolSignalStates SymbolStatesFromDB(const std::map<std::string, data::MonitorSymbolState>& stored);
// One stored state per table entry under task_id; the last price is dropped.
std::vector<data::MonitorSymbolState> SymbolStatesToDB(std::string_view task_id, const SymbolSignalStates& states);

}  // namespace tamor::backtest
