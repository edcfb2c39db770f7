// The market store contract, run on both stores: the in-memory one of the tests and the
// SQLite one of the program. Each test seeds through the contract's own writes where it can,
// and through a small kit for what the contract has no write for (indices, market values).
#include <algorithm>
#include <filesystem>
#include <thread>

#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/data/marketdb/market_db.h"
#include "engine/testing/memory_market_store.h"
#include "engine/testing/synthetic_bars.h"

namespace tamor::marketdb {
namespace {

using data::Bar;
using data::BarKind;
using data::SymbolFilter;
using namespace std::chrono_literals;

const Context kCtx = Context::Background();

// UTC midnight of January d, 2024; d must be a valid day, since the parse result is used without a
// check.
SysSeconds Day(int d) { return *ParseDateUTC(fmt::format("2024-01-{:02d}", d)); }

// A flat bar with every price equal to close, volume 1, amount equal to close and factor 1; tests
// compare loaded bars against it, so each field must survive a write and a read.
Bar MakeBar(std::string symbol, SysSeconds t, double close, int64_t market = data::kMarketAShare) {
  return Bar{.market_id = market, .symbol = std::move(symbol), .time = t, .open = close, .high = close,
             .low = close, .close = close, .volume = 1, .amount = close, .adj_factor = 1};
}

// Extracts bar times in order, so loads can be compared against expected time lists.
std::vector<SysSeconds> Times(const std::vector<Bar>& bars) {
  std::vector<SysSeconds> out;
  for (const auto& b : bars) out.push_back(b.time);
  return out;
}

// A store under test and the seeding the contract has no operation for.
class Kit {
 public:
  virtual ~Kit() = default;
  virtual data::MarketStore& Store() = 0;
  // An index: found by ListIndices, LookupSymbolNames and the loads, never listed.
  virtual void AddIndex(const data::Symbol& s) = 0;
  // A symbol with its daily bars (listing values follow from them) and market values by
  // date (YYYY-MM-DD -> total, circulating).
  virtual void AddListed(const data::Symbol& s, const std::vector<Bar>& bars,
                         const std::map<std::string, std::pair<double, double>>& mv) = 0;
};

// Seeds the in-memory store directly. Daily values are derived from the bars, then total and
// circulating market values are overwritten for each date found in mv; other dates keep the
// derived values.
class MemoryKit final : public Kit {
 public:
  data::MarketStore& Store() override { return store_; }
  void AddIndex(const data::Symbol& s) override { store_.AddIndex(s); }
  void AddListed(const data::Symbol& s, const std::vector<Bar>& bars,
                 const std::map<std::string, std::pair<double, double>>& mv) override {
    store_.AddSymbol(s);
    store_.AddBars(BarKind::kDaily, bars);
    auto values = testing::DailyValuesFromBars(bars);
    for (auto& v : values) {
      if (auto it = mv.find(v.date); it != mv.end()) std::tie(v.total_mv, v.circ_mv) = it->second;
    }
    store_.SetDailyValues(s.market_id, s.code, values);
  }

