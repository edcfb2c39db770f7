// Reading, repairing and checking the strategy documents a model writes.
//
// The documents are the editor form of the strategy definition document ("strategy_name",
// "strategy_type", "components"), held as generic JSON and changed in place. parseSDL pulls a
// value out of a reply's text; canonicalizeSDL rewrites the names models commonly get wrong
// into the editor's names and binds the signals; validateSDL says whether the result is fit to
// hand to the user, and if not, what to tell the model. The texts of validateSDL go to the
// model and to the assistant's tools verbatim.
//
// canonicalizeSDL, bindSignalTriggers and CheckSDL change the value they are given: a caller
// that shares a document between tasks works on a copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/json.h"

namespace tamor::ai {

// A condition or logic node a signal may name: id trimmed, type trimmed and lower-cased, the
// "name" text unchanged (empty when not a text).
struct sdlCompRef {
  std::string id{};
  std::string type{};
  std::string name{};

  friend bool operator==(const sdlCompRef&, const sdlCompRef&) = default;
};

// The items of "conditions" and then "logics" (lists of a components object) that are objects
// with a non-blank text "id", in document order.
std::vector<sdlCompRef> triggerRefs(const Json& components);

// The trimmed text at signals.<which>.parameters.trigger_condition, else "".
std::string signalTrigger(const Json& components, std::string_view which);

// The value of a reply, first success wins: the trimmed reply; the object of the first fenced
// block ("```json { ... } ```"); the span from the first "{" to the last "}". Nothing when none
// decodes (or nests deeper than kMaxReplyDepth).
std::optional<Json> parseSDL(std::string_view reply);

// Rewrites the component types and parameter names of an editor-form document in place (the
// alias table: "sma" -> "ma", "cond_falling" -> "rising" going "down", "fixed_position" ->
// "position_fixed" with "size" as a fraction, parameter lists -> objects, ...), then binds the
// signals. A value without a "components" object is left alone.
void canonicalizeSDL(Json& doc);

// Fills in or repairs the entry and exit triggers of a components object when they name no
// condition or logic node, guessing from the nodes' types and names; a broken exit with
// nothing left to bind is removed.
void bindSignalTriggers(Json& components);

// The first thing wrong with a document, or nothing when it is fit to use.
struct SDLProblem {
  bool ok = true;
  std::string problem{};
};

// The forbidden content of a components object: "turnover_rate", separate stop-loss or
// take-profit components, a "keltner" or "supertrend" multiplier given as "std_dev". Empty
// when there is none.
std::string findDeprecatedSDL(const Json& components);

// The checks in order: an object; not a refusal ({"error": ...} without components, answered
// with RefusalText); "strategy_type" "quant"; the components and their three keys; no
// forbidden content; some condition or logic; an entry trigger naming one; an exit trigger, if
// any, naming one; a root "market_trend" that decodes and validates.
SDLProblem validateSDL(const Json& value);

// canonicalizeSDL when the value is an object, then validateSDL.
SDLProblem CheckSDL(Json& value);

// "AI 无法生成策略：<value>", the value in its plain text form (a text unchanged).
std::string RefusalText(const Json& error_value);

// A JSON value as Go's "%v" prints its decoded form: texts unchanged, numbers shortest
// ("1e+06"), true/false, "<nil>", "[a b]", "map[k:v]" with sorted keys.
std::string PlainValueText(const Json& v);

}  // namespace tamor::ai
