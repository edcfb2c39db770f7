#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "engine/common/context.h"
#include "engine/common/gofmt.h"
#include "engine/common/json.h"
#include "engine/common/timeutil.h"
#include "engine/common/uuid.h"

namespace tamor {
namespace {

using namespace std::chrono_literals;

TEST(GoFormat, NumbersRenderLikeGo) {
  struct Case { double v; const char* g; const char* plain; };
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
  EXPECT_EQ(FormatG(std::nan("")), "NaN");
  EXPECT_EQ(FormatG(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(FormatG(-std::numeric_limits<double>::infinity()), "-Inf");
  EXPECT_EQ(FormatFixed(2.345, 1), "2.3");
  EXPECT_EQ(FormatFixed(20, 0), "20");
}

TEST(GoFormat, QuoteEscapes) {
  EXPECT_EQ(Quote("abc"), "\"abc\"");
  EXPECT_EQ(Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(Quote("line\nnext\t\x01"), "\"line\\nnext\\t\\x01\"");
  EXPECT_EQ(Quote("主板"), "\"主板\"");
  EXPECT_EQ(Quote(std::string("\xff", 1)), "\"\\xff\"");
}

struct Rec {
  std::string name;
  double price = 0;
  int64_t count = 0;
  bool flag = false;
  std::optional<double> bound;
  std::vector<std::string> tags;
};

Status FromJson(const Json& j, Rec& r) {
  ObjectReader rd(j, "Rec");
  rd("name", r.name)("price", r.price)("count", r.count)("flag", r.flag)("bound", r.bound)("tags", r.tags);
  return rd.status();
}

TEST(Json, DecodingRules) {
  Rec r;
  r.price = 7;
  auto j = *ParseJson(R"({"NAME":"x","name":"exact","Price":null,"COUNT":3,"extra":1,"bound":0,"tags":["a"]})");
  ASSERT_TRUE(FromJson(j, r));
  EXPECT_EQ(r.name, "exact");  // exact match preferred
  EXPECT_EQ(r.price, 7);       // null leaves the value
  EXPECT_EQ(r.count, 3);       // case-insensitive
  ASSERT_TRUE(r.bound);
  EXPECT_EQ(*r.bound, 0);
  EXPECT_EQ(r.tags, std::vector<std::string>{"a"});

  struct Bad { const char* text; const char* message; };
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
  EXPECT_TRUE(ParseOrderedJson(nested(128, "{\"a\":[", "]}")));  // 256 levels
  EXPECT_EQ(ParseOrderedJson(nested(129, "{\"a\":[", "]}")).error().message(), kTooDeep);
  EXPECT_EQ(ParseJson(nested(257, "[", "]")).error().message(), kTooDeep);
  // A hundred thousand levels fail before anything recursive sees them.
  EXPECT_EQ(ParseOrderedJson(R"({"method":"GetVersion","args":)" + nested(100000, "[", "]") + "}")
                .error().message(), kTooDeep);
  // Brackets inside strings, escaped quotes included, are text.
  const std::string in_text = "[\"\\\"" + std::string(1000, '[') + "\"]";
  auto parsed = ParseJson(in_text);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ((*parsed)[0].get<std::string>().size(), 1001u);
}

TEST(Json, NonFinitePolicy) {
  OJson j = {{"a", 1.5}, {"b", std::nan("")}};
  EXPECT_EQ(DumpJson(j), R"({"a":1.5,"b":null})");
  auto strict = DumpJsonStrict(j);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message(), "json: unsupported value: NaN");
  OJson nested = {{"x", {1.0, std::numeric_limits<double>::infinity()}}};
  EXPECT_EQ(DumpJsonStrict(nested).error().message(), "json: unsupported value: +Inf");
}

TEST(Context, CancelReachesChildrenAndReportsReason) {
  auto root = Context::Background();
  auto parent = root.WithCancel();
  auto child = parent.WithTimeout(1h);
  EXPECT_FALSE(child.Done());
  EXPECT_FALSE(child.Err());
  int fired = 0;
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

TEST(Context, DeadlineEndsSleepAndIsInherited) {
  auto ctx = Context::Background().WithTimeout(30ms);
  auto child = ctx.WithTimeout(1h);
  auto start = Context::Clock::now();
  EXPECT_FALSE(child.SleepFor(5s));
  EXPECT_LT(Context::Clock::now() - start, 2s);
  EXPECT_EQ(child.Reason(), DoneReason::kDeadline);
  EXPECT_EQ(child.Err()->message(), "context deadline exceeded");
  EXPECT_TRUE(Context::Background().SleepFor(1ms));
}

TEST(Context, CancelWakesSleeperOnOtherThread) {
  auto ctx = Context::Background().WithCancel();
  std::jthread t([&] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  EXPECT_FALSE(ctx.SleepFor(10s));
}

TEST(Context, StopTokenCancels) {
  std::stop_source src;
  auto ctx = Context::Background().WithStopToken(src.get_token());
  EXPECT_FALSE(ctx.Done());
  src.request_stop();
  EXPECT_TRUE(ctx.Done());
}

TEST(Time, RFC3339AndDates) {
  auto t = FromUnix(1704164645);  // 2024-01-02T03:04:05Z
  EXPECT_EQ(FormatRFC3339(t), "2024-01-02T03:04:05Z");
  EXPECT_EQ(FormatRFC3339(t, TimeZone::Shanghai()), "2024-01-02T11:04:05+08:00");
  EXPECT_EQ(FormatRFC3339(SysNanos(t) + std::chrono::milliseconds(250)), "2024-01-02T03:04:05.25Z");
  auto back = ParseRFC3339("2024-01-02T11:04:05+08:00");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*back), t);
  EXPECT_FALSE(ParseRFC3339("2024-01-02 11:04"));
  EXPECT_EQ(UTCDateKey(t), "2024-01-02");
  EXPECT_EQ(UTCMinuteKey(t), "2024-01-02T03:04");
  EXPECT_TRUE(ParseDateUTC("2024-02-29"));
  EXPECT_FALSE(ParseDateUTC("2024-02-30"));
  EXPECT_FALSE(ParseDateUTC("2023-02-29"));
  EXPECT_FALSE(ParseDateUTC("2024-1-02"));
  EXPECT_EQ(TimeZone::Fixed("CST", std::chrono::hours(8)).OffsetAt(t), std::chrono::hours(8));
  EXPECT_EQ(FormatInZone(t, TimeZone::Shanghai(), "%Y-%m-%d %H:%M:%S"), "2024-01-02 11:04:05");
}

TEST(UUID, Version4Canonical) {
  auto a = NewUUID(), b = NewUUID();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  EXPECT_TRUE(a[19] == '8' || a[19] == '9' || a[19] == 'a' || a[19] == 'b');
  EXPECT_EQ(a[8], '-');
}

}  // namespace
}  // namespace tamor
