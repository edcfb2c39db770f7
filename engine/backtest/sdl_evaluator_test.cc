#include "engine/backtest/sdl_evaluator.h"

#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamor::backtest {
namespace {

using indicators::IndicatorDef;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

data::Bar Ohlcv(double open, double high, double low, double close, double volume = 1000,
                double amount = 10000) {
  data::Bar b;
  b.open = open;
  b.high = high;
  b.low = low;
  b.close = close;
  b.volume = volume;
  b.amount = amount;
  return b;
}
data::Bar Px(double close) { return Ohlcv(close, close, close, close); }

SDLIndicatorInst Ind(std::string id, std::string type, int64_t period) {
  return {std::move(id), IndicatorDef{.type = std::move(type), .period = period}};
}

SDLConditionDef Cmp(std::string id, std::string left_type, std::string op, double right,
                    std::string left_id = "") {
  return {.id = std::move(id), .type = "compare", .left_type = std::move(left_type),
          .left_id = std::move(left_id), .op = std::move(op), .right_type = "value",
          .right_val = right};
}

SDLLogicDef Node(std::string id, std::string type, std::vector<std::string> inputs) {
  return {.id = std::move(id), .type = std::move(type), .inputs = std::move(inputs)};
}

// One call of the bar protocol: 'W' warm-up, 'E' live evaluation, 'D' commit, 'B' both E and D
// (a daily bar).
struct Feed {
  char op;
  data::Bar bar;
};
std::vector<Feed> Daily(std::initializer_list<double> closes) {
  std::vector<Feed> out;
  for (double c : closes) out.push_back({'B', Px(c)});
  return out;
}
std::vector<Feed> Warm(double close) { return {{'W', Px(close)}}; }
std::vector<Feed> operator+(std::vector<Feed> a, const std::vector<Feed>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Feeds the calls and returns, for every live evaluation, the states of `ids` as one letter
// each: 'T' true, 'F' false (defined), 'U' undefined. Definedness is read through a "not" node
// appended per id: not(undefined) stays undefined, so (id, not id) tells the three apart.
std::vector<std::string> Trace(SDLStrategyDef doc, const std::vector<std::string>& ids,
                               const std::vector<Feed>& feed, IndicatorFactory build = nullptr) {
  for (const std::string& id : ids) doc.logic.push_back(Node("!" + id, "not", {id}));
  auto ev = build ? NewSDLEvaluator(doc, build) : NewSDLEvaluator(doc);
  EXPECT_TRUE(ev.has_value()) << (ev ? "" : ev.error().message());
  std::vector<std::string> out;
  if (!ev) return out;
  for (const Feed& f : feed) {
    if (f.op == 'W') ev->WarmupBar(f.bar);
    if (f.op == 'E' || f.op == 'B') {
      ev->EvalBar(f.bar);
      std::string s;
      for (const std::string& id : ids) {
        const bool t = ev->TriggerFired(id);
        const bool f_ = ev->TriggerFired("!" + id);
        s.push_back(t ? 'T' : f_ ? 'F' : 'U');
      }
      out.push_back(s);
    }
    if (f.op == 'D' || f.op == 'B') ev->DailyClose(f.bar);
  }
  return out;
}

// A three-line stand-in for a multi-line type (it reports itself as MACD's record): ready after
// one commit; the lines of the last bar it saw (live or committed) are close x 1, 2 and 3.
class FakeLines final : public indicators::Indicator {
 public:
  void DailyClose(double x) override {
    x_ = x;
    ++commits_;
  }
  double Next(double x) override {
    x_ = x;
    return Value();
  }
  bool Ready() const override { return commits_ >= 1; }
  double Value() const override { return Ready() ? x_ : indicators::kNaN; }
  indicators::LineKind Lines() const override { return indicators::LineKind::kMACD; }
  double LineAt(int i) const override { return x_ * (i + 1); }

 private:
  double x_ = 0;
  int commits_ = 0;
};

Result<std::unique_ptr<indicators::Indicator>> FakeFactory(const IndicatorDef& d) {
  if (d.type == "FAKE_LINES") return std::make_unique<FakeLines>();
  return indicators::Build(d);
}

TEST(SDLEvaluatorTest, FirstCallIsUndefinedWhateverTheBar) {
  SDLStrategyDef doc;
  doc.conditions = {Cmp("up", "close", ">", 10)};
  doc.signals.entry.trigger_id = "up";
  auto ev = NewSDLEvaluator(doc);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->EvalBar(Px(11)), (SDLSignalsFired{false, false}));
  EXPECT_EQ(ev->EvalBar(Px(11)), (SDLSignalsFired{true, false}));
  EXPECT_THAT(Trace(doc, {"up"}, Daily({11, 11})), ElementsAre("U", "T"));
}

TEST(SDLEvaluatorTest, CompareOperandsAndOperators) {
  // One warm-up bar closing at 10, then a live bar O 9 H 12 L 8 C 11, volume 1000, amount
  // 5000: pct_chg is 10.
  SDLStrategyDef doc;
  doc.indicators = {Ind("sma_5", "SMA", 5), Ind("sma_1", "SMA", 1)};
  struct Case {
    SDLConditionDef c;
    char want;
  };
  std::vector<Case> cases = {
      {Cmp("gt", "close", ">", 10), 'T'},
      {Cmp("gt_eq", "close", ">", 11), 'F'},
      {Cmp("ge", "close", ">=", 11), 'T'},
      {Cmp("lt", "open", "<", 9), 'F'},
      {Cmp("le", "volume", "<=", 1000), 'T'},
      {Cmp("eq", "high", "==", 12), 'T'},
      {Cmp("ne", "high", "!=", 12), 'F'},
      {Cmp("low", "low", ">=", 8), 'T'},
      {Cmp("amount", "amount", ">", 4999), 'T'},
      {Cmp("pct_lo", "pct_chg", ">", 9.99), 'T'},
      {Cmp("pct_hi", "pct_chg", "<", 10.01), 'T'},
      {Cmp("bad_op", "close", "=>", 10), 'U'},
      {Cmp("no_op", "close", "", 10), 'U'},
      {Cmp("turnover", "turnover_rate", ">", 0), 'U'},
      {Cmp("cap_type", "Close", ">", 0), 'U'},
      {Cmp("ind_close", "indicator", ">", 10, "Close"), 'T'},
      {Cmp("not_ready", "indicator", ">", 0, "sma_5"), 'U'},
      {Cmp("unknown_ref", "indicator", ">", 0, "nope"), 'U'},
  };
  // Multiplier: 0 means 1; otherwise it scales the right side.
  SDLConditionDef mult0 = Cmp("mult0", "close", ">", 10);
  mult0.right_multiplier = 0;
  cases.push_back({mult0, 'T'});
  SDLConditionDef mult2 = Cmp("mult2", "close", ">", 10);
  mult2.right_multiplier = 2;
  cases.push_back({mult2, 'F'});
  // Indicator against indicator, and a bar field on the right: SMA(1) equals the close.
  SDLConditionDef both = Cmp("ind_ind", "indicator", "==", 0, "sma_1");
  both.right_type = "indicator";
  both.right_id = "Close";
  cases.push_back({both, 'T'});
  SDLConditionDef field = Cmp("field_right", "value", "<", 0);
  field.left_val = 10.5;
  field.right_type = "close";
  cases.push_back({field, 'T'});
  SDLConditionDef right_not_ready = Cmp("right_not_ready", "close", ">", 0);
  right_not_ready.right_type = "indicator";
  right_not_ready.right_id = "sma_5";
  cases.push_back({right_not_ready, 'U'});

  std::vector<std::string> ids;
  std::string want;
  for (const Case& c : cases) {
    doc.conditions.push_back(c.c);
    ids.push_back(c.c.id);
    want.push_back(c.want);
  }
  const auto got = Trace(doc, ids, {{'W', Px(10)}, {'E', Ohlcv(9, 12, 8, 11, 1000, 5000)}});
  ASSERT_EQ(got.size(), 1u);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(got[0][i], want[i]) << ids[i];
}

TEST(SDLEvaluatorTest, CrossoverReadsThePreviousTable) {
  SDLStrategyDef doc;
  doc.indicators = {Ind("sma_2", "SMA", 2)};
  doc.conditions = {
      {.id = "over", .type = "crossover", .fast_id = "close", .slow_id = "open",
       .cross_type = "crossover"},
      {.id = "under", .type = "crossover", .fast_id = "Close", .slow_id = "Open",
       .cross_type = "crossunder"},
      {.id = "bad_type", .type = "crossover", .fast_id = "close", .slow_id = "open",
       .cross_type = "cross"},
      {.id = "unknown", .type = "crossover", .fast_id = "close", .slow_id = "nope",
       .cross_type = "crossover"},
      // SMA(2) has its first committed value after two commits, its first live one on bar 2.
      {.id = "sma", .type = "crossover", .fast_id = "close", .slow_id = "sma_2",
       .cross_type = "crossover"},
  };
  // close - open per bar: 0 (warm-up), 1, 0, -1, 0, 2. Over: previous <= 0 and now > 0;
  // under: previous >= 0 and now < 0; equal now is neither.
  const auto got = Trace(doc, {"over", "under", "bad_type", "unknown", "sma"},
                         {{'W', Ohlcv(10, 10, 10, 10)},
                          {'B', Ohlcv(10, 11, 10, 11)},
                          {'B', Ohlcv(11, 11, 11, 11)},
                          {'B', Ohlcv(12, 12, 11, 11)},
                          {'B', Ohlcv(11, 11, 11, 11)},
                          {'B', Ohlcv(11, 13, 11, 13)}});
  // sma_2: bar 1 live (10+11)/2 = 10.5 but no previous value -> U; bar 2: close 11 vs live
  // 11, previous 11 vs 10.5 -> (0.5 > 0) then 0: F; bar 3: 11 vs 11, prev 11 vs 11 -> F;
  // bar 4: 11 vs 11 -> F; bar 5: 13 vs 12, prev 11 vs 11 -> T.
  EXPECT_THAT(got, ElementsAre("TFUUU", "FFUUF", "FTUUF", "FFUUF", "TFUUT"));
}

TEST(SDLEvaluatorTest, PreviousTableHoldsTheLastLiveValuesBetweenCommits) {
  SDLStrategyDef doc;
  doc.conditions = {{.id = "over", .type = "crossover", .fast_id = "close", .slow_id = "open",
                     .cross_type = "crossover"}};
  // Two live calls in one bucket: the second compares against the first, not the commit.
  const auto got = Trace(doc, {"over"},
                         {{'W', Ohlcv(10, 10, 10, 10)},
                          {'E', Ohlcv(10, 11, 10, 11)},
                          {'E', Ohlcv(10, 11, 10, 11)},
                          {'D', Ohlcv(10, 10, 10, 10)},
                          {'E', Ohlcv(10, 11, 10, 11)}});
  EXPECT_THAT(got, ElementsAre("T", "F", "T"));
}

TEST(SDLEvaluatorTest, ThresholdBoundsAreStrict) {
  SDLStrategyDef doc;
  doc.conditions = {
      {.id = "between", .type = "threshold", .indicator_id = "close",
       .threshold_type = "between", .value = 30, .value2 = 70},
      {.id = "above", .type = "threshold", .indicator_id = "close", .threshold_type = "above",
       .value = 30},
      {.id = "below", .type = "threshold", .indicator_id = "close", .threshold_type = "below",
       .value = 70},
      {.id = "empty", .type = "threshold", .indicator_id = "close", .value = 30},
      {.id = "unknown", .type = "threshold", .indicator_id = "x", .threshold_type = "above"},
  };
  EXPECT_THAT(Trace(doc, {"between", "above", "below", "empty", "unknown"},
                    Warm(50) + Daily({30, 50, 70})),
              ElementsAre("FFTUU", "TTTUU", "FTFUU"));
}

TEST(SDLEvaluatorTest, RisingLooksBackIntoCommittedHistory) {
  SDLStrategyDef doc;
  doc.indicators = {Ind("sma_3", "SMA", 3)};
  doc.conditions = {
      {.id = "up5", .type = "rising", .indicator_id = " close ", .lookback = 5},
      {.id = "down5", .type = "rising", .indicator_id = "close", .lookback = 5,
       .direction = " Falling "},
      {.id = "odd", .type = "rising", .indicator_id = "close", .lookback = 5,
       .direction = "sideways"},
      // SMA(3) has no committed value until the third commit; NaNs are not kept.
      {.id = "sma", .type = "rising", .indicator_id = "sma_3", .lookback = 3},
      {.id = "zero", .type = "rising", .indicator_id = "volume", .lookback = 5, .min_pct = 1},
      {.id = "zero_plain", .type = "rising", .indicator_id = "volume", .lookback = 5},
  };
  // Volumes 0, 1, 1, 1, 1 committed; live volume 5.
  std::vector<Feed> feed = {{'W', Ohlcv(1, 1, 1, 1, 0)}, {'W', Ohlcv(2, 2, 2, 2, 1)},
                            {'W', Ohlcv(3, 3, 3, 3, 1)}, {'W', Ohlcv(4, 4, 4, 4, 1)},
                            {'B', Ohlcv(5, 5, 5, 5, 1)}, {'E', Ohlcv(6, 6, 6, 6, 5)}};
  // Bar 5: four committed closes -> U; sma_3 holds only avg(1..3) and avg(2..4) -> U. Bar 6:
  // a = 1 (five commits back), x = 6: up T, down F; sma_3 live avg(4,5,6) = 5 against
  // avg(1,2,3) = 2: T; volume a = 0: with min_pct the node is false and defined, without it
  // 0 < 5 is true.
  EXPECT_THAT(Trace(doc, {"up5", "down5", "odd", "sma", "zero", "zero_plain"}, feed),
              ElementsAre("UUUUUU", "TFUTFT"));
}

TEST(SDLEvaluatorTest, RisingMinPctIsInclusive) {
  SDLStrategyDef doc;
  doc.conditions = {
      {.id = "up", .type = "rising", .indicator_id = "close", .direction = "UP", .min_pct = 1},
      {.id = "down", .type = "rising", .indicator_id = "close", .lookback = -3,
       .direction = "down", .min_pct = 1},
  };
  // Committed 100 each time; live 100.5 (+0.5%), 101 (+1%), 99 (-1%).
  EXPECT_THAT(Trace(doc, {"up", "down"},
                    {{'W', Px(100)}, {'E', Px(100.5)}, {'E', Px(101)}, {'E', Px(99)}}),
              ElementsAre("FF", "TF", "FT"));
}

TEST(SDLEvaluatorTest, CommittedPctChgIsTheChangeAgainstThePreviousCommit) {
  // The previous table's "pct_chg" after a daily bar is its change against the committed
  // close before it (10% for 10 -> 11), not against the live close a moment before (0%).
  SDLStrategyDef doc;
  doc.conditions = {
      {.id = "down", .type = "rising", .indicator_id = "pct_chg", .direction = "down"},
      {.id = "cross", .type = "crossover", .fast_id = "pct_chg", .slow_id = "sma_1",
       .cross_type = "crossunder"},
  };
  doc.indicators = {Ind("sma_1", "SMA", 1)};
  // Warm-up 10 (no earlier commit: NaN, not kept). Bar 11: live +10%, no history -> U; the
  // crossover's previous pct_chg is NaN -> U. Bar 11.55: live +5% against committed +10%:
  // falling -> T. Crossunder: previous 10 - 11 < 0 -> F.
  EXPECT_THAT(Trace(doc, {"down", "cross"}, Warm(10) + Daily({11, 11.55})),
              ElementsAre("UU", "TF"));
  // A crossunder that only a real committed change gives: previous +10% against a volume of
  // 5 (above), live +5% against 6 (below). A 0% commit would start below and never cross.
  doc.conditions[1].slow_id = "volume";
  EXPECT_THAT(Trace(doc, {"cross"},
                    {{'W', Ohlcv(10, 10, 10, 10, 5)},
                     {'B', Ohlcv(11, 11, 11, 11, 5)},
                     {'E', Ohlcv(11.55, 11.55, 11.55, 11.55, 6)}}),
              ElementsAre("U", "T"));
}

TEST(SDLEvaluatorTest, KleeneLogic) {
  SDLStrategyDef doc;
  doc.conditions = {Cmp("t", "close", ">", 0), Cmp("f", "close", "<", 0),
                    Cmp("u", "close", "", 0)};
  struct Case {
    SDLLogicDef node;
    char want;
  };
  const std::vector<Case> cases = {
      {Node("and_tt", "and", {"t", "t"}), 'T'},    {Node("and_tf", "and", {"t", "f"}), 'F'},
      {Node("and_fu", "and", {"u", "f"}), 'F'},    {Node("and_tu", "and", {"t", "u"}), 'U'},
      {Node("and_uu", "and", {"u", "u"}), 'U'},    {Node("or_tu", "or", {"u", "t"}), 'T'},
      {Node("or_fu", "or", {"f", "u"}), 'U'},      {Node("or_ff", "or", {"f", "f"}), 'F'},
      {Node("not_u", "not", {"u"}), 'U'},          {Node("not_t", "not", {"t"}), 'F'},
      {Node("not_first", "not", {"f", "t"}), 'T'}, {Node("and_none", "and", {}), 'U'},
      {Node("or_none", "or", {}), 'U'},            {Node("not_none", "not", {}), 'U'},
      {Node("and_missing", "and", {"t", "zz"}), 'U'},
      {Node("or_missing", "or", {"t", "zz"}), 'T'},
      {Node("upper", "AND", {"t"}), 'U'},          {Node("xor", "xor", {"t", "f"}), 'U'},
  };
  std::vector<std::string> ids;
  std::string want;
  for (const Case& c : cases) {
    doc.logic.push_back(c.node);
    ids.push_back(c.node.id);
    want.push_back(c.want);
  }
  EXPECT_THAT(Trace(doc, ids, {{'W', Px(1)}, {'E', Px(1)}}), ElementsAre(want));
}

TEST(SDLEvaluatorTest, LaterLogicNodesAreReadFromThePreviousCall) {
  SDLStrategyDef doc;
  doc.conditions = {Cmp("c", "close", ">", 10)};
  // "a" copies "b", which comes after it, so it sees b's result of the call before.
  doc.logic = {Node("a", "and", {"b"}), Node("b", "not", {"c"})};
  doc.signals.entry.trigger_id = "a";
  doc.signals.exit.trigger_id = "b";
  EXPECT_THAT(Trace(doc, {"c", "b", "a"}, Warm(10) + Daily({11, 9, 11, 11})),
              ElementsAre("TFU", "FTF", "TFT", "TFF"));
  auto ev = NewSDLEvaluator(doc);
  ASSERT_TRUE(ev);
  ev->WarmupBar(Px(10));
  EXPECT_EQ(ev->EvalBar(Px(9)), (SDLSignalsFired{false, true}));
  EXPECT_EQ(ev->EvalBar(Px(9)), (SDLSignalsFired{true, true}));
  EXPECT_TRUE(ev->TriggerFired("a"));
  EXPECT_FALSE(ev->TriggerFired("c"));
  EXPECT_FALSE(ev->TriggerFired(""));
  EXPECT_FALSE(ev->TriggerFired("zz"));
}

TEST(SDLEvaluatorTest, EmptyTriggerNeverFiresEvenWhenANodeHasAnEmptyId) {
  // An editor component without an id becomes a node with an empty id, and a document
  // without signals has empty triggers: the two must not meet. Logic inputs still see it.
  SDLStrategyDef doc;
  doc.conditions = {Cmp("", "close", ">", 0)};
  doc.logic = {Node("l", "and", {""})};
  auto ev = NewSDLEvaluator(doc);
  ASSERT_TRUE(ev);
  ev->WarmupBar(Px(1));
  EXPECT_EQ(ev->EvalBar(Px(1)), (SDLSignalsFired{false, false}));
  EXPECT_TRUE(ev->TriggerFired("l"));
  EXPECT_FALSE(ev->TriggerFired(""));
  doc.signals = {.entry = {"l"}, .exit = {"l"}};
  auto named = NewSDLEvaluator(doc);
  ASSERT_TRUE(named);
  named->WarmupBar(Px(1));
  EXPECT_EQ(named->EvalBar(Px(1)), (SDLSignalsFired{true, true}));
}

TEST(SDLEvaluatorTest, SequenceAdvancesOneStagePerCall) {
  SDLStrategyDef doc;
  doc.conditions = {Cmp("c1", "close", ">", 0), Cmp("c2", "close", ">", 0)};
  doc.logic = {Node("s", "sequence", {"c1", "c2"})};
  doc.logic[0].reset_on_timeout = true;
  // Both stages true on every bar: advance, fire, start over.
  EXPECT_THAT(Trace(doc, {"s"}, Warm(1) + Daily({1, 1, 1, 1})),
              ElementsAre("F", "T", "F", "T"));
  // Two live calls in one bucket advance two stages.
  EXPECT_THAT(Trace(doc, {"s"}, {{'W', Px(1)}, {'E', Px(1)}, {'E', Px(1)}}),
              ElementsAre("F", "T"));
  // A stage that names no node waits undefined; an empty stage list is undefined.
  doc.logic = {Node("s", "sequence", {"c1", "zz"}), Node("e", "sequence", {})};
  EXPECT_THAT(Trace(doc, {"s", "e"}, Warm(1) + Daily({1, 1, 1})),
              ElementsAre("FU", "UU", "UU"));
}

TEST(SDLEvaluatorTest, SequenceTimeOutsCountCommittedBuckets) {
  // Stage 1 waits for close == 1, stage 2 for close == 2, with a time-out of 2 buckets.
  SDLStrategyDef doc;
  doc.conditions = {Cmp("c1", "close", "==", 1), Cmp("c2", "close", "==", 2)};
  SDLLogicDef s{.id = "s", .type = "sequence",
                .stages = {{"c1", 0}, {"c2", 2}}, .reset_on_timeout = true};
  doc.logic = {s};
  const auto run = [&](const std::vector<Feed>& f) { return Trace(doc, {"s"}, f); };
  const std::vector<Feed> warm = Warm(5);
  // Met on the second bucket after it was reached: fires.
  EXPECT_THAT(run(warm + Daily({1, 3, 2})), ElementsAre("F", "F", "T"));
  // Not met by then: back at stage 1 at the close of the second bucket.
  EXPECT_THAT(run(warm + Daily({1, 3, 3, 2, 1, 2})),
              ElementsAre("F", "F", "F", "F", "F", "T"));
  // The first stage never times out.
  EXPECT_THAT(run(warm + Daily({3, 3, 3, 3, 1, 2})),
              ElementsAre("F", "F", "F", "F", "F", "T"));
  // Buckets, not calls: five live calls in the bucket after stage 1 count once.
  EXPECT_THAT(run(warm + Daily({1}) +
                  std::vector<Feed>{{'E', Px(3)}, {'E', Px(3)}, {'E', Px(3)}, {'E', Px(3)},
                                    {'E', Px(3)}, {'D', Px(3)}, {'E', Px(2)}}),
              ElementsAre("F", "F", "F", "F", "F", "F", "T"));

  // Without reset the time-out abandons the sequence for good.
  doc.logic[0].reset_on_timeout = false;
  EXPECT_THAT(run(warm + Daily({1, 3, 3, 2, 1, 2})),
              ElementsAre("F", "F", "F", "U", "U", "U"));

  // Stages from "inputs" take their time-outs from "n"; a stage entry still wins for its
  // index, and negative counts never time out.
  doc.logic = {{.id = "s", .type = "sequence", .inputs = {"c1", "c2"}, .n = 1,
                .reset_on_timeout = true}};
  EXPECT_THAT(run(warm + Daily({1, 3, 2, 1, 2})), ElementsAre("F", "F", "F", "F", "T"));
  doc.logic[0].stages = {{"x", 0}, {"y", -1}};
  EXPECT_THAT(run(warm + Daily({1, 3, 3, 3, 2})), ElementsAre("F", "F", "F", "F", "T"));
}

TEST(SDLEvaluatorTest, LineReferencesAndTheirPreviousValues) {
  // The fake's lines are close x 1 (".macd", ".dif"), x 2 (".signal", ".dea"), x 3 (".hist").
  SDLStrategyDef doc;
  doc.indicators = {{"m", IndicatorDef{.type = "FAKE_LINES"}}, Ind("sma", "SMA", 1)};
  auto threshold = [](std::string id, std::string ref, double v) {
    return SDLConditionDef{.id = std::move(id), .type = "threshold",
                           .indicator_id = std::move(ref), .threshold_type = "above",
                           .value = v};
  };
  auto cross = [](std::string id, std::string ref) {
    return SDLConditionDef{.id = std::move(id), .type = "crossover", .fast_id = std::move(ref),
                           .slow_id = "Close", .cross_type = "crossover"};
  };
  doc.conditions = {
      threshold("hist", "m.hist", 29),           // 30 on a close of 10
      threshold("histogram", "m.histogram", 29),  // an alias: served by the instance
      threshold("signal", " m.Signal ", 19),      // trimmed, case-folded by the line lookup
      threshold("dot", "m.", 9.5),                // a trailing dot: the id alone
      threshold("foo", "m.foo", 9.5),             // unknown line: Value()
      threshold("sma_line", "sma.upper", 9.5),    // single-line type: Value()
      cross("x_hist", "m.hist"),
      cross("x_histogram", "m.histogram"),        // no previous value for an alias
      cross("x_sma_line", "sma.upper"),
      {.id = "r_histogram", .type = "rising", .indicator_id = "m.histogram"},
  };
  // Close 10 is committed, then a live 10 (lines 10, 20, 30) and a live 5 (5, 10, 15).
  // "r_histogram" keeps committed values through the instance: 30 on the first commit.
  EXPECT_THAT(Trace(doc,
                    {"hist", "histogram", "signal", "dot", "foo", "sma_line", "x_hist",
                     "x_histogram", "x_sma_line", "r_histogram"},
                    {{'W', Px(10)}, {'E', Px(10)}, {'E', Px(5)}}, &FakeFactory),
              ElementsAre("TTTTTTFUUF", "FFFFFFFUUF"));
}

TEST(SDLEvaluatorTest, MACDLineAliasHasALiveButNoPreviousValue) {
  SDLStrategyDef doc;
  doc.indicators = {{"macd_1", {.type = "MACD", .fast = 2, .slow = 3, .signal = 2}}};
  SDLConditionDef same = Cmp("same", "indicator", "==", 0, "macd_1.histogram");
  same.right_type = "indicator";
  same.right_id = "macd_1.hist";
  doc.conditions = {
      same,
      {.id = "x_alias", .type = "crossover", .fast_id = "macd_1.histogram", .slow_id = "Close",
       .cross_type = "crossover"},
      {.id = "x_key", .type = "crossover", .fast_id = "macd_1.hist", .slow_id = "Close",
       .cross_type = "crossover"},
  };
  // Ready after four commits; the histogram stays far below a close above 10.
  std::vector<Feed> feed;
  for (double c : {10, 11, 12, 11, 13, 12, 14, 13}) feed.push_back({'W', Px(c)});
  feed.push_back({'E', Px(15)});
  EXPECT_THAT(Trace(doc, {"same", "x_alias", "x_key"}, feed), ElementsAre("TUF"));
}

TEST(SDLEvaluatorTest, IndicatorSnapshotKeys) {
  SDLStrategyDef doc;
  // A later duplicate id replaces the earlier instance.
  doc.indicators = {Ind("a", "SMA", 1), Ind("a", "SMA", 2), {"m", {.type = "FAKE_LINES"}}};
  auto ev = NewSDLEvaluator(doc, &FakeFactory);
  ASSERT_TRUE(ev);
  ev->WarmupBar(Ohlcv(9, 11, 8, 10, 100, 1000));
  EXPECT_TRUE(ev->IndicatorSnapshot().empty());  // nothing live yet
  ev->EvalBar(Ohlcv(10, 21, 10, 20, 200, 4000));
  const auto snap = ev->IndicatorSnapshot();
  std::vector<std::string> keys;
  for (const auto& [k, v] : snap) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("Close", "High", "Low", "Open", "Volume", "a", "amount", "m",
                                "m.dea", "m.dif", "m.hist", "m.macd", "m.signal", "pct_chg"));
  EXPECT_EQ(snap.at("a"), 15);  // SMA(2) of 10 and 20
  EXPECT_EQ(snap.at("Close"), 20);
  EXPECT_EQ(snap.at("Open"), 10);
  EXPECT_EQ(snap.at("High"), 21);
  EXPECT_EQ(snap.at("Low"), 10);
  EXPECT_EQ(snap.at("Volume"), 200);
  EXPECT_EQ(snap.at("amount"), 4000);
  EXPECT_EQ(snap.at("pct_chg"), 100);
  EXPECT_EQ(snap.at("m.hist"), 60);
  EXPECT_EQ(snap.at("m.dea"), 40);

