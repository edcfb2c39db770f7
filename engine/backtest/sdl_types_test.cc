/*
 * Checks the strategy document decoder and its companions. Documents in the engine form and in the
 * editor form, which has a "components" key, are decoded into SDLStrategyDef and turned back into
 * engine-form JSON by ToJson, then compared with hand-written expectations. Further tests cover
 * the encode/decode round trip, key order, the parameter-map shapes, failed decodes leaving the
 * target as it was, clone independence and clone failure on non-finite numbers, the position size
 * override, and the text number readers. FormCases is shared by several tests, and its last case,
 * the full editor document, also serves the clone and key-order tests.
 */
#include "engine/backtest/sdl_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tamor::backtest {
namespace {

using ::testing::HasSubstr;

// Records a test failure when the text does not parse and returns a default Json, so the calling
// test keeps running and fails later on the comparison.
Json J(std::string_view text) {
  auto j = ParseJson(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j.value_or(Json());
}

// Decodes into a fresh default def. On failure the message is attached to the expectation and the
// def, left default, is still returned.
SDLStrategyDef Decode(std::string_view text) {
  SDLStrategyDef d;
  auto st = DecodeSDLStrategy(text, d);
  // error() is only read when st holds no value, so a successful decode never touches it.
  EXPECT_TRUE(st.has_value()) << text << ": " << (st ? "" : st.error().message());
  return d;
}

// The engine form of an empty document, with the position filled in by the caller.
constexpr char kDefZero[] =
    R"({"type":"","period":0,"fast":0,"slow":0,"signal":0,"k_mult":0,"k_period":0,
        "d_period":0,"af_step":0,"af_max":0,"p2":0,"p3":0,"annual_days":0})";

// Builds the expected engine form of one indicator def as text, so it can be spliced into the
// larger expected strings. It starts from kDefZero so every field is present, sets the type, then
// overlays each key of fields. For example, Def("RSI", {"period":14}) is all zeros except type
// "RSI" and period 14.
std::string Def(std::string_view type, std::string_view fields) {
  Json d = J(kDefZero);
  d["type"] = type;
  const Json extra = J(fields);
  for (auto it = extra.begin(); it != extra.end(); ++it) d[it.key()] = it.value();
  return d.dump();
}

// One decode case: a label for SCOPED_TRACE, the input document and the engine form it must
// produce.
struct FormCase {
  const char* label;
  const char* input;
  std::string engine;  // the expected engine form, as JSON
};

