/*
 * Exercises the parameter lab from its smallest pieces up to whole scans. The pieces are value
 * expansion and the grid limit, combination order, random sampling, writing paths into editor-form
 * documents, metric scoring and the elitist search driven by a scripted run function. Scans run
 * against an in-memory market store. One small volume-driven strategy on a single symbol has
 * trades and returns that can be worked out by hand; synthetic bars over three symbols check that
 * bars shared by a scan give the same records as each run's own load. The helpers J, Names, Scored
 * and Progress build inputs and turn outputs into values that compare readably.
 */
#include "engine/backtest/parameter_lab.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/backtest/sdl_adapter.h"
#include "engine/common/gofmt.h"
#include "engine/testing/memory_market_store.h"
#include "engine/testing/synthetic_bars.h"

// Expected values come from hand calculation, or from a python3 script that re-implements
// std::mt19937_64 (checked against the standard's 10000th output for seed 5489), the index and
// unit draws, Fisher-Yates, and the Bayesian proposal steps as described in parameter_lab.h.

namespace tamor::backtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Used for infinite range bounds and for the negative-infinity score of failed or idle records.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A parse failure records a failed expectation that shows the text, then returns an empty Json so
// the test goes on and fails where the value is used.
Json J(std::string_view text) {
  auto j = ParseJson(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j.value_or(Json());
}

// Each case is traced by hand; for example 0.1..0.35 by 0.1 stops after 0.3, because the next
// running sum, 0.4, is above 0.35 + 1e-9.
TEST(ParamValues, ExpandTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    bool is_int;
    double min, max, step;
    std::vector<double> want;
  } cases[] = {
      {true, 5, 20, 5, {5, 10, 15, 20}},
      {false, 0.1, 0.3, 0.1, {0.1, 0.2, 0.3}},
      {false, 0.1, 0.35, 0.1, {0.1, 0.2, 0.3}},
      {true, 10, 5, 1, {10}},
      {true, 5, 5, 1, {5}},
      {true, 1, 3, 0, {1, 2, 3}},     // a step of 0 becomes 1
      {true, 1, 2, -4, {1, 2}},       // so does a negative one
      {true, 1, 2, nan, {1, 2}},      // and NaN
      {true, 0.4, 3, 1, {0, 1, 2}},   // whole numbers from the running sum 0.4, 1.4, 2.4
      {true, -0.5, 1, 1, {-1, 1}},    // half away from zero
      {false, -2.5e-6, 0, 5e-6, {-3e-6}},
      {false, 0.5, 2, 0.5, {0.5, 1, 1.5, 2}},
  };
  // The range is streamed so a failing case can be told apart from the others.
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandParamValues(c.is_int, c.min, c.max, c.step), c.want) << c.min << " " << c.max << " " << c.step;
  }
  // A max_values of 3 cuts the range 1..100 short after three values, which is what bounds the
  // expansion of ranges that would never end.
  EXPECT_EQ(ExpandParamValues(true, 1, 100, 1, 3), (std::vector<double>{1, 2, 3}));

  // The integer flag needs all three of min, max and step whole.
  auto lists = ExpandParamValueLists({{"a", {1, 10, 3}}, {"b", {0, 1, 0.25}}, {"c", {0.5, 2.5, 1}}});
  // "a" is whole in all three parts, so it runs 1, 4, 7, 10 and stops at 13. "c" has a half min,
  // so its values keep the half (0.5, 1.5, 2.5) instead of being rounded to whole numbers.
  EXPECT_EQ(lists["a"], (std::vector<double>{1, 4, 7, 10}));
  EXPECT_EQ(lists["b"], (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  EXPECT_EQ(lists["c"], (std::vector<double>{0.5, 1.5, 2.5}));
}

// The limit is checked on the product of the list lengths. The 1e12 range counts by its arithmetic
// length, 1e12 + 1; an infinite bound makes the count saturate at the int64 maximum.
TEST(ParamValues, GridLimit) {
  struct Case {
    ParamRanges ranges;
    const char* error;  // nullptr: within the limit
  } cases[] = {
      {{}, nullptr},
      {{{"a", {1, 40, 1}}, {"b", {1, 50, 1}}}, nullptr},  // exactly 2000
      {{{"a", {1, 50, 1}}, {"b", {1, 50, 1}}}, "param combinations 2500 exceed limit 2000"},
      // The second list stops expanding once it passes the limit and is counted by its bounds.
      {{{"a", {1, 50, 1}}, {"b", {1, 100, 1}}}, "param combinations 5000 exceed limit 2000"},
      {{{"a", {0, 1e12, 1}}}, "param combinations 1000000000001 exceed limit 2000"},
      {{{"a", {0, kInf, 1}}}, "param combinations 9223372036854775807 exceed limit 2000"},
      {{{"a", {-kInf, 0, 1}}, {"b", {0, kInf, 1}}}, "param combinations 9223372036854775807 exceed limit 2000"},
  };
  // A null error marks a case that must expand; any other case must fail with exactly that
  // message.
  for (const Case& c : cases) {
    auto lists = ExpandParamGrid(c.ranges);
    if (c.error == nullptr) {
      // The streamed message is evaluated only when the expectation fails, so error() is read only
      // when there is no value.
      EXPECT_TRUE(lists.has_value()) << lists.error().message();
    } else {
      ASSERT_FALSE(lists.has_value()) << c.error;
      EXPECT_EQ(lists.error().message(), c.error);
    }
  }
  // A grid at exactly the limit keeps every value: "b" still holds all 50.
  EXPECT_EQ(ExpandParamGrid({{"a", {1, 40, 1}}, {"b", {1, 50, 1}}})->at("b").size(), 50u);
}

// Flattens each combination to "path=value " pairs in map order, so a mismatch prints readable
// combinations.
std::vector<std::string> Names(const std::vector<ParamCombo>& combos) {
  std::vector<std::string> out;
  for (const ParamCombo& c : combos) {
    std::string s;
    for (const auto& [k, v] : c) s += k + "=" + FormatG(v) + " ";
    out.push_back(s);
  }
  return out;
}

// "B" (0x42) sorts before "a" (0x61). The values of "a" keep their given order, 30 then 10, and
// are not sorted.
TEST(ParamValues, CartesianOrder) {
  // Byte-wise path order ("B" before "a"); the first path is the outermost loop.
  const ParamValueLists lists{{"b", {1, 2}}, {"a", {30, 10}}, {"B", {7}}};
  EXPECT_THAT(Names(CartesianProduct(lists)),
              ElementsAre("B=7 a=30 b=1 ", "B=7 a=30 b=2 ", "B=7 a=10 b=1 ", "B=7 a=10 b=2 "));
  // No paths give an empty list, not one empty combination.
  EXPECT_TRUE(CartesianProduct({}).empty());
}

// twelve is 4 values of "a" times 3 of "b"; hundred is 10 times 10.
TEST(ParamValues, GenerateModes) {
  const ParamRanges twelve{{"a", {1, 4, 1}}, {"b", {10, 30, 10}}};
  const ParamRanges hundred{{"a", {1, 10, 1}}, {"b", {1, 10, 1}}};
  const auto grid12 = CartesianProduct(ExpandParamValueLists(twelve));

  // The grid ignores the trial count, and an unknown mode behaves as grid.
  EXPECT_EQ(*GenerateParamCombos("grid", twelve, 0, 1), grid12);
  EXPECT_EQ(*GenerateParamCombos("anything", twelve, 0, 1), grid12);
  // Zero trials become 20, which is at least the grid's 12, so the whole grid comes back in grid
  // order.
  EXPECT_EQ(*GenerateParamCombos("random", twelve, 0, 1), grid12);  // 20 trials cover the grid
  EXPECT_TRUE(GenerateParamCombos("bayesian", twelve, 0, 1)->empty());

  // With 100 combinations, 20 trials take 20 of them.
  auto sample = GenerateParamCombos("random", hundred, 0, 99);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->size(), 20u);
  // Putting them in a set proves that none repeats.
  EXPECT_EQ(std::set<ParamCombo>(sample->begin(), sample->end()).size(), 20u);
  EXPECT_EQ(GenerateParamCombos("random", hundred, 7, 99)->size(), 7u);

  // The limit error comes first in every mode, even in "bayesian", which would otherwise return no
  // combinations.
  const ParamRanges too_many{{"a", {1, 50, 1}}, {"b", {1, 50, 1}}};
  for (const char* mode : {"grid", "random", "bayesian"}) {
    auto r = GenerateParamCombos(mode, too_many, 5, 1);
    ASSERT_FALSE(r) << mode;
    EXPECT_EQ(r.error().message(), "param combinations 2500 exceed limit 2000");
  }
}

