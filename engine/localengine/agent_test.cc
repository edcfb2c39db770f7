/*
 * Tests for the assistant's records and turns. The plain tests cover scratch encoding and its
 * note, the failure-text classifiers, stored step records, and the tool tables and schemas. The
 * AgentTest fixture opens a test engine in a temporary directory that points at a fake AI gateway,
 * which replays scripted replies, and installs a hook that runs before each agent run. Strategy
 * tools are exercised on a runtime built outside any turn. Whole turns go through the engine, and
 * Stall replies keep a turn running so that cancellation, deletion and confirmations can happen
 * while it is live.
 */
#include "engine/localengine/agent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "engine/ai/agent/text.h"
#include "engine/ai/test_sdl_doc.h"
#include "engine/data/sqlite/agent.h"
#include "engine/localengine/agent_runtime.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/test_support.h"
#include "tests/fakes/fake_ai_gateway.h"
#include "tests/fakes/fake_engine_service.h"

namespace tamor::localengine {
namespace {

using namespace std::chrono_literals;
using fakes::FakeAIGateway;
using StreamEnd = FakeAIGateway::StreamEnd;

// The key the fake gateway is built with, and the one that Req puts in every request.
constexpr const char* kKey = "sk-agent";

// A document the translator's checks accept.
constexpr const char* kDoc = ai::kTestMACrossDoc;

// A reply that sends a piece of text and then keeps the connection open.
FakeAIGateway::Reply Stall() {
  // kStall leaves the stream open after the text, so the turn keeps running until it is cancelled
  // or its session is deleted.
  return FakeAIGateway::StreamEvents({FakeAIGateway::TextEvent("思考中")}, StreamEnd::kStall);
}

class AgentTest : public ::testing::Test {
 protected:
  // The hook runs on the turn's thread while a test may be replacing before_run_, so both sides
  // take mu_. By default it does nothing.
  void SetUp() override {
    EngineOptions o;
    o.ai_gateway_url = gw_.BaseURL();
    o.before_agent_run = [this] {
      std::lock_guard lk(mu_);
      if (before_run_) before_run_();
    };
    engine_ = OpenTestEngine(dir_.path(), std::move(o));
    ASSERT_NE(engine_, nullptr);
  }

