// Saved experiments, favorites and the market listings through the method table: arguments
// decode by the records' rules, and the listing adapter hands out rows without a raw price.
#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/market/service.h"
#include "desktop/test_util.h"
#include "engine/localengine/engine.h"
#include "engine/testing/memory_market_store.h"

namespace tamor::desktop {
namespace {

// No engine exists until Use builds one over the given store, which may be null.
class AppMarketTest : public ::testing::Test {
 protected:
  void Use(std::shared_ptr<data::MarketStore> store) {
    localengine::EngineOptions o;
    o.market_store = std::move(store);
    o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(tmp_.path() / "keys");
    auto engine = localengine::Engine::New((tmp_.path() / "tamor-local.db").string(), std::move(o));
    ASSERT_TRUE(engine) << engine.error().message();
    app_.UseEngine(*engine);
  }
  shell::Answer Call(const std::string& method, const char* args) {
    return app_.methods().Call(method, OJson::parse(args));
  }

  testing::TempDir tmp_;
  App app_;
};

TEST_F(AppMarketTest, ListingsCopyRowsWithoutRawPriceAndKeepAbsentNumbersNull) {
  auto store = std::make_shared<tamor::testing::MemoryMarketStore>();
  store->AddSymbol({.market_id = 3, .code = "BTCUSDT", .name = "BTC/USDT", .exchange = "BINANCE"});
  // The store has a raw_price, yet the expected row below shows price null. Volume was never set,
  // so it stays null too.
  store->SetDailyValues(3, "BTCUSDT", {.date = "2024-05-06", .raw_price = 65000.5, .change_pct = -1.25, .amount = 12.5});
  Use(store);

  // Page 0 with page_size 0 comes back as page 1 with page_size 20, and a filter with a leading
  // "?" is accepted.
  auto page = Call("ListMarketSymbols", R"([0, 0, "", "?keyword=btc"])");
  ASSERT_TRUE(page) << page.error().message();
  const OJson row = OJson::parse(R"({"symbol": "BTCUSDT", "name": "BTC/USDT", "price": null, "change_pct": -1.25,
                                     "volume": null, "amount": 12.5, "trade_date": "2024-05-06"})");
  EXPECT_EQ(*page, OJson({{"symbols", OJson::array({row})}, {"total", 1}, {"page", 1}, {"page_size", 20}}));
  EXPECT_EQ(page->dump(), OJson({{"symbols", OJson::array({row})}, {"total", 1}, {"page", 1}, {"page_size", 20}}).dump())
      << "keys in the record's order";

  // The index row equals the listing row, except that its symbol is the code as the request
  // spelled it, "BTC/USDT".
  auto indices = Call("ListMarketIndices", R"([["BTC/USDT"]])");
  ASSERT_TRUE(indices) << indices.error().message();
  OJson spelled = row;
  spelled["symbol"] = "BTC/USDT";
  EXPECT_EQ(*indices, OJson({{"indices", OJson::array({spelled})}}));

  // A malformed escape in filter_query fails the whole call.
  auto bad = Call("ListMarketSymbols", R"([1, 20, "", "keyword=%zz"])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid filter_query: invalid URL escape \"%zz\"");
}

TEST_F(AppMarketTest, WithoutAMarketStoreOrAnEngine) {
  Use(nullptr);  // as the program ships
  for (const auto& [method, args] : {std::pair{"ListMarketSymbols", "[1, 20, \"\", \"\"]"},
                                     std::pair{"ListMarketIndices", "[[\"BTCUSDT\"]]"}}) {
    auto got = Call(method, args);
    ASSERT_FALSE(got) << method;
    EXPECT_EQ(got.error().message(), "market database not initialized");
  }
  // The adapter on its own, without an engine.
  const market::Service none(nullptr);
  EXPECT_EQ(none.ListSymbols(1, 20, "", "").error().message(), "local engine not initialized");
  EXPECT_EQ(none.ListIndices({"BTCUSDT"}).error().message(), "local engine not initialized");
}

TEST_F(AppMarketTest, ExperimentsAndFavoritesThroughTheTable) {
  Use(nullptr);
  auto id = Call("SaveParamExperiment", R"([{"strategy_id": 7, "best_params": {"fast": 5},
      "wfo_summary": {"windows": 1}, "wfo_windows": [{"window": 1, "out_metric": null}]}])");
  ASSERT_TRUE(id) << id.error().message();
  auto list = Call("ListParamExperiments", "[7]");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  // The list leaves out wfo_windows; GetParamExperiment includes it.
  EXPECT_FALSE(list->at(0).contains("wfo_windows"));
  auto got = Call("GetParamExperiment", fmt::format("[{}]", id->get<int64_t>()).c_str());
  ASSERT_TRUE(got) << got.error().message();
  // The windows come back with their keys reordered and the null out_metric kept.
  EXPECT_EQ(got->at("wfo_windows"), OJson::parse(R"([{"out_metric": null, "window": 1}])"));
  EXPECT_EQ(*Call("GetParamExperiment", "[999]"), OJson(nullptr)) << "an unknown id answers null";
  ASSERT_TRUE(Call("DeleteParamExperiment", fmt::format("[{}]", id->get<int64_t>()).c_str()));
  // After the delete, listing with 0 answers an empty array.
  EXPECT_EQ(*Call("ListParamExperiments", "[0]"), OJson::array());

  // " BTCUSDT " and "BTCUSDT" collapse into one favorite after trimming, and the row that remains
  // is named "BTC" at 667.
  ASSERT_TRUE(Call("ReplaceFavorites", R"([3, [{"symbol": " BTCUSDT ", "name": "BTC"}, {"symbol": "BTCUSDT"}]])"));
  // ETHUSDT added here is removed on the next line, so market 3 ends with BTCUSDT alone.
  ASSERT_TRUE(Call("SyncMarketFavorites", R"([3, ["BTCUSDT", "ETHUSDT"]])"));
  ASSERT_TRUE(Call("RemoveFavorite", R"([3, "ETHUSDT"])"));
  // A favorite in market 1 does not show up in market 3's list.
  ASSERT_TRUE(Call("AddFavorite", R"([1, "600000.SH", "浦发银行"])"));
  EXPECT_EQ(*Call("ListFavorites", "[3]"), OJson::parse(R"([{"symbol": "BTCUSDT", "market_id": 3, "name": "BTC"}])"));
  // A number where the symbol string belongs fails the decode of argument 1.
  auto wrong = Call("ReplaceFavorites", R"([3, [{"symbol": 5}]])");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "ReplaceFavorites.arg1: json: cannot unmarshal number 5 into field FavoriteView.symbol of type string");
}

}  // namespace
}  // namespace tamor::desktop
