/*
 * Parses and writes the query string of a symbol filter. ParseSymbolFilterQueryChecked strips a
 * leading '?', form-decodes the query with ParseQuery into a map from key to values, and lets a
 * separate date argument replace the query's date. ParseSymbolFilter then reads the first value of
 * each known key into a SymbolFilter. FormatSymbolFilterQuery goes the other way and writes only
 * the fields that are set, in sorted key order. Numbers pass a strict syntax check and are then
 * read by strtod in the C locale.
 */
#include "engine/data/filter.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include <fmt/format.h>

#include "engine/common/gofmt.h"
#include "engine/common/http_client.h"
#include "engine/common/json.h"

namespace tamor::data {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether s, without sign, is one number in decimal or hexadecimal floating-point notation.
bool IsFloatSyntax(std::string_view s) {
  // Digits with an optional point, then an optional exponent: "1.5e3", ".5" and "0x1.8p1" pass,
  // while "1e", "." and "e5" fail for want of a mantissa or exponent digit.
  bool hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  size_t i = hex ? 2 : 0;
  auto is_mant = [&](char c) { return hex ? HexValue(c) >= 0 : IsDigit(c); };
  size_t digits = 0;
  while (i < s.size() && is_mant(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_mant(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i == s.size()) return true;
  char e = s[i];
  // A hexadecimal mantissa needs p before its exponent, since e is a hexadecimal digit there.
  if (hex ? (e != 'p' && e != 'P') : (e != 'e' && e != 'E')) return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t exp_digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
  return exp_digits > 0 && i == s.size();
}

// strtod in the "C" locale: the process locale (a desktop toolkit sets it from the
// environment) must not change which decimal point a filter text uses.
double StrtodC(const std::string& s, char** end) {
  // Created on the first call and shared by every later one.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(s.c_str(), end, c_locale);
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Splits at every ",", trims the pieces and keeps the non-empty ones in order.
std::vector<std::string> SplitList(std::string_view v, bool upper) {
  std::vector<std::string> out;
  if (v.empty()) return out;
  size_t pos = 0;
  while (true) {
    size_t comma = v.find(',', pos);
    std::string_view piece = v.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    // Upper-casing happens before trimming; only ASCII letters change, so the blanks that are
    // trimmed stay as they were.
    std::string item = upper ? AsciiUpper(piece) : std::string(piece);
    std::string_view trimmed = TrimSpace(item);
    // The piece is copied into out before item, which trimmed points into, goes away.
    if (!trimmed.empty()) out.emplace_back(trimmed);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

// Form decoding of one query component: "+" is a blank, %XX a byte.
Result<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Two hex digits must follow '%': "%4" at the end or "%zz" fails, and the error quotes up to
      // three bytes from the '%'.
      if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
        return Failf("invalid URL escape {}", Quote(s.substr(i, 3)));
      }
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<QueryValues> ParseQuery(std::string_view q) {
  QueryValues m;
  std::optional<Error> first;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    // A pair containing ';' is skipped and recorded as an error, but the other pairs are still
    // decoded.
    if (pair.find(';') != std::string_view::npos) {
      if (!first) first = Error("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) {
      // Only the first error is kept, and the caller gets it instead of the map even though the
      // other pairs decoded.
      if (!first) first = !key ? key.error() : value.error();
      continue;
    }
    // A repeated key keeps every value in order of appearance; a pair without '=' has an empty
    // value.
    m[*key].push_back(std::move(*value));
  }
  if (first) return Fail(*first);
  return m;
}

void PutBound(std::map<std::string, std::string>& pairs, const char* key, const std::optional<double>& v) {
  if (v && !std::isnan(*v)) pairs[key] = FormatPlain(*v);
}

void PutList(std::map<std::string, std::string>& pairs, const char* key, const std::vector<std::string>& items) {
  if (items.empty()) return;
  std::string joined;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += ',';
    joined += items[i];
  }
  pairs[key] = std::move(joined);
}

}  // namespace

// Counts UTF-8 characters by their bytes that do not start with the bits 10; exactly eight
// characters are split 4-2-2 with dashes, so "20240102" becomes "2024-01-02", and any other length
// comes back unchanged.
std::string RewriteListDate(std::string_view v) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < v.size(); ++i)
    if ((static_cast<unsigned char>(v[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() != 8 || starts[0] != 0) return std::string(v);
  return fmt::format("{}-{}-{}", v.substr(0, starts[4]), v.substr(starts[4], starts[6] - starts[4]),
                     v.substr(starts[6]));
}


std::optional<double> ParseOptFloat(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.empty()) return std::nullopt;
  bool negative = s[0] == '-';
  std::string_view body = (s[0] == '+' || s[0] == '-') ? s.substr(1) : s;
  // Infinity is matched by name because IsFloatSyntax would reject it; "-inf" gives negative
  // infinity.
  if (EqualFoldASCII(body, "inf") || EqualFoldASCII(body, "infinity")) {
    double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (!IsFloatSyntax(body)) return std::nullopt;  // "nan" lands here too
  std::string copy(s);
  char* end = nullptr;
  errno = 0;
  double v = StrtodC(copy, &end);
  // Bytes that strtod did not consume make the value absent.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  // Overflow gives no bound; underflow keeps the nearest value (0 or a subnormal).
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

SymbolFilter ParseSymbolFilter(const QueryValues& values) {
  auto first = [&](const char* key) -> std::string_view {
    auto it = values.find(key);
    // Only the first value of a repeated key is used; a missing key reads as empty.
    return it == values.end() || it->second.empty() ? std::string_view() : std::string_view(it->second.front());
  };
  SymbolFilter f;
  f.date = std::string(TrimSpace(first("date")));
  std::string_view st = first("exclude_st");
  // Only the exact texts "1" and "true" set the flag.
  f.exclude_st = st == "1" || st == "true";
  f.keyword = std::string(TrimSpace(first("keyword")));
  // "q" is read only when keyword is empty after trimming.
  if (f.keyword.empty()) f.keyword = std::string(TrimSpace(first("q")));
  f.exchanges = SplitList(first("exchange"), false);
  f.market_types = SplitList(first("market_type"), false);
  f.quote_currencies = SplitList(first("quote_currency"), true);
  f.min_change_pct = ParseOptFloat(first("min_change_pct"));
  f.max_change_pct = ParseOptFloat(first("max_change_pct"));
  f.min_price = ParseOptFloat(first("min_price"));
  f.max_price = ParseOptFloat(first("max_price"));
  f.min_volume = ParseOptFloat(first("min_volume"));
  f.max_volume = ParseOptFloat(first("max_volume"));
  f.min_total_mv = ParseOptFloat(first("min_total_mv"));
  f.max_total_mv = ParseOptFloat(first("max_total_mv"));
  f.min_circ_mv = ParseOptFloat(first("min_circ_mv"));
  f.max_circ_mv = ParseOptFloat(first("max_circ_mv"));
  std::string_view before = TrimSpace(first("list_date_before"));
  if (!before.empty()) f.list_date_before = RewriteListDate(before);
  return f;
}

SymbolFilterParse ParseSymbolFilterQueryChecked(std::string_view date, std::string_view query) {
  std::string_view q = TrimSpace(query);
  if (!q.empty() && q[0] == '?') q.remove_prefix(1);
  SymbolFilterParse out;
  QueryValues values;
  if (auto decoded = ParseQuery(q)) {
    values = std::move(*decoded);
  } else {
    // A decoding error leaves values empty, so the filter then holds at most the date argument.
    out.decoded = std::unexpected(decoded.error());
  }
  std::string_view d = TrimSpace(date);
  // A non-blank date argument replaces any date the query carried.
  if (!d.empty()) values["date"] = {std::string(d)};
  out.filter = ParseSymbolFilter(values);
  return out;
}

SymbolFilter ParseSymbolFilterQuery(std::string_view date, std::string_view query) {
  return ParseSymbolFilterQueryChecked(date, query).filter;
}

std::string FormatSymbolFilterQuery(const SymbolFilter& f) {
  // The pairs are gathered in a std::map, sorted by key.
  std::map<std::string, std::string> pairs;
  if (!f.date.empty()) pairs["date"] = f.date;
  if (f.exclude_st) pairs["exclude_st"] = "1";
  PutList(pairs, "exchange", f.exchanges);
  PutList(pairs, "market_type", f.market_types);
  PutList(pairs, "quote_currency", f.quote_currencies);
  PutBound(pairs, "min_change_pct", f.min_change_pct);
  PutBound(pairs, "max_change_pct", f.max_change_pct);
  PutBound(pairs, "min_price", f.min_price);
  PutBound(pairs, "max_price", f.max_price);
  PutBound(pairs, "min_volume", f.min_volume);
  PutBound(pairs, "max_volume", f.max_volume);
  PutBound(pairs, "min_total_mv", f.min_total_mv);
  PutBound(pairs, "max_total_mv", f.max_total_mv);
  PutBound(pairs, "min_circ_mv", f.min_circ_mv);
  PutBound(pairs, "max_circ_mv", f.max_circ_mv);
  if (!f.list_date_before.empty()) pairs["list_date_before"] = f.list_date_before;
  // Only keyword is written, never "q", so parsing this text back finds the keyword under its own
  // key.
  if (!f.keyword.empty()) pairs["keyword"] = f.keyword;
  return EncodeQuerySorted(QueryParams(pairs.begin(), pairs.end()));
}

}  // namespace tamor::data
