/*
 * Checks the conversion from the editor form of a strategy into the engine form with table-driven
 * cases: each test lists inputs beside the expected output, loops over them and tags every failure
 * with the input text. It covers the four parameter readers form by form, then indicator names and
 * parameter tables, operand parsing, condition and logic components and the folding of position
 * components. It ends with a full conversion checked against an untouched copy of its input. Every
 * fixture is written as JSON text and parsed through J.
 */
#include "engine/backtest/sdl_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tamor::backtest {
namespace {

// A literal that fails to parse records a failure naming the text and yields a default Json, which
// the readers treat as a table with no keys (see the last check of the first test).
Json J(std::string_view text) {
  auto j = ParseJson(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j.value_or(Json());
}

// Each row gives one JSON value and what each of the four readers must return for it. Numbers
// truncate towards zero for GetInt ("-2.7" gives -2, "0.5" gives 0), and values beyond 64 bits
// ("1e21", 18446744073709551615) give nothing. Texts are untrimmed for the numeric readers, so "
// 2" fails them, while GetBool trims and lower-cases, so " Yes " reads as true.
TEST(SDLAdapterCoercion, EachReaderAcceptsOnlyItsForms) {
  constexpr auto kNone = std::nullopt;
  struct Case {
    const char* value;  // JSON of the parameter; "absent" leaves the key out
    std::optional<std::string> str;
    std::optional<double> f;
    std::optional<int64_t> i;
    std::optional<bool> b;
  } cases[] = {
      {"absent", kNone, kNone, kNone, kNone},
      {"null", kNone, kNone, kNone, kNone},
      {"[1]", kNone, kNone, kNone, kNone},
      {R"({"a": 1})", kNone, kNone, kNone, kNone},
      {"30", "30", 30, 30, true},
      {"30.0", "30", 30, 30, true},
      {"0.5", "0.5", 0.5, 0, true},
      {"-2.7", "-2.7", -2.7, -2, true},
      {"0", "0", 0, 0, false},
      {"1e21", "1000000000000000000000", 1e21, kNone, true},
      {"1e-7", "0.0000001", 1e-7, 0, true},
      {"9223372036854775807", "9223372036854775807", 9223372036854775807.0, INT64_MAX, true},
      {"18446744073709551615", "18446744073709551615", 18446744073709551615.0, kNone, true},
      {"true", kNone, kNone, kNone, true},
      {"false", kNone, kNone, kNone, false},
      {R"("20")", "20", 20, 20, kNone},
      {R"("+20")", "+20", 20, 20, kNone},
      {R"("-3")", "-3", -3, -3, kNone},
      {R"("2.5")", "2.5", 2.5, kNone, kNone},
      {R"(" 2")", " 2", kNone, kNone, kNone},
      {R"("0x1p4")", "0x1p4", kNone, kNone, kNone},
      {R"("NaN")", "NaN", kNone, kNone, kNone},
      {R"("abc")", "abc", kNone, kNone, kNone},
      {R"("")", "", kNone, kNone, kNone},
      {R"("1")", "1", 1, 1, true},
      {R"(" Yes ")", " Yes ", kNone, kNone, true},
      {R"("TRUE")", "TRUE", kNone, kNone, true},
      {R"("no")", "no", kNone, kNone, false},
      {R"("False")", "False", kNone, kNone, false},
      {R"("0")", "0", 0, 0, false},
      {R"("on")", "on", kNone, kNone, kNone},
  };
  for (const auto& c : cases) {
    Json params = Json::object();
    // The "absent" marker leaves the key out, so a missing key and an explicit null are tested as
    // separate rows.
    if (std::string_view(c.value) != "absent") params["k"] = J(c.value);
    EXPECT_EQ(GetStr(params, "k"), c.str) << c.value;
    EXPECT_EQ(GetFloat64(params, "k"), c.f) << c.value;
    EXPECT_EQ(GetInt(params, "k"), c.i) << c.value;
    EXPECT_EQ(GetBool(params, "k"), c.b) << c.value;
  }
  // Keys match exactly, and an absent table has no keys.
  EXPECT_EQ(GetInt(J(R"({"Period": 5})"), "period"), std::nullopt);
  EXPECT_EQ(GetStr(Json(), "k"), std::nullopt);
}

// Trimming and lower-casing happen before the alias lookup, so " ma ", "MA" and "sma" all give
// "SMA". Names without an alias are only upper-cased, and an empty name stays empty.
TEST(SDLAdapterIndicators, TypeNormalisation) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"MA", "SMA"},
      {" ma ", "SMA"},
      {"sma", "SMA"},
      {"Boll", "BOLLINGER"},
      {"vol", "VOLUME_AVG"},
      {"Volume_Avg", "VOLUME_AVG"},
      {" rsi ", "RSI"},
      {"kdj", "KDJ"},
      {"williams_r", "WILLIAMS_R"},
      {"historical_volatility", "HISTORICAL_VOLATILITY"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeIndicatorType(c.in), c.want) << c.in;
}

