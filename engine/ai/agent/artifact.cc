/*
 * Keeps the tool results of one assistant turn as artifacts and reduces tool results to the texts
 * the model and the session note see. GuessArtifact parses a result and uses the tool name to pick
 * an artifact type, sometimes trimming or filling in the data. Store::Put and Upsert build records
 * through Make and file them in a map by id, plus a vector that remembers first-insertion order.
 * CompactJSON, used by BacktestDigest and ObservationForModel, goes through EncodeResultsLast,
 * which writes "results" after every other member before the text is cut by code points.
 */
#include "engine/ai/agent/artifact.h"

#include <array>
#include <utility>

#include "engine/ai/agent/text.h"
#include "engine/backtest/sdl_types.h"
#include "engine/common/uuid.h"
#include "engine/data/sql_lexer.h"

namespace tamor::ai::agent {

using backtest::ToLowerASCII;
using backtest::TrimSpace;

// ---- Records ----------------------------------------------------------------------------------

OJson ToJson(const Artifact& a) {
  OJson j = OJson::object();
  j["id"] = a.id;
  j["type"] = a.type;
  PutOmitEmpty(j, "summary", a.summary);
  // The data is our own encoding of a parsed value, so it reads back whole.
  if (a.data) j["data"] = OJson::parse(DumpJson(*a.data));
  return j;
}

Status FromJson(const Json& j, Artifact& out) {
  Artifact a;
  Json data;
  ObjectReader r(j, "Artifact");
  r("id", a.id)("type", a.type)("summary", a.summary)("data", data);
  TAMOR_TRY(r.status());
  // Only a present "data" member fills the optional, so a record written without data reads back
  // with it empty and compares equal.
  if (r.Has("data")) a.data = std::move(data);
  out = std::move(a);
  return Ok();
}

// ---- Store ------------------------------------------------------------------------------------

Artifact Store::Make(std::string id, std::string_view type, std::string_view summary, const Json& data) {
  // The summary is cut to 120 code points.
  Artifact a{.id = std::move(id), .type = std::string(type), .summary = CutRunes(summary, kArtifactSummaryLimit)};
  // Text that does not encode (a number JSON cannot hold) leaves the data empty.
  if (DumpJsonStrict(data)) a.data = data;
  return a;
}

Artifact Store::Put(std::string_view type, std::string_view summary, const Json& data) {
  return Upsert({}, type, summary, data);
}

Artifact Store::Upsert(std::string_view id, std::string_view type, std::string_view summary, const Json& data) {
  // The id is trimmed before it becomes the key, so " a " and "a" name the same record. Blank ids
  // get a fresh UUID.
  std::string key(TrimSpace(id));
  if (key.empty()) key = NewUUID();
  Artifact a = Make(key, type, summary, data);
  // Make runs before the lock is taken, so the encoding check does not hold up other callers.
  std::lock_guard lk(mu_);
  // insert_or_assign replaces an existing record, but order_ grows only for a new key. A replaced
  // id keeps its first position, and order_ never holds duplicates.
  auto [it, fresh] = by_id_.insert_or_assign(key, a);
  if (fresh) order_.push_back(std::move(key));
  return a;
}

std::optional<Artifact> Store::Get(std::string_view id) const {
  std::lock_guard lk(mu_);
  // The map's std::less<> comparator lets find take the string_view without building a string.
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return it->second;
}

std::vector<Artifact> Store::List() const {
  std::lock_guard lk(mu_);
  std::vector<Artifact> out;
  out.reserve(order_.size());
  // order_ and by_id_ only ever grow together under the lock, so every listed id is found.
  for (const std::string& id : order_) out.push_back(by_id_.find(id)->second);
  return out;
}

// ---- Classification ---------------------------------------------------------------------------

namespace {

bool OneOf(std::string_view s, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (s == n) return true;
  }
  return false;
}

bool PresentNotNull(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && !it->is_null();
}

// Walks the text by decoded runes and looks for any code point in U+4E00..U+9FFF, the CJK Unified
// Ideographs block.
bool HasIdeograph(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const data::sql::Rune r = data::sql::DecodeRune(s, i);
    if (r.cp >= 0x4E00 && r.cp <= 0x9FFF) return true;
    i += r.len;
  }
  return false;
}

