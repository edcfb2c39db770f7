/*
 * Converts the strategy definition document between JSON and its records, and holds the whole-text
 * number parsers its readers share. Every decoder runs inside DecodeFresh, so a target is replaced
 * only after a read succeeds in full. DecodeSDLStrategy parses text, then FromJson chooses the
 * editor or engine form by the root "components" key. Encoding builds ordered objects through the
 * ToJson overloads, and CloneSDLStrategy chains encoding and decoding to make a deep copy. The
 * number parsers first check the text's shape with MatchesNumber, and only then convert it with
 * from_chars.
 */
#include "engine/backtest/sdl_types.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "engine/backtest/sdl_adapter.h"

namespace tamor::backtest {

namespace {

// A free table field: an object, or null for an empty one; any other type fails.
Status ReadObject(const ObjectReader& r, std::string_view key, Json& out, std::string_view path) {
  const Json* v = r.Find(key);
  // An absent or null key leaves out untouched. Inside DecodeFresh, out is the fresh record's
  // empty object, so params stays an object.
  if (v == nullptr || v->is_null()) return Ok();
  if (!v->is_object()) return TypeMismatch(*v, path, "object");
  out = *v;
  return Ok();
}

// Decodes into a fresh record and replaces the target only when the whole read succeeded.
template <class T, class F>
Status DecodeFresh(T& out, F&& read) {
  // Value-initialised, so any field the JSON leaves out takes its default rather than the old
  // value of out. out is moved into only after read returns Ok.
  T tmp{};
  TAMOR_TRY(read(tmp));
  out = std::move(tmp);
  return Ok();
}

// Keys come over in the sorted order the Json keeps, which is how free tables are written.
OJson ToOJson(const Json& j) { return OJson(j); }

template <class T>
OJson ListToJson(const std::vector<T>& items) {
  OJson a = OJson::array();
  for (const auto& item : items) a.push_back(ToJson(item));
  return a;
}

OJson SignalToJson(const SDLSignalRef& s) {
  // Only trigger_id is written, the one field a signal reference has.
  OJson j = OJson::object();
  j["trigger_id"] = s.trigger_id;
  return j;
}

}  // namespace

// ---- Decoding -----------------------------------------------------------------------------

Status DecodeParamMap(const Json& v, Json& out, std::string_view path) {
  // Null gives an empty table rather than a failure.
  if (v.is_null()) {
    out = Json::object();
    return Ok();
  }
  if (v.is_object()) {
    out = v;
    return Ok();
  }
  if (!v.is_array()) return TypeMismatch(v, path, "object");
  Json table = Json::object();
  for (const Json& entry : v) {
    // Elements that are not objects, or that lack a text name or have an empty one, are skipped
    // without error.
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    const auto& key = name->get_ref<const std::string&>();
    if (key.empty()) continue;
    // "value" wins whenever the key exists, even as null, and a later entry with the same name
    // overwrites an earlier one. Example:
    // [{"name":"period","value":14},{"name":"fast","default":12},{"name":"x"}] gives
    // {"fast":12,"period":14}; "x" has neither key and is dropped.
    if (auto value = entry.find("value"); value != entry.end()) {
      table[key] = *value;
    } else if (auto def = entry.find("default"); def != entry.end()) {
      table[key] = *def;
    }
  }
  out = std::move(table);
  return Ok();
}

Status FromJson(const Json& j, SDLIndicatorInst& out) {
  return DecodeFresh(out, [&](SDLIndicatorInst& d) -> Status {
    ObjectReader r(j, "SDLIndicatorInst");
    // Each call on r returns the reader so the reads chain, and their outcome is taken from
    // r.status().
    r("id", d.id)("def", d.def);
    return r.status();
  });
}

Status FromJson(const Json& j, SDLConditionDef& out) {
  return DecodeFresh(out, [&](SDLConditionDef& d) -> Status {
    ObjectReader r(j, "SDLConditionDef");
    r("id", d.id)("type", d.type)("left_type", d.left_type)("left_id", d.left_id)(
        "left_value", d.left_val)("operator", d.op)("right_type", d.right_type)(
        "right_id", d.right_id)("right_value", d.right_val)("right_multiplier", d.right_multiplier)(
        "fast_id", d.fast_id)("slow_id", d.slow_id)("cross_type", d.cross_type)(
        "indicator_id", d.indicator_id)("threshold_type", d.threshold_type)("value", d.value)(
        "value2", d.value2)("lookback", d.lookback)("direction", d.direction)("min_pct", d.min_pct);
    return r.status();
  });
}

Status FromJson(const Json& j, SDLSequenceStage& out) {
  return DecodeFresh(out, [&](SDLSequenceStage& d) -> Status {
    ObjectReader r(j, "SDLSequenceStage");
    r("condition_id", d.condition_id)("timeout_bars", d.timeout_bars);
    return r.status();
  });
}

Status FromJson(const Json& j, SDLLogicDef& out) {
  return DecodeFresh(out, [&](SDLLogicDef& d) -> Status {
    ObjectReader r(j, "SDLLogicDef");
    // Read into an optional so that an absent key can be told apart from an explicit false.
    std::optional<bool> reset;
    r("id", d.id)("type", d.type)("inputs", d.inputs)("n", d.n)("stages", d.stages)(
        "reset_on_timeout", reset);
    // A failed read returns here before the default is applied. Example: type "Sequence" without
    // the key decodes to true, since the type compares in any ASCII case; type "and" with
    // "reset_on_timeout": true still decodes to false.
    TAMOR_TRY(r.status());
    // A sequence resets on time-out unless told otherwise; no other node kind has the notion.
    d.reset_on_timeout = EqualFoldASCII(d.type, "sequence") ? reset.value_or(true) : false;
    return Ok();
  });
}

Status FromJson(const Json& j, SDLSignalRef& out) {
  return DecodeFresh(out, [&](SDLSignalRef& d) -> Status {
    ObjectReader r(j, "SDLSignalRef");
    r("trigger_id", d.trigger_id);
    return r.status();
  });
}

Status FromJson(const Json& j, SDLSignals& out) {
  return DecodeFresh(out, [&](SDLSignals& d) -> Status {
    ObjectReader r(j, "SDLSignals");
    r("entry", d.entry)("exit", d.exit);
    return r.status();
  });
}

Status FromJson(const Json& j, SDLPositionDef& out) {
  return DecodeFresh(out, [&](SDLPositionDef& d) -> Status {
    ObjectReader r(j, "SDLPositionDef");
    r("type", d.type);
    TAMOR_TRY(r.status());
    // Params is read on its own, so a value that is neither an object nor null fails with this
    // path instead of being taken as is.
    return ReadObject(r, "params", d.params, "SDLPositionDef.params");
  });
}

Status FromJson(const Json& j, MarketTrendDef& out) {
  return DecodeFresh(out, [&](MarketTrendDef& d) -> Status {
    ObjectReader r(j, "MarketTrendDef");
    r("enabled", d.enabled)("index_symbol", d.index_symbol)("index_symbols", d.index_symbols)(
        "combine", d.combine)("index_market_id", d.index_market_id)("preset", d.preset)(
        "ma_window", d.ma_window)("direction", d.direction)("components", d.components);
    TAMOR_TRY(r.status());
    return ReadObject(r, "params", d.params, "MarketTrendDef.params");
  });
}

namespace {

template <class T>
Status ReadOptional(const Json& j, std::optional<T>& out) {
  // Null clears any existing value instead of leaving it.
  if (j.is_null()) {
    out.reset();
    return Ok();
  }
  T d;
  // Decoded into a local, so a failed read leaves out, including a value it already held, as it
  // was.
  TAMOR_TRY(FromJson(j, d));
  out = std::move(d);
  return Ok();
}

}  // namespace

Status FromJson(const Json& j, std::optional<MarketTrendDef>& out) { return ReadOptional(j, out); }
Status FromJson(const Json& j, std::optional<FrontendComponent>& out) {
  return ReadOptional(j, out);
}

Status FromJson(const Json& j, FrontendComponent& out) {
  return DecodeFresh(out, [&](FrontendComponent& d) -> Status {
    ObjectReader r(j, "FrontendComponent");
    r("id", d.id)("type", d.type)("name", d.name);
    TAMOR_TRY(r.status());
    // Read only when the key is found. An absent key leaves the fresh record's empty object, and
    // null also ends as an empty object through DecodeParamMap.
    if (const Json* p = r.Find("parameters")) {
      TAMOR_TRY(DecodeParamMap(*p, d.parameters, "FrontendComponent.parameters"));
    }
    return Ok();
  });
}

Status FromJson(const Json& j, FrontendSignals& out) {
  return DecodeFresh(out, [&](FrontendSignals& d) -> Status {
    ObjectReader r(j, "FrontendSignals");
    r("entry", d.entry)("exit", d.exit);
    return r.status();
  });
}

Status FromJson(const Json& j, FrontendComponents& out) {
  return DecodeFresh(out, [&](FrontendComponents& d) -> Status {
    ObjectReader r(j, "FrontendComponents");
    r("indicators", d.indicators)("conditions", d.conditions)("logics", d.logics)(
        "signals", d.signals)("position_strategies", d.position_strategies);
    return r.status();
  });
}

Status FromJson(const Json& j, FrontendSDL& out) {
  return DecodeFresh(out, [&](FrontendSDL& d) -> Status {
    ObjectReader r(j, "FrontendSDL");
    r("strategy_name", d.strategy_name)("strategy_type", d.strategy_type)(
        "components", d.components)("market_trend", d.market_trend);
    return r.status();
  });
}

Status DecodeEngineForm(const Json& j, SDLStrategyDef& out) {
  return DecodeFresh(out, [&](SDLStrategyDef& d) -> Status {
    ObjectReader r(j, "SDLStrategyDef");
    r("name", d.name)("indicators", d.indicators)("conditions", d.conditions)("logic", d.logic)(
        "signals", d.signals)("position", d.position)("market_trend", d.market_trend);
    return r.status();
  });
}

Status FromJson(const Json& j, SDLStrategyDef& out) {
  const Json* components = FindKey(j, "components");
  // Example: {"name":"x","components":null} reads as the engine form, while
  // {"strategy_name":"x","components":{}} goes through the editor form.
  if (components == nullptr || components->is_null()) return DecodeEngineForm(j, out);
  FrontendSDL editor;
  TAMOR_TRY(FromJson(j, editor));
  // out is written only after the editor form has decoded without error.
  out = ConvertFrontendSDL(editor);
  return Ok();
}

Status DecodeSDLStrategy(std::string_view text, SDLStrategyDef& out) {
  // A parse error returns here with out untouched.
  TAMOR_ASSIGN(Json j, ParseJson(text));
  return FromJson(j, out);
}

// ---- Encoding -----------------------------------------------------------------------------

OJson ToJson(const SDLIndicatorInst& d) {
  OJson j = OJson::object();
  j["id"] = d.id;
  j["def"] = indicators::ToJson(d.def);
  return j;
}

OJson ToJson(const SDLConditionDef& d) {
  OJson j = OJson::object();
  j["id"] = d.id;
  j["type"] = d.type;
  j["left_type"] = d.left_type;
  j["left_id"] = d.left_id;
  j["left_value"] = d.left_val;
  j["operator"] = d.op;
  j["right_type"] = d.right_type;
  j["right_id"] = d.right_id;
  j["right_value"] = d.right_val;
  j["right_multiplier"] = d.right_multiplier;
  j["fast_id"] = d.fast_id;
  j["slow_id"] = d.slow_id;
  j["cross_type"] = d.cross_type;
  j["indicator_id"] = d.indicator_id;
  j["threshold_type"] = d.threshold_type;
  j["value"] = d.value;
  j["value2"] = d.value2;
  j["lookback"] = d.lookback;
  j["direction"] = d.direction;
  j["min_pct"] = d.min_pct;
  return j;
}

OJson ToJson(const SDLLogicDef& d) {
  OJson j = OJson::object();
  j["id"] = d.id;
  j["type"] = d.type;
  j["inputs"] = d.inputs;
  j["n"] = d.n;
  // Stages are written only when present, while reset_on_timeout is always written.
  if (!d.stages.empty()) {
    OJson stages = OJson::array();
    for (const auto& s : d.stages) {
      OJson st = OJson::object();
      st["condition_id"] = s.condition_id;
      st["timeout_bars"] = s.timeout_bars;
      stages.push_back(std::move(st));
    }
    j["stages"] = std::move(stages);
  }
  j["reset_on_timeout"] = d.reset_on_timeout;
  return j;
}

OJson ToJson(const SDLPositionDef& d) {
  OJson j = OJson::object();
  j["type"] = d.type;
  // A params value that is not an object, such as null set by a caller, is written as {}.
  j["params"] = d.params.is_object() ? ToOJson(d.params) : OJson::object();
  return j;
}

OJson ToJson(const MarketTrendDef& d) {
  OJson j = OJson::object();
  // enabled is written only when set, so an absent flag stays absent on the next read.
  if (d.enabled) j["enabled"] = *d.enabled;
  PutOmitEmpty(j, "index_symbol", d.index_symbol);
  PutOmitEmpty(j, "index_symbols", d.index_symbols);
  PutOmitEmpty(j, "combine", d.combine);
  PutOmitEmpty(j, "index_market_id", d.index_market_id);
  PutOmitEmpty(j, "preset", d.preset);
  PutOmitEmpty(j, "ma_window", d.ma_window);
  PutOmitEmpty(j, "direction", d.direction);
  // Params is written only as a non-empty object, and components only when it is not null.
  if (d.params.is_object() && !d.params.empty()) j["params"] = ToOJson(d.params);
  if (!d.components.is_null()) j["components"] = ToOJson(d.components);
  return j;
}

OJson ToJson(const SDLStrategyDef& d) {
  OJson j = OJson::object();
  j["name"] = d.name;
  j["indicators"] = ListToJson(d.indicators);
  j["conditions"] = ListToJson(d.conditions);
  j["logic"] = ListToJson(d.logic);
  OJson signals = OJson::object();
  signals["entry"] = SignalToJson(d.signals.entry);
  signals["exit"] = SignalToJson(d.signals.exit);
  j["signals"] = std::move(signals);
  j["position"] = ToJson(d.position);
  // An absent trend is left out rather than written as null.
  if (d.market_trend) j["market_trend"] = ToJson(*d.market_trend);
  return j;
}

Result<std::string> EncodeSDLStrategy(const SDLStrategyDef& d) { return DumpJsonStrict(ToJson(d)); }

Result<SDLStrategyDef> CloneSDLStrategy(const SDLStrategyDef& d) {
  // Going through text yields a copy that shares no Json values with d.
  TAMOR_ASSIGN(std::string text, EncodeSDLStrategy(d));
  SDLStrategyDef copy;
  TAMOR_TRY(DecodeSDLStrategy(text, copy));
  return copy;
}

// ---- Position size override ---------------------------------------------------------------

std::string NormalizePositionType(std::string_view type) { return ToLowerASCII(TrimSpace(type)); }

void ApplyPositionSizeOverride(SDLStrategyDef* doc, double size) {
  // The negated form also turns away NaN.
  if (doc == nullptr || !(size > 0 && size <= 1)) return;
  SDLPositionDef& pos = doc->position;
  // Params becomes an object before the type is checked, so even an unrecognised type leaves with
  // an object.
  if (!pos.params.is_object()) pos.params = Json::object();
  const std::string kind = NormalizePositionType(pos.type);
  // Example: type " Fixed " with size 0.25 becomes "position_fixed" with position_pct 0.25. Type
  // "DCA" keeps its spelling and only gets the two invest keys.
  if (kind.empty() || kind == "fixed" || kind == "position_fixed") {
    pos.type = "position_fixed";
    pos.params["position_pct"] = size;
  } else if (kind == "dca" || kind == "position_dca") {
    pos.params["invest_method"] = "FIXED_PERCENT";
    pos.params["invest_value"] = size;
  }
}

// ---- Text and number helpers --------------------------------------------------------------

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Counts a run of digits from i (hex digits when hex) and moves i past it.
size_t SkipDigits(std::string_view s, size_t& i, bool hex) {
  size_t start = i;
  while (i < s.size() && (hex ? IsHexDigit(s[i]) : IsDigit(s[i]))) ++i;
  return i - start;
}

// Whether s[i..] is a mantissa ("1", "1.", "1.5", ".5") followed by an exponent introduced by
// one of exp_chars; the exponent is required when exp_required.
bool MatchesNumber(std::string_view s, size_t i, bool hex, std::string_view exp_chars,
                   bool exp_required) {
  // At least one digit must appear on either side of the point: "." fails, while "1." and ".5"
  // pass.
  size_t int_digits = SkipDigits(s, i, hex);
  size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    frac_digits = SkipDigits(s, i, hex);
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && exp_chars.find(s[i]) != std::string_view::npos) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Exponent digits are decimal even after a hex mantissa, and "1e" and "1e+" fail.
    if (SkipDigits(s, i, false) == 0) return false;
  } else if (exp_required) {
    return false;
  }
  // The whole remainder must be consumed, so "1.5x" fails.
  return i == s.size();
}

