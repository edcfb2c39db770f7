/*
 * Tests how position parameters are read and how the holding-risk rules apply at and around their
 * limits. Each case builds a strategy document that carries only position params and checks the
 * exit decision, and the source normalisation, against fixed inputs.
 */
#include "engine/backtest/holding_exit.h"

#include <string>

#include <gtest/gtest.h>

namespace tamor::backtest {
namespace {

// PositionRiskParams reads only position.params, so the other fields of the document stay at their
// defaults.
SDLStrategyDef WithParams(const char* params_json) {
  SDLStrategyDef d;
  d.position.type = "position_fixed";
  d.position.params = Json::parse(params_json);
  return d;
}

TEST(PositionRiskParamsTest, ReadsNumbersOnly) {
  // 5.9 truncates to 5, and integer and fractional percentages are read as they are.
  EXPECT_EQ(PositionRiskParams(WithParams(R"({"max_hold_bars": 5.9, "stop_loss_pct": 8, "take_profit_pct": 12.5})")),
            (PositionRisk{5, 8, 12.5}));
  // Texts, booleans and nulls are off; a negative fraction truncates toward zero.
  EXPECT_EQ(PositionRiskParams(WithParams(R"({"max_hold_bars": "5", "stop_loss_pct": true, "take_profit_pct": null})")),
            (PositionRisk{0, 0, 0}));
  // Truncation goes toward zero, so -3.7 gives -3, which means no holding limit.
  EXPECT_EQ(PositionRiskParams(WithParams(R"({"max_hold_bars": -3.7})")).max_hold_bars, -3);
  EXPECT_EQ(PositionRiskParams(WithParams("{}")), PositionRisk{});
}

TEST(HoldingRiskExitTest, RulesAndBoundaries) {
  struct Case {
    const char* name;
    const char* params;
    int64_t bars;
    double entry;
    double current;
    HoldingExit want;
  };
  const HoldingExit none{};
  const HoldingExit max_hold{true, "max_hold"};
  const HoldingExit take{true, "take_profit"};
  const HoldingExit stop{true, "stop_loss"};
  // Each row sets one rule, or two, to show which rule wins; the prices are chosen to land exactly
  // on a limit, just inside it, or off it by a binary rounding error.
  const Case cases[] = {
      // The holding limit is checked first and wins over a met take-profit.
      {"max hold 5.9 reads 5", R"({"max_hold_bars": 5.9, "take_profit_pct": 10})", 5, 10, 12, max_hold},
      {"one bar short of max hold", R"({"max_hold_bars": 5.9, "take_profit_pct": 10})", 4, 10, 12, take},
      {"negative max hold is no limit", R"({"max_hold_bars": -1})", 1000, 10, 10, none},
      {"gain exactly 10%", R"({"take_profit_pct": 10})", 1, 10, 11, take},
      // (3.3 - 3) / 3 is 0.09999999999999994 in binary; the slack lets it count.
      {"gain 10% up to rounding", R"({"take_profit_pct": 10})", 1, 3, 3.3, take},
      {"gain just under 10%", R"({"take_profit_pct": 10})", 1, 10, 10.99, none},
      {"loss exactly 10%", R"({"stop_loss_pct": 10})", 1, 10, 9, stop},
      // (2.7 - 3) / 3 is -0.09999999999999994.
      {"loss 10% up to rounding", R"({"stop_loss_pct": 10})", 1, 3, 2.7, stop},
      {"loss 5% under a 10% stop", R"({"stop_loss_pct": 10})", 1, 10, 9.5, none},
      {"take profit in quotes is off", R"({"take_profit_pct": "10"})", 1, 10, 20, none},
      {"entry price 0", R"({"max_hold_bars": 1, "stop_loss_pct": 10})", 100, 0, 5, none},
      {"current price 0", R"({"max_hold_bars": 1, "stop_loss_pct": 10})", 100, 10, 0, none},
      {"nothing configured", "{}", 100000, 10, 1, none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HoldingRiskExit(c.bars, c.entry, c.current, WithParams(c.params)), c.want) << c.name;
  }
}

TEST(NormalizeHoldingSourceTest, LiveOrPaper) {
  // Surrounding spaces and tabs are trimmed and case is ignored, but "Live-account" is not "live".
  EXPECT_EQ(NormalizeHoldingSource("  LIVE \t"), "live");
  EXPECT_EQ(NormalizeHoldingSource("live"), "live");
  EXPECT_EQ(NormalizeHoldingSource("Live-account"), "paper");
  EXPECT_EQ(NormalizeHoldingSource(""), "paper");
  EXPECT_EQ(NormalizeHoldingSource("paper"), "paper");
}

}  // namespace
}  // namespace tamor::backtest
