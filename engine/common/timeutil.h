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
  // The machine's zone, UTC when it cannot be found.
  static const TimeZone& Local();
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

// "2024-01-02T15:04:05Z", "2024-01-02T23:04:05+08:00"; fractional seconds only when non-zero,
// without trailing zeros.
std::string FormatRFC3339(SysNanos t, const TimeZone& zone = TimeZone::UTC());
inline std::string FormatRFC3339(SysSeconds t, const TimeZone& zone = TimeZone::UTC()) {
  return FormatRFC3339(SysNanos(t), zone);
}
Result<SysNanos> ParseRFC3339(std::string_view text);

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