// Documents in both forms and the engine form each decodes to. Expected texts are written out
// by hand from the document rules.
std::vector<FormCase> FormCases() {
  // The expectations show a null "components" keeping the engine form with an empty position,
  // while an empty components object gives the editor default position_fixed at 0.3. Engine keys
  // match in any case, with an exact match winning ("name" over "Name"). In the editor form, MA
  // becomes SMA, macd parameters are renamed to fast and slow, cross_over becomes crossover, and
  // "bb.upper" becomes an indicator operand. The non-string input 5 is dropped, size 20 becomes
  // position_pct 0.2, and stop_loss "5" becomes stop_loss_pct 5.
  return {
      {"null components selects the engine form", R"({"components": null, "name": "A"})",
       R"({"name":"A","indicators":[],"conditions":[],"logic":[],
           "signals":{"entry":{"trigger_id":""},"exit":{"trigger_id":""}},
           "position":{"type":"","params":{}}})"},
      {"empty components selects the editor form", R"({"components": {}, "strategy_name": "B"})",
       R"({"name":"B","indicators":[],"conditions":[],"logic":[],
           "signals":{"entry":{"trigger_id":""},"exit":{"trigger_id":""}},
           "position":{"type":"position_fixed","params":{"position_pct":0.3}}})"},
      {"engine form, keys in any case, unknown keys ignored, nulls leave zero",
       R"({"Name": "E", "extra": [1, 2], "name": "exact wins",
           "INDICATORS": [{"id": "rsi_1", "def": {"TYPE": "RSI", "period": 14, "junk": 1}}],
           "conditions": [{"id": "c1", "type": "compare", "left_type": "indicator",
                           "left_id": "rsi_1", "operator": "<", "right_type": "value",
                           "right_value": 30.5, "right_multiplier": null, "lookback": 3}],
           "logic": [{"id": "l1", "type": "and", "inputs": ["c1", "c2"], "n": null}],
           "signals": {"entry": {"trigger_id": "l1"}, "exit": null},
           "position": {"type": "position_pyramid", "params": {"level_count": 3, "x": "y"}},
           "universe": [{"field_id": "price", "params": {"min": "1"}}]})",
       std::string(R"({"name":"exact wins","indicators":[{"id":"rsi_1","def":)") +
           Def("RSI", R"({"period":14})") +
           R"(}],"conditions":[{"id":"c1","type":"compare","left_type":"indicator",
              "left_id":"rsi_1","left_value":0,"operator":"<","right_type":"value",
              "right_id":"","right_value":30.5,"right_multiplier":0,"fast_id":"",
              "slow_id":"","cross_type":"","indicator_id":"","threshold_type":"",
              "value":0,"value2":0,"lookback":3,"direction":"","min_pct":0}],
              "logic":[{"id":"l1","type":"and","inputs":["c1","c2"],"n":0,
                        "reset_on_timeout":false}],
              "signals":{"entry":{"trigger_id":"l1"},"exit":{"trigger_id":""}},
              "position":{"type":"position_pyramid","params":{"level_count":3,"x":"y"}}})"},
      {"logic reset defaults: sequence in any case true, kept false, other kinds false",
       R"({"logic": [{"id": "s", "type": "Sequence", "inputs": ["a", "b"],
                      "stages": [{"condition_id": "a", "timeout_bars": 4}]},
                     {"id": "s2", "type": "sequence", "reset_on_timeout": false},
                     {"id": "a", "type": "and", "reset_on_timeout": true}]})",
       R"({"name":"","indicators":[],"conditions":[],
           "logic":[{"id":"s","type":"Sequence","inputs":["a","b"],"n":0,
                     "stages":[{"condition_id":"a","timeout_bars":4}],"reset_on_timeout":true},
                    {"id":"s2","type":"sequence","inputs":[],"n":0,"reset_on_timeout":false},
                    {"id":"a","type":"and","inputs":[],"n":0,"reset_on_timeout":false}],
           "signals":{"entry":{"trigger_id":""},"exit":{"trigger_id":""}},
           "position":{"type":"","params":{}}})"},
      {"market trend: tri-state enabled, raw components, empty keys left out",
       R"({"name": "T", "market_trend": {"enabled": false, "index_symbols": ["000300.SH", " x "],
           "index_market_id": 1, "preset": "custom", "params": {},
           "components": {"indicators": [{"id": "m", "type": "ma"}]}}})",
       R"({"name":"T","indicators":[],"conditions":[],"logic":[],
           "signals":{"entry":{"trigger_id":""},"exit":{"trigger_id":""}},
           "position":{"type":"","params":{}},
           "market_trend":{"enabled":false,"index_symbols":["000300.SH"," x "],
                           "index_market_id":1,"preset":"custom",
                           "components":{"indicators":[{"id":"m","type":"ma"}]}}})"},
      {"editor form: every layer, the three parameter shapes, universe and meta ignored",
       R"({"strategy_name": "Golden", "strategy_type": "quant",
           "universe": [{"field_id": "exclude_st", "params": {"enabled": true}}],
           "meta": {"category": "trend"},
           "market_trend": {"index_symbol": "000300.SH", "ma_window": 60},
           "components": {
             "indicators": [
               {"id": "ma5", "type": "MA", "name": "short", "parameters": {"period": "5"}},
               {"id": "macd_1", "type": "macd",
                "parameters": [{"name": "fast_period", "value": 12},
                               {"name": "slow_period", "default": 26},
                               {"name": "", "value": 1}, {"value": 3}, 7]},
               {"id": "bb", "type": "boll", "parameters": null}],
             "conditions": [
               {"id": "c1", "type": "cross_over",
                "parameters": {"fast_line": "ma5", "slow_line": "macd_1.signal"}},
               {"id": "c2", "type": "compare",
                "parameters": {"left": "Close", "op": ">", "right": "bb.upper"}}],
             "logics": [{"id": "l1", "type": "logic_and",
                         "parameters": {"input_conditions": ["c1", 5, "c2"]}}],
             "signals": {"entry": {"id": "e", "type": "signal_entry",
                                   "parameters": {"trigger_condition": "l1",
                                                  "direction": "long"}},
                         "exit": null},
             "position_strategies": [
               {"id": "p1", "type": "fixed_position", "parameters": {"size": 20}},
               {"id": "p2", "type": "stop_loss",
                "parameters": {"type": "percent", "value": "5"}}]}})",
       std::string(R"({"name":"Golden","indicators":[{"id":"ma5","def":)") +
           Def("SMA", R"({"period":5})") + R"(},{"id":"macd_1","def":)" +
           Def("MACD", R"({"fast":12,"slow":26})") + R"(},{"id":"bb","def":)" +
           Def("BOLLINGER", "{}") +
           R"(}],"conditions":[
              {"id":"c1","type":"crossover","left_type":"","left_id":"","left_value":0,
               "operator":"","right_type":"","right_id":"","right_value":0,
               "right_multiplier":0,"fast_id":"ma5","slow_id":"macd_1.signal",
               "cross_type":"crossover","indicator_id":"","threshold_type":"","value":0,
               "value2":0,"lookback":0,"direction":"","min_pct":0},
              {"id":"c2","type":"compare","left_type":"close","left_id":"","left_value":0,
               "operator":">","right_type":"indicator","right_id":"bb.upper","right_value":0,
               "right_multiplier":0,"fast_id":"","slow_id":"","cross_type":"",
               "indicator_id":"","threshold_type":"","value":0,"value2":0,"lookback":0,
               "direction":"","min_pct":0}],
              "logic":[{"id":"l1","type":"and","inputs":["c1","c2"],"n":0,
                        "reset_on_timeout":false}],
              "signals":{"entry":{"trigger_id":"l1"},"exit":{"trigger_id":""}},
              "position":{"type":"position_fixed",
                          "params":{"position_pct":0.2,"stop_loss_pct":5}},
              "market_trend":{"index_symbol":"000300.SH","ma_window":60}})"},
  };
}

