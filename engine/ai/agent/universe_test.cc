/*
 * Table tests for the universe functions, each case built from a JSON literal through
 * ParseUniverseArgs. Query follows the screening path: parse, then ForMarket, then
 * BuildSymbolFilterQuery. The MergeSDLUniverse test follows the batch path through
 * ResolveUniverse, and the other tests check parsing, HasFilter, ForMarket and name normalisation
 * on their own. Expected queries are exact encoded text, so any change in key order, encoding or
 * number format shows up here.
 */
#include "engine/ai/agent/universe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamor::ai::agent {
namespace {

using ::testing::ElementsAre;

// Parses with Json::parse; every literal passed in these tests is valid JSON.
Json J(const char* text) { return Json::parse(text); }

// Market 1 by default, so cases keep the share-market members and drop quote currencies unless
// they pass 3.
std::string Query(const char* args, int64_t market = 1) {
  return BuildSymbolFilterQuery(ParseUniverseArgs(J(args)).ForMarket(market));
}

TEST(BuildSymbolFilterQuery, ListsBoundsAndEncoding) {
  struct Case {
    const char* args;
    int64_t market;
    std::string want;
  };
  // Keys in each expected query come in byte order whatever the argument order, so max_total_mv
  // comes before min_price. In the long case " szse " and "深圳证券交易所" both become SZSE and keep the
  // first position, with SSE after. There 1e7 comes out as 10000000, and the keyword and date lose
  // their outer blanks while the keyword's inner blank is form-encoded as "+". In the last case
  // market 3 drops exclude_st, max_total_mv and the date but keeps min_price.
  const Case cases[] = {
      {R"({})", 1, ""},
      // The alias is folded in after the list; names normalised, repeats dropped.
      {R"({"board":"创业板","boards":["gem","主板"]})", 1, "market_type=%E5%88%9B%E4%B8%9A%E6%9D%BF%2C%E4%B8%BB%E6%9D%BF"},
      {R"({"exchange":"sh"})", 1, "exchange=SSE"},
      {R"({"exchanges":["SZSE · 深交所","sz"]})", 1, "exchange=SZSE"},
      {R"({"exclude_st":true})", 1, "exclude_st=1"},
      {R"({"exclude_st":false})", 1, ""},
      {R"({"min_price":10,"max_total_mv":500})", 1, "max_total_mv=500&min_price=10"},
      {R"({"exchanges":[" szse ","深圳证券交易所","SSE"],"keyword":" 银行 股 ","list_date_before":" 2020-01-01 ",)"
       R"("min_volume":1e7,"max_change_pct":0.5})",
       1,
       "exchange=SZSE%2CSSE&keyword=%E9%93%B6%E8%A1%8C+%E8%82%A1&list_date_before=2020-01-01&max_change_pct=0.5&"
       "min_volume=10000000"},
      {R"({"min_change_pct":-2.5,"max_circ_mv":0})", 1, "max_circ_mv=0&min_change_pct=-2.5"},  // 0 is a bound
      {R"({"boards":[" ","  "],"exchange":"  "})", 1, ""},  // blank entries go
      // Market 3 keeps quote currencies and drops the share-market members; market 1 the reverse.
      {R"({"boards":["主板"],"quote_currency":"usdt"})", 3, "quote_currency=USDT"},
      {R"({"boards":["主板"],"quote_currency":"usdt"})", 1, "market_type=%E4%B8%BB%E6%9D%BF"},
      {R"({"quote_currencies":["usdt","USDT"," btc "],"exclude_st":true,"max_total_mv":5,"min_price":1,)"
       R"("list_date_before":"2020-01-01"})",
       3, "min_price=1&quote_currency=USDT%2CBTC"},
  };
  for (const Case& c : cases) EXPECT_EQ(Query(c.args, c.market), c.want) << c.args << " market " << c.market;
}

TEST(ResolveUniverse, ModesCountsAndErrors) {
  struct Case {
    const char* args;
    std::string mode;
    std::string filter;
    int64_t count;
    bool summary;
    std::string error;
  };
  const std::string kNeither = "请指定 symbols，或筛选条件（如 board=主板、exclude_st、市值/价格区间）";
  // A blank symbol_mode counts as none, so on its own it gives the neither error. "Random" with no
  // count or a negative one gets 50, while "all" keeps its 7. "LISTED" is lower-cased and then
  // fails for lack of symbols, and "top" fails validation even with symbols. The listed case with
  // a board keeps its filter query but is not a summary.
  const Case cases[] = {
      {R"({})", "", "", 0, false, kNeither},
      {R"({"symbol_mode":"  "})", "", "", 0, false, kNeither},
      {R"({"symbols":["600000.SH"]})", "listed", "", 0, false, ""},
      {R"({"exclude_st":true})", "all", "exclude_st=1", 0, true, ""},
      {R"({"exclude_st":true,"symbols":["600000.SH"]})", "all", "exclude_st=1", 0, true, ""},  // a filter wins
      {R"({"symbol_mode":"Random"})", "random", "", 50, true, ""},
      {R"({"symbol_mode":"random","random_count":-3})", "random", "", 50, true, ""},
      {R"({"symbol_mode":" RANDOM ","random_count":20})", "random", "", 20, true, ""},
      {R"({"symbol_mode":"all","random_count":7})", "all", "", 7, true, ""},  // passed on unchanged
      {R"({"symbol_mode":"LISTED"})", "", "", 0, false, "listed 模式需要 symbols"},
      {R"({"symbol_mode":"listed","symbols":["a"],"board":"main"})", "listed", "market_type=%E4%B8%BB%E6%9D%BF", 0,
       false, ""},
      {R"({"symbol_mode":"top","symbols":["a"]})", "", "", 0, false, "symbol_mode 只能是 listed / all / random"},
  };
  for (const Case& c : cases) {
    auto r = ResolveUniverse(ParseUniverseArgs(J(c.args)));
    // For an error case only the message is checked; mode, filter and count are not compared.
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.args;
      EXPECT_EQ(r.error().message(), c.error) << c.args;
      continue;
    }
    // gtest builds the streamed text only when the assertion fails, so r.error() is read only for
    // a failed result.
    ASSERT_TRUE(r) << c.args << ": " << r.error().message();
    EXPECT_EQ(r->symbol_mode, c.mode) << c.args;
    EXPECT_EQ(r->filter_query, c.filter) << c.args;
    EXPECT_EQ(r->random_count, c.count) << c.args;
    EXPECT_EQ(r->summary, c.summary) << c.args;
  }
}

