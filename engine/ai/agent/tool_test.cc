/*
 * Tests the step log, the StepEvent JSON form, the intent schema and split, displayArgs, the
 * registry and the wallet. Concurrency is checked by releasing eight threads at once on one log.
 * The remaining tests are case tables or direct checks of exact output text, so key order and
 * spacing matter in the expectations.
 */
#include "engine/ai/agent/tool.h"

#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/ai/agent/step_log.h"

namespace tamor::ai::agent {
namespace {

// The exact text of the added property, as the compact ordered dump writes it.
const std::string kIntentProp =
    std::string(R"("intent":{"type":"string","description":")") + std::string(kIntentDescription) + "\"}";

TEST(StepLog, ConcurrentOpensGetDistinctNumbers) {
  StepLog log;
  constexpr int kThreads = 8;
  // The barrier releases all threads together so their Open calls overlap; the jthreads join at
  // the end of the block, before the checks.
  std::barrier sync(kThreads);
  std::vector<std::string> ids(kThreads);
  {
    std::vector<std::jthread> ts;
    for (int i = 0; i < kThreads; ++i) {
      ts.emplace_back([&, i] {
        sync.arrive_and_wait();
        ids[i] = log.Open(StepEvent{.name = "t" + std::to_string(i)}).id;
      });
    }
  }
  std::set<std::string> unique(ids.begin(), ids.end());
  std::set<std::string> want;
  // Eight opens must yield s1 to s8, each exactly once, whatever the interleaving.
  for (int i = 1; i <= kThreads; ++i) want.insert("s" + std::to_string(i));
  EXPECT_EQ(unique, want);
  std::vector<StepEvent> listed = log.List();
  ASSERT_EQ(listed.size(), static_cast<size_t>(kThreads));
  for (const StepEvent& s : listed) {
    EXPECT_EQ(s.id, "s" + std::to_string(s.step));
    EXPECT_EQ(s.event, "tool");
  }
}

TEST(StepLog, ListingShowsRunningAsCanceledAndCloseChangesInPlace) {
  StepLog log;
  StepEvent a = log.Open(StepEvent{.name = "backtest", .intent = "先回测"});
  StepEvent b = log.Open(StepEvent{.name = "screen"});
  EXPECT_EQ(a.status, "running");
  // Close edits the stored step and returns the edited copy; for an unknown id it returns nothing.
  auto closed = log.Close(b.id, [](StepEvent& s) {
    s.status = "ok";
    s.detail = "done";
  });
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->detail, "done");
  EXPECT_FALSE(log.Close("s9", [](StepEvent& s) { s.status = "ok"; }));
  std::vector<StepEvent> listed = log.List();
  // A step still running is listed as "canceled", but the log keeps "running", so a later Close
  // still applies.
  EXPECT_EQ(listed[0].status, "canceled");
  EXPECT_EQ(listed[1].status, "ok");
  EXPECT_EQ(log.List()[0].status, "canceled");  // the log itself still holds "running"
  log.Close(a.id, [](StepEvent& s) { s.status = "error"; });
  EXPECT_EQ(log.List()[0].status, "error");
}

TEST(StepEvent, JsonLeavesOutEmptyAndKeepsObservationInMemory) {
  StepEvent s{.step = 2, .event = "tool", .name = "screen", .id = "s2", .observation = "secret-ish"};
  // Empty fields are left out, and the observation is never written.
  EXPECT_EQ(DumpJson(ToJson(s)), R"({"step":2,"event":"tool","name":"screen","id":"s2"})");
  s.args = R"({"symbols":["600000"]})";
  s.status = "ok";
  s.cost = 5;
  s.latency_ms = 12;
  s.started_at = 1700000000000;
  s.artifact = Artifact{.id = "a", .type = "table"};
  EXPECT_EQ(DumpJson(ToJson(s)),
            R"({"step":2,"event":"tool","name":"screen","latency_ms":12,"id":"s2","args":{"symbols":["600000"]},)"
            R"("status":"ok","cost":5.0,"started_at":1700000000000,"artifact":{"id":"a","type":"table"}})");
  StepEvent back;
  ASSERT_TRUE(FromJson(Json::parse(DumpJson(ToJson(s))), back));
  s.observation.clear();
  // The round trip matches once the observation, which JSON never carries, is cleared.
  EXPECT_EQ(back, s);
}

TEST(IntentParam, AddedUnlessPresent) {
  struct Case {
    std::string schema, want;
  };
  const Case cases[] = {
      {R"({"type":"object","properties":{"symbols":{"type":"array"}}})",
       R"({"type":"object","properties":{"symbols":{"type":"array"},)" + kIntentProp + "}}"},
      {R"({"properties":{"intent":{"type":"string"}}, "x": 1})", R"({"properties":{"intent":{"type":"string"}}, "x": 1})"},
      {"not json", R"({"type":"object","properties":{)" + kIntentProp + "}}"},
      {"", R"({"type":"object","properties":{)" + kIntentProp + "}}"},
      {"null", R"({"type":"object","properties":{)" + kIntentProp + "}}"},
      {R"({"properties":[1]})", R"({"properties":{)" + kIntentProp + R"(},"type":"object"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(withIntentParam(c.schema), c.want) << c.schema;
}

TEST(SplitIntent, IntentToolArgsAndShownArgs) {
  struct Case {
    std::string args;
    std::string intent, tool_args;
    std::optional<std::string> shown;
  };
  const std::string long_intent(70, 'i');
  const Case cases[] = {
      {R"({"intent":"  先看涨停  ","symbols":["600000","000001"]})", "先看涨停", R"({"symbols":["600000","000001"]})",
       R"({"symbols":["600000","000001"]})"},
      {"[1,2]", "", "[1,2]", std::nullopt},
      {"oops", "", "oops", std::nullopt},
      {"null", "", "null", std::nullopt},
      {R"({"intent":5,"n":1})", "", R"({"n":1})", R"({"n":1})"},
      {R"({ "n" : 1 })", "", R"({ "n" : 1 })", R"({"n":1})"},  // no intent key: the text as it came
      {R"({"intent":")" + long_intent + R"("})", std::string(60, 'i') + "…", "{}", std::nullopt},
  };
  for (const Case& c : cases) {
    SplitArgs s = splitIntent(c.args);
    EXPECT_EQ(s.intent, c.intent) << c.args;
    EXPECT_EQ(s.tool_args, c.tool_args) << c.args;
    EXPECT_EQ(s.shown, c.shown) << c.args;
  }
}

TEST(DisplayArgs, DropsDocumentsObjectsAndBlanksCutsListsAndTexts) {
  Json syms = Json::array();
  for (int i = 0; i < 25; ++i) syms.push_back(std::to_string(600000 + i));
  Json args = {{"symbols", syms},
               {"sdl", "{...}"},
               {"sdl_strategy", "x"},
               {"filter", {{"board", "主板"}}},
               {"empty", Json::array()},
               {"blank", "  "},
               {"note", std::string(601, 'n')},
               {"n", 3},
               {"flag", true},
               {"nothing", nullptr}};
  Json want_syms(syms.begin(), syms.begin() + 20);
  want_syms.push_back("…共 25 项");
  // Documents, objects, the empty list and the blank text are dropped; null, true and numbers
  // stay.
  Json want = {{"symbols", want_syms}, {"note", std::string(600, 'n') + "…"}, {"n", 3}, {"flag", true}, {"nothing", nullptr}};
  auto shown = displayArgs(args);
  ASSERT_TRUE(shown);
  EXPECT_EQ(Json::parse(*shown), want);
  EXPECT_FALSE(displayArgs(Json::object()));
  // Nothing shown survives, so the result is empty rather than "{}".
  EXPECT_FALSE(displayArgs(Json{{"sdl", "x"}, {"o", Json::object()}}));
}

TEST(Registry, OrderLookupAndProgress) {
  auto tool = [](std::string name) {
    return std::make_shared<FuncTool>(name, "d", "{}", [name](const ToolContext& ctx, std::string_view args) {
      ReportProgress(ctx, Json{{"kind", "job"}});
      return Result<std::string>(name + ":" + std::string(args));
    });
  };
  // The null entry is skipped, and the order is registration order, not name order.
  Registry r = NewRegistry({tool("b"), nullptr, tool("a")});
  EXPECT_EQ(r.order(), (std::vector<std::string>{"b", "a"}));
  ASSERT_TRUE(r.Find("a"));
  EXPECT_FALSE(r.Find("c"));
  std::vector<Json> seen;
  ToolContext ctx{.progress = [&](const Json& p) { seen.push_back(p); }};
  EXPECT_EQ(*r.Find("a")->Run(ctx, "{}"), "a:{}");
  EXPECT_EQ(seen, (std::vector<Json>{Json{{"kind", "job"}}}));
  EXPECT_EQ(*r.Find("b")->Run(ToolContext{}, "x"), "b:x");  // no progress function: nothing to call
  // A null object never reaches the progress function.
  ReportProgress(ctx, nullptr);
  EXPECT_EQ(seen.size(), 1u);
}

TEST(Wallet, ReservesPositiveCosts) {
  Wallet w;
  EXPECT_TRUE(w.Reserve(5));
  // A negative cost still succeeds but adds nothing.
  EXPECT_TRUE(w.Reserve(-1));
  EXPECT_TRUE(w.Reserve(0.2));
  EXPECT_EQ(Breakdown(&w), Json({{"compute", 5.2}}));
  EXPECT_EQ(Breakdown(nullptr), Json({{"compute", 0.0}}));
}

}  // namespace
}  // namespace tamor::ai::agent
