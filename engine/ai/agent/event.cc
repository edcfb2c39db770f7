/*
 * Turns an Event into the JSON object pushed as "agent:event": "type" always goes in, each text
 * field only when non-empty, and balance, cost_breakdown and data only when not null.
 */
#include "engine/ai/agent/event.h"

namespace tamor::ai::agent {

OJson ToJson(const Event& e) {
  OJson j = OJson::object();
  j["type"] = e.type;
  PutOmitEmpty(j, "session_id", e.session_id);
  PutOmitEmpty(j, "delta", e.delta);
  PutOmitEmpty(j, "name", e.name);
  PutOmitEmpty(j, "summary", e.summary);
  PutOmitEmpty(j, "artifact_id", e.artifact_id);
  PutOmitEmpty(j, "job_id", e.job_id);
  PutOmitEmpty(j, "status", e.status);
  PutOmitEmpty(j, "code", e.code);
  PutOmitEmpty(j, "message", e.message);
  if (!e.balance.is_null()) j["balance"] = e.balance;
  if (!e.cost_breakdown.is_null()) j["cost_breakdown"] = e.cost_breakdown;
  if (!e.data.is_null()) j["data"] = e.data;
  return j;
}

}  // namespace tamor::ai::agent
