/*
 * Tests the filter's text form in both directions, and the reading of single bounds and trimming
 * that it relies on. The reader cases run each text through ParseSymbolFilterQueryChecked and
 * ParseSymbolFilterQuery and expect the same filter from both. They also cover the decoding
 * errors, ParseSymbolFilter on values already decoded, and ParseOptFloat's whole-text rule. The
 * writer tests pin the exact output text and check that reading it back returns the same filter,
 * numbers included.
 */
#include "engine/data/filter.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tamor::data {
namespace {

// Failure text for a filter: its query form, then the date field shown on its own, so an empty
// date still appears as "date=".
std::string Describe(const SymbolFilter& f) { return FormatSymbolFilterQuery(f) + " date=" + f.date; }

// Table of date argument, query text and expected filter; an undecodable text must still give the
// filter from the date argument alone.
TEST(SymbolFilterQuery, ReaderRules) {
  struct Case {
    const char* date;
    const char* query;
    SymbolFilter want;
    // Defaults to true, so only the cases with a bad escape or a ";" set it to false.
    bool decodes = true;
  };
  const Case cases[] = {
      {"", "?exclude_st=true&exchange=SSE,%20SZSE", {.exclude_st = true, .exchanges = {"SSE", "SZSE"}}},
      {"", "exclude_st=1", {.exclude_st = true}},
      // Only exactly "1" or "true" set the flag.
      {"", "exclude_st=TRUE", {}},
      {"", "exclude_st=%201", {}},
      {"", "exclude_st=yes", {}},
      {"", "exclude_st", {}},
      {"", "exclude_st=1=2", {}},
      // Lists: split, trimmed, empties dropped, case kept except for quote currencies.
      {"", "exchange=sse", {.exchanges = {"sse"}}},
      {"", "quote_currency=usdt,%20btc", {.quote_currencies = {"USDT", "BTC"}}},
      {"", "exchange=,,", {}},
      {"", "exchange=+,SSE,,+SZSE+", {.exchanges = {"SSE", "SZSE"}}},
      {"", "market_type=%E4%B8%BB%E6%9D%BF%2C%E5%88%9B%E4%B8%9A%E6%9D%BF", {.market_types = {"主板", "创业板"}}},
      {"", "exchange=SSE&exchange=SZSE", {.exchanges = {"SSE"}}},  // first value of a key
      // Bounds.
      {"", "min_price=", {}},
      {"", "min_price=abc", {}},
      {"", "min_price=0", {.min_price = 0}},
      {"", "max_price=%201e3%20", {.max_price = 1000}},
      {"", "min_price=10&max_price=5", {.min_price = 10, .max_price = 5}},  // not corrected
      {"", "min_change_pct=nan&max_change_pct=NaN", {}},
      {"", "min_volume=1&max_volume=2&min_total_mv=3&max_total_mv=4&min_circ_mv=5&max_circ_mv=6",
       {.min_volume = 1, .max_volume = 2, .min_total_mv = 3, .max_total_mv = 4, .min_circ_mv = 5, .max_circ_mv = 6}},
      // Keyword, with "q" as its fallback.
      {"", "keyword=x&q=y", {.keyword = "x"}},
      {"", "keyword=%20&q=y", {.keyword = "y"}},
      {"", "q=+y+", {.keyword = "y"}},
      // List date: any 8 characters are cut 4-2-2.
      {"", "list_date_before=20200101", {.list_date_before = "2020-01-01"}},
      {"", "list_date_before=2020-01-01", {.list_date_before = "2020-01-01"}},
      {"", "list_date_before=2020011", {.list_date_before = "2020011"}},
      {"", "list_date_before=202001011", {.list_date_before = "202001011"}},
      {"", "list_date_before=abcdefgh", {.list_date_before = "abcd-ef-gh"}},
      {"", "list_date_before=一二三四五六七八", {.list_date_before = "一二三四-五六-七八"}},
      // The date argument replaces the text's date only when it is not blank.
      {" 20240105 ", "date=20240101", {.date = "20240105"}},
      {"  ", "date=+20240101+", {.date = "20240101"}},
      // Text that does not decode contributes nothing, but the date argument still counts.
      {"", "min_price=%zz&exclude_st=1", {}, false},
      {"20240102", "min_price=%zz&exclude_st=1", {.date = "20240102"}, false},
      {"", "exclude_st=1&x=%4", {}, false},
      {"", "exclude_st=1;min_price=2", {}, false},
      {"", "exclude_st=1&a;b", {}, false},
      // Only one leading "?" is dropped; blank text is the empty filter.
      {"", "??exclude_st=1", {}},
      {"", "", {}},
      {"", " \t\n", {}},
      {"", "\u3000exclude_st=1\u00a0", {.exclude_st = true}},
      {"", "&&exclude_st=1&&unknown=3&", {.exclude_st = true}},
  };
  // Each case checks three things: the checked reader's filter, whether it decoded, and that the
  // unchecked reader returns the same filter.
  for (const auto& c : cases) {
    // Quoting both inputs makes blank, "?"-prefixed and non-ASCII texts tell apart in a failure.
    SCOPED_TRACE(std::string("date=\"") + c.date + "\" query=\"" + c.query + "\"");
    auto got = ParseSymbolFilterQueryChecked(c.date, c.query);
    EXPECT_EQ(got.filter, c.want) << "got " << Describe(got.filter) << " want " << Describe(c.want);
    // decoded holds a value exactly when the text decoded, so this compares that flag with the
    // case's expectation.
    EXPECT_EQ(got.decoded.has_value(), c.decodes);
    EXPECT_EQ(ParseSymbolFilterQuery(c.date, c.query), c.want);
  }
}

// Each message quotes the escape that failed: "%4" is cut off by the end of the text, so only two
// characters are shown.
TEST(SymbolFilterQuery, DecodingErrorsNameTheFault) {
  EXPECT_EQ(ParseSymbolFilterQueryChecked("", "min_price=%zz").decoded.error().message(),
            "invalid URL escape \"%zz\"");
  EXPECT_EQ(ParseSymbolFilterQueryChecked("", "min_price=1%4").decoded.error().message(),
            "invalid URL escape \"%4\"");
  EXPECT_EQ(ParseSymbolFilterQueryChecked("", "a=1;b=2").decoded.error().message(),
            "invalid semicolon separator in query");
}

// Calls ParseSymbolFilter directly on decoded values: "SZSE" is the second value of its key and is
// ignored, not appended. The empty min_price vector reads as "" and gives no bound.
TEST(SymbolFilterQuery, ParseSymbolFilterUsesFirstValues) {
  QueryValues v{{"exchange", {"SSE", "SZSE"}}, {"min_price", {}}, {"keyword", {"a", "b"}}};
  SymbolFilter want{.exchanges = {"SSE"}, .keyword = "a"};
  EXPECT_EQ(ParseSymbolFilter(v), want);
}

// Bounds: surrounding spaces, including U+3000, are trimmed, but the rest must be one number. "1e"
// and "0x1p" lack their exponent digits, and the full-width digit is not a digit. 1e309 overflows
// and gives nothing, while 1e-400 underflows to 0.
TEST(ParseOptFloat, WholeTextMustBeOneNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"0", 0},
      {"+1.5", 1.5},
      {" 1e3 ", 1000},
      {"1E-2", 0.01},
      {"1e+2", 100},
      {".5", 0.5},
      {"5.", 5},
      {"\u30001.5\u3000", 1.5},
      {"0x1p-2", 0.25},
      {"0x1.8p1", 3},
      {"0X1A", 26},
      {"-0x10", -16},
      {"inf", inf},
      {"INF", inf},
      {"+inf", inf},
      {"-Infinity", -inf},
      {"1e-400", 0},  // underflow keeps the nearest value
      {"5e-324", std::numeric_limits<double>::denorm_min()},
      // Not one number.
      {"abc", std::nullopt},
      {"1e", std::nullopt},
      {"1.2.3", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"0x", std::nullopt},
      {"0xp1", std::nullopt},
      {"0x1p", std::nullopt},
      {"0x1g", std::nullopt},
      {"infin", std::nullopt},
      {"1_000", std::nullopt},
      {"1,5", std::nullopt},
      {"1 2", std::nullopt},
      {"10%", std::nullopt},
      {"\xef\xbc\x91", std::nullopt},  // a full-width digit
      // NaN is no bound; overflow is none either.
      {"nan", std::nullopt},
      {"NaN", std::nullopt},
      {"-nan", std::nullopt},
      {"1e309", std::nullopt},
      {"-1e309", std::nullopt},
      {"0x1p1024", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text=\"") + c.text + "\"");
    auto got = ParseOptFloat(c.text);
    // A mismatch in presence stops the test here; otherwise values are compared exactly with ==,
    // so "1E-2" must give the double nearest 0.01.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
  // -0 equals 0 under ==, so the sign kept from "-0" is checked separately.
  EXPECT_TRUE(std::signbit(*ParseOptFloat("-0")));
}

