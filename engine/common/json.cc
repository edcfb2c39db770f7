/*
 * Parses JSON text behind a nesting-depth check, writes it with invalid UTF-8 replaced (the strict
 * writer also refuses non-finite numbers), and reads decoded values into typed fields. All three
 * parse functions run TooDeep over the raw text before the library parser and turn its exceptions
 * into Fail results. ScanJsonObject validates a whole object text with Json::accept and then walks
 * it with SkipString and SkipValue, which assume well-formed input. Key lookup in FindKey,
 * FindRawMember and ObjectReader tries an exact match before an ASCII case-folded one through
 * EqualFoldASCII.
 */
#include "engine/common/json.h"

#include <cmath>

#include <fmt/format.h>

namespace tamor {

// ObjectReader points obj_ here when given null or a non-object, so its lookups find nothing;
// being static, it outlives every reader.
const Json ObjectReader::kEmpty = Json::object();

namespace {

// Whether arrays and objects nest deeper than limit anywhere in the text; checked before
// parsing, in one pass that keeps no stack. Brackets inside strings do not count; a malformed
// text is left to the parser.
bool TooDeep(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so in "a\"[" the quote does not end the string and the
        // bracket is not counted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Counted as each bracket opens: with limit 2, the text [[[ fails at the third bracket.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 guard keeps a stray closer from driving depth negative, which would let
      // later openings go past the limit unnoticed.
      --depth;
    }
  }
  return false;
}

std::unexpected<Error> TooDeepError(int limit) {
  return Failf("invalid json: nested deeper than {} levels", limit);
}

}  // namespace

Result<Json> ParseJson(std::string_view text) {
  // A too-deep text fails with the depth message and never reaches the parser; other malformed
  // text gets the parser's own message.
  if (TooDeep(text, kMaxJsonDepth)) return TooDeepError(kMaxJsonDepth);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return Fail(fmt::format("invalid json: {}", e.what()));
  }
}

Result<OJson> ParseOrderedJson(std::string_view text) {
  if (TooDeep(text, kMaxJsonDepth)) return TooDeepError(kMaxJsonDepth);
  try {
    return OJson::parse(text.begin(), text.end());
  } catch (const OJson::exception& e) {
    return Fail(fmt::format("invalid json: {}", e.what()));
  }
}

Result<Json> ParseJsonLimited(std::string_view text, int max_depth) {
  if (TooDeep(text, max_depth)) return TooDeepError(max_depth);
  // ParseJson checks kMaxJsonDepth again, so a max_depth above 256 still caps at 256: with
  // max_depth 300, a text nested 280 deep fails with "nested deeper than 256 levels".
  return ParseJson(text);
}

namespace {

template <class J>
bool FindNonFinite(const J& j, double* bad) {
  // Only float-typed numbers can hold NaN or infinity; integer values pass without a check.
  if (j.is_number_float()) {
    double d = j.template get<double>();
    if (!std::isfinite(d)) {
      *bad = d;
      return true;
    }
    return false;
  }
  if (j.is_structured()) {
    for (const auto& item : j)
      if (FindNonFinite(item, bad)) return true;
  }
  return false;
}

template <class J>
std::string Dump(const J& j, int indent) {
  // Invalid UTF-8 is replaced instead of throwing: text from outside must not abort a write.
  return j.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

template <class J>
Result<std::string> DumpStrict(const J& j, int indent) {
  double bad = 0;
  if (FindNonFinite(j, &bad)) {
    // A value of -infinity anywhere in the tree gives "json: unsupported value: -Inf"; the search
    // stops at the first non-finite number found.
    return Fail(fmt::format("json: unsupported value: {}",
                            std::isnan(bad) ? "NaN" : (bad > 0 ? "+Inf" : "-Inf")));
  }
  return Dump(j, indent);
}

template <class J>
const J* Find(const J& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  // The fallback returns the first folded match in iteration order: sorted key order for Json,
  // insertion order for OJson. With keys "SYMBOL" and "symbol", a Json lookup of "Symbol" returns
  // "SYMBOL".
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (EqualFoldASCII(i.key(), key)) return &i.value();
  }
  return nullptr;
}

}  // namespace

