/*
 * Tests the schedule and phase functions with instants built as UTC+8 wall-clock times. Most cases
 * run twice, once in the zone database's exchange zone and once in a fixed UTC+8 zone, and the two
 * must agree. WorkedSchedule drives NextMonitorRunAt through close-only, intraday, last-error and
 * other-market cases around one week. The other tests pin the session edges, the calendar helpers
 * and SettleDay's choice of date.
 */
#include "engine/localengine/monitor_phase.h"

#include <gtest/gtest.h>

#include <optional>

namespace tamor::localengine {
namespace {

using namespace std::chrono;

// An instant given as a wall-clock time at UTC+8, computed without any zone database.
SysSeconds SH(int y, unsigned m, unsigned d, int h, int mi, int s = 0) {
  // The date's midnight in UTC plus the wall-clock time, less eight hours, gives the instant that
  // reads that time at UTC+8; for example, SH(2024, 6, 3, 10, 0) is 02:00 UTC that day.
  return SysSeconds(sys_days(year{y} / month{m} / day{d})) + hours(h) + minutes(mi) + seconds(s) - hours(8);
}

// The reference week: Friday 2024-05-31, Saturday 06-01, Monday 06-03, Tuesday 06-04,
// Friday 06-07, Monday 06-10.
const SysSeconds kMon1000 = SH(2024, 6, 3, 10, 0);

// An empty last leaves last_run_at unset, so the task has never run; last_error defaults to empty,
// which means no error.
data::MonitorTask Task(int64_t market, std::string timeframe, int64_t interval, std::optional<SysSeconds> last,
                       std::string last_error = "") {
  data::MonitorTask t;
  t.market_id = market;
  t.timeframe = std::move(timeframe);
  t.interval_sec = interval;
  if (last) t.last_run_at = ToUnix(*last);
  t.last_error = std::move(last_error);
  return t;
}

// Both the zone of the database and the fixed fallback zone give the same schedule.
std::vector<const TimeZone*> Zones() {
  // static keeps the fixed zone alive for the pointer handed out on every call.
  static const TimeZone fixed = TimeZone::Fixed("CST", hours(8));
  return {&ShanghaiLoc(), &fixed};
}

TEST(MonitorPhase, ExchangeZoneIsShanghaiOrFixedCST) {
  const TimeZone& z = ShanghaiLoc();
  // The name depends on whether the zone database has Asia/Shanghai; either way, the offset at the
  // reference instant must be eight hours.
  EXPECT_TRUE(z.name() == "Asia/Shanghai" || z.name() == "CST") << z.name();
  EXPECT_EQ(z.OffsetAt(kMon1000), hours(8));
}

TEST(MonitorPhase, WorkedSchedule) {
  // 86400 is above 900 and so selects the close-only rule; 900 selects the intraday rule.
  constexpr int64_t kClose = 86400, kIntra = 900;
  struct Case {
    const char* what;
    SysSeconds now;
    data::MonitorTask task;
    std::optional<SysSeconds> want;  // none: now
  };
  // Each want is traced through the rules. For example, in "interval not yet passed" a last run at
  // 09:50 plus 900 s is 10:05, which is after now (10:00), so the answer is 10:05. In "blank last
  // error" the last run 10 s ago stays in force, so 3600 s later is now + 3590 s.
  const Case cases[] = {
      {"close-only on Saturday", SH(2024, 6, 1, 10, 0), Task(1, "1d", kClose, SH(2024, 5, 31, 15, 10)),
       SH(2024, 6, 3, 15, 10)},
      {"close-only on Saturday, never run", SH(2024, 6, 1, 10, 0), Task(1, "1d", kClose, {}), SH(2024, 6, 3, 15, 10)},
      {"close-only before the close", SH(2024, 6, 3, 14, 0), Task(1, "1d", kClose, SH(2024, 6, 3, 13, 0)),
       SH(2024, 6, 3, 15, 10)},
      {"close-only after the close, last run Friday", SH(2024, 6, 3, 15, 20),
       Task(1, "1d", kClose, SH(2024, 5, 31, 15, 10)), std::nullopt},
      {"close-only after today's close run", SH(2024, 6, 3, 15, 20), Task(1, "1d", kClose, SH(2024, 6, 3, 15, 10, 2)),
       SH(2024, 6, 4, 15, 10)},
      {"close-only asked at 15:10 sharp after a run at 15:10", SH(2024, 6, 3, 15, 10),
       Task(1, "1d", kClose, SH(2024, 6, 3, 15, 10)), SH(2024, 6, 4, 15, 10)},
      {"close-only late Monday evening", SH(2024, 6, 3, 23, 59), Task(1, "1d", kClose, SH(2024, 6, 3, 15, 10, 30)),
       SH(2024, 6, 4, 15, 10)},
      {"close-only Friday after the close run", SH(2024, 6, 7, 15, 30), Task(1, "1d", kClose, SH(2024, 6, 7, 15, 10, 1)),
       SH(2024, 6, 10, 15, 10)},
      {"intraday before the open", SH(2024, 6, 3, 8, 0), Task(1, "1d", kIntra, {}), SH(2024, 6, 3, 9, 15)},
      {"intraday on Sunday", SH(2024, 6, 2, 12, 0), Task(1, "1d", kIntra, {}), SH(2024, 6, 3, 9, 15)},
      {"intraday, interval not yet passed", kMon1000, Task(1, "1d", kIntra, SH(2024, 6, 3, 9, 50)),
       SH(2024, 6, 3, 10, 5)},
      {"intraday, interval passed", kMon1000, Task(1, "1d", kIntra, SH(2024, 6, 3, 9, 40)), std::nullopt},
      {"intraday, last run on Friday", kMon1000, Task(1, "1d", kIntra, SH(2024, 5, 31, 14, 50)), std::nullopt},
      {"intraday, next past the session end", SH(2024, 6, 3, 14, 55), Task(1, "1d", kIntra, SH(2024, 6, 3, 14, 50)),
       SH(2024, 6, 3, 15, 10)},
      {"intraday between end and close", SH(2024, 6, 3, 15, 5), Task(1, "1d", kIntra, SH(2024, 6, 3, 14, 50)),
       SH(2024, 6, 3, 15, 10)},
      {"intraday after the close run", SH(2024, 6, 3, 16, 0), Task(1, "1d", kIntra, SH(2024, 6, 3, 15, 10)),
       SH(2024, 6, 4, 9, 15)},
      {"intraday after the close, no close run", SH(2024, 6, 3, 16, 0), Task(1, "1d", kIntra, SH(2024, 6, 3, 14, 50)),
       std::nullopt},
      {"intraday interval below 900 counts as 900", kMon1000, Task(1, "1d", 60, SH(2024, 6, 3, 9, 50)),
       SH(2024, 6, 3, 10, 5)},
      {"intraday, empty timeframe is daily", kMon1000, Task(1, "", kIntra, SH(2024, 6, 3, 9, 50)), SH(2024, 6, 3, 10, 5)},
      // 900 is the intraday rule, 901 the close rule.
      {"901 follows the close rule", kMon1000, Task(1, "1d", 901, SH(2024, 6, 3, 9, 50)), SH(2024, 6, 3, 15, 10)},
      {"timeframe with blanks is daily", kMon1000, Task(1, " 1d ", 901, SH(2024, 6, 3, 9, 50)), SH(2024, 6, 3, 15, 10)},
      // A last error means "as without a last run".
      {"close-only with a last error", SH(2024, 6, 3, 15, 20),
       Task(1, "1d", kClose, SH(2024, 6, 3, 15, 10, 2), "scan failed"), std::nullopt},
      {"intraday with a last error", kMon1000, Task(1, "1d", kIntra, SH(2024, 6, 3, 9, 50), " x "), std::nullopt},
      {"market 3 with a last error", kMon1000, Task(3, "1h", 3600, kMon1000 - seconds(10), "boom"), std::nullopt},
      {"blank last error is no error", kMon1000, Task(3, "1h", 3600, kMon1000 - seconds(10), " \n"),
       kMon1000 + seconds(3590)},
      // Other tasks scan at their interval.
      {"market 3, interval 0, ran 30 s ago", kMon1000, Task(3, "1d", 0, kMon1000 - seconds(30)), kMon1000 + seconds(30)},
      {"market 3, interval 900, ran an hour ago", kMon1000, Task(3, "1d", 900, kMon1000 - hours(1)), std::nullopt},
      {"market 3 never run", kMon1000, Task(3, "1d", 900, {}), std::nullopt},
      {"market 1 hourly is no daily task", SH(2024, 6, 1, 10, 0), Task(1, "1h", 600, SH(2024, 6, 1, 9, 55)),
       SH(2024, 6, 1, 10, 5)},
      {"market 3 due exactly now", kMon1000, Task(3, "1d", 60, kMon1000 - seconds(60)), std::nullopt},
  };
  // Every case runs in both zones, so a schedule that depends on the zone database fails against
  // the fixed zone.
  for (const TimeZone* zone : Zones()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " in " + zone->name());
      // An empty want means the task is due at once, which NextMonitorRunAt expresses by returning
      // now itself.
      EXPECT_EQ(NextMonitorRunAt(c.now, c.task, *zone), c.want.value_or(c.now));
    }
  }
}