TEST(ParseUniverseArgs, KeysTypesAndAliases) {
  // Valid members are mixed with ones of the wrong JSON type. The 7 among the symbols, the text
  // "boards", the text "yes" for the flag, the text "10", the null min_volume and the numeric date
  // are all dropped, and "intent" is an unknown key.
  const UniverseArgs u = ParseUniverseArgs(J(R"({
      "Symbols":["600000.SH",7,"000001.SZ"], "boards":"主板", "board":" 科创板 ",
      "exchanges":["SSE"], "exchange":"", "exclude_st":"yes", "symbol_mode":"all", "random_count":12,
      "min_price":"10", "max_price":20.5, "min_volume":null, "list_date_before":20200101,
      "quote_currency":"usdt", "keyword":"银行", "intent":"ignored"})"));
  EXPECT_THAT(u.symbols, ElementsAre("600000.SH", "000001.SZ"));  // keys matched in any case
  EXPECT_THAT(u.boards, ElementsAre("科创板"));                   // a text "boards" is skipped
  EXPECT_THAT(u.exchanges, ElementsAre("SSE"));                   // a blank alias adds nothing
  EXPECT_FALSE(u.exclude_st);                                     // not a boolean
  EXPECT_EQ(u.symbol_mode, "all");
  EXPECT_EQ(u.random_count, 12);
  EXPECT_FALSE(u.min_price);  // a bound must be a number
  EXPECT_EQ(u.max_price, 20.5);
  EXPECT_FALSE(u.min_volume);
  // ReadText takes only strings, so the numeric date leaves the member empty.
  EXPECT_EQ(u.list_date_before, "");
  // Parsing keeps the case as given; upper-casing happens only when the query is built.
  EXPECT_THAT(u.quote_currencies, ElementsAre("usdt"));
  EXPECT_EQ(u.keyword, "银行");

  // Unparseable text and a parsed array both give the default record, compared member by member
  // through the defaulted operator==.
  EXPECT_EQ(ParseUniverseArgsText("not json"), UniverseArgs{});
  EXPECT_EQ(ParseUniverseArgsText("[1,2]"), UniverseArgs{});
  EXPECT_EQ(ParseUniverseArgsText(R"({"symbols":["a"]})").symbols, std::vector<std::string>{"a"});
}

