/*
 * Tests for the batch and screening summaries, the document-to-definition conversion, and the
 * agentRuntime tool handlers on both roads. The fixture opens one engine lazily and points each
 * turn at a fake engine service that serves job submissions and queries. Every runtime shares one
 * scratch cell, so tests can read what the tools stored. The seams fix the wall clock and replace
 * sleeping with a counter that advances a fake steady clock. Because of that, a 45 s wait ends at
 * once, unless real_wait_ lets an engine job finish in real time. The last tests run a whole chat
 * turn through a fake AI gateway and call the handlers through tools().
 */
#include "engine/localengine/agent_tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/ai/agent/tool.h"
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
using ::testing::HasSubstr;
using fakes::FakeEngineService;

// The fake serves job submission on these paths. Job queries go to the path plus "/" and the
// escaped id, as the escaping and "/big" tests show.
constexpr std::string_view kBatch = "/api/v2/batch-backtest";
constexpr std::string_view kScreening = "/api/v2/screening";

// Sunday 2026-03-01, noon UTC: the same local date in every zone within eleven hours of UTC.
const SysSeconds kSunday = FromUnix(1772366400);

// The RSI document: its entry signal binds trigger "cond_1", and its first indicator has a
// "period" parameter that the mining test varies.
Json GoodDoc() { return ai::TestRSIDoc(); }

// A row with a non-empty error counts as failed and is left out of the histogram and the win rate.
// A row with zero trades counts as untraded.
SymbolResult Row(std::string symbol, double ret, double dd, double sharpe, int64_t trades, std::string error = "") {
  SymbolResult r;
  r.symbol = std::move(symbol);
  r.total_return_pct = ret;
  r.max_drawdown_pct = dd;
  r.sharpe_ratio = sharpe;
  r.trade_count = trades;
  r.error = std::move(error);
  return r;
}

// The shared result pointer is what makes compactBatch add figures; a status without one yields
// only the head.
BatchJobStatus Done(BatchResult r) {
  return BatchJobStatus{.id = "j1", .status = "done", .progress = 1, .message = "完成", .error = "",
                        .result = std::make_shared<BatchResult>(std::move(r))};
}

// ---- Summaries ----------------------------------------------------------------------------------

TEST(CompactBatch, FiguresHistogramAndFirstRows) {
  // The summary rounds figures to two decimals (3.14159 to 3.14, 66.666 to 66.67) and p-values to
  // four (0.00004 to 0.0).
  BatchResult r;
  r.total_symbols = 7;
  r.success_count = 6;
  r.failed_count = 1;
  r.avg_return_pct = 3.14159;
  r.traded_avg_return_pct = -1.006;
  r.traded_win_rate_pct = 66.666;
  r.traded_min_return_pct = -25;
  r.traded_max_return_pct = 20;
  r.traded_trades = 11;
  r.traded_sharpe = 0.6834;
  r.traded_count = 99;  // replaced by the count of the rows
  // Replaced by the row of highest return: A's 20 beats B's 19.9. When every row failed, the given
  // symbol stays, as the next test shows.
  r.best_symbol = "ignored";
  // Seven rows, but only the first five (A to E) reach "results". B's NaN Sharpe becomes null. G
  // returns 5 without trades, so it counts toward the win rate but not toward the histogram. The
  // top-level max_drawdown_pct is the largest magnitude, D's -30.556, shown as 30.56.
  r.results = {Row("A", 20, -5.123, 1.234, 3),      Row("B", 19.9, 12.344, std::nan(""), 2),
               Row("C", 0, 0, 0.5, 1),              Row("D", -20, -30.556, -1, 4),
               Row("E", -25, -2, 2, 1),             Row("F", 0, 0, 0, 0, "no data"),
               Row("G", 5, -1, 9, 0)};
  // The summary renames grade_desc to "desc", drops n_total and rounds each p-value to four
  // decimals.
  r.reality_check = Json{{"grade", "B"}, {"grade_desc", "较好"}, {"binomial_p", 0.123456}, {"ret_p", 0.00004},
                         {"sharpe_p", 0.98766}, {"n_total", 5}};
  // By hand: six rows without error, three of them above 0; the traded ones are A to E, whose
  // finite Sharpe ratios 1.234, 0.5, -1 and 2 average 0.6835; returns 20, 19.9, 0, -20, -25 fall
  // into buckets 7, 6, 4, 1, 0.
  EXPECT_EQ(DumpJson(compactBatch(Done(r))),
            R"({"avg_return_pct":3.14,"best_return_pct":20.0,"best_symbol":"A","error":"","failed_count":1,)"
            R"("job_id":"j1","max_drawdown_pct":30.56,"reality_check":{"binomial_p":0.1235,"desc":"较好",)"
            R"("grade":"B","ret_p":0.0,"sharpe_p":0.9877},"results":[)"
            R"({"max_drawdown_pct":-5.12,"sharpe":1.23,"symbol":"A","total_return_pct":20.0,"trade_count":3},)"
            R"({"max_drawdown_pct":12.34,"sharpe":null,"symbol":"B","total_return_pct":19.9,"trade_count":2},)"
            R"({"max_drawdown_pct":0.0,"sharpe":0.5,"symbol":"C","total_return_pct":0.0,"trade_count":1},)"
            R"({"max_drawdown_pct":-30.56,"sharpe":-1.0,"symbol":"D","total_return_pct":-20.0,"trade_count":4},)"
            R"({"max_drawdown_pct":-2.0,"sharpe":2.0,"symbol":"E","total_return_pct":-25.0,"trade_count":1}],)"
            R"("return_hist":[{"hi":-20.0,"n":1},{"hi":-10.0,"lo":-20.0,"n":1},{"hi":-5.0,"lo":-10.0,"n":0},)"
            R"({"hi":0.0,"lo":-5.0,"n":0},{"hi":5.0,"lo":0.0,"n":1},{"hi":10.0,"lo":5.0,"n":0},)"
            R"({"hi":20.0,"lo":10.0,"n":1},{"lo":20.0,"n":1}],"sharpe":0.68,"status":"done","success_count":6,)"
            R"("total_symbols":7,"traded_avg_return_pct":-1.01,"traded_count":5,"traded_max_return_pct":20.0,)"
            R"("traded_min_return_pct":-25.0,"traded_sharpe":0.68,"traded_trades":11,"traded_win_rate_pct":66.67,)"
            R"("win_rate_pct":50.0})");
}

