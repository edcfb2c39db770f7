#include "engine/common/timeutil.h"

#include <cstdio>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

namespace tamor {

using namespace std::chrono;

struct TimeZone::Impl {
  const date::time_zone* zone = nullptr;  // database zone, or null for a fixed offset
  seconds fixed{0};
};

namespace {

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
  static const TimeZone z = [] {
    try {
      const date::time_zone* tz = date::current_zone();
      auto impl = std::make_shared<Impl>();
      impl->zone = tz;
      return TimeZone(std::string(tz->name()), impl);
    } catch (const std::exception&) {
      return Fixed("UTC", seconds(0));
    }
  }();
  return z;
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

std::string FormatRFC3339(SysNanos t, const TimeZone& zone) {
  auto secs = floor<seconds>(t);
  auto frac = (t - secs).count();
  seconds off = zone.OffsetAt(secs);
  auto local = local_seconds(secs.time_since_epoch() + off);
  auto day = floor<days>(local);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss<seconds> hms{local - day};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), hms.hours().count(),
                                hms.minutes().count(), hms.seconds().count());
  if (frac != 0) {
    std::string f = fmt::format("{:09d}", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  if (off.count() == 0) {
    out += "Z";
  } else {
    auto a = off.count() < 0 ? -off.count() : off.count();
    out += fmt::format("{}{:02d}:{:02d}", off.count() < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  }
  return out;
}

Result<SysNanos> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail(fmt::format("invalid RFC 3339 time {}", std::string(s))); };
  int y, mo, d, h, mi, se;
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
      if (n < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++n;
      }
      ++pos;
    }
    if (n == 0) return bad();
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
    off = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(mo), std::chrono::day(d)};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return bad();
  auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) - seconds(off);
  return SysNanos(t) + nanoseconds(nanos);
}

std::string UTCDateKey(SysSeconds t) {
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
