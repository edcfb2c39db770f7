// The tool steps of one assistant turn.
//
// Steps are numbered by an atomic counter, so calls of one reply that start at the same time
// get distinct numbers; the list is kept in the order the steps were opened and is read and
// changed only under the log's lock. A step stays "running" from Open to Close; a listing
// shows a step never closed (its tool was cut off) as "canceled".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ai/agent/artifact.h"
#include "engine/common/json.h"

namespace tamor::ai::agent {

// One tool step. JSON: every key but "step" and "event" is left out when empty; the
// observation stays in memory.
struct StepEvent {
  int64_t step = 0;
  std::string event{};   // "tool"
  std::string name{};
  std::string detail{};  // at most 160 code points plus "…"
  int64_t latency_ms = 0;
  std::string id{};      // "s<step>"
  std::string intent{};  // at most 60 code points plus "…"
  std::optional<std::string> args{};  // shown arguments, a JSON object's text
  std::string status{};  // "running", "ok", "error"; "canceled" in a listing
  double cost = 0;
  int64_t started_at = 0;  // Unix milliseconds
  std::optional<Artifact> artifact{};
  std::string observation{};  // what the model saw, at most 600 code points plus "…"

  friend bool operator==(const StepEvent&, const StepEvent&) = default;
};
OJson ToJson(const StepEvent& s);
Status FromJson(const Json& j, StepEvent& out);

inline constexpr size_t kStepDetailLimit = 160;
inline constexpr size_t kStepObservationLimit = 600;

class StepLog {
 public:
  StepLog() = default;
  StepLog(const StepLog&) = delete;
  StepLog& operator=(const StepLog&) = delete;

  // Fills in number, id, event "tool" and status "running", appends the step, returns it.
  StepEvent Open(StepEvent step);
  // Applies the change to the first step of that id and returns the changed step; nothing for
  // an id not in the log.
  std::optional<StepEvent> Close(std::string_view id, const std::function<void(StepEvent&)>& change);
  // A copy in opening order, running steps reading "canceled".
  std::vector<StepEvent> List() const;

 private:
  std::atomic<int64_t> seq_{0};
  mutable std::mutex mu_;
  std::vector<StepEvent> steps_;
};

}  // namespace tamor::ai::agent