  // Records a failed expectation and returns "" when creation fails, so later steps fail on the
  // missing session.
  std::string NewSession(std::string_view title = "") {
    auto s = engine_->AgentCreateSession(title);
    EXPECT_TRUE(s) << s.error().message();
    return s ? s->id : "";
  }
  // Defaults to the mining mode, market 1 and an empty engine_url, so server-side tools have no
  // address.
  AgentChatRequest Req(const std::string& session, std::string message, std::string mode = "mine") {
    return {.session_id = session, .message = std::move(message), .mode = std::move(mode), .market_id = 1,
            .engine_url = "", .api_key = kKey};
  }
  std::vector<sqlite::AgentMessage> Messages(const std::string& session) {
    auto m = engine_->AgentListMessages(session);
    EXPECT_TRUE(m);
    return m.value_or(std::vector<sqlite::AgentMessage>{});
  }
  // Tool rows are named by tool, because their content is a JSON step record rather than text.
  std::vector<std::string> Roles(const std::string& session) {
    std::vector<std::string> out;
    for (const auto& m : Messages(session)) out.push_back(m.role + ":" + (m.role == "tool" ? m.tool_name : m.content));
    return out;
  }
  agentScratch Stored(const std::string& session) {
    auto s = engine_->AgentGetSession(session);
    EXPECT_TRUE(s && *s);
    // Decodes the stored scratch_json, and gives an empty scratch when the session is missing.
    return s && *s ? DecodeScratch((*s)->scratch_json) : agentScratch{};
  }
  // Binds the session as ?1; -1 marks a failed query or no row.
  int64_t Count(std::string_view sql, std::string_view session) {
    auto n = engine_->UserDB().QueryOne(Context::Background(), sql, {session},
                                        [](const sqlite::Row& r) { return r.Int(0); });
    return n && *n ? **n : -1;
  }
  // Waits until the gateway has had n chat requests.
  bool WaitForChats(size_t n) {
    // Polls for up to about ten seconds, 1000 rounds of 10ms.
    for (int i = 0; i < 1000; ++i) {
      if (gw_.ChatRequests().size() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The handlers of a turn on the session, outside a turn.
  std::unique_ptr<agentRuntime> Runtime(const std::string& session, agentScratch scratch = {}, int64_t market = 1) {
    // The runtime works on its own cell seeded with scratch, so tool calls change this cell only;
    // the stored session sees them only when a test writes them back.
    auto cell = std::make_shared<ScratchCell>();
    cell->scratch = std::move(scratch);
    AgentChatRequest r = Req(session, "x");
    r.market_id = market;
    return std::make_unique<agentRuntime>(*engine_, r, cell);
  }

  FakeAIGateway gw_{kKey};
  TempDir dir_;
  // Declared after gw_ and dir_, so the engine is destroyed before the temporary directory and the
  // gateway go away.
  std::shared_ptr<Engine> engine_;
  std::mutex mu_;
  std::function<void()> before_run_;
};

// ---- Records and texts ------------------------------------------------------------------------

TEST(AgentScratch, RoundTripsAndReadsWhatItCan) {
  agentScratch s;
  s.sdl = Json::parse(R"({"b": 1, "a": [1, 2]})");
  s.strategy_id = 7;
  s.last_sql = Json("select 1");
  s.pending_save = pendingSave{.id = "1", .name = "n", .sdl_json = "{}"};
  s.docs = {{.id = "d1", .title = "t", .body_md = "## 假设\nx", .version = 2, .outline = {"假设"}}};
  const std::string text = EncodeScratch(s);
  // Json sorts the document's keys ("b","a" becomes "a","b"); "las" starts last_sql because
  // last_backtest and last_screen are absent.
  EXPECT_EQ(text.substr(0, 45), R"({"sdl":{"a":[1,2],"b":1},"strategy_id":7,"las)");
  EXPECT_EQ(DecodeScratch(text), s);
  EXPECT_EQ(EncodeScratch({}), "{}");

  // A member of the wrong type is dropped; the others still read.
  agentScratch part = DecodeScratch(R"({"strategy_id": "7", "sdl": {"x": 1}, "docs": [1, {"id": "d"}]})");
  // The string "7" is not read as an integer, so the member is dropped and the rest still load.
  EXPECT_EQ(part.strategy_id, 0);
  EXPECT_EQ(part.sdl, Json::parse(R"({"x": 1})"));
  // The number 1 is skipped as a doc; {"id":"d"} is kept.
  ASSERT_EQ(part.docs.size(), 1u);
  EXPECT_EQ(DecodeScratch("not json"), agentScratch{});
}

TEST(AgentScratch, NoteLinesInOrder) {
  agentScratch s;
  EXPECT_EQ(scratchNote(s), "");
  s.sdl = Json::parse(kDoc);
  s.strategy_id = 12;
  s.last_screen = Json{{"hits", 3}};
  s.exported_sql = Json{{"columns", {"代码"}}};
  s.pending_save = pendingSave{.id = "1", .name = "金叉", .sdl_json = "{}"};
  s.pending_review = pendingReview{.id = "r", .title = "涨停复盘"};
  const std::string note = scratchNote(s);
  // Strategy id 12 is shown, and the digest comes from the test document's digest line.
  EXPECT_EQ(note.substr(0, std::string("- 当前 SDL（策略库 #12）：均线金叉").size()), "- 当前 SDL（策略库 #12）：均线金叉");
  // With no backtest, the screen line follows the document line directly; exported_sql shows
  // because last_query is unset.
  EXPECT_NE(note.find("。用户若在策略编辑器改过，用 get_strategy 按 id 重新载入。\n- 最近筛选：{\"hits\":3}\n"
                      "- 最近一次统计结果（未再查询前不得改这些数字）：{\"columns\":[\"代码\"]}\n"
                      "- 待确认保存：金叉\n- 待确认复盘模块：涨停复盘"),
            std::string::npos)
      << note;
  // The final newline has been trimmed.
  EXPECT_NE(note.back(), '\n');
}

TEST(AgentNotes, WhatTheRunnersNoteMeans) {
  struct Case {
    std::string note;
    bool tools, quota;
  };
  // Lower-casing makes "NOT SUPPORTED" and "Insufficient_User_Quota" match; "unsupported format"
  // has no "tool"; "status 402" matches through the bare code.
  for (const Case& c : std::vector<Case>{{"api error: Tool calls are NOT SUPPORTED", true, false},
                                         {"this model: tools unsupported", true, false},
                                         {"模型不支持工具调用", true, false},
                                         {"unsupported format", false, false},
                                         {"gateway status 402", false, true},
                                         {"Insufficient_User_Quota", false, true},
                                         {"岚桉币已用完", false, true},
                                         {"context deadline exceeded", false, false}}) {
    EXPECT_EQ(toolsUnsupported(c.note), c.tools) << c.note;
    EXPECT_EQ(quotaExhausted(c.note), c.quota) << c.note;
  }
}

TEST(AgentStep, StoredRecordStartsWithItsVersion) {
  ai::agent::StepEvent s{.step = 2, .event = "tool", .name = "backtest", .detail = "ok", .id = "s2", .status = "ok"};
  // "v" first, then the step's members in the order ToJson(step) writes them.
  EXPECT_EQ(AgentStepRecord(s),
            R"({"v":2,"step":2,"event":"tool","name":"backtest","detail":"ok","id":"s2","status":"ok"})");
}

// ---- The tool table ---------------------------------------------------------------------------

TEST(AgentToolTable, NamesPerModeAndSchemas) {
  EXPECT_EQ(agentToolNames("watch"), (std::vector<std::string>{"get_quote", "get_news", "query_stats"}));
  // An empty mode falls back to the watching tools; the two mining modes share one list.
  EXPECT_EQ(agentToolNames(""), agentToolNames("watch"));
  const std::vector<std::string> mine = {"translate_strategy", "refine_strategy",   "validate_sdl",
                                         "backtest",           "screen",            "query_stats",
                                         "list_strategies",    "get_strategy",      "propose_save_strategy",
                                         "get_backtest_job",   "get_screening_job", "mine_strategies"};
  EXPECT_EQ(agentToolNames("pattern"), mine);
  EXPECT_EQ(agentToolNames("mine"), mine);

  std::map<std::string, std::string> schema;
  // Schemas are rendered for market 1.
  for (const auto& r : agentToolRows()) schema[std::string(r.name)] = r.params(1);
  EXPECT_EQ(schema["get_quote"],
            R"({"type":"object","properties":{"query":{"type":"string","description":"如 寒武纪 或 688256.SH"},)"
            R"("days":{"type":"integer","description":"回看交易日，默认20，最大60"}},"required":["query"]})");
  // A tool without arguments still gets an object schema, with empty properties and no "required".
  EXPECT_EQ(schema["list_strategies"], R"({"type":"object","properties":{}})");
  EXPECT_EQ(schema["validate_sdl"], R"({"type":"object","properties":{"sdl":{"type":"object"}}})");
}

TEST(AgentToolTable, UniverseSchemaByMarket) {
  // Market 3 gets the pair-based universe with no boards and no required list; markets 0 and 1 get
  // the A-share codes.
  const std::string crypto = UniverseSchema(3);
  EXPECT_NE(crypto.find(R"("quote_currencies": {)"), std::string::npos);
  EXPECT_NE(crypto.find("交易对，listed 模式用"), std::string::npos);
  EXPECT_EQ(crypto.find("boards"), std::string::npos);
  EXPECT_EQ(crypto.find("required"), std::string::npos);
  for (int64_t m : {0, 1}) {
    const std::string a = UniverseSchema(m);
    EXPECT_NE(a.find("A 股代码，listed 模式用，如 600519.SH"), std::string::npos);
    EXPECT_EQ(a.find("quote_currenc"), std::string::npos);
  }
  // Two-space indentation, properties in the given order.
  auto parsed = ParseOrderedJson(crypto);
  ASSERT_TRUE(parsed);
  std::vector<std::string> keys;
  for (auto& [k, v] : parsed->at("properties").items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"symbols", "symbol_mode", "quote_currencies", "quote_currency",
                                            "min_change_pct", "max_change_pct", "min_price", "max_price",
                                            "min_volume", "max_volume", "keyword", "random_count", "start_date",
                                            "end_date", "timeframe"}));
  // The schema text is pretty-printed with two-space indentation.
  EXPECT_EQ(crypto.substr(0, 24), "{\n  \"type\": \"object\",\n  ");
}

TEST_F(AgentTest, TheTurnOffersEveryToolOfItsModeInTableOrder) {
  const std::vector<std::string> mining = {"translate_strategy", "refine_strategy",   "validate_sdl",
                                           "backtest",           "screen",            "query_stats",
                                           "list_strategies",    "get_strategy",      "propose_save_strategy",
                                           "get_backtest_job",   "get_screening_job", "mine_strategies"};
  const std::vector<std::string> watching = {"get_quote", "get_news", "query_stats"};
  const std::string session = NewSession();
  // Each mode gets a fresh runtime and cell; rt.tools() must follow the table's order exactly.
  for (const auto& [mode, want] : {std::pair{"mine", mining}, {"pattern", mining}, {"watch", watching}, {"", watching}}) {
    auto cell = std::make_shared<ScratchCell>();
    agentRuntime rt(*engine_, Req(session, "x", mode), cell);
    std::vector<std::string> names;
    for (const auto& t : rt.tools()) names.push_back(t->Name());
    EXPECT_EQ(names, want) << mode;
  }
}

// ---- Strategy tools ---------------------------------------------------------------------------

TEST_F(AgentTest, GetStrategyExactThenMostRecentlyUpdatedNear) {
  int64_t t = 1'700'000'000;
  EngineOptions o;
  // The clock reads t, so each strategy's updated_at is the time passed to create.
  o.user_db.clock = [&t] { return SysSeconds(std::chrono::seconds(t)); };
  TempDir other;
  auto e = OpenTestEngine(other.path(), std::move(o));
  ASSERT_NE(e, nullptr);
  const Context ctx = Context::Background();
  auto create = [&](std::string name, int64_t at) {
    t = at;
    auto id = e->CreateStrategy(ctx, {.name = std::move(name), .sdl_json = kDoc});
    EXPECT_TRUE(id);
    return id.value_or(0);
  };
  const int64_t rsi = create("RSI", 100), rsi_new = create("RSI 改进版", 300), rsi_old = create("老 RSI 策略", 200);
  const int64_t twin_a = create("双均线 A", 400), twin_b = create("双均线 B", 400);
  (void)rsi_old;
  auto cell = std::make_shared<ScratchCell>();
  agentRuntime rt(*e, {.session_id = "s", .message = "m", .api_key = kKey}, cell);
  struct Case {
    int64_t id;
    std::string name;
    int64_t want;
    std::string error;
  };
  // " RSI " is trimmed and matches "RSI" exactly, although newer near matches exist. "RS" is
  // contained in three names, and the one updated at 300 wins. For the equal times of "双均线", >=
  // lets the last near match in list order win, which here is twin_a. A positive id wins over the
  // name, and Quote escapes the stray quote in the error.
  for (const Case& c : std::vector<Case>{{0, " RSI ", rsi, ""},   // exact, though a nearer one is newer
                                         {0, "RS", rsi_new, ""},  // the newest of the three
                                         {0, "双均线", twin_a, ""},  // equal times: the later one listed (lower id)
                                         {rsi_old, "RSI", rsi_old, ""},
                                         {999, "", 0, "策略 id=999 不存在"},
                                         {0, "MACD\"", 0, R"(找不到策略 "MACD\""，先 list_strategies)"}}) {
    SCOPED_TRACE(c.name);
    auto got = rt.resolveStrategy(ctx, c.id, c.name);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->id, c.want);
  }
  (void)twin_b;

  // Loading by id makes it the current document, canonical.
  auto out = rt.getStrategy({}, R"({"id": )" + std::to_string(rsi_new) + "}");
  ASSERT_TRUE(out) << out.error().message();
  auto j = ParseJson(*out);
  ASSERT_TRUE(j) << *out;
  EXPECT_EQ((*j)["source"], "library");
  EXPECT_EQ((*j)["name"], "RSI 改进版");
  EXPECT_EQ((*j)["strategy_id"], rsi_new);
  agentScratch s = rt.ScratchCopy();
  EXPECT_EQ(s.strategy_id, rsi_new);
  ASSERT_TRUE(s.sdl);
  EXPECT_EQ((*s.sdl)["components"]["indicators"][0]["type"], "ma");  // "sma" spelled the editor's way
  // Without arguments: the session's document.
  out = rt.getStrategy({}, "{}");
  ASSERT_TRUE(out);
  EXPECT_EQ(ParseJson(*out)->at("source"), "session");

  // A stored document that is no JSON.
  t = 500;
  auto bad = e->CreateStrategy(ctx, {.name = "坏的", .sdl_json = "{}"});
  ASSERT_TRUE(bad);
  // The stored text is broken directly in the database, so ParseJson fails when the strategy is
  // loaded by name.
  ASSERT_TRUE(e->UserDB().Run(ctx, "UPDATE strategies SET sdl_json = '{' WHERE id = ?1", {*bad}));
  out = rt.getStrategy({}, R"({"name": "坏的"})");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), fmt::format("策略 {} 的 SDL 无法解析", *bad));
}

TEST_F(AgentTest, StrategyToolsOnTheScratch) {
  const std::string session = NewSession();
  auto rt = Runtime(session);
  // A fresh session has nothing to refine, propose or show.
  auto r = rt->refine({}, R"({"instruction": "止损 5%"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no current SDL; translate first");
  r = rt->proposeSave({}, "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no SDL to save");
  r = rt->getStrategy({}, "{}");
  ASSERT_TRUE(r);
  // Without a document, get_strategy answers ok:false with the hint instead of failing; keys come
  // out sorted.
  EXPECT_EQ(*r, R"({"message":"会话里没有 SDL。用户若在策略编辑器改过，先 list_strategies 再 get_strategy(id) 载入。","ok":false})");
  r = rt->validate({}, "{}");
  ASSERT_TRUE(r);
  // With nothing given and nothing stored, validate reports CheckSDL's own verdict on a null
  // document.
  EXPECT_EQ(ParseJson(*r)->at("message"), "返回内容不是合法的 JSON 对象");

  // validate_sdl of a document in the arguments leaves the scratch alone.
  rt->WithScratch([](agentScratch& s) { s.sdl = Json::parse(R"({"strategy_type": "quant"})"); });
  r = rt->validate({}, std::string(R"({"sdl": )") + kDoc + "}");
  ASSERT_TRUE(r);
  EXPECT_EQ(ParseJson(*r)->at("ok"), true);
  EXPECT_EQ(rt->ScratchCopy().sdl, Json::parse(R"({"strategy_type": "quant"})"));

  // Two proposals: the second replaces the first; the confirmation takes its name.
  rt->WithScratch([](agentScratch& s) { s.sdl = Json::parse(kDoc); });
  // Leading and trailing spaces are trimmed from the proposed name, and the second proposal
  // replaces this one.
  ASSERT_TRUE(rt->proposeSave({}, R"({"name": " 第一版 "})"));
  r = rt->proposeSave({}, R"({"name": "第二版"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"hint":"等待用户在界面点击确认保存","name":"第二版","ok":true,"pending":true})");
  const agentScratch proposed = rt->ScratchCopy();
  ASSERT_TRUE(proposed.pending_save);
  EXPECT_EQ(proposed.pending_save->name, "第二版");
  EXPECT_EQ(ParseJson(proposed.pending_save->sdl_json).value_or(Json()), *proposed.sdl);
  // The runtime's cell is not persisted, so the test writes the proposal into the session row for
  // AgentConfirmSave to find.
  ASSERT_TRUE(engine_->UserDB().Run(Context::Background(), "UPDATE agent_sessions SET scratch_json = ?1 WHERE id = ?2",
                                    {EncodeScratch(proposed), session}));
  // A blank name falls back to the proposal's name.
  auto id = engine_->AgentConfirmSave({.session_id = session, .name = "  "});
  ASSERT_TRUE(id) << id.error().message();
  auto saved = engine_->GetStrategy(Context::Background(), *id);
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->name, "第二版");
  EXPECT_EQ((*saved)->description, "saved from 岚桉 Agent");
  EXPECT_EQ((*saved)->sdl_json, proposed.pending_save->sdl_json);
  const agentScratch after = Stored(session);
  EXPECT_EQ(after.strategy_id, *id);
  // Confirming records the new strategy's id in the stored scratch and clears the pending save.
  EXPECT_FALSE(after.pending_save);

