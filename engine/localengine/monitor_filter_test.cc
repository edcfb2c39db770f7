/*
 * Tests that condition texts become the expected filters and query texts. They cover numbers kept
 * as written, repeated kinds, list values, bounds that are not finite numbers, and ignored kinds.
 * They also check that a filter survives the trip through its query text and that bad, overly deep
 * or overly long texts are refused with their messages. The helpers decode through
 * ParseMonitorFilterConditions and then apply MonitorSymbolFilter and SymbolFilterQuery, the same
 * steps a monitor uses.
 */
#include "engine/localengine/monitor_filter.h"

#include <gtest/gtest.h>

#include "engine/data/filter.h"

namespace tamor::localengine {
namespace {

// A decoding failure is reported as a test failure with its message, and the test continues with
// an empty list so the later expectations still run.
std::vector<MonitorFilterCondition> Conds(std::string_view json) {
  auto c = ParseMonitorFilterConditions(json);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message());
  return c ? *c : std::vector<MonitorFilterCondition>{};
}

std::string QueryOf(std::string_view json) { return SymbolFilterQuery(MonitorSymbolFilter(Conds(json))); }

TEST(MonitorFilter, QueryTexts) {
  struct Case {
    const char* conditions;
    const char* query;
  };
  // Each query text lists its keys sorted, so the order of conditions in the input does not show
  // in the expected text except where a later condition replaces an earlier one.
  const Case cases[] = {
      {R"([{"field_id":"price","params":{"min":5,"max":""}},{"field_id":"exclude_st","params":{"enabled":true}}])",
       "exclude_st=1&min_price=5"},
      {R"([{"field_id":"list_date_before","params":{"before":20200101}}])", "list_date_before=2020-01-01"},
      {R"([{"field_id":"list_date_before","params":{"before":" 2020-01-01 "}}])", "list_date_before=2020-01-01"},
      {R"([{"field_id":"exchange","params":{"values":["SSE","SZSE"]}}])", "exchange=SSE%2CSZSE"},
      {R"([{"field_id":"total_market_cap","params":{"min":0.5,"max":"100"}}])", "max_total_mv=100&min_total_mv=0.5"},
      {R"([{"field_id":"float_market_cap","params":{"min":"1e-7","max":1e3}}])", "max_circ_mv=1000&min_circ_mv=0.0000001"},
      {R"([{"field_id":"change_pct","params":{"min":-2.5,"max":"9.8"}},{"field_id":"volume","params":{"min":"100"}}])",
       "max_change_pct=9.8&min_change_pct=-2.5&min_volume=100"},
      // Values are appended as they are: no trimming, duplicates kept; a blank becomes "+".
      {R"([{"field_id":"exchange","params":{"values":["SSE"]}},{"field_id":"exchange","params":{"values":[" SSE","SSE"]}}])",
       "exchange=SSE%2C+SSE%2CSSE"},
      {R"([{"field_id":"market_type","params":{"values":["主板"]}},{"field_id":"quote_currency","params":{"values":["usdt"]}}])",
       "market_type=%E4%B8%BB%E6%9D%BF&quote_currency=usdt"},
      // A later condition of the same kind replaces both bounds, an empty one included.
      {R"([{"field_id":"price","params":{"min":5,"max":9}},{"field_id":"price","params":{"max":"20"}}])", "max_price=20"},
      // A false "enabled" changes nothing.
      {R"([{"field_id":"exclude_st","params":{"enabled":true}},{"field_id":"exclude_st","params":{"enabled":false}}])",
       "exclude_st=1"},
      // Bounds that are no finite number set no bound.
      {R"([{"field_id":"price","params":{"min":"abc","max":"NaN"}},{"field_id":"volume","params":{"min":"Inf","max":"-infinity"}},
          {"field_id":"change_pct","params":{"min":"1e400","max":"5x"}}])",
       ""},
      // Unknown kinds are ignored; an empty "before" keeps nothing.
      {R"([{"field_id":"industry","params":{"values":["x"]}},{"field_id":"list_date_before","params":{"before":"  "}},
          {"field_id":"exclude_st","params":{}}])",
       ""},
      {"[]", ""},
      {"null", ""},
  };
  // SCOPED_TRACE labels each failure with the condition text that caused it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conditions);
    const std::string q = QueryOf(c.conditions);
    EXPECT_EQ(q, c.query);
  }
}

