/*
 * Implements TimeZone over the date library's zone database or a fixed offset, plus RFC 3339
 * formatting and parsing in 64-bit day arithmetic. A TimeZone shares its immutable Impl through a
 * shared_ptr, so copies are cheap, and the function-local statics of Shanghai, Local and UTC are
 * built once on first use. FormatRFC3339 turns an instant plus offset into a day count and a
 * second of day, then into a civil date through CivilFromDays. ParseRFC3339 checks the fixed
 * layout position by position before any date arithmetic.
 */
#include "engine/common/timeutil.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "engine/common/gofmt.h"

namespace tamor {

using namespace std::chrono;

struct TimeZone::Impl {
  const date::time_zone* zone = nullptr;  // database zone, or null for a fixed offset
  // The offset used when zone is null; it is ignored otherwise.
  seconds fixed{0};
};

namespace {

// Reads exactly n ASCII digits at pos, with no sign, and fails rather than reading past the end,
// so callers may name positions freely: "2024" at 0 with n 4 gives 2024.
bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// Division rounding toward negative infinity, where C++ truncates: FloorDiv(-1, 86400) is 0 minus
// 1, so one second before 1970 falls on the previous day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

struct CivilDate {
  int64_t year;
  unsigned month, day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01, in 64-bit arithmetic all the
// way: the standard library's conversion keeps only 32 bits of the day count and a short year.
CivilDate CivilFromDays(int64_t z) {
  z += 719468;  // days from 0000-03-01
  // Traced for day 0: z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, giving day 1,
  // month 1 and year 369 + 1600 + 1 = 1970.
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;                                    // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // [0, 365], from March
  const int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so mp 10 and 11 are January and February of the following year,
  // hence the +1 on the year below.
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The instants RFC 3339 text can hold in UTC: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
constexpr int64_t kFirstRFC3339Second =
    int64_t{sys_days(year(0) / January / 1).time_since_epoch().count()} * 86400;
constexpr int64_t kLastRFC3339Second =
    int64_t{sys_days(year(10000) / January / 1).time_since_epoch().count()} * 86400 - 1;

}  // namespace

const TimeZone& TimeZone::Shanghai() {
  static const TimeZone z = [] {
    auto loaded = Load("Asia/Shanghai");
    if (loaded) return *loaded;
    return Fixed("CST", hours(8));
  }();
  return z;
}

const TimeZone& TimeZone::Local() {
  static const TimeZone z = FromTZ(std::getenv("TZ"));
  return z;
}

TimeZone TimeZone::FromTZ(const char* tz) {
  // The date library's current_zone() reads /etc/localtime only; the C library lets TZ win.
  if (tz != nullptr) {
    std::string_view name(tz);
    // With the ':' gone, an empty or unknown name falls through to the system zone.
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (!name.empty()) {
      auto loaded = Load(name);
      if (loaded) return *loaded;
    }
  }
  // An exception from the system-zone lookup leaves UTC as the last fallback.
  try {
    const date::time_zone* system = date::current_zone();
    auto impl = std::make_shared<Impl>();
    impl->zone = system;
    return TimeZone(std::string(system->name()), impl);
  } catch (const std::exception&) {
    return Fixed("UTC", seconds(0));
  }
}

const TimeZone& TimeZone::UTC() {
  static const TimeZone z = Fixed("UTC", seconds(0));
  return z;
}

TimeZone TimeZone::Fixed(std::string name, seconds offset) {
  auto impl = std::make_shared<Impl>();
  impl->fixed = offset;
  return TimeZone(std::move(name), impl);
}

Result<TimeZone> TimeZone::Load(std::string_view name) {
  try {
    const date::time_zone* tz = date::locate_zone(name);
    auto impl = std::make_shared<Impl>();
    impl->zone = tz;
    return TimeZone(std::string(name), impl);
  } catch (const std::exception& e) {
    return Fail(fmt::format("unknown time zone {}: {}", name, e.what()));
  }
}

seconds TimeZone::OffsetAt(SysSeconds t) const {
  // A fixed zone has one offset for every instant; a database zone looks up the rule in force at
  // t.
  if (!impl_->zone) return impl_->fixed;
  return impl_->zone->get_info(t).offset;
}

SysSeconds TimeZone::FromLocal(local_seconds t) const {
  if (!impl_->zone) return SysSeconds(t.time_since_epoch() - impl_->fixed);
  auto info = impl_->zone->get_info(date::local_seconds(t.time_since_epoch()));
  switch (info.result) {
    case date::local_info::unique:
    case date::local_info::ambiguous:
      return SysSeconds(t.time_since_epoch() - info.first.offset);
    default:  // in a gap: the instant before the jump, shifted like Go's time.Date does
      return SysSeconds(t.time_since_epoch() - info.first.offset);
  }
}

std::string FormatRFC3339(SysSeconds t, nanoseconds fraction, const TimeZone& zone) {
  // floor keeps frac in [0, 1e9): 1500000000 ns carries 1 s and leaves 500000000, and -1 ns
  // carries -1 s and leaves 999999999.
  const auto carry = floor<seconds>(fraction);  // a fraction of a second or more moves the seconds
  t += carry;
  const int64_t frac = (fraction - carry).count();
  seconds off = zone.OffsetAt(t);
  int64_t local = 0;
  // When adding the offset would overflow int64, the instant is written in UTC with a Z instead.
  if (__builtin_add_overflow(t.time_since_epoch().count(), off.count(), &local)) {
    local = t.time_since_epoch().count();
    off = seconds(0);
  }
  const int64_t day = FloorDiv(local, 86400);
  const int64_t sod = local - day * 86400;
  const CivilDate civil = CivilFromDays(day);
  // Go's layout for a year beyond four digits: the sign, then at least four digits.
  std::string out = civil.year < 0 ? fmt::format("-{:04d}", -civil.year) : fmt::format("{:04d}", civil.year);
  out += fmt::format("-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", civil.month, civil.day, sod / 3600, sod % 3600 / 60,
                     sod % 60);
  if (frac != 0) {
    // Nine digits with the trailing zeros stripped: 500000000 becomes "5" and 120000000 becomes
    // "12".
    std::string f = fmt::format("{:09d}", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  if (off.count() == 0) {
    out += "Z";
  } else {
    // Only the hours and minutes of the offset are written; any seconds in it are dropped.
    auto a = off.count() < 0 ? -off.count() : off.count();
    out += fmt::format("{}{:02d}:{:02d}", off.count() < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  }
  return out;
}

Result<RFC3339Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail(fmt::format("invalid RFC 3339 time {}", std::string(s))); };
  int y, mo, d, h, mi, se;
  // Positions are fixed: the date in 0..9, a separator at 10 (T, t or a blank), the time in
  // 11..18; at least 20 bytes leaves room for one zone byte.
  if (s.size() < 20 || !Digits(s, 0, 4, &y) || s[4] != '-' || !Digits(s, 5, 2, &mo) || s[7] != '-' ||
      !Digits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !Digits(s, 11, 2, &h) ||
      s[13] != ':' || !Digits(s, 14, 2, &mi) || s[16] != ':' || !Digits(s, 17, 2, &se))
    return bad();
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits beyond the ninth are accepted and ignored, so precision past nanoseconds is cut
      // off, not rounded.
      if (n < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++n;
      }
      ++pos;
    }
    if (n == 0) return bad();
    // Scales to nanoseconds: ".5" is read as 5 with n 1 and becomes 500000000.
    for (; n < 9; ++n) nanos *= 10;
  }
  if (pos >= s.size()) return bad();
  int off = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!Digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, &om))
      return bad();
    // "-05:30" gives -19800 seconds; subtracting it below turns the local time into UTC.
    off = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(mo), std::chrono::day(d)};
  // ymd.ok rejects days that do not exist; a second of 60 is accepted and carries into the next
  // minute through the sum below.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return bad();
  // "2024-01-02T23:04:05+08:00" gives the day's seconds plus 83045 minus 28800, which is the
  // instant 15:04:05 UTC.
  const int64_t secs = int64_t{sys_days(ymd).time_since_epoch().count()} * 86400 + h * 3600 + mi * 60 + se - off;
  if (secs < kFirstRFC3339Second || secs > kLastRFC3339Second)
    return Fail(fmt::format("time {} is outside the years 0000 to 9999", Quote(s)));
  return RFC3339Time{.seconds = SysSeconds(seconds(secs)), .fraction = nanoseconds(nanos)};
}

