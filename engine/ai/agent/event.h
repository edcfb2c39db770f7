// What a turn reports as it runs: one Event per piece, pushed to the web application as
// "agent:event". The runner calls the emitter from the turn's thread and from the threads of
// running tools, so an emitter must accept concurrent calls.
#pragma once

#include <functional>
#include <string>

#include "engine/common/json.h"

namespace tamor::ai::agent {

// Every key but "type" is left out when empty (null for the values).
struct Event {
  std::string type{};        // "text_delta", "tool_start", "tool_progress", "artifact", "tool_result", "error"
  std::string session_id{};  // stamped by the turn's emitter, never by the runner
  std::string delta{};
  std::string name{};  // the tool; for "artifact" the artifact's type
  std::string summary{};
  std::string artifact_id{};
  std::string job_id{};
  std::string status{};  // "ok" or "error" of a finished step
  std::string code{};
  std::string message{};
  OJson balance{};
  OJson cost_breakdown{};
  OJson data{};
};
OJson ToJson(const Event& e);

using Emitter = std::function<void(const Event&)>;

}  // namespace tamor::ai::agent
