// Time helpers: RFC 3339 text, UTC calendar-day keys and the time zones the engine uses.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "engine/common/error.h"

namespace tamor {

using SysSeconds = std::chrono::sys_seconds;
using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// A time zone: a zone of the system database, or a fixed offset.
class TimeZone {
 public:
  // "Asia/Shanghai", or the fixed zone "CST" of UTC+8 when the zone database lacks it.
  static const TimeZone& Shanghai();
  // The machine's zone as the C library sees it: FromTZ of the TZ variable, read once.
  static const TimeZone& Local();
  // The zone a TZ value names when it is set and a zone of the database (a leading ':' is
  // dropped, as the C library does), else the system's zone (/etc/localtime), else UTC.
  static TimeZone FromTZ(const char* tz);
  static const TimeZone& UTC();
  static TimeZone Fixed(std::string name, std::chrono::seconds offset);
  // A zone of the database by name; fails when it is not there.
  static Result<TimeZone> Load(std::string_view name);

  const std::string& name() const { return name_; }
  std::chrono::seconds OffsetAt(SysSeconds t) const;
  std::chrono::local_seconds ToLocal(SysSeconds t) const { return std::chrono::local_seconds(t.time_since_epoch() + OffsetAt(t)); }
  // The instant of a wall-clock time (the earlier one when ambiguous).
  SysSeconds FromLocal(std::chrono::local_seconds t) const;

 private:
  struct Impl;
  TimeZone(std::string name, std::shared_ptr<const Impl> impl) : name_(std::move(name)), impl_(std::move(impl)) {}
  std::string name_;
  std::shared_ptr<const Impl> impl_;
};

// RFC 3339 text works in whole seconds plus the nanoseconds into the second, so every year the
// text can write (0000 to 9999) comes and goes intact; 64-bit nanoseconds since 1970 end in 2262.
struct RFC3339Time {
  SysSeconds seconds{};
  std::chrono::nanoseconds fraction{0};  // 0 to 999999999
};

// "2024-01-02T15:04:05Z", "2024-01-02T23:04:05+08:00"; fractional seconds only when non-zero,
// without trailing zeros. A year outside 0000 to 9999 is written in full with its sign, as
// nothing can be refused here; ParseRFC3339 refuses such text.
std::string FormatRFC3339(SysSeconds t, std::chrono::nanoseconds fraction, const TimeZone& zone);
template <class Duration>
std::string FormatRFC3339(std::chrono::sys_time<Duration> t, const TimeZone& zone = TimeZone::UTC()) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  return FormatRFC3339(secs, std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs), zone);
}
// Fails on malformed text and on an instant outside the years 0000 to 9999 in UTC (an offset
// can push "0000-01-01" or "9999-12-31" over the edge).
Result<RFC3339Time> ParseRFC3339(std::string_view text);

// "YYYY-MM-DD" of the UTC calendar day.
std::string UTCDateKey(SysSeconds t);
// "YYYY-MM-DDTHH:MM" in UTC.
std::string UTCMinuteKey(SysSeconds t);
// Strict "YYYY-MM-DD": the day must exist ("2024-02-30" fails). Midnight UTC.
Result<SysSeconds> ParseDateUTC(std::string_view text);
// strftime-like rendering in a zone, e.g. "%Y-%m-%d %H:%M:%S".
std::string FormatInZone(SysSeconds t, const TimeZone& zone, const char* layout);

inline SysSeconds FromUnix(int64_t secs) { return SysSeconds(std::chrono::seconds(secs)); }
inline int64_t ToUnix(SysSeconds t) { return t.time_since_epoch().count(); }
inline SysSeconds NowSeconds() {
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

}  // namespace tamor
