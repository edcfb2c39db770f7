/*
 * Turns a model's reply into a strategy document and decides whether it may be used. parseSDL
 * finds a JSON value in the reply text. canonicalizeSDL rewrites aliased types and parameter names
 * in the four component lists and then calls bindSignalTriggers, which scores the condition and
 * logic nodes gathered by triggerRefs to repair the entry and exit triggers. validateSDL reports
 * the first problem in a fixed order. CheckSDL chains the two, so types are canonical before
 * triggers are guessed or anything is checked.
 */
#include "engine/ai/sdl_check.h"

#include <algorithm>
#include <array>
#include <utility>

#include <re2/re2.h>

#include "engine/ai/client.h"
#include "engine/backtest/market_trend.h"
#include "engine/backtest/sdl_types.h"
#include "engine/common/gofmt.h"

namespace tamor::ai {

using backtest::ToLowerASCII;
using backtest::TrimSpace;

namespace {

// These are the lists canonicalizeSDL rewrites and findDeprecatedSDL scans; "signals" is an object
// keyed by entry and exit, not a list, and is handled apart.
constexpr std::array<std::string_view, 4> kComponentLists = {"indicators", "conditions", "logics",
                                                             "position_strategies"};

// The member key of an object, or null.
Json* Member(Json& obj, std::string_view key) {
  // Testing the kind first lets callers probe a value of any shape and get null for arrays, texts
  // and null alike.
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}
const Json* Member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The text at key, or "" when absent or not a text.
std::string TextAt(const Json& obj, std::string_view key) {
  // A number or other non-text value yields "" just like a missing key, so an id of 5 counts as
  // blank.
  const Json* v = Member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// "type" trimmed and lower-cased.
std::string NormalizedType(const Json& item) { return ToLowerASCII(TrimSpace(TextAt(item, "type"))); }

bool HasKey(const Json& obj, std::string_view key) { return Member(obj, key) != nullptr; }

// This compares against the trimmed ids triggerRefs stored, so the id looked up must be trimmed
// too; signalTrigger does that.
bool IsRefId(const std::vector<sdlCompRef>& refs, std::string_view id) {
  return std::any_of(refs.begin(), refs.end(), [&](const sdlCompRef& r) { return r.id == id; });
}

}  // namespace

// ---- Trigger references -----------------------------------------------------------------------

std::vector<sdlCompRef> triggerRefs(const Json& components) {
  std::vector<sdlCompRef> refs;
  // Conditions come before logics, so on equal scores BestRef prefers a condition.
  for (std::string_view list : {"conditions", "logics"}) {
    const Json* items = Member(components, list);
    if (items == nullptr || !items->is_array()) continue;
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      std::string id(TrimSpace(TextAt(item, "id")));
      // Ids that are blank after trimming can't be named by a trigger, so "" and "  " both drop
      // the item.
      if (id.empty()) continue;
      refs.push_back({std::move(id), NormalizedType(item), TextAt(item, "name")});
    }
  }
  return refs;
}

std::string signalTrigger(const Json& components, std::string_view which) {
  const Json* signals = Member(components, "signals");
  const Json* sig = signals != nullptr ? Member(*signals, which) : nullptr;
  const Json* params = sig != nullptr ? Member(*sig, "parameters") : nullptr;
  // A missing signal and a signal without a parameters object both give "", as a blank trigger
  // does; validateSDL treats all three the same.
  if (params == nullptr) return {};
  return std::string(TrimSpace(TextAt(*params, "trigger_condition")));
}

// ---- Reading a reply --------------------------------------------------------------------------

namespace {

std::optional<Json> Decode(std::string_view text) {
  // Nesting deeper than kMaxReplyDepth fails to decode, and the caller moves on to its next tier.
  auto v = ParseJsonLimited(text, kMaxReplyDepth);
  if (!v) return std::nullopt;
  return std::move(*v);
}

const RE2& FencedBlock() {
  // Bytes, not UTF-8: a reply with broken text must still be searched. RE2 runs in linear time.
  static const RE2* re = [] {
    RE2::Options opt;
    opt.set_encoding(RE2::Options::EncodingLatin1);
    opt.set_dot_nl(true);
    opt.set_log_errors(false);
    return new RE2("```(?:json)?\\s*(\\{.*?\\})\\s*```", opt);
  }();
  return *re;
}

}  // namespace

std::optional<Json> parseSDL(std::string_view reply) {
  // Tier one decodes the whole trimmed reply as any JSON value, so a list such as [1, 2] is
  // returned too and only validateSDL refuses it.
  if (auto v = Decode(TrimSpace(reply))) return v;
  re2::StringPiece block;
  // Only the first fenced block is tried; if it fails to decode, later blocks are skipped and the
  // bare span below takes over.
  if (RE2::PartialMatch(re2::StringPiece(reply.data(), reply.size()), FencedBlock(), &block)) {
    if (auto v = Decode(std::string_view(block.data(), block.size()))) return v;
  }
  // The bare span runs from the first "{" to the last "}", so prose braces after the object make
  // it fail: in x {"a":1} y {z} the span ends at {z}.
  const size_t first = reply.find('{');
  const size_t last = reply.rfind('}');
  // first < last rules out "} {", where the only close comes before the open.
  if (first != std::string_view::npos && last != std::string_view::npos && first < last) {
    if (auto v = Decode(reply.substr(first, last - first + 1))) return v;
  }
  return std::nullopt;
}

// ---- Canonicalisation -------------------------------------------------------------------------

namespace {

struct Alias {
  std::string_view from;
  std::string_view to;
};
// Aliases are matched against the trimmed, lower-cased type. A type with no alias keeps its
// original spelling, padding and case.
constexpr std::array<Alias, 12> kAliases = {{
    {"sma", "ma"},
    {"volume_avg", "vol"},
    {"cond_compare", "compare"},
    {"cond_threshold", "in_range"},
    {"cond_crossover", "cross_over"},
    {"cond_rising", "rising"},
    {"cond_falling", "rising"},
    {"logic_and", "and"},
    {"logic_or", "or"},
    {"logic_not", "not"},
    {"logic_sequence", "sequence"},
    {"fixed_position", "position_fixed"},
}};

// Moves params[from] to params[to] when to is absent.
void MoveParam(Json& params, std::string_view from, std::string_view to) {
  // An existing target wins: with both "operator" and "op" present, nothing moves and both stay.
  auto it = params.find(from);
  if (it == params.end() || params.contains(to)) return;
  Json v = std::move(*it);
  params.erase(it);
  params[std::string(to)] = std::move(v);
}

void CanonicalizeItem(Json& item) {
  // raw keeps the type from before renaming, so the cond_crossover and cond_falling branches can
  // still tell which alias it was.
  const std::string raw = NormalizedType(item);
  for (const Alias& a : kAliases) {
    if (raw == a.from) {
      item["type"] = a.to;
      break;
    }
  }
  Json* p = Member(item, "parameters");
  // Parameters that are not an object are replaced: a list is decoded into the table by
  // DecodeParamMap, whose status is ignored, and a text or number becomes {}. The branches below
  // can then index params freely.
  if (p == nullptr || !p->is_object()) {
    Json table = Json::object();
    if (p != nullptr && p->is_array()) (void)backtest::DecodeParamMap(*p, table, "parameters");
    item["parameters"] = std::move(table);
  }
  Json& params = item["parameters"];

  // cross_type is dropped in every case. Only a case-insensitive "crossunder" turns the aliased
  // "cross_over" into "cross_under".
  if (raw == "cond_crossover") {
    const Json* ct = Member(params, "cross_type");
    if (ct != nullptr && ct->is_string() && EqualFoldASCII(ct->get_ref<const std::string&>(), "crossunder")) {
      item["type"] = "cross_under";
    }
    params.erase("cross_type");
  }
  // The type is re-read after renaming, so items already in editor form, such as "compare", get
  // the same parameter fixes as aliased ones.
  const std::string type = NormalizedType(item);
  if (type == "compare") {
    MoveParam(params, "left_operand", "left");
    MoveParam(params, "right_operand", "right");
    MoveParam(params, "operator", "op");
    // A missing multiplier defaults to 1, which leaves the right operand unscaled.
    if (!params.contains("right_multiplier")) params["right_multiplier"] = 1;
  } else if (type == "position_fixed") {
    const Json* size = Member(params, "size");
    if (!params.contains("position_pct") && size != nullptr && size->is_number()) {
      const double s = size->get<double>();
      // Sizes above 1 are taken as percentages: 30 becomes 0.3, while 0.5 and exactly 1 stay as
      // they are. A size given as text is not converted.
      params["position_pct"] = s > 1 ? s / 100 : s;
    }
  } else if (type == "rising") {
    MoveParam(params, "indicator_id", "indicator");
    // Only the cond_falling alias implies a downward direction, and an explicit direction, even
    // "up", is kept.
    if (raw == "cond_falling" && !params.contains("direction")) params["direction"] = "down";
  } else if (type == "in_range") {
    MoveParam(params, "threshold_type", "mode");
    // value1 is copied, not moved, so it stays beside the new threshold.
    if (!params.contains("threshold") && params.contains("value1")) params["threshold"] = params["value1"];
  }
}

}  // namespace

void canonicalizeSDL(Json& doc) {
  Json* comps = Member(doc, "components");
  // A document whose components is missing, a list or null is returned untouched.
  if (comps == nullptr || !comps->is_object()) return;
  for (std::string_view list : kComponentLists) {
    Json* items = Member(*comps, list);
    if (items == nullptr || !items->is_array()) continue;
    for (Json& item : *items) {
      if (item.is_object()) CanonicalizeItem(item);
    }
  }
  // Binding comes after the rewrite because EntryScore and ExitScore look for names such as
  // "cross_over", which an alias like "cond_crossover" only gains here.
  bindSignalTriggers(*comps);
}

// ---- Binding the signals ----------------------------------------------------------------------

namespace {

bool NameHasAny(std::string_view name, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return name.find(w) != name.npos; });
}