TEST(MonitorPhase, SessionEdgesAndPhase) {
  struct Case {
    SysSeconds t;
    bool in_session;
  };
  // The cases straddle both bounds by one second: 09:14:59 and 15:00 are out, while 09:15 and
  // 14:59:59 are in. Saturday and Sunday at 10:00 are out, and a Friday at 11:30 is in.
  const Case cases[] = {
      {SH(2024, 6, 3, 9, 14, 59), false}, {SH(2024, 6, 3, 9, 15), true},  {SH(2024, 6, 3, 14, 59, 59), true},
      {SH(2024, 6, 3, 15, 0), false},     {SH(2024, 6, 1, 10, 0), false}, {SH(2024, 6, 2, 10, 0), false},
      {SH(2024, 6, 7, 11, 30), true},
  };
  for (const TimeZone* zone : Zones()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(FormatRFC3339(c.t, *zone));
      EXPECT_EQ(IsAShareSession(c.t, *zone), c.in_session);
      // For a daily market-1 timeframe the phase follows the session exactly.
      EXPECT_EQ(MonitorScanPhase(1, "1d", c.t, *zone), c.in_session ? kPhasePreview : kPhaseSettle);
    }
  }
  // These calls use the default exchange zone. An hourly timeframe or another market gives settle
  // even at Monday 10:00, while a padded " 1d " and an empty timeframe count as daily.
  EXPECT_EQ(MonitorScanPhase(1, "1h", kMon1000), kPhaseSettle);
  EXPECT_EQ(MonitorScanPhase(1, " 1d ", kMon1000), kPhasePreview);
  EXPECT_EQ(MonitorScanPhase(1, "", kMon1000), kPhasePreview);
  EXPECT_EQ(MonitorScanPhase(3, "1d", kMon1000), kPhaseSettle);
  // A zone eight hours off sees 02:00 Monday: outside the session.
  EXPECT_EQ(MonitorScanPhase(1, "1d", kMon1000, TimeZone::UTC()), kPhaseSettle);
}