TEST(ParamValues, RandomSampleIsAPermutationPrefix) {
  const ParamValueLists lists{{"a", {1, 2, 3, 4}}, {"b", {10, 20, 30}}};
  const auto grid = CartesianProduct(lists);
  // Seed 42 permutes the 12 grid indices to 9 3 1 2 7 4 8 5 11 10 0 6.
  ParamRng rng(42);
  const auto five = RandomSampleCombos(lists, 5, rng);
  EXPECT_EQ(five, (std::vector<ParamCombo>{grid[9], grid[3], grid[1], grid[2], grid[7]}));
  // Grid index = a's index * 3 + b's index. So 9 is a=4 b=10, 3 is a=2 b=10, 1 is a=1 b=20, 2 is
  // a=1 b=30 and 7 is a=3 b=20.
  EXPECT_THAT(Names(five), ElementsAre("a=4 b=10 ", "a=2 b=10 ", "a=1 b=20 ", "a=1 b=30 ", "a=3 b=20 "));

  // Every smaller sample of the same seed is a prefix of it; a sample of all is the grid order.
  for (int64_t n = 0; n < 12; ++n) {
    ParamRng again(42);
    const auto s = RandomSampleCombos(lists, n, again);
    ParamRng full(42);
    const auto eleven = RandomSampleCombos(lists, 11, full);
    EXPECT_EQ(s, std::vector<ParamCombo>(eleven.begin(), eleven.begin() + n));
  }
  ParamRng all(42);
  // Asking for all 12 returns the grid order, not the permuted one.
  EXPECT_EQ(RandomSampleCombos(lists, 12, all), grid);
}