TEST(UniverseArgs, HasFilterAndForMarket) {
  struct Case {
    const char* args;
    bool want;
  };
  // Symbols, mode and count never count, and neither do a blank keyword or date. A blank board
  // entry, a zero bound and a negative bound all count, because lists are checked before
  // normalisation and bounds only for presence.
  const Case cases[] = {
      {R"({})", false},
      {R"({"symbols":["a"],"symbol_mode":"all","random_count":3})", false},
      {R"({"keyword":"  "})", false},
      {R"({"list_date_before":" "})", false},
      {R"({"exclude_st":true})", true},
      {R"({"keyword":"银行"})", true},
      {R"({"list_date_before":"2020-01-01"})", true},
      {R"({"boards":["  "]})", true},  // counted before normalisation
      {R"({"exchange":"SSE"})", true},
      {R"({"quote_currencies":["USDT"]})", true},
      {R"({"max_circ_mv":0})", true},
      {R"({"min_change_pct":-1})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUniverseArgs(J(c.args)).HasFilter(), c.want) << c.args;

  // Sets members from every group that ForMarket clears, plus some it keeps, so both branches can
  // be checked against one record.
  const UniverseArgs all = ParseUniverseArgs(J(R"({"symbols":["a"],"boards":["主板"],"exchanges":["SSE"],
      "exclude_st":true,"min_total_mv":1,"max_total_mv":2,"min_circ_mv":3,"max_circ_mv":4,"list_date_before":"2020",
      "quote_currencies":["USDT"],"min_price":5,"keyword":"k","symbol_mode":"all"})"));
  const UniverseArgs crypto = all.ForMarket(3);
  EXPECT_TRUE(crypto.boards.empty() && crypto.exchanges.empty() && !crypto.exclude_st);
  EXPECT_FALSE(crypto.min_total_mv || crypto.max_total_mv || crypto.min_circ_mv || crypto.max_circ_mv);
  EXPECT_EQ(crypto.list_date_before, "");
  EXPECT_THAT(crypto.quote_currencies, ElementsAre("USDT"));
  EXPECT_EQ(crypto.min_price, 5);
  EXPECT_EQ(crypto.keyword, "k");
  EXPECT_THAT(crypto.symbols, ElementsAre("a"));
  const UniverseArgs shares = all.ForMarket(1);
  EXPECT_TRUE(shares.quote_currencies.empty());
  // The share-market result must equal the full record with only the quote currencies cleared.
  // Market 2 gives the same result, since every id but 3 takes that branch.
  UniverseArgs expect = all;
  expect.quote_currencies.clear();
  EXPECT_EQ(shares, expect);
  EXPECT_EQ(all.ForMarket(2), expect);
}

TEST(NormalizeNames, BoardsAndExchanges) {
  // ASCII board spellings match in any case after trimming; an unknown value comes back trimmed
  // only.
  const std::pair<const char*, const char*> boards[] = {
      {"MAIN", "主板"},       {" MainBoard ", "主板"},       {"沪深主板", "主板"},   {"深圳主板", "主板"},
      {"ChiNext", "创业板"},  {"创业板（300/301）", "创业板"}, {"STAR", "科创板"},   {"科创板（688）", "科创板"},
      {"bj", "北交所"},       {"BSE", "北交所"},             {"北交所（4/8）", "北交所"}, {" other ", "other"},
  };
  for (const auto& [in, want] : boards) EXPECT_EQ(NormalizeBoard(in), want) << in;
  // Exchange input is upper-cased before lookup, so "sh" and "sse · 上交所" match. "SSE·上交所" without
  // blanks matches no row and comes back as upper-cased text.
  const std::pair<const char*, const char*> exchanges[] = {
      {"sh", "SSE"},         {"上交所", "SSE"},      {"sse · 上交所", "SSE"}, {"上海证券交易所", "SSE"},
      {" sz ", "SZSE"},      {"深圳", "SZSE"},       {"szse · 深交所", "SZSE"}, {"bj", "BSE"},
      {"北京", "BSE"},       {"BSE · 北交所", "BSE"}, {"北交所", "BSE"},       {" nyse ", "NYSE"},
      {"SSE·上交所", "SSE·上交所"},  // the labelled form needs its blanks
  };
  for (const auto& [in, want] : exchanges) EXPECT_EQ(NormalizeExchange(in), want) << in;
}

TEST(ParseUniverseFromSDL, ConditionListsObjectsAndNothing) {
  // Each condition kind, a later one of a kind replacing the earlier (absent bounds included),
  // list values accumulating.
  const UniverseArgs u = ParseUniverseFromSDL(J(R"({"universe":[
      {"field_id":"market_type","params":{"values":["主板",300," ",null]}},
      {"field_id":"market_type","params":{"values":["创业板"]}},
      {"field_id":"exchange","params":{"values":"SSE"}},
      {"field_id":"exchange","params":{"values":[" SZSE "]}},
      {"field_id":"quote_currency","params":{"values":["usdt"]}},
      {"field_id":"exclude_st","params":{"enabled":"TRUE"}},
      {"field_id":"price","params":{"min":" 5 ","max":"abc"}},
      {"field_id":"volume","params":{"min":100,"max":200}},
      {"field_id":"volume","params":{"max":300}},
      {"field_id":"change_pct","params":{"min":-3}},
      {"field_id":"total_market_cap","params":{"min":"50","max":1000}},
      {"field_id":"float_market_cap","params":{"max":"20.5"}},
      {"field_id":"list_date_before","params":{"before":"2021-06-30"}},
      {"field_id":"keyword","params":{"keyword":" ","q":"银行"}},
      {"field_id":"unknown","params":{"min":1}},
      "not a condition", {"params":{}}, {"field_id":"price"}
  ]})"));
  // The integer 300 becomes "300", the blank and null values are dropped, and the second
  // market_type condition appends "创业板".
  EXPECT_THAT(u.boards, ElementsAre("主板", "300", "创业板"));
  EXPECT_THAT(u.exchanges, ElementsAre("SZSE"));  // a text "values" counts for nothing
  EXPECT_THAT(u.quote_currencies, ElementsAre("usdt"));
  EXPECT_TRUE(u.exclude_st);
  // The last "price" has no params: both bounds absent again.
  EXPECT_FALSE(u.min_price);
  EXPECT_FALSE(u.max_price);
  // The second volume condition has only "max", so it sets 300 and resets the earlier minimum of
  // 100 to absent.
  EXPECT_FALSE(u.min_volume);
  EXPECT_EQ(u.max_volume, 300);
  EXPECT_EQ(u.min_change_pct, -3);
  EXPECT_FALSE(u.max_change_pct);
  // In the condition form the text "50" is read as a number.
  EXPECT_EQ(u.min_total_mv, 50);
  EXPECT_EQ(u.max_total_mv, 1000);
  EXPECT_EQ(u.max_circ_mv, 20.5);
  EXPECT_EQ(u.list_date_before, "2021-06-30");
  EXPECT_EQ(u.keyword, "银行");
  EXPECT_TRUE(u.symbol_mode.empty());
  EXPECT_EQ(u.random_count, 0);

  struct Case {
    const char* enabled;
    bool want;
  };
  // Each value is spliced in as raw JSON. true, the text "1" and the text "True" enable the flag;
  // the text "yes", the number 1 and false do not.
  for (const Case& c : {Case{"true", true}, Case{R"("1")", true}, Case{R"("True")", true}, Case{R"("yes")", false},
                        Case{"1", false}, Case{"false", false}}) {
    const std::string doc = std::string(R"({"universe":[{"field_id":"exclude_st","params":{"enabled":)") + c.enabled + "}}]}";
    EXPECT_EQ(ParseUniverseFromSDL(J(doc.c_str())).exclude_st, c.want) << c.enabled;
  }
  // A later "exclude_st" condition that is off turns the flag off again.
  EXPECT_FALSE(ParseUniverseFromSDL(J(R"({"universe":[{"field_id":"exclude_st","params":{"enabled":true}},
                                                      {"field_id":"exclude_st","params":{"enabled":false}}]})"))
                   .exclude_st);

  // The argument form.
  const UniverseArgs obj = ParseUniverseFromSDL(J(R"({"universe":{"board":"main","symbol_mode":"random","random_count":5}})"));
  // The board stays "main" because names are normalised only when the query is built.
  EXPECT_THAT(obj.boards, ElementsAre("main"));
  EXPECT_EQ(obj.symbol_mode, "random");
  EXPECT_EQ(obj.random_count, 5);

  // A missing or null universe, an array with no condition objects, text, a number and a document
  // that is not an object all yield the empty record.
  for (const char* doc : {R"({})", R"({"universe":null})", R"({"universe":[1,"x",[2]]})", R"({"universe":"主板"})",
                          R"({"universe":7})", R"([1])", R"("text")"}) {
    EXPECT_EQ(ParseUniverseFromSDL(J(doc)), UniverseArgs{}) << doc;
  }
}

