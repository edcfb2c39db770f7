// JSON reading and writing rules shared by every record of the engine.
//
// Reading (ObjectReader): object keys match exactly first, then without regard to ASCII case;
// unknown keys are ignored; null leaves the field at its current (zero) value; a value of the
// wrong JSON type fails the read with a message naming the record, the key and the types.
// Integers do not accept fractional or exponent numbers.
//
// Writing: records build nlohmann::ordered_json objects with their exact keys in order.
// Non-finite numbers: DumpJson writes them as null (results may carry NaN for "no value");
// DumpJsonStrict refuses them with "json: unsupported value: NaN" where a document must
// round-trip exactly (strategy clones).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/common/error.h"

namespace tamor {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Deepest nesting of arrays and objects a parsed text may have. Every JSON text from outside
// (bridge bodies, files, stored documents, replies of outside services) is parsed by the two
// functions below, so nothing recursive that walks a value later (copies, decoders, writers)
// can run out of stack.
inline constexpr int kMaxJsonDepth = 256;

// Fail with "invalid json: <why>", also for a text nested deeper than kMaxJsonDepth.
Result<Json> ParseJson(std::string_view text);
Result<OJson> ParseOrderedJson(std::string_view text);
// ParseJson with a lower limit of the caller's: a text whose objects and lists nest deeper
// than max_depth fails with "invalid json: nested deeper than <max_depth> levels" before it is
// parsed.
Result<Json> ParseJsonLimited(std::string_view text, int max_depth);

// Compact text; non-finite numbers become null. indent >= 0 pretty-prints.
std::string DumpJson(const OJson& j, int indent = -1);
std::string DumpJson(const Json& j, int indent = -1);
// Fails on the first non-finite number.
Result<std::string> DumpJsonStrict(const OJson& j, int indent = -1);
Result<std::string> DumpJsonStrict(const Json& j, int indent = -1);

// A JSON text handed on as it stands, never decoded and encoded again on its way (a large
// reply of an outside service going to the web application). A bound method answers it as the
// JSON value it holds.
struct RawJson {
  std::string text;
};

// One member of a JSON object with its value left as text.
struct RawMember {
  std::string key;         // decoded
  std::string_view value;  // the value's JSON text: a view into the scanned text
};

// The members of the JSON object in text, in order, their values not decoded. The whole text
// must be one well-formed JSON value nested at most kMaxJsonDepth deep, else "invalid json:
// <why>"; null reads as an object without members, any other value fails with "invalid json:
// not an object".
Result<std::vector<RawMember>> ScanJsonObject(std::string_view text);
// The member named key by ObjectReader's rule (an exact match first, then one without regard
// to ASCII case); null when there is none.
const RawMember* FindRawMember(const std::vector<RawMember>& members, std::string_view key);

// Name of a value's JSON type as messages print it: "string", "number", "bool", "array",
// "object", "null".
std::string_view JsonTypeName(const Json& j);

// The member of obj named key: exact match first, else the first ASCII-case-insensitive one.
// Null when obj is not an object or has no such key.
const Json* FindKey(const Json& obj, std::string_view key);
const OJson* FindKey(const OJson& obj, std::string_view key);

bool EqualFoldASCII(std::string_view a, std::string_view b);

// Reads the value into out by the rules above; path names the field in messages.
Status ReadJsonValue(const Json& v, std::string& out, std::string_view path);
Status ReadJsonValue(const Json& v, bool& out, std::string_view path);
Status ReadJsonValue(const Json& v, double& out, std::string_view path);
Status ReadJsonValue(const Json& v, int64_t& out, std::string_view path);
Status ReadJsonValue(const Json& v, int& out, std::string_view path);
Status ReadJsonValue(const Json& v, Json& out, std::string_view path);
// Absent and null leave an optional empty.
Status ReadJsonValue(const Json& v, std::optional<double>& out, std::string_view path);
Status ReadJsonValue(const Json& v, std::optional<int64_t>& out, std::string_view path);
Status ReadJsonValue(const Json& v, std::optional<bool>& out, std::string_view path);
Status ReadJsonValue(const Json& v, std::optional<std::string>& out, std::string_view path);

template <class T>
Status ReadJsonValue(const Json& v, std::vector<T>& out, std::string_view path);
template <class T>
Status ReadJsonValue(const Json& v, std::map<std::string, T>& out, std::string_view path);

// Records provide: Status FromJson(const Json&, Record&). This overload routes to it.
template <class T>
  requires requires(const Json& j, T& t) {
    { FromJson(j, t) } -> std::same_as<Status>;
  }
Status ReadJsonValue(const Json& v, T& out, std::string_view /*path*/) {
  if (v.is_null()) return Ok();
  return FromJson(v, out);
}

Status TypeMismatch(const Json& v, std::string_view path, std::string_view want);

template <class T>
Status ReadJsonValue(const Json& v, std::vector<T>& out, std::string_view path) {
  if (v.is_null()) return Ok();
  if (!v.is_array()) return TypeMismatch(v, path, "array");
  std::vector<T> tmp;
  tmp.reserve(v.size());
  for (const auto& item : v) {
    T t{};
    TAMOR_TRY(ReadJsonValue(item, t, path));
    tmp.push_back(std::move(t));
  }
  out = std::move(tmp);
  return Ok();
}

template <class T>
Status ReadJsonValue(const Json& v, std::map<std::string, T>& out, std::string_view path) {
  if (v.is_null()) return Ok();
  if (!v.is_object()) return TypeMismatch(v, path, "object");
  std::map<std::string, T> tmp;
  for (auto it = v.begin(); it != v.end(); ++it) {
    T t{};
    TAMOR_TRY(ReadJsonValue(it.value(), t, path));
    tmp[it.key()] = std::move(t);
  }
  out = std::move(tmp);
  return Ok();
}

// Reads the fields of one JSON object; the first failure sticks and later reads are skipped.
//   ObjectReader r(j, "Bar");
//   r("Symbol", bar.symbol)("Open", bar.open);
//   return r.status();
class ObjectReader {
 public:
  // A null value reads as an empty object; anything but an object fails.
  ObjectReader(const Json& obj, std::string_view record);

  template <class T>
  ObjectReader& operator()(std::string_view key, T& out) {
    if (!status_) return *this;
    if (const Json* v = FindKey(*obj_, key)) {
      std::string path = record_ + "." + std::string(key);
      status_ = ReadJsonValue(*v, out, path);
    }
    return *this;
  }

  // Whether the key is present (exact or case-insensitive), even as null.
  bool Has(std::string_view key) const { return FindKey(*obj_, key) != nullptr; }
  const Json* Find(std::string_view key) const { return FindKey(*obj_, key); }
  const Status& status() const { return status_; }
  bool ok() const { return status_.has_value(); }

 private:
  const Json* obj_;
  std::string record_;
  Status status_;
  static const Json kEmpty;
};

// Writes key only when value is not empty (text, list, map) or non-zero (number, bool).
template <class J, class T>
void PutOmitEmpty(J& obj, const char* key, const T& value) {
  if constexpr (std::is_arithmetic_v<T>) {
    if (value != T{}) obj[key] = value;
  } else {
    if (!value.empty()) obj[key] = value;
  }
}

// An optional number as a value or null.
template <class J>
J OptNumber(const std::optional<double>& v) {
  return v ? J(*v) : J(nullptr);
}

}  // namespace tamor
