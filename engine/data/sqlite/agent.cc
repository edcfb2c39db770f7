/*
 * Stores an agent's chat sessions, their messages and their trace events in SQLite tables, and
 * converts sessions and messages to and from JSON. A session's scratch JSON is held twice:
 * scratch_json is the stored text, and scratch is the copy that ToJson parses into a nested
 * "scratch" value. Renaming, saving scratch, touching and appending a message move a session's
 * updated_at, which orders the session list. The IfSession variants make the insert depend on the
 * session row still existing, so nothing is written for a session that was deleted.
 */
#include "engine/data/sqlite/agent.h"

#include "engine/common/uuid.h"

namespace tamor::sqlite {

namespace {

// The column order here fixes the indices ScanSession reads, so the two must change together.
constexpr std::string_view kSessionColumns = "id, title, scratch_json, created_at, updated_at";

AgentSession ScanSession(const Row& r) {
  AgentSession s;
  s.id = r.Text(0);
  s.title = r.Text(1);
  s.scratch_json = r.Text(2);
  // scratch starts as the stored text so that ToJson can nest it as parsed JSON.
  s.scratch = s.scratch_json;
  s.created_at = r.Int(3);
  s.updated_at = r.Int(4);
  return s;
}

// The indices follow the SELECT list in AgentListMessages.
AgentMessage ScanMessage(const Row& r) {
  return AgentMessage{.id = r.Int(0),
                      .session_id = r.Text(1),
                      .role = r.Text(2),
                      .content = r.Text(3),
                      .tool_name = r.Text(4),
                      .tool_call_id = r.Text(5),
                      .created_at = r.Int(6)};
}

}  // namespace

OJson ToJson(const AgentSession& s) {
  OJson j = OJson::object();
  j["id"] = s.id;
  j["title"] = s.title;
  j["scratch_json"] = s.scratch_json;
  if (!s.scratch.empty()) {
    // When scratch is not valid JSON, ParseOrderedJson yields nothing and the "scratch" key is
    // left out, while scratch_json is still written as text.
    if (auto raw = ParseOrderedJson(s.scratch)) j["scratch"] = std::move(*raw);
  }
  j["created_at"] = s.created_at;
  j["updated_at"] = s.updated_at;
  return j;
}

Status FromJson(const Json& j, AgentSession& s) {
  ObjectReader r(j, "AgentSession");
  r("id", s.id)("title", s.title)("scratch_json", s.scratch_json)("created_at", s.created_at)(
      "updated_at", s.updated_at);
  // A "scratch" value of any JSON type is kept as its serialized text. When it is absent or null,
  // s.scratch keeps whatever it held before the call.
  if (const Json* raw = r.Find("scratch"); raw && !raw->is_null()) s.scratch = raw->dump();
  return r.status();
}

OJson ToJson(const AgentMessage& m) {
  OJson j = OJson::object();
  j["id"] = m.id;
  j["session_id"] = m.session_id;
  j["role"] = m.role;
  j["content"] = m.content;
  // Tool fields are left out when empty, so ordinary messages carry no empty keys.
  PutOmitEmpty(j, "tool_name", m.tool_name);
  PutOmitEmpty(j, "tool_call_id", m.tool_call_id);
  j["created_at"] = m.created_at;
  return j;
}

Status FromJson(const Json& j, AgentMessage& m) {
  ObjectReader r(j, "AgentMessage");
  r("id", m.id)("session_id", m.session_id)("role", m.role)("content", m.content)("tool_name", m.tool_name)(
      "tool_call_id", m.tool_call_id)("created_at", m.created_at);
  return r.status();
}

Result<AgentSession> AgentCreateSession(Conn& c, const Context& ctx, std::string_view title) {
  const int64_t now = ToUnix(c.Now());
  AgentSession s;  // "scratch" stays empty: a new session's JSON has no "scratch" key
  s.id = NewUUID();
  s.title = std::string(title);
  s.scratch_json = "{}";
  s.created_at = now;
  s.updated_at = now;
  // ?4 is bound once and fills both created_at and updated_at with the same instant.
  Status st = c.Run(ctx,
                    "INSERT INTO agent_sessions (id, title, scratch_json, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?4)",
                    {s.id, s.title, s.scratch_json, now});
  if (!st) return WrapErr(st.error(), "create agent session");
  return s;
}

Result<std::vector<AgentSession>> AgentListSessions(Conn& c, const Context& ctx) {
  return c.QueryAll(
      ctx, fmt::format("SELECT {} FROM agent_sessions ORDER BY updated_at DESC, rowid DESC", kSessionColumns), {},
      ScanSession);
}

Result<std::optional<AgentSession>> AgentGetSession(Conn& c, const Context& ctx, std::string_view id) {
  return c.QueryOne(ctx, fmt::format("SELECT {} FROM agent_sessions WHERE id = ?1", kSessionColumns), {id},
                    ScanSession);
}

Status AgentRenameSession(Conn& c, const Context& ctx, std::string_view id, std::string_view title) {
  TAMOR_ASSIGN(auto res, c.Exec(ctx, "UPDATE agent_sessions SET title = ?1, updated_at = ?2 WHERE id = ?3",
                                {title, ToUnix(c.Now()), id}));
  // An unknown id affects no rows and becomes an error here. AgentTouchSession and
  // AgentSaveScratch make no such check.
  if (res.rows_affected == 0) return Fail("session not found");
  return Ok();
}

Status AgentDeleteSession(Conn& c, const Context& ctx, std::string_view id) {
  // Messages and traces go before the session row, and all three deletes run through the same tx.
  return c.InTx(ctx, [&](Tx& tx) -> Status {
    TAMOR_TRY(tx.Run(ctx, "DELETE FROM agent_messages WHERE session_id = ?1", {id}));
    TAMOR_TRY(tx.Run(ctx, "DELETE FROM agent_traces WHERE session_id = ?1", {id}));
    return tx.Run(ctx, "DELETE FROM agent_sessions WHERE id = ?1", {id});
  });
}

Status AgentTouchSession(Conn& c, const Context& ctx, std::string_view id) {
  return c.Run(ctx, "UPDATE agent_sessions SET updated_at = ?1 WHERE id = ?2", {ToUnix(c.Now()), id});
}

Status AgentSaveScratch(Conn& c, const Context& ctx, std::string_view id, std::string_view scratch) {
  return c.Run(ctx, "UPDATE agent_sessions SET scratch_json = ?1, updated_at = ?2 WHERE id = ?3",
               {scratch.empty() ? std::string_view("{}") : scratch, ToUnix(c.Now()), id});
}

Result<std::vector<AgentMessage>> AgentListMessages(Conn& c, const Context& ctx, std::string_view session_id) {
  return c.QueryAll(ctx,
                    "SELECT id, session_id, role, content, tool_name, tool_call_id, created_at "
                    "FROM agent_messages WHERE session_id = ?1 ORDER BY id ASC",
                    {session_id}, ScanMessage);
}

namespace {

// With only_if_session the insert itself checks that the session still exists.
constexpr std::string_view kIfSession = " WHERE EXISTS (SELECT 1 FROM agent_sessions WHERE id = ?1)";

Result<int64_t> AppendMessage(Conn& c, const Context& ctx, const AgentMessage& m, bool only_if_session) {
  // A created_at of 0 means "use the current time".
  const int64_t created = m.created_at != 0 ? m.created_at : ToUnix(c.Now());
  // The ?1 in kIfSession is session_id, the first bound value, so EXISTS tests the message's own
  // session.
  TAMOR_ASSIGN(auto res, c.Exec(ctx,
                                fmt::format("INSERT INTO agent_messages (session_id, role, content, tool_name, "
                                            "tool_call_id, created_at) SELECT ?1, ?2, ?3, ?4, ?5, ?6{}",
                                            only_if_session ? kIfSession : ""),
                                {m.session_id, m.role, m.content, m.tool_name, m.tool_call_id, created}));
  // With only_if_session and no session row, the SELECT yields no row. Then 0 is returned instead
  // of an id, and no session is touched.
  if (res.rows_affected == 0) return 0;
  (void)AgentTouchSession(c, ctx, m.session_id);
  return res.last_insert_id;
}

Status AppendTrace(Conn& c, const Context& ctx, std::string_view session_id, int64_t step, std::string_view event,
                   std::string_view payload, int64_t latency_ms, bool only_if_session) {
  // Unlike AppendMessage, this gives no sign whether the conditional insert wrote a row, and it
  // never touches the session.
  return c.Run(ctx,
               fmt::format("INSERT INTO agent_traces (session_id, step, event, payload, latency_ms, created_at) "
                           "SELECT ?1, ?2, ?3, ?4, ?5, ?6{}",
                           only_if_session ? kIfSession : ""),
               {session_id, step, event, payload, latency_ms, ToUnix(c.Now())});
}

}  // namespace

Result<int64_t> AgentAppendMessage(Conn& c, const Context& ctx, const AgentMessage& m) {
  return AppendMessage(c, ctx, m, false);
}

Status AgentAppendTrace(Conn& c, const Context& ctx, std::string_view session_id, int64_t step,
                        std::string_view event, std::string_view payload, int64_t latency_ms) {
  return AppendTrace(c, ctx, session_id, step, event, payload, latency_ms, false);
}

Result<int64_t> AgentAppendMessageIfSession(Conn& c, const Context& ctx, const AgentMessage& m) {
  return AppendMessage(c, ctx, m, true);
}

Status AgentAppendTraceIfSession(Conn& c, const Context& ctx, std::string_view session_id, int64_t step,
                                 std::string_view event, std::string_view payload, int64_t latency_ms) {
  return AppendTrace(c, ctx, session_id, step, event, payload, latency_ms, true);
}

}  // namespace tamor::sqlite