// strtod under the "C" locale, for the out-of-range cases that from_chars leaves unset.
double StrtodC(const std::string& text) {
  // Created once on the first call and reused by every later call.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (c_locale == locale_t{}) return HUGE_VAL;  // counts as out of range
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// Parses a validated number text; a result too large for a double fails, one too small reads
// as 0 or a subnormal.
std::optional<double> ConvertValidated(std::string_view s, bool hex) {
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // With hex format, from_chars takes neither a sign nor the "0x" prefix, so both are stripped and
  // the sign is applied afterwards. Example: "-0x1.8p1" leaves body "1.8p1", which reads as 3 and
  // returns -3.
  if (hex) body.remove_prefix(2);
  double v = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v,
                             hex ? std::chars_format::hex : std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // strtod_l reads the full text with its own sign and prefix, so v is not negated again.
    // Example: "1e400" gives infinity and fails; "1e-400" gives 0 and is kept.
    v = StrtodC(std::string(s));
    if (std::isinf(v)) return std::nullopt;
    return v;
  }
  if (res.ec != std::errc() || res.ptr != body.data() + body.size()) return std::nullopt;
  return negative ? -v : v;
}

}  // namespace

std::optional<double> ParseDecimalFloat(std::string_view s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (!MatchesNumber(s, i, false, "eE", false)) return std::nullopt;
  return ConvertValidated(s, false);
}