// With no row free of error, the win rate, best return and Sharpe are left out rather than written
// as zero. Failed rows still appear in "results", and every bucket stays at 0.
TEST(CompactBatch, EveryRowFailedOrNoResult) {
  BatchResult r;
  r.total_symbols = 2;
  r.failed_count = 2;
  r.best_symbol = "X";
  r.results = {Row("X", 0, 0, 0, 0, "no data"), Row("Y", 0, 0, 0, 0, "bad")};
  const Json s = compactBatch(Done(r));
  EXPECT_FALSE(s.contains("win_rate_pct"));
  EXPECT_FALSE(s.contains("best_return_pct"));
  EXPECT_FALSE(s.contains("sharpe"));
  EXPECT_EQ(s["best_symbol"], "X");
  EXPECT_EQ(s["max_drawdown_pct"], 0.0);
  EXPECT_EQ(s["traded_count"], 0);
  EXPECT_EQ(s["results"].size(), 2u);
  for (const Json& b : s["return_hist"]) EXPECT_EQ(b["n"], 0);

  // Still running: the head alone; a reality check without a Sharpe test has no "sharpe_p".
  const BatchJobStatus running{.id = "j2", .status = "running", .progress = 0.5, .message = "m", .error = "", .result = nullptr};
  // A job without a result yields only status, job_id and error, even while running.
  EXPECT_EQ(DumpJson(compactBatch(running)), R"({"error":"","job_id":"j2","status":"running"})");
  // The p-values present are copied and the missing sharpe_p stays absent; an integer 1 comes out
  // as 1.0.
  r.reality_check = Json{{"grade", "D"}, {"grade_desc", "差"}, {"binomial_p", 1}, {"ret_p", 0.5}};
  EXPECT_EQ(DumpJson(compactBatch(Done(r))["reality_check"]), R"({"binomial_p":1.0,"desc":"差","grade":"D","ret_p":0.5})");
}

TEST(CompactRemoteBatch, StatusRecordOrDataUnchanged) {
  const Json record{{"id", "r1"},
                    {"status", "done"},
                    {"progress", 1},
                    {"message", "ok"},
                    {"batch_result", {{"total_symbols", 1}, {"results", {{{"symbol", "S"}, {"total_return_pct", 4.444},
                                                                           {"trade_count", 1}}}}}}};
  const Json s = compactRemoteBatch(record);
  EXPECT_EQ(s["job_id"], "r1");
  EXPECT_EQ(s["best_return_pct"], 4.44);
  EXPECT_EQ(s["return_hist"][4]["n"], 1);

  // Without an "id", the data is returned unchanged rather than compacted.
  const Json no_id{{"status", "running"}, {"progress", 0.3}};
  EXPECT_EQ(compactRemoteBatch(no_id), no_id);
  // A "results" field that is not an array fails to read, so this record is also returned as
  // given.
  const Json bad_result{{"id", "r2"}, {"status", "done"}, {"batch_result", {{"results", "oops"}}}};
  EXPECT_EQ(compactRemoteBatch(bad_result), bad_result);
}

// 25 hits, of which only the first 20 are kept, each reduced to symbol and name; hit_count still
// reports 25.
TEST(CompactScreen, FirstTwentyHits) {
  auto res = std::make_shared<ScreeningResult>();
  res->total_scanned = 300;
  res->hit_count = 25;
  for (int i = 0; i < 25; ++i) res->hits.push_back({.symbol = "S" + std::to_string(i), .name = "N" + std::to_string(i)});
  const ScreeningJobStatus st{.id = "s1", .status = "done", .progress = 1, .message = "", .error = "", .result = res};
  const Json s = compactScreen(st);
  EXPECT_EQ(s["hits"].size(), 20u);
  EXPECT_EQ(s["hits"][19], (Json{{"symbol", "S19"}, {"name", "N19"}}));
  EXPECT_EQ(s["scanned"], 300);
  EXPECT_EQ(s["hit_count"], 25);
  // A failed screening without a result: just the three head fields.
  EXPECT_EQ(compactScreen({.id = "s2", .status = "failed", .progress = 0, .message = "", .error = "boom", .result = nullptr}),
            (Json{{"status", "failed"}, {"job_id", "s2"}, {"error", "boom"}}));
}