  // Nothing pending any more: nothing is created.
  auto again = engine_->AgentConfirmSave({.session_id = session, .name = "x"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "no pending strategy to save");
  // The failed second confirmation created nothing, so the library still holds exactly one
  // strategy.
  EXPECT_EQ(engine_->ListStrategies(Context::Background())->size(), 1u);
  EXPECT_EQ(engine_->AgentConfirmSave({.session_id = "nope"}).error().message(), "session not found");
  EXPECT_EQ(engine_->AgentConfirmSaveReview({.session_id = session}).error().message(),
            "no pending review module to save");
}

TEST_F(AgentTest, ResultsLongerThanTheCutEndInAnEllipsis) {
  auto rt = Runtime(NewSession());
  auto run = [&](size_t pad) {
    auto r = rt->validate({}, R"({"sdl": ")" + std::string(pad, 'x') + R"("})");
    EXPECT_TRUE(r);
    return r.value_or("");
  };
  // base is the code-point length of the output with an empty pad, so the pads below land exactly
  // on the cut and one past it.
  const size_t base = ai::agent::RuneCount(run(0));
  const std::string whole = run(12000 - base), cut = run(12001 - base);
  EXPECT_EQ(ai::agent::RuneCount(whole), 12000u);
  // The padded string makes the output end in x"}, and the first 12000 code points of that are
  // whole minus its closing "} plus x".
  EXPECT_EQ(cut, whole.substr(0, whole.size() - 2) + "x\"" + "…");  // 12000 code points of 12001, then "…"
}

TEST_F(AgentTest, RemoteRequestsCarryTheSessionAndNeedAnAddress) {
  fakes::FakeEngineService svc;
  svc.Handle("GET", "/api/v2/ping", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"code":500,"message":"down"})", "application/json");
  });
  const std::string session = NewSession();
  auto rt = Runtime(session);
  auto r = rt->remoteJSON(Context::Background(), "GET", "/api/v2/ping");
  ASSERT_FALSE(r);
  // Without an engine_url, remoteJSON fails before sending any request.
  EXPECT_EQ(r.error().message(), "engine_url required for server-side tools");

  ASSERT_TRUE(engine_->SetAccountSession("tok-secret"));
  auto cell = std::make_shared<ScratchCell>();
  AgentChatRequest req = Req(session, "x");
  // The base URL ends in two slashes, and the request still reaches the ping handler.
  req.engine_url = svc.BaseURL() + "//";
  agentRuntime remote(*engine_, req, cell);
  r = remote.remoteJSON(Context::Background(), "GET", "/api/v2/ping");
  ASSERT_TRUE(r) << r.error().message();
  // A 500 status is not an error here; the response body is returned as is.
  EXPECT_EQ(*r, R"({"code":500,"message":"down"})");  // any status: the caller reads the envelope
  const auto got = svc.server().Requests().back();
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  // The account session set on the engine travels as a Bearer header.
  EXPECT_EQ(got.Header("Authorization"), "Bearer tok-secret");
}