// Writer output. Keys come out sorted, so max_total_mv precedes min_total_mv. 1e21 is written as
// 22 plain digits and 1e-7 as 0.0000001, with no exponent. The NaN bound is dropped, and -inf is
// written as "-Inf".
TEST(SymbolFilterQuery, WriterKeysSortedAndEscaped) {
  struct Case {
    SymbolFilter f;
    const char* want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {{}, ""},
      {{.exclude_st = true, .min_price = 5}, "exclude_st=1&min_price=5"},
      {{.exchanges = {"SSE", "SZSE"}}, "exchange=SSE%2CSZSE"},
      {{.list_date_before = "2020-01-01"}, "list_date_before=2020-01-01"},
      {{.min_total_mv = 0.5, .max_total_mv = 100}, "max_total_mv=100&min_total_mv=0.5"},
      {{.min_volume = 1e21, .max_volume = 1e-7}, "max_volume=0.0000001&min_volume=1000000000000000000000"},
      {{.min_change_pct = std::nan(""), .max_change_pct = -inf}, "max_change_pct=-Inf"},
      {{.keyword = "a&b=c"}, "keyword=a%26b%3Dc"},
  };
  // Equal text is required, so any change to key order, escaping or number format fails here.
  for (const auto& c : cases) EXPECT_EQ(FormatSymbolFilterQuery(c.f), c.want);
}