// ---- The tools over an engine and the fake service ------------------------------------------------

class AgentToolsTest : public ::testing::Test {
 protected:
  // The fake answers both submission and job lookup on each path. Each test starts with the good
  // document in scratch.
  void SetUp() override {
    svc_.ServeJobs(std::string(kBatch));
    svc_.ServeJobs(std::string(kScreening));
    cell_->scratch.sdl = GoodDoc();
  }
  // A held job task would keep the engine's close waiting.
  void TearDown() override { hold_tasks_ = false; }

  // A turn on market with the engine (over store_ when with_store) and the fake service (or
  // the given address), sharing the fixture's scratch cell.
  std::unique_ptr<agentRuntime> Runtime(int64_t market, bool with_store, std::optional<std::string> url = {}) {
    // The engine opens once per fixture, so with_store matters only on the first call. A later
    // Runtime call, such as the one with the "///" address, reuses the same engine.
    if (!engine_) {
      EngineOptions o;
      if (with_store) o.market_store = store_;
      // Each job task spins here while hold_tasks_ is set, which keeps a local job pending.
      o.before_job_task = [this] {
        while (hold_tasks_) std::this_thread::sleep_for(1ms);
      };
      engine_ = OpenTestEngine(dir_.path(), std::move(o));
    }
    // The fake's base address with a trailing slash, so the tools must join the path without
    // doubling the slash.
    AgentChatRequest req{.session_id = "s", .message = "m", .mode = "mine", .market_id = market,
                         .engine_url = url.value_or(svc_.BaseURL() + "/"), .api_key = ""};
    auto rt = std::make_unique<agentRuntime>(*engine_, req, cell_);
    agentToolSeams& seams = rt->toolSeams();
    // A fixed wall clock makes the default date range and trade-date fallback deterministic.
    seams.clock = [] { return kSunday; };
    // The fake steady clock starts at 0 and moves only when the fake sleep adds to fake_ms_.
    seams.wait.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(fake_ms_.load())); };
    // Returns whether the context is still live. After a cancel it returns false, and the handler
    // ends its wait with the context's error.
    seams.wait.sleep = [this](const Context& ctx, std::chrono::milliseconds d) {
      // Waiting on the engine's own job: real time passes and the fake clock stands still.
      if (real_wait_) return ctx.SleepFor(10ms);
      // Advancing by d makes 57 waits of 800 ms pass the 45 s limit with no real delay: 56 × 0.8 =
      // 44.8 s is still inside it.
      fake_ms_ += d.count();
      int n = ++sleeps_;
      // The hook sees the 1-based count of waits, so a test can act at a chosen wait.
      if (on_sleep_) on_sleep_(n);
      return !ctx.Done();
    };
    return rt;
  }
  // Copied under the cell's mutex, which the runtime also uses for the scratch.
  agentScratch Scratch() {
    std::lock_guard lk(cell_->mu);
    return cell_->scratch;
  }

  // A tool context that keeps the progress reports.
  ai::agent::ToolContext Tool(Context ctx = Context::Background()) {
    // Each progress report the handler emits is appended under mu_.
    return {.ctx = std::move(ctx), .progress = [this](const Json& p) {
              std::lock_guard lk(mu_);
              progress_.push_back(p);
            }};
  }

  std::vector<Json> Progress() {
    std::lock_guard lk(mu_);
    return progress_;
  }

  // Whether a request reached the fake on that path (prefix).
  bool Asked(std::string_view path) const {
    // rfind at position 0 tests for a prefix, so "/api/" matches every service path.
    for (const auto& r : const_cast<FakeEngineService&>(svc_).server().Requests()) {
      if (r.path.rfind(path, 0) == 0) return true;
    }
    return false;
  }

  // Temporary directory holding the engine's files.
  TempDir dir_;
  // Held market store; only runtimes created with with_store give it to the engine, which selects
  // the local road.
  std::shared_ptr<HeldStore> store_ = std::make_shared<HeldStore>();
  FakeEngineService svc_;
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<ScratchCell> cell_ = std::make_shared<ScratchCell>();
  // Milliseconds on the fake steady clock.
  std::atomic<int64_t> fake_ms_{0};
  // Counts only fake waits; real_wait_ waits are not counted.
  std::atomic<int> sleeps_{0};
  std::function<void(int)> on_sleep_;
  // When set, sleep blocks for real 10 ms and the fake clock stands still, so the 45 s limit is
  // never reached and the wait ends only when the local job finishes.
  bool real_wait_ = false;
  std::atomic<bool> hold_tasks_{false};  // job tasks wait at their start while set
  std::mutex mu_;
  std::vector<Json> progress_;
};

// On an error it records a failure and returns a null Json, so later expectations fail instead of
// dereferencing a missing value.
Json Parse(const Result<std::string>& r) {
  EXPECT_TRUE(r) << r.error().message();
  return r ? Json::parse(*r) : Json();
}