// ---- Patching ----------------------------------------------------------------------------------

const char* kPatchDoc = R"({
  "strategy_name": "patch me",
  "components": {
    "indicators": [
      {"id": "fast", "type": "sma", "parameters": {"period": 5}},
      {"id": "slow", "type": "sma", "parameters": {"period": 20}},
      {"id": "boll", "type": "boll", "parameters": {"period": 20, "std_dev": 2}},
      {"id": "dup", "type": "rsi", "parameters": {"period": 14}}
    ],
    "conditions": [
      {"id": "c1", "type": "threshold", "parameters": {"indicator": "fast", "mode": "above", "threshold": 10}},
      {"id": "dup", "type": "threshold", "parameters": {"indicator": "dup", "mode": "above", "threshold": 50}}
    ],
    "signals": {"entry": {"id": "entry", "type": "signal", "parameters": {"trigger_condition": "c1"}}},
    "position_strategies": [
      {"id": "sl", "type": "stop_loss", "parameters": {"type": "percent", "value": 5}},
      {"id": "fp", "type": "fixed_position", "parameters": {"size": 30}}
    ]
  }
})";

// Compares whole engine-form documents, so a patch that lands in the wrong place, or in more
// places than one, fails the comparison.
TEST(PatchedSDL, Paths) {
  const Json raw = J(kPatchDoc);
  auto base = PatchedSDL(raw, nullptr);
  ASSERT_TRUE(base) << base.error().message();
  ASSERT_EQ(base->indicators.size(), 4u);
  EXPECT_EQ(base->indicators[0].def.period, 5);
  const ParamCombo none;
  // An empty combination converts the same as no combination.
  EXPECT_EQ(*base, *PatchedSDL(raw, &none));

  struct Case {
    ParamCombo combo;
    std::function<void(SDLStrategyDef&)> change;  // what the combination changes in the base
  } cases[] = {
      {{{"fast.period", 8}}, [](SDLStrategyDef& d) { d.indicators[0].def.period = 8; }},
      // "period" sits in several tables and in no signal: it goes nowhere.
      {{{"period", 8}}, [](SDLStrategyDef&) {}},
      {{{"std_dev", 2.5}}, [](SDLStrategyDef& d) { d.indicators[2].def.k_mult = 2.5; }},
      {{{"c1.threshold", 12.5}}, [](SDLStrategyDef& d) { d.conditions[0].value = 12.5; }},
      {{{"sl.value", 8}}, [](SDLStrategyDef& d) { d.position.params["stop_loss_pct"] = 8.0; }},
      {{{"fp.size", 40}}, [](SDLStrategyDef& d) { d.position.params["position_pct"] = 0.4; }},
      {{{"ghost.period", 9}}, [](SDLStrategyDef&) {}},
      // A parameter the component lacks is created; only the first point splits the path.
      {{{"slow.fast", 3}}, [](SDLStrategyDef& d) { d.indicators[1].def.fast = 3; }},
      {{{"boll.period.x", 3}}, [](SDLStrategyDef&) {}},
      // An indicator and a condition share the id "dup": the indicator takes the value.
      {{{"dup.threshold", 60}}, [](SDLStrategyDef&) {}},
      {{{"dup.period", 9}, {"fast.period", 6}},
       [](SDLStrategyDef& d) {
         // Both entries are applied in the same pass.
         d.indicators[3].def.period = 9;
         d.indicators[0].def.period = 6;
       }},
  };
  // Each expected document is the base with just the case's change applied. The message names the
  // first path of the combination.
  for (const Case& c : cases) {
    SDLStrategyDef want = *base;
    c.change(want);
    auto got = PatchedSDL(raw, &c.combo);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, want) << c.combo.begin()->first;
  }
}

