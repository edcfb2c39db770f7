// What becomes of a scan's raw hits: gating against the open holdings (exit signals only for
// what is held, risk exits for what is held), commitment in the scan's phase, and the stored
// hits as the web application reads them. The daily digest and the read and clear operations
// are Engine's (engine.h).
//
// Commitment gives daily market-1 monitors a two-step life: inside the A-share session a hit
// is saved once per task, symbol, signal and day as "preview"; the first scan after the
// session settles the day, confirming the previews whose condition still holds (the scan sees
// them again, or the symbol's state still carries the signal's flag) and expiring the others.
// Every other monitor saves its hits "confirmed" at once, once per task, symbol, signal and
// settle day. An "applied" hit is final and never stops a new one.
//
// Gating and commitment run on the connection they are given, so that the scan can put them,
// its symbol states and its run record into one transaction. Their database errors are
// swallowed as the scan expects: a failed holdings read leaves the hits ungated, a failed save
// leaves that hit out of the result, a failed status update leaves the status as it was.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backtest/monitor_scan.h"
#include "engine/backtest/sdl_types.h"
#include "engine/common/context.h"
#include "engine/common/json.h"
#include "engine/common/timeutil.h"
#include "engine/data/sqlite/db.h"
#include "engine/data/user_records.h"
#include "engine/localengine/monitor_phase.h"

namespace tamor::localengine {

inline constexpr std::string_view kHitPreview = "preview";
inline constexpr std::string_view kHitConfirmed = "confirmed";
inline constexpr std::string_view kHitExpired = "expired";
inline constexpr std::string_view kHitApplied = "applied";
inline constexpr std::string_view kExitSignalReason = "signal_exit";
inline constexpr std::string_view kMonitorDigestDayKey = "monitor_digest_day";

// A stored hit for the web application. JSON keys in this order: "id", "task_id", "symbol",
// "signal", "price", "time", "status" ("confirmed" when none is stored), "indicator_values"
// (an empty object when the stored text does not decode).
struct MonitorHitView {
  int64_t id = 0;
  std::string task_id{};
  std::string symbol{};
  std::string signal{};
  double price = 0;
  std::string time{};
  std::string status{};
  std::map<std::string, double> indicator_values{};
  friend bool operator==(const MonitorHitView&, const MonitorHitView&) = default;
};
OJson ToJson(const MonitorHitView& v);
MonitorHitView MakeMonitorHitView(const data::MonitorHitRecord& r);

// The hits that survive the holdings of the task's holder (the parent of a holdings monitor):
// an "exit" only for a symbol held, which is then marked exit-pending with "signal_exit";
// other signals dropped for a holdings monitor. Then a risk exit (HoldingRiskExit of the
// strategy) for each open holding not exited above and not pending already, priced at its
// symbol's last hit with a price, else its last price in next_states: the holding is marked
// with the reason and an "exit" hit dated now's day in `local` ("YYYY-MM-DD") is appended.
std::vector<backtest::MonitorScanHit> GateMonitorHits(sqlite::Conn& c, const Context& ctx,
                                                      const std::vector<backtest::MonitorScanHit>& hits,
                                                      const backtest::SymbolSignalStates& next_states,
                                                      const data::MonitorTask& task,
                                                      const backtest::SDLStrategyDef& sdl, SysSeconds now,
                                                      const TimeZone& local = TimeZone::Local());

// The hits a commitment saved or settled, each with its status.
struct CommittedHits {
  std::vector<backtest::MonitorScanHit> preview{};
  std::vector<backtest::MonitorScanHit> confirmed{};
  std::vector<backtest::MonitorScanHit> expired{};
  int64_t Total() const { return static_cast<int64_t>(preview.size() + confirmed.size() + expired.size()); }
};

// Saves the hits under persist_id with created_at = run_at, in the phase of the task at now
// (MonitorScanPhase), the settle day taken from the hits' and states' times (SettleDay).
CommittedHits CommitMonitorHits(sqlite::Conn& c, const Context& ctx, std::string_view persist_id,
                                const std::vector<backtest::MonitorScanHit>& hits,
                                const backtest::SymbolSignalStates& next_states, const data::MonitorTask& task,
                                int64_t run_at, SysSeconds now, const TimeZone& exchange = ShanghaiLoc());

}  // namespace tamor::localengine