// The comparison is between Json values, so key order and spacing in the expected texts do not
// matter; order is checked in its own test.
TEST(SDLDecode, BothFormsDecodeToTheirEngineForm) {
  for (const auto& c : FormCases()) {
    SCOPED_TRACE(c.label);
    SDLStrategyDef d = Decode(c.input);
    EXPECT_EQ(Json(ToJson(d)), J(c.engine));
  }
}

// Decoding the encoded text must give an equal def, and encoding that again must give the same
// text byte for byte, so one pass reaches a fixed point.
TEST(SDLDecode, EncodeDecodeRoundTripsExactly) {
  for (const auto& c : FormCases()) {
    SCOPED_TRACE(c.label);
    SDLStrategyDef d = Decode(c.input);
    auto text = EncodeSDLStrategy(d);
    ASSERT_TRUE(text.has_value());
    SDLStrategyDef again = Decode(*text);
    EXPECT_EQ(again, d);
    EXPECT_EQ(EncodeSDLStrategy(again).value_or(""), *text);
  }
}

// Uses the editor-form case to show that its encoding uses the engine keys in the order ToJson
// writes them, with market_trend last, and that every condition lists all twenty fields in a fixed
// order.
TEST(SDLDecode, EncodedEditorDocumentIsEngineFormInFieldOrder) {
  SDLStrategyDef d = Decode(FormCases().back().input);
  OJson j = ToJson(d);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("name", "indicators", "conditions", "logic", "signals",
                                           "position", "market_trend"));
  std::vector<std::string> cond_keys;
  for (auto it = j["conditions"][0].begin(); it != j["conditions"][0].end(); ++it) {
    cond_keys.push_back(it.key());
  }
  EXPECT_THAT(cond_keys, ::testing::ElementsAre(
                             "id", "type", "left_type", "left_id", "left_value", "operator",
                             "right_type", "right_id", "right_value", "right_multiplier", "fast_id",
                             "slow_id", "cross_type", "indicator_id", "threshold_type", "value",
                             "value2", "lookback", "direction", "min_pct"));
}

