/*
 * Exercises MemoryMarketStore's fault injection, its failures on an ended context or a closed
 * store, and symbol listing driven by quote values set through SetDailyValues rather than taken
 * from bars. StoreWithBars seeds ten flat daily bars. AShareUniverse seeds six A-shares whose
 * values are chosen so that each filter field's bound, inclusiveness and handling of absent values
 * decides at least one case.
 */
#include "engine/testing/memory_market_store.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

// The contract cases that hold for every store run on this one and the SQLite store from one
// table (engine/data/marketdb/store_contract_test.cc); what is left here is this store's own:
// injected faults and quote values set apart from the bars.

#include "engine/testing/synthetic_bars.h"

namespace tamor::testing {
namespace {

using data::Bar;
using data::BarKind;
using data::BarQuery;
using data::SymbolFilter;
using namespace std::chrono_literals;

const Context kCtx = Context::Background();

// Midnight UTC of January d, 2024. ParseDateUTC's result is dereferenced unchecked, so d must be a
// real day from 1 to 31.
SysSeconds Day(int d) { return *ParseDateUTC(fmt::format("2024-01-{:02d}", d)); }

// A flat bar: every price equals close, and with volume 1 and factor 1, amount equals close too.
Bar MakeBar(std::string symbol, SysSeconds t, double close, int64_t market = data::kMarketAShare) {
  return Bar{.market_id = market, .symbol = std::move(symbol), .time = t, .open = close, .high = close,
             .low = close, .close = close, .volume = 1, .amount = close, .adj_factor = 1};
}

// Ten daily bars of "A" on January 1 to 10, closing 1 to 10.
class StoreWithBars : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<Bar> bars;
    for (int d = 1; d <= 10; ++d) bars.push_back(MakeBar("A", Day(d), d));
    store.AddBars(BarKind::kDaily, bars);
  }
  MemoryMarketStore store;
};