// The type passed is "x" and every expectation holds "X", so each row also checks upper-casing.
// Rows pin which key wins when several fill one field: "short_period" over "fast_period",
// "period1" over "period", "rsi_period" over "period", "signal_period" over "signal". The text
// "20.5" fails the integer reader and leaves period 0, while the number 20.9 truncates to 20.
// Values of the wrong kind and a key in the wrong case leave every field at 0.
TEST(SDLAdapterIndicators, ParameterTable) {
  using indicators::IndicatorDef;
  struct Case {
    const char* params;
    IndicatorDef want;
  } cases[] = {
      {R"({"fast_period": 12, "short_period": 7})", {.type = "X", .fast = 7}},
      {R"({"fast": 3, "fast_period": 12})", {.type = "X", .fast = 12}},
      {R"({"std_dev": 2.5})", {.type = "X", .k_mult = 2.5}},
      {R"({"k_mult": 1, "std_dev": 2, "multiplier": 3})", {.type = "X", .k_mult = 3}},
      {R"({"period": "20"})", {.type = "X", .period = 20}},
      {R"({"period": "20.5"})", {.type = "X"}},
      {R"({"period": 20.9})", {.type = "X", .period = 20}},
      {R"({"period": 9, "period1": 6, "period2": 12, "period3": 24})",
       {.type = "X", .period = 6, .p2 = 12, .p3 = 24}},
      {R"({"period": 9, "rsi_period": 14, "stoch_period": 10, "slow": 3, "long_period": 30})",
       {.type = "X", .period = 14, .slow = 10}},
      {R"({"signal": 9, "signal_period": 5, "k_period": 3, "d_period": 4})",
       {.type = "X", .signal = 5, .k_period = 3, .d_period = 4}},
      {R"({"acceleration": "0.02", "maximum": 0.2, "annual_days": 365})",
       {.type = "X", .af_step = 0.02, .af_max = 0.2, .annual_days = 365}},
      {R"({"period": true, "fast": null, "slow": [5], "Period": 5})", {.type = "X"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildIndicatorDef("x", J(c.params)), c.want) << c.params;
  }
}

// Only the first dot splits, so "a.b.c" has line "b.c". A text starting with a number but not
// wholly one (".5x") becomes an indicator id. A trailing dot with nothing after it keeps the whole
// text as the id. "vol_1" is not a bar field, and blank input gives the all-empty operand.
TEST(SDLAdapterConditions, OperandParsing) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* in;
    OperandValue want;
  } cases[] = {
      {"30", {.type = "value", .is_number = true, .number = 30}},
      {" -1.5 ", {.type = "value", .is_number = true, .number = -1.5}},
      {"0x1p3", {.type = "value", .is_number = true, .number = 8}},
      {"Infinity", {.type = "value", .is_number = true, .number = inf}},
      {"macd_1.signal", {.type = "indicator", .id = "macd_1", .line = "signal"}},
      {"a.b.c", {.type = "indicator", .id = "a", .line = "b.c"}},
      {".5x", {.type = "indicator", .id = ".5x"}},
      {"rsi_1.", {.type = "indicator", .id = "rsi_1."}},
      {"CLOSE", {.type = "close"}},
      {"Amount", {.type = "amount"}},
      {"Pct_Chg", {.type = "pct_chg"}},
      {"turnover_rate", {.type = "turnover_rate"}},
      {"vol_1", {.type = "indicator", .id = "vol_1"}},
      {"  ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseOperandValue(c.in), c.want) << c.in;
  // NaN is checked apart from the table because the defaulted operator== compares the number with
  // ==, and NaN never equals itself.
  OperandValue n = ParseOperandValue("nan");
  EXPECT_EQ(n.type, "value");
  EXPECT_TRUE(n.is_number && std::isnan(n.number));
}

// Several editor spellings map onto the four engine types "compare", "crossover", "threshold" and
// "rising". The type text is not trimmed, so " compare" is unknown, and an unknown type keeps only
// the id. For crossovers the type name decides the direction over a "cross_type" that differs only
// in case ("crossover" with "CrossUnder" stays crossover). A rising lookback of 0 or below falls
// back to 5, and an unrecognised direction gives "up" even under "cond_falling".
TEST(SDLAdapterConditions, ComponentTypesAndParameters) {
  struct Case {
    const char* type;
    const char* params;
    SDLConditionDef want;
  } cases[] = {
      {"compare",
       R"({"left": "Volume", "op": ">", "right": "vol_1", "right_multiplier": 1.5})",
       {.id = "c",
        .type = "compare",
        .left_type = "volume",
        .op = ">",
        .right_type = "indicator",
        .right_id = "vol_1",
        .right_multiplier = 1.5}},
      {"COND_COMPARE",
       R"({"left": "rsi_1", "op": "<", "operator": ">", "right": 30})",
       {.id = "c",
        .type = "compare",
        .left_type = "indicator",
        .left_id = "rsi_1",
        .op = ">",
        .right_type = "value",
        .right_val = 30}},
      // The long operand names take over once "left_operand" is present; "op" is not read.
      {"compare",
       R"({"left_operand": "12.5", "right_operand": "boll.UPPER", "left": "close",
           "op": "<"})",
       {.id = "c",
        .type = "compare",
        .left_type = "value",
        .left_val = 12.5,
        .right_type = "indicator",
        .right_id = "boll.UPPER"}},
      {"compare",
       R"({"left": "close", "right": "ma5", "left_type": "open", "left_id": "x",
           "right_type": "value", "right_id": "", "right_value": "7", "op": "=="})",
       {.id = "c",
        .type = "compare",
        .left_type = "open",
        .left_id = "x",
        .op = "==",
        .right_type = "value",
        .right_id = "",
        .right_val = 7}},
      {"compare",
       R"({"left": "", "right": true, "op": ">"})",
       {.id = "c", .type = "compare", .op = ">"}},
      {"cross_over",
       R"({"fast_line": "ma5", "slow_line": 10})",
       {.id = "c",
        .type = "crossover",
        .fast_id = "ma5",
        .slow_id = "10",
        .cross_type = "crossover"}},
      {"cond_crossover",
       R"({"fast_line": " ma5 ", "cross_type": "crossunder"})",
       {.id = "c", .type = "crossover", .fast_id = " ma5 ", .cross_type = "crossunder"}},
      {"crossover",
       R"({"cross_type": "CrossUnder"})",
       {.id = "c", .type = "crossover", .cross_type = "crossover"}},
      {"Cross_Under",
       R"({"cross_type": "crossover"})",
       {.id = "c", .type = "crossover", .cross_type = "crossunder"}},
      {"cond_crossunder", R"({"fast_line": "a"})", {.id = "c"}},
      {" compare", R"({"left": "close"})", {.id = "c"}},
      {"in_range",
       R"({"indicator": "rsi_1", "threshold": 20, "upper": 80})",
       {.id = "c", .type = "threshold", .indicator_id = "rsi_1", .value = 20, .value2 = 80}},
      {"threshold",
       R"({"indicator": "a", "indicator_id": "b", "mode": "above", "threshold_type": "between",
           "threshold": 1, "value": 2, "value1": "3", "upper": 4, "value2": 5})",
       {.id = "c",
        .type = "threshold",
        .indicator_id = "b",
        .threshold_type = "between",
        .value = 3,
        .value2 = 5}},
      {"rising",
       R"({"indicator": "ma5", "lookback": 0, "min_pct": "0.5"})",
       {.id = "c",
        .type = "rising",
        .indicator_id = "ma5",
        .lookback = 5,
        .direction = "up",
        .min_pct = 0.5}},
      {"trend_slope",
       R"({"lookback": "3", "direction": "DECLINE"})",
       {.id = "c", .type = "rising", .lookback = 3, .direction = "down"}},
      {"falling",
       R"({"lookback": -2})",
       {.id = "c", .type = "rising", .lookback = 5, .direction = "down"}},
      {"cond_falling",
       R"({"direction": "sideways"})",
       {.id = "c", .type = "rising", .lookback = 5, .direction = "up"}},
      {"cond_rising",
       R"({"direction": "Falling", "lookback": 2.9})",
       {.id = "c", .type = "rising", .lookback = 2, .direction = "down"}},
      {"unknown", R"({"left": "close"})", {.id = "c"}},
  };
  for (const auto& c : cases) {
    SDLConditionDef got = ConvertCondition("c", c.type, "label", J(c.params));
    // Both sides go through ToJson so that a mismatch prints as one readable Json difference.
    EXPECT_EQ(Json(ToJson(got)), Json(ToJson(c.want))) << c.type << " " << c.params;
  }
  // A NaN operand is checked outside the table for the same reason as in the operand test: NaN
  // fails the equality.
  SDLConditionDef n = ConvertCondition("c", "compare", "", J(R"({"left": "nan"})"));
  EXPECT_EQ(n.left_type, "value");
  EXPECT_TRUE(std::isnan(n.left_val));
}

