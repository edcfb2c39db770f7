/*
 * Exercises a monitor scan end to end through the ScanFixture engine. It covers universe
 * resolution by market and target mode, the JSON request sent to the fake engine service for
 * market 1 and the reply forms it accepts, failures that record their error, timeouts and stops,
 * local scans over the in-memory market store, and an engine closed mid-scan and then reopened.
 * Each case stores a task with Put, runs it, and reads back the task row, its hits and its symbol
 * states to see exactly what the scan committed. The fixture's clock_ sets the engine's notion of
 * now, so run times such as kT0 can be compared exactly.
 */
#include "engine/localengine/monitor_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "engine/backtest/screening_test_support.h"
#include "engine/data/sqlite/monitor.h"
#include "engine/data/sqlite/strategies.h"
#include "engine/localengine/monitor_test_support.h"

namespace tamor::localengine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Distinct names S1000, S1001 and so on, in order, so a capped list can be checked as an exact
// prefix.
std::vector<std::string> Names(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("S" + std::to_string(1000 + i));
  return out;
}

std::string JsonList(const std::vector<std::string>& v) { return Json(v).dump(); }

// Daily bars of market 3 up to the fixture's day (2024-05-29), the last one with the volume
// given: 2 raises the entry of SignalStrategy.
void PutBars(testing::MemoryMarketStore& store, const std::string& symbol, double last_volume) {
  // Bars start at kT0 and are one day apart. Only the last bar's volume is changed afterwards.
  auto bars = backtest::scantest::Bars(symbol, backtest::scantest::Closes(150, 10), backtest::scantest::kT0,
                                       std::chrono::days(1), 3);
  bars.back().volume = last_volume;
  store.AddBars(data::BarKind::kDaily, bars);
  // The symbol is also registered in market 3, so the store's symbol page lists it for "all" and
  // "random".
  store.AddSymbol({.market_id = 3, .code = symbol, .name = symbol});
}

// One hit in the service's reply form. Its fixed indicator value lets the test check that
// indicator_values survive storage.
Json Hit(const std::string& symbol, const std::string& signal, double price, const std::string& time) {
  return Json{
      {"symbol", symbol}, {"signal", signal}, {"price", price}, {"time", time}, {"indicator_values", {{"rsi", 71.5}}}};
}

// ---- Universe ----

