// Artifacts of an assistant turn and the compaction of tool results.
//
// Every tool answers with one JSON text, compacted by CompactJSON (keys in ascending byte
// order, "results" last, cut to the tool's limit). After a successful call the runner asks
// GuessArtifact whether the result is worth keeping beside the chat; kept results live in the
// turn's Store. ObservationForModel is the text the model sees of a result, BacktestDigest the
// one line the session note keeps of the last backtest. All limits count code points.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/json.h"

namespace tamor::ai::agent {

// One kept tool result. "summary" and "data" are left out when empty.
struct Artifact {
  std::string id{};    // a version-4 UUID, or a document's own id
  std::string type{};  // "table", "backtest", "doc", "stats", "file", "mining", "sdl"
  std::string summary{};
  std::optional<Json> data{};  // empty when the value could not be encoded

  friend bool operator==(const Artifact&, const Artifact&) = default;
};
OJson ToJson(const Artifact& a);
Status FromJson(const Json& j, Artifact& out);

inline constexpr size_t kArtifactSummaryLimit = 120;

// The artifacts of one turn. Every operation holds the lock for its whole run and hands out
// copies, so the tool calls of one reply may use the store at once. List answers in creation
// order (an Upsert of a known id keeps its place).
class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A new record under a fresh id.
  Artifact Put(std::string_view type, std::string_view summary, const Json& data);
  // The record under the trimmed id, replacing any of that id; a blank id is Put.
  Artifact Upsert(std::string_view id, std::string_view type, std::string_view summary, const Json& data);
  // The id is not trimmed.
  std::optional<Artifact> Get(std::string_view id) const;
  std::vector<Artifact> List() const;

  // The record Put would make, stored nowhere (for a turn that keeps no store).
  static Artifact Make(std::string id, std::string_view type, std::string_view summary, const Json& data);

 private:
  mutable std::mutex mu_;
  std::map<std::string, Artifact, std::less<>> by_id_;
  std::vector<std::string> order_;
};

// What GuessArtifact makes of a result.
struct ArtifactGuess {
  std::string type;
  Json data;
};

// Whether a tool's result is an artifact, of which type and with which data. Only a text that
// parses as a JSON object can be one (a cut text never parses).
std::optional<ArtifactGuess> GuessArtifact(std::string_view tool, std::string_view result);

// The trimmed "id" of an object whose "id" is text, else "".
std::string artifactIDOf(const Json& data);

// At least two names, trimmed and lower-cased, are the column names of a schema listing.
bool IsSchemaColumns(const std::vector<std::string>& columns);
// Not empty, not a schema listing, and at least one name holds a CJK unified ideograph.
bool IsPublishableStats(const std::vector<std::string>& columns);

// The session note's line on the last backtest.
std::string BacktestDigest(const Json& value);

// The value as compact JSON with a member "results" moved last, cut to limit code points plus
// "…"; "" for a limit of 0 or less. Json objects write their keys in ascending byte order,
// OJson records in their declared order. A value that cannot be encoded gives the encoder's
// message.
std::string CompactJSON(const Json& value, int limit);
std::string CompactJSON(const OJson& value, int limit);

inline constexpr int kObservationLimit = 8000;

// The text the model sees of a tool's result: a document tool's object without its body
// ("body_md", "body") compacted to 8000; anything else cut to 8000.
std::string ObservationForModel(std::string_view tool, std::string_view result);

}  // namespace tamor::ai::agent