// Type beats name here. A cross_over or rising node scores 4, a name with a buying word scores 3,
// and anything else scores 1. The floor of 1 is above BestRef's start of -1, so any reference list
// yields an entry guess.
int EntryScore(const sdlCompRef& r) {
  if (r.type == "cross_over" || r.type == "rising") return 4;
  if (NameHasAny(r.name, {"上穿", "金叉", "买入", "入场", "超卖"})) return 3;
  return 1;
}

// The floor of 0 is still above -1, so any reference that is not skipped can become the exit
// guess.
int ExitScore(const sdlCompRef& r) {
  if (r.type == "cross_under" || r.type == "falling") return 4;
  if (NameHasAny(r.name, {"下穿", "死叉", "卖出", "出场", "超买"})) return 3;
  return 0;
}

// The first reference with the highest score among those not named skip.
const sdlCompRef* BestRef(const std::vector<sdlCompRef>& refs, int (*score)(const sdlCompRef&),
                          const std::string* skip) {
  const sdlCompRef* best = nullptr;
  int best_score = -1;
  for (const sdlCompRef& r : refs) {
    if (skip != nullptr && r.id == *skip) continue;
    // Strictly greater keeps the first of equal scores: with two plain compare nodes a and b, a
    // wins.
    if (int s = score(r); s > best_score) {
      best = &r;
      best_score = s;
    }
  }
  return best;
}

