/*
 * Tests the JSON forms of the records and the timeframe texts. Most cases compare exact dumped
 * text, which pins down both key order and the rules for omitting keys. They then round-trip
 * through DumpJson and ParseJson and expect a struct equal to the original. Reading cases check
 * which key spellings and value types FromJson accepts. A table of texts checks PrecisionKind,
 * including near misses.
 */
#include "engine/data/records.h"

#include <gtest/gtest.h>

namespace tamor::data {
namespace {

TEST(SymbolInfoJson, AbsentNumbersAreNullOrLeftOut) {
  SymbolInfo bare{.symbol = "BTCUSDT", .name = "BTC/USDT"};
  // All four number keys appear as null, while raw_price and the empty trade_date are dropped.
  EXPECT_EQ(DumpJson(ToJson(bare)),
            R"({"symbol":"BTCUSDT","name":"BTC/USDT","price":null,"change_pct":null,"volume":null,"amount":null})");

  SymbolInfo full{.symbol = "600000.SH",
                  .name = "浦发银行",
                  .price = 81.25,
                  .raw_price = 7.5,
                  .change_pct = -1.5,
                  .volume = 12.5,
                  .amount = 93.75,
                  .trade_date = "2024-01-02"};
  EXPECT_EQ(DumpJson(ToJson(full)),
            R"({"symbol":"600000.SH","name":"浦发银行","price":81.25,"raw_price":7.5,"change_pct":-1.5,)"
            R"("volume":12.5,"amount":93.75,"trade_date":"2024-01-02"})");

  // Zero is a value, not an absent number.
  SymbolInfo zero{.symbol = "X", .price = 0, .raw_price = 0};
  auto j = ToJson(zero);
  ASSERT_TRUE(j.contains("raw_price"));
  EXPECT_EQ(j["raw_price"], 0);
  EXPECT_EQ(j["price"], 0);

  SymbolInfo back;
  // The round trip goes through text, so this also checks that the dumped numbers parse back to
  // the same doubles.
  ASSERT_TRUE(FromJson(*ParseJson(DumpJson(ToJson(full))), back));
  EXPECT_EQ(back, full);
  // Clearing back matters: zero's JSON has no trade_date key, so a leftover "2024-01-02" from full
  // could otherwise survive and the comparison would not prove the round trip.
  back = {};
  ASSERT_TRUE(FromJson(*ParseJson(DumpJson(ToJson(zero))), back));
  EXPECT_EQ(back, zero);
}

TEST(SymbolInfoJson, Reading) {
  SymbolInfo s;
  // Keys match regardless of case ("Symbol", "RAW_PRICE"). The unknown "extra" key is ignored,
  // null reads as an absent price, and 0 reads as a present zero volume.
  ASSERT_TRUE(FromJson(*ParseJson(R"({"Symbol":"A","price":null,"RAW_PRICE":3,"volume":0,"extra":[1]})"), s));
  EXPECT_EQ(s.symbol, "A");
  EXPECT_FALSE(s.price);
  EXPECT_EQ(s.raw_price, 3);
  EXPECT_EQ(s.volume, 0);
  // A quoted "3" is not accepted where a number is expected.
  EXPECT_FALSE(FromJson(*ParseJson(R"({"price":"3"})"), s));
}

TEST(SymbolJson, FieldNamesAreKeys) {
  Symbol s{.market_id = 3,
           .code = "BTCUSDT",
           .name = "BTC/USDT",
           .exchange = "BINANCE",
           .is_hs = "N",
           .metadata = {{"base", "BTC"}}};
  // Every field is written, empty strings included, in the order the struct declares them.
  EXPECT_EQ(DumpJson(ToJson(s)),
            R"({"MarketID":3,"Code":"BTCUSDT","Name":"BTC/USDT","Exchange":"BINANCE","MarketType":"","ListDate":"",)"
            R"("Industry":"","Area":"","IsHS":"N","Metadata":{"base":"BTC"}})");
  Symbol back;
  ASSERT_TRUE(FromJson(*ParseJson(DumpJson(ToJson(s))), back));
  EXPECT_EQ(back, s);
}

TEST(SQLExecJson, OmitRulesAndRoundTrip) {
  SQLExecResult bare{.db = "main", .kind = "select", .elapsed_ms = 3};
  // row_count 0 stays in the output, while the empty columns and rows, truncated=false and
  // rows_affected=0 are all dropped.
  EXPECT_EQ(DumpJson(ToJson(bare)), R"({"db":"main","kind":"select","row_count":0,"elapsed_ms":3})");

  SQLExecResult full{.db = "main",
                     .kind = "select",
                     .columns = {"symbol", "close"},
                     .rows = {{Json("600000.SH"), Json(7.5)}, {Json(nullptr), Json(2)}},
                     .row_count = 2,
                     .truncated = true,
                     .rows_affected = 4,
                     .elapsed_ms = 7};
  const std::string text = DumpJson(ToJson(full));
  EXPECT_EQ(text,
            R"({"db":"main","kind":"select","columns":["symbol","close"],"rows":[["600000.SH",7.5],[null,2]],)"
            R"("row_count":2,"truncated":true,"rows_affected":4,"elapsed_ms":7})");
  SQLExecResult back;
  ASSERT_TRUE(FromJson(*ParseJson(text), back));
  EXPECT_EQ(back, full);

  SQLExecRequest req;
  // "SQL" in upper case still fills sql, and writing uses the lower-case keys again.
  ASSERT_TRUE(FromJson(*ParseJson(R"({"db":"minute","SQL":"select 1","limit":100})"), req));
  EXPECT_EQ(req, (SQLExecRequest{.db = "minute", .sql = "select 1", .limit = 100}));
  EXPECT_EQ(DumpJson(ToJson(req)), R"({"db":"minute","sql":"select 1","limit":100})");
  // 1.5 cannot be read into the int64 limit, so reading fails.
  EXPECT_FALSE(FromJson(*ParseJson(R"({"limit":1.5})"), req));
}

TEST(Precision, TimeframeTexts) {
  struct Case {
    const char* text;
    BarKind want;
  };
  // The near misses ("1d", "", "Hour", "1M", " 1h") show that any text outside the six aliases
  // falls back to daily.
  const Case cases[] = {{"1h", BarKind::kHourly}, {"hour", BarKind::kHourly}, {"hourly", BarKind::kHourly},
                        {"1m", BarKind::kMinute}, {"min", BarKind::kMinute},  {"minute", BarKind::kMinute},
                        {"1d", BarKind::kDaily},  {"", BarKind::kDaily},      {"Hour", BarKind::kDaily},
                        {"1M", BarKind::kDaily},  {" 1h", BarKind::kDaily}};
  for (const auto& c : cases) EXPECT_EQ(PrecisionKind(c.text), c.want) << c.text;
  // Each kind name parses back to its own kind.
  for (BarKind k : {BarKind::kDaily, BarKind::kHourly, BarKind::kMinute}) EXPECT_EQ(ParseBarKind(BarKindName(k)), k);
  EXPECT_EQ(BarKindName(BarKind::kMinute), "minute");
  // "1h" is only a precision alias and is not a kind name.
  EXPECT_FALSE(ParseBarKind("1h"));
}

}  // namespace
}  // namespace tamor::data
