/*
 * Decodes the filter editor's condition list and turns it into the shared SymbolFilter and its
 * query text. ParseMonitorFilterConditions drives the JSON library's event reader into
 * KeepNumbersBuilder, which stores every number as a binary value holding its digits. FlexStr's
 * reader then recognises those values through RawText and keeps the digits as written.
 * MonitorSymbolFilter folds the decoded conditions into an empty filter: numeric kinds are found
 * through a table of member pointers and list kinds through ListOf. SymbolFilterQuery formats a
 * copy of the filter with date and keyword cleared.
 */
#include "engine/localengine/monitor_filter.h"

#include <cmath>

#include "engine/data/filter.h"

namespace tamor::localengine {
namespace {

// A number as written in the text, carried through the document as a binary value (a kind
// JSON text never produces) so FlexStr can tell it from a string.
Json KeptNumber(std::string_view digits) { return Json::binary(std::vector<uint8_t>(digits.begin(), digits.end())); }

// Builds the document like nlohmann's own reader, except that numbers keep their digits and
// the nesting depth is capped.
class KeepNumbersBuilder {
 public:
  // max_depth caps how many containers may be open at once: with 16, a 16th nested array still
  // opens and a 17th fails in Open.
  explicit KeepNumbersBuilder(int max_depth) : max_depth_(max_depth) {}

  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  // Integers are re-rendered from the parsed value with std::to_string, so only floats keep the
  // exact source text the reader passes in.
  bool number_integer(Json::number_integer_t v) { return Put(KeptNumber(std::to_string(v))); }
  bool number_unsigned(Json::number_unsigned_t v) { return Put(KeptNumber(std::to_string(v))); }
  bool number_float(Json::number_float_t, const std::string& text) { return Put(KeptNumber(text)); }
  bool string(std::string& v) { return Put(std::move(v)); }
  bool binary(Json::binary_t& v) { return Put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return Open(Json::object()); }
  // The key waits here until the next Put uses it as the slot in the open object; a repeated key
  // overwrites the earlier value through top[key_].
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_array() { return Close(); }
  // Returning false stops sax_parse, which then reports failure; the caller returns this message
  // unless it is the depth error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = fmt::format("invalid json: {}", e.what());
    return false;
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Returns where the value landed so Open can push it as the new innermost container. Only the
  // innermost container ever receives members, so the outer pointers on the stack are never moved
  // while they are in use.
  Json* Put(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    Json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }
  bool Open(Json container) {
    // Checked before the container is placed, so a too-deep document fails without building its
    // deepest level.
    if (static_cast<int>(stack_.size()) >= max_depth_) {
      error_ = "too deep";
      return false;
    }
    stack_.push_back(Put(std::move(container)));
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  int max_depth_;
  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
  std::string error_;
};

// The JSON text of a value, kept numbers written with their own digits.
std::string RawText(const Json& j) {
  // A kept number is written back as its original digits, e.g. 1.50 gives "1.50" rather than a
  // re-formatted 1.5.
  if (j.is_binary()) return std::string(j.get_binary().begin(), j.get_binary().end());
  if (j.is_array()) {
    std::string out = "[";
    for (size_t i = 0; i < j.size(); ++i) out += (i ? "," : "") + RawText(j[i]);
    return out + "]";
  }
  if (j.is_object()) {
    std::string out = "{";
    bool first = true;
    for (auto it = j.begin(); it != j.end(); ++it) {
      // Keys go through dump so quotes and escapes in them are written as valid JSON.
      out += (first ? "" : ",") + Json(it.key()).dump() + ":" + RawText(it.value());
      first = false;
    }
    return out + "}";
  }
  // Strings, booleans and null use the library's own text, e.g. true gives "true".
  return j.dump();
}

// On a numeric kind, sets lo and hi to the filter's lower and upper bound members and returns
// true; otherwise leaves them untouched and returns false.
bool IsNumericKind(std::string_view id, std::optional<double> data::SymbolFilter::*& lo,
                   std::optional<double> data::SymbolFilter::*& hi) {
  using F = data::SymbolFilter;
  struct Kind {
    std::string_view id;
    std::optional<double> F::*lo;
    std::optional<double> F::*hi;
  };
  static constexpr Kind kKinds[] = {
      {"price", &F::min_price, &F::max_price},
      {"volume", &F::min_volume, &F::max_volume},
      {"change_pct", &F::min_change_pct, &F::max_change_pct},
      {"total_market_cap", &F::min_total_mv, &F::max_total_mv},
      {"float_market_cap", &F::min_circ_mv, &F::max_circ_mv},
  };
  for (const Kind& k : kKinds) {
    if (k.id == id) {
      lo = k.lo;
      hi = k.hi;
      return true;
    }
  }
  return false;
}

// nullptr marks a kind that is not a list kind, which lets the caller's else-if chain fall through
// to the date kind.
std::vector<std::string>* ListOf(std::string_view id, data::SymbolFilter& f) {
  if (id == "exchange") return &f.exchanges;
  if (id == "market_type") return &f.market_types;
  if (id == "quote_currency") return &f.quote_currencies;
  return nullptr;
}

}  // namespace

// Null gives the empty text and a string its content. Anything else gives RawText: kept numbers
// keep their digits, while a number read by the ordinary reader would come out in the library's
// own formatting.
Status FromJson(const Json& j, FlexStr& f) {
  if (j.is_null()) {
    f = FlexStr();
  } else if (j.is_string()) {
    f = FlexStr(j.get<std::string>());
  } else {
    f = FlexStr(RawText(j));
  }
  return Ok();
}

Status FromJson(const Json& j, MonitorFilterParams& p) {
  ObjectReader r(j, "MonitorFilterParams");
  r("min", p.min)("max", p.max)("enabled", p.enabled)("values", p.values)("before", p.before);
  return r.status();
}

OJson ToJson(const MonitorFilterParams& p) {
  return OJson{{"min", p.min.String()},
               {"max", p.max.String()},
               {"enabled", p.enabled},
               {"values", p.values},
               {"before", p.before.String()}};
}

Status FromJson(const Json& j, MonitorFilterCondition& c) {
  ObjectReader r(j, "MonitorFilterCondition");
  r("field_id", c.field_id)("params", c.params);
  return r.status();
}

OJson ToJson(const MonitorFilterCondition& c) { return OJson{{"field_id", c.field_id}, {"params", ToJson(c.params)}}; }

Result<std::vector<MonitorFilterCondition>> ParseMonitorFilterConditions(std::string_view text) {
  // The size is checked before parsing, so an oversized text is refused without building any part
  // of its document.
  if (text.size() > kMaxFilterConditionsBytes) {
    return Failf("filter conditions too long (max {} bytes)", kMaxFilterConditionsBytes);
  }
  KeepNumbersBuilder builder(kMaxFilterConditionsDepth);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    // The builder's depth marker becomes the caller-facing message; every other failure passes
    // through as "invalid json: ...".
    if (builder.error() == "too deep") return Fail("filter conditions nested too deeply");
    return Fail(builder.error());
  }
  std::vector<MonitorFilterCondition> out;
  // Shape and type errors come from the record reader here, e.g. a "values" that is a string
  // instead of a list. A top-level null is accepted and gives an empty list.
  TAMOR_TRY(ReadJsonValue(builder.root(), out, "filter_conditions"));
  return out;
}

std::optional<double> ParseOptFloatStr(std::string_view text) {
  std::optional<double> v = data::ParseOptFloat(text);
  // A value that parses but is not finite (NaN or an infinity) is dropped, so such a text sets no
  // bound at all.
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

data::SymbolFilter MonitorSymbolFilter(const std::vector<MonitorFilterCondition>& conditions) {
  data::SymbolFilter f;
  for (const MonitorFilterCondition& c : conditions) {
    std::optional<double> data::SymbolFilter::*lo = nullptr;
    std::optional<double> data::SymbolFilter::*hi = nullptr;
    if (IsNumericKind(c.field_id, lo, hi)) {
      // Both bounds are assigned even when one text is empty, so a later condition of the same
      // kind clears a bound an earlier one had set.
      f.*lo = ParseOptFloatStr(c.params.min.String());
      f.*hi = ParseOptFloatStr(c.params.max.String());
    } else if (c.field_id == "exclude_st") {
      // Only ever turns the flag on; a later condition with enabled false cannot turn it off.
      if (c.params.enabled) f.exclude_st = true;
    } else if (std::vector<std::string>* list = ListOf(c.field_id, f)) {
      list->insert(list->end(), c.params.values.begin(), c.params.values.end());
    } else if (c.field_id == "list_date_before") {
      // Trimmed first, then a YYYYMMDD text is rewritten with dashes; an empty result leaves any
      // earlier date in place.
      std::string before = data::RewriteListDate(data::TrimSpace(c.params.before.String()));
      if (!before.empty()) f.list_date_before = std::move(before);
    }
  }
  return f;
}

std::string SymbolFilterQuery(const data::SymbolFilter& f) {
  // Works on a copy, so the caller's filter keeps its date and keyword.
  data::SymbolFilter shown = f;
  shown.date.clear();
  shown.keyword.clear();
  return data::FormatSymbolFilterQuery(shown);
}

}  // namespace tamor::localengine