constexpr size_t kCurvePoints = 60;

// An equity curve of more than 60 points becomes every step-th point from the first; the
// per-trade and per-bar lists go, so the artifact stays small enough to push and keep.
void ReduceBacktest(Json& obj) {
  // The curve is sampled only when it holds more than 60 points, so a curve of exactly 60 is left
  // alone.
  if (auto it = obj.find("equity_curve"); it != obj.end() && it->is_array() && it->size() > kCurvePoints) {
    const size_t n = it->size();
    // The step is floored, so the sample can exceed 60 points. For n = 150, step = 2 keeps indices
    // 0, 2, …, 148, which is 75 points. For n = 61, step = 1 keeps all 61.
    const size_t step = std::max<size_t>(n / kCurvePoints, 1);
    Json sample = Json::array();
    for (size_t i = 0; i < n; i += step) sample.push_back(std::move((*it)[i]));
    *it = std::move(sample);
  }
  // Erasing a key that is absent does nothing, so results without these lists are unaffected.
  for (const char* key : {"trades", "bars", "visual_bars"}) obj.erase(key);
}

std::vector<std::string> TextElements(const Json& list) {
  std::vector<std::string> out;
  for (const Json& v : list) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

std::optional<ArtifactGuess> GuessArtifact(std::string_view tool, std::string_view result) {
  auto parsed = ParseJson(result);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Json obj = std::move(*parsed);
  if (OneOf(tool, {"screen", "get_screening_job"})) return ArtifactGuess{"table", std::move(obj)};
  if (OneOf(tool, {"backtest", "get_backtest_job"})) {
    ReduceBacktest(obj);
    return ArtifactGuess{"backtest", std::move(obj)};
  }
  if (OneOf(tool, {"create_doc", "edit_doc", "generate_report"})) {
    // A document result without a non-null "id" is not kept.
    if (!PresentNotNull(obj, "id")) return std::nullopt;
    return ArtifactGuess{"doc", std::move(obj)};
  }
  if (tool == "query_stats") {
    auto cols = obj.find("columns");
    if (cols == obj.end() || !cols->is_array() || !IsPublishableStats(TextElements(*cols))) return std::nullopt;
    auto title = obj.find("title");
    // A missing, null or empty-text title gets the default, while a title of another JSON type is
    // left as it is.
    if (title == obj.end() || title->is_null() || (title->is_string() && title->get_ref<const std::string&>().empty())) {
      obj["title"] = "统计表";
    }
    return ArtifactGuess{"stats", std::move(obj)};
  }
  if (tool == "export_dataset") return ArtifactGuess{"file", std::move(obj)};
  if (tool == "mine_strategies") return ArtifactGuess{"mining", std::move(obj)};
  if (OneOf(tool, {"translate_strategy", "refine_strategy", "validate_sdl", "get_strategy"})) {
    if (!PresentNotNull(obj, "sdl")) return std::nullopt;
    return ArtifactGuess{"sdl", std::move(obj)};
  }
  return std::nullopt;
}

std::string artifactIDOf(const Json& data) {
  if (!data.is_object()) return {};
  auto it = data.find("id");
  if (it == data.end() || !it->is_string()) return {};
  return std::string(TrimSpace(it->get_ref<const std::string&>()));
}

// Names are matched after trimming and lower-casing, so " Column_Name " counts.
bool IsSchemaColumns(const std::vector<std::string>& columns) {
  static constexpr std::array<std::string_view, 12> kSchema = {
      "column_name", "column_type",    "data_type",  "ordinal_position", "is_nullable",    "column_key",
      "column_default", "extra",       "table_schema", "table_name",     "column_comment", "character_maximum_length"};
  int hits = 0;
  for (const std::string& c : columns) {
    const std::string name = ToLowerASCII(TrimSpace(c));
    for (std::string_view s : kSchema) {
      if (name == s) {
        ++hits;
        break;
      }
    }
  }
  // Each matching column counts once, including repeats. Two columns both named "column_name"
  // therefore already count as a schema listing.
  return hits >= 2;
}

bool IsPublishableStats(const std::vector<std::string>& columns) {
  // Empty or schema-listing column sets are turned away before the ideograph check.
  if (columns.empty() || IsSchemaColumns(columns)) return false;
  for (const std::string& c : columns) {
    if (HasIdeograph(c)) return true;
  }
  return false;
}

// ---- Reduced texts ----------------------------------------------------------------------------

std::string BacktestDigest(const Json& value) {
  // A value that is not an object cannot hold the digest's keys, so it is compacted whole at 400.
  if (!value.is_object()) return CompactJSON(value, 400);
  // Keys in the digest's own order; CompactJSON of a Json object sorts them anyway.
  static constexpr std::array<const char*, 12> kKeys = {
      "job_id",         "status",        "total_symbols",    "traded_count", "traded_win_rate_pct", "traded_avg_return_pct",
      "avg_return_pct", "win_rate_pct",  "max_drawdown_pct", "sharpe",       "best_symbol",         "best_return_pct"};
  Json digest = Json::object();
  for (const char* key : kKeys) {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) continue;
    // Null members and empty strings are left out of the digest.
    if (it->is_string() && it->get_ref<const std::string&>().empty()) continue;
    digest[key] = *it;
  }
  if (auto rc = value.find("reality_check"); rc != value.end() && rc->is_object()) {
    auto grade = rc->find("grade");
    // A reality_check object without a grade still adds rc_grade as null, so its presence alone
    // makes the digest non-empty.
    digest["rc_grade"] = grade == rc->end() ? Json(nullptr) : *grade;
  }
  // A value with none of the keys falls back to its own compact text at 400. A digest gets the
  // longer limit of 600.
  if (digest.empty()) return CompactJSON(value, 400);
  return CompactJSON(digest, 600);
}