// A finished remote status record with one traded row whose return equals avg. The summary's
// avg_return_pct therefore echoes avg, which the mining test uses to rank.
Json DoneRecord(const std::string& id, double avg) {
  return Json{{"id", id},
              {"status", "done"},
              {"progress", 1},
              {"message", "完成"},
              {"batch_result",
               {{"total_symbols", 1}, {"success_count", 1}, {"avg_return_pct", avg},
                {"results", {{{"symbol", "600519.SH"}, {"total_return_pct", avg}, {"trade_count", 1}}}}}}};
}

TEST_F(AgentToolsTest, StrategyCheckRefusesBeforeAnyRun) {
  auto rt = Runtime(1, false);
  // No document at all is refused before any conversion.
  EXPECT_EQ(rt->ensureSDL(std::nullopt).error().message(), "no SDL; translate first");
  Json bad = GoodDoc();
  // A strategy_type of "trading" fails the backtest check; the message carries the check's prefix.
  bad["strategy_type"] = "trading";
  auto refused = rt->ensureSDL(bad);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("SDL 无法回测："));

  // A definition whose entry names no trigger (the check binds a document's signals, so only
  // a definition built past it can lack one).
  Json unbound = GoodDoc();
  // Removing the trigger makes the definition unbound; toSDLDef returns the given message
  // verbatim, one per tool.
  unbound["components"]["signals"]["entry"]["parameters"].erase("trigger_condition");
  EXPECT_EQ(toSDLDef(unbound, "SDL 入场信号未绑定，无法回测").error().message(), "SDL 入场信号未绑定，无法回测");
  EXPECT_EQ(toSDLDef(unbound, "SDL 入场信号未绑定，无法筛选").error().message(), "SDL 入场信号未绑定，无法筛选");
  auto def = toSDLDef(GoodDoc(), "x");
  ASSERT_TRUE(def) << def.error().message();
  EXPECT_EQ(def->signals.entry.trigger_id, "cond_1");
}

TEST_F(AgentToolsTest, RemoteBacktestDefaultsBodyAndBearer) {
  // Without a store the road is remote whatever the market.
  auto rt = Runtime(0, false);  // market 0 is market 1: the remote road
  // The account session token is sent as the bearer; the fake rejects other tokens.
  ASSERT_TRUE(engine_->SetAccountSession("tok-1"));
  svc_.RequireBearer("tok-1");
  // The job is done at submission, so the first poll ends the wait without a sleep and without a
  // hint.
  svc_.OnSubmit([this](const std::string&, const std::string& id, const Json&) { svc_.SetJobStatus(id, DoneRecord(id, 3.5)); });

  // "job-1" is the first id the fake assigns.
  const Json s = Parse(rt->backtest(Tool(), R"({"symbols":["600519.SH"]})"));
  EXPECT_EQ(s["status"], "done");
  EXPECT_EQ(s["job_id"], "job-1");
  EXPECT_EQ(s["avg_return_pct"], 3.5);
  EXPECT_FALSE(s.contains("hint"));
  // With no dates given, the range ends at the fixed clock's date and starts two years earlier;
  // timeframe defaults to "1d". These are added to the summary.
  EXPECT_EQ(s["start_date"], "2024-03-01");
  EXPECT_EQ(s["end_date"], "2026-03-01");
  EXPECT_EQ(s["timeframe"], "1d");
  // The stored summary equals the answer, including the added date fields.
  EXPECT_EQ(Scratch().last_backtest, s);

  const auto sent = svc_.SubmittedJobs(std::string(kBatch));
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::string> keys;
  for (auto it = sent[0].begin(); it != sent[0].end(); ++it) keys.push_back(it.key());
  // The batch body has exactly these fifteen keys.
  EXPECT_THAT(keys, ::testing::UnorderedElementsAre("symbols", "symbol_mode", "random_count", "market_id",
                                                    "filter_query", "start_date", "end_date", "granularity",
                                                    "precision", "sdl_strategy", "initial_capital", "commission",
                                                    "slippage", "position_size", "summary"));
  // Market 0 is sent as 1.
  EXPECT_EQ(sent[0]["market_id"], 1);
  // Explicit symbols select "listed" mode without the service's summary; a filter selects "all"
  // with summary true.
  EXPECT_EQ(sent[0]["symbol_mode"], "listed");
  EXPECT_EQ(sent[0]["summary"], false);
  EXPECT_EQ(sent[0]["granularity"], "1d");
  EXPECT_EQ(sent[0]["commission"], 0.0003);
  EXPECT_EQ(sent[0]["sdl_strategy"]["signals"]["entry"]["trigger_id"], "cond_1");
  EXPECT_EQ(svc_.server().Requests().back().Header("Content-Type"), "application/json");
}