// DecodeParamMap turns an array of {name, value|default} entries into an object. A present value
// wins over default even when it is null ("a": null). Entries with no name, a non-string name, or
// neither value nor default are dropped, and a later duplicate name overwrites an earlier one
// ("a2": [1]). null gives {}, and an object passes through as it is.
TEST(SDLDecode, ParamMapShapes) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"([{"name": "period", "value": 10}, {"name": "fast", "default": 5}, {"value": 3}])",
       R"({"period": 10, "fast": 5})"},
      {R"([{"name": "a", "value": null, "default": 2}, {"name": "b"}, {"name": 3, "value": 1},
           {"name": "a2", "default": "x"}, {"name": "a2", "value": [1]}])",
       R"({"a": null, "a2": [1]})"},
      {"null", "{}"},
      {R"({"k": {"nested": true}})", R"({"k": {"nested": true}})"},
  };
  for (const auto& c : cases) {
    // The stale key proves that a successful decode replaces the output rather than merging into
    // it.
    Json out = J(R"({"stale": 1})");
    ASSERT_TRUE(DecodeParamMap(J(c.in), out, "p").has_value()) << c.in;
    EXPECT_EQ(out, J(c.want)) << c.in;
  }
  // A plain string is neither shape, so the call fails, its message carries the caller's path
  // label, and the output keeps its stale content.
  Json out = J(R"({"stale": 1})");
  auto st = DecodeParamMap(J(R"("x")"), out, "FrontendComponent.parameters");
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(), HasSubstr("FrontendComponent.parameters"));
  EXPECT_EQ(out, J(R"({"stale": 1})"));
}

// Each error names the struct, the field and the expected type. Integer fields reject fractional
// and exponent spellings, 1.5 and 2e1 alike.
TEST(SDLDecode, MalformedInputFailsClearlyAndLeavesTargetUntouched) {
  struct Case {
    const char* in;
    const char* want;  // part of the error text
  } cases[] = {
      // Fields read before the faulty one must not reach the target either.
      {R"({"name": "x",)", "invalid json"},
      {R"([1, 2])", "cannot unmarshal array into value of type SDLStrategyDef"},
      {R"({"name": 5})", "SDLStrategyDef.name of type string"},
      {R"({"name": "new", "indicators": {}})", "SDLStrategyDef.indicators of type array"},
      {R"({"name": "new", "indicators": [{"id": "a", "def": {"period": 1.5}}]})",
       "IndicatorDef.period of type int64"},
      {R"({"name": "new", "conditions": [{"lookback": 2e1}]})", "SDLConditionDef.lookback"},
      {R"({"name": "new", "conditions": [{"left_value": "1"}]})",
       "SDLConditionDef.left_value of type float64"},
      {R"({"name": "new", "logic": [{"type": "and", "reset_on_timeout": "yes"}]})",
       "SDLLogicDef.reset_on_timeout of type bool"},
      {R"({"name": "new", "logic": [{"inputs": "c1"}]})", "SDLLogicDef.inputs of type array"},
      {R"({"name": "new", "position": {"params": [1]}})", "SDLPositionDef.params of type object"},
      {R"({"name": "new", "market_trend": {"index_symbols": "000300.SH"}})",
       "MarketTrendDef.index_symbols"},
      {R"({"name": "new", "market_trend": {"params": 3}})", "MarketTrendDef.params of type object"},
      {R"({"components": 5})", "cannot unmarshal number into value of type FrontendComponents"},
      {R"({"components": {"indicators": [{"id": "a", "parameters": "x"}]}})",
       "FrontendComponent.parameters of type object"},
      {R"({"components": {"signals": {"entry": []}}})", "FrontendComponent"},
      {R"({"components": {}, "strategy_name": ["B"]})", "FrontendSDL.strategy_name"},
  };
  for (const auto& c : cases) {
    // The target is decoded from a non-default document and compared with its copy afterwards, so
    // any partial write from a failed decode shows up.
    SDLStrategyDef target = Decode(R"({"name": "keep", "position": {"type": "dca"}})");
    const SDLStrategyDef before = target;
    auto st = DecodeSDLStrategy(c.in, target);
    ASSERT_FALSE(st.has_value()) << c.in;
    EXPECT_THAT(st.error().message(), HasSubstr(c.want)) << c.in;
    EXPECT_EQ(target, before) << c.in;
  }
}

