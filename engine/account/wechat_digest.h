// The fields of the maker's WeChat message template for the daily signal digest. WeChat
// limits a "thing" field to 20 characters and wants its times as YYYY-MM-DD hh:mm:ss, so the
// texts are fitted here before they leave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/common/json.h"
#include "engine/common/timeutil.h"

namespace tamor::account {

inline constexpr size_t kMaxThingCodePoints = 20;

// The four template fields, each {"value": text}, in the order "thing1" (the source, "岚桉量化"
// when empty), "character_string2" ("TODAY"), "thing3" ("盯盘<tasks>条 信号<signals>条") and
// "time5" (FormatWeChatTime of the time). `now` stands in for a time that does not read.
OJson WeChatDigestData(std::string_view source, int64_t task_count, int64_t signal_count, std::string_view time_text,
                       SysSeconds now, const TimeZone& zone = TimeZone::Local());

// Line breaks become blanks and the text is trimmed; an empty result gives the fallback; more
// than 20 code points are cut to the first 20.
std::string ClipThing(std::string_view text, std::string_view fallback);

// The time as YYYY-MM-DD hh:mm:ss. The trimmed text is read in the zone as, in this order,
// YYYY-MM-DD hh:mm:ss, YYYY-MM-DD hh:mm, RFC 3339 (shown in its own offset) and YYYY-MM-DD
// (which gets " 15:00:00"). Text that reads as none of them: its first 19 bytes when it has at
// least 19 with "-" at byte 4 and a blank at byte 10; else its first 10 bytes and " 15:00:00"
// when it has at least 10 with "-" at byte 4; else `now` in the zone.
std::string FormatWeChatTime(std::string_view text, SysSeconds now, const TimeZone& zone = TimeZone::Local());

}  // namespace tamor::account