TEST_F(AgentToolsTest, RemoteJobStillRunningAtFortyFiveSecondsThenQueried) {
  auto rt = Runtime(1, false);
  svc_.OnSubmit([this](const std::string&, const std::string& id, const Json&) {
    svc_.SetJobStatus(id, {{"id", id}, {"status", "running"}, {"progress", 0.25}, {"message", "回测中"}});
  });
  // No symbols but a board filter, so the universe is given as a filter_query.
  const Json s = Parse(rt->backtest(Tool(), R"({"board":"主板","start_date":"2025-01-01","end_date":"2025-06-30"})"));
  EXPECT_EQ(s["status"], "running");
  EXPECT_EQ(s["hint"], "仍在运行，请调用 get_backtest_job 查询");
  EXPECT_EQ(s["start_date"], "2025-01-01");
  // Polls at 0, 0.8, ..., 44.8 s: 57 reads, each but the last followed by a wait.
  EXPECT_EQ(sleeps_.load(), 57);
  const auto progress = Progress();
  ASSERT_EQ(progress.size(), 57u);
  // Each read reports a "job" progress with the job's progress and message, so 57 reads give 57
  // reports.
  EXPECT_EQ(progress[0], (Json{{"kind", "job"}, {"progress", 0.25}, {"message", "回测中"}}));
  const Json sent = svc_.SubmittedJobs(std::string(kBatch)).at(0);
  EXPECT_EQ(sent["symbol_mode"], "all");
  EXPECT_EQ(sent["summary"], true);
  EXPECT_THAT(sent["filter_query"].get<std::string>(), HasSubstr("market_type="));

  // The job finishes afterwards; the query trims spaces around the id and stores the new summary.
  svc_.SetJobStatus("job-1", DoneRecord("job-1", -2));
  const Json later = Parse(rt->getBacktestJob(Tool(), R"({"job_id":" job-1 "})"));
  EXPECT_EQ(later["status"], "done");
  EXPECT_FALSE(later.contains("hint"));
  EXPECT_EQ(Scratch().last_backtest, later);
}

TEST_F(AgentToolsTest, RemoteFailuresAndRefusals) {
  auto rt = Runtime(1, false);
  // A failed job ends the wait at its first read.
  svc_.OnSubmit([this](const std::string&, const std::string& id, const Json&) {
    // A failed status ends the wait at its first read, so there is no sleep and no hint.
    svc_.SetJobStatus(id, {{"id", id}, {"status", "failed"}, {"progress", 0}, {"message", ""}, {"error", "boom"}});
  });
  const Json failed = Parse(rt->backtest(Tool(), R"({"symbols":["A"]})"));
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["error"], "boom");
  EXPECT_FALSE(failed.contains("hint"));
  EXPECT_EQ(sleeps_.load(), 0);

  // Refusals in the envelope, a reply that is no JSON, an unknown job, a blank id.
  svc_.Handle("POST", std::string(kScreening), [](const httplib::Request&, httplib::Response& res) {
    // A non-zero envelope code returns the envelope's message as the error.
    FakeEngineService::ReplyCode(res, 500, "screening disabled");
  });
  EXPECT_EQ(rt->screen(Tool(), "{}").error().message(), "screening disabled");
  svc_.Handle("POST", std::string(kBatch), [](const httplib::Request&, httplib::Response& res) {
    // A body that is not JSON fails to decode, whatever the HTTP status.
    res.status = 502;
    res.set_content("<html>bad gateway</html>", "text/html");
  });
  EXPECT_THAT(rt->backtest(Tool(), R"({"symbols":["A"]})").error().message(), HasSubstr("decode response: "));
  EXPECT_EQ(rt->getBacktestJob(Tool(), R"({"job_id":"nope"})").error().message(), "job nope not found");
  // A blank id, or arguments that are not JSON, are both rejected with "job_id required".
  EXPECT_EQ(rt->getScreeningJob(Tool(), R"({"job_id":"  "})").error().message(), "job_id required");
  EXPECT_EQ(rt->getBacktestJob(Tool(), "not json").error().message(), "job_id required");

  // A reply past 32 MiB is refused, not read whole.
  svc_.Handle("GET", std::string(kBatch) + "/big", [](const httplib::Request&, httplib::Response& res) {
    // One byte past 32 MiB.
    res.status = 200;
    res.set_content(std::string((32u << 20) + 1, ' '), "application/octet-stream");
  });
  EXPECT_THAT(rt->getBacktestJob(Tool(), R"({"job_id":"big"})").error().message(),
              HasSubstr("response body exceeds 33554432 bytes"));

  // An address of slashes alone counts as none, for both submission and job queries.
  rt = Runtime(1, false, "///");
  EXPECT_EQ(rt->backtest(Tool(), R"({"symbols":["A"]})").error().message(), "engine_url required for server-side tools");
  EXPECT_EQ(rt->getScreeningJob(Tool(), R"({"job_id":"x"})").error().message(),
            "engine_url required for server-side tools");
}

TEST_F(AgentToolsTest, JobIdIsOneEscapedPathSegment) {
  auto rt = Runtime(1, false);
  // The id holds '/', ' ' and '?', which must be escaped to stay one path segment.
  svc_.SetJobStatus("a/b c?", {{"id", "a/b c?"}, {"status", "running"}});
  const Json s = Parse(rt->getScreeningJob(Tool(), R"({"job_id":"a/b c?"})"));
  // A remote screening job is answered as the service's data, not compacted, plus the hint while
  // it runs.
  EXPECT_EQ(s, (Json{{"id", "a/b c?"}, {"status", "running"}, {"hint", "仍在运行，请调用 get_screening_job 查询"}}));
  EXPECT_EQ(svc_.server().Requests().back().target, "/api/v2/screening/a%2Fb%20c%3F");
  EXPECT_EQ(Scratch().last_screen, s);
}

