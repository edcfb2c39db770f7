// The strategy definition document: the one strategy format that the editor, the assistant, the
// stored strategy records, the monitors and every job request carry.
//
// Two JSON forms exist. The engine form (SDLStrategyDef) holds flat lists of indicators,
// conditions and logic nodes, two signal references and one position strategy. The editor form
// (FrontendSDL) holds the visual editor's components; it is only ever read, and is turned into
// the engine form on the way in (sdl_adapter.h). Everything the engine writes is engine form.
//
// The records are plain data. The evaluator and the position strategies read them and never
// change them; only ApplyPositionSizeOverride writes into a document. Runs that share one
// request's document clone it first (CloneSDLStrategy).
//
// Free parameter tables (position "params", component "parameters", trend "params") are Json
// objects: keys are matched exactly and values kept as given. Json sorts its keys, which is how
// such tables are written.
//
// Every field has a default initializer so that designated initializers that name only some
// fields compile without missing-initializer warnings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/common/strings.h"
#include "engine/indicators/indicator_def.h"

namespace tamor::backtest {

// ---- Engine form -------------------------------------------------------------------------

// One indicator instance; conditions refer to it by id ("rsi_1", "macd_1.signal").
struct SDLIndicatorInst {
  std::string id{};                // "id"
  indicators::IndicatorDef def{};  // "def"

  friend bool operator==(const SDLIndicatorInst&, const SDLIndicatorInst&) = default;
};

// One condition node. Type is "compare", "crossover", "threshold" or "rising"; which of the
// other fields count depends on it. Operand types are "value", "indicator" or a bar field
// ("open", "high", "low", "close", "volume", "amount", "pct_chg").
struct SDLConditionDef {
  std::string id{};              // "id"
  std::string type{};            // "type"
  std::string left_type{};       // "left_type"
  std::string left_id{};         // "left_id": a value reference
  double left_val = 0;           // "left_value"
  std::string op{};              // "operator": ">", "<", ">=", "<=", "==", "!="
  std::string right_type{};      // "right_type"
  std::string right_id{};        // "right_id"
  double right_val = 0;          // "right_value"
  double right_multiplier = 0;   // "right_multiplier": 0 means 1
  std::string fast_id{};         // "fast_id"
  std::string slow_id{};         // "slow_id"
  std::string cross_type{};      // "cross_type": "crossover" or "crossunder"
  std::string indicator_id{};    // "indicator_id"
  std::string threshold_type{};  // "threshold_type": "above", "below" or "between"
  double value = 0;              // "value": threshold, lower bound of "between"
  double value2 = 0;             // "value2": upper bound of "between"
  int64_t lookback = 0;          // "lookback"
  std::string direction{};       // "direction"
  double min_pct = 0;            // "min_pct": percent

  friend bool operator==(const SDLConditionDef&, const SDLConditionDef&) = default;
};

// One stage of a "sequence" logic node.
struct SDLSequenceStage {
  std::string condition_id{};  // "condition_id"
  int64_t timeout_bars = 0;    // "timeout_bars"

  friend bool operator==(const SDLSequenceStage&, const SDLSequenceStage&) = default;
};

// One logic node: "and", "or", "not" or "sequence" over the ids in inputs (condition and logic
// ids share one name space). Types are kept as given; the evaluator matches them exactly.
struct SDLLogicDef {
  std::string id{};                        // "id"
  std::string type{};                      // "type"
  std::vector<std::string> inputs{};       // "inputs": for "sequence" its stages in order
  int64_t n = 0;                           // "n": time-out of stages without a Stages entry
  std::vector<SDLSequenceStage> stages{};  // "stages", left out when empty
  bool reset_on_timeout = false;           // "reset_on_timeout": decoded as true by default for
                                           // "sequence" nodes, false for all others

  friend bool operator==(const SDLLogicDef&, const SDLLogicDef&) = default;
};

// The node whose result is a signal; an empty id never fires.
struct SDLSignalRef {
  std::string trigger_id{};  // "trigger_id"

  friend bool operator==(const SDLSignalRef&, const SDLSignalRef&) = default;
};

struct SDLSignals {
  SDLSignalRef entry{};  // "entry"
  SDLSignalRef exit{};   // "exit"