// ---- Turns ------------------------------------------------------------------------------------

TEST_F(AgentTest, RequestsThatStartNoTurn) {
  // Whitespace-only session ids and messages count as missing; none of these requests reaches the
  // gateway.
  EXPECT_EQ(engine_->AgentChat(Req(" ", "hi")).message, "session_id and message required");
  EXPECT_EQ(engine_->AgentChat(Req("s", " \n")).message, "session_id and message required");
  EXPECT_EQ(engine_->AgentChat(Req("no-such-session", "hi")).message, "session not found");
  EXPECT_TRUE(gw_.ChatRequests().empty());
}

TEST_F(AgentTest, AToolCallingTurnStoresEverythingOnce) {
  const std::string session = NewSession("新对话");
  // The stored user row keeps the untrimmed text, while the title is built from the trimmed one.
  const std::string message = "  用五日均线上穿二十日均线买入，帮我搭一个策略并准备保存好吗  ";  // 30 characters trimmed
  // The second scripted reply is consumed by translate_strategy's own call to the translator; the
  // last one is the final answer, streamed in two pieces.
  gw_.ScriptChat({
      FakeAIGateway::StreamToolCalls("", {{"c1", "translate_strategy", R"({"description":"均线金叉","intent":"先搭策略"})"}}),
      FakeAIGateway::Content(std::string("```json\n") + kDoc + "\n```"),
      FakeAIGateway::StreamToolCalls("", {{"c2", "propose_save_strategy", R"({"name":"金叉"})"}}),
      FakeAIGateway::StreamText({"已生成", "并待确认保存。"}),
  });
  std::mutex ev_mu;
  std::vector<ai::agent::Event> events;
  AgentChatResult r = engine_->AgentChatEmit(Req(session, message), [&](const ai::agent::Event& e) {
    std::lock_guard lk(ev_mu);
    events.push_back(e);
  });
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "ok");
  // The final answer joins the streamed text deltas.
  EXPECT_EQ(r.final, "已生成并待确认保存。");
  ASSERT_EQ(r.steps.size(), 2u);
  EXPECT_EQ(r.steps[0].name, "translate_strategy");
  EXPECT_EQ(r.steps[0].intent, "先搭策略");
  EXPECT_EQ(r.steps[1].status, "ok");
  for (const auto& e : events) EXPECT_EQ(e.session_id, session) << e.type;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().type, "tool_start");
  EXPECT_EQ(events.back().type, "text_delta");

  // The title: the trimmed message, 24 characters and "…".
  auto got = engine_->AgentGetSession(session);
  ASSERT_TRUE(got && *got);
  // CutRunes keeps 24 code points and adds "…", giving 25.
  EXPECT_EQ((*got)->title, ai::agent::CutRunes(TrimSpace(message), 24));
  EXPECT_EQ(ai::agent::RuneCount((*got)->title), 25u);

  EXPECT_EQ(Roles(session), (std::vector<std::string>{"user:" + message, "tool:translate_strategy",
                                                      "tool:propose_save_strategy", "assistant:已生成并待确认保存。"}));
  const auto msgs = Messages(session);
  // Tool rows carry the step id "s1", not the gateway's call id "c1".
  EXPECT_EQ(msgs[1].tool_call_id, "s1");
  EXPECT_EQ(msgs[1].content.substr(0, 26), R"({"v":2,"step":1,"event":"t)");
  // One trace per tool step.
  EXPECT_EQ(Count("SELECT count(*) FROM agent_traces WHERE session_id = ?1", session), 2);

  const agentScratch s = Stored(session);
  // The result's scratch is exactly the encoding that was stored.
  EXPECT_EQ(r.scratch, EncodeScratch(s));
  ASSERT_TRUE(s.sdl);
  ASSERT_TRUE(s.pending_save);
  EXPECT_EQ(s.pending_save->name, "金叉");

  // The next turn: history without tool rows and without the current message twice; the
  // note tells the model what the scratch holds. A session with its own title keeps it.
  gw_.ScriptChat({FakeAIGateway::StreamText({"好的"})});
  r = engine_->AgentChat(Req(session, "再说一次"));
  ASSERT_TRUE(r.success) << r.message;
  const Json sent = gw_.ChatRequests().back();
  std::vector<std::string> roles;
  for (const Json& m : sent["messages"]) roles.push_back(m["role"].get<std::string>() + ":" + m.value("content", ""));
  // System note, the earlier user and assistant rows, and the new message; tool rows are left out
  // and the current message appears once.
  ASSERT_EQ(roles.size(), 4u);
  EXPECT_EQ(roles[1], "user:" + message);
  EXPECT_EQ(roles[2], "assistant:已生成并待确认保存。");
  EXPECT_EQ(roles[3], "user:再说一次");
  // The translated document has strategy_id 0, so the note line has no "#id" part.
  EXPECT_NE(roles[0].find("当前会话工件摘要：\n- 当前 SDL：均线金叉"), std::string::npos) << roles[0];
  EXPECT_NE(roles[0].find("- 待确认保存：金叉"), std::string::npos);
  EXPECT_EQ((*engine_->AgentGetSession(session))->title, (*got)->title);
}

