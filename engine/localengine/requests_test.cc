/*
 * Checks request decoding and encoding: the flat walk-forward layout, a strategy kept as raw JSON,
 * failure on a wrongly typed range value, and omission of absent optional keys.
 */
#include "engine/localengine/requests.h"

#include <gtest/gtest.h>

namespace tamor::localengine {
namespace {

TEST(Requests, WalkForwardCarriesTheScanKeysAtTheTopLevel) {
  auto j = ParseJson(R"({
    "symbols": ["BTCUSDT"], "market_id": 0, "sdl_strategy": {"strategy_name": "raw", "x": [1, 2]},
    "param_ranges": {"i1.period": {"min": 5, "max": 20, "step": 5}}, "search_mode": "grid",
    "best_params": {"i1.period": 10}, "in_sample_months": 6, "out_sample_months": 2, "wfo_trials": 30
  })");
  ASSERT_TRUE(j.has_value());
  ParamLabWFORequest wfo;
  ASSERT_TRUE(FromJson(*j, wfo).has_value());
  EXPECT_EQ(wfo.scan.symbols, std::vector<std::string>{"BTCUSDT"});
  // The range is reached through the nested scan member even though "param_ranges" sat at the top
  // level of the JSON.
  EXPECT_EQ(wfo.scan.param_ranges.at("i1.period").max, 20);
  EXPECT_EQ(wfo.scan.sdl_strategy["x"][1], 2) << "the strategy stays the JSON it came as";
  EXPECT_EQ(wfo.best_params.at("i1.period"), 10);
  EXPECT_EQ(wfo.in_sample_months, 6);
  EXPECT_EQ(wfo.wfo_trials, 30);
  OJson out = ToJson(wfo);
  EXPECT_EQ(out["param_ranges"]["i1.period"]["step"], 5.0);
  EXPECT_EQ(out["out_sample_months"], 2);

  // A string where the range expects a number fails the whole decode, under the wrong-type rule.
  auto wrong = ParseJson(R"({"param_ranges": {"p": {"min": "5"}}})");
  ParamLabScanRequest scan;
  EXPECT_FALSE(FromJson(*wrong, scan).has_value());
}

TEST(Requests, OptionalKeysAreLeftOutWhenAbsent) {
  LinearRequest linear;
  OJson j = ToJson(linear);
  EXPECT_FALSE(j.contains("amount_rank_top_n"));
  EXPECT_FALSE(j.contains("max_holding_stocks"));
  EXPECT_FALSE(j.contains("market_filter"));
  EXPECT_FALSE(j.contains("market_id")) << "a linear request has no market";
  linear.max_holding_stocks = 5;
  EXPECT_EQ(ToJson(linear)["max_holding_stocks"], 5);

  // A visual request keeps market_id 0 instead of mapping it to 3, and a top-level "sell_timing"
  // decodes into its fill rules.
  auto v = ParseJson(R"({"symbol": "BTCUSDT", "market_id": 0, "sell_timing": "next_close"})");
  VisualRequest visual;
  ASSERT_TRUE(FromJson(*v, visual).has_value());
  EXPECT_EQ(visual.market_id, 0) << "kept as given";
  EXPECT_EQ(visual.fill_rules.sell_timing, "next_close");
  EXPECT_EQ(ToJson(visual)["sell_timing"], "next_close");

  ScreeningRequest screening;
  // A null market_filter keeps the default empty optional, which then encodes with no
  // "market_filter" key.
  ASSERT_TRUE(FromJson(*ParseJson(R"({"warmup_days": 0, "market_filter": null})"), screening).has_value());
  EXPECT_FALSE(screening.market_filter.has_value());
  EXPECT_FALSE(ToJson(screening).contains("market_filter"));
}

}  // namespace
}  // namespace tamor::localengine
