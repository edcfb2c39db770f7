/*
 * Tests the crypto listings of Engine, ListSymbols and ListIndices, first against CannedStore and
 * then against real stores filled through UpsertSymbols. CannedStore records each request and
 * returns rows set by the test. The canned tests check several things: page and size are
 * normalised, the date and filter query become a SymbolFilter, text that does not decode is
 * refused before the store is asked, store errors come back unchanged, and pair codes are sent
 * without the slash but returned as the caller spelled them. The parameterised suite checks
 * totals, page contents and disjoint pages over 91 market-3 rows.
 */
#include "engine/localengine/market.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <fmt/format.h>

#include "engine/localengine/engine.h"
#include "engine/localengine/test_support.h"
#include "engine/testing/memory_market_store.h"

namespace tamor::localengine {
namespace {

// A store that records what the listings ask and answers canned rows; nothing else is used.
class CannedStore final : public data::MarketStore {
 public:
  // One ListSymbols request as the store received it; the filter is compared whole against the
  // expected SymbolFilter.
  struct SymbolsCall {
    int64_t market_id, page, page_size;
    data::SymbolFilter filter;
  };
  // One entry per call, appended in call order; the tests read back() to see the latest request.
  std::vector<SymbolsCall> symbols_calls;
  // The codes ListIndices passed on, after the engine rewrote them, so the rewriting itself can be
  // checked.
  std::vector<std::vector<std::string>> indices_calls;
  // Returned unchanged by both listing calls, whatever page, size, filter or codes were asked.
  std::vector<data::SymbolInfo> rows;
  // When set, both listing calls return this error, but only after recording the request.
  std::optional<Error> fail;

  // Any market other than crypto is refused, so an engine passing the wrong market shows up as an
  // error instead of rows.
  Result<std::vector<data::SymbolInfo>> ListIndices(const Context&, int64_t m, std::span<const std::string> c) override {
    if (m != data::kMarketCrypto) return Fail("wrong market");
    indices_calls.emplace_back(c.begin(), c.end());
    if (fail) return std::unexpected(*fail);
    return rows;
  }
  Result<data::SymbolPage> ListSymbols(const Context&, int64_t m, int64_t page, int64_t size,
                                       const data::SymbolFilter& f) override {
    // Recorded before the failure check, so a failing call still shows what was asked.
    symbols_calls.push_back({m, page, size, f});
    if (fail) return std::unexpected(*fail);
    // The total is fixed at 1234, unrelated to the row count, so a test sees the store's total
    // passed through rather than one counted by the engine.
    return data::SymbolPage{.rows = rows, .total = 1234};
  }

  // Close and GetSetting answer normally; every other method below fails through Unused, so a
  // listing that reached them would return an error.
  Status Close(const Context&) override { return Ok(); }
  Result<std::optional<data::DateBounds>> DailyDateBounds(const Context&, int64_t, std::string_view) override {
    return Unused();
  }
  Result<std::optional<SysSeconds>> LastDailyDate(const Context&, int64_t) override { return Unused(); }
  Result<std::vector<data::Bar>> LoadDailyBars(const Context&, const data::BarQuery&) override { return Unused(); }
  Result<std::vector<data::Bar>> LoadHourlyBars(const Context&, const data::BarQuery&) override { return Unused(); }
  Result<std::vector<data::Bar>> LoadMinuteBars(const Context&, const data::BarQuery&) override { return Unused(); }
  Result<std::vector<data::Bar>> LoadWarmupBars(const Context&, const data::BarQuery&, int) override {
    return Unused();
  }
  Result<std::optional<SysSeconds>> LastBarForSymbol(const Context&, data::BarKind, int64_t,
                                                     std::string_view) override {
    return Unused();
  }
  Result<std::map<std::string, SysSeconds>> LastBarsForAllSymbols(const Context&, data::BarKind, int64_t) override {
    return Unused();
  }
  Result<std::vector<data::Symbol>> ListCryptoSymbols(const Context&, int64_t) override { return Unused(); }
  Status UpsertDailyBars(const Context&, std::span<const data::Bar>) override { return Unused(); }
  Status UpsertHourlyBars(const Context&, std::span<const data::Bar>) override { return Unused(); }
  Status UpsertMinuteBars(const Context&, std::span<const data::Bar>) override { return Unused(); }
  Status UpsertSymbols(const Context&, std::span<const data::Symbol>) override { return Unused(); }
  Result<std::string> GetSetting(const Context&, std::string_view, std::string_view d) override {
    // Answers with the default passed in, as if no setting were stored.
    return std::string(d);
  }
  Status SetSetting(const Context&, std::string_view, std::string_view) override { return Unused(); }
  Result<std::map<std::string, std::string>> LookupSymbolNames(const Context&, int64_t,
                                                               std::span<const std::string>) override {
    return Unused();
  }