 private:
  testing::MemoryMarketStore store_;
};

class SQLiteKit final : public Kit {
 public:
  // The directory name combines the process id and this object's address, so kits alive at the
  // same time never share files; the Open result is used without a check.
  SQLiteKit() {
    dir_ = std::filesystem::temp_directory_path() /
           fmt::format("marketdb-contract-{}-{}", ::getpid(), reinterpret_cast<uintptr_t>(this));
    std::filesystem::create_directories(dir_);
    store_ = std::move(*MarketDB::Open(MarketDB::Paths::InFolder(dir_)));
  }
  ~SQLiteKit() override {
    // The store is closed before its directory is removed.
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  data::MarketStore& Store() override { return *store_; }
  void AddIndex(const data::Symbol& s) override {
    data::Symbol ix = s;
    // The SQLite store marks an index through the asset_type metadata of an ordinary symbol
    // upsert.
    ix.metadata["asset_type"] = "index";
    ASSERT_TRUE(store_->UpsertSymbols(kCtx, std::span(&ix, 1)));
  }
  void AddListed(const data::Symbol& s, const std::vector<Bar>& bars,
                 const std::map<std::string, std::pair<double, double>>& mv) override {
    ASSERT_TRUE(store_->UpsertSymbols(kCtx, std::span(&s, 1)));
    ASSERT_TRUE(store_->UpsertDailyBars(kCtx, bars));
    // Without market values, daily_basic stays untouched.
    if (mv.empty()) return;
    // The contract writes no market values; the data source's rows land in daily_basic.
    sqlite3* db = nullptr;
    // A second, raw connection on the main file writes daily_basic rows directly, alongside the
    // store's own connection.
    ASSERT_EQ(sqlite3_open((dir_ / kMainFileName).c_str(), &db), SQLITE_OK);
    for (const auto& [date, v] : mv) {
      std::string sql = fmt::format("INSERT INTO daily_basic (market_id, symbol, trade_date, total_mv, circ_mv) "
                                    "VALUES ({}, '{}', '{}', {}, {})",
                                    s.market_id, s.code, date, v.first, v.second);
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    sqlite3_close(db);
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<MarketDB> store_;
};

// Any name other than "memory" yields the SQLite kit.
std::unique_ptr<Kit> MakeKit(const std::string& name) {
  if (name == "memory") return std::make_unique<MemoryKit>();
  return std::make_unique<SQLiteKit>();
}

class Contract : public ::testing::TestWithParam<std::string> {
 protected:
  // Each test gets a fresh kit, and so a fresh store, for its parameter.
  void SetUp() override { kit = MakeKit(GetParam()); }
  data::MarketStore& store() { return kit->Store(); }
  std::unique_ptr<Kit> kit;
};

// Ten daily bars of "A" on January 1 to 10, closing 1 to 10.
class WithBars : public Contract {
 protected:
  void SetUp() override {
    Contract::SetUp();
    std::vector<Bar> bars;
    // MakeBar's default market is 1, which every query in the WithBars tests uses.
    for (int d = 1; d <= 10; ++d) bars.push_back(MakeBar("A", Day(d), d));
    ASSERT_TRUE(store().UpsertDailyBars(kCtx, bars));
  }
};

TEST_P(WithBars, RangesAreInclusiveAtBothEnds) {
  struct Case {
    SysSeconds start, end;
    std::vector<SysSeconds> want;
  };
  // Bars sit at midnight, so an end of day 5 at 23:59:59 or exactly at day 5 both include day 5.
  // Moving both ends one second inward leaves only day 4. Equal ends give one bar, an inverted
  // range gives none, and a range past day 10 gives none.
  const Case cases[] = {
      {Day(3), Day(5) + 23h + 59min + 59s, {Day(3), Day(4), Day(5)}},
      {Day(3), Day(5), {Day(3), Day(4), Day(5)}},
      {Day(3) + 1s, Day(5) - 1s, {Day(4)}},
      {Day(7), Day(7), {Day(7)}},
      {Day(8), Day(7), {}},
      {Day(11), Day(20), {}},
  };
  for (const auto& c : cases) {
    auto got = store().LoadDailyBars(kCtx, {.market_id = 1, .symbol = "A", .start = c.start, .end = c.end});
    ASSERT_TRUE(got);
    EXPECT_EQ(Times(*got), c.want) << FormatRFC3339(c.start) << " .. " << FormatRFC3339(c.end);
  }
  // Bar sizes, markets and symbols are kept apart.
  EXPECT_TRUE(store().LoadHourlyBars(kCtx, {1, "A", Day(1), Day(10)})->empty());
  EXPECT_TRUE(store().LoadDailyBars(kCtx, {3, "A", Day(1), Day(10)})->empty());
  EXPECT_TRUE(store().LoadDailyBars(kCtx, {1, "B", Day(1), Day(10)})->empty());
  // LoadBars dispatches by kind; days 1 to 2 inclusive give two bars.
  EXPECT_EQ(data::LoadBars(store(), kCtx, BarKind::kDaily, {1, "A", Day(1), Day(2)})->size(), 2u);
  // A bar comes back as it was written.
  EXPECT_EQ((*store().LoadDailyBars(kCtx, {1, "A", Day(4), Day(4)}))[0], MakeBar("A", Day(4), 4));
}

TEST_P(WithBars, WarmupTakesTheLatestBarsBeforeStart) {
  struct Case {
    SysSeconds start;
    int n;
    std::vector<int> want_days;
  };
  // Warm-up returns the n latest bars strictly before start, oldest first. Starting one second
  // after day 6 makes day 6 eligible. Asking for 10 before day 6 gives the five that exist. An n
  // of 0 or below gives none, day 1 has nothing before it, and a start after day 10 gives days 9
  // and 10.
  const Case cases[] = {
      {Day(6), 3, {3, 4, 5}},  // the start's own bar is not warm-up
      {Day(6) + 1s, 3, {4, 5, 6}},
      {Day(6), 10, {1, 2, 3, 4, 5}},  // fewer than asked
      {Day(6), 0, {}},
      {Day(6), -1, {}},
      {Day(1), 5, {}},
      {Day(20), 2, {9, 10}},
  };
  for (const auto& c : cases) {
    // The end lies before the start, as engines pass it; it is ignored.
    auto got = store().LoadWarmupBars(kCtx, {1, "A", c.start, c.start - 1s}, c.n);
    ASSERT_TRUE(got);
    std::vector<SysSeconds> want;
    for (int d : c.want_days) want.push_back(Day(d));
    EXPECT_EQ(Times(*got), want) << FormatRFC3339(c.start) << " n=" << c.n;
  }
}

// The engines' loads: a series holds the same bars as the records, symbol and market once.
TEST_P(WithBars, SeriesHoldTheRecordsBars) {
  // A bar without factor, hourly bars and a crypto pair written in lower case.
  Bar no_factor = MakeBar("A", Day(12), 12);
  // A factor of 0 together with adj_factor_missing writes a bar that has no factor.
  no_factor.adj_factor = 0;
  no_factor.adj_factor_missing = true;
  ASSERT_TRUE(store().UpsertDailyBars(kCtx, std::vector<Bar>{no_factor}));
  ASSERT_TRUE(store().UpsertHourlyBars(kCtx, std::vector<Bar>{MakeBar("A", Day(3) + 1h, 2), MakeBar("A", Day(3) + 2h, 3)}));
  // A crypto pair on market 3 with factor 2, kept apart from market 1.
  Bar pair = MakeBar("BTCUSDT", Day(2), 40000, data::kMarketCrypto);
  pair.adj_factor = 2;
  ASSERT_TRUE(store().UpsertDailyBars(kCtx, std::vector<Bar>{pair}));

  struct Case {
    BarKind kind;
    data::BarQuery q;
    int warmup;  // > 0: LoadWarmupSeries with this many
  };
  // The cases cover a daily range reaching the factorless day-12 bar, an inverted range, hourly
  // bars, minute bars with none written, a lower-case symbol with a leading space, warm-ups of 3
  // before day 6 and 20 before day 13, and an unknown symbol. Only agreement between records and
  // series is checked, not what each load finds.
  const Case cases[] = {
      {BarKind::kDaily, {1, "A", Day(3), Day(12)}, 0},   {BarKind::kDaily, {1, "A", Day(8), Day(7)}, 0},
      {BarKind::kHourly, {1, "A", Day(1), Day(10)}, 0},  {BarKind::kMinute, {1, "A", Day(1), Day(10)}, 0},
      {BarKind::kDaily, {3, " btcusdt", Day(1), Day(3)}, 0}, {BarKind::kDaily, {1, "A", Day(6), Day(5)}, 3},
      {BarKind::kDaily, {1, "A", Day(13), Day(12)}, 20}, {BarKind::kDaily, {1, "Z", Day(1), Day(10)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {} warmup {}", BarKindName(c.kind), c.q.symbol, FormatRFC3339(c.q.start), c.warmup));
    auto records = c.warmup > 0 ? store().LoadWarmupBars(kCtx, c.q, c.warmup) : data::LoadBars(store(), kCtx, c.kind, c.q);
    ASSERT_TRUE(records);
    // The series starts with a stale market-9 bar. Records must equal the record load even when
    // that load is empty, so the series loads replace any earlier content.
    data::BarSeries got(9, "left over");
    got.Append(MakeBar("left over", Day(1), 99));
    ASSERT_TRUE(c.warmup > 0 ? store().LoadWarmupSeries(kCtx, c.q, c.warmup, got) : store().LoadSeries(kCtx, c.kind, c.q, got));
    EXPECT_EQ(got.Records(), *records);
    if (!records->empty()) {
      // For non-empty loads the whole series, symbol and market included, must equal one built
      // from the records.
      EXPECT_EQ(got, data::BarSeries::FromBars(*records));
    }
  }
  // Failures are the record loads' own.
  Context cancelled = kCtx.WithCancel();
  cancelled.Cancel();
  data::BarSeries out;
  auto st = store().LoadSeries(cancelled, BarKind::kDaily, {1, "A", Day(1), Day(10)}, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context canceled");
  ASSERT_FALSE(store().LoadWarmupSeries(cancelled, {1, "A", Day(5), Day(4)}, 2, out));
}

TEST_P(WithBars, UpsertReplacesByMarketSymbolAndTime) {
  // The first bar replaces day 5 with close 50 and the second adds day 11. The third is market 3
  // at day 5, which is kept apart from market 1.
  std::vector<Bar> update = {MakeBar("A", Day(5), 50), MakeBar("A", Day(11), 11), MakeBar("A", Day(5), 3, 3)};
  ASSERT_TRUE(store().UpsertDailyBars(kCtx, update));
  auto a = *store().LoadDailyBars(kCtx, {1, "A", Day(1), Day(31)});
  // Ten bars plus day 11 make 11; index 4 is day 5, now closing 50, and index 10 is day 11.
  ASSERT_EQ(a.size(), 11u);
  EXPECT_EQ(a[4].close, 50);
  EXPECT_EQ(a[10].close, 11);
  EXPECT_EQ(store().LoadDailyBars(kCtx, {3, "A", Day(1), Day(31)})->size(), 1u);

  // A batch with one bad bar stores nothing.
  std::vector<Bar> bad = {MakeBar("A", Day(6), 60), MakeBar("", Day(6), 1)};
  // The second bar has an empty symbol, so the whole batch is refused with its index. Day 6 still
  // closes at 6, which shows that the batch's valid first bar was not stored either.
  auto st = store().UpsertDailyBars(kCtx, bad);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "upsert daily bars: bar 1 has an empty symbol");
  EXPECT_EQ((*store().LoadDailyBars(kCtx, {1, "A", Day(6), Day(6)}))[0].close, 6);

  ASSERT_TRUE(store().UpsertMinuteBars(kCtx, std::vector<Bar>{MakeBar("A", Day(2) + 90s, 1), MakeBar("B", Day(3), 1)}));
  EXPECT_EQ(*store().LastBarForSymbol(kCtx, BarKind::kMinute, 1, "A"), Day(2) + 90s);
  EXPECT_EQ(*store().LastBarForSymbol(kCtx, BarKind::kDaily, 1, "A"), Day(11));
  // WithBars writes no hourly bars, so there is no last hourly bar.
  EXPECT_EQ(*store().LastBarForSymbol(kCtx, BarKind::kHourly, 1, "A"), std::nullopt);
  auto all = *store().LastBarsForAllSymbols(kCtx, BarKind::kMinute, 1);
  EXPECT_EQ(all, (std::map<std::string, SysSeconds>{{"A", Day(2) + 90s}, {"B", Day(3)}}));
  // Market 1 ends at day 11 and market 3 at day 5, from the update above; market 9 has no bars.
  EXPECT_EQ(*store().LastDailyDate(kCtx, 1), Day(11));
  EXPECT_EQ(*store().LastDailyDate(kCtx, 3), Day(5));
  EXPECT_EQ(*store().LastDailyDate(kCtx, 9), std::nullopt);
  // The bounds are the first and last daily bars of "A".
  EXPECT_EQ(*store().DailyDateBounds(kCtx, 1, "A"), (data::DateBounds{Day(1), Day(11)}));
}

TEST_P(WithBars, EndedContextAndClosedStoreFail) {
  Context cancelled = kCtx.WithCancel();
  cancelled.Cancel();
  auto r = store().LoadDailyBars(cancelled, {1, "A", Day(1), Day(10)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context canceled");
  // An upsert under a cancelled context fails and writes nothing, so the last daily bar stays day
  // 10.
  EXPECT_FALSE(store().UpsertDailyBars(cancelled, std::vector<Bar>{MakeBar("A", Day(12), 1)}));
  EXPECT_EQ(*store().LastBarForSymbol(kCtx, BarKind::kDaily, 1, "A"), Day(10));

  ASSERT_TRUE(store().Close(kCtx));
  // Once closed, every call fails with "market store closed".
  EXPECT_EQ(store().LastDailyDate(kCtx, 1).error().message(), "market store closed");
}

TEST_P(Contract, PagesAreStableAndComplete) {
  // Seven A-share codes given out of order; the crypto pair added below must not count toward
  // market 1.
  const std::vector<std::string> codes = {"600005.SH", "000002.SZ", "600001.SH", "300001.SZ",
                                          "000001.SZ", "688001.SH", "600003.SH"};
  std::vector<data::Symbol> symbols;
  for (const auto& c : codes) symbols.push_back({.market_id = 1, .code = c, .name = c});
  symbols.push_back({.market_id = 3, .code = "BTCUSDT", .name = "BTC/USDT"});
  ASSERT_TRUE(store().UpsertSymbols(kCtx, symbols));

  std::vector<std::string> seen;
  // With a page size of 3 over 7 rows, pages 1 and 2 hold 3 rows, page 3 holds 1 and page 4 none,
  // and total is 7 on every page. The concatenated pages must equal the sorted codes, so pages
  // follow code order with no gaps or repeats.
  for (int64_t page = 1; page <= 4; ++page) {
    auto got = store().ListSymbols(kCtx, 1, page, 3, {});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->total, 7);
    EXPECT_EQ(got->rows.size(), page < 3 ? 3u : page == 3 ? 1u : 0u) << "page " << page;
    for (const auto& row : got->rows) seen.push_back(row.symbol);
  }
  auto sorted = codes;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(seen, sorted);

  EXPECT_EQ(store().ListSymbols(kCtx, 1, 2, 3, {})->rows, store().ListSymbols(kCtx, 1, 2, 3, {})->rows);
  // The names here equal the codes, none marked ST, so exclude_st keeps all seven.
  EXPECT_EQ(store().ListSymbols(kCtx, 1, 1, 5000, {.exclude_st = true})->total, 7);
  // A page far past the end returns no rows rather than an error.
  EXPECT_EQ(store().ListSymbols(kCtx, 1, 1000000, 5000, {})->rows.size(), 0u);
  // A page or page size below 1 is an error that names the value.
  EXPECT_EQ(store().ListSymbols(kCtx, 1, 0, 10, {}).error().message(), "list symbols: page 0 is below 1");
  EXPECT_EQ(store().ListSymbols(kCtx, 1, 1, 0, {}).error().message(), "list symbols: page size 0 is below 1");
  EXPECT_EQ(store().ListSymbols(kCtx, 3, 1, 10, {})->total, 1);
}

// Six A-shares with daily bars of 2024-01-01 to 03 (values by hand below) and market values.
class AShareUniverse : public Contract {
 protected:
  void SetUp() override {
    Contract::SetUp();
    // (day, back-adjusted close, factor, volume); amount = 10 x volume.
    struct B {
      int day;
      double close, factor, volume;
    };
    // Each symbol is set to market 1, and its bars get the factor, the volume and an amount of ten
    // times the volume before the kit seeds them with their market values.
    auto add = [&](data::Symbol s, std::vector<B> bars, std::map<std::string, std::pair<double, double>> mv) {
      s.market_id = 1;
      std::vector<Bar> out;
      for (const B& b : bars) {
        Bar bar = MakeBar(s.code, Day(b.day), b.close);
        bar.adj_factor = b.factor;
        bar.volume = b.volume;
        bar.amount = 10 * b.volume;
        out.push_back(bar);
      }
      kit->AddListed(s, out, mv);
    };
    // Latest: raw 11.25 (22.5 / 2), change +25 %; on 01-02 raw 9, change +12.5 %.
    add({.code = "600000.SH", .name = "浦发银行", .exchange = "SSE", .list_date = "19991110"},
        {{1, 16, 2, 1e5}, {2, 18, 2, 1e5}, {3, 22.5, 2, 1e5}},
        {{"2024-01-02", {2200, 2200}}, {"2024-01-03", {2300, 2200}}});
    // Its list date uses dashes, while the others use YYYYMMDD; the list-date cases expect both
    // forms to be compared as dates.
    add({.code = "300750.SZ", .name = "宁德时代", .exchange = "SZSE", .list_date = "2018-06-11"},
        {{1, 160, 1, 3e4}, {2, 140, 1, 3e4}}, {{"2024-01-02", {6600, 5800}}});  // -12.5 %
    add({.code = "688981.SH", .name = "中芯国际", .exchange = "SSE", .list_date = "20200716"},
        {{1, 40, 1, 8e4}, {2, 50, 1, 8e4}}, {{"2024-01-02", {3900, 1000}}});  // +25 %
    add({.code = "830799.BJ", .name = "艾融软件", .exchange = "BSE", .list_date = "20191231"},
        {{1, 20, 1, 1e3}, {2, 20, 1, 1e3}}, {{"2024-01-02", {40, 20}}});  // 0 %
    // No market values, so any market-value bound excludes this symbol.
    add({.code = "000001.SZ", .name = "平安银行", .exchange = "SZSE", .list_date = "19910403"},
        {{1, 8, 1, 2e5}, {2, 12, 1, 2e5}}, {});  // +50 %
    // No bars, so no price, change or volume; only the empty, exchange, board and keyword cases
    // can list it.
    add({.code = "600001.SH", .name = "*ST 某某", .exchange = "SSE"}, {}, {});
    std::vector<data::Symbol> btc = {{.market_id = 3, .code = "BTCUSDT", .name = "BTC/USDT", .exchange = "BINANCE"}};
    ASSERT_TRUE(store().UpsertSymbols(kCtx, btc));
  }

  // All market-1 symbols fit on one page of 100, so total must equal the number of rows returned.
  std::vector<std::string> Codes(const SymbolFilter& f) {
    auto got = store().ListSymbols(kCtx, 1, 1, 100, f);
    EXPECT_TRUE(got) << got.error().message();
    std::vector<std::string> out;
    if (!got) return out;
    for (const auto& r : got->rows) out.push_back(r.symbol);
    EXPECT_EQ(got->total, std::ssize(out));
    return out;
  }
};

TEST_P(AShareUniverse, EveryFilterFieldApplies) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    SymbolFilter f;
    V want;
  };
  // No symbol sets a market type, so the board cases rely on the store deriving the board from the
  // symbol. Exchange matching is case-sensitive. Latest changes are +50, -12.5, +25, +25 and 0
  // percent, and both change bounds are inclusive. Market values are read at each row's date:
  // 600000.SH has circulating 2200 on 01-03, and 300750.SZ and 688981.SH sit exactly on the 5800
  // and 1000 bounds. The list-date bound is strict, and a keyword matches names or codes
  // regardless of case.
  const Case cases[] = {
      {"empty", {}, {"000001.SZ", "300750.SZ", "600000.SH", "600001.SH", "688981.SH", "830799.BJ"}},
      {"exclude st", {.exclude_st = true}, {"000001.SZ", "300750.SZ", "600000.SH", "688981.SH", "830799.BJ"}},
      {"exchange", {.exchanges = {"SSE"}}, {"600000.SH", "600001.SH", "688981.SH"}},
      {"exchange case", {.exchanges = {"sse"}}, {}},
      {"boards", {.market_types = {"创业板", "北交所"}}, {"300750.SZ", "830799.BJ"}},
      {"main board", {.market_types = {"主板"}}, {"000001.SZ", "600000.SH", "600001.SH"}},
      {"star board", {.market_types = {"科创板"}}, {"688981.SH"}},
      // Latest raw prices: 12, 140, 11.25, none, 50, 20.
      {"min price", {.min_price = 15}, {"300750.SZ", "688981.SH", "830799.BJ"}},
      {"max price on a date", {.date = "20240102", .max_price = 9}, {"600000.SH"}},
      {"max price, later date", {.date = "2024-01-05", .max_price = 9}, {}},
      {"before any values", {.date = "2023-12-29", .min_price = 0}, {}},
      {"min change inclusive", {.min_change_pct = 0}, {"000001.SZ", "600000.SH", "688981.SH", "830799.BJ"}},
      {"change window", {.min_change_pct = -13, .max_change_pct = 0}, {"300750.SZ", "830799.BJ"}},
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
  for (const auto& c : cases) EXPECT_EQ(Codes(c.f), c.want) << c.what;
}

TEST_P(AShareUniverse, RowsCarryTheValuesOfTheirDate) {
  // On 01-03, 600000.SH closes at 22.5 back-adjusted (raw 11.25), up 25 % from 18, with volume 1e5
  // and amount 10 x 1e5.
  auto latest = store().ListSymbols(kCtx, 1, 1, 100, {.keyword = "浦发"})->rows;
  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(latest[0], (data::SymbolInfo{.symbol = "600000.SH", .name = "浦发银行", .price = 22.5, .raw_price = 11.25,
                                         .change_pct = 25, .volume = 1e5, .amount = 1e6, .trade_date = "2024-01-03"}));
  auto dated = store().ListSymbols(kCtx, 1, 1, 100, {.date = "20240102", .keyword = "浦发"})->rows;
  ASSERT_EQ(dated.size(), 1u);
  // On 01-02 the raw price is 18 / 2 = 9 and the change from 16 to 18 is 12.5 %.
  EXPECT_EQ(dated[0].raw_price, 9);
  EXPECT_EQ(dated[0].change_pct, 12.5);
  EXPECT_EQ(dated[0].trade_date, "2024-01-02");
  auto none = store().ListSymbols(kCtx, 1, 1, 100, {.keyword = "600001"})->rows;
  ASSERT_EQ(none.size(), 1u);
  // A symbol without bars carries only its code and name; all other fields stay at their defaults.
  EXPECT_EQ(none[0], (data::SymbolInfo{.symbol = "600001.SH", .name = "*ST 某某"}));
}

TEST_P(Contract, QuoteCurrenciesIndicesNamesAndSettings) {
  std::vector<data::Symbol> pairs;
  for (auto [code, name] : {std::pair{"BTCUSDT", "BTC/USDT"}, {"ETHBTC", "ETHBTC"}, {"SOLUSDC", "SOL/USDC"},
                            {"BNBFDUSD", ""}, {"USDT", "USDT"}}) {
    pairs.push_back({.market_id = 3, .code = code, .name = name, .exchange = "BINANCE"});
  }
  ASSERT_TRUE(store().UpsertSymbols(kCtx, pairs));
  auto list = [&](std::vector<std::string> q) {
    std::vector<std::string> out;
    auto page = store().ListSymbols(kCtx, 3, 1, 10, {.quote_currencies = q});
    for (const auto& r : page->rows) out.push_back(r.symbol);
    return out;
  };
  // Quote currencies match by code suffix, since "ETHBTC" has no slash in its name; the bare
  // "USDT" code is not listed as a USDT pair.
  EXPECT_EQ(list({"USDT", "BTC"}), (std::vector<std::string>{"BTCUSDT", "ETHBTC"}));
  EXPECT_EQ(list({"FDUSD"}), (std::vector<std::string>{"BNBFDUSD"}));
  EXPECT_EQ(list({"USDC"}), (std::vector<std::string>{"SOLUSDC"}));
  // The bare "USDT" still counts among the crypto symbols.
  EXPECT_EQ(std::ssize(*store().ListCryptoSymbols(kCtx, 3)), 5);

  std::vector<data::Symbol> stock = {{.market_id = 1, .code = "600000.SH", .name = "浦发银行"}};
  ASSERT_TRUE(store().UpsertSymbols(kCtx, stock));
  kit->AddIndex({.market_id = 1, .code = "000001.SH", .name = "上证指数"});
  ASSERT_TRUE(store().UpsertDailyBars(kCtx, std::vector<Bar>{MakeBar("000001.SH", Day(2), 3000)}));
  // The index is loadable but not listed, so the listing total counts only 600000.SH.
  EXPECT_EQ(store().ListSymbols(kCtx, 1, 1, 10, {})->total, 1);  // indices are not listed
  EXPECT_EQ(store().LoadDailyBars(kCtx, {1, "000001.SH", Day(1), Day(3)})->size(), 1u);
  // The request holds a duplicate and an unknown code; ListIndices returns one row each for the
  // index and the stock and drops "nope".
  std::vector<std::string> codes = {"000001.SH", "600000.SH", "000001.SH", "nope"};
  auto rows = *store().ListIndices(kCtx, 1, codes);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "上证指数");
  EXPECT_EQ(rows[1].symbol, "600000.SH");
  EXPECT_EQ(*store().LookupSymbolNames(kCtx, 1, codes),
            (std::map<std::string, std::string>{{"000001.SH", "上证指数"}, {"600000.SH", "浦发银行"}}));

  // An unset key returns the given default; a second SetSetting replaces the first value.
  EXPECT_EQ(*store().GetSetting(kCtx, "crypto_last_sync", "none"), "none");
  ASSERT_TRUE(store().SetSetting(kCtx, "crypto_last_sync", "2024-01-02 08:00:00"));
  ASSERT_TRUE(store().SetSetting(kCtx, "crypto_last_sync", "2024-01-03 08:00:00"));
  EXPECT_EQ(*store().GetSetting(kCtx, "crypto_last_sync", "none"), "2024-01-03 08:00:00");

  std::vector<data::Symbol> renamed = {{.market_id = 3, .code = "BTCUSDT", .name = "Bitcoin"}};
  ASSERT_TRUE(store().UpsertSymbols(kCtx, renamed));
  EXPECT_EQ(store().LookupSymbolNames(kCtx, 3, std::vector<std::string>{"BTCUSDT"})->at("BTCUSDT"), "Bitcoin");
  // Upserting an existing pair renames it without adding a symbol.
  EXPECT_EQ(std::ssize(*store().ListCryptoSymbols(kCtx, 3)), 5);
  std::vector<data::Symbol> bad = {{.market_id = 3, .code = "XUSDT"}, {.market_id = 3}};
  // The second symbol has no code, so the batch fails with its index, and the count staying at 5
  // shows XUSDT was not stored.
  EXPECT_EQ(store().UpsertSymbols(kCtx, bad).error().message(), "upsert symbols: symbol 1 has an empty code");
  EXPECT_EQ(std::ssize(*store().ListCryptoSymbols(kCtx, 3)), 5);
}

TEST_P(Contract, ManyThreadsReadAndWrite) {
  constexpr int kWriters = 4, kBars = 200;
  std::vector<std::jthread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // Each writer upserts its own symbol and then its hourly bars one at a time, while a reader
    // thread runs listings and last-bar queries alongside.
    threads.emplace_back([this, w] {
      std::string sym = "S" + std::to_string(w);
      std::vector<data::Symbol> s = {{.market_id = 3, .code = sym}};
      ASSERT_TRUE(store().UpsertSymbols(kCtx, s));
      auto bars = testing::SyntheticBars({.market_id = 3, .symbol = sym, .kind = BarKind::kHourly, .count = kBars,
                                          .seed = static_cast<uint64_t>(w)});
      for (const auto& b : bars) ASSERT_TRUE(store().UpsertHourlyBars(kCtx, std::span<const Bar>(&b, 1)));
    });
    threads.emplace_back([this] {
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(store().ListSymbols(kCtx, 3, 1, 2, {}));
        ASSERT_TRUE(store().LastBarsForAllSymbols(kCtx, BarKind::kHourly, 3));
      }
    });
  }
  // Clearing the vector of jthreads joins every thread before the checks run.
  threads.clear();
  auto last = *store().LastBarsForAllSymbols(kCtx, BarKind::kHourly, 3);
  ASSERT_EQ(std::ssize(last), kWriters);
  for (const auto& [code, t] : last) {
    // Loading from the epoch up to each symbol's last bar must return all kBars bars, so no
    // concurrent write was lost.
    EXPECT_EQ(store().LoadHourlyBars(kCtx, {3, code, SysSeconds{}, t})->size(), size_t{kBars}) << code;
  }
  EXPECT_EQ(store().ListSymbols(kCtx, 3, 1, 10, {})->total, kWriters);
}

// Each suite runs once on the in-memory store and once on the SQLite store.
INSTANTIATE_TEST_SUITE_P(Stores, Contract, ::testing::Values("memory", "sqlite"));
INSTANTIATE_TEST_SUITE_P(Stores, WithBars, ::testing::Values("memory", "sqlite"));
INSTANTIATE_TEST_SUITE_P(Stores, AShareUniverse, ::testing::Values("memory", "sqlite"));

}  // namespace
}  // namespace tamor::marketdb