std::string UTCDateKey(SysSeconds t) {
  // floor<days> puts instants before 1970 on their own calendar day rather than rounding toward
  // zero.
  std::chrono::year_month_day ymd{floor<days>(t)};
  return fmt::format("{:04d}-{:02d}-{:02d}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

std::string UTCMinuteKey(SysSeconds t) {
  auto day = floor<days>(t);
  std::chrono::hh_mm_ss<seconds> hms{t - day};
  return fmt::format("{}T{:02d}:{:02d}", UTCDateKey(t), hms.hours().count(), hms.minutes().count());
}

Result<SysSeconds> ParseDateUTC(std::string_view s) {
  int y, m, d;
  if (s.size() != 10 || !Digits(s, 0, 4, &y) || s[4] != '-' || !Digits(s, 5, 2, &m) || s[7] != '-' ||
      !Digits(s, 8, 2, &d))
    return Fail(fmt::format("invalid date {}", std::string(s)));
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  if (!ymd.ok()) return Fail(fmt::format("invalid date {}", std::string(s)));
  return SysSeconds(sys_days(ymd));
}

std::string FormatInZone(SysSeconds t, const TimeZone& zone, const char* layout) {
  auto local = zone.ToLocal(t);
  return date::format(layout, date::local_seconds(local.time_since_epoch()));
}

}  // namespace tamor