// Decodes the editor form straight away, so the bare-name rules can be checked on the raw
// parameter tables.
TEST(PatchedSDL, BareNameFallsBackToTheSignals) {
  FrontendSDL base;
  ASSERT_TRUE(FromJson(J(R"({"components": {
    "indicators": [{"id": "a", "type": "sma", "parameters": {"period": 5}},
                   {"id": "b", "type": "sma", "parameters": {"period": 6, "only": 1}}],
    "signals": {"entry": {"id": "en", "parameters": {"period": 1}},
                "exit": {"id": "ex", "parameters": {"period": 2, "lookback": 3}}}}})"),
                       base));
  struct Case {
    const char* name;
    const char* entry;  // the entry signal's table afterwards
    const char* exit;
    const char* b;      // indicator b's table afterwards
  } cases[] = {
      {"period", R"({"period":7.0})", R"({"lookback":3,"period":2})", R"({"only":1,"period":6})"},
      {"lookback", R"({"period":1})", R"({"lookback":7.0,"period":2})", R"({"only":1,"period":6})"},
      {"only", R"({"period":1})", R"({"lookback":3,"period":2})", R"({"only":7.0,"period":6})"},
      {"nowhere", R"({"period":1})", R"({"lookback":3,"period":2})", R"({"only":1,"period":6})"},
  };
  // Each case starts from a fresh copy of the base, so no patch leaks into the next case. "period"
  // is in two indicators, so it goes to the entry signal. "lookback" is only in the exit signal.
  // "only" is only in indicator b.
  for (const Case& c : cases) {
    FrontendSDL doc = base;
    PatchFrontendSDL(doc, {{c.name, 7}});
    EXPECT_EQ(doc.components.signals.entry->parameters, J(c.entry)) << c.name;
    EXPECT_EQ(doc.components.signals.exit->parameters, J(c.exit)) << c.name;
    EXPECT_EQ(doc.components.indicators[1].parameters, J(c.b)) << c.name;
    // Indicator a also holds "period", but because more than one indicator holds it, it is never
    // the target.
    EXPECT_EQ(doc.components.indicators[0].parameters, J(R"({"period":5})")) << c.name;
  }
}

// An engine-form document, null and a null "components" are all refused by the editor-form check.
TEST(PatchedSDL, RefusesDocumentsItCannotPatch) {
  for (const char* text : {R"({"name": "engine form", "indicators": [], "signals": {}})", "null",
                           R"({"components": null})"}) {
    auto r = PatchedSDL(J(text), nullptr);
    ASSERT_FALSE(r) << text;
    EXPECT_THAT(r.error().message(), HasSubstr("editor form")) << text;
  }
  // These two only have to fail; the text of their error is not checked.
  EXPECT_FALSE(PatchedSDL(J(R"({"components": 5})"), nullptr));
  EXPECT_FALSE(PatchedSDL(J(R"({"components": {"indicators": [{"id": 3}]}})"), nullptr));
}

// Each metric picks its field. Drawdown is negated, so a 5 % drawdown outscores a 12 % one.
TEST(ParamMetric, ScoreTable) {
  const ParamComboRecord traded{.total_return = 12, .sharpe = 1.5, .max_drawdown = 5, .win_rate = 60,
                                .total_trades = 3};
  ParamComboRecord deeper = traded;
  deeper.max_drawdown = 12;
  ParamComboRecord failed = traded;
  failed.error = "boom";
  ParamComboRecord idle = traded;
  idle.total_trades = 0;

  EXPECT_EQ(ExtractMetricScore(traded, ""), 12);
  EXPECT_EQ(ExtractMetricScore(traded, "total_return"), 12);
  EXPECT_EQ(ExtractMetricScore(traded, "whatever"), 12);
  EXPECT_EQ(ExtractMetricScore(traded, "sharpe"), 1.5);
  EXPECT_EQ(ExtractMetricScore(traded, "win_rate"), 60);
  EXPECT_EQ(ExtractMetricScore(traded, "max_drawdown"), -5);
  EXPECT_GT(ExtractMetricScore(traded, "max_drawdown"), ExtractMetricScore(deeper, "max_drawdown"));
  // An error or zero trades gives negative infinity whatever the metric.
  for (const char* m : {"total_return", "sharpe", "max_drawdown"}) {
    EXPECT_EQ(ExtractMetricScore(failed, m), -kInf);
    EXPECT_EQ(ExtractMetricScore(idle, m), -kInf);
  }
}

// ---- The Bayesian search -------------------------------------------------------------------

ParamComboRecord Scored(ParamCombo params, double ret) {
  // One trade, so the score is the return and not negative infinity.
  return ParamComboRecord{.params = std::move(params), .total_return = ret, .total_trades = 1};
}

