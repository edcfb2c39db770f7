// Conversion of the editor form of a strategy document into the engine form.
//
// The visual editor names types and parameters in its own words and accepts several spellings
// for most of them; this file maps them onto the engine form that the evaluator and the
// position strategies read. The conversion is a pure function: it never fails and never
// changes its input. What it cannot recognise becomes a node that never holds, an indicator
// type the factory will refuse, or a position type that fails when its strategy is built.
//
// Parameter tables are Json objects (or null for none); keys are matched exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/backtest/sdl_types.h"
#include "engine/common/json.h"
#include "engine/indicators/indicator_def.h"

namespace tamor::backtest {

SDLStrategyDef ConvertFrontendSDL(const FrontendSDL& in);

// ---- Parameter readers ----------------------------------------------------------------------
// Each returns nothing when the key is absent or its value is of an unusable kind (null, a
// list, an object, a form not listed below).
//   GetStr:     a text as is; a number in plain decimal with the fewest digits that read back
//               to the same value (30 -> "30", 0.5 -> "0.5").
//   GetFloat64: a number; a text holding a decimal number, untrimmed.
//   GetInt:     a number truncated towards zero (when it fits 64 bits); a text holding a
//               base-10 integer with an optional sign, untrimmed ("2.0" does not count).
//   GetBool:    a boolean; a number (true when non-zero); a text, trimmed and lower-cased, of
//               "1", "yes", "true" or "0", "no", "false".
std::optional<std::string> GetStr(const Json& params, std::string_view key);
std::optional<double> GetFloat64(const Json& params, std::string_view key);
std::optional<int64_t> GetInt(const Json& params, std::string_view key);
std::optional<bool> GetBool(const Json& params, std::string_view key);

// ---- Indicators ------------------------------------------------------------------------------

// The factory name for an editor type: trimmed and lower-cased, the editor's aliases replaced
// ("ma" -> "SMA", "boll" -> "BOLLINGER", "vol" -> "VOLUME_AVG", ...), otherwise upper-cased.
std::string NormalizeIndicatorType(std::string_view type);

// The definition of an indicator component; parameters the table lacks stay 0, the factory's
// default. Where several editor keys fill one field ("fast", "fast_period", "short_period"),
// the one read last wins.
indicators::IndicatorDef BuildIndicatorDef(std::string_view type, const Json& params);

// ---- Conditions ------------------------------------------------------------------------------

// One compare operand as the editor writes it.
struct OperandValue {
  std::string type{};  // "", "value", "indicator" or a bar field ("close", "pct_chg", ...)
  std::string id{};    // the indicator id (without the line) for "indicator"
  std::string line{};  // the line after the first dot, or empty
  bool is_number = false;
  double number = 0;

  friend bool operator==(const OperandValue&, const OperandValue&) = default;
};

// Parses a trimmed operand: empty; a number (decimal, hexadecimal, NaN, Inf); an indicator
// line reference "id.line"; a bar field in any case; else an indicator id.
OperandValue ParseOperandValue(std::string_view text);

SDLConditionDef ConvertCondition(std::string_view id, std::string_view type, std::string_view label,
                                 const Json& params);

// ---- Logic -----------------------------------------------------------------------------------

// "and", "or", "not", "sequence" from their editor spellings; other types trimmed and
// lower-cased.
std::string NormalizeLogicType(std::string_view type);

SDLLogicDef ConvertLogic(std::string_view id, std::string_view type, std::string_view label,
                         const Json& params);

// ---- Positions -------------------------------------------------------------------------------

// Folds the editor's position components into one position type and parameter table. The
// first component decides the kind; later ones add only stop-loss, take-profit and fixed-size
// parameters.
std::pair<std::string, Json> ConvertPositionStrategies(
    const std::vector<FrontendComponent>& components);

}  // namespace tamor::backtest
