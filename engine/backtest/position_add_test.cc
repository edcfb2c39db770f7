#include "engine/backtest/position_add.h"

#include <gtest/gtest.h>

#include "engine/backtest/linear_addon.h"
#include "engine/backtest/sdl_position.h"

namespace tamor::backtest {
namespace {

// The monitors' adds, the portfolio sizing and the backtest's position strategy read a type
// the same way: "Pyramid" runs as a pyramid in a backtest, so the monitors add to it too.
TEST(PositionTypeRuleTest, OneReadingForEveryCaller) {
  const Json empty = Json::object();
  struct Case {
    const char* type;
    bool pyramid;
    bool inverse;
  } cases[] = {
      {"pyramid", true, false},         {"Pyramid", true, false},          {" POSITION_PYRAMID ", true, false},
      {"Inverse_Pyramid", true, true},  {"position_inverse_pyramid", true, true},
      {"position_fixed", false, false}, {"dca", false, false},             {"", false, false},
      {"pyramids", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPyramidPositionType(c.type), c.pyramid) << c.type;
    EXPECT_EQ(IsInversePyramidType(c.type), c.inverse) << c.type;
    const LinearSizing s = ReadLinearSizing(c.type, empty);
    EXPECT_EQ(s.pyramid, c.pyramid) << c.type;
    EXPECT_EQ(s.inverse, c.inverse) << c.type;
    // Default levels 5 % apart: level 2 opens at 10.5 upward or 9.5 downward.
    const double level2 = c.inverse ? 9.5 : 10.5;
    EXPECT_EQ(CheckPositionAdd(c.type, empty, 1, 10, level2).add, c.pyramid) << c.type;
    EXPECT_DOUBLE_EQ(PositionFirstFraction(c.type, empty), c.pyramid ? 0.1 : 0) << c.type;
  }
}

// Default pyramid: 3 levels, 5 % apart, first fraction 0.1 and each next one 0.6 of the one
// before (level 2: 0.06 at +5 %, level 3: 0.036 at +10 %). The default inverse pyramid: 4
// levels 5 % apart downward, fractions 0.1, 0.15, 0.225, ... within 0.8 in total.
TEST(CheckPositionAddTest, AsksTheStrategyForTheNextLevel) {
  const Json empty = Json::object();
  struct Case {
    const char* name;
    const char* type;
    int64_t level;
    double entry;
    double current;
    PositionAdd want;
  };
  const Case cases[] = {
      {"rise reaches level 2", "pyramid", 1, 10, 10.5, {true, 0.06, "加仓L2(涨5.0%)"}},
      {"rise short of level 2", "pyramid", 1, 10, 10.49, {}},
      {"level 0 asks as level 1", "position_pyramid", 0, 10, 10.5, {true, 0.06, "加仓L2(涨5.0%)"}},
      {"level 2 needs +10 %", "pyramid", 2, 10, 10.5, {}},
      {"level 3 is the last", "pyramid", 3, 10, 20, {}},
      {"drop reaches level 2", "inverse_pyramid", 1, 10, 9.5, {true, 0.15, "加仓L2(跌5.0%)"}},
      {"a rise never adds downward", "position_inverse_pyramid", 1, 10, 11, {}},
      // Trimmed and lower-cased to decide the kind, as the factory reads it.
      {"padded type", " pyramid ", 1, 10, 10.5, {true, 0.06, "加仓L2(涨5.0%)"}},
      {"capitalised type", "Pyramid", 1, 10, 10.5, {true, 0.06, "加仓L2(涨5.0%)"}},
      {"fixed is no pyramid", "position_fixed", 1, 10, 20, {}},
      {"entry price 0", "pyramid", 1, 0, 10.5, {}},
      {"current price 0", "pyramid", 1, 10, 0, {}},
  };
  for (const Case& c : cases) {
    const PositionAdd got = CheckPositionAdd(c.type, empty, c.level, c.entry, c.current);
    EXPECT_EQ(got.add, c.want.add) << c.name;
    EXPECT_DOUBLE_EQ(got.fraction, c.want.fraction) << c.name;
    EXPECT_EQ(got.reason, c.want.reason) << c.name;
  }
}

TEST(CheckPositionAddTest, ReadsTheDocumentsParameters) {
  const Json p = Json::parse(R"({"rise_interval": 2, "position_decay": 0.5, "initial_position": 0.2})");
  // Level 2 opens at +2 % with 0.2 x 0.5.
  const PositionAdd got = CheckPositionAdd("pyramid", p, 1, 50, 51);
  EXPECT_TRUE(got.add);
  EXPECT_DOUBLE_EQ(got.fraction, 0.1);
  EXPECT_EQ(got.reason, "加仓L2(涨2.0%)");
}

TEST(PositionFirstFractionTest, FirstEntryOfPyramidsOnly) {
  const Json empty = Json::object();
  EXPECT_DOUBLE_EQ(PositionFirstFraction("pyramid", empty), 0.1);
  EXPECT_DOUBLE_EQ(PositionFirstFraction("position_inverse_pyramid", empty), 0.1);
  EXPECT_DOUBLE_EQ(PositionFirstFraction("pyramid", Json::parse(R"({"initial_position": 0.25})")), 0.25);
  // A fixed amount of 20000 out of the probe account of 100000.
  EXPECT_DOUBLE_EQ(PositionFirstFraction("pyramid", Json::parse(
                                                        R"({"initial_position_mode": "FIXED",
                                                            "initial_position_amount": 20000})")),
                   0.2);
  EXPECT_EQ(PositionFirstFraction("position_fixed", empty), 0);
  EXPECT_DOUBLE_EQ(PositionFirstFraction("Pyramid", empty), 0.1);
}

TEST(PositionAddQtyTest, UnitsOfTheFirstEntry) {
  EXPECT_DOUBLE_EQ(PositionAddQty(0, 0.2, 0.1), 2);
  EXPECT_DOUBLE_EQ(PositionAddQty(-3, 0.2, 0.1), 2);
  EXPECT_DOUBLE_EQ(PositionAddQty(1.5, 0.06, 0.1), 0.9);
  EXPECT_DOUBLE_EQ(PositionAddQty(0, 0.2, 0), 1);
  EXPECT_DOUBLE_EQ(PositionAddQty(4, 0.2, -1), 4);
}

}  // namespace
}  // namespace tamor::backtest