// With eight records the pool holds max(1, 8 / 4) = 2 of them. The values 2.6, 4.5 and 1.2 are off
// the grid, so they show how the value nearest the anchor's is picked.
TEST(BayesianSearch, AnchorAmongTheBestQuarter) {
  const ParamValueLists lists{{"x", {1, 2, 3, 4, 5, 6, 7, 8}}, {"y", {0.5, 1.0, 1.5}}};
  // Eight records: the pool is the best two (scores 40 and 30). The 30 record lacks "y".
  const std::vector<ParamComboRecord> records = {
      Scored({{"x", 1}, {"y", 1.2}}, 5),   Scored({{"x", 2.6}, {"y", 1.2}}, 40), Scored({{"x", 3}, {"y", 1.2}}, 10),
      Scored({{"x", 4.5}}, 30),            Scored({{"x", 5}, {"y", 1.2}}, 20),   Scored({{"x", 6}, {"y", 1.2}}, 1),
      Scored({{"x", 7}, {"y", 1.2}}, 2),   Scored({{"x", 8}, {"y", 1.2}}, 3)};
  struct Case {
    uint64_t seed;
    ParamCombo want;
  } cases[] = {
      {1, {{"x", 3}, {"y", 1.0}}},  // anchor 40: both nearest (2.6 -> 3, 1.2 -> 1.0)
      {2, {{"x", 6}, {"y", 0.5}}},  // anchor 40: both draws at or above 0.7, uniform values
      {3, {{"x", 4}, {"y", 1.0}}},  // anchor 30: 4.5 ties 4 and 5, the first wins; "y" uniform
  };
  for (const Case& c : cases) {
    // A copy, because WeightedCombo sorts the list it is given.
    std::vector<ParamComboRecord> recs = records;
    ParamRng rng(c.seed);
    EXPECT_EQ(WeightedCombo(recs, lists, "total_return", rng), c.want) << c.seed;
    std::vector<double> order;
    for (const auto& r : recs) order.push_back(r.total_return);
    EXPECT_THAT(order, ElementsAre(40, 30, 20, 10, 5, 3, 2, 1));  // the caller's list is sorted
  }
}

// The score 100 - (x - 7)^2 - 10 (y - 1)^2 peaks at x=7, y=1. Trials with x=2 trade nothing and
// score negative infinity, and trials with x=9 fail.
TEST(BayesianSearch, FixedSeedLoop) {
  const ParamValueLists lists{{"x", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, {"y", {0.5, 1.0, 1.5}}};
  std::vector<ParamCombo> proposed;
  const ComboRunFn run = [&](const ParamCombo& c) -> Result<ParamComboRecord> {
    proposed.push_back(c);
    const double x = c.at("x"), y = c.at("y");
    ParamComboRecord r = Scored(c, 100 - (x - 7) * (x - 7) - 10 * (y - 1) * (y - 1));
    if (x == 2) r.total_trades = 0;
    if (x == 9) return Fail("engine says no");
    return r;
  };
  std::vector<int64_t> done;
  BayesianOutcome out = BayesianSearch(Context::Background(), lists, 10, "total_return", 7, run,
                                       [&](int64_t j, int64_t n, const ParamComboRecord&) {
                                         EXPECT_EQ(n, 10);
                                         done.push_back(j);
                                       });
  // Two random proposals (10 / 5), then eight from anchors.
  EXPECT_EQ(Names(proposed), (std::vector<std::string>{"x=6 y=0.5 ", "x=9 y=0.5 ", "x=6 y=1 ", "x=7 y=1 ",
                                                       "x=7 y=1.5 ", "x=8 y=1 ", "x=7 y=1 ", "x=7 y=1 ",
                                                       "x=7 y=1 ", "x=7 y=1 "}));
  // The peak was reached, so best holds it at exactly 100.
  EXPECT_EQ(out.best, (ParamCombo{{"x", 7}, {"y", 1.0}}));
  EXPECT_EQ(out.best_score, 100);
  // Progress is reported for every trial in order, including the failed second one.
  EXPECT_THAT(done, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
  ASSERT_EQ(out.records.size(), 10u);
  // The failed trial is kept with its combination and the error text.
  int failures = 0;
  for (const auto& r : out.records) {
    if (!r.error.empty()) {
      ++failures;
      EXPECT_EQ(r.error, "engine says no");
      EXPECT_EQ(r.params, (ParamCombo{{"x", 9}, {"y", 0.5}}));
    }
  }
  EXPECT_EQ(failures, 1);

  // With fewer than five trials only the first is random; a cancelled context runs nothing.
  proposed.clear();
  BayesianSearch(Context::Background(), lists, 3, "total_return", 7, run);
  EXPECT_EQ(proposed.size(), 3u);
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  // Cancelled before the first trial, the search proposes and runs nothing.
  EXPECT_TRUE(BayesianSearch(cancelled, lists, 3, "total_return", 7, run).records.empty());
}

// ---- Scans -----------------------------------------------------------------------------------

// One crypto symbol whose entries come from the bar's volume: the entry condition is
// "volume == buy.right", the exit "volume == 9". Prices are flat bars at 10 + day.
const char* kVolumeDoc = R"({
  "strategy_name": "volume lab",
  "components": {
    "indicators": [{"id": "ma", "type": "sma", "parameters": {"period": 5}}],
    "conditions": [
      {"id": "buy", "type": "compare", "parameters": {"left": "volume", "op": "==", "right": "2"}},
      {"id": "sell", "type": "compare", "parameters": {"left": "volume", "op": "==", "right": "9"}}
    ],
    "signals": {"entry": {"id": "entry", "type": "signal", "parameters": {"trigger_condition": "buy"}},
                "exit": {"id": "exit", "type": "signal", "parameters": {"trigger_condition": "sell"}}},
    "position_strategies": [{"id": "pos", "type": "fixed_position", "parameters": {"size": 50}}]
  }
})";