std::string DumpJson(const OJson& j, int indent) { return Dump(j, indent); }
std::string DumpJson(const Json& j, int indent) { return Dump(j, indent); }
Result<std::string> DumpJsonStrict(const OJson& j, int indent) { return DumpStrict(j, indent); }
Result<std::string> DumpJsonStrict(const Json& j, int indent) { return DumpStrict(j, indent); }

namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(std::string_view t, size_t i) {
  while (i < t.size() && IsJsonSpace(t[i])) ++i;
  return i;
}

// Past the closing quote of the string that opens at i. The text is known to be well formed.
size_t SkipString(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  // An unterminated string runs to the end of the text.
  return t.size();
}

// Past the value that starts at i, in a text known to be well formed.
size_t SkipValue(std::string_view t, size_t i) {
  if (t[i] == '"') return SkipString(t, i);
  // A scalar ends at the first comma, closing bracket or whitespace.
  if (t[i] != '{' && t[i] != '[') {
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !IsJsonSpace(t[i])) ++i;
    return i;
  }
  // Strings are skipped whole, so brackets inside them do not change depth; the result is just
  // past the bracket that closes the opening one.
  int depth = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') {
      i = SkipString(t, i);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
    ++i;
  }
  return i;
}

}  // namespace

Result<std::vector<RawMember>> ScanJsonObject(std::string_view text) {
  const auto syntax_error = [] { return Fail("invalid json: syntax error"); };
  std::vector<RawMember> out;
  size_t i = SkipSpace(text, 0);
  size_t last = text.size();
  while (last > i && IsJsonSpace(text[last - 1])) --last;
  // Empty or whitespace-only text is a syntax error.
  if (i == last) return syntax_error();
  // Only the exact trimmed text null reads as an object without members.
  if (text.substr(i, last - i) == "null") return out;
  if (text[i] != '{') {
    // Separates malformed text from a well-formed non-object: "[1]" gives "not an object", while
    // "[1" gives a syntax error.
    if (TooDeep(text, kMaxJsonDepth) || !Json::accept(text.begin(), text.end())) return syntax_error();
    return Fail("invalid json: not an object");
  }
  // A text cut short (a reply read up to a limit) fails here at once, before the whole check.
  if (text[last - 1] != '}') return syntax_error();
  if (TooDeep(text, kMaxJsonDepth)) return TooDeepError(kMaxJsonDepth);
  // Checked whole first (syntax and UTF-8, without building anything), so that the scan below
  // and whoever receives a value's text can rely on it.
  if (!Json::accept(text.begin(), text.end())) return syntax_error();
  i = SkipSpace(text, i + 1);
  // The loop relies on the accept check above and does not look for syntax errors of its own.
  while (i < text.size() && text[i] != '}') {
    const size_t key_end = SkipString(text, i);
    const std::string_view literal = text.substr(i, key_end - i);
    RawMember m;
    if (literal.find('\\') == std::string_view::npos) {
      m.key = std::string(literal.substr(1, literal.size() - 2));
    } else {
      m.key = Json::parse(literal).get<std::string>();
    }
    // Skips whitespace, the colon and whitespace again.
    i = SkipSpace(text, SkipSpace(text, key_end) + 1);  // past the ':'
    const size_t value_end = SkipValue(text, i);
    m.value = text.substr(i, value_end - i);
    out.push_back(std::move(m));
    i = SkipSpace(text, value_end);
    // Skips the comma between members; the closing brace ends the loop.
    if (i < text.size() && text[i] == ',') i = SkipSpace(text, i + 1);
  }
  return out;
}

// A repeated exact key resolves to its last occurrence, but a folded match to its first: with
// members "Id", "id" and "ID", key "id" finds "id" and key "iD" finds "Id".
const RawMember* FindRawMember(const std::vector<RawMember>& members, std::string_view key) {
  const RawMember* folded = nullptr;
  const RawMember* exact = nullptr;
  for (const RawMember& m : members) {
    if (m.key == key) {
      exact = &m;  // a repeated key: the last one counts, as when the object is decoded
    } else if (!folded && EqualFoldASCII(m.key, key)) {
      folded = &m;
    }
  }
  return exact ? exact : folded;
}

// Bytes outside A to Z are compared as they stand, so non-ASCII letters match only exactly.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const Json* FindKey(const Json& obj, std::string_view key) { return Find(obj, key); }
const OJson* FindKey(const OJson& obj, std::string_view key) { return Find(obj, key); }