void SetTrigger(Json& signals, std::string_view which, const std::string& id) {
  Json* sig = Member(signals, which);
  // A missing or malformed signal is replaced by a complete one with a fixed id, type, name and a
  // long direction.
  if (sig == nullptr || !sig->is_object()) {
    const bool entry = which == "entry";
    signals[std::string(which)] = Json{{"id", entry ? "sig_entry" : "sig_exit"},
                                       {"type", entry ? "signal_entry" : "signal_exit"},
                                       {"name", entry ? "入场" : "出场"},
                                       {"parameters", Json{{"trigger_condition", id}, {"direction", "long"}}}};
    return;
  }
  Json* params = Member(*sig, "parameters");
  // Other fields of an existing signal are kept; only a parameters value that is not an object is
  // reset.
  if (params == nullptr || !params->is_object()) {
    (*sig)["parameters"] = Json::object();
    params = Member(*sig, "parameters");
  }
  (*params)["trigger_condition"] = id;
  if (!params->contains("direction")) (*params)["direction"] = "long";
}

}  // namespace

void bindSignalTriggers(Json& components) {
  const std::vector<sdlCompRef> refs = triggerRefs(components);
  // With no condition or logic ids there is nothing to bind, and no signals object is created
  // either.
  if (refs.empty()) return;
  Json* signals = Member(components, "signals");
  if (signals == nullptr || !signals->is_object()) {
    components["signals"] = Json::object();
    signals = Member(components, "signals");
  }
  const sdlCompRef* entry_guess = BestRef(refs, EntryScore, nullptr);
  // entry_guess can't be null, because refs is not empty and every EntryScore is at least 1.
  // Skipping its id makes the exit guess a different node whenever one exists.
  const sdlCompRef* exit_guess = BestRef(refs, ExitScore, &entry_guess->id);

  std::string entry = signalTrigger(components, "entry");
  // A trigger that already names a node is kept, even when a guess scores higher.
  if (entry.empty() || !IsRefId(refs, entry)) {
    entry = entry_guess->id;
    SetTrigger(*signals, "entry", entry);
  }
  const Json* exit_sig = Member(*signals, "exit");
  // Only an existing exit signal is repaired; a missing exit stays missing.
  if (exit_sig != nullptr && exit_sig->is_object()) {
    const std::string exit = signalTrigger(components, "exit");
    if (exit.empty() || !IsRefId(refs, exit)) {
      // The kept entry may differ from entry_guess, so the exit guess can still equal it. For
      // example, with a (cross_under), b (cross_over) and entry a, the exit guess is a, so the
      // exit is removed.
      if (exit_guess != nullptr && exit_guess->id != entry) {
        SetTrigger(*signals, "exit", exit_guess->id);
      } else {
        signals->erase("exit");
      }
    }
  }
}