// Day 0 of the bars; the requests use days 1 to 10.
const SysSeconds kJan1 = FromUnix(1704067200);  // 2024-01-01T00:00:00Z

// Thirteen daily bars at 10 + day. Volume is 1000 except 1, 2 and 3 on days 1 to 3, and 9 on day
// 7. So buy.right k enters on day k for k from 1 to 3 and never for 4 or more, and every exit
// signals on day 7.
void AddVolumeBars(testing::MemoryMarketStore& store) {
  std::vector<data::Bar> bars;
  for (int d = 0; d <= 12; ++d) {
    const double px = 10 + d;
    double volume = 1000;
    if (d >= 1 && d <= 3) volume = d;  // day 1: volume 1, day 2: 2, day 3: 3
    if (d == 7) volume = 9;
    bars.push_back(data::Bar{.market_id = 3, .symbol = "A", .time = kJan1 + std::chrono::days(d), .open = px,
                             .high = px, .low = px, .close = px, .volume = volume, .amount = 1e6, .adj_factor = 1});
  }
  store.AddBars(data::BarKind::kDaily, bars);
}

// No search mode, metric or trials are set, so these requests scan the grid by total return.
ParamLabScanRequest VolumeRequest() {
  ParamLabScanRequest req;
  req.market_id = 3;
  req.symbols = {"A"};
  req.start_date = "2024-01-02";  // day 1
  req.end_date = "2024-01-11";    // day 10
  req.commission = 0.001;
  req.sdl_strategy = J(kVolumeDoc);
  return req;
}

// A mutex guards the list because grid workers call the progress function at once.
struct Progress {
  std::mutex mu;
  std::vector<std::pair<int64_t, int64_t>> calls;
  ParamLabProgressFn Fn() {
    return [this](int64_t done, int64_t total, const ParamComboRecord&) {
      std::lock_guard lock(mu);
      calls.emplace_back(done, total);
    };
  }
};

// Half the cash (100000) buys at the open after the entry signal and sells at 18 after the
// exit signal of day 7, commission 0.1 % a side: 0.5 * (18 / b * 0.999 / 1.001 - 1) * 100.
constexpr double kReturnBuy12 = 24.850149850149858;
// Signals on days 2 and 3 buy at 13 and 14, the next opens.
constexpr double kReturnBuy13 = 19.092446015522945;
constexpr double kReturnBuy14 = 14.157271300128457;

// Two ma.period values (5 and 100005) times four buy.right values make eight combinations; with
// the default run that is nine reports.
TEST(ParamLabScan, GridRanksKeepsTheDefaultAndReports) {
  testing::MemoryMarketStore store;
  AddVolumeBars(store);
  ParamLabRunner lab(store);
  ParamLabScanRequest req = VolumeRequest();
  // buy.right 1..4; ma.period 100005 is beyond the largest window, so those runs fail.
  req.param_ranges = {{"buy.right", {1, 4, 1}}, {"ma.period", {5, 100005, 100000}}};
  Progress progress;
  auto r = lab.RunScan(Context::Background(), progress.Fn(), req);
  ASSERT_TRUE(r) << r.error().message();

  EXPECT_EQ(r->experiment_type, "grid");
  EXPECT_EQ(r->metric, "total_return");
  EXPECT_EQ(r->param_grid, req.param_ranges);
  // Combination 4 never trades and scores negative infinity, yet it is kept and ranked last; only
  // runs that returned an error are dropped.
  ASSERT_EQ(r->results.size(), 4u);  // the four failed runs are left out
  const double want[] = {kReturnBuy12, kReturnBuy13, kReturnBuy14, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r->results[i].params, (ParamCombo{{"buy.right", static_cast<double>(i + 1)}, {"ma.period", 5}}));
    EXPECT_NEAR(r->results[i].total_return, want[i], 1e-9) << i;
    // A single winning trade gives a win rate of 100 %.
    EXPECT_EQ(r->results[i].total_trades, i < 3 ? 1 : 0);
    EXPECT_EQ(r->results[i].win_rate, i < 3 ? 100 : 0);
  }
  EXPECT_EQ(r->best_params, (ParamCombo{{"buy.right", 1}, {"ma.period", 5}}));
  EXPECT_NEAR(r->best_metric_value, kReturnBuy12, 1e-9);
  ASSERT_TRUE(r->default_metrics);
  EXPECT_TRUE(r->default_metrics->params.empty());  // the document as written: buy at 13
  EXPECT_NEAR(r->default_metrics->total_return, kReturnBuy13, 1e-9);

  // The default run first, then eight combinations in any order, each total 9.
  ASSERT_EQ(progress.calls.size(), 9u);
  // The default run always reports first, before any worker starts.
  EXPECT_EQ(progress.calls.front(), (std::pair<int64_t, int64_t>{1, 9}));
  std::set<int64_t> seen;
  for (const auto& [done, total] : progress.calls) {
    EXPECT_EQ(total, 9);
    seen.insert(done);
  }
  EXPECT_EQ(seen, (std::set<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

  const OJson j = ToJson(*r);
  std::vector<std::string> keys;
  // The keys come out in the order of the struct.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("experiment_type", "metric", "param_grid", "results", "best_params",
                                "best_metric_value", "default_metrics", "elapsed_ms"));
  // An empty error is left out of the record's JSON.
  EXPECT_FALSE(j["results"][0].contains("error"));
  // Values are written as doubles, even when they are whole.
  EXPECT_EQ(DumpJson(j["results"][0]["params"]), R"({"buy.right":1.0,"ma.period":5.0})");
}