// "input_conditions" is read first, and non-text entries are dropped from it. When it leaves no
// text entry, as [2] does, "inputs" is read instead. A non-list "inputs" gives none. An
// unrecognised type such as "logic_xor" is kept lower-cased, and its stages and reset flag are
// ignored. For sequences, each stage's condition is appended to the inputs, a plain-text stage
// ("c9") is skipped, a stage without a condition gets an empty id and adds no input, and
// "timeout_bars" 1.5 truncates to 1. "reset_on_timeout" defaults to true, "maybe" keeps it true,
// and "no" makes it false.
TEST(SDLAdapterLogic, TypesInputsAndStages) {
  struct Case {
    const char* type;
    const char* params;
    SDLLogicDef want;
  } cases[] = {
      {" Logic_OR ",
       R"({"input_conditions": ["a", 1, "b"], "inputs": ["z"]})",
       {.id = "l", .type = "or", .inputs = {"a", "b"}}},
      {"AND",
       R"({"input_conditions": [2], "inputs": ["x", null, "y"], "n": "4"})",
       {.id = "l", .type = "and", .inputs = {"x", "y"}, .n = 4}},
      {"logic_not", R"({"inputs": "a"})", {.id = "l", .type = "not"}},
      {"logic_xor",
       R"({"reset_on_timeout": true, "stages": [{"condition": "a"}]})",
       {.id = "l", .type = "logic_xor"}},
      {"logic_sequence",
       R"({"stages": [{"condition": "c1"}, {"condition": "c2", "timeout_bars": 3}]})",
       {.id = "l",
        .type = "sequence",
        .inputs = {"c1", "c2"},
        .stages = {{"c1", 0}, {"c2", 3}},
        .reset_on_timeout = true}},
      {"sequence",
       R"({"inputs": ["c0"], "reset_on_timeout": "no", "n": 6,
           "stages": [{"timeout_bars": "2"}, "c9", {"condition": 7, "timeout_bars": 1.5}]})",
       {.id = "l",
        .type = "sequence",
        .inputs = {"c0", "7"},
        .n = 6,
        .stages = {{"", 2}, {"7", 1}},
        .reset_on_timeout = false}},
      {"sequence",
       R"({"reset_on_timeout": "maybe"})",
       {.id = "l", .type = "sequence", .reset_on_timeout = true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertLogic("l", c.type, "", J(c.params)), c.want) << c.type << " " << c.params;
  }
}