std::optional<double> ParseFloatWithSpecials(std::string_view s) {
  // Only an unsigned "nan" matches; "-nan" falls through to the decimal reader and fails.
  if (EqualFoldASCII(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  std::string_view rest = s.substr(i);
  if (EqualFoldASCII(rest, "inf") || EqualFoldASCII(rest, "infinity")) {
    double inf = std::numeric_limits<double>::infinity();
    // s[0] exists here, because rest matched a non-empty word.
    return s[0] == '-' ? -inf : inf;
  }
  // The size check sends a bare "0x" to the decimal reader, where it fails. A hex text needs its
  // exponent, for example "0x1.8p1" gives 3.
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    if (!MatchesNumber(s, i + 2, true, "pP", true)) return std::nullopt;
    return ConvertValidated(s, true);
  }
  return ParseDecimalFloat(s);
}

std::optional<int64_t> ParseBase10Int(std::string_view s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  // Empty text or a lone sign fails.
  if (i == s.size()) return std::nullopt;
  for (size_t k = i; k < s.size(); ++k) {
    if (!IsDigit(s[k])) return std::nullopt;
  }
  // from_chars takes a leading minus (so the smallest value reads) but no plus.
  std::string_view body = s[0] == '+' ? s.substr(1) : s;
  int64_t v = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v);
  // An out-of-range value fails, for example "9223372036854775808", while "-9223372036854775808"
  // still reads.
  if (res.ec != std::errc() || res.ptr != body.data() + body.size()) return std::nullopt;
  return v;
}

}  // namespace tamor::backtest