// The number 10 and the string "10" must give equal filters, so a monitor does not depend on how
// the editor typed the bound.
TEST(MonitorFilter, NumbersAndStringsGiveTheSameFilter) {
  const auto as_number = MonitorSymbolFilter(Conds(R"([{"field_id":"price","params":{"min":10}}])"));
  const auto as_string = MonitorSymbolFilter(Conds(R"([{"field_id":"price","params":{"min":"10"}}])"));
  EXPECT_EQ(as_number, as_string);
  ASSERT_TRUE(as_number.min_price);
  EXPECT_EQ(*as_number.min_price, 10.0);
  EXPECT_FALSE(as_number.max_price);
  // Date and keyword never come from conditions, and never reach the query.
  data::SymbolFilter f = as_number;
  f.date = "2024-01-02";
  f.keyword = "abc";
  EXPECT_EQ(SymbolFilterQuery(f), "min_price=10");
  // The remote service reads the text back to the same filter.
  const auto full = MonitorSymbolFilter(Conds(
      R"([{"field_id":"price","params":{"min":0.5}},{"field_id":"exchange","params":{"values":["SSE","SZSE"]}},
          {"field_id":"exclude_st","params":{"enabled":true}},{"field_id":"list_date_before","params":{"before":"20200101"}}])"));
  // The remote service parses the query text back with ParseSymbolFilterQuery; equality with the
  // input filter shows the formatting loses nothing for these kinds.
  EXPECT_EQ(data::ParseSymbolFilterQuery("", SymbolFilterQuery(full)), full);
}

// Covers numbers in both forms, an object in a text field, and null and true as texts: null gives
// the empty text and true gives "true".
TEST(MonitorFilter, FlexStrKeepsWhatWasWritten) {
  auto c = Conds(R"([{"field_id":"price","params":{"min":1.50,"max":-0.10e1,"before":{"a":[1.0,"x",true]},
                      "values":["v"]}},{"field_id":"x","params":{"min":null,"max":true}}])");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].params.min.String(), "1.50");
  EXPECT_EQ(c[0].params.max.String(), "-0.10e1");
  EXPECT_EQ(c[0].params.before.String(), R"({"a":[1.0,"x",true]})");
  EXPECT_EQ(c[1].params.min.String(), "");
  EXPECT_EQ(c[1].params.max.String(), "true");
  // Written back as strings.
  EXPECT_EQ(DumpJson(ToJson(c[0])),
            R"({"field_id":"price","params":{"min":"1.50","max":"-0.10e1","enabled":false,"values":["v"],)"
            R"("before":"{\"a\":[1.0,\"x\",true]}"}})");
}

// Covers each failure path in turn: broken JSON, an object where a list is required, a wrong field
// type, too much nesting, and a text that is too long.
TEST(MonitorFilter, BadConditionTexts) {
  auto r = ParseMonitorFilterConditions("[{");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("invalid json: ", 0), 0u) << r.error().message();

  r = ParseMonitorFilterConditions(R"({"field_id":"price"})");
  ASSERT_FALSE(r);

  r = ParseMonitorFilterConditions(R"([{"field_id":"exchange","params":{"values":"SSE"}}])");
  ASSERT_FALSE(r);

  // Twenty nested arrays exceed the depth limit of 16, so the depth message is returned rather
  // than a JSON error.
  r = ParseMonitorFilterConditions(std::string(20, '[') + std::string(20, ']'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "filter conditions nested too deeply");

  // One byte over the limit, made only of blanks, is refused by the size check before any parsing.
  r = ParseMonitorFilterConditions(std::string(kMaxFilterConditionsBytes + 1, ' '));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "filter conditions too long (max 1048576 bytes)");
}

// Blanks are trimmed and "-0" reads as zero; text that is not a number, NaN, infinities,
// overflowing exponents and a comma decimal all give no bound.
TEST(MonitorFilter, ParseOptFloatStr) {
  EXPECT_EQ(ParseOptFloatStr(" 2.5 "), 2.5);
  EXPECT_EQ(ParseOptFloatStr("-0"), 0.0);
  for (const char* none : {"", "  ", "abc", "NaN", "nan", "Inf", "+inf", "-Infinity", "1e400", "-1e400", "1,5"}) {
    EXPECT_FALSE(ParseOptFloatStr(none)) << none;
  }
}

}  // namespace
}  // namespace tamor::localengine