std::string_view JsonTypeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::null: return "null";
    // Any other type, such as binary or discarded, prints as "value".
    default: return "value";
  }
}

Status TypeMismatch(const Json& v, std::string_view path, std::string_view want) {
  std::string got(JsonTypeName(v));
  // Numbers show their text in the message, for example "number 1.5".
  if (v.is_number()) got = "number " + v.dump();
  return Fail(fmt::format("json: cannot unmarshal {} into field {} of type {}", got, path, want));
}

Status ReadJsonValue(const Json& v, std::string& out, std::string_view path) {
  if (v.is_null()) return Ok();
  if (!v.is_string()) return TypeMismatch(v, path, "string");
  out = v.get<std::string>();
  return Ok();
}

Status ReadJsonValue(const Json& v, bool& out, std::string_view path) {
  if (v.is_null()) return Ok();
  if (!v.is_boolean()) return TypeMismatch(v, path, "bool");
  out = v.get<bool>();
  return Ok();
}

Status ReadJsonValue(const Json& v, double& out, std::string_view path) {
  if (v.is_null()) return Ok();
  // Integer values are accepted too; ones above 2^53 may round.
  if (!v.is_number()) return TypeMismatch(v, path, "float64");
  out = v.get<double>();
  return Ok();
}

Status ReadJsonValue(const Json& v, int64_t& out, std::string_view path) {
  if (v.is_null()) return Ok();
  // is_number_integer() is also true for unsigned values, so the unsigned range check first.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    // 2^63 and above do not fit int64_t and fail as a type mismatch.
    if (u > static_cast<uint64_t>(INT64_MAX)) return TypeMismatch(v, path, "int64");
    out = static_cast<int64_t>(u);
    return Ok();
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return Ok();
  }
  return TypeMismatch(v, path, "int64");
}

Status ReadJsonValue(const Json& v, int& out, std::string_view path) {
  // wide starts as out because a null read succeeds without writing, and out must stay unchanged
  // then.
  int64_t wide = out;
  TAMOR_TRY(ReadJsonValue(v, wide, path));
  // 3000000000 reads as int64_t but fails here, leaving out unchanged.
  if (wide < INT32_MIN || wide > INT32_MAX) return TypeMismatch(v, path, "int");
  out = static_cast<int>(wide);
  return Ok();
}

// Copies the value whole, null included.
Status ReadJsonValue(const Json& v, Json& out, std::string_view /*path*/) {
  out = v;
  return Ok();
}

Status ReadJsonValue(const Json& v, std::optional<double>& out, std::string_view path) {
  if (v.is_null()) {
    // Null empties the optional, unlike the plain overloads, which leave their target untouched.
    out.reset();
    return Ok();
  }
  double d = 0;
  // out is assigned only after the read succeeds, so a failed read leaves its previous value.
  TAMOR_TRY(ReadJsonValue(v, d, path));
  out = d;
  return Ok();
}

Status ReadJsonValue(const Json& v, std::optional<int64_t>& out, std::string_view path) {
  if (v.is_null()) {
    out.reset();
    return Ok();
  }
  int64_t d = 0;
  TAMOR_TRY(ReadJsonValue(v, d, path));
  out = d;
  return Ok();
}

Status ReadJsonValue(const Json& v, std::optional<bool>& out, std::string_view path) {
  if (v.is_null()) {
    out.reset();
    return Ok();
  }
  bool d = false;
  TAMOR_TRY(ReadJsonValue(v, d, path));
  out = d;
  return Ok();
}

Status ReadJsonValue(const Json& v, std::optional<std::string>& out, std::string_view path) {
  if (v.is_null()) {
    out.reset();
    return Ok();
  }
  std::string d;
  TAMOR_TRY(ReadJsonValue(v, d, path));
  out = std::move(d);
  return Ok();
}

ObjectReader::ObjectReader(const Json& obj, std::string_view record)
    : obj_(&obj), record_(record) {
  if (obj.is_null()) {
    obj_ = &kEmpty;
  } else if (!obj.is_object()) {
    status_ = Fail(fmt::format("json: cannot unmarshal {} into value of type {}",
                               JsonTypeName(obj), record));
    // With status_ failed, the reader's operator() skips every later read and status() keeps this
    // message.
    obj_ = &kEmpty;
  }
}

}  // namespace tamor