 private:
  // The shared error for store methods the listings do not call.
  static std::unexpected<Error> Unused() { return Fail("not used by the listings"); }
};

// Opens a test engine in dir over the given store; passing nullptr gives an engine without a
// market store.
std::shared_ptr<Engine> NewEngine(const TempDir& dir, std::shared_ptr<data::MarketStore> store) {
  return OpenTestEngine(dir.path(), {.market_store = std::move(store)});
}

// One store and one engine serve every case, so each case reads the latest recorded call rather
// than a fresh store.
TEST(MarketListings, PageAndFilterReachTheStoreNormalised) {
  struct Case {
    int page, page_size;
    const char* date;
    const char* query;
    int64_t want_page, want_size;
    data::SymbolFilter want_filter;
  };
  // Traced cases: {-3, 501} is out of range on both sides and becomes page 1, size 20; {1, 500}
  // keeps the maximum. A leading "?" in the query is accepted. The date argument " 2024-05-06 " is
  // trimmed and wins over date= in the query, and quote_currency usdt reaches the store as USDT.
  const Case cases[] = {
      {0, 0, "", "", 1, 20, {}},
      {-3, 501, "", "", 1, 20, {}},
      {1, 500, "", "", 1, 500, {}},
      {1, 1, "", "", 1, 1, {}},
      {2, 50, "", "?keyword=btc", 2, 50, {.keyword = "btc"}},
      {1, 20, " 2024-05-06 ", "date=2024-01-01&quote_currency=usdt", 1, 20,
       {.date = "2024-05-06", .quote_currencies = {"USDT"}}},
  };
  TempDir dir;
  auto store = std::make_shared<CannedStore>();
  store->rows = {{.symbol = "BTCUSDT", .name = "BTC/USDT", .price = 65000.5}};
  auto engine = NewEngine(dir, store);
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("page {} size {} query {}", c.page, c.page_size, c.query));
    auto got = engine->ListSymbols(Context::Background(), c.page, c.page_size, c.date, c.query);
    ASSERT_TRUE(got) << got.error().message();
    const auto& call = store->symbols_calls.back();
    // The listings always ask for market 3 whatever the query says.
    EXPECT_EQ(call.market_id, 3);
    EXPECT_EQ(call.page, c.want_page);
    EXPECT_EQ(call.page_size, c.want_size);
    EXPECT_EQ(call.filter, c.want_filter);
    EXPECT_EQ(got->page, c.want_page);
    EXPECT_EQ(got->page_size, c.want_size);
    // 1234 comes from the store, not from the single row returned.
    EXPECT_EQ(got->total, 1234);
    EXPECT_EQ(got->symbols, store->rows);
  }

  // Text that does not decode is refused before the store is asked: read anyway it would list
  // the whole market.
  const size_t asked = store->symbols_calls.size();
  // The query fails to decode, so the listing must fail and the call count must stay unchanged.
  auto bad = engine->ListSymbols(Context::Background(), 1, 20, "", "keyword=%zz");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid filter_query: invalid URL escape \"%zz\"");
  EXPECT_EQ(store->symbols_calls.size(), asked);

  // With fail set, both listings return the store's message exactly, not wrapped in other text.
  store->fail = Error("disk I/O error");
  EXPECT_EQ(engine->ListSymbols(Context::Background(), 1, 20, "", "").error().message(), "disk I/O error");
  EXPECT_EQ(engine->ListIndices(Context::Background(), {"BTCUSDT"}).error().message(), "disk I/O error");
}