TEST_F(ScanFixture, UniverseByMarketAndMode) {
  // Market 3, a stored list of 620: the first 500 in order.
  const auto many = Names(620);
  auto u = engine_->ResolveMonitorTask(ctx_, Put({.id = "m3", .market_id = 3, .symbols_json = JsonList(many)}));
  ASSERT_TRUE(u) << u.error().message();
  ASSERT_TRUE(u->symbols);
  EXPECT_EQ(*u->symbols, std::vector<std::string>(many.begin(), many.begin() + 500));
  // A local universe never carries a filter query.
  EXPECT_EQ(u->filter_query, "");

  // Market 3 "all" and "random" read the store; favourites win over the stored list.
  for (const char* s : {"B", "A", "C"}) PutBars(*store_, s, 1);
  u = engine_->ResolveMonitorTask(ctx_, Put({.id = "all", .market_id = 3, .target_mode = "all"}));
  ASSERT_TRUE(u && u->symbols);
  EXPECT_THAT(*u->symbols, ElementsAre("A", "B", "C"));
  u = engine_->ResolveMonitorTask(ctx_,
                                  Put({.id = "rnd", .market_id = 3, .target_mode = "random", .target_random_n = 2}));
  ASSERT_TRUE(u && u->symbols);
  ASSERT_EQ(u->symbols->size(), 2u);
  EXPECT_NE((*u->symbols)[0], (*u->symbols)[1]);
  // No favourites exist yet, so the stored ["X"] is used.
  const auto fav = Put({.id = "fav", .market_id = 3, .symbols_json = R"(["X"])", .target_mode = "favorites"});
  u = engine_->ResolveMonitorTask(ctx_, fav);
  ASSERT_TRUE(u && u->symbols);
  EXPECT_THAT(*u->symbols, ElementsAre("X"));
  ASSERT_TRUE(engine_->AddFavorite(3, "F1", ""));
  // F1 and F2 are added 10 s apart so they sort by time. OTHER belongs to market 1 and must not
  // appear.
  clock_ += 10;
  ASSERT_TRUE(engine_->AddFavorite(3, "F2", ""));
  ASSERT_TRUE(engine_->AddFavorite(1, "OTHER", ""));
  u = engine_->ResolveMonitorTask(ctx_, fav);
  ASSERT_TRUE(u && u->symbols);
  EXPECT_THAT(*u->symbols, ElementsAre("F2", "F1"));

  // Market 1: the service resolves "all", "filter" and "random" from the request.
  struct Case {
    std::string mode;
    std::string conditions;
    std::string query;
  } cases[] = {
      {"all", R"([{"field_id":"price","params":{"min":10}}])", ""},
      {"filter", R"([{"field_id":"price","params":{"min":10}}])", "min_price=10"},
      {"filter", R"(not json)", ""},
      {"random", "null", "random_n=20"},
  };
  for (const auto& c : cases) {
    u = engine_->ResolveMonitorTask(ctx_, Put({.id = "r-" + c.mode,
                                               .market_id = 1,
                                               .target_mode = c.mode,
                                               .target_random_n = 20,
                                               .filter_conditions_json = c.conditions}));
    ASSERT_TRUE(u) << c.mode;
    // None of these tasks has a stored list, so no symbols are sent and the service resolves them.
    EXPECT_FALSE(u->symbols.has_value()) << c.mode;
    EXPECT_EQ(u->filter_query, c.query) << c.mode;
  }
}