TEST_F(AgentToolsTest, DocumentAndUniverseChecksComeBeforeAnyJob) {
  auto rt = Runtime(1, false);
  // A document with no universe and a call without symbols or filters is refused with this
  // message.
  EXPECT_EQ(rt->backtest(Tool(), "{}").error().message(),
            "请指定 symbols，或筛选条件（如 board=主板、exclude_st、市值/价格区间）");
  cell_->scratch = {};
  // With the scratch emptied, each of backtest, screen and mine refuses for lack of a document.
  EXPECT_EQ(rt->backtest(Tool(), R"({"symbols":["A"]})").error().message(), "no SDL; translate first");
  EXPECT_EQ(rt->screen(Tool(), "{}").error().message(), "no SDL; translate first");
  EXPECT_EQ(rt->mine(Tool(), "{}").error().message(), "no SDL; translate first");
  Json bad = GoodDoc();
  // Empty conditions fail the backtest check, which the screening also uses.
  bad["components"]["conditions"] = Json::array();
  cell_->scratch.sdl = bad;
  EXPECT_THAT(rt->screen(Tool(), "{}").error().message(), HasSubstr("SDL 无法回测："));
  // None of these refusals sent a request.
  EXPECT_FALSE(Asked("/api/"));
}

TEST_F(AgentToolsTest, DocumentUniverseFillsACallWithoutRange) {
  auto rt = Runtime(1, false);
  Json doc = GoodDoc();
  // The document's universe stands in when the call names no symbols or filters; exclude_st
  // enabled becomes "exclude_st=1".
  doc["universe"] = Json::parse(R"([{"field_id":"exclude_st","params":{"enabled":true}}])");
  cell_->scratch.sdl = doc;
  svc_.OnSubmit([this](const std::string&, const std::string& id, const Json&) { svc_.SetJobStatus(id, DoneRecord(id, 1)); });
  ASSERT_TRUE(rt->backtest(Tool(), "{}"));
  const Json sent = svc_.SubmittedJobs(std::string(kBatch)).at(0);
  EXPECT_EQ(sent["symbol_mode"], "all");
  EXPECT_EQ(sent["filter_query"], "exclude_st=1");
}

TEST_F(AgentToolsTest, RemoteScreeningBodyAndData) {
  auto rt = Runtime(1, false);
  svc_.OnSubmit([this](const std::string&, const std::string& id, const Json&) {
    svc_.SetJobStatus(id, {{"id", id}, {"status", "done"}, {"screening_result", {{"hit_count", 1}}}});
  });
  // A screening body has six keys. An absent start_date is sent as "", and filters become
  // filter_query.
  const Json s = Parse(rt->screen(Tool(), R"({"exclude_st":true,"end_date":"2026-02-27"})"));
  // The done answer is the remote data unchanged, with no hint.
  EXPECT_EQ(s, (Json{{"id", "job-1"}, {"status", "done"}, {"screening_result", {{"hit_count", 1}}}}));
  EXPECT_EQ(Scratch().last_screen, s);
  const Json sent = svc_.SubmittedJobs(std::string(kScreening)).at(0);
  std::vector<std::string> keys;
  for (auto it = sent.begin(); it != sent.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::UnorderedElementsAre("market_id", "filter_query", "start_date", "end_date", "timeframe",
                                                    "sdl_strategy"));
  EXPECT_EQ(sent["start_date"], "");
  EXPECT_EQ(sent["end_date"], "2026-02-27");
  EXPECT_EQ(sent["timeframe"], "1d");
  EXPECT_EQ(sent["filter_query"], "exclude_st=1");
}

TEST_F(AgentToolsTest, CancelledTurnEndsTheWait) {
  auto rt = Runtime(1, false);
  Context turn = Context::Background().WithCancel();
  // Cancelling during the third wait: the sleep sees the cancel and the handler returns the
  // context's error.
  on_sleep_ = [&](int n) {
    if (n == 3) turn.Cancel();
  };
  EXPECT_EQ(rt->backtest(Tool(turn), R"({"symbols":["A"]})").error().message(), "context canceled");
  EXPECT_EQ(sleeps_.load(), 3);
}

TEST_F(AgentToolsTest, MineTriesVariantsKeepsTheBest) {
  auto rt = Runtime(1, false);
  // Each variant's average return follows its RSI period, so period 16 (14 + 2) wins.
  svc_.OnSubmit([this](const std::string&, const std::string& id, const Json& req) {
    // The period is read from the definition that was sent, so each variant's average return
    // equals its period.
    const double period = req["sdl_strategy"]["indicators"][0]["def"]["period"].get<double>();
    svc_.SetJobStatus(id, DoneRecord(id, period));
  });
  // Four variants, each submitted as its own batch with the call's symbols and start date.
  const Json ranking = Parse(rt->mine(Tool(), R"({"symbols":["600519.SH"],"start_date":"2025-01-01"})"));
  EXPECT_EQ(ranking["mode"], "param_search");
  EXPECT_EQ(ranking["count"], 4);
  const auto sent = svc_.SubmittedJobs(std::string(kBatch));
  ASSERT_EQ(sent.size(), 4u);
  for (const Json& b : sent) {
    EXPECT_EQ(b["start_date"], "2025-01-01");
    EXPECT_EQ(b["symbols"], Json::array({"600519.SH"}));
  }
  // The best variant's period is written back into the scratch document, and its summary becomes
  // last_backtest.
  EXPECT_EQ(Scratch().sdl->at("components").at("indicators").at(0).at("parameters").at("period"), 16);
  EXPECT_EQ(Scratch().last_backtest->at("avg_return_pct"), 16);
}