TEST_F(AgentTest, HowAFailedTurnEnds) {
  struct Case {
    std::string name;
    FakeAIGateway::Reply reply;
    std::string message;
  };
  // A quota refusal and a blank answer both end with the credit-short message; a tools refusal
  // ends with its own message. Each message is also stored as the assistant row.
  const std::vector<Case> cases = {
      {"402", FakeAIGateway::Refusal(402, "insufficient_user_quota", "quota is not enough"), std::string(kMsgCreditShort)},
      {"tools", FakeAIGateway::Refusal(400, "invalid_request", "tool calling unsupported for this model"),
       std::string(kMsgToolsUnsupported)},
      {"empty", FakeAIGateway::StreamText({"  "}), std::string(kMsgCreditShort)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string session = NewSession();
    gw_.ScriptChat({c.reply});
    const AgentChatResult r = engine_->AgentChat(Req(session, "你好"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(Roles(session), (std::vector<std::string>{"user:你好", "assistant:" + c.message}));
  }
  // The runner's own words when they are none of those.
  const std::string session = NewSession();
  gw_.ScriptChat({FakeAIGateway::Refusal(500, "boom", "upstream exploded")});
  const AgentChatResult r = engine_->AgentChat(Req(session, "你好"));
  EXPECT_FALSE(r.success);
  // Any other failure passes the runner's own text through.
  EXPECT_NE(r.message.find("upstream exploded"), std::string::npos) << r.message;
}

TEST_F(AgentTest, ANewTurnCancelsTheOldOneAndCancelStopsTheNew) {
  const std::string session = NewSession("对话");
  gw_.ScriptChat({Stall(), Stall()});
  auto first = std::async(std::launch::async, [&] { return engine_->AgentChat(Req(session, "第一问")); });
  ASSERT_TRUE(WaitForChats(1));
  auto second = std::async(std::launch::async, [&] { return engine_->AgentChat(Req(session, "第二问")); });
  // The second request cancels the first, even though the first had already streamed text, and the
  // partial text is not kept as final.
  const AgentChatResult r1 = first.get();  // cancelled though it had text already
  EXPECT_FALSE(r1.success);
  EXPECT_EQ(r1.message, "已取消");
  EXPECT_TRUE(r1.final.empty());
  ASSERT_TRUE(WaitForChats(2));
  // Still running after 200ms: the first turn's end did not unregister the second.
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);  // the first's end left the second registered
  ASSERT_TRUE(engine_->AgentCancel(session));
  const AgentChatResult r2 = second.get();
  EXPECT_EQ(r2.message, "已取消");
  std::vector<std::string> roles = Roles(session);
  // The two turns write concurrently, so the rows are sorted before comparing.
  std::sort(roles.begin(), roles.end());
  EXPECT_EQ(roles, (std::vector<std::string>{"assistant:已取消", "assistant:已取消", "user:第一问", "user:第二问"}));
}

TEST_F(AgentTest, ADeletedSessionKeepsNoLateRows) {
  const std::string session = NewSession("对话");
  gw_.ScriptChat({Stall()});
  auto turn = std::async(std::launch::async, [&] { return engine_->AgentChat(Req(session, "问")); });
  ASSERT_TRUE(WaitForChats(1));
  ASSERT_TRUE(engine_->AgentDeleteSession(session));
  // Deleting the session cancels its running turn, and the turn's late writes leave no messages or
  // traces behind.
  EXPECT_EQ(turn.get().message, "已取消");
  EXPECT_FALSE(*engine_->AgentGetSession(session));
  EXPECT_EQ(Count("SELECT count(*) FROM agent_messages WHERE session_id = ?1", session), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM agent_traces WHERE session_id = ?1", session), 0);
}

TEST_F(AgentTest, ConfirmationsDuringATurnSurviveItsFinalWrite) {
  const std::string session = NewSession("对话");
  agentScratch s;
  s.sdl = Json::parse(kDoc);
  s.pending_save = pendingSave{.id = "p1", .name = "金叉", .sdl_json = DumpJson(Json::parse(kDoc))};
  // The pending save is stored before the turn starts, so the turn begins with it.
  ASSERT_TRUE(sqlite::AgentSaveScratch(engine_->UserDB(), Context::Background(), session, EncodeScratch(s)));
  gw_.ScriptChat({Stall()});
  auto turn = std::async(std::launch::async, [&] { return engine_->AgentChat(Req(session, "问")); });
  ASSERT_TRUE(WaitForChats(1));

  // Both confirmations run while the turn is still live and holds its own scratch.
  auto id = engine_->AgentConfirmSave({.session_id = session, .name = ""});
  ASSERT_TRUE(id) << id.error().message();
  auto docs = engine_->AgentSaveDoc({.session_id = session, .id = "", .title = "笔记", .body_md = "## 假设\n用户写的"});
  ASSERT_TRUE(docs) << docs.error().message();
  ASSERT_EQ(docs->size(), 1u);
  ASSERT_TRUE(engine_->AgentCancel(session));
  const AgentChatResult r = turn.get();
  EXPECT_EQ(r.message, "已取消");

  // The turn's final write kept the confirmed save and the user's doc instead of restoring its
  // older copy.
  const agentScratch after = Stored(session);
  EXPECT_EQ(after.strategy_id, *id);
  EXPECT_FALSE(after.pending_save);
  ASSERT_EQ(after.docs.size(), 1u);
  EXPECT_EQ(after.docs[0].title, "笔记");
  EXPECT_EQ(after.docs[0].body_md, "## 假设\n用户写的");
  EXPECT_EQ(r.artifacts.size(), 1u);  // the document, as an artifact of the turn
}

TEST_F(AgentTest, SaveDocChecksItsSession) {
  EXPECT_EQ(engine_->AgentSaveDoc({.session_id = "  "}).error().message(), "session_id required");
  EXPECT_EQ(engine_->AgentSaveDoc({.session_id = "none"}).error().message(), "session not found");
  const std::string session = NewSession();
  // The id and title are trimmed, but the body is stored as given.
  auto docs = engine_->AgentSaveDoc({.session_id = session, .id = " d1 ", .title = " 标题 ", .body_md = " 正文 "});
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 1u);
  EXPECT_EQ((*docs)[0].id, "d1");
  EXPECT_EQ((*docs)[0].title, "标题");
  EXPECT_EQ((*docs)[0].body_md, " 正文 ");
  EXPECT_EQ(Stored(session).docs, *docs);
}

TEST_F(AgentTest, APanicInsideTheTurnIsItsAnswer) {
  const std::string session = NewSession("对话");
  {
    std::lock_guard lk(mu_);
    // The hook throws inside the run; the engine turns this into a failed result.
    before_run_ = [] { throw std::runtime_error("boom"); };
  }
  const AgentChatResult r = engine_->AgentChat(Req(session, "问"));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "agent panic: boom");
  EXPECT_TRUE(r.steps.empty());
  EXPECT_TRUE(r.scratch.empty());
  // Only the user row is stored, and the session is no longer marked as running.
  EXPECT_EQ(Roles(session), (std::vector<std::string>{"user:问"}));
  EXPECT_FALSE(engine_->Turns().Running(session));
}

TEST_F(AgentTest, SessionOperations) {
  // A blank title gets the default title; a non-blank title is kept with its spaces.
  const std::string a = NewSession("  "), b = NewSession(" 我的 ");
  auto list = engine_->AgentListSessions();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // Listed sessions carry no scratch, while a fetched session carries "{}".
  for (const auto& s : *list) EXPECT_TRUE(s.scratch.empty());
  auto got = engine_->AgentGetSession(a);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->title, "新对话");
  EXPECT_EQ((*got)->scratch, "{}");
  EXPECT_EQ((*engine_->AgentGetSession(b))->title, " 我的 ");
  EXPECT_EQ(engine_->AgentRenameSession("none", "x").error().message(), "session not found");
  // Cancelling an unknown session still succeeds.
  EXPECT_TRUE(engine_->AgentCancel("none"));
  EXPECT_FALSE(*engine_->AgentGetSession("none"));
}

}  // namespace
}  // namespace tamor::localengine