TEST(SampleSymbols, CountsAndOrder) {
  const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
  // With n 0 the sample size becomes 10, which exceeds five, so the whole list comes back in
  // order.
  EXPECT_EQ(SampleSymbols(five, 0), five) << "n below 1 counts as 10";
  EXPECT_EQ(SampleSymbols(five, 5), five);
  const auto two = SampleSymbols(five, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NE(two[0], two[1]);
  for (const auto& s : two) EXPECT_TRUE(std::find(five.begin(), five.end(), s) != five.end());
}

// ---- Remote scans ----

TEST_F(ScanFixture, RemoteRequestForm) {
  svc_.SetMonitorScanReply(200, fakes::FakeEngineService::MonitorScanReply(0, Json::array(), Json::object()));
  // Stored state for "flt" only, so its request carries prev_states and the "sym" request carries
  // an empty object.
  ASSERT_TRUE(sqlite::UpsertMonitorSymbolState(
      engine_->UserDB(), ctx_,
      {.task_id = "flt", .symbol = "600000", .entry_active = true, .last_bar_time = "2024-05-28 00:00:00"}));
  Put({.id = "flt",
       .market_id = 1,
       .target_mode = "filter",
       .filter_conditions_json = R"([{"field_id":"price","params":{"min":10}}])"});
  Put({.id = "sym", .market_id = 1, .symbols_json = R"(["600000"])"});
  ASSERT_TRUE(engine_->RunMonitorOnce(ctx_, "flt"));
  ASSERT_TRUE(engine_->RunMonitorOnce(ctx_, "sym"));

  const auto got = svc_.server().Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/api/v2/monitor-scan");
  EXPECT_EQ(got[0].Header("Authorization"), "");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
  // Keys in alphabetical order, a list never set as null, the stored states without a price.
  const std::string& body = got[0].body;
  // The body's keys are sorted, and the stored state is sent without a price. The exact prefix
  // also shows that filter_query goes first when it is set.
  EXPECT_THAT(body, StartsWith(R"({"filter_query":"min_price=10","market_id":1,"prev_states":{"600000":)"
                               R"({"entry_active":true,"exit_active":false,"last_bar_time":"2024-05-28 00:00:00"}},)"
                               R"("sdl_strategy":{)"));
  EXPECT_THAT(body, HasSubstr(R"(},"symbols":null,"timeframe":"1d","warmup_days":60})"));
  // An empty filter_query is left out, so the second body starts with market_id.
  EXPECT_THAT(got[1].body, StartsWith(R"({"market_id":1,"prev_states":{},"sdl_strategy":)"));
  EXPECT_THAT(got[1].body, HasSubstr(R"("symbols":["600000"],)"));
}

TEST_F(ScanFixture, RemoteReplyForms) {
  clock_ = 1717142400;  // 2024-05-31 08:00 UTC, 16:00 in Shanghai: a settle scan
  // The reply's states include last_price, which is not kept. The check after the loop confirms
  // this.
  const Json next{{"600000",
                   {{"entry_active", true},
                    {"exit_active", false},
                    {"last_bar_time", "2024-05-31 00:00:00"},
                    {"last_price", 10.5}}}};
  struct Case {
    std::string name;
    std::string reply;
    std::vector<std::string> hits;  // symbol:signal stored
    std::string error;
  } cases[] = {
      {"data",
       fakes::FakeEngineService::MonitorScanReply(0, Json::array({Hit("600000", "entry", 10.5, "2024-05-31 00:00:00")}),
                                                  next),
       {"600000:entry"},
       ""},
      {"top level on a refusal",
       fakes::FakeEngineService::MonitorScanReply(1, Json::array({Hit("600001", "entry", 9, "2024-05-31 00:00:00")}),
                                                  next, true),
       {"600001:entry"},
       ""},
      {"refusal with a message", R"({"code":1,"message":"quota exceeded"})", {}, "quota exceeded"},
      {"refusal without one", R"({"code":7})", {}, "code 7"},
      {"data on a refusal",
       fakes::FakeEngineService::MonitorScanReply(3, Json::array({Hit("600002", "entry", 9, "2024-05-31 00:00:00")}),
                                                  next),
       {"600002:entry"},
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own task, so run_count and trigger_count start at zero.
    const std::string id = "t" + std::to_string(n++);
    Put({.id = id, .market_id = 1, .symbols_json = R"(["600000"])"});
    svc_.SetMonitorScanReply(200, c.reply);
    auto r = engine_->RunMonitorOnce(ctx_, id);
    std::vector<std::string> stored;
    for (const auto& h : Hits(id)) stored.push_back(h.symbol + ":" + h.signal);
    EXPECT_EQ(stored, c.hits) << c.name;
    const data::MonitorTask t = Task(id);
    // A refused reply still records exactly one run.
    EXPECT_EQ(t.run_count, 1) << c.name;
    EXPECT_EQ(t.last_error, c.error) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, static_cast<int64_t>(c.hits.size())) << c.name;
      EXPECT_EQ(t.trigger_count, static_cast<int64_t>(c.hits.size())) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  // The first reply's states were kept, without the price.
  auto states = sqlite::ListMonitorSymbolStates(engine_->UserDB(), ctx_, "t0");
  ASSERT_TRUE(states);
  ASSERT_EQ(states->count("600000"), 1u);
  EXPECT_TRUE(states->at("600000").entry_active);
  EXPECT_EQ(states->at("600000").last_bar_time, "2024-05-31 00:00:00");
  // The stored hit keeps its indicator values.
  auto hits = engine_->GetMonitorHits(ctx_, "t0", 0);
  ASSERT_TRUE(hits && hits->size() == 1);
  // The id is taken from the stored hit because the database assigns it. The rest of the JSON is
  // fixed, including the confirmed status and the indicator values.
  EXPECT_EQ(DumpJson(ToJson((*hits)[0])),
            fmt::format(R"({{"id":{},"task_id":"t0","symbol":"600000","signal":"entry","price":10.5,)"
                        R"("time":"2024-05-31 00:00:00","status":"confirmed","indicator_values":{{"rsi":71.5}}}})",
                        (*hits)[0].id));
}

// Every failure records the run with its error and commits nothing.
TEST_F(ScanFixture, FailuresRecordTheirError) {
  // An unknown id fails before any task exists to record a run on.
  EXPECT_EQ(engine_->RunMonitorOnce(ctx_, "nope").error().message(), "task not found");
  // A well-formed success reply padded with 33 MiB of text. It fails at the HTTP layer, with an
  // error starting "http post".
  const std::string huge = R"({"code":0,"data":{"hits":[],"pad":")" + std::string(33u << 20, 'x') + "\"}}";
  struct Case {
    std::string name;
    data::MonitorTask task;
    int status = 200;
    std::string reply{};
    std::string error{};  // exact, or a prefix when ends with "*"
  } cases[] = {
      {"unreadable list", {.id = "a", .market_id = 3, .symbols_json = "[1,"}, 200, "", "invalid json*"},
      {"strategy gone",
       {.id = "b", .market_id = 3, .symbols_json = R"(["A"])", .strategy_id = 999},
       200,
       "",
       "strategy not found"},
      {"nothing to scan", {.id = "c", .market_id = 3, .symbols_json = "[]"}, 200, "", "no symbols to scan"},
      {"favourites of none",
       {.id = "d", .market_id = 2, .symbols_json = "null", .target_mode = "favorites"},
       200,
       "",
       "no symbols to scan"},
      {"no address", {.id = "e", .market_id = 1, .server_url = " / "}, 200, "", "empty server url"},
      {"502",
       {.id = "f", .market_id = 1},
       502,
       "<html>bad gateway</html>",
       "monitor-scan HTTP 502: <html>bad gateway</html>"},
      {"malformed", {.id = "g", .market_id = 1}, 200, R"({"code":0,"data":)", "invalid json*"},
      {"wrong type", {.id = "h", .market_id = 1}, 200, R"({"code":0,"data":{"hits":"many"}})", "*"},
      {"huge", {.id = "i", .market_id = 1}, 200, huge, "http post*"},
      {"unreachable", {.id = "j", .market_id = 1, .server_url = "http://127.0.0.1:9"}, 200, "", "http post*"},
  };
  for (auto& c : cases) {
    Put(c.task);
    svc_.SetMonitorScanReply(c.status, c.reply);
    auto r = engine_->RunMonitorOnce(ctx_, c.task.id);
    ASSERT_FALSE(r) << c.name;
    const data::MonitorTask t = Task(c.task.id);
    EXPECT_EQ(t.last_error, r.error().message()) << c.name;
    EXPECT_EQ(t.run_count, 1) << c.name;
    // Every failure that reaches the scan records kT0, the scan's start, as its run time.
    EXPECT_EQ(t.last_run_at, kT0) << c.name;
    if (c.error.ends_with('*')) {
      EXPECT_THAT(r.error().message(), StartsWith(c.error.substr(0, c.error.size() - 1))) << c.name;
    } else {
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
    EXPECT_TRUE(Hits(c.task.id).empty()) << c.name;
  }
  // The 502's text quotes at most 512 bytes of the body.
  Put({.id = "long", .market_id = 1});
  // A 2000-byte error body is quoted only up to its first 512 bytes.
  svc_.SetMonitorScanReply(503, std::string(2000, 'e'));
  EXPECT_EQ(engine_->RunMonitorOnce(ctx_, "long").error().message(), "monitor-scan HTTP 503: " + std::string(512, 'e'));
}

TEST_F(ScanFixture, AReplyThatHangsTimesOutOrEndsWithTheStop) {
  Put({.id = "slow", .market_id = 1, .symbols_json = R"(["600000"])"});
  // The fake service holds every reply, so this run fails once the monitor timeout runs out.
  svc_.HoldMonitorScans(true);
  auto r = engine_->RunMonitorOnce(ctx_, "slow");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("timeout after"));
  EXPECT_EQ(Task("slow").last_error, r.error().message());

  // A stopped scan: nothing stored, not even its run (the statements share the stop).
  Context stop = Context::Background().WithCancel();
  std::thread canceller([&] {
    // Two requests means the stopped scan's own request has arrived; the first was the timed-out
    // run. The scan is now waiting on the held reply.
    ASSERT_TRUE(svc_.server().WaitForRequests(2, std::chrono::seconds(10)));
    stop.Cancel();
  });
  // ExecuteMonitorScan is called directly because RunMonitorOnce would replace the stop context
  // with a background one.
  r = engine_->ExecuteMonitorScan(stop, Task("slow"));
  canceller.join();
  ASSERT_FALSE(r);
  // The count still comes from the timed-out run, so the stopped scan left no record.
  EXPECT_EQ(Task("slow").run_count, 1);
  svc_.HoldMonitorScans(false);
}

// ---- Local scans ----

class NoStoreScan : public ScanFixture {
  // The engine is built without a local market store.
  bool WithStore() const override { return false; }
};

TEST_F(NoStoreScan, LocalRoadsNeedTheStore) {
  // Every local mode fails with the store's message, and each failure is recorded on the task.
  // "symbols" fails in the scan itself, while the other modes fail while resolving their universe.
  for (const char* mode : {"symbols", "all", "filter", "random"}) {
    const std::string id = std::string("n-") + mode;
    Put({.id = id, .market_id = 3, .symbols_json = R"(["A"])", .target_mode = mode});
    auto r = engine_->RunMonitorOnce(ctx_, id);
    ASSERT_FALSE(r) << mode;
    EXPECT_EQ(r.error().message(), "local market store unavailable in this build") << mode;
    EXPECT_EQ(Task(id).last_error, "local market store unavailable in this build") << mode;
  }
}

TEST_F(ScanFixture, LocalScanCommitsOnceOnTheRisingEdge) {
  PutBars(*store_, "A", 2);  // entry on the last bar
  PutBars(*store_, "B", 1);
  Put({.id = "loc", .market_id = 3, .symbols_json = R"(["A","B"])"});
  auto r = engine_->RunMonitorOnce(ctx_, "loc");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, 1);
  auto hits = Hits("loc");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].symbol, "A");
  EXPECT_EQ(hits[0].signal, "entry");
  EXPECT_EQ(hits[0].status, "confirmed");
  // The hit takes the scan time as created_at and the last bar's day as hit_time.
  EXPECT_EQ(hits[0].created_at, kT0);
  EXPECT_EQ(hits[0].hit_time, "2024-05-29 00:00:00");
  auto states = sqlite::ListMonitorSymbolStates(engine_->UserDB(), ctx_, "loc");
  ASSERT_TRUE(states);
  // Both scanned symbols get a state, including B, which produced no hit.
  EXPECT_EQ(states->size(), 2u);
  EXPECT_TRUE(states->at("A").entry_active);

  // The signal still holds: no new hit, the run counted.
  clock_ += 3600;
  r = engine_->RunMonitorOnce(ctx_, "loc");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(Hits("loc").size(), 1u);
  const data::MonitorTask t = Task("loc");
  EXPECT_EQ(t.run_count, 2);
  // trigger_count accumulates over runs and stays at the first run's single hit.
  EXPECT_EQ(t.trigger_count, 1);
  EXPECT_EQ(t.last_error, "");
}