// An empty list gives "position_fixed" at 0.3. A leading stop-loss or take-profit component makes
// the kind fixed, and a later kind component such as a pyramid is then ignored. "size" becomes
// "position_pct" as size / 100 (20 gives 0.2, "35" gives 0.35) unless "position_pct" is already
// given. "trigger_condition" is dropped for fixed and pyramid but kept for DCA. A stop loss of
// type "fixed" or an unreadable value adds nothing. The kind text is kept as written ("Pyramid ",
// "martingale").
TEST(SDLAdapterPositions, FirstComponentDecidesTheKind) {
  struct Case {
    const char* components;  // list of {"type", "parameters"}
    const char* want_type;
    const char* want_params;
  } cases[] = {
      {"[]", "position_fixed", R"({"position_pct": 0.3})"},
      {R"([{"type": "stop_loss", "parameters": {"type": "percent", "value": 5}},
           {"type": "position_pyramid", "parameters": {"level_count": 3}}])",
       "position_fixed", R"({"stop_loss_pct": 5})"},
      {R"([{"type": "position_pyramid", "parameters": {"level_count": 3,
                                                       "trigger_condition": "c"}},
           {"type": "take_profit", "parameters": {"value": 30}}])",
       "position_pyramid", R"({"level_count": 3, "take_profit_pct": 30})"},
      {R"([{"type": "position_dca", "parameters": {"trigger_condition": "c"}}])", "position_dca",
       R"({"trigger_condition": "c"})"},
      {R"([{"type": "fixed_position", "parameters": {"size": 20}}])", "position_fixed",
       R"({"position_pct": 0.2})"},
      {R"([{"type": "position_fixed", "parameters": {"position_pct": 0.5, "size": 20}}])",
       "position_fixed", R"({"position_pct": 0.5, "size": 20})"},
      {R"([{"type": "position_fixed", "parameters": {"size": "35", "trigger_condition": "c"}}])",
       "position_fixed", R"({"position_pct": 0.35, "size": "35"})"},
      {R"([{"type": "stop_loss", "parameters": {"type": "fixed", "value": 5}}])", "position_fixed",
       "{}"},
      {R"([{"type": "take_profit", "parameters": {"value": "x"}},
           {"type": "stop_loss", "parameters": {"type": "percent", "value": "8"}},
           {"type": "fixed_position", "parameters": {"size": 50}},
           {"type": "dca", "parameters": {"invest_value": 1}}])",
       "position_fixed", R"({"stop_loss_pct": 8, "position_pct": 0.5})"},
      {R"([{"type": "martingale", "parameters": {"k": 2}},
           {"type": "pyramid", "parameters": {"level_count": 9}}])",
       "martingale", R"({"k": 2})"},
      // A kind-less first component leaves the choice to the next one.
      {R"([{"type": "", "parameters": {"k": 2}},
           {"type": "pyramid", "parameters": {"level_count": 9, "k": 3}}])",
       "pyramid", R"({"k": 3, "level_count": 9})"},
      // No kind at all: the first component's parameters are laid over once more.
      {R"([{"type": "", "parameters": {"k": 2}}, {"type": "", "parameters": {"k": 1, "j": 1}}])",
       "", R"({"k": 2, "j": 1})"},
      {R"([{"type": "Pyramid ", "parameters": {"trigger_condition": "c"}}])", "Pyramid ", "{}"},
  };
  for (const auto& c : cases) {
    std::vector<FrontendComponent> list;
    // ASSERT stops at an unreadable fixture, since converting an empty list would report a
    // misleading default instead.
    ASSERT_TRUE(tamor::ReadJsonValue(J(c.components), list, "list").has_value()) << c.components;
    auto [type, params] = ConvertPositionStrategies(list);
    EXPECT_EQ(type, c.want_type) << c.components;
    EXPECT_EQ(params, J(c.want_params)) << c.components;
  }
}

// Besides leaving the input alone, this checks three details of a full conversion. The pyramid's
// "trigger_condition" is dropped, leaving an empty table. A numeric exit trigger 12 becomes the id
// "12". A document without an entry signal gives an empty entry trigger.
TEST(SDLAdapter, ConversionLeavesItsInputAlone) {
  FrontendSDL in;
  ASSERT_TRUE(FromJson(J(R"({"strategy_name": "S", "components": {
      "position_strategies": [{"type": "position_pyramid",
                               "parameters": {"trigger_condition": "c"}}],
      "signals": {"exit": {"parameters": {"trigger_condition": 12}}}}})"),
                       in));
  // A copy taken before conversion, compared afterwards with FrontendSDL's operator==, shows that
  // the const input was not changed through any path.
  const FrontendSDL before = in;
  SDLStrategyDef out = ConvertFrontendSDL(in);
  EXPECT_EQ(in, before);
  EXPECT_EQ(out.position.params, Json::object());
  EXPECT_EQ(out.signals.exit.trigger_id, "12");
  EXPECT_EQ(out.signals.entry.trigger_id, "");
}

}  // namespace
}  // namespace tamor::backtest