  // Not-ready instances are NaN under every key; an indicator named like a lower-case bar
  // key is shadowed by the bar's value.
  doc.indicators = {{"m", {.type = "FAKE_LINES"}}, Ind("close", "SMA", 3)};
  auto fresh = NewSDLEvaluator(doc, &FakeFactory);
  ASSERT_TRUE(fresh);
  fresh->EvalBar(Px(7));
  const auto s2 = fresh->IndicatorSnapshot();
  EXPECT_TRUE(std::isnan(s2.at("m")));
  EXPECT_TRUE(std::isnan(s2.at("m.hist")));
  EXPECT_TRUE(std::isnan(s2.at("pct_chg")));
  EXPECT_FALSE(s2.contains("close"));
  EXPECT_EQ(s2.size(), 13u);
}

TEST(SDLEvaluatorTest, WarmupSizing) {
  struct Case {
    std::vector<SDLIndicatorInst> inds;
    int64_t lookback;  // of one rising condition, 0 for none
    int64_t warmup, needed;
  };
  const std::vector<Case> cases = {
      {{}, 0, 30, 120},
      {{Ind("s", "SMA", 50)}, 0, 50, 120},
      {{Ind("s", "SMA", 200), Ind("e", "EMA", 20)}, 0, 200, 210},
      {{Ind("s", "SMA", 20)}, 150, 150, 160},
      // Fast and slow count even where the type does not read them.
      {{{"e", {.type = "EMA", .period = 10, .fast = 115}}}, 0, 115, 125},
      {{{"e", {.type = "EMA", .period = 10, .slow = 111}}}, 0, 111, 121},
      {{Ind("s", "SMA", 20)}, -4, 30, 120},
  };
  for (const Case& c : cases) {
    SDLStrategyDef doc;
    doc.indicators = c.inds;
    if (c.lookback != 0) {
      doc.conditions = {{.id = "r", .type = "rising", .indicator_id = "s",
                         .lookback = c.lookback}};
    }
    auto ev = NewSDLEvaluator(doc);
    ASSERT_TRUE(ev) << ev.error().message();
    EXPECT_EQ(ev->IndicatorWarmup(), c.warmup) << c.needed;
    EXPECT_EQ(ev->WarmupNeeded(), c.needed);
  }
}