// ---- Validation -------------------------------------------------------------------------------

std::string findDeprecatedSDL(const Json& components) {
  std::string text = DumpJson(components);
  // With whitespace stripped from the dump, even inside texts, the quoted name is found as a key
  // or a value at any depth.
  std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  if (text.find("\"turnover_rate\"") != std::string::npos) {
    return "禁止使用 turnover_rate（引擎无法求值）；请改用 Volume/amount/pct_chg 或删除该条件";
  }
  // This runs after the turnover_rate check, so that message wins when both occur. stop_loss and
  // take_profit are refused in all four lists.
  for (std::string_view list : kComponentLists) {
    const Json* items = Member(components, list);
    if (items == nullptr || !items->is_array()) continue;
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      const std::string type = NormalizedType(item);
      if (type == "stop_loss") return "禁止独立 stop_loss 组件；请写入 position_fixed 的 stop_loss_pct";
      if (type == "take_profit") return "禁止独立 take_profit 组件；请写入 position_fixed 的 take_profit_pct";
      if (list == "indicators" && (type == "keltner" || type == "supertrend")) {
        const Json* p = Member(item, "parameters");
        // std_dev alone is refused, but beside a multiplier it is accepted.
        if (p != nullptr && p->is_object() && p->contains("std_dev") && !p->contains("multiplier")) {
          return type + " 的倍数参数请用 multiplier，不要用 std_dev";
        }
      }
    }
  }
  return {};
}

namespace {

std::string JoinIds(const std::vector<sdlCompRef>& refs) {
  std::string out;
  for (const sdlCompRef& r : refs) {
    if (!out.empty()) out += ", ";
    out += r.id;
  }
  return out;
}

// The root "market_trend" as the gate will read it; "" when it is absent, null or sound.
std::string MarketTrendProblem(const Json& doc) {
  const Json* mt = Member(doc, "market_trend");
  // An absent or null trend passes; any other value, even a text, is decoded and judged.
  if (mt == nullptr || mt->is_null()) return {};
  if (!DumpJsonStrict(*mt)) return "market_trend 不是合法的 JSON 对象";
  backtest::MarketTrendDef def;
  if (auto st = backtest::FromJson(*mt, def); !st) return "market_trend 格式错误：" + st.error().message();
  // An explicitly disabled trend needs no index. A non-empty index_symbols list counts as naming
  // one even when its entries are blank.
  const bool named = (def.enabled && !*def.enabled) || !TrimSpace(def.index_symbol).empty() || !def.index_symbols.empty();
  if (!named) return "market_trend 缺少参考指数 index_symbol（如 000300.SH）";
  // Validate's message is returned bare, whereas FromJson's message gets the format prefix.
  if (auto st = backtest::Validate(&def); !st) return st.error().message();
  return {};
}

SDLProblem Problem(std::string text) { return {false, std::move(text)}; }

}  // namespace