TEST_F(ScanFixture, HoldingsMonitorHoldingNothingIsACleanRun) {
  Put({.id = "p", .market_id = 3, .symbols_json = R"(["A"])"});
  // A holdings child whose parent has never confirmed a buy. It carries an old error to show that
  // a clean run clears it.
  Put({.id = "h", .market_id = 3, .target_mode = "holdings", .parent_task_id = "p", .last_error = "old"});
  auto r = engine_->RunMonitorOnce(ctx_, "h");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(Task("h").last_error, "");
  EXPECT_EQ(Task("h").run_count, 1);
}

}  // namespace
}  // namespace tamor::localengine

namespace tamor::localengine {
namespace {

// The engine goes away in the middle of a scan (as when the program is killed) and starts
// again: the interrupted scan left nothing behind, and the restored loop scans at once.
TEST_F(ScanFixture, InterruptedScanLeavesNothingAndTheLoopScansAtOnce) {
  clock_ = 1717143000;  // Friday 2024-05-31, 16:10 in Shanghai: a settle scan
  const std::string bar = "2024-05-31 00:00:00";
  Put({.id = "k", .market_id = 1, .symbols_json = R"(["600000"])"});
  // The stored state is for the previous bar with no active entry, so the reply's entry for the
  // new bar is a rising edge.
  ASSERT_TRUE(sqlite::UpsertMonitorSymbolState(
      engine_->UserDB(), ctx_, {.task_id = "k", .symbol = "600000", .last_bar_time = "2024-05-30 00:00:00"}));
  svc_.SetMonitorScanReply(200, fakes::FakeEngineService::MonitorScanReply(
                                    0, Json::array({Hit("600000", "entry", 10, bar)}),
                                    Json{{"600000", {{"entry_active", true}, {"last_bar_time", bar}}}}));
  svc_.HoldMonitorScans(true);
  engine_->SetMonitorLoopStarter({});  // real loops from here on
  engine_->StartMonitorLoop(Task("k"));
  // Once the first request arrives, the loop's scan is waiting on the held reply.
  ASSERT_TRUE(svc_.server().WaitForRequests(1, std::chrono::seconds(10)));
  (void)engine_->Close();  // cancels the loop while its scan waits for the reply
  {
    // Read with a connection of its own while no engine runs.
    auto db = sqlite::DB::New((dir_.path() / "user.db").string(),
                              {.secrets = std::make_shared<sqlite::FileKeyStore>(dir_.path() / "keys")});
    ASSERT_TRUE(db) << db.error().message();
    auto t = sqlite::GetMonitorTask(**db, ctx_, "k");
    ASSERT_TRUE(t && *t);
    // No run is recorded, because the cancelled scan never reached its transaction.
    EXPECT_EQ((*t)->run_count, 0);
    EXPECT_FALSE((*t)->last_run_at.has_value());
    auto hits = sqlite::ListMonitorHits(**db, ctx_, "k", 0, 10);
    ASSERT_TRUE(hits);
    EXPECT_TRUE(hits->empty());
    auto states = sqlite::ListMonitorSymbolStates(**db, ctx_, "k");
    ASSERT_TRUE(states);
    // The states are still the ones written before the loop started.
    EXPECT_EQ(states->at("600000").last_bar_time, "2024-05-30 00:00:00");
    EXPECT_FALSE(states->at("600000").entry_active);
  }

  svc_.HoldMonitorScans(false);
  Reopen();  // restores the running task's loop, which is due at once
  // Waits up to 5000 × 2 ms, about 10 s, for the restored loop's first run.
  for (int i = 0; i < 5000 && Task("k").run_count == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const data::MonitorTask t = Task("k");
  EXPECT_EQ(t.run_count, 1);
  // The run time is the fixture clock, which did not move across the restart.
  EXPECT_EQ(t.last_run_at, 1717143000);
  EXPECT_EQ(t.last_error, "");
  ASSERT_EQ(Hits("k").size(), 1u);
  auto states = sqlite::ListMonitorSymbolStates(engine_->UserDB(), ctx_, "k");
  ASSERT_TRUE(states);
  EXPECT_TRUE(states->at("600000").entry_active);
  EXPECT_EQ(states->at("600000").last_bar_time, bar);
  // Scanning the same reply again changes nothing but the run count.
  ASSERT_TRUE(engine_->RunMonitorOnce(ctx_, "k"));
  EXPECT_EQ(Hits("k").size(), 1u);
}

}  // namespace
}  // namespace tamor::localengine
