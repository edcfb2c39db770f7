/*
 * Converts tool steps to and from JSON and keeps the StepLog that numbers, stores and updates the
 * steps of one turn. Open takes a number from the atomic counter and appends under the lock; Close
 * applies a change to the step with that id; List returns a copy in which unfinished steps read
 * "canceled".
 */
#include "engine/ai/agent/step_log.h"

#include <utility>

namespace tamor::ai::agent {

// "step" and "event" are always written and the rest only when non-empty; the observation is never
// written.
OJson ToJson(const StepEvent& s) {
  OJson j = OJson::object();
  j["step"] = s.step;
  j["event"] = s.event;
  PutOmitEmpty(j, "name", s.name);
  PutOmitEmpty(j, "detail", s.detail);
  PutOmitEmpty(j, "latency_ms", s.latency_ms);
  PutOmitEmpty(j, "id", s.id);
  PutOmitEmpty(j, "intent", s.intent);
  // Arguments are parsed so they appear as a nested object; text that does not parse is left out.
  if (s.args && !s.args->empty()) {
    // Shown arguments are our own encoding of an object; anything else would not be raw JSON.
    if (auto v = ParseOrderedJson(*s.args)) j["args"] = std::move(*v);
  }
  PutOmitEmpty(j, "status", s.status);
  PutOmitEmpty(j, "cost", s.cost);
  PutOmitEmpty(j, "started_at", s.started_at);
  if (s.artifact) j["artifact"] = ToJson(*s.artifact);
  return j;
}

// Reads into a fresh StepEvent, so out is untouched when any field fails; args are re-dumped to
// text.
Status FromJson(const Json& j, StepEvent& out) {
  StepEvent s;
  Json args;
  Json artifact;
  ObjectReader r(j, "StepEvent");
  r("step", s.step)("event", s.event)("name", s.name)("detail", s.detail)("latency_ms", s.latency_ms)("id", s.id)(
      "intent", s.intent)("args", args)("status", s.status)("cost", s.cost)("started_at", s.started_at)("artifact",
                                                                                                      artifact);
  TAMOR_TRY(r.status());
  if (!args.is_null()) s.args = DumpJson(args);
  if (!artifact.is_null()) {
    Artifact a;
    TAMOR_TRY(FromJson(artifact, a));
    s.artifact = std::move(a);
  }
  out = std::move(s);
  return Ok();
}

StepEvent StepLog::Open(StepEvent step) {
  // fetch_add returns the previous value, so the first step is 1 with id "s1".
  step.step = seq_.fetch_add(1) + 1;
  step.id = "s" + std::to_string(step.step);
  step.event = "tool";
  step.status = "running";
  std::lock_guard lk(mu_);
  steps_.push_back(step);
  return step;
}

std::optional<StepEvent> StepLog::Close(std::string_view id, const std::function<void(StepEvent&)>& change) {
  std::lock_guard lk(mu_);
  for (StepEvent& s : steps_) {
    if (s.id != id) continue;
    // The change runs while the lock is held, so it must not call back into this log.
    if (change) change(s);
    return s;
  }
  return std::nullopt;
}

std::vector<StepEvent> StepLog::List() const {
  std::lock_guard lk(mu_);
  std::vector<StepEvent> out = steps_;
  for (StepEvent& s : out) {
    if (s.status == "running") s.status = "canceled";
  }
  return out;
}

}  // namespace tamor::ai::agent
