/*
 * Tests the shared utilities under engine/common: SHA and HMAC digests with hex helpers and random
 * bytes, Go-style number formatting and quoting, JSON decoding into structs, nesting limits, raw
 * object scanning and non-finite output, the cancellable Context with its deadlines, callbacks and
 * sleeps, time parsing and formatting across zones and far years, and UUIDs. Each test stands
 * alone. One time test re-runs the binary in a child process, so an environment variable is set
 * before the process-wide zone is first read.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/common/context.h"
#include "engine/common/digest.h"
#include "engine/common/gofmt.h"
#include "engine/common/json.h"
#include "engine/common/timeutil.h"
#include "engine/common/uuid.h"

namespace tamor {
namespace {

using namespace std::chrono_literals;

TEST(Digest, Sha256HexAndRandomBytes) {
  // FIPS 180-2's test vectors.
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Each byte becomes two lowercase digits, keeping leading zeros, and the embedded zero byte is
  // counted because the length is given.
  EXPECT_EQ(HexLower(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  // Two 16-byte draws are expected to differ; an equal pair would fail the test.
  auto a = RandomBytes(16), b = RandomBytes(16);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 16u);
  EXPECT_NE(*a, *b);
}

// FormatG gives the shortest digits that read back to the same double and switches to an exponent
// as Go's %v does, while FormatPlain never uses one.
TEST(GoFormat, NumbersRenderLikeGo) {
  struct Case { double v; const char* g; const char* plain; };
  // From the cases: 123456 stays plain but 1e6 and 1234567 take an exponent; 0.0001 stays plain
  // but 0.00001 does not. 0.30000000000000004 keeps all the digits needed to round-trip.
  const Case cases[] = {
      {0, "0", "0"},
      {1, "1", "1"},
      {-2.5, "-2.5", "-2.5"},
      {0.1, "0.1", "0.1"},
      {123456, "123456", "123456"},
      {1e6, "1e+06", "1000000"},
      {1234567, "1.234567e+06", "1234567"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-05", "0.00001"},
      {1.5e-7, "1.5e-07", "0.00000015"},
      {1e21, "1e+21", "1000000000000000000000"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatG(c.v), c.g) << c.v;
    EXPECT_EQ(FormatPlain(c.v), c.plain) << c.v;
  }
  // Non-finite values are spelled NaN, +Inf and -Inf.
  EXPECT_EQ(FormatG(std::nan("")), "NaN");
  EXPECT_EQ(FormatG(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(FormatG(-std::numeric_limits<double>::infinity()), "-Inf");
  // The second argument is the number of digits after the point; 0 gives none and no point.
  EXPECT_EQ(FormatFixed(2.345, 1), "2.3");
  EXPECT_EQ(FormatFixed(20, 0), "20");
}

TEST(GoFormat, QuoteEscapes) {
  EXPECT_EQ(Quote("abc"), "\"abc\"");
  EXPECT_EQ(Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // Newline and tab get their short escapes, and other control bytes get \x with two hex digits.
  EXPECT_EQ(Quote("line\nnext\t\x01"), "\"line\\nnext\\t\\x01\"");
  EXPECT_EQ(Quote("主板"), "\"主板\"");
  // Valid UTF-8 text passes through unchanged, while a byte that is not UTF-8 is escaped as \x.
  EXPECT_EQ(Quote(std::string("\xff", 1)), "\"\\xff\"");
}

// One field of each kind the reader decodes: string, double, int64, bool, optional double and
// string vector.
struct Rec {
  std::string name;
  double price = 0;
  int64_t count = 0;
  bool flag = false;
  std::optional<double> bound;
  std::vector<std::string> tags;
};

// Each call reads one key into its field; status() gives the decoding result once all the fields
// are read.
Status FromJson(const Json& j, Rec& r) {
  ObjectReader rd(j, "Rec");
  rd("name", r.name)("price", r.price)("count", r.count)("flag", r.flag)("bound", r.bound)("tags", r.tags);
  return rd.status();
}

TEST(Json, DecodingRules) {
  Rec r;
  r.price = 7;
  // Both "NAME" and "name" are present and the exact match wins; "Price" is null, so price keeps
  // its 7; "extra" is ignored; "bound": 0 makes the optional present.
  auto j = *ParseJson(R"({"NAME":"x","name":"exact","Price":null,"COUNT":3,"extra":1,"bound":0,"tags":["a"]})");
  ASSERT_TRUE(FromJson(j, r));
  EXPECT_EQ(r.name, "exact");  // exact match preferred
  EXPECT_EQ(r.price, 7);       // null leaves the value
  EXPECT_EQ(r.count, 3);       // case-insensitive
  ASSERT_TRUE(r.bound);
  EXPECT_EQ(*r.bound, 0);
  EXPECT_EQ(r.tags, std::vector<std::string>{"a"});

  struct Bad { const char* text; const char* message; };
  // Messages follow Go's encoding/json wording with Go type names; 18446744073709551615 is beyond
  // int64, so it fails like a fraction does.
  const Bad bad[] = {
      {R"({"price":"1"})", "json: cannot unmarshal string into field Rec.price of type float64"},
      {R"({"count":1.5})", "json: cannot unmarshal number 1.5 into field Rec.count of type int64"},
      {R"({"flag":1})", "json: cannot unmarshal number 1 into field Rec.flag of type bool"},
      {R"({"tags":"a"})", "json: cannot unmarshal string into field Rec.tags of type array"},
      {R"([1])", "json: cannot unmarshal array into value of type Rec"},
      {R"({"count":18446744073709551615})",
       "json: cannot unmarshal number 18446744073709551615 into field Rec.count of type int64"},
  };
  for (const auto& b : bad) {
    Rec x;
    auto st = FromJson(*ParseJson(b.text), x);
    ASSERT_FALSE(st) << b.text;
    EXPECT_EQ(st.error().message(), b.message);
  }
  // Malformed text fails in ParseJson itself, before any decoding.
  EXPECT_FALSE(ParseJson("{bad"));
}

TEST(Json, NestingLimit) {
  auto nested = [](int depth, std::string_view open, std::string_view close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  const std::string kTooDeep = "invalid json: nested deeper than 256 levels";
  EXPECT_TRUE(ParseJson(nested(256, "[", "]")));
  // Each "{\"a\":[" opens an object and an array, so 128 repeats give exactly 256 levels and 129
  // give 258.
  EXPECT_TRUE(ParseOrderedJson(nested(128, "{\"a\":[", "]}")));  // 256 levels
  EXPECT_EQ(ParseOrderedJson(nested(129, "{\"a\":[", "]}")).error().message(), kTooDeep);
  EXPECT_EQ(ParseJson(nested(257, "[", "]")).error().message(), kTooDeep);
  // A hundred thousand levels fail before anything recursive sees them.
  EXPECT_EQ(ParseOrderedJson(R"({"method":"GetVersion","args":)" + nested(100000, "[", "]") + "}")
                .error().message(), kTooDeep);
  // Brackets inside strings, escaped quotes included, are text.
  const std::string in_text = "[\"\\\"" + std::string(1000, '[') + "\"]";
  // The string holds an escaped quote and 1000 brackets; after unescaping that is 1001 characters,
  // and none of the brackets counts as nesting.
  auto parsed = ParseJson(in_text);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ((*parsed)[0].get<std::string>().size(), 1001u);

  // A depth of the caller's choosing.
  const std::string deep = std::string(5, '[') + std::string(5, ']');
  // Five nested arrays need a limit of at least 5; at 4 the message names the limit the caller
  // passed.
  EXPECT_TRUE(ParseJsonLimited(deep, 5));
  auto over = ParseJsonLimited(deep, 4);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "invalid json: nested deeper than 4 levels");
  // Brackets inside texts, escaped quotes included, do not count.
  auto text = ParseJsonLimited(R"({"a":"[[[{{\"[[[","b":[1]})", 2);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ((*text)["b"][0], 1);
  EXPECT_FALSE(ParseJsonLimited("{bad", 10));
}

TEST(Json, ScanObjectKeepsEachValueAsItsText) {
  const std::string text = " {\"code\" : 0,\"Message\":\"o\\\"k\", \"data\":{\"bars\":[[1,2.50,\"}\"],[]],\"x\":null} ,"
                           "\"k\\u0065y\":true,\"code\":-7 }\n";
  // Values come back as their raw text: "2.50" keeps its trailing zero, the nested object is kept
  // whole with the "}" inside its string, spaces around values are dropped, and the escaped key is
  // unescaped to "key".
  auto members = ScanJsonObject(text);
  ASSERT_TRUE(members) << members.error().message();
  std::vector<std::pair<std::string, std::string>> got;
  for (const RawMember& m : *members) got.emplace_back(m.key, std::string(m.value));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"code", "0"},
                                                                   {"Message", "\"o\\\"k\""},
                                                                   {"data", R"({"bars":[[1,2.50,"}"],[]],"x":null})"},
                                                                   {"key", "true"},
                                                                   {"code", "-7"}}));
  // Every member is kept in order, duplicates included, and the lookup returns the last match.
  EXPECT_EQ(FindRawMember(*members, "code")->value, "-7") << "a repeated key: the last one";
  EXPECT_EQ(FindRawMember(*members, "message")->value, "\"o\\\"k\"") << "case folded when nothing matches exactly";
  EXPECT_EQ(FindRawMember(*members, "nope"), nullptr);

  // A null document is an empty object, not an error.
  auto empty = ScanJsonObject("null");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  struct Bad {
    std::string text;
    std::string want;
  };
  // A scalar or array is not an object; trailing text after the object, invalid UTF-8 and empty
  // input are syntax errors; 300 nested arrays inside an object pass the 256 limit.
  const Bad bad[] = {
      {"[1]", "invalid json: not an object"},
      {"\"data\"", "invalid json: not an object"},
      {R"({"data": [1, 2})", "invalid json: syntax error"},  // cut short
      {R"({"data": 1} {"x": 2})", "invalid json: syntax error"},
      {"{\"data\": \"\xff\"}", "invalid json: syntax error"},  // not UTF-8
      {"", "invalid json: syntax error"},
      {R"({"data": )" + std::string(300, '[') + std::string(300, ']') + "}", "invalid json: nested deeper than 256 levels"},
  };
  for (const Bad& b : bad) {
    auto r = ScanJsonObject(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().message(), b.want) << b.text;
  }
}

TEST(Digest, HmacAndHexMatchPublishedVectors) {
  // RFC 4231, test case 2.
  EXPECT_EQ(HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Upper and lower case digits both decode; odd length, non-hex characters and a 0x prefix are
  // all refused with the same message.
  EXPECT_EQ(HexDecode("007FfF").value(), std::string("\x00\x7f\xff", 3));
  for (const char* bad : {"abc", "zz", "0x12"}) EXPECT_EQ(HexDecode(bad).error().message(), "invalid hex") << bad;
  // 16 random bytes become 32 lowercase hex digits.
  const std::string a = RandomHex(16).value(), b = RandomHex(16).value();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// DumpJson writes NaN as null and keeps the rest; DumpJsonStrict refuses the whole document
// instead.
TEST(Json, NonFinitePolicy) {
  OJson j = {{"a", 1.5}, {"b", std::nan("")}};
  EXPECT_EQ(DumpJson(j), R"({"a":1.5,"b":null})");
  auto strict = DumpJsonStrict(j);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message(), "json: unsupported value: NaN");
  OJson nested = {{"x", {1.0, std::numeric_limits<double>::infinity()}}};
  // A non-finite value nested in an array is found too, and the message names its Go spelling.
  EXPECT_EQ(DumpJsonStrict(nested).error().message(), "json: unsupported value: +Inf");
}

// Cancelling the parent reaches a child that has its own one-hour timeout; the reason is
// cancellation, not the deadline, and the root stays live.
TEST(Context, CancelReachesChildrenAndReportsReason) {
  auto root = Context::Background();
  auto parent = root.WithCancel();
  auto child = parent.WithTimeout(1h);
  EXPECT_FALSE(child.Done());
  EXPECT_FALSE(child.Err());
  int fired = 0;
  // The callback runs once on cancellation, while reg is still held.
  auto reg = child.OnDone([&] { ++fired; });
  parent.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Reason(), DoneReason::kCancelled);
  EXPECT_EQ(child.Err()->message(), "context canceled");
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(root.Done());
  // A child made after the parent ended is born ended.
  EXPECT_TRUE(parent.WithCancel().Done());
}

TEST(Context, ARegistrationAssignedOverIsGoneAndTheNewOneStays) {
  auto ctx = Context::Background().WithCancel();
  int first = 0, second = 0;
  Context::Registration reg = ctx.OnDone([&] { ++first; });
  // Assigning over a live registration, many times over (a released control block would show
  // under the address sanitizer).
  for (int i = 0; i < 100; ++i) reg = Context::Registration();
  // Only the latest registration is live: the first callback was dropped when reg was overwritten,
  // so first stays 0 after the cancel.
  reg = ctx.OnDone([&] { ++second; });
  ctx.Cancel();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(Context, DeadlineEndsSleepAndIsInherited) {
  auto ctx = Context::Background().WithTimeout(30ms);
  auto child = ctx.WithTimeout(1h);
  auto start = Context::Clock::now();
  // The child's one-hour timeout cannot extend the parent's 30 ms deadline; SleepFor returns false
  // when the context ends before the 5 s pass.
  EXPECT_FALSE(child.SleepFor(5s));
  EXPECT_LT(Context::Clock::now() - start, 2s);
  EXPECT_EQ(child.Reason(), DoneReason::kDeadline);
  EXPECT_EQ(child.Err()->message(), "context deadline exceeded");
  // A background context never ends, so a short sleep runs to the end and returns true.
  EXPECT_TRUE(Context::Background().SleepFor(1ms));
}

TEST(Context, CancelWakesSleeperOnOtherThread) {
  auto ctx = Context::Background().WithCancel();
  std::jthread t([&] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  // The cancel from the other thread wakes the sleep about 20 ms in; the jthread joins when the
  // test ends.
  EXPECT_FALSE(ctx.SleepFor(10s));
}

TEST(Context, StopTokenCancels) {
  std::stop_source src;
  auto ctx = Context::Background().WithStopToken(src.get_token());
  EXPECT_FALSE(ctx.Done());
  src.request_stop();
  EXPECT_TRUE(ctx.Done());
}

// 1704164645 is 2024-01-02T03:04:05Z, as the next line asserts.
TEST(Time, RFC3339AndDates) {
  auto t = FromUnix(1704164645);  // 2024-01-02T03:04:05Z
  EXPECT_EQ(FormatRFC3339(t), "2024-01-02T03:04:05Z");
  EXPECT_EQ(FormatRFC3339(t, TimeZone::Shanghai()), "2024-01-02T11:04:05+08:00");
  // A 250 ms fraction prints as ".25", with trailing zeros dropped.
  EXPECT_EQ(FormatRFC3339(SysNanos(t) + std::chrono::milliseconds(250)), "2024-01-02T03:04:05.25Z");
  auto back = ParseRFC3339("2024-01-02T11:04:05+08:00");
  ASSERT_TRUE(back);
  // Parsing splits the instant into whole seconds and a nanosecond fraction; the +08:00 offset is
  // removed, giving the same UTC second.
  EXPECT_EQ(back->seconds, t);
  EXPECT_EQ(back->fraction.count(), 0);
  EXPECT_FALSE(ParseRFC3339("2024-01-02 11:04"));
  EXPECT_EQ(UTCDateKey(t), "2024-01-02");
  EXPECT_EQ(UTCMinuteKey(t), "2024-01-02T03:04");
  EXPECT_TRUE(ParseDateUTC("2024-02-29"));
  // ParseDateUTC checks the day against the month and leap year and needs two-digit months.
  EXPECT_FALSE(ParseDateUTC("2024-02-30"));
  EXPECT_FALSE(ParseDateUTC("2023-02-29"));
  EXPECT_FALSE(ParseDateUTC("2024-1-02"));
  EXPECT_EQ(TimeZone::Fixed("CST", std::chrono::hours(8)).OffsetAt(t), std::chrono::hours(8));
  EXPECT_EQ(FormatInZone(t, TimeZone::Shanghai(), "%Y-%m-%d %H:%M:%S"), "2024-01-02 11:04:05");
}

// Unix seconds worked out with python's datetime; year 0 (a leap year) is 366 days before 0001-01-01.
TEST(Time, RFC3339FarYears) {
  // Seconds and nanoseconds are held apart, so years past 2262, where 64-bit nanoseconds since
  // 1970 run out, still parse. A time before 1970 with a fraction has seconds -1 and a positive
  // 250 ms fraction.
  struct Case {
    const char* text;
    int64_t unix;
    int64_t nanos;
  } cases[] = {
      {"2273-10-05T00:00:00Z", 9585734400, 0},  // past the end of 64-bit nanoseconds (2262-04-11)
      {"2273-10-05T08:00:00.5+08:00", 9585734400, 500000000},
      {"9999-12-31T23:59:59.999999999Z", 253402300799, 999999999},
      {"0000-01-01T00:00:00Z", -62167219200, 0},
      {"1969-12-31T23:59:59.25Z", -1, 250000000},
  };
  for (const Case& c : cases) {
    auto got = ParseRFC3339(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(ToUnix(got->seconds), c.unix) << c.text;
    EXPECT_EQ(got->fraction.count(), c.nanos) << c.text;
  }
  EXPECT_EQ(FormatRFC3339(FromUnix(9585734400)), "2273-10-05T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(FromUnix(9585734400), TimeZone::Fixed("CST", 8h)), "2273-10-05T08:00:00+08:00");
  EXPECT_EQ(FormatRFC3339(FromUnix(253402300799), 999999999ns, TimeZone::UTC()), "9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(FormatRFC3339(FromUnix(-1), 250ms, TimeZone::UTC()), "1969-12-31T23:59:59.25Z");
  EXPECT_EQ(FormatRFC3339(FromUnix(-62167219200)), "0000-01-01T00:00:00Z");
  // Beyond what the text can hold: written in full as Go does, refused when read.
  EXPECT_EQ(FormatRFC3339(FromUnix(253402300800)), "10000-01-01T00:00:00Z");
  // Years before 0000 are written with a minus sign and four digits.
  EXPECT_EQ(FormatRFC3339(FromUnix(-62167219200 - 86400)), "-0001-12-31T00:00:00Z");
  // Both texts are in range as written, but their offsets put the UTC instant outside 0000 to 9999
  // (10000-01-01T00:30Z and before year 0), so parsing refuses them.
  for (const char* text : {"9999-12-31T23:30:00-01:00", "0000-01-01T00:30:00+01:00"}) {
    auto got = ParseRFC3339(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), fmt::format("time \"{}\" is outside the years 0000 to 9999", text));
  }
}

TEST(Time, LocalZoneFollowsTZ) {
  const SysSeconds t = FromUnix(1704164645);  // 2024-01-02T03:04:05Z
  for (const char* tz : {"Asia/Shanghai", ":Asia/Shanghai"}) {
    // A leading colon is accepted and the zone name is reported without it.
    const TimeZone z = TimeZone::FromTZ(tz);
    EXPECT_EQ(z.name(), "Asia/Shanghai") << tz;
    EXPECT_EQ(FormatRFC3339(t, z), "2024-01-02T11:04:05+08:00") << tz;
  }
  // Unset, empty or unknown: the system's zone.
  const std::string system = TimeZone::FromTZ(nullptr).name();
  EXPECT_EQ(TimeZone::FromTZ("").name(), system);
  EXPECT_EQ(TimeZone::FromTZ("Nowhere/Atlantis").name(), system);
  // The process-wide zone reads TZ: checked in a fresh run of this binary, before anything else
  // has asked for it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death-test machinery runs the block in a child process, so TZ is set there before the
  // process-wide zone is first read, without touching this process; exit code 0 means the local
  // zone followed TZ.
  EXPECT_EXIT(
      {
        setenv("TZ", "Asia/Shanghai", 1);
        std::exit(FormatRFC3339(t, TimeZone::Local()) == "2024-01-02T11:04:05+08:00" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(UUID, Version4Canonical) {
  auto a = NewUUID(), b = NewUUID();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  // Position 14 holds the version digit, 4, and position 19 the variant, one of 8, 9, a or b;
  // hyphens follow the canonical 8-4-4-4-12 grouping.
  EXPECT_EQ(a[14], '4');
  EXPECT_TRUE(a[19] == '8' || a[19] == '9' || a[19] == 'a' || a[19] == 'b');
  EXPECT_EQ(a[8], '-');
}

// Published test vectors (FIPS 180-2, RFC 4231 case 2), checked with Python's hashlib.
TEST(Digest, Sha512AndHmacSha512KnownVectors) {
  EXPECT_EQ(Sha512Hex(""),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  // The same key and message as the HMAC-SHA256 vector above, so both digest widths are checked on
  // one input.
  EXPECT_EQ(HmacSha512Hex("Jefe", "what do ya want for nothing?"),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
            "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
}

}  // namespace
}  // namespace tamor
