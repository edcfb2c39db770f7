// The assistant's conversations: sessions (with a scratch JSON object each), their messages in
// order, and a trace row per step the assistant ran.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/json.h"
#include "engine/data/sqlite/db.h"

namespace tamor::sqlite {

struct AgentSession {
  std::string id{};  // random version-4 UUID
  std::string title{};
  std::string scratch_json{};
  std::string scratch{};  // scratch_json as read back, embedded as raw JSON; empty: left out
  int64_t created_at = 0;
  int64_t updated_at = 0;

  friend bool operator==(const AgentSession&, const AgentSession&) = default;
};
// "scratch" is left out when empty or when it is not valid JSON (one damaged session must not
// break a whole list).
OJson ToJson(const AgentSession& s);
Status FromJson(const Json& j, AgentSession& s);

struct AgentMessage {
  int64_t id = 0;
  std::string session_id{};
  std::string role{};  // "user", "assistant" or "tool"
  std::string content{};
  std::string tool_name{};
  std::string tool_call_id{};
  int64_t created_at = 0;

  friend bool operator==(const AgentMessage&, const AgentMessage&) = default;
};
// "tool_name" and "tool_call_id" left out when empty.
OJson ToJson(const AgentMessage& m);
Status FromJson(const Json& j, AgentMessage& m);

// A new session: new UUID, the title as given, scratch "{}", created = updated = now.
// Failure: "create agent session: <cause>".
Result<AgentSession> AgentCreateSession(Conn& c, const Context& ctx, std::string_view title);
// Most recently updated first, each with "scratch" filled.
Result<std::vector<AgentSession>> AgentListSessions(Conn& c, const Context& ctx);
Result<std::optional<AgentSession>> AgentGetSession(Conn& c, const Context& ctx, std::string_view id);
// "session not found" when no session has the id.
Status AgentRenameSession(Conn& c, const Context& ctx, std::string_view id, std::string_view title);
// In one transaction: the messages, the traces, then the session. An unknown id is no error.
Status AgentDeleteSession(Conn& c, const Context& ctx, std::string_view id);
Status AgentTouchSession(Conn& c, const Context& ctx, std::string_view id);
// Stores the scratch text ("{}" for the empty text) and touches the session.
Status AgentSaveScratch(Conn& c, const Context& ctx, std::string_view id, std::string_view scratch);
// In insertion order.
Result<std::vector<AgentMessage>> AgentListMessages(Conn& c, const Context& ctx, std::string_view session_id);
// Returns the new id; created_at 0 means now. Touches the session (its failure is ignored).
Result<int64_t> AgentAppendMessage(Conn& c, const Context& ctx, const AgentMessage& m);
Status AgentAppendTrace(Conn& c, const Context& ctx, std::string_view session_id, int64_t step,
                        std::string_view event, std::string_view payload, int64_t latency_ms);
// The same two writes only while the session exists, checked in the insert itself: a turn
// still ending after its session was deleted leaves no rows behind. No row written is no
// error; the message's id is then 0.
Result<int64_t> AgentAppendMessageIfSession(Conn& c, const Context& ctx, const AgentMessage& m);
Status AgentAppendTraceIfSession(Conn& c, const Context& ctx, std::string_view session_id, int64_t step,
                                 std::string_view event, std::string_view payload, int64_t latency_ms);

}  // namespace tamor::sqlite