namespace {

template <class J>
Result<std::string> EncodeResultsLast(const J& value) {
  // Objects without "results" and non-objects need no reordering and are encoded directly.
  if (!value.is_object() || !value.contains("results")) return DumpJsonStrict(value);
  std::string out = "{";
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.key() == "results") continue;
    // A size above 1 means a member already follows the "{", so a comma is needed.
    if (out.size() > 1) out += ',';
    // The key is encoded as a JSON string so that quotes and control characters in it are escaped.
    out += DumpJson(J(it.key()));
    out += ':';
    // The first member that cannot be encoded ends the whole encoding with its error.
    TAMOR_ASSIGN(std::string member, DumpJsonStrict(it.value()));
    out += member;
  }
  if (out.size() > 1) out += ',';
  out += "\"results\":";
  TAMOR_ASSIGN(std::string results, DumpJsonStrict(value.at("results")));
  out += results;
  out += '}';
  return out;
}

template <class J>
std::string Compact(const J& value, int limit) {
  auto text = EncodeResultsLast(value);
  // On an encoding failure the error message itself becomes the text and is cut like any result.
  std::string out = text ? std::move(*text) : text.error().message();
  if (limit <= 0) return {};
  return CutRunes(out, static_cast<size_t>(limit));
}

}  // namespace

std::string CompactJSON(const Json& value, int limit) { return Compact(value, limit); }
std::string CompactJSON(const OJson& value, int limit) { return Compact(value, limit); }

std::string ObservationForModel(std::string_view tool, std::string_view result) {
  if (OneOf(tool, {"create_doc", "edit_doc", "read_doc", "generate_report"})) {
    if (auto parsed = ParseJson(result); parsed && parsed->is_object()) {
      // Document bodies are dropped before compaction, so the 8000-code-point limit is spent on
      // the remaining fields.
      parsed->erase("body_md");
      parsed->erase("body");
      return CompactJSON(*parsed, kObservationLimit);
    }
  }
  // Other tools, and document results that are not a JSON object, are cut as raw text.
  return CutRunes(result, kObservationLimit);
}

}  // namespace tamor::ai::agent