  friend bool operator==(const SDLSignals&, const SDLSignals&) = default;
};

// The position strategy. Type: "position_fixed", "position_pyramid",
// "position_inverse_pyramid", "position_dca" or the short forms without "position_"; empty
// means fixed. Compare types through NormalizePositionType.
struct SDLPositionDef {
  std::string type{};            // "type"
  Json params = Json::object();  // "params": always an object once decoded

  friend bool operator==(const SDLPositionDef&, const SDLPositionDef&) = default;
};

// The market-trend condition on new entries, as the document carries it under "market_trend"
// and a job request as its "market_filter". This header holds the record only; what it means
// (activity, validation, description, the gate) lives with the gate. Every key is optional and
// left out of the JSON when empty.
struct MarketTrendDef {
  std::optional<bool> enabled{};             // "enabled": absent or true: on; false: off
  std::string index_symbol{};                // "index_symbol"
  std::vector<std::string> index_symbols{};  // "index_symbols"
  std::string combine{};                     // "combine": "all" (or empty) or "any"
  int64_t index_market_id = 0;               // "index_market_id": 0 or less: the run's market
  std::string preset{};                      // "preset"
  int64_t ma_window = 0;                     // "ma_window"
  std::string direction{};                   // "direction"
  Json params = Json::object();              // "params": object of name to value
  Json components{};                         // "components": raw JSON of an editor-form
                                             // strategy; null means nothing

  friend bool operator==(const MarketTrendDef&, const MarketTrendDef&) = default;
};

// The strategy definition document in the engine form.
struct SDLStrategyDef {
  std::string name{};                            // "name"
  std::vector<SDLIndicatorInst> indicators{};    // "indicators"
  std::vector<SDLConditionDef> conditions{};     // "conditions", evaluated in list order
  std::vector<SDLLogicDef> logic{};              // "logic", evaluated in list order
  SDLSignals signals{};                          // "signals"
  SDLPositionDef position{};                     // "position"
  std::optional<MarketTrendDef> market_trend{};  // "market_trend", left out when absent

  friend bool operator==(const SDLStrategyDef&, const SDLStrategyDef&) = default;
};

// ---- Editor form (read only) ------------------------------------------------------------------

// Every editor component has this shape: id, type, a label the engine does not read, and a
// parameter table under the editor's own names.
struct FrontendComponent {
  std::string id{};                  // "id"
  std::string type{};                // "type"
  std::string name{};                // "name"
  Json parameters = Json::object();  // "parameters": object, list of {name, value|default}
                                     // or null in JSON; always an object here

  friend bool operator==(const FrontendComponent&, const FrontendComponent&) = default;
};

struct FrontendSignals {
  std::optional<FrontendComponent> entry{};  // "entry": "trigger_condition" in its parameters
  std::optional<FrontendComponent> exit{};   // "exit"

  friend bool operator==(const FrontendSignals&, const FrontendSignals&) = default;
};

struct FrontendComponents {
  std::vector<FrontendComponent> indicators{};           // "indicators"
  std::vector<FrontendComponent> conditions{};           // "conditions"
  std::vector<FrontendComponent> logics{};               // "logics"
  FrontendSignals signals{};                             // "signals"
  std::vector<FrontendComponent> position_strategies{};  // "position_strategies"

  friend bool operator==(const FrontendComponents&, const FrontendComponents&) = default;
};

// The editor form. The web application also keeps "universe" and "meta" at the root; the
// engine ignores both.
struct FrontendSDL {
  std::string strategy_name{};                   // "strategy_name"
  std::string strategy_type{};                   // "strategy_type", not read
  FrontendComponents components{};               // "components"
  std::optional<MarketTrendDef> market_trend{};  // "market_trend"

