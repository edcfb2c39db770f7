// The monitor schedule: when a monitor task scans next, and whether a scan is a "preview"
// (inside the A-share session) or a "settle" scan.
//
// Monitor loops do not poll: each pass asks NextMonitorRunAt and sleeps until then. Daily
// market-1 tasks follow the A-share trading day in the exchange zone (Monday to Friday, no
// holiday calendar): with an interval above 900 s once after the close (15:10), else every
// interval (at least 900 s) from 09:15 to 15:00 and once after the close. Every other task
// scans at its interval.
//
// Everything here is a pure function of its arguments: the clock is the `now` passed in and
// the zone is the one passed in (the exchange zone unless a caller names another), so tests
// pin both.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/timeutil.h"
#include "engine/data/user_records.h"

namespace tamor::localengine {

inline constexpr std::string_view kPhasePreview = "preview";
inline constexpr std::string_view kPhaseSettle = "settle";

// Daily market-1 tasks with an interval up to this follow the intraday rule; the intraday
// rule never scans more often than this.
inline constexpr int64_t kMinIntradayIntervalSec = 900;
// The interval of other tasks whose interval is 0 or less.
inline constexpr int64_t kFallbackIntervalSec = 60;

// "Asia/Shanghai", or the fixed zone "CST" at UTC+8 when the zone database lacks it.
const TimeZone& ShanghaiLoc();

// The time, seen in the zone, lies Monday to Friday from 09:15 up to (not including) 15:00,
// judged on hour and minute.
bool IsAShareSession(SysSeconds t, const TimeZone& zone = ShanghaiLoc());
// Monday to Friday, for a wall-clock time of any zone.
bool IsWeekday(std::chrono::local_seconds t);
// Equal year, month and day of two wall-clock times (each read in its own zone).
bool SameDate(std::chrono::local_seconds a, std::chrono::local_seconds b);
// A last run exists and is not earlier than t.
bool RanAtOrAfter(const std::optional<SysSeconds>& last_run, SysSeconds t);
// The first weekday on or after t's date (in the zone), at hour:minute:00 there.
SysSeconds NextWeekdayAt(SysSeconds t, int hour, int minute, const TimeZone& zone = ShanghaiLoc());

// "preview" for a daily market-1 timeframe (trimmed "" or "1d") inside the session, else
// "settle".
std::string_view MonitorScanPhase(int64_t market_id, std::string_view timeframe, SysSeconds now,
                                  const TimeZone& zone = ShanghaiLoc());

// Market 1 with the trimmed timeframe "" or "1d".
bool IsDailyMarketOneTask(const data::MonitorTask& task);

// When the task scans next; not later than now means at once. A task with a last error
// (trimmed, not empty) counts as never run.
SysSeconds NextMonitorRunAt(SysSeconds now, const data::MonitorTask& task, const TimeZone& zone = ShanghaiLoc());
// The two rules of daily market-1 tasks (the task's last run as given).
SysSeconds NextAShareCloseRun(SysSeconds now, const data::MonitorTask& task, const TimeZone& zone = ShanghaiLoc());
SysSeconds NextAShareIntradayRun(SysSeconds now, const data::MonitorTask& task,
                                 const TimeZone& zone = ShanghaiLoc());

// The greatest date part (first 10 characters of each trimmed text), or now's date in the zone
// as "YYYY-MM-DD" when every text is empty.
std::string SettleDay(const std::vector<std::string>& times, SysSeconds now, const TimeZone& zone = ShanghaiLoc());

}  // namespace tamor::localengine
