/*
 * Works out, from a given instant and zone, when a monitor task should scan next and whether a
 * scan is a preview or a settle scan. Instants become wall-clock times of the zone through
 * ToLocal. Dates and minutes of the day are cut from those, and exchange times are turned back
 * into instants through At with FromLocal. NextMonitorRunAt picks the rule: daily market-1 tasks
 * go to CloseRun or IntradayRun by their interval, and every other task adds its interval to its
 * last run. No state is kept between calls.
 */
#include "engine/localengine/monitor_phase.h"

#include <algorithm>

#include "engine/data/filter.h"

namespace tamor::localengine {

using namespace std::chrono;

namespace {

// Session bounds are minutes since local midnight, so 09:15 is 555 and 15:00 is 900; IntradayRun
// splits 900 back into hour 15 and minute 0.
constexpr int kSessionOpenMinute = 9 * 60 + 15;  // 09:15 inclusive
constexpr int kSessionEndMinute = 15 * 60;       // 15:00 exclusive
constexpr int kCloseHour = 15, kCloseMinute = 10;
constexpr int kOpenHour = 9, kOpenMinute = 15;

// Midnight of the wall-clock time's date.
local_days DateOf(local_seconds t) { return floor<days>(t); }

// The instant of date at hour:minute:00 in the zone.
SysSeconds At(local_days date, int hour, int minute, const TimeZone& zone) {
  return zone.FromLocal(date + hours(hour) + minutes(minute));
}

// t plus an interval a user entered; absurd intervals stop at a century instead of
// overflowing the clock.
SysSeconds AddInterval(SysSeconds t, int64_t interval_sec) {
  // 100 * 366 * 86400 seconds is a little over a century even with leap years; min caps only from
  // above, so an INT64_MAX interval still lands after t.
  constexpr int64_t kCentury = int64_t{100} * 366 * 86400;
  return t + seconds(std::min(interval_sec, kCentury));
}

std::optional<SysSeconds> LastRun(const data::MonitorTask& task) {
  // A task with no stored Unix time has no last run, and RanAtOrAfter reads that as not having run
  // yet.
  if (!task.last_run_at) return std::nullopt;
  return FromUnix(*task.last_run_at);
}

}  // namespace

const TimeZone& ShanghaiLoc() { return TimeZone::Shanghai(); }

bool IsWeekday(local_seconds t) {
  const weekday wd{DateOf(t)};
  return wd != Saturday && wd != Sunday;
}

bool SameDate(local_seconds a, local_seconds b) { return DateOf(a) == DateOf(b); }

bool IsAShareSession(SysSeconds t, const TimeZone& zone) {
  const local_seconds local = zone.ToLocal(t);
  if (!IsWeekday(local)) return false;
  // Minutes since local midnight: 14:59:59 gives 899 and is inside, while 15:00 gives 900 and is
  // not.
  const auto minute_of_day = duration_cast<minutes>(local - DateOf(local)).count();
  return minute_of_day >= kSessionOpenMinute && minute_of_day < kSessionEndMinute;
}

bool RanAtOrAfter(const std::optional<SysSeconds>& last_run, SysSeconds t) { return last_run && *last_run >= t; }

SysSeconds NextWeekdayAt(SysSeconds t, int hour, int minute, const TimeZone& zone) {
  // Walks forward from t's local date, so a Saturday gives Monday; a weekday keeps its own date
  // even when hour:minute has already passed on it.
  local_days date = DateOf(zone.ToLocal(t));
  while (!IsWeekday(local_seconds(date))) date += days(1);
  return At(date, hour, minute, zone);
}

bool IsDailyMarketOneTask(const data::MonitorTask& task) {
  const std::string_view tf = data::TrimSpace(task.timeframe);
  return task.market_id == 1 && (tf.empty() || tf == "1d");
}

std::string_view MonitorScanPhase(int64_t market_id, std::string_view timeframe, SysSeconds now,
                                  const TimeZone& zone) {
  const std::string_view tf = data::TrimSpace(timeframe);
  // The same test as IsDailyMarketOneTask, applied to the raw fields instead of a task.
  if (market_id == 1 && (tf.empty() || tf == "1d") && IsAShareSession(now, zone)) return kPhasePreview;
  return kPhaseSettle;
}

namespace {

// Close-only rule, which gives one scan per weekday at or after 15:10. Before today's close it
// waits for that close. After it, the scan runs now unless a run at or after today's close already
// happened. For example, Monday 15:20 with a last run Friday 15:10 gives now; with a last run
// Monday 15:10:02 it gives Tuesday 15:10.
SysSeconds CloseRun(SysSeconds now, const std::optional<SysSeconds>& last, const TimeZone& zone) {
  const local_seconds t = zone.ToLocal(now);
  if (!IsWeekday(t)) return NextWeekdayAt(now, kCloseHour, kCloseMinute, zone);
  const SysSeconds close = At(DateOf(t), kCloseHour, kCloseMinute, zone);
  if (now < close) return close;
  // Searching from the next calendar day keeps NextWeekdayAt from returning today's close again;
  // from Friday this leads to Monday.
  if (RanAtOrAfter(last, close)) return NextWeekdayAt(zone.FromLocal(t + days(1)), kCloseHour, kCloseMinute, zone);
  return now;
}

// Intraday rule: before 09:15 it waits for the open, and between 15:00 and 15:10 it waits for the
// close run. After 15:10 it runs once unless the close run already happened, in which case it
// waits for the next weekday's open.
SysSeconds IntradayRun(SysSeconds now, const std::optional<SysSeconds>& last, int64_t interval_sec,
                       const TimeZone& zone) {
  const local_seconds t = zone.ToLocal(now);
  if (!IsWeekday(t)) return NextWeekdayAt(now, kOpenHour, kOpenMinute, zone);
  const local_days date = DateOf(t);
  const SysSeconds open = At(date, kOpenHour, kOpenMinute, zone);
  const SysSeconds end = At(date, kSessionEndMinute / 60, kSessionEndMinute % 60, zone);
  const SysSeconds close = At(date, kCloseHour, kCloseMinute, zone);
  if (now < open) return open;
  if (now >= end) {
    if (now < close) return close;
    if (RanAtOrAfter(last, close)) return NextWeekdayAt(zone.FromLocal(t + days(1)), kOpenHour, kOpenMinute, zone);
    return now;
  }
  // Inside the session, only a run on the same local date spaces the next scan; a run on an
  // earlier day makes the task due at once. The interval is raised to at least 900 s, so a run at
  // 09:50 gives 10:05. A next time reaching 15:00 moves to 15:10, so 14:50 plus 900 s (15:05)
  // gives 15:10.
  if (last && SameDate(zone.ToLocal(*last), t)) {
    const SysSeconds next = AddInterval(*last, std::max(interval_sec, kMinIntradayIntervalSec));
    if (next > now) return next < end ? next : close;
  }
  return now;
}

}  // namespace

SysSeconds NextAShareCloseRun(SysSeconds now, const data::MonitorTask& task, const TimeZone& zone) {
  return CloseRun(now, LastRun(task), zone);
}

SysSeconds NextAShareIntradayRun(SysSeconds now, const data::MonitorTask& task, const TimeZone& zone) {
  return IntradayRun(now, LastRun(task), task.interval_sec, zone);
}

SysSeconds NextMonitorRunAt(SysSeconds now, const data::MonitorTask& task, const TimeZone& zone) {
  // A task whose last scan failed is due again as if it had never run.
  const std::optional<SysSeconds> last =
      data::TrimSpace(task.last_error).empty() ? LastRun(task) : std::nullopt;
  // An interval above 900 s scans only after the close, while 900 s or less also scans through the
  // session. For example, 901 waits for 15:10, and 900 from a 09:50 run gives 10:05.
  if (IsDailyMarketOneTask(task)) {
    return task.interval_sec > kMinIntradayIntervalSec ? CloseRun(now, last, zone)
                                                       : IntradayRun(now, last, task.interval_sec, zone);
  }
  // A task that never ran, or whose last scan failed, is due at once.
  if (!last) return now;
  // The next scan is the last run plus the interval, but never earlier than now. An interval of 0
  // falls back to 60 s, so a run 30 s ago gives now + 30 s.
  const int64_t interval = task.interval_sec > 0 ? task.interval_sec : kFallbackIntervalSec;
  const SysSeconds next = AddInterval(*last, interval);
  return next >= now ? next : now;
}

std::string SettleDay(const std::vector<std::string>& times, SysSeconds now, const TimeZone& zone) {
  std::string best;
  for (const std::string& text : times) {
    // substr on a text shorter than 10 characters keeps all of it. YYYY-MM-DD texts compare as
    // strings in date order, so the greatest string is the latest date, and empty texts never beat
    // the empty start.
    std::string_view day = data::TrimSpace(text).substr(0, 10);
    if (day > best) best = std::string(day);
  }
  if (!best.empty()) return best;
  return FormatInZone(now, zone, "%Y-%m-%d");
}

}  // namespace tamor::localengine
