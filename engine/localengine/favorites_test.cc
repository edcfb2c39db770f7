/*
 * Tests the Engine's favorites over a temporary user database whose clock is fixed to now_. List
 * reads through the Engine and Rows reads stored rows straight from sqlite, so the tests can check
 * added_at. The cases cover replace rules, per-market scope, name keeping in sync, and add and
 * remove of padded, blank and unknown symbols.
 */
#include "engine/localengine/favorites.h"

#include <gtest/gtest.h>

#include "engine/data/sqlite/strategies.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/test_support.h"

namespace tamor::localengine {
namespace {

class FavoritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineOptions o;
    // Each add reads now_ at write time, so advancing it orders rows by added_at.
    o.user_db.clock = [this] { return SysSeconds(std::chrono::seconds(now_)); };
    engine_ = OpenTestEngine(dir_.path(), std::move(o));
    ASSERT_TRUE(engine_);
  }
  std::vector<FavoriteView> List(int64_t market) {
    auto got = engine_->ListFavorites(market);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : std::vector<FavoriteView>{};
  }
  std::vector<data::Favorite> Rows(int64_t market) {
    auto got = sqlite::ListFavorites(engine_->UserDB(), Context::Background(), market);
    EXPECT_TRUE(got);
    return got ? *got : std::vector<data::Favorite>{};
  }

  TempDir dir_;
  int64_t now_ = 1'700'000'000;
  std::shared_ptr<Engine> engine_;
};

TEST_F(FavoritesTest, ReplaceTrimsDropsBlanksAndKeepsTheFirstOccurrence) {
  ASSERT_TRUE(engine_->AddFavorite(3, "ETHUSDT", "ETH"));
  ++now_;
  // The first item is trimmed and moved to market 3, the second is a duplicate, and the third is
  // blank. Only BTCUSDT with name "BTC" remains, and the earlier ETHUSDT is replaced away.
  ASSERT_TRUE(engine_->ReplaceFavorites(3, {{.symbol = "  BTCUSDT ", .market_id = 9, .name = " BTC "},
                                            {.symbol = "BTCUSDT", .market_id = 3, .name = "x"},
                                            {.symbol = " \t", .market_id = 3, .name = "blank"}}));
  EXPECT_EQ(List(3), (std::vector<FavoriteView>{{.symbol = "BTCUSDT", .market_id = 3, .name = "BTC"}}));
  EXPECT_TRUE(List(9).empty()) << "the item's own market is ignored";
}

TEST_F(FavoritesTest, ReplaceAddsAllAtOneTimeAndAnEmptyListEmptiesOnlyThatMarket) {
  ASSERT_TRUE(engine_->AddFavorite(1, "600000.SH", "浦发银行"));
  ASSERT_TRUE(engine_->AddFavorite(3, "BTCUSDT", "BTC"));
  now_ += 60;
  // The three symbols are written in one replace, so every row gets the same added_at.
  ASSERT_TRUE(engine_->ReplaceFavorites(1, {{.symbol = "000001.SZ"}, {.symbol = "600036.SH"}, {.symbol = "000002.SZ"}}));
  const auto rows = Rows(1);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) EXPECT_EQ(r.added_at, SysSeconds(std::chrono::seconds(now_))) << r.symbol;

  // An empty replace on market 1 leaves market 3 as it was.
  ASSERT_TRUE(engine_->ReplaceFavorites(1, {}));
  EXPECT_TRUE(List(1).empty());
  EXPECT_EQ(List(3), (std::vector<FavoriteView>{{.symbol = "BTCUSDT", .market_id = 3, .name = "BTC"}}));
}

TEST_F(FavoritesTest, SyncKeepsStoredNames) {
  ASSERT_TRUE(engine_->AddFavorite(1, "600000.SH", "浦发银行"));
  ASSERT_TRUE(engine_->AddFavorite(1, "000001.SZ", "平安银行"));  // not in the sync: removed
  ++now_;
  // The blank symbol and the second "600000.SH" are dropped and " 600036.SH " is trimmed.
  // 600036.SH has no stored name, so its name is empty.
  ASSERT_TRUE(engine_->SyncMarketFavorites(1, {"600000.SH", "", " 600036.SH ", "600000.SH"}));
  auto got = List(1);
  std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.symbol < b.symbol; });
  EXPECT_EQ(got, (std::vector<FavoriteView>{{.symbol = "600000.SH", .market_id = 1, .name = "浦发银行"},
                                            {.symbol = "600036.SH", .market_id = 1, .name = ""}}));

  // A padded symbol keeps the name it is stored under.
  ASSERT_TRUE(engine_->SyncMarketFavorites(1, {" 600000.SH"}));
  EXPECT_EQ(List(1), (std::vector<FavoriteView>{{.symbol = "600000.SH", .market_id = 1, .name = "浦发银行"}}));
}

TEST_F(FavoritesTest, AddRemoveAndBlankSymbols) {
  ASSERT_TRUE(engine_->AddFavorite(3, " SOLUSDT ", " SOL "));
  ++now_;
  ASSERT_TRUE(engine_->AddFavorite(3, "BTCUSDT", "BTC"));
  // SOLUSDT was added one second earlier, so it lists after BTCUSDT.
  EXPECT_EQ(List(3), (std::vector<FavoriteView>{{.symbol = "BTCUSDT", .market_id = 3, .name = "BTC"},
                                                {.symbol = "SOLUSDT", .market_id = 3, .name = "SOL"}}))
      << "newest first";
  ++now_;
  // Adding an existing symbol updates its name and its newer time moves it to the front.
  ASSERT_TRUE(engine_->AddFavorite(3, "SOLUSDT", "Solana")) << "adding again replaces";
  EXPECT_EQ(List(3).front(), (FavoriteView{.symbol = "SOLUSDT", .market_id = 3, .name = "Solana"}));

  // A blank add, a blank remove and a remove of an unknown symbol all succeed and leave both rows
  // in place.
  EXPECT_TRUE(engine_->AddFavorite(3, "  ", "blank"));
  EXPECT_TRUE(engine_->RemoveFavorite(3, ""));
  EXPECT_TRUE(engine_->RemoveFavorite(3, "NOPEUSDT"));
  EXPECT_EQ(List(3).size(), 2u);
  ASSERT_TRUE(engine_->RemoveFavorite(3, " BTCUSDT "));
  EXPECT_EQ(List(3), (std::vector<FavoriteView>{{.symbol = "SOLUSDT", .market_id = 3, .name = "Solana"}}));
}

}  // namespace
}  // namespace tamor::localengine