SDLProblem validateSDL(const Json& value) {
  if (!value.is_object()) return Problem("返回内容不是合法的 JSON 对象");
  const Json* comps = Member(value, "components");
  // A model's refusal is no document: it must not pass as one where no exchange stops on it.
  if (const Json* err = Member(value, "error"); err != nullptr && (comps == nullptr || comps->is_null())) {
    return Problem(RefusalText(*err));
  }
  // Only a non-empty text other than quant is refused, so a missing, empty or non-text
  // strategy_type passes.
  if (const Json* st = Member(value, "strategy_type");
      st != nullptr && st->is_string() && !st->get_ref<const std::string&>().empty() &&
      st->get_ref<const std::string&>() != "quant") {
    return Problem("strategy_type 必须为 quant，不要使用 trading/screening/trade/screen");
  }
  if (comps == nullptr || !comps->is_object()) return Problem("缺少 components 字段");
  // Only presence counts, in this order: with both indicators and signals missing, indicators is
  // reported.
  for (std::string_view key : {"indicators", "conditions", "signals"}) {
    if (!HasKey(*comps, key)) return Problem("components 中缺少必要字段：" + std::string(key));
  }
  if (std::string bad = findDeprecatedSDL(*comps); !bad.empty()) return Problem(std::move(bad));
  const std::vector<sdlCompRef> refs = triggerRefs(*comps);
  if (refs.empty()) return Problem("缺少入场条件：conditions 或 logics 至少要有一项");
  const Json* signals = Member(*comps, "signals");
  const std::string entry = signalTrigger(*comps, "entry");
  // A non-object signals and a blank entry share one message, which names entry_1 as the value not
  // to use.
  if (signals == nullptr || !signals->is_object() || entry.empty()) {
    return Problem("signals.entry.trigger_condition 必须指向某个 condition 或 logic 的 id（如 cond_1），不能用 entry_1");
  }
  if (!IsRefId(refs, entry)) {
    return Problem("signals.entry.trigger_condition=" + Quote(entry) + " 不存在，可用 id：" + JoinIds(refs));
  }
  // The exit is optional, so an absent or blank exit trigger passes.
  if (const std::string exit = signalTrigger(*comps, "exit"); !exit.empty() && !IsRefId(refs, exit)) {
    return Problem("signals.exit.trigger_condition=" + Quote(exit) + " 不存在，可用 id：" + JoinIds(refs));
  }
  if (std::string bad = MarketTrendProblem(value); !bad.empty()) return Problem(std::move(bad));
  return {};
}

SDLProblem CheckSDL(Json& value) {
  // Canonicalising only objects still lets validateSDL give its not-an-object text for any other
  // value.
  if (value.is_object()) canonicalizeSDL(value);
  return validateSDL(value);
}

// ---- Texts ------------------------------------------------------------------------------------

std::string PlainValueText(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return v.get<std::string>();
    case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    // Every number is read as a double before FormatG, so 1000000 prints as 1e+06 and 2.5 as 2.5.
    case Json::value_t::number_float: return FormatG(v.get<double>());
    case Json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ' ';
        // Texts are written without quotes at every depth, so ["x y"] prints as [x y].
        out += PlainValueText(v[i]);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      // Keys are visited in the object's iteration order, so {"b":1,"a":2} prints as map[a:2 b:1].
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ' ';
        first = false;
        out += it.key() + ":" + PlainValueText(it.value());
      }
      return out + "]";
    }
    // Null, and any kind not listed above, prints as <nil>.
    default: return "<nil>";
  }
}

std::string RefusalText(const Json& error_value) { return "AI 无法生成策略：" + PlainValueText(error_value); }

}  // namespace tamor::ai
