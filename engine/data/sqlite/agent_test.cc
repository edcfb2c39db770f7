/*
 * Tests for the agent conversation store, each run against the database that the DBTest fixture
 * provides. Sessions are made through the fixture's helpers; then the public functions are driven
 * and the stored rows, the list order, the timestamps and the exact JSON text are checked. Between
 * writes, Tick() moves the stored times on by one: a write after one Tick stores kStart + 1.
 * Damaged tables and renamed tables are used to force failures inside statements and transactions.
 */
#include "engine/data/sqlite/agent.h"

#include <gtest/gtest.h>

#include "engine/data/sqlite/test_support.h"

namespace tamor::sqlite {
namespace {

class AgentTest : public DBTest {
 protected:
  // A failed create is only recorded as a test failure; a default session with an empty id is
  // returned so the test goes on.
  AgentSession NewSession(std::string_view title) {
    auto s = AgentCreateSession(db(), ctx, title);
    EXPECT_TRUE(s) << s.error().message();
    return s.value_or(AgentSession{});
  }
  // The session ids in the order AgentListSessions returns them; a failed list gives an empty
  // vector after recording the failure.
  std::vector<std::string> ListedIDs() {
    std::vector<std::string> ids;
    auto list = AgentListSessions(db(), ctx);
    EXPECT_TRUE(list);
    for (auto& s : list.value_or(std::vector<AgentSession>{})) ids.push_back(s.id);
    return ids;
  }
};

// The Tick gives the second session updated_at kStart + 1, so it lists ahead of the first one,
// which has kStart.
TEST_F(AgentTest, NewSessionListsFirstWithAnEmptyScratch) {
  const AgentSession older = NewSession("first");
  Tick();
  const AgentSession s = NewSession("  标题 ");
  // 36 characters is the 8-4-4-4-12 UUID layout, and index 14 holds the version digit, which is 4
  // for a random UUID.
  EXPECT_EQ(s.id.size(), 36u);
  EXPECT_EQ(s.id[14], '4');
  EXPECT_EQ(s.title, "  标题 ");
  // The freshly created value has no "scratch" key, since scratch is filled only when read back;
  // the listed copy below has "scratch":{}.
  EXPECT_EQ(DumpJson(ToJson(s)), fmt::format(R"({{"id":"{}","title":"  标题 ","scratch_json":"{{}}",)"
                                             R"("created_at":{},"updated_at":{}}})",
                                             s.id, kStart + 1, kStart + 1));
  auto list = *AgentListSessions(db(), ctx);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, s.id);
  EXPECT_EQ(list[1].id, older.id);
  EXPECT_EQ(DumpJson(ToJson(list[0])), fmt::format(R"({{"id":"{}","title":"  标题 ","scratch_json":"{{}}",)"
                                                   R"("scratch":{{}},"created_at":{},"updated_at":{}}})",
                                                   s.id, kStart + 1, kStart + 1));
}

TEST_F(AgentTest, AppendingAMessageMovesItsSessionToTheTop) {
  const AgentSession a = NewSession("a");
  Tick();
  const AgentSession b = NewSession("b");
  EXPECT_EQ(ListedIDs(), (std::vector<std::string>{b.id, a.id}));
  Tick();
  // Appending a message touches session a, setting its updated_at to kStart + 2 after two Ticks,
  // so a moves ahead of b.
  auto id = AgentAppendMessage(db(), ctx, AgentMessage{.id = 77, .session_id = a.id, .role = "user", .content = "hi"});
  ASSERT_TRUE(id);
  EXPECT_EQ(ListedIDs(), (std::vector<std::string>{a.id, b.id}));
  EXPECT_EQ((*AgentGetSession(db(), ctx, a.id))->updated_at, kStart + 2);
}

TEST_F(AgentTest, MessagesComeBackInInsertionOrder) {
  const AgentSession s = NewSession("s");
  ASSERT_TRUE(AgentAppendMessage(db(), ctx, AgentMessage{.session_id = s.id, .role = "user", .content = "q"}));
  ASSERT_TRUE(AgentAppendMessage(db(), ctx,
                                 AgentMessage{.session_id = s.id, .role = "tool", .content = R"({"step":1})",
                                              .tool_name = "run_backtest", .tool_call_id = "s1", .created_at = 42}));
  // No session named "other" exists; the plain append still succeeds, and its row is kept out of
  // s's list by the session filter.
  ASSERT_TRUE(AgentAppendMessage(db(), ctx, AgentMessage{.session_id = "other", .role = "user"}));
  auto msgs = AgentListMessages(db(), ctx, s.id);
  ASSERT_TRUE(msgs);
  ASSERT_EQ(msgs->size(), 2u);
  // The first append's created_at of 0 became kStart, and the ids 1 and 2 follow the insertion
  // order.
  EXPECT_EQ((*msgs)[0], (AgentMessage{.id = 1, .session_id = s.id, .role = "user", .content = "q", .created_at = kStart}));
  EXPECT_EQ((*msgs)[1].created_at, 42);  // a given time is kept
  // Empty tool_name and tool_call_id are left out of the JSON; the second message has them, along
  // with its given time 42.
  EXPECT_EQ(DumpJson(ToJson((*msgs)[0])),
            fmt::format(R"({{"id":1,"session_id":"{}","role":"user","content":"q","created_at":{}}})", s.id, kStart));
  EXPECT_EQ(DumpJson(ToJson((*msgs)[1])),
            fmt::format(R"({{"id":2,"session_id":"{}","role":"tool","content":"{{\"step\":1}}",)"
                        R"("tool_name":"run_backtest","tool_call_id":"s1","created_at":42}})",
                        s.id));
  // An unknown session yields an empty list, not an error.
  auto none = AgentListMessages(db(), ctx, "nope");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(AgentTest, RenameTouchScratchAndUnknownIDs) {
  const AgentSession s = NewSession("s");
  Tick();
  ASSERT_TRUE(AgentRenameSession(db(), ctx, s.id, "renamed"));
  auto got = **AgentGetSession(db(), ctx, s.id);
  EXPECT_EQ(got.title, "renamed");
  EXPECT_EQ(got.updated_at, kStart + 1);

  // Of the calls on an unknown id, only rename fails; touch and delete report success and change
  // nothing.
  auto st = AgentRenameSession(db(), ctx, "missing", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "session not found");
  EXPECT_TRUE(AgentTouchSession(db(), ctx, "missing"));
  EXPECT_TRUE(AgentDeleteSession(db(), ctx, "missing"));
  EXPECT_FALSE(AgentGetSession(db(), ctx, "missing")->has_value());

  ASSERT_TRUE(AgentSaveScratch(db(), ctx, s.id, R"({"strategy":{"name":"x"},"last_query":"q"})"));
  got = **AgentGetSession(db(), ctx, s.id);
  EXPECT_EQ(DumpJson(ToJson(got).at("scratch")), R"({"strategy":{"name":"x"},"last_query":"q"})");
  // Empty scratch text is stored as "{}".
  ASSERT_TRUE(AgentSaveScratch(db(), ctx, s.id, ""));
  EXPECT_EQ((*AgentGetSession(db(), ctx, s.id))->scratch_json, "{}");
}

// Text that is not JSON is kept as given in scratch_json, but "scratch" is dropped, so listing
// still works.
TEST_F(AgentTest, DamagedScratchIsLeftOutOfTheJson) {
  const AgentSession s = NewSession("s");
  ASSERT_TRUE(AgentSaveScratch(db(), ctx, s.id, "{not json"));
  auto list = *AgentListSessions(db(), ctx);
  OJson j = ToJson(list.at(0));
  EXPECT_FALSE(j.contains("scratch"));
  EXPECT_EQ(j.at("scratch_json"), "{not json");
}

// Two sessions, each with one message and one trace; deleting s must leave every row of keep.
TEST_F(AgentTest, DeleteRemovesMessagesAndTracesOrNothing) {
  const AgentSession s = NewSession("s"), keep = NewSession("keep");
  for (const AgentSession* x : {&s, &keep}) {
    ASSERT_TRUE(AgentAppendMessage(db(), ctx, AgentMessage{.session_id = x->id, .role = "user"}));
    ASSERT_TRUE(AgentAppendTrace(db(), ctx, x->id, 1, "tool_call", R"({"a":1})", 250));
  }
  EXPECT_EQ(QueryText(db(), "SELECT step || '/' || event || '/' || payload || '/' || latency_ms || '/' || created_at "
                            "FROM agent_traces WHERE session_id = ?1",
                      {s.id}),
            fmt::format(R"(1/tool_call/{{"a":1}}/250/{})", kStart));

  // A failing statement inside the transaction leaves every row in place.
  ASSERT_TRUE(db().Run(ctx, "ALTER TABLE agent_traces RENAME TO agent_traces_away"));
  // With the traces table renamed, the delete's trace statement fails; its messages were deleted
  // earlier in the same transaction, and the rollback brings that row back.
  ASSERT_FALSE(AgentDeleteSession(db(), ctx, s.id));
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM agent_messages WHERE session_id = ?1", {s.id}), 1);
  ASSERT_TRUE(db().Run(ctx, "ALTER TABLE agent_traces_away RENAME TO agent_traces"));

  ASSERT_TRUE(AgentDeleteSession(db(), ctx, s.id));
  EXPECT_FALSE(AgentGetSession(db(), ctx, s.id)->has_value());
  // One message and one trace remain, both belonging to keep.
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM agent_messages"), 1);
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM agent_traces"), 1);
  EXPECT_EQ(ListedIDs(), (std::vector<std::string>{keep.id}));
}

// A guarded append on a deleted session succeeds with id 0 and writes no message or trace.
TEST_F(AgentTest, LateWritesOfADeletedSessionLeaveNoRows) {
  const AgentSession s = NewSession("s");
  auto id = AgentAppendMessageIfSession(db(), ctx, AgentMessage{.session_id = s.id, .role = "user", .content = "q"});
  ASSERT_TRUE(id);
  EXPECT_GT(*id, 0);
  ASSERT_TRUE(AgentAppendTraceIfSession(db(), ctx, s.id, 1, "tool", "ok", 5));
  ASSERT_TRUE(AgentDeleteSession(db(), ctx, s.id));

  id = AgentAppendMessageIfSession(db(), ctx, AgentMessage{.session_id = s.id, .role = "assistant", .content = "已取消"});
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 0);
  ASSERT_TRUE(AgentAppendTraceIfSession(db(), ctx, s.id, 2, "tool", "late", 5));
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM agent_messages"), 0);
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM agent_traces"), 0);
}

TEST_F(AgentTest, CreateFailureIsWrapped) {
  ASSERT_TRUE(db().Run(ctx, "DROP TABLE agent_sessions"));
  auto s = AgentCreateSession(db(), ctx, "t");
  ASSERT_FALSE(s);
  // The driver's message is prefixed with "create agent session: ".
  EXPECT_EQ(s.error().message(), "create agent session: no such table: agent_sessions");
}

}  // namespace
}  // namespace tamor::sqlite
