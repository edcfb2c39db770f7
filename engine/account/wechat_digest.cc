#include "engine/account/wechat_digest.h"

#include <fmt/format.h>

#include <optional>

#include "engine/backtest/sdl_types.h"

namespace tamor::account {
namespace {

using namespace std::chrono;

constexpr std::string_view kSourceFallback = "岚桉量化";
constexpr std::string_view kCountsFallback = "今日信号";
constexpr const char* kLayout = "%Y-%m-%d %H:%M:%S";

// Reads exactly n digits at pos.
bool Fixed(std::string_view s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += n;
  return true;
}

// Reads one or two digits at pos (an hour as "15" in a layout reads it).
bool OneOrTwo(std::string_view s, size_t& pos, int& out) {
  if (!Fixed(s, pos, 1, out)) return false;
  int second = 0;
  size_t p = pos;
  if (Fixed(s, p, 1, second)) {
    out = out * 10 + second;
    pos = p;
  }
  return true;
}

bool Literal(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// YYYY-MM-DD, then (with_time) " h:mm" or " hh:mm", then (with_seconds) ":ss" with an optional
// fraction; nothing may follow. Fields must be in range and the day must exist.
std::optional<local_seconds> ParseLayout(std::string_view s, bool with_time, bool with_seconds) {
  size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (!Fixed(s, pos, 4, y) || !Literal(s, pos, '-') || !Fixed(s, pos, 2, mo) || !Literal(s, pos, '-') ||
      !Fixed(s, pos, 2, d)) {
    return std::nullopt;
  }
  if (with_time) {
    if (!Literal(s, pos, ' ') || !OneOrTwo(s, pos, h) || !Literal(s, pos, ':') || !Fixed(s, pos, 2, mi)) {
      return std::nullopt;
    }
    if (with_seconds) {
      if (!Literal(s, pos, ':') || !Fixed(s, pos, 2, se)) return std::nullopt;
      if (pos + 1 < s.size() && (s[pos] == '.' || s[pos] == ',') && s[pos + 1] >= '0' && s[pos + 1] <= '9') {
        ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
      }
    }
  }
  if (pos != s.size()) return std::nullopt;
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  return local_seconds(local_days(ymd)) + hours(h) + minutes(mi) + seconds(se);
}

// A wall-clock time of the zone as it reads back there (a time the zone skips moves on).
std::string InZone(local_seconds t, const TimeZone& zone) { return FormatInZone(zone.FromLocal(t), zone, kLayout); }

// Counts code points by their lead bytes; a cut never splits one.
std::string FirstCodePoints(std::string_view s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(s.substr(0, i));
      ++count;
    }
  }
  return std::string(s);
}

OJson Field(std::string value) { return OJson{{"value", std::move(value)}}; }

}  // namespace

std::string ClipThing(std::string_view text, std::string_view fallback) {
  std::string flat(text);
  for (char& c : flat)
    if (c == '\n' || c == '\r') c = ' ';
  std::string_view trimmed = backtest::TrimSpace(flat);
  if (trimmed.empty()) return std::string(fallback);
  return FirstCodePoints(trimmed, kMaxThingCodePoints);
}

std::string FormatWeChatTime(std::string_view text, SysSeconds now, const TimeZone& zone) {
  const std::string_view s = backtest::TrimSpace(text);
  if (auto t = ParseLayout(s, true, true)) return InZone(*t, zone);
  if (auto t = ParseLayout(s, true, false)) return InZone(*t, zone);
  if (ParseRFC3339(s)) return fmt::format("{} {}", s.substr(0, 10), s.substr(11, 8));  // in its own offset
  if (auto t = ParseLayout(s, false, false)) return fmt::format("{} 15:00:00", s);
  if (s.size() >= 19 && s[4] == '-' && s[10] == ' ') return std::string(s.substr(0, 19));
  if (s.size() >= 10 && s[4] == '-') return fmt::format("{} 15:00:00", s.substr(0, 10));
  return FormatInZone(now, zone, kLayout);
}

OJson WeChatDigestData(std::string_view source, int64_t task_count, int64_t signal_count, std::string_view time_text,
                       SysSeconds now, const TimeZone& zone) {
  return OJson{
      {"thing1", Field(ClipThing(source.empty() ? kSourceFallback : source, kSourceFallback))},
      {"character_string2", Field("TODAY")},
      {"thing3", Field(ClipThing(fmt::format("盯盘{}条 信号{}条", task_count, signal_count), kCountsFallback))},
      {"time5", Field(FormatWeChatTime(time_text, now, zone))},
  };
}

}  // namespace tamor::account