// Case three shows the result following the store's row order (BTC first) while keeping the
// caller's spelling, spaces included. Case four covers rows matching no requested code: " DOGEUSDT
// " is trimmed and paired, while "USDT", "BTCEUR" and "ETH/USDT" stay as stored.
TEST(MarketListings, IndicesAreSpelledAsTheCallerWroteThem) {
  TempDir dir;
  auto store = std::make_shared<CannedStore>();
  auto engine = NewEngine(dir, store);
  struct Case {
    std::vector<std::string> codes;
    std::vector<std::string> want_asked;
    std::vector<std::string> rows;  // the store's symbols
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"BTC/USDT"}, {"BTCUSDT"}, {"BTCUSDT"}, {"BTC/USDT"}},
      {{"BTCUSDT"}, {"BTCUSDT"}, {"BTCUSDT"}, {"BTCUSDT"}},
      {{" ETH/USDT ", "BTC/USDT"}, {"ETHUSDT", "BTCUSDT"}, {"BTCUSDT", "ETHUSDT"}, {"BTC/USDT", " ETH/USDT "}},
      // Rows that match no requested code: USDT pairs in pair form, the rest as they are.
      {{"x"}, {"x"}, {"SOLUSDT", " DOGEUSDT ", "USDT", "BTCEUR", "ETH/USDT"},
       {"SOL/USDT", "DOGE/USDT", "USDT", "BTCEUR", "ETH/USDT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.codes, ",")));
    store->rows.clear();
    // Every row carries change_pct 1.5, so the check below shows that respelling keeps the other
    // fields.
    for (const auto& s : c.rows) store->rows.push_back({.symbol = s, .name = "n", .change_pct = 1.5});
    auto got = engine->ListIndices(Context::Background(), c.codes);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(store->indices_calls.back(), c.want_asked);
    std::vector<std::string> spelled;
    for (const auto& r : got->indices) {
      spelled.push_back(r.symbol);
      EXPECT_EQ(r.change_pct, 1.5);
    }
    EXPECT_EQ(spelled, c.want);
  }
}

TEST(MarketListings, WithoutAMarketStore) {
  TempDir dir;
  // With no market store, both listings fail with the same message instead of reaching a store.
  auto engine = NewEngine(dir, nullptr);
  EXPECT_EQ(engine->ListSymbols(Context::Background(), 1, 20, "", "").error().message(),
            "market database not initialized");
  EXPECT_EQ(engine->ListIndices(Context::Background(), {"BTCUSDT"}).error().message(),
            "market database not initialized");
}

// The listings over real stores, filled through the store contract alone: 60 BTC pairs and
// 30 ETH pairs of market 3, and one pair of market 1 that never shows.
struct StoreKind {
  // Used as the suffix of each instantiated test name.
  const char* name;
  // Builds a fresh store for each test; the TempDir lets a kind keep files in the test's
  // directory, and the memory kind ignores it.
  std::function<std::shared_ptr<data::MarketStore>(const TempDir&)> make;
};

std::vector<StoreKind> StoreKinds() {
  // Each entry here instantiates StoreListingTest once.
  return {
      {"memory", [](const TempDir&) { return std::make_shared<testing::MemoryMarketStore>(); }},
  };
}

class StoreListingTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  // Fills 92 symbols: 60 BTCnnUSDT and 30 ETHnnUSDT pairs, BTCUSDT, all in market 3, and one
  // market-1 symbol, leaving 91 that the listings can see.
  void SetUp() override {
    auto store = GetParam().make(dir_);
    std::vector<data::Symbol> symbols;
    for (int i = 0; i < 60; ++i) {
      symbols.push_back({.market_id = 3, .code = fmt::format("BTC{:02}USDT", i), .name = fmt::format("BTC{:02}/USDT", i),
                         .exchange = "BINANCE"});
    }
    for (int i = 0; i < 30; ++i) {
      symbols.push_back({.market_id = 3, .code = fmt::format("ETH{:02}USDT", i), .name = fmt::format("ETH{:02}/USDT", i),
                         .exchange = "BINANCE"});
    }
    // Makes keyword btc match 61 rows and gives IndicesBySpelling a row to find under both
    // spellings.
    symbols.push_back({.market_id = 3, .code = "BTCUSDT", .name = "BTC/USDT", .exchange = "BINANCE"});
    // Has BTC in its code, so it would be counted if the listings ignored the market.
    symbols.push_back({.market_id = 1, .code = "BTC1.SH", .name = "BTC", .exchange = "SSE"});
    ASSERT_TRUE(store->UpsertSymbols(Context::Background(), symbols));
    engine_ = NewEngine(dir_, std::move(store));
    ASSERT_TRUE(engine_);
  }

  TempDir dir_;
  std::shared_ptr<Engine> engine_;
};

// Keyword btc matches 61 rows: page 1 of 50 holds 50 and page 2 holds the other 11. The set checks
// that no row appears on both pages.
TEST_P(StoreListingTest, PagesUnderTheKeyword) {
  const Context ctx = Context::Background();
  auto first = engine_->ListSymbols(ctx, 1, 50, "", "?keyword=btc");
  auto second = engine_->ListSymbols(ctx, 2, 50, "", "?keyword=btc");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->page, 2);
  EXPECT_EQ(second->page_size, 50);
  EXPECT_EQ(first->total, 61);
  EXPECT_EQ(second->total, 61);
  ASSERT_EQ(first->symbols.size(), 50u);
  ASSERT_EQ(second->symbols.size(), 11u);
  std::set<std::string> seen;
  for (const auto* page : {&*first, &*second}) {
    for (const auto& r : page->symbols) {
      EXPECT_NE(r.symbol.find("BTC"), std::string::npos) << r.symbol;
      EXPECT_TRUE(seen.insert(r.symbol).second) << "twice: " << r.symbol;
    }
  }

  struct Case {
    int page, page_size;
    size_t want_rows;
    int want_size;
  };
  // Traced: {5, 20} covers 91 rows, where pages 1 to 4 hold 80 and page 5 the last 11. {1, 500}
  // returns all 91. {0, 0} and {1, 501} fall back to size 20.
  for (const Case& c : {Case{0, 0, 20, 20}, Case{1, 501, 20, 20}, Case{1, 500, 91, 500}, Case{5, 20, 11, 20}}) {
    SCOPED_TRACE(fmt::format("page {} size {}", c.page, c.page_size));
    auto got = engine_->ListSymbols(ctx, c.page, c.page_size, "", "");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->symbols.size(), c.want_rows);
    EXPECT_EQ(got->page_size, c.want_size);
    EXPECT_EQ(got->total, 91);
  }
}

// Both spellings find the same stored row, which comes back spelled as asked with its stored name.
// An unknown code gives an empty list, not an error.
TEST_P(StoreListingTest, IndicesBySpelling) {
  const Context ctx = Context::Background();
  for (const char* code : {"BTC/USDT", "BTCUSDT"}) {
    auto got = engine_->ListIndices(ctx, {code});
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->indices.size(), 1u) << code;
    EXPECT_EQ(got->indices[0].symbol, code);
    EXPECT_EQ(got->indices[0].name, "BTC/USDT");
  }
  auto none = engine_->ListIndices(ctx, {"NOPE/USDT"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->indices.empty());
}

// The store kind's name becomes the test name suffix.
INSTANTIATE_TEST_SUITE_P(Stores, StoreListingTest, ::testing::ValuesIn(StoreKinds()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamor::localengine
