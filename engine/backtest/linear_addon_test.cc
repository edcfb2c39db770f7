/*
 * Checks the engine's sizing rules against hand-worked numbers: which type names count as
 * pyramids, the entry and reserve each sizing yields, how a reserve splits into adds, when an add
 * is due, how cash becomes a lot, and the per-symbol reserve book. Each test builds its
 * LinearSizing through ReadLinearSizing from JSON text, so the defaults and the number-only
 * reading of parameters are exercised along with the arithmetic. Most tests are case tables run in
 * a loop, with the type and inputs streamed into each failure message.
 */
#include "engine/backtest/linear_addon.h"

#include <vector>

#include <gtest/gtest.h>

#include "engine/backtest/sdl_position.h"

namespace tamor::backtest {
namespace {

// Tolerance for sums that are exact in decimal but not in binary, such as 0.6 x 0.6 x 0.6 x 10000.
constexpr double kEps = 1e-9;

LinearSizing Sizing(std::string_view type, const char* params_json = "{}") {
  auto params = ParseJson(params_json);
  // A malformed test literal is reported with its text.
  EXPECT_TRUE(params) << params_json;
  return ReadLinearSizing(type, *params);
}

// Runs the adds of a pyramid from level 2 up, each taking its share of what is left.
std::vector<double> Adds(const LinearSizing& s, double reserve) {
  std::vector<double> out;
  // Level 1 is the entry, so adds start at 2; the reserve shrinks by each add, so each later level
  // takes its share of what is left.
  for (int64_t level = 2; level <= s.level_count; ++level) {
    const double a = CalculateLinearAddonAmount(level, s, reserve);
    out.push_back(a);
    reserve -= a;
  }
  return out;
}

TEST(LinearAddon, PositionKinds) {
  // Names match after trimming spaces and ignoring case, with or without the "position_" prefix;
  // "pyramids" shows that a longer word does not match.
  for (const char* t : {"pyramid", " Position_Pyramid ", "inverse_pyramid", "POSITION_INVERSE_PYRAMID"}) {
    EXPECT_TRUE(IsPyramidPositionType(t)) << t;
  }
  for (const char* t : {"", "fixed", "position_fixed", "dca", "pyramids"}) EXPECT_FALSE(IsPyramidPositionType(t)) << t;
  EXPECT_TRUE(IsInversePyramidType(" inverse_pyramid"));
  EXPECT_FALSE(IsInversePyramidType("position_pyramid"));
}

TEST(LinearAddon, PyramidDefaultsReserveAndAdds) {
  struct Case {
    const char* type;
    double reserve;
    std::vector<double> adds;
  };
  // With the defaults, 10% of 100000 makes a 10000 entry and four levels. Plain adds shrink by 0.6
  // per level (6000, 3600, 2160, summing to 11760); inverse adds grow by 1.5 (15000, 22500, 33750,
  // summing to 71250).
  const Case cases[] = {
      {"position_pyramid", 11760, {6000, 3600, 2160}},
      {"inverse_pyramid", 71250, {15000, 22500, 33750}},
  };
  for (const auto& c : cases) {
    const LinearSizing s = Sizing(c.type);
    const LinearBuyPlan p = CalculateLinearBuyAndReserve(s, 100000, 0.5);
    EXPECT_NEAR(p.buy, 10000, kEps) << c.type;
    EXPECT_NEAR(p.reserve, c.reserve, kEps) << c.type;
    const auto adds = Adds(s, p.reserve);
    ASSERT_EQ(adds.size(), c.adds.size()) << c.type;
    for (size_t i = 0; i < adds.size(); ++i) EXPECT_NEAR(adds[i], c.adds[i], 1e-6) << c.type << " add " << i;
  }

  const LinearSizing plain = Sizing("position_pyramid");
  // The last level takes whatever is left, whatever the reserve was.
  EXPECT_EQ(CalculateLinearAddonAmount(4, plain, 1234.5), 1234.5);
  EXPECT_EQ(CalculateLinearAddonAmount(7, plain, 50), 50);  // past the last level
  // Level 1 is the entry and gets no add; an empty reserve gives 0.
  EXPECT_EQ(CalculateLinearAddonAmount(1, plain, 50), 0);
  EXPECT_EQ(CalculateLinearAddonAmount(2, plain, 0), 0);
}

TEST(LinearAddon, PlansAndCaps) {
  struct Case {
    const char* type;
    const char* params;
    double available;
    double run_size;
    double buy;
    double reserve;
  };
  // FIXED mode with 20000 out of 100000 reserves 20000 x (0.6 + 0.36 + 0.216) = 23520; a mode of 1
  // is not text, so the fraction applies. level_count 2.9 is cut to 2, which leaves one add of
  // 6000. "3" is text, so four levels stay, and initial_position 0 becomes 0.1. Decay 0.5 from
  // 20000 gives 10000 + 5000 + 2500 = 17500. A "position_pct" of 1.5, or one given as text, falls
  // back to the run size 0.2.
  const Case cases[] = {
      // FIXED mode: the entry is cut to the cash, and the reserve to what the cap leaves (none).
      {"pyramid", R"({"initial_position_mode":"fixed","initial_position_amount":20000})", 15000, 0, 15000, 0},
      {"pyramid", R"({"initial_position_mode":"FIXED","initial_position_amount":20000})", 100000, 0, 20000, 23520},
      {"pyramid", R"({"initial_position_mode":1,"initial_position_amount":20000})", 100000, 0, 10000, 11760},
      // An entry above "max_total_position" takes the cap and no reserve.
      {"pyramid", R"({"max_total_position":0.5,"initial_position":0.6})", 100000, 0, 50000, 0},
      // Entry plus reserve under the cap: the reserve is cut to cap - entry.
      {"pyramid", R"({"max_total_position":0.15})", 100000, 0, 10000, 5000},
      {"pyramid", R"({"max_total_position":1.5})", 100000, 0, 10000, 11760},
      {"pyramid", R"({"level_count":1})", 100000, 0, 10000, 0},
      {"pyramid", R"({"level_count":2.9})", 100000, 0, 10000, 6000},
      {"pyramid", R"({"level_count":"3","initial_position":0})", 100000, 0, 10000, 11760},
      {"pyramid", R"({"initial_position":0.2,"position_decay":0.5})", 100000, 0, 20000, 17500},
      {"pyramid", "{}", 0, 0, 0, 0},
      {"pyramid", "{}", -5, 0, 0, 0},
      // Other kinds: the run size, replaced by "position_pct" in (0, 1].
      {"position_fixed", R"({"position_pct":0.25})", 100000, 0.2, 25000, 0},
      {"position_fixed", R"({"position_pct":1.5})", 100000, 0.2, 20000, 0},
      {"position_fixed", R"({"position_pct":"0.25"})", 100000, 0.2, 20000, 0},
      {"fixed", "{}", 100000, 0, 10000, 0},
      {"", "{}", 100000, 1.5, 10000, 0},
      {"dca", R"({"max_total_position":0.05})", 100000, 0.2, 5000, 0},
  };
  for (const auto& c : cases) {
    const LinearBuyPlan p = CalculateLinearBuyAndReserve(Sizing(c.type, c.params), c.available, c.run_size);
    EXPECT_NEAR(p.buy, c.buy, 1e-6) << c.type << " " << c.params << " " << c.available;
    EXPECT_NEAR(p.reserve, c.reserve, 1e-6) << c.type << " " << c.params << " " << c.available;
  }
  // Negative ratios can make the reserve negative; it never goes below 0.
  EXPECT_EQ(CalculateLinearBuyAndReserve(Sizing("pyramid", R"({"position_decay":-1,"level_count":2})"), 1000, 0),
            (LinearBuyPlan{100, 0}));
}

TEST(LinearAddon, AbsurdLevelCountStaysBounded) {
  // A level count of 10^18 must neither hang nor overflow; the reserve is what the cash allows.
  const LinearSizing s = Sizing("pyramid", R"({"level_count":1e18,"position_decay":1})");
  EXPECT_EQ(s.level_count, kMaxLinearLevels);
  const LinearBuyPlan p = CalculateLinearBuyAndReserve(s, 100000, 0);
  EXPECT_NEAR(p.buy, 10000, kEps);
  EXPECT_NEAR(p.reserve, 90000, kEps);
  // A huge negative count reads as -1, not as kMaxLinearLevels.
  EXPECT_EQ(Sizing("pyramid", R"({"level_count":-1e300})").level_count, -1);
}

TEST(LinearAddon, AddThresholdsReferToTheFirstEntry) {
  const LinearSizing plain = Sizing("position_pyramid");
  // entry_price 10.4 differs from first_entry_price 10. At level 2 with the default 5% interval,
  // the threshold is 10 x (1 + 2 x 5/100) = 11, taken from the first entry, so 10.99 gives no add
  // and 11 does.
  LinearPosition pos{.entry_price = 10.4, .first_entry_price = 10, .size = 100, .cost = 1040, .level = 2};
  EXPECT_EQ(CheckLinearAddon(&pos, plain, 10.99), LinearAddonCheck{});
  EXPECT_EQ(CheckLinearAddon(&pos, plain, 11), (LinearAddonCheck{true, 3}));  // +10 % reached
  pos.level = 4;
  EXPECT_EQ(CheckLinearAddon(&pos, plain, 100), LinearAddonCheck{});  // all levels taken
  EXPECT_EQ(CheckLinearAddon(nullptr, plain, 11), LinearAddonCheck{});

  const LinearSizing inverse = Sizing("inverse_pyramid", R"({"drop_interval":4})");
  pos.level = 1;
  // An inverse pyramid at level 1 with drop 4 adds at 10 x (1 - 0.04) = 9.6, not at 9.61. A price
  // of 0 lies below the threshold yet never adds.
  EXPECT_EQ(CheckLinearAddon(&pos, inverse, 9.61), LinearAddonCheck{});
  EXPECT_EQ(CheckLinearAddon(&pos, inverse, 9.6), (LinearAddonCheck{true, 2}));
  EXPECT_EQ(CheckLinearAddon(&pos, inverse, 0), LinearAddonCheck{});

  pos.level = 1;
  // A single-level pyramid, a non-pyramid kind and a zero first entry price never add, even far
  // above the threshold.
  EXPECT_EQ(CheckLinearAddon(&pos, Sizing("pyramid", R"({"level_count":1})"), 50), LinearAddonCheck{});
  EXPECT_EQ(CheckLinearAddon(&pos, Sizing("position_fixed"), 50), LinearAddonCheck{});
  pos.first_entry_price = 0;
  EXPECT_EQ(CheckLinearAddon(&pos, plain, 50), LinearAddonCheck{});
}

TEST(LinearAddon, LotSizes) {
  struct Case {
    int64_t market;
    double amount, price, factor;
    LinearLot want;
  };
  // In market 1, 9997.0009 / 10 = 999.7 raw shares round down to 900. 999 buys fewer than 100 and
  // fails, where market 3 takes 99.9. With factor 2, the 2000 raw shares are reported as 2000 / 2
  // = 1000 adjusted.
  const Case cases[] = {
      {1, 9997.0009, 10, 1, {true, 900}},
      {1, 999, 10, 1, {false, 0}},
      {3, 999, 10, 1, {true, 99.9}},
      {1, 10000, 10, 2, {true, 1000}},  // raw price 5: 2000 real shares
      {1, 10000, 10, 0, {true, 1000}},  // factor 0 counts as 1
      {1, 300, 0.1 * 3, 1, {true, 1000}},  // 300 / 0.30000000000000004 / 100 is a hair below 10
      {1, 10000, 0, 1, {false, 0}},
      {3, 0, 10, 1, {false, 0}},
      {3, -1, 10, 1, {false, 0}},
  };
  for (const auto& c : cases) {
    const LinearLot got = LinearLotSize(c.market, c.amount, c.price, c.factor);
    EXPECT_EQ(got.ok, c.want.ok) << c.market << " " << c.amount << " " << c.price;
    EXPECT_NEAR(got.size, c.want.size, 1e-9) << c.market << " " << c.amount << " " << c.price;
  }
}

TEST(LinearAddon, ReserveBook) {
  // Setting 0 stores nothing, so only two entries remain, and symbol 2 comes first although it was
  // set second. AvailableCash(100) would be -50.5 and is held at 0.
  LinearReserves r;
  EXPECT_EQ(AvailableCash(500, r), 500);
  r.Set(7, 100);
  r.Set(2, 50.5);
  r.Set(9, 0);  // nothing to set aside
  EXPECT_EQ(r.items().size(), 2u);
  EXPECT_EQ(r.items().front().first, 2);
  EXPECT_EQ(SumReserved(r), 150.5);
  EXPECT_EQ(AvailableCash(1000, r), 849.5);
  EXPECT_EQ(AvailableCash(100, r), 0);
  r.Set(7, 30);
  EXPECT_EQ(r.Get(7), 30);
  ReleaseReserve(r, 7);
  // Releasing a symbol that has no reserve changes nothing.
  ReleaseReserve(r, 42);
  EXPECT_EQ(r.Get(7), 0);
  EXPECT_EQ(SumReserved(r), 50.5);
}

}  // namespace
}  // namespace tamor::backtest