TEST_F(StoreWithBars, EndedContextClosedStoreAndInjectedFaultsFail) {
  Context cancelled = kCtx.WithCancel();
  cancelled.Cancel();
  // The cancelled context is checked before any fault exists, so this message comes from the
  // context alone.
  auto r = store.LoadDailyBars(cancelled, {1, "A", Day(1), Day(10)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context canceled");

  // The fault matches by operation name and symbol. The same call for B still succeeds, returning
  // no bars because B has none. LoadWarmupBars on A is untouched because its operation name
  // differs.
  store.InjectFault("LoadDailyBars", "A", Error("disk gone"));
  EXPECT_EQ(store.LoadDailyBars(kCtx, {1, "A", Day(1), Day(10)}).error().message(), "disk gone");
  EXPECT_TRUE(store.LoadDailyBars(kCtx, {1, "B", Day(1), Day(10)}));
  EXPECT_TRUE(store.LoadWarmupBars(kCtx, {1, "A", Day(5), Day(5)}, 2));
  store.InjectFault("ListSymbols", "", Error("no listing"));
  EXPECT_FALSE(store.ListSymbols(kCtx, 1, 1, 10, {}));
  store.ClearFaults();
  EXPECT_TRUE(store.LoadDailyBars(kCtx, {1, "A", Day(1), Day(10)}));

  // After Close, even an operation that was never faulted reports the closed store.
  ASSERT_TRUE(store.Close(kCtx));
  EXPECT_EQ(store.LastDailyDate(kCtx, 1).error().message(), "market store closed");
}

// Six A-shares with their quote values.
class AShareUniverse : public ::testing::Test {
 protected:
  void SetUp() override {
    using D = DailyValues;
    auto add = [&](data::Symbol s, std::vector<D> values) {
      s.market_id = 1;
      store.AddSymbol(s);
      store.SetDailyValues(1, s.code, values);
    };
    // 600000.SH has two days: raw price 7.5 on 2024-01-02, and raw 8 on 2024-01-03 with a larger
    // total_mv, the same circ_mv and no amount.
    add({.code = "600000.SH", .name = "浦发银行", .exchange = "SSE", .list_date = "19991110"},
        {{.date = "2024-01-02", .price = 80, .raw_price = 7.5, .change_pct = 1.2, .volume = 1e5, .amount = 7.5e5,
          .total_mv = 2200, .circ_mv = 2200},
         {.date = "20240103", .price = 85, .raw_price = 8, .change_pct = 6.67, .volume = 1e5, .total_mv = 2300,
          .circ_mv = 2200}});
    add({.code = "300750.SZ", .name = "宁德时代", .exchange = "SZSE", .list_date = "2018-06-11"},
        {{.date = "2024-01-02", .raw_price = 150, .change_pct = -2.5, .volume = 3e4, .total_mv = 6600,
          .circ_mv = 5800}});
    add({.code = "688981.SH", .name = "中芯国际", .exchange = "SSE", .list_date = "20200716"},
        {{.date = "2024-01-02", .raw_price = 50, .change_pct = 5, .volume = 8e4, .total_mv = 3900, .circ_mv = 1000}});
    // 830799.BJ has only an adjusted price, so the price bounds see 20.
    add({.code = "830799.BJ", .name = "艾融软件", .exchange = "BSE", .list_date = "20191231"},
        {{.date = "2024-01-02", .price = 20, .change_pct = 0, .volume = 1e3, .total_mv = 40, .circ_mv = 20}});
    add({.code = "000001.SZ", .name = "平安银行", .exchange = "SZSE", .list_date = "19910403"},
        {{.date = "2024-01-02", .raw_price = 9.8, .change_pct = 10, .volume = 2e5}});
    // 600001.SH gets no values and no list date, so it fails every value bound and the list-date
    // bound.
    add({.code = "600001.SH", .name = "*ST 某某", .exchange = "SSE"}, {});
    // A crypto symbol in market 3, which every listing of market 1 here must leave out.
    store.AddSymbol({.market_id = 3, .code = "BTCUSDT", .name = "BTC/USDT", .exchange = "BINANCE"});
  }

  // Page 1 of 100 rows holds all six symbols, and total must count exactly the filtered rows.
  std::vector<std::string> Codes(const SymbolFilter& f) {
    auto got = store.ListSymbols(kCtx, 1, 1, 100, f);
    EXPECT_TRUE(got);
    std::vector<std::string> out;
    for (const auto& r : got->rows) out.push_back(r.symbol);
    EXPECT_EQ(got->total, std::ssize(out));
    return out;
  }

  MemoryMarketStore store;
};

TEST_F(AShareUniverse, EveryFilterFieldApplies) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    SymbolFilter f;
    V want;
  };
  // Worked min price 10: the latest raw prices are 9.8, 150, 8, none, 50 and 20 (adjusted only),
  // so only 300750.SZ, 688981.SH and 830799.BJ reach 10.
  const Case cases[] = {
      {"empty", {}, {"000001.SZ", "300750.SZ", "600000.SH", "600001.SH", "688981.SH", "830799.BJ"}},
      {"exclude st", {.exclude_st = true}, {"000001.SZ", "300750.SZ", "600000.SH", "688981.SH", "830799.BJ"}},
      {"exchange", {.exchanges = {"SSE"}}, {"600000.SH", "600001.SH", "688981.SH"}},
      {"exchange case", {.exchanges = {"sse"}}, {}},
      {"boards", {.market_types = {"创业板", "北交所"}}, {"300750.SZ", "830799.BJ"}},
      {"main board", {.market_types = {"主板"}}, {"000001.SZ", "600000.SH", "600001.SH"}},
      {"star board", {.market_types = {"科创板"}}, {"688981.SH"}},
      // Latest values: 600000.SH's raw price is 8 on 01-03; 830799.BJ has only an adjusted price.
      {"min price", {.min_price = 10}, {"300750.SZ", "688981.SH", "830799.BJ"}},
      {"max price on a date", {.date = "20240102", .max_price = 7.5}, {"600000.SH"}},
      {"max price, later date", {.date = "2024-01-05", .max_price = 7.5}, {}},
      {"before any values", {.date = "2023-12-29", .min_price = 0}, {}},
      {"min change inclusive", {.min_change_pct = 0}, {"000001.SZ", "600000.SH", "688981.SH", "830799.BJ"}},
      {"change window", {.min_change_pct = -3, .max_change_pct = 5}, {"300750.SZ", "688981.SH", "830799.BJ"}},
      {"volume", {.min_volume = 5e4}, {"000001.SZ", "600000.SH", "688981.SH"}},
      {"total mv needs a value", {.max_total_mv = 100}, {"830799.BJ"}},
      {"circ mv window", {.min_circ_mv = 1000, .max_circ_mv = 5800}, {"300750.SZ", "600000.SH", "688981.SH"}},
      {"listed before", {.list_date_before = "2000-01-01"}, {"000001.SZ", "600000.SH"}},
      {"listed before is strict", {.list_date_before = "1999-11-10"}, {"000001.SZ"}},
      {"keyword name", {.keyword = "银行"}, {"000001.SZ", "600000.SH"}},
      {"keyword code any case", {.keyword = "sh"}, {"600000.SH", "600001.SH", "688981.SH"}},
      {"inverted bounds", {.min_price = 10, .max_price = 5}, {}},
      {"combined", {.exclude_st = true, .exchanges = {"SSE"}, .min_price = 40}, {"688981.SH"}},
  };
  // Bounds include both ends: change 0 passes min 0, change 5 passes max 5, and circ_mv 1000 and
  // 5800 pass their window. list_date_before is strict, so 19991110 fails against 1999-11-10.
  for (const auto& c : cases) EXPECT_EQ(Codes(c.f), c.want) << c.what;
}

// A row takes all its values from a single day. The latest row shows 2024-01-03, which has no
// amount, so the 2024-01-02 amount is not carried forward, and the date given as YYYYMMDD comes
// back as YYYY-MM-DD.
TEST_F(AShareUniverse, RowsCarryTheValuesOfTheirDate) {
  auto latest = store.ListSymbols(kCtx, 1, 1, 100, {.keyword = "浦发"})->rows;
  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(latest[0], (data::SymbolInfo{.symbol = "600000.SH", .name = "浦发银行", .price = 85, .raw_price = 8,
                                         .change_pct = 6.67, .volume = 1e5, .trade_date = "2024-01-03"}));
  auto dated = store.ListSymbols(kCtx, 1, 1, 100, {.date = "20240102", .keyword = "浦发"})->rows;
  EXPECT_EQ(dated[0].raw_price, 7.5);
  EXPECT_EQ(dated[0].amount, 7.5e5);
  EXPECT_EQ(dated[0].trade_date, "2024-01-02");
  // With no bound set, a symbol without values is still listed, with only its code and name.
  auto none = store.ListSymbols(kCtx, 1, 1, 100, {.keyword = "600001"})->rows;
  EXPECT_EQ(none[0], (data::SymbolInfo{.symbol = "600001.SH", .name = "*ST 某某"}));
}

}  // namespace
}  // namespace tamor::testing