TEST(MergeSDLUniverse, TheStrategyRangeAppliesOnlyWhenTheCallNamesNone) {
  const Json doc = J(R"({"strategy_name":"s","universe":[{"field_id":"exclude_st","params":{"enabled":true}}]})");

  // Runs the batch path: merge with the document, keep market 1's members, then resolve. On
  // failure it records the error and returns an empty result.
  auto resolve = [&](const char* args) {
    auto r = ResolveUniverse(MergeSDLUniverse(doc, ParseUniverseArgs(J(args))).ForMarket(1));
    EXPECT_TRUE(r) << args;
    return r ? *r : ResolvedUniverse{};
  };
  // start_date is not a universe key, so the call names nothing and the document's exclude_st
  // applies, resolving to "all".
  const ResolvedUniverse plain = resolve(R"({"start_date":"2024-01-01"})");
  EXPECT_EQ(plain.symbol_mode, "all");
  EXPECT_EQ(plain.filter_query, "exclude_st=1");
  EXPECT_TRUE(plain.summary);

  // Symbols alone keep the call's record, so the document's filter is not applied.
  const ResolvedUniverse own = resolve(R"({"symbols":["600000.SH"]})");
  EXPECT_EQ(own.symbol_mode, "listed");
  EXPECT_EQ(own.filter_query, "");
  EXPECT_EQ(MergeSDLUniverse(doc, ParseUniverseArgs(J(R"({"symbols":["600000.SH"]})"))).symbols,
            std::vector<std::string>{"600000.SH"});

  // The call's board is a filter, so the document's exclude_st is absent from the query.
  const ResolvedUniverse filtered = resolve(R"({"board":"gem"})");
  EXPECT_EQ(filtered.filter_query, "market_type=%E5%88%9B%E4%B8%9A%E6%9D%BF");

  // The strategy's record replaces the call's whole, mode and count included: a condition list
  // leaves them empty, so "listed" without symbols from the call is gone.
  const UniverseArgs merged = MergeSDLUniverse(doc, ParseUniverseArgs(J(R"({"symbol_mode":"random","random_count":9})")));
  EXPECT_EQ(merged.symbol_mode, "");
  EXPECT_EQ(merged.random_count, 0);
  // In the object form the document's mode and count come across together with its filter.
  const Json obj = J(R"({"universe":{"exclude_st":true,"symbol_mode":"random","random_count":5}})");
  EXPECT_EQ(MergeSDLUniverse(obj, UniverseArgs{}).random_count, 5);

  // A strategy range without a filter, or none at all, leaves the call's arguments.
  const UniverseArgs call = ParseUniverseArgs(J(R"({"symbol_mode":"random"})"));
  // None of these documents has a filter: one has an unknown field, one a non-object element, and
  // one only symbols, which HasFilter ignores. So the call's record comes back equal.
  for (const char* d : {R"({"universe":null})", R"({"universe":[{"field_id":"nope"}]})", R"({"universe":[5]})",
                        R"({"universe":{"symbols":["x"]}})", R"({})"}) {
    EXPECT_EQ(MergeSDLUniverse(J(d), call), call) << d;
  }
}

}  // namespace
}  // namespace tamor::ai::agent