// Round trip over a filter that sets most fields. The expected text shows sorted keys, the blank
// in "pu fa" as "+", and each list's "," escaped as %2C, including inside the multi-byte board
// names.
TEST(SymbolFilterQuery, WriterRoundTrip) {
  SymbolFilter f{
      .date = "2024-01-02",
      .exclude_st = true,
      .exchanges = {"SSE", "SZSE"},
      .market_types = {"主板", "科创板"},
      .min_change_pct = -3.5,
      .max_change_pct = 9.8,
      .min_price = 0,
      .max_price = 1e6,
      .min_volume = 100,
      .min_total_mv = 0.5,
      .max_total_mv = 1000,
      .max_circ_mv = 250,
      .list_date_before = "2020-01-01",
      .quote_currencies = {"USDT"},
      .keyword = "pu fa",
  };
  const std::string text = FormatSymbolFilterQuery(f);
  EXPECT_EQ(text,
            "date=2024-01-02&exchange=SSE%2CSZSE&exclude_st=1&keyword=pu+fa&list_date_before=2020-01-01"
            "&market_type=%E4%B8%BB%E6%9D%BF%2C%E7%A7%91%E5%88%9B%E6%9D%BF&max_change_pct=9.8&max_circ_mv=250"
            "&max_price=1000000&max_total_mv=1000&min_change_pct=-3.5&min_price=0&min_total_mv=0.5"
            "&min_volume=100&quote_currency=USDT");
  // Reading the text back, with or without one leading "?", must give the same filter, date
  // included.
  EXPECT_EQ(ParseSymbolFilterQuery("", text), f);
  EXPECT_EQ(ParseSymbolFilterQuery("", "?" + text), f);

  // Numbers survive exactly, at the edges of plain notation too.
  SymbolFilter g{.min_price = 0.1 + 0.2, .max_price = 1.7976931348623157e308, .min_volume = 5e-324};
  // 0.1 + 0.2 is not 0.3, so its plain decimal must carry enough digits to read back exactly. The
  // largest double and the smallest denormal must also survive plain notation.
  EXPECT_EQ(ParseSymbolFilterQuery("", FormatSymbolFilterQuery(g)), g);
}

// TrimSpace strips ASCII whitespace and Unicode spaces such as U+3000, U+00A0, U+2003, U+205F and
// U+0085 from both ends.
TEST(TrimSpace, AsciiAndUnicodeSpaces) {
  EXPECT_EQ(TrimSpace(" \t\r\n\v\fx y\n"), "x y");
  EXPECT_EQ(TrimSpace("\u3000\u00a0\u2003x\u205f\u0085"), "x");
  EXPECT_EQ(TrimSpace("\u4e00"), "\u4e00");   // a letter, not a space
  // Bytes that are not well-formed UTF-8 are left in place: a truncated sequence, an overlong
  // encoding of U+00A0 and stray continuation bytes are not treated as spaces.
  EXPECT_EQ(TrimSpace("\xe3\x80"), "\xe3\x80");  // a cut sequence stays
  EXPECT_EQ(TrimSpace("\xe0\x82\xa0x\xe0\x82\xa0"), "\xe0\x82\xa0x\xe0\x82\xa0");  // overlong U+00A0
  EXPECT_EQ(TrimSpace("\x80\xa0x\x80"), "\x80\xa0x\x80");  // stray continuation bytes
  EXPECT_EQ(TrimSpace(""), "");
}

}  // namespace
}  // namespace tamor::data