// The unknown mode is echoed back as given while the grid runs. Neither 4 nor 5 trades, so best
// stays empty and 0, while the default run trades once.
TEST(ParamLabScan, NothingTradesAndUnknownMode) {
  testing::MemoryMarketStore store;
  AddVolumeBars(store);
  ParamLabRunner lab(store);
  ParamLabScanRequest req = VolumeRequest();
  req.search_mode = "sideways";
  req.param_ranges = {{"buy.right", {4, 5, 1}}};
  auto r = lab.RunScan(Context::Background(), nullptr, req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->experiment_type, "sideways");
  EXPECT_EQ(r->results.size(), 2u);
  EXPECT_TRUE(r->best_params.empty());
  EXPECT_EQ(r->best_metric_value, 0);
  ASSERT_TRUE(r->default_metrics);
  EXPECT_EQ(r->default_metrics->total_trades, 1);
}

TEST(ParamLabScan, Failures) {
  testing::MemoryMarketStore store;
  AddVolumeBars(store);
  ParamLabRunner lab(store);

  ParamLabScanRequest engine_form = VolumeRequest();
  // An engine-form document fails before any run is made.
  engine_form.sdl_strategy = J(R"({"name": "x", "indicators": [], "signals": {"entry": {"trigger_id": "c"}}})");
  auto r = lab.RunScan(Context::Background(), nullptr, engine_form);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("editor form"));

  ParamLabScanRequest bad_date = VolumeRequest();
  // February 30 fails the default run, and the error carries its prefix.
  bad_date.start_date = "2024-02-30";
  r = lab.RunScan(Context::Background(), nullptr, bad_date);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("default run: invalid start_date"));

  // Every mode fails with the limit error, and no progress is reported before it.
  for (const char* mode : {"grid", "random", "bayesian"}) {
    ParamLabScanRequest too_many = VolumeRequest();
    too_many.search_mode = mode;
    too_many.param_ranges = {{"buy.right", {1, 50, 1}}, {"ma.period", {1, 50, 1}}};
    Progress progress;
    r = lab.RunScan(Context::Background(), progress.Fn(), too_many);
    ASSERT_FALSE(r) << mode;
    EXPECT_EQ(r.error().message(), "param combinations 2500 exceed limit 2000");
    EXPECT_TRUE(progress.calls.empty());
  }

  // A context cancelled beforehand fails the default run itself.
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  r = lab.RunScan(cancelled, nullptr, VolumeRequest());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "default run: context canceled");
}