// A successful decode replaces every field rather than merging: the old name, conditions and
// market_trend are all cleared.
TEST(SDLDecode, SuccessReplacesTheWholeTarget) {
  SDLStrategyDef target =
      Decode(R"({"name": "old", "conditions": [{"id": "c"}], "market_trend": {"preset": "macd"}})");
  ASSERT_TRUE(DecodeSDLStrategy(R"({"logic": [{"id": "l", "type": "or"}]})", target));
  EXPECT_EQ(target.name, "");
  EXPECT_TRUE(target.conditions.empty());
  EXPECT_FALSE(target.market_trend.has_value());
  ASSERT_EQ(target.logic.size(), 1u);
}

// Changes to the copy's position params, market_trend params and logic inputs must not reach the
// source. Overriding the size to 0.9 on the copy leaves the source's position_pct at 0.2, and the
// source's market_trend params stay empty because the editor's market_trend keys are not stored
// under params.
TEST(SDLClone, CopyIsIndependent) {
  SDLStrategyDef src = Decode(FormCases().back().input);
  auto copy = CloneSDLStrategy(src);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(*copy, src);
  ApplyPositionSizeOverride(&*copy, 0.9);
  copy->market_trend->params["ma_window"] = 5;
  copy->logic[0].inputs.push_back("c9");
  EXPECT_EQ(src.position.params["position_pct"], 0.2);
  EXPECT_TRUE(src.market_trend->params.empty());
  EXPECT_EQ(src.logic[0].inputs.size(), 2u);
}

// Capture-less lambdas convert to the plain function pointer in Case. The expected messages are
// the JSON encoder's, with infinities written as +Inf and -Inf.
TEST(SDLClone, NonFiniteNumbersFailTheClone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    void (*set)(SDLStrategyDef&, double);
    double v;
    const char* want;
  } cases[] = {
      {[](SDLStrategyDef& d, double v) { d.conditions[0].left_val = v; }, nan,
       "json: unsupported value: NaN"},
      {[](SDLStrategyDef& d, double v) { d.indicators[0].def.k_mult = v; }, -inf,
       "json: unsupported value: -Inf"},
      {[](SDLStrategyDef& d, double v) { d.position.params["position_pct"] = v; }, inf,
       "json: unsupported value: +Inf"},
  };
  for (const auto& c : cases) {
    SDLStrategyDef d = Decode(FormCases().back().input);
    c.set(d, c.v);
    auto copy = CloneSDLStrategy(d);
    ASSERT_FALSE(copy.has_value());
    EXPECT_EQ(copy.error().message(), c.want);
  }
}

// An empty type becomes position_fixed, and " Fixed " matches after normalising, keeping
// stop_loss_pct. DCA types gain invest_method FIXED_PERCENT and invest_value but keep the type as
// written, for example "DCA". Pyramid and martingale are left alone. Sizes 0, 1.5, -0.2 and NaN
// change nothing, while 1 applies.
TEST(SDLPositionOverride, AppliesByNormalisedType) {
  struct Case {
    const char* type;
    const char* params;
    double size;
    const char* want_type;
    const char* want_params;
  } cases[] = {
      {"", "{}", 0.5, "position_fixed", R"({"position_pct": 0.5})"},
      {" Fixed ", R"({"position_pct": 0.3, "stop_loss_pct": 5})", 1, "position_fixed",
       R"({"position_pct": 1, "stop_loss_pct": 5})"},
      {"POSITION_FIXED", "null", 0.25, "position_fixed", R"({"position_pct": 0.25})"},
      {"DCA", "{}", 0.5, "DCA", R"({"invest_method": "FIXED_PERCENT", "invest_value": 0.5})"},
      {"position_dca", R"({"invest_value": 1000})", 0.1, "position_dca",
       R"({"invest_method": "FIXED_PERCENT", "invest_value": 0.1})"},
      {"position_pyramid", R"({"level_count": 3})", 0.5, "position_pyramid",
       R"({"level_count": 3})"},
      {"martingale", "{}", 0.5, "martingale", "{}"},
      {"", "{}", 0, "", "{}"},
      {"", "{}", 1.5, "", "{}"},
      {"", "{}", -0.2, "", "{}"},
      {"", "{}", std::numeric_limits<double>::quiet_NaN(), "", "{}"},
  };
  for (const auto& c : cases) {
    SDLStrategyDef d;
    d.position.type = c.type;
    d.position.params = J(c.params);
    ApplyPositionSizeOverride(&d, c.size);
    EXPECT_EQ(d.position.type, c.want_type) << c.type << " " << c.size;
    Json want = J(c.want_params);
    // A null params and an empty object count as the same outcome here.
    if (d.position.params.is_null()) d.position.params = Json::object();
    EXPECT_EQ(d.position.params, want) << c.type << " " << c.size;
  }
  // A null document pointer is accepted and has no effect.
  ApplyPositionSizeOverride(nullptr, 0.5);  // an absent document is left alone
}