TEST(SDLEvaluatorTest, ConstructionErrors) {
  SDLStrategyDef doc;
  doc.indicators = {Ind("s", "SMA", 5), Ind("bad", "FOO", 5)};
  auto ev = NewSDLEvaluator(doc);
  ASSERT_FALSE(ev);
  EXPECT_EQ(ev.error().message(), "unknown indicator type: FOO");

  doc.indicators = {Ind("big", "SMA", kMaxEvaluatorWindow + 1)};
  ev = NewSDLEvaluator(doc);
  ASSERT_FALSE(ev);
  EXPECT_EQ(ev.error().message(), "indicator \"big\": period 100001 is above the limit of 100000 bars");

  doc.indicators = {{"e", {.type = "EMA", .slow = int64_t{1} << 62}}};
  ev = NewSDLEvaluator(doc);
  ASSERT_FALSE(ev);
  EXPECT_THAT(ev.error().message(), HasSubstr("indicator \"e\": slow"));

  doc.indicators = {Ind("s", "SMA", kMaxEvaluatorWindow)};
  doc.conditions = {{.id = "r1", .type = "rising", .indicator_id = "s",
                     .lookback = kMaxEvaluatorWindow + 1}};
  ev = NewSDLEvaluator(doc);
  ASSERT_FALSE(ev);
  EXPECT_EQ(ev.error().message(),
            "condition \"r1\": lookback 100001 is above the limit of 100000 bars");

  doc.conditions[0].lookback = kMaxEvaluatorWindow;
  ev = NewSDLEvaluator(doc);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->WarmupNeeded(), kMaxEvaluatorWindow + 10);

  // 500 indicators are built; one more is refused before any is made.
  SDLStrategyDef many;
  for (int i = 0; i < 500; ++i) many.indicators.push_back(Ind("sma_" + std::to_string(i), "SMA", 100000));
  ASSERT_TRUE(NewSDLEvaluator(many));
  many.indicators.push_back(Ind("one_more", "SMA", 3));
  ev = NewSDLEvaluator(many);
  ASSERT_FALSE(ev);
  EXPECT_EQ(ev.error().message(), "too many indicators (max 500)");

  auto ex = NewSDLEvaluatorExport(SDLStrategyDef{.indicators = {Ind("bad", "FOO", 1)}});
  ASSERT_FALSE(ex);
  EXPECT_EQ(ex.error().message(), "unknown indicator type: FOO");
}

TEST(SDLEvaluatorTest, ExportForwards) {
  SDLStrategyDef doc;
  doc.indicators = {Ind("sma_2", "SMA", 2)};
  doc.conditions = {{.id = "x", .type = "crossover", .fast_id = "close", .slow_id = "sma_2",
                     .cross_type = "crossover"}};
  doc.signals.entry.trigger_id = "x";
  auto ex = NewSDLEvaluatorExport(doc);
  ASSERT_TRUE(ex);
  ex->WarmupBar(Px(10));
  ex->WarmupBar(Px(10));
  // SMA(2) live (10 + 12) / 2 = 11 under a close of 12, previous 10 vs 10: a cross.
  EXPECT_EQ(ex->EvalBar(Px(12)), (SDLSignalsFired{true, false}));
  EXPECT_EQ(ex->IndicatorValues().at("sma_2"), 11);
  ex->DailyClose(Px(12));
  EXPECT_EQ(ex->EvalBar(Px(13)), (SDLSignalsFired{false, false}));
}

}  // namespace
}  // namespace tamor::backtest
