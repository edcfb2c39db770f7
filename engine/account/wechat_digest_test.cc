/*
 * Tests for the WeChat digest: cutting "thing" texts, reading times along with their fallbacks,
 * and the assembled template fields. A fixed `now` and a fixed UTC+8 zone keep the expected times
 * independent of the machine's local zone.
 */
#include "engine/account/wechat_digest.h"

#include <gtest/gtest.h>

namespace tamor::account {
namespace {

using namespace std::chrono;

// 2024-06-03 10:20:30 at UTC+8.
const SysSeconds kNow = SysSeconds(sys_days(year{2024} / 6 / 3)) + hours(2) + minutes(20) + seconds(30);
// kNow is 02:20:30 UTC. In this zone it reads as 10:20:30, the value the unreadable cases expect.
const TimeZone kCST = TimeZone::Fixed("CST", hours(8));

TEST(WeChatDigest, ClipThing) {
  const std::string five = "一二三四五";
  // Five ideographs repeated five times make 25 code points (75 UTF-8 bytes). The cut falls on a
  // code point boundary after the 20th.
  EXPECT_EQ(ClipThing(five + five + five + five + five, "x"), five + five + five + five);  // 25 -> 20 code points
  EXPECT_EQ(ClipThing(" \n \r\n ", "fallback"), "fallback");
  EXPECT_EQ(ClipThing("", "fallback"), "fallback");
  // Each '\r' and '\n' becomes its own blank, so "\r\n" gives two blanks. The trailing blank is
  // trimmed.
  EXPECT_EQ(ClipThing("a\nb\r\nc ", "x"), "a b  c");
  // Exactly 20 code points are kept whole, while the 21-character text on the next line loses its
  // last one.
  EXPECT_EQ(ClipThing("12345678901234567890", "x"), "12345678901234567890");
  EXPECT_EQ(ClipThing("123456789012345678901", "x"), "12345678901234567890");
}

TEST(WeChatDigest, FormatWeChatTime) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The cases follow FormatWeChatTime's order of attempts, from full layouts through RFC 3339 to
  // the byte rules and finally `now`.
  const Case cases[] = {
      {"2024-05-31 14:03:09", "2024-05-31 14:03:09"},
      {" 2024-05-31 14:03:09.250 ", "2024-05-31 14:03:09"},
      {"2024-05-31 9:03:09", "2024-05-31 09:03:09"},
      {"2024-05-31 14:03", "2024-05-31 14:03:00"},
      {"2024-05-31T14:03:09+09:00", "2024-05-31 14:03:09"},  // in its own offset
      {"2024-05-31T06:03:09.5Z", "2024-05-31 06:03:09"},
      {"2024-05-31", "2024-05-31 15:00:00"},
      // Nothing reads: the byte rules.
      {"2024-02-30 10:00:00", "2024-02-30 10:00:00"},
      {"2024-05-31 25:00:00 tail", "2024-05-31 25:00:00"},
      {"2024-13-01", "2024-13-01 15:00:00"},
      {"2024-05-31Tnonsense", "2024-05-31 15:00:00"},
      {"yesterday", "2024-06-03 10:20:30"},
      {"", "2024-06-03 10:20:30"},
  };
  // The input is streamed with each failure so the failing case is named.
  for (const Case& c : cases) EXPECT_EQ(FormatWeChatTime(c.text, kNow, kCST), c.want) << c.text;
}

TEST(WeChatDigest, TemplateFields) {
  EXPECT_EQ(DumpJson(WeChatDigestData("岚桉量化客户端", 1, 2, "2024-05-31 14:03:09", kNow, kCST)),
            R"({"thing1":{"value":"岚桉量化客户端"},"character_string2":{"value":"TODAY"},)"
            R"("thing3":{"value":"盯盘1条 信号2条"},"time5":{"value":"2024-05-31 14:03:09"}})");
  // An empty source falls back to the fixed sender name.
  const OJson empty = WeChatDigestData("", 0, 0, "", kNow, kCST);
  EXPECT_EQ(empty["thing1"]["value"], "岚桉量化");
  EXPECT_EQ(empty["time5"]["value"], "2024-06-03 10:20:30");
  // Huge counts still fit a "thing".
  const OJson big = WeChatDigestData("s", 123456789012, 987654321098, "", kNow, kCST);
  // The cut lands at 20 code points: 盯盘 (2) + 12 digits = 14, 条 = 15, blank = 16, 信号 = 18, then
  // only "98" of the second count fits.
  EXPECT_EQ(big["thing3"]["value"], "盯盘123456789012条 信号98");
}

}  // namespace
}  // namespace tamor::account