TEST(MonitorPhase, CalendarHelpers) {
  // A Saturday is carried forward to Monday 09:15.
  EXPECT_EQ(NextWeekdayAt(SH(2024, 6, 1, 10, 0), 9, 15), SH(2024, 6, 3, 9, 15));
  EXPECT_EQ(NextWeekdayAt(SH(2024, 6, 4, 1, 0), 15, 10), SH(2024, 6, 4, 15, 10));  // same day, even earlier
  // 23:30 UTC on Monday is already Tuesday in the exchange zone.
  EXPECT_EQ(NextWeekdayAt(SH(2024, 6, 4, 7, 30), 9, 15), SH(2024, 6, 4, 9, 15));
  // 23:00 and midnight of the same date count as one date.
  EXPECT_TRUE(SameDate(local_seconds(local_days(year{2024} / 6 / 3)) + hours(23),
                       local_seconds(local_days(year{2024} / 6 / 3))));
  EXPECT_FALSE(IsWeekday(local_seconds(local_days(year{2024} / 6 / 2))));
  // RanAtOrAfter is inclusive: a missing run never counts, and an equal time counts as having run.
  EXPECT_FALSE(RanAtOrAfter(std::nullopt, kMon1000));
  EXPECT_TRUE(RanAtOrAfter(kMon1000, kMon1000));
  // An absurd interval does not overflow the clock.
  EXPECT_GT(NextMonitorRunAt(kMon1000, Task(3, "1d", INT64_MAX, kMon1000)), kMon1000);
}

TEST(MonitorPhase, SettleDay) {
  // The latest date prefix wins and an empty text is ignored. In the second call the leading blank
  // is trimmed before the prefix is taken, so " 2024-06-01" beats "2024-05-31 23:59:59".
  EXPECT_EQ(SettleDay({"2024-05-30 00:00:00", "2024-05-31 00:00:00", ""}, kMon1000), "2024-05-31");
  EXPECT_EQ(SettleDay({" 2024-06-01", "2024-05-31 23:59:59"}, kMon1000), "2024-06-01");
  // 01:00 in the exchange zone is still the previous evening in UTC.
  EXPECT_EQ(SettleDay({}, SH(2024, 6, 4, 1, 0)), "2024-06-04");
  // Blank texts trim to empty, so the date comes from now in the given fixed zone: 01:00 at UTC+8
  // on June 4.
  EXPECT_EQ(SettleDay({"", "  "}, SH(2024, 6, 4, 1, 0), TimeZone::Fixed("CST", hours(8))), "2024-06-04");
}

}  // namespace
}  // namespace tamor::localengine