// Strips leading and trailing whitespace, the tab and the multibyte characters of the second case
// included, and lowercases; empty stays empty.
TEST(SDLPositionOverride, NormalisedType) {
  EXPECT_EQ(NormalizePositionType("  Position_DCA\t"), "position_dca");
  EXPECT_EQ(NormalizePositionType("\xE3\x80\x80pyramid\xC2\xA0"), "pyramid");
  EXPECT_EQ(NormalizePositionType(""), "");
}

// ParseDecimalFloat takes only a signed decimal with optional dot and exponent, with no
// surrounding spaces, separators or hex. Underflow gives 0 and overflow fails.
// ParseFloatWithSpecials also takes hex floats that have a binary exponent, for example 0x1.8p1 =
// 1.5 × 2 = 3, while 0x10 without p is rejected. It also takes inf or infinity in any case, with a
// sign.
TEST(SDLText, NumberReaders) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* in;
    std::optional<double> decimal;
    std::optional<double> special;
  } cases[] = {
      {"30", 30, 30},      {"-1.5", -1.5, -1.5},    {"+.5", 0.5, 0.5}, {"5.", 5, 5},
      {"2E3", 2000, 2000}, {"1e-400", 0, 0},        {"1e400", {}, {}}, {" 1", {}, {}},
      {"1 ", {}, {}},      {"1,5", {}, {}},         {"1_000", {}, {}}, {".", {}, {}},
      {"e5", {}, {}},      {"1e", {}, {}},          {"--1", {}, {}},   {"", {}, {}},
      {"0x1.8p1", {}, 3},  {"-0X10p0", {}, -16},    {"0x10", {}, {}},  {"0xp1", {}, {}},
      {"Inf", {}, inf},    {"-infinity", {}, -inf}, {"+INF", {}, inf}, {"infin", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDecimalFloat(c.in), c.decimal) << c.in;
    EXPECT_EQ(ParseFloatWithSpecials(c.in), c.special) << c.in;
  }
  // Every casing of nan is accepted only by ParseFloatWithSpecials, and a signed nan is rejected.
  for (const char* s : {"nan", "NaN", "NAN"}) {
    auto v = ParseFloatWithSpecials(s);
    ASSERT_TRUE(v.has_value()) << s;
    EXPECT_TRUE(std::isnan(*v)) << s;
    EXPECT_FALSE(ParseDecimalFloat(s).has_value()) << s;
  }
  EXPECT_FALSE(ParseFloatWithSpecials("+nan").has_value());
  (void)nan;

  // ParseBase10Int accepts the full int64 range with an optional single sign; one past INT64_MAX
  // fails, as do a decimal point, spaces, a double or bare sign, hex and empty text.
  struct IntCase {
    const char* in;
    std::optional<int64_t> want;
  } ints[] = {
      {"20", 20},
      {"+7", 7},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", {}},
      {"20.0", {}},
      {" 20", {}},
      {"+-3", {}},
      {"-", {}},
      {"0x10", {}},
      {"", {}},
  };
  for (const auto& c : ints) EXPECT_EQ(ParseBase10Int(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tamor::backtest