  friend bool operator==(const FrontendSDL&, const FrontendSDL&) = default;
};

// ---- Decoding and encoding --------------------------------------------------------------------
//
// Decoders follow the engine's JSON rules (engine/common/json.h): keys of fixed records match
// case-insensitively with an exact match preferred, unknown keys are ignored, null leaves the
// zero value, a wrong JSON type fails. Every decoder builds a fresh record and replaces the
// target only on success, so a failed decode leaves the target as it was.

// A document in either form. A root "components" key that is present and not null selects the
// editor form, which is converted (ConvertFrontendSDL); otherwise the engine form is read.
// Fields the JSON does not give are zero or empty in the result, never kept from the target.
Status DecodeSDLStrategy(std::string_view text, SDLStrategyDef& out);
Status FromJson(const Json& j, SDLStrategyDef& out);

// The engine form only / the editor form only.
Status DecodeEngineForm(const Json& j, SDLStrategyDef& out);
Status FromJson(const Json& j, FrontendSDL& out);

Status FromJson(const Json& j, SDLIndicatorInst& out);
Status FromJson(const Json& j, SDLConditionDef& out);
Status FromJson(const Json& j, SDLSequenceStage& out);
Status FromJson(const Json& j, SDLLogicDef& out);
Status FromJson(const Json& j, SDLSignalRef& out);
Status FromJson(const Json& j, SDLSignals& out);
Status FromJson(const Json& j, SDLPositionDef& out);
Status FromJson(const Json& j, MarketTrendDef& out);
Status FromJson(const Json& j, FrontendComponent& out);
Status FromJson(const Json& j, FrontendSignals& out);
Status FromJson(const Json& j, FrontendComponents& out);

// An optional record: null gives none. ObjectReader finds these through argument-dependent
// lookup, so a request can read its "market_filter" the same way.
Status FromJson(const Json& j, std::optional<MarketTrendDef>& out);
Status FromJson(const Json& j, std::optional<FrontendComponent>& out);

// A parameter table in its three JSON shapes: an object (taken as is); a list whose object
// elements with a non-empty text "name" give name -> "value" (when that key is present, even as
// null) else name -> "default" (when present), other elements skipped; or null (empty table).
// Any other value fails.
Status DecodeParamMap(const Json& v, Json& out, std::string_view path);

// The engine form with its exact keys in order: every field, except "stages" when empty and
// "market_trend" when absent. Free tables keep their sorted key order.
OJson ToJson(const SDLStrategyDef& d);
OJson ToJson(const SDLIndicatorInst& d);
OJson ToJson(const SDLConditionDef& d);
OJson ToJson(const SDLLogicDef& d);
OJson ToJson(const SDLPositionDef& d);
OJson ToJson(const MarketTrendDef& d);

// The engine form as compact text; fails on a NaN or infinite number anywhere in the document
// ("json: unsupported value: NaN"), because such a document would not read back the same.
Result<std::string> EncodeSDLStrategy(const SDLStrategyDef& d);

// An independent deep copy, made by encoding and decoding again; fails with the error of the
// step that failed (a non-finite number fails the encoding).
Result<SDLStrategyDef> CloneSDLStrategy(const SDLStrategyDef& d);

// Overrides the position size of a document when 0 < size <= 1 (nothing happens otherwise, or
// when doc is null). A fixed position (empty, "fixed" or "position_fixed") becomes
// "position_fixed" with "position_pct" = size; a periodic investment ("dca", "position_dca")
// gets "invest_method" "FIXED_PERCENT" and "invest_value" = size with its type unchanged; any
// other type is left alone.
void ApplyPositionSizeOverride(SDLStrategyDef* doc, double size);

// The one normalisation of a position type (trimmed, lower-cased) that both the size override
// and the building of a position strategy match against, so that a document behaves the same
// with and without an override.
std::string NormalizePositionType(std::string_view type);

// ---- Text and number helpers shared by the document's readers --------------------------------

using ::tamor::ToLowerASCII;
using ::tamor::ToUpperASCII;
using ::tamor::TrimSpace;

// Whole-text number readers: no blanks, no locale, no partial reads, no digit separators.
// A decimal floating-point number ("-1.5", ".5", "2e3"); out of range: fails, except that a
// value too small for a double reads as 0 or a subnormal.
std::optional<double> ParseDecimalFloat(std::string_view s);
// As ParseDecimalFloat, and also hexadecimal ("0x1.8p1", exponent required), "NaN" and "Inf" or
// "Infinity" with an optional sign, in any case.
std::optional<double> ParseFloatWithSpecials(std::string_view s);
// A base-10 integer with an optional sign that fits 64 bits.
std::optional<int64_t> ParseBase10Int(std::string_view s);

}  // namespace tamor::backtest
