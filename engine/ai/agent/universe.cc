/*
 * Turns the universe part of a tool call or a strategy document into a UniverseArgs record, and
 * turns that record into a symbol-filter query or a resolved batch range. There are two input
 * forms, the argument object read key by key and the condition list read by ParseConditions, and
 * both fill the same record. The kBounds table ties each numeric bound's argument key to its
 * record member and its SymbolFilter member, so HasFilter, ParseUniverseArgs and
 * BuildSymbolFilterQuery all walk the bounds the same way. Board, exchange and quote-currency
 * names stay as given until BuildSymbolFilterQuery normalises and deduplicates them.
 */
#include "engine/ai/agent/universe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "engine/backtest/sdl_types.h"
#include "engine/common/strings.h"
#include "engine/common/gofmt.h"
#include "engine/data/filter.h"

namespace tamor::ai::agent {


namespace {

using Bound = std::optional<double> UniverseArgs::*;

// One row per bound. A new bound needs a row here and a larger size in the kBounds array type;
// otherwise it is not parsed, not counted by HasFilter and not sent in the query.
struct BoundKey {
  std::string_view key;
  Bound field;
  std::optional<double> data::SymbolFilter::*filter;
};

constexpr std::array<BoundKey, 10> kBounds = {{
    {"min_change_pct", &UniverseArgs::min_change_pct, &data::SymbolFilter::min_change_pct},
    {"max_change_pct", &UniverseArgs::max_change_pct, &data::SymbolFilter::max_change_pct},
    {"min_price", &UniverseArgs::min_price, &data::SymbolFilter::min_price},
    {"max_price", &UniverseArgs::max_price, &data::SymbolFilter::max_price},
    {"min_volume", &UniverseArgs::min_volume, &data::SymbolFilter::min_volume},
    {"max_volume", &UniverseArgs::max_volume, &data::SymbolFilter::max_volume},
    {"min_total_mv", &UniverseArgs::min_total_mv, &data::SymbolFilter::min_total_mv},
    {"max_total_mv", &UniverseArgs::max_total_mv, &data::SymbolFilter::max_total_mv},
    {"min_circ_mv", &UniverseArgs::min_circ_mv, &data::SymbolFilter::min_circ_mv},
    {"max_circ_mv", &UniverseArgs::max_circ_mv, &data::SymbolFilter::max_circ_mv},
}};

// ---- Call arguments ---------------------------------------------------------------------------

void ReadText(const Json& obj, std::string_view key, std::string& out) {
  // A missing key or a non-string value leaves out unchanged, so earlier values and defaults
  // survive.
  if (const Json* v = FindKey(obj, key); v && v->is_string()) out = v->get<std::string>();
}

void ReadList(const Json& obj, std::string_view key, std::vector<std::string>& out) {
  // Appends without clearing the list. Non-string elements are skipped, and a value that is not an
  // array adds nothing.
  const Json* v = FindKey(obj, key);
  if (!v || !v->is_array()) return;
  for (const Json& e : *v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
}

// Runs after ReadList, so the alias lands after the list's entries. It is trimmed, a blank one
// adds nothing, and repeats are left for Clean to drop.
void FoldAlias(const Json& obj, std::string_view key, std::vector<std::string>& list) {
  std::string alias;
  ReadText(obj, key, alias);
  std::string_view t = TrimSpace(alias);
  if (!t.empty()) list.emplace_back(t);
}

// NaN and infinities become absent, so they never count as a bound.
std::optional<double> Finite(std::optional<double> v) {
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

// ---- Condition lists --------------------------------------------------------------------------

// A list value as the filter editor means it: text trimmed, other values in their plain text.
std::string ElementText(const Json& v) {
  // A float goes through FormatG, and any other non-string (integer, boolean, array, object) goes
  // through DumpJson, so 300 becomes "300". Null gives "", which AppendValues then drops.
  if (v.is_string()) return std::string(TrimSpace(v.get_ref<const std::string&>()));
  if (v.is_null()) return {};
  if (v.is_number_float()) return FormatG(v.get<double>());
  return DumpJson(v);
}

void AppendValues(const Json& params, std::vector<std::string>& out) {
  // Values accumulate over repeated conditions of the same kind. A "values" that is text rather
  // than an array adds nothing.
  auto it = params.find("values");
  if (it == params.end() || !it->is_array()) return;
  for (const Json& e : *it) {
    std::string s = ElementText(e);
    if (!s.empty()) out.push_back(std::move(s));
  }
}

// A bound from a number, or from text that reads as one.
std::optional<double> BoundOf(const Json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  // A JSON number is taken as it is; text such as " 5 " is trimmed and read with
  // ParseDecimalFloat. Either result still passes through Finite.
  if (it->is_number()) return Finite(it->get<double>());
  if (it->is_string()) {
    std::string_view t = TrimSpace(it->get_ref<const std::string&>());
    if (!t.empty()) return Finite(backtest::ParseDecimalFloat(t));
  }
  return std::nullopt;
}

std::string TextOf(const Json& params, const char* key) {
  auto it = params.find(key);
  // A missing key gives ""; a non-string value is written out the way ElementText does it.
  return it == params.end() ? std::string() : ElementText(*it);
}

bool EnabledOf(const Json& params) {
  // Only a JSON true, or the text "1" or "true" in any ASCII case after trimming, enables the
  // flag. The number 1, "yes" and a missing key do not.
  auto it = params.find("enabled");
  if (it == params.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_string()) {
    std::string_view t = TrimSpace(it->get_ref<const std::string&>());
    return t == "1" || EqualFoldASCII(t, "true");
  }
  return false;
}

void ApplyRange(UniverseArgs& u, const Json& params, Bound lo, Bound hi) {
  // Both bounds are assigned every time. A later condition of the same kind therefore replaces the
  // earlier one whole, and a key it lacks resets that bound to absent.
  u.*lo = BoundOf(params, "min");
  u.*hi = BoundOf(params, "max");
}

UniverseArgs ParseConditions(const Json& list) {
  UniverseArgs u;
  // Used when "params" is missing or not an object, so a range condition without params clears
  // both of its bounds.
  const Json empty = Json::object();
  for (const Json& c : list) {
    // Elements that are not objects, or that lack a string "field_id", are skipped. Unknown ids
    // fall through every branch and change nothing, and no branch sets symbols, symbol_mode or
    // random_count.
    if (!c.is_object()) continue;
    auto id_it = c.find("field_id");
    if (id_it == c.end() || !id_it->is_string()) continue;
    const std::string& id = id_it->get_ref<const std::string&>();
    auto p_it = c.find("params");
    const Json& params = p_it != c.end() && p_it->is_object() ? *p_it : empty;
    if (id == "market_type") {
      AppendValues(params, u.boards);
    } else if (id == "exchange") {
      AppendValues(params, u.exchanges);
    } else if (id == "quote_currency") {
      AppendValues(params, u.quote_currencies);
    } else if (id == "exclude_st") {
      u.exclude_st = EnabledOf(params);
    } else if (id == "price") {
      ApplyRange(u, params, &UniverseArgs::min_price, &UniverseArgs::max_price);
    } else if (id == "volume") {
      ApplyRange(u, params, &UniverseArgs::min_volume, &UniverseArgs::max_volume);
    } else if (id == "change_pct") {
      ApplyRange(u, params, &UniverseArgs::min_change_pct, &UniverseArgs::max_change_pct);
    } else if (id == "total_market_cap") {
      ApplyRange(u, params, &UniverseArgs::min_total_mv, &UniverseArgs::max_total_mv);
    } else if (id == "float_market_cap") {
      ApplyRange(u, params, &UniverseArgs::min_circ_mv, &UniverseArgs::max_circ_mv);
    } else if (id == "list_date_before") {
      u.list_date_before = TextOf(params, "before");
    } else if (id == "keyword") {
      std::string kw = TextOf(params, "keyword");
      // A blank "keyword" falls back to "q".
      if (TrimSpace(kw).empty()) kw = TextOf(params, "q");
      u.keyword = std::move(kw);
    }
  }
  return u;
}

// ---- Names ------------------------------------------------------------------------------------

struct Spelling {
  std::string_view value;
  std::string_view name;
};

// Compared with EqualFoldASCII, so the ASCII spellings match in any case; the other spellings must
// match exactly after trimming.
constexpr std::array<Spelling, 18> kBoards = {{
    {"main", "主板"},      {"mainboard", "主板"},          {"主板", "主板"},       {"上海主板", "主板"},
    {"沪深主板", "主板"},  {"深圳主板", "主板"},           {"gem", "创业板"},      {"chinext", "创业板"},
    {"创业板", "创业板"},  {"创业板（300/301）", "创业板"}, {"star", "科创板"},     {"starboard", "科创板"},
    {"科创板", "科创板"},  {"科创板（688）", "科创板"},     {"bj", "北交所"},       {"bse", "北交所"},
    {"北交所", "北交所"},  {"北交所（4/8）", "北交所"},
}};

// Upper case, as the value is compared after upper-casing; the middle dot is U+00B7.
constexpr std::array<Spelling, 17> kExchanges = {{
    {"SH", "SSE"},
    {"SSE", "SSE"},
    {"上海", "SSE"},
    {"上交所", "SSE"},
    {"SSE \u00B7 上交所", "SSE"},
    {"上海证券交易所", "SSE"},
    {"SZ", "SZSE"},
    {"SZSE", "SZSE"},
    {"深圳", "SZSE"},
    {"深交所", "SZSE"},
    {"SZSE \u00B7 深交所", "SZSE"},
    {"深圳证券交易所", "SZSE"},
    {"BJ", "BSE"},
    {"BSE", "BSE"},
    {"北京", "BSE"},
    {"北交所", "BSE"},
    {"BSE \u00B7 北交所", "BSE"},
}};

// Each element normalised, empty results and later repeats dropped.
std::vector<std::string> Clean(const std::vector<std::string>& in, std::string (*norm)(std::string_view)) {
  // Normalising comes before the repeat check, so different spellings of one name, such as "gem"
  // and "创业板", collapse into the first one's position.
  std::vector<std::string> out;
  for (const std::string& s : in) {
    std::string v = norm(s);
    if (v.empty() || std::find(out.begin(), out.end(), v) != out.end()) continue;
    out.push_back(std::move(v));
  }
  return out;
}

// Quote currencies have no spelling table; they are only trimmed and upper-cased, so " usdt "
// gives "USDT".
std::string NormalizeQuote(std::string_view v) { return ToUpperASCII(TrimSpace(v)); }

}  // namespace

bool UniverseArgs::HasFilter() const {
  // Blank dates and keywords do not count. List entries count as they stand, so a board list
  // holding only "  " is a filter even though Clean later drops the entry.
  if (exclude_st || !TrimSpace(list_date_before).empty() || !TrimSpace(keyword).empty()) return true;
  if (!boards.empty() || !exchanges.empty() || !quote_currencies.empty()) return true;
  for (const BoundKey& b : kBounds) {
    // Only presence is tested, so a bound of 0 or a negative bound counts.
    if ((this->*b.field).has_value()) return true;
  }
  return false;
}

UniverseArgs UniverseArgs::ForMarket(int64_t market_id) const {
  // Works on a copy and leaves the record it is called on unchanged.
  UniverseArgs u = *this;
  // Every market id other than 3, including 1 and 2, takes the else branch.
  if (market_id == 3) {
    u.boards.clear();
    u.exchanges.clear();
    u.exclude_st = false;
    u.min_total_mv.reset();
    u.max_total_mv.reset();
    u.min_circ_mv.reset();
    u.max_circ_mv.reset();
    u.list_date_before.clear();
  } else {
    u.quote_currencies.clear();
  }
  return u;
}

UniverseArgs ParseUniverseArgs(const Json& args) {
  UniverseArgs u;
  if (!args.is_object()) return u;
  ReadList(args, "symbols", u.symbols);
  ReadList(args, "boards", u.boards);
  FoldAlias(args, "board", u.boards);
  ReadList(args, "exchanges", u.exchanges);
  FoldAlias(args, "exchange", u.exchanges);
  // Only a JSON boolean sets the flag; text such as "yes" leaves it false.
  if (const Json* v = FindKey(args, "exclude_st"); v && v->is_boolean()) u.exclude_st = v->get<bool>();
  ReadText(args, "symbol_mode", u.symbol_mode);
  // Only an integer count is read; a float or text leaves it at 0.
  if (const Json* v = FindKey(args, "random_count"); v && v->is_number_integer()) {
    u.random_count = v->get<int64_t>();
  }
  for (const BoundKey& b : kBounds) {
    // Bounds here must be JSON numbers, so text such as "10" is ignored, unlike in the condition
    // list. Values are stored unfiltered, and Finite is applied when the query is built.
    if (const Json* v = FindKey(args, b.key); v && v->is_number()) u.*b.field = v->get<double>();
  }
  ReadText(args, "list_date_before", u.list_date_before);
  ReadList(args, "quote_currencies", u.quote_currencies);
  FoldAlias(args, "quote_currency", u.quote_currencies);
  ReadText(args, "keyword", u.keyword);
  return u;
}

UniverseArgs ParseUniverseArgsText(std::string_view args) {
  auto parsed = ParseJson(args);
  // Text that fails to parse gives the empty record. A parsed non-object, such as an array,
  // reaches ParseUniverseArgs and gives the empty record too.
  return parsed ? ParseUniverseArgs(*parsed) : UniverseArgs{};
}

UniverseArgs ParseUniverseFromSDL(const Json& doc) {
  if (!doc.is_object()) return {};
  auto it = doc.find("universe");
  if (it == doc.end() || it->is_null()) return {};
  // Any array is read as a condition list, even one with no condition in it, which yields the
  // empty record. Any other value goes to ParseUniverseArgs, which returns the empty record for
  // non-objects.
  if (it->is_array()) return ParseConditions(*it);
  return ParseUniverseArgs(*it);
}

UniverseArgs MergeSDLUniverse(const Json& doc, const UniverseArgs& args) {
  // Returns one record whole, never a member-by-member mix. A call with a mode and count but no
  // filter or symbols loses both to a document record that has a filter.
  if (args.HasFilter() || !args.symbols.empty()) return args;
  UniverseArgs own = ParseUniverseFromSDL(doc);
  return own.HasFilter() ? own : args;
}

std::string NormalizeBoard(std::string_view value) {
  const std::string_view v = TrimSpace(value);
  for (const Spelling& s : kBoards) {
    // The first matching row wins. With no match the trimmed input is returned unchanged.
    if (EqualFoldASCII(v, s.value)) return std::string(s.name);
  }
  return std::string(v);
}

std::string NormalizeExchange(std::string_view value) {
  // Upper-casing first lets the upper-case table rows match "sh" or "sse · 上交所". An unknown value
  // comes back upper-cased, so " nyse " becomes "NYSE".
  const std::string v = ToUpperASCII(TrimSpace(value));
  for (const Spelling& s : kExchanges) {
    if (v == s.value) return std::string(s.name);
  }
  return v;
}

std::string BuildSymbolFilterQuery(const UniverseArgs& args) {
  data::SymbolFilter f;
  f.market_types = Clean(args.boards, NormalizeBoard);
  f.exchanges = Clean(args.exchanges, NormalizeExchange);
  f.quote_currencies = Clean(args.quote_currencies, NormalizeQuote);
  f.exclude_st = args.exclude_st;
  // Finite is applied again because a record built without parsing may hold NaN or infinite
  // bounds; those bounds are left out of the query.
  for (const BoundKey& b : kBounds) f.*b.filter = Finite(args.*b.field);
  f.list_date_before = TrimSpace(args.list_date_before);
  f.keyword = TrimSpace(args.keyword);
  return data::FormatSymbolFilterQuery(f);
}

Result<ResolvedUniverse> ResolveUniverse(const UniverseArgs& args) {
  ResolvedUniverse r;
  // The query is built for every mode, so a "listed" request still carries any filter it names.
  r.filter_query = BuildSymbolFilterQuery(args);
  r.random_count = args.random_count;
  std::string mode = ToLowerASCII(TrimSpace(args.symbol_mode));
  // When no mode is given, a filter wins over symbols, so a call with both resolves to "all".
  if (mode.empty()) {
    if (args.HasFilter()) {
      mode = "all";
    } else if (!args.symbols.empty()) {
      mode = "listed";
    } else {
      return Fail("请指定 symbols，或筛选条件（如 board=主板、exclude_st、市值/价格区间）");
    }
  }
  // Validation comes after inference, so an inferred mode always passes. A given mode is checked
  // after trimming and lower-casing, so " RANDOM " is accepted.
  if (mode != "listed" && mode != "all" && mode != "random") return Fail("symbol_mode 只能是 listed / all / random");
  if (mode == "listed" && args.symbols.empty()) return Fail("listed 模式需要 symbols");
  // Only "random" replaces a count of zero or below with 50; "all" and "listed" pass the count on
  // as given.
  if (mode == "random" && r.random_count <= 0) r.random_count = 50;
  r.summary = mode != "listed";
  r.symbol_mode = std::move(mode);
  return r;
}

}  // namespace tamor::ai::agent
