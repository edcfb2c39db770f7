/*
 * Turns the frontend strategy document into an SDLStrategyDef: indicators, conditions, logic
 * nodes, entry and exit trigger ids, and a position kind with its parameters. Component parameters
 * are loose JSON objects. The Get* readers therefore accept a value either as its JSON type or as
 * text, and return nullopt when the key is missing or unreadable. The Overwrite helpers change a
 * field only when a value was read, so when several alias keys for one field are present, the one
 * read last wins. ConvertFrontendSDL runs the per-part converters and keeps each part's order and
 * ids.
 */
#include "engine/backtest/sdl_adapter.h"

#include <cmath>
#include <string>
#include <utility>

#include "engine/common/gofmt.h"

namespace tamor::backtest {

namespace {

// Non-object params (null, arrays, scalars) read as having no keys, so every reader built on this
// returns nullopt for them.
const Json* Param(const Json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

// A missing or unreadable value leaves the field as it was, so a later alias key overrides an
// earlier one only when it is actually present.
template <class T>
void Overwrite(T& field, const std::optional<T>& v) {
  if (v) field = *v;
}

void OverwriteStr(std::string& field, const Json& params, std::string_view key) {
  Overwrite(field, GetStr(params, key));
}

void OverwriteFloat(double& field, const Json& params, std::string_view key) {
  Overwrite(field, GetFloat64(params, key));
}

void OverwriteInt(int64_t& field, const Json& params, std::string_view key) {
  Overwrite(field, GetInt(params, key));
}

// The text elements of a list parameter; anything else yields none.
std::vector<std::string> TextElements(const Json& params, std::string_view key) {
  std::vector<std::string> out;
  const Json* list = Param(params, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& item : *list) {
    // Non-string items are dropped rather than converted, so ["a", 2] gives just "a".
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Expects an already lowercased name. These eight fields become a compare operand's type, not an
// indicator id.
bool IsBarField(std::string_view lower) {
  static constexpr std::string_view kFields[] = {"open",   "high",   "low",     "close",
                                                 "volume", "amount", "pct_chg", "turnover_rate"};
  for (std::string_view f : kFields) {
    if (lower == f) return true;
  }
  return false;
}

// Fills one side of a compare node from its operand text.
void SetOperand(const std::optional<std::string>& text, std::string& type, std::string& id,
                double& val) {
  // A missing operand parses as empty text. val is set only for a numeric operand and is left
  // unchanged otherwise.
  OperandValue o = ParseOperandValue(text.value_or(""));
  type = o.type;
  // An indicator line is rejoined as "id.line", so "macd" with line "signal" gives "macd.signal".
  id = o.line.empty() ? o.id : o.id + "." + o.line;
  if (o.is_number) val = o.number;
}

void ConvertCompare(const Json& p, SDLConditionDef& c) {
  c.type = "compare";
  // The presence of left_operand switches the whole node to the long key names, so a plain "right"
  // or "op" key is then not read for the operand or operator.
  const bool long_names = Param(p, "left_operand") != nullptr;
  SetOperand(GetStr(p, long_names ? "left_operand" : "left"), c.left_type, c.left_id, c.left_val);
  SetOperand(GetStr(p, long_names ? "right_operand" : "right"), c.right_type, c.right_id,
             c.right_val);
  OverwriteStr(c.op, p, long_names ? "operator" : "op");
  // Explicit fields win over what the operands gave; "operator" also wins over "op".
  OverwriteStr(c.left_type, p, "left_type");
  OverwriteStr(c.left_id, p, "left_id");
  OverwriteStr(c.op, p, "operator");
  OverwriteStr(c.right_type, p, "right_type");
  OverwriteStr(c.right_id, p, "right_id");
  // Only the right side has value and multiplier overrides; left_val is set only by a numeric left
  // operand.
  OverwriteFloat(c.right_val, p, "right_value");
  OverwriteFloat(c.right_multiplier, p, "right_multiplier");
}

void ConvertCrossover(const Json& p, bool under, SDLConditionDef& c) {
  c.type = "crossover";
  OverwriteStr(c.fast_id, p, "fast_line");
  OverwriteStr(c.slow_id, p, "slow_line");
  // A crossunder node stays crossunder whatever cross_type says. A crossover node turns into
  // crossunder only when cross_type is exactly "crossunder", compared case-sensitively.
  if (!under && GetStr(p, "cross_type") == "crossunder") under = true;
  c.cross_type = under ? "crossunder" : "crossover";
}

// For each field the key read later wins: indicator_id over indicator, threshold_type over mode,
// value1 over value over threshold, and value2 over upper.
void ConvertThreshold(const Json& p, SDLConditionDef& c) {
  c.type = "threshold";
  OverwriteStr(c.indicator_id, p, "indicator");
  OverwriteStr(c.indicator_id, p, "indicator_id");
  OverwriteStr(c.threshold_type, p, "mode");
  OverwriteStr(c.threshold_type, p, "threshold_type");
  OverwriteFloat(c.value, p, "threshold");
  OverwriteFloat(c.value, p, "value");
  OverwriteFloat(c.value, p, "value1");
  OverwriteFloat(c.value2, p, "upper");
  OverwriteFloat(c.value2, p, "value2");
}

void ConvertRising(const Json& p, bool down, SDLConditionDef& c) {
  c.type = "rising";
  OverwriteStr(c.indicator_id, p, "indicator");
  OverwriteStr(c.indicator_id, p, "indicator_id");
  // A lookback that is missing, unreadable, zero or negative becomes 5.
  c.lookback = GetInt(p, "lookback").value_or(0);
  if (c.lookback < 1) c.lookback = 5;
  // A direction key overrides the node type both ways: any value other than down, decline or
  // falling means up, even on a falling node.
  if (auto dir = GetStr(p, "direction")) {
    std::string d = ToLowerASCII(*dir);
    down = d == "down" || d == "decline" || d == "falling";
  }
  c.direction = down ? "down" : "up";
  OverwriteFloat(c.min_pct, p, "min_pct");
}

// Copies every entry of from into to, overwriting.
void Merge(Json& to, const Json& from) {
  if (!from.is_object()) return;
  for (auto it = from.begin(); it != from.end(); ++it) to[it.key()] = it.value();
}

}  // namespace

// ---- Parameter readers ----------------------------------------------------------------------

std::optional<std::string> GetStr(const Json& params, std::string_view key) {
  // Numbers come back as text so that an id or operand given as a number still reads; 5 gives "5".
  // Booleans, null, arrays and objects give nullopt.
  const Json* v = Param(params, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  // Unsigned first: is_number_integer() is true for both integer kinds.
  if (v->is_number_unsigned()) return std::to_string(v->get<uint64_t>());
  if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
  if (v->is_number_float()) return FormatPlain(v->get<double>());
  return std::nullopt;
}

std::optional<double> GetFloat64(const Json& params, std::string_view key) {
  const Json* v = Param(params, key);
  if (v == nullptr) return std::nullopt;
  // Any JSON number converts, integers included. Text goes through ParseDecimalFloat, and its
  // result, including a failure, is returned as is.
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return ParseDecimalFloat(v->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<int64_t> GetInt(const Json& params, std::string_view key) {
  const Json* v = Param(params, key);
  if (v == nullptr) return std::nullopt;
  // An unsigned value above INT64_MAX gives nullopt rather than wrapping to a negative number.
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    // Floats are truncated toward zero, so 5.9 gives 5 and -5.9 gives -5.
    double d = std::trunc(v->get<double>());
    // 2^63 itself does not fit; NaN fails both comparisons.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (v->is_string()) return ParseBase10Int(v->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<bool> GetBool(const Json& params, std::string_view key) {
  const Json* v = Param(params, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  // Any non-zero number is true, so 0.5 is true.
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) {
    // Text is trimmed and lowercased first, so " Yes " is true; any other word gives nullopt.
    std::string s = ToLowerASCII(TrimSpace(v->get_ref<const std::string&>()));
    if (s == "1" || s == "yes" || s == "true") return true;
    if (s == "0" || s == "no" || s == "false") return false;
  }
  return std::nullopt;
}

// ---- Indicators ------------------------------------------------------------------------------

std::string NormalizeIndicatorType(std::string_view type) {
  // The known aliases collapse to one name. Any other type is only trimmed and uppercased, so "
  // ema " gives "EMA".
  std::string t = ToLowerASCII(TrimSpace(type));
  if (t == "ma" || t == "sma") return "SMA";
  if (t == "vol" || t == "volume_avg") return "VOLUME_AVG";
  if (t == "boll") return "BOLLINGER";
  return ToUpperASCII(t);
}

indicators::IndicatorDef BuildIndicatorDef(std::string_view type, const Json& p) {
  indicators::IndicatorDef d;
  d.type = NormalizeIndicatorType(type);
  // Read in this order so that the later, more specific spelling wins.
  OverwriteInt(d.period, p, "period");
  OverwriteInt(d.fast, p, "fast");
  OverwriteInt(d.slow, p, "slow");
  OverwriteInt(d.signal, p, "signal");
  OverwriteInt(d.fast, p, "fast_period");
  OverwriteInt(d.slow, p, "slow_period");
  OverwriteInt(d.signal, p, "signal_period");
  OverwriteInt(d.fast, p, "short_period");
  OverwriteInt(d.slow, p, "long_period");
  OverwriteInt(d.period, p, "period1");
  OverwriteInt(d.p2, p, "period2");
  OverwriteInt(d.p3, p, "period3");
  // rsi_period is read after period and period1 and so wins over both; stoch_period sets slow,
  // after the other slow aliases.
  OverwriteInt(d.period, p, "rsi_period");
  OverwriteInt(d.slow, p, "stoch_period");
  OverwriteFloat(d.k_mult, p, "k_mult");
  OverwriteFloat(d.k_mult, p, "std_dev");
  // Among the k_mult aliases, multiplier wins over std_dev, which wins over k_mult.
  OverwriteFloat(d.k_mult, p, "multiplier");
  OverwriteInt(d.k_period, p, "k_period");
  OverwriteInt(d.d_period, p, "d_period");
  OverwriteFloat(d.af_step, p, "acceleration");
  OverwriteFloat(d.af_max, p, "maximum");
  OverwriteInt(d.annual_days, p, "annual_days");
  return d;
}

// ---- Conditions ------------------------------------------------------------------------------

OperandValue ParseOperandValue(std::string_view text) {
  // Numbers are tried first so that "1.5" is not split as id.line. Dotted ids come next, then bar
  // fields, and any other text is an indicator id. For example "sma_5.upper" gives id "sma_5" with
  // line "upper", while "a." stays the indicator id "a.".
  OperandValue o;
  std::string_view s = TrimSpace(text);
  if (s.empty()) return o;
  if (auto num = ParseFloatWithSpecials(s)) {
    o.type = "value";
    o.is_number = true;
    o.number = *num;
    return o;
  }
  // "id.line": a dot that is neither the first nor the last character.
  if (size_t dot = s.find('.'); dot != std::string_view::npos && dot > 0 && dot + 1 < s.size()) {
    o.type = "indicator";
    o.id = std::string(s.substr(0, dot));
    o.line = std::string(s.substr(dot + 1));
    return o;
  }
  // Bar fields match in any case, so "Close" becomes type "close"; indicator ids keep their case.
  std::string lower = ToLowerASCII(s);
  if (IsBarField(lower)) {
    o.type = std::move(lower);
    return o;
  }
  o.type = "indicator";
  o.id = std::string(s);
  return o;
}

SDLConditionDef ConvertCondition(std::string_view id, std::string_view type,
                                 std::string_view /*label*/, const Json& params) {
  SDLConditionDef c;
  c.id = std::string(id);
  // Node type names match in any case but are not trimmed, so " compare" falls through to an empty
  // type.
  const std::string t = ToLowerASCII(type);
  if (t == "compare" || t == "cond_compare") {
    ConvertCompare(params, c);
  } else if (t == "crossover" || t == "cross_over" || t == "cond_crossover") {
    ConvertCrossover(params, false, c);
  } else if (t == "crossunder" || t == "cross_under") {
    ConvertCrossover(params, true, c);
  } else if (t == "threshold" || t == "in_range" || t == "cond_threshold") {
    ConvertThreshold(params, c);
  } else if (t == "rising" || t == "cond_rising" || t == "trend_slope") {
    ConvertRising(params, false, c);
  } else if (t == "falling" || t == "cond_falling") {
    ConvertRising(params, true, c);
  }
  // Any other type leaves a node with an empty type, which never holds.
  return c;
}

// ---- Logic -----------------------------------------------------------------------------------

std::string NormalizeLogicType(std::string_view type) {
  // Strips the logic_ prefix only from the four known kinds, so "LOGIC_AND" gives "and" while
  // "logic_xor" stays as it is.
  std::string t = ToLowerASCII(TrimSpace(type));
  if (t.starts_with("logic_")) {
    std::string_view bare = std::string_view(t).substr(6);
    if (bare == "or" || bare == "and" || bare == "not" || bare == "sequence") {
      return std::string(bare);
    }
  }
  return t;
}

SDLLogicDef ConvertLogic(std::string_view id, std::string_view type, std::string_view /*label*/,
                         const Json& params) {
  SDLLogicDef l;
  l.id = std::string(id);
  l.type = NormalizeLogicType(type);
  // input_conditions is used when it has any text element; otherwise inputs is read.
  l.inputs = TextElements(params, "input_conditions");
  if (l.inputs.empty()) l.inputs = TextElements(params, "inputs");
  if (l.type == "sequence") {
    // reset_on_timeout defaults to true, and only sequence nodes read it.
    l.reset_on_timeout = GetBool(params, "reset_on_timeout").value_or(true);
    if (const Json* stages = Param(params, "stages"); stages != nullptr && stages->is_array()) {
      for (const Json& st : *stages) {
        if (!st.is_object()) continue;
        auto cond = GetStr(st, "condition");
        // Each stage's condition is appended to inputs after the listed ones. A stage with no
        // condition still adds a stage with an empty id, and a stage without timeout_bars gets a
        // timeout of 0.
        if (cond) l.inputs.push_back(*cond);
        l.stages.push_back({cond.value_or(""), GetInt(st, "timeout_bars").value_or(0)});
      }
    }
  }
  // n is read for every logic type, not only for sequences.
  OverwriteInt(l.n, params, "n");
  return l;
}

// ---- Positions -------------------------------------------------------------------------------

std::pair<std::string, Json> ConvertPositionStrategies(
    const std::vector<FrontendComponent>& components) {
  // With no position components the result is a fixed 30 % position.
  if (components.empty()) return {"position_fixed", Json{{"position_pct", 0.3}}};
  std::string kind;
  Json p = Json::object();
  // Sets the fixed kind only when no kind has been chosen yet. An earlier component of another
  // kind keeps its kind, while fixed components still add their parameters.
  auto fixed_kind = [&kind] {
    if (kind.empty()) kind = "position_fixed";
  };
  for (const FrontendComponent& c : components) {
    const Json& cp = c.parameters;
    if (c.type == "stop_loss") {
      auto value = GetFloat64(cp, "value");
      // The stop loss is taken only when type is "percent" and a value reads.
      if (GetStr(cp, "type") == "percent" && value) p["stop_loss_pct"] = *value;
      fixed_kind();
    } else if (c.type == "take_profit") {
      if (auto value = GetFloat64(cp, "value")) p["take_profit_pct"] = *value;
      fixed_kind();
    } else if (c.type == "fixed_position") {
      // Size is given in percent and stored as a fraction, so 30 becomes 0.3.
      if (auto size = GetFloat64(cp, "size")) p["position_pct"] = *size / 100;
      fixed_kind();
    } else if (c.type == "position_fixed") {
      // position_fixed parameters are merged whole; size fills position_pct only when the
      // parameters did not already set it.
      Merge(p, cp);
      if (!p.contains("position_pct")) {
        if (auto size = GetFloat64(cp, "size")) p["position_pct"] = *size / 100;
      }
      fixed_kind();
    } else if (kind.empty()) {
      Merge(p, cp);
      kind = c.type;
    }
  }
  if (kind.empty()) {
    kind = components.front().type;
    Merge(p, components.front().parameters);
  }
  // The fixed and pyramid kinds have no start trigger; only the periodic investment reads one.
  static constexpr std::string_view kNoTrigger[] = {
      "fixed",          "pyramid",          "inverse_pyramid",
      "position_fixed", "position_pyramid", "position_inverse_pyramid"};
  // Matched on NormalizePositionType's result, so these kinds lose any trigger_condition that
  // Merge copied in.
  const std::string norm = NormalizePositionType(kind);
  for (std::string_view k : kNoTrigger) {
    if (norm == k) p.erase("trigger_condition");
  }
  return {std::move(kind), std::move(p)};
}

// ---- The document ----------------------------------------------------------------------------

SDLStrategyDef ConvertFrontendSDL(const FrontendSDL& in) {
  SDLStrategyDef out;
  out.name = in.strategy_name;
  // The market-trend definition is carried over unchanged.
  out.market_trend = in.market_trend;
  const FrontendComponents& c = in.components;
  out.indicators.reserve(c.indicators.size());
  for (const auto& ind : c.indicators) {
    out.indicators.push_back({ind.id, BuildIndicatorDef(ind.type, ind.parameters)});
  }
  out.conditions.reserve(c.conditions.size());
  for (const auto& cond : c.conditions) {
    out.conditions.push_back(ConvertCondition(cond.id, cond.type, cond.name, cond.parameters));
  }
  out.logic.reserve(c.logics.size());
  for (const auto& l : c.logics) {
    out.logic.push_back(ConvertLogic(l.id, l.type, l.name, l.parameters));
  }
  // A missing signal leaves its trigger id empty, and so does a present signal without
  // trigger_condition.
  if (c.signals.entry) {
    out.signals.entry.trigger_id =
        GetStr(c.signals.entry->parameters, "trigger_condition").value_or("");
  }
  if (c.signals.exit) {
    out.signals.exit.trigger_id =
        GetStr(c.signals.exit->parameters, "trigger_condition").value_or("");
  }
  auto [type, params] = ConvertPositionStrategies(c.position_strategies);
  out.position.type = std::move(type);
  out.position.params = std::move(params);
  return out;
}

}  // namespace tamor::backtest