TEST(ParamLabScan, CancelledScanReturnsWhatItHas) {
  testing::MemoryMarketStore store;
  AddVolumeBars(store);
  ParamLabRunner lab(store);
  lab.scan_workers = 1;
  ParamLabScanRequest req = VolumeRequest();
  req.param_ranges = {{"buy.right", {1, 4, 1}}};
  Context ctx = Context::Background().WithCancel();
  int64_t reports = 0;
  auto r = lab.RunScan(
      ctx,
      [&](int64_t done, int64_t, const ParamComboRecord&) {
        ++reports;
        if (done == 2) ctx.Cancel();  // after the first combination
      },
      req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(reports, 2);
  ASSERT_EQ(r->results.size(), 4u);
  EXPECT_EQ(r->results[0].params, (ParamCombo{{"buy.right", 1}}));
  // Runs that never happened stay as default records with no error, so they are kept; they score
  // negative infinity and cannot displace buy.right 1.
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(r->results[i], ParamComboRecord{}) << i;  // never ran
  EXPECT_EQ(r->best_params, (ParamCombo{{"buy.right", 1}}));
}

TEST(ParamLabScan, RandomAndBayesianRunTheirTrials) {
  testing::MemoryMarketStore store;
  AddVolumeBars(store);
  ParamLabRunner lab(store);
  // A fixed seed makes the sample and the search repeat.
  lab.seed_source = [] { return uint64_t{5}; };
  ParamLabScanRequest req = VolumeRequest();
  // A 10 by 10 grid of 100 combinations, more than either trial count.
  req.param_ranges = {{"buy.right", {1, 10, 1}}, {"sell.right", {9, 18, 1}}};

  req.search_mode = "random";
  req.n_trials = 6;
  Progress random;
  auto r = lab.RunScan(Context::Background(), random.Fn(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->results.size(), 6u);
  // Six trials plus the default run.
  EXPECT_EQ(random.calls.size(), 7u);
  EXPECT_EQ(random.calls.front().second, 7);

  req.search_mode = "bayesian";
  req.n_trials = 0;  // 30
  Progress bayes;
  r = lab.RunScan(Context::Background(), bayes.Fn(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->experiment_type, "bayesian");
  EXPECT_EQ(r->results.size(), 30u);
  // The search runs on the caller's thread, so reports arrive in order from 1 to 31.
  ASSERT_EQ(bayes.calls.size(), 31u);
  for (size_t i = 0; i < bayes.calls.size(); ++i) {
    EXPECT_EQ(bayes.calls[i], (std::pair<int64_t, int64_t>{static_cast<int64_t>(i) + 1, 31}));
  }
  // Best first; the best score is the first result's (equal scores may have other params).
  EXPECT_EQ(r->best_metric_value, r->results.front().total_return);
  EXPECT_EQ(r->best_params.size(), 2u);
}

// Runs of one scan share one load of the bars, loaded with the longest warm-up any combination
// needs; each must come out as it does with bars of its own.
TEST(ParamLabScan, SharedBarsMatchOwnLoads) {
  testing::MemoryMarketStore store;
  for (int s = 0; s < 3; ++s) {
    testing::SyntheticBarsOptions o;
    o.market_id = 3;
    o.symbol = fmt::format("S{}", s);
    o.start = kJan1;
    o.count = 420;
    o.seed = 11 + s;
    o.adj_factor = 0;
    store.AddBars(data::BarKind::kDaily, testing::SyntheticBars(o));
  }
  ParamLabScanRequest req;
  req.market_id = 3;
  req.symbols = {"S0", "S1", "S2"};
  req.start_date = "2024-09-01";  // bar 244: a 205-bar average needs warm-up beyond the default 120
  req.end_date = "2025-02-20";
  req.sdl_strategy = J(R"({"components": {
    "indicators": [{"id": "fast", "type": "sma", "parameters": {"period": 5}},
                   {"id": "slow", "type": "sma", "parameters": {"period": 20}}],
    "conditions": [{"id": "up", "type": "crossover", "parameters": {"fast_line": "fast", "slow_line": "slow"}},
                   {"id": "down", "type": "crossunder", "parameters": {"fast_line": "fast", "slow_line": "slow"}}],
    "signals": {"entry": {"id": "e", "parameters": {"trigger_condition": "up"}},
                "exit": {"id": "x", "parameters": {"trigger_condition": "down"}}}}})");
  // fast 5, 10, 15 by slow 30, 130, 230 gives nine combinations. The slowest average asks the
  // shared load for the longest warm-up.
  req.param_ranges = {{"fast.period", {5, 15, 5}}, {"slow.period", {30, 230, 100}}};

  ParamLabRunner lab(store);
  // One worker and four workers must both match the runs that load their own bars.
  for (int workers : {1, 4}) {
    lab.scan_workers = workers;
    auto r = lab.RunScan(Context::Background(), nullptr, req);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->results.size(), 9u);
    int traded = 0;
    for (const ParamComboRecord& rec : r->results) {
      // RunCombo loads its own bars, and the whole record must match, not just the return.
      auto own = lab.RunCombo(Context::Background(), &rec.params, req);
      ASSERT_TRUE(own) << own.error().message();
      EXPECT_EQ(rec, *own) << workers << " " << Names({rec.params})[0];
      traded += rec.total_trades > 0;
    }
    EXPECT_GE(traded, 6);  // most combinations trade, so the comparison tells something
  }
}

TEST(ParamLabScan, RequestJson) {
  ParamLabScanRequest req;
  // "Market_ID" is read into market_id, by the engine's rules for matching keys.
  ASSERT_TRUE(FromJson(J(R"({"Market_ID": 3, "symbols": ["A"], "start_date": "2024-01-02",
    "sdl_strategy": {"components": {}}, "param_ranges": {"sma.period": {"min": 5, "max": 20, "step": 5}},
    "search_mode": "random", "n_trials": 4, "strategy_id": 9})"),
                       req));
  EXPECT_EQ(req.market_id, 3);
  EXPECT_EQ(req.param_ranges.at("sma.period"), (ParamRange{5, 20, 5}));
  EXPECT_EQ(req.n_trials, 4);
  EXPECT_EQ(req.sdl_strategy, J(R"({"components": {}})"));
  // A fractional trial count fails the read.
  EXPECT_FALSE(FromJson(J(R"({"n_trials": 2.5})"), req));
  EXPECT_EQ(req.n_trials, 4);  // a failed read leaves the request alone

  const OJson j = ToJson(req);
  // A non-zero strategy_id is written, while the empty strategy_name is left out.
  EXPECT_EQ(j["strategy_id"], 9);
  EXPECT_FALSE(j.contains("strategy_name"));
}

}  // namespace
}  // namespace tamor::backtest