// ---- The local road ---------------------------------------------------------------------------------

// Twenty days down, then up: the RSI strategy buys in the fall and sells in the rise.
std::vector<data::Bar> Bars(const std::string& symbol, int n) {
  std::vector<data::Bar> out;
  const SysSeconds day0 = FromUnix(1704067200);  // 2024-01-01
  for (int k = 0; k < n; ++k) {
    // Close falls by 1 a day from 30 to 11 over days 0 to 19, then rises by 1.5 a day from 10;
    // high and low sit 1 either side.
    const double p = k < 20 ? 30 - k : 10 + (k - 20) * 1.5;
    out.push_back({.market_id = 3, .symbol = symbol, .time = day0 + std::chrono::days(k), .open = p, .high = p + 1,
                   .low = p - 1, .close = p, .volume = 100, .amount = 1000});
  }
  return out;
}

TEST_F(AgentToolsTest, LocalBacktestRunsOnTheEngineAndWaitsOutARunningJob) {
  // Bars stored under market 3 in the held store.
  ASSERT_TRUE(store_->mem.UpsertDailyBars(Context::Background(), Bars("AUSDT", 60)));
  // Market 3 with a store: the local road.
  auto rt = Runtime(3, true);
  const std::string args = R"({"symbols":["AUSDT"],"start_date":"2024-01-01","end_date":"2024-03-01"})";

  // Real waits, so the job can finish before the loop ends.
  real_wait_ = true;
  const Json done = Parse(rt->backtest(Tool(), args));
  real_wait_ = false;
  EXPECT_EQ(done["status"], "done") << done;
  EXPECT_EQ(done["total_symbols"], 1);
  EXPECT_EQ(done["traded_count"], 1);
  EXPECT_EQ(done["results"].at(0)["symbol"], "AUSDT");
  EXPECT_FALSE(done.contains("hint"));

  // The task is held before it starts, so every read sees "pending" until the fake clock passes 45
  // s.
  hold_tasks_ = true;  // the job stays pending until released
  const Json running = Parse(rt->backtest(Tool(), args));
  EXPECT_EQ(running["status"], "pending");
  EXPECT_EQ(running["hint"], "仍在运行，请调用 get_backtest_job 查询");
  ASSERT_FALSE(Progress().empty());
  // A pending job reports progress 0 and an empty message.
  EXPECT_EQ(Progress().back(), (Json{{"kind", "job"}, {"progress", 0}, {"message", ""}}));
  EXPECT_EQ(sleeps_.load(), 57);
  hold_tasks_ = false;
  const std::string id = running["job_id"];
  // Polls the engine directly, for up to about ten seconds, until the released job is done.
  for (int i = 0; i < 10000 && engine_->GetBatchBacktestJob(id)->status != kJobDone; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  const Json later = Parse(rt->getBacktestJob(Tool(), Json{{"job_id", id}}.dump()));
  EXPECT_EQ(later["status"], "done");
  EXPECT_FALSE(later.contains("hint"));
  EXPECT_EQ(rt->getBacktestJob(Tool(), R"({"job_id":"missing"})").error().message(), "job missing not found");
  // Neither job nor query reached the remote service.
  EXPECT_FALSE(Asked("/api/"));
}

TEST_F(AgentToolsTest, LocalScreeningAndItsDeadline) {
  ASSERT_TRUE(store_->mem.UpsertDailyBars(Context::Background(), Bars("AUSDT", 60)));
  ASSERT_TRUE(store_->mem.UpsertSymbols(Context::Background(),
                                        std::vector<data::Symbol>{{.market_id = 3, .code = "AUSDT", .name = "A/USDT"}}));
  auto rt = Runtime(3, true);
  real_wait_ = true;
  const Json done = Parse(rt->screen(Tool(), R"({"end_date":"2024-02-29"})"));
  real_wait_ = false;
  EXPECT_EQ(done["status"], "done") << done;
  EXPECT_EQ(done["scanned"], 1);
  EXPECT_EQ(Scratch().last_screen, done);

  hold_tasks_ = true;
  const size_t before = Progress().size();
  // Held locally, a screening reads as "running" (a batch reads as "pending"), and the answer
  // carries only job_id, status and hint.
  const Json running = Parse(rt->screen(Tool(), R"({"end_date":"2024-02-29"})"));
  EXPECT_EQ(running, (Json{{"job_id", running["job_id"]}, {"status", "running"},
                           {"hint", "仍在运行，请调用 get_screening_job 查询"}}));
  // The screening wait emits no progress reports.
  EXPECT_EQ(Progress().size(), before);  // the screening wait reports nothing
  EXPECT_EQ(sleeps_.load(), 57);
  hold_tasks_ = false;
  EXPECT_FALSE(Asked("/api/"));
}

// A whole turn: the model calls backtest on market 3, the engine runs it over its own store
// and the model's next request carries the compact summary as the tool's answer.
TEST(AgentTurnTools, ABacktestCallRunsLocallyAndItsSummaryGoesBackToTheModel) {
  // Fake gateway expecting this API key.
  fakes::FakeAIGateway gw("sk-turn");
  auto store = std::make_shared<HeldStore>();
  ASSERT_TRUE(store->mem.UpsertDailyBars(Context::Background(), Bars("AUSDT", 60)));
  TempDir dir;
  EngineOptions o;
  o.market_store = store;
  o.ai_gateway_url = gw.BaseURL();
  auto engine = OpenTestEngine(dir.path(), std::move(o));
  auto session = engine->AgentCreateSession("t");
  ASSERT_TRUE(session) << session.error().message();
  agentScratch start;
  start.sdl = GoodDoc();
  // The scratch is saved before the turn, so the turn loads the document from the session.
  ASSERT_TRUE(sqlite::AgentSaveScratch(engine->UserDB(), Context::Background(), session->id, EncodeScratch(start)));

  const std::string args = R"({"symbols":["AUSDT"],"start_date":"2024-01-01","end_date":"2024-03-01"})";
  // First reply: a backtest tool call; second reply: the final text once the tool's answer is
  // back.
  gw.ScriptChat({fakes::FakeAIGateway::StreamToolCalls("", {{"c1", "backtest", args}}),
                 fakes::FakeAIGateway::StreamText({"回测完成"})});
  // An empty engine_url suffices because market 3 with a store takes the local road.
  const AgentChatResult r = engine->AgentChat({.session_id = session->id, .message = "回测一下", .mode = "pattern",
                                               .market_id = 3, .engine_url = "", .api_key = "sk-turn"});
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.final, "回测完成");
  ASSERT_EQ(r.steps.size(), 1u);
  EXPECT_EQ(r.steps[0].name, "backtest");
  EXPECT_EQ(r.steps[0].status, "ok");

  const std::vector<Json> sent = gw.ChatRequests();
  ASSERT_EQ(sent.size(), 2u);
  // The twelve tools of the table, then the seven of the mining mode.
  std::vector<std::string> offered;
  for (const Json& t : sent[0]["tools"]) offered.push_back(t["function"]["name"]);
  EXPECT_EQ(offered, (std::vector<std::string>{
                         "translate_strategy", "refine_strategy", "validate_sdl", "backtest", "screen", "query_stats",
                         "list_strategies", "get_strategy", "propose_save_strategy", "get_backtest_job",
                         "get_screening_job", "mine_strategies", "search_knowledge", "read_artifact", "export_dataset",
                         "create_doc", "read_doc", "edit_doc", "generate_report"}));
  // The tool's answer is the last message of the second request, tied to call "c1".
  const Json& answer = sent[1]["messages"].back();
  EXPECT_EQ(answer["role"], "tool");
  EXPECT_EQ(answer["tool_call_id"], "c1");
  const Json summary = Json::parse(answer["content"].get<std::string>());
  EXPECT_EQ(summary["status"], "done") << summary;
  EXPECT_EQ(summary["total_symbols"], 1);
  EXPECT_EQ(summary["traded_count"], 1);
  EXPECT_EQ(summary["results"].at(0)["symbol"], "AUSDT");
  EXPECT_EQ(summary["start_date"], "2024-01-01");
  EXPECT_EQ(summary["timeframe"], "1d");
  EXPECT_FALSE(summary.contains("hint"));

  // The turn persisted the scratch, whose last_backtest equals the summary the model received.
  auto stored = engine->AgentGetSession(session->id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(DecodeScratch((*stored)->scratch_json).last_backtest, summary);
}

TEST_F(AgentToolsTest, HandlersAreToolsOfTheirTurn) {
  auto rt = Runtime(1, false);
  // Handlers reached through tools() behave like the direct calls.
  const auto tools = rt->tools();
  auto job = std::find_if(tools.begin(), tools.end(), [](const auto& t) { return t->Name() == "get_backtest_job"; });
  ASSERT_NE(job, tools.end());
  // An empty id is rejected before any request.
  EXPECT_EQ((*job)->Run(Tool(), R"({"job_id":""})").error().message(), "job_id required");
  svc_.SetJobStatus("j9", {{"id", "j9"}, {"status", "running"}});
  auto screening = std::find_if(tools.begin(), tools.end(), [](const auto& t) { return t->Name() == "get_screening_job"; });
  ASSERT_NE(screening, tools.end());
  ASSERT_TRUE((*screening)->Run(Tool(), R"({"job_id":"j9"})"));
  // A running remote screening job is stored as the data plus the hint.
  EXPECT_EQ(Scratch().last_screen, (Json{{"id", "j9"}, {"status", "running"}, {"hint", "仍在运行，请调用 get_screening_job 查询"}}));
}

}  // namespace
}  // namespace tamor::localengine
