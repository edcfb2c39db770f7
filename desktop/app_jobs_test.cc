// The job methods and the reality check through the method table, over an engine with a
// market store of one crypto symbol.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "desktop/app.h"
#include "desktop/test_util.h"
#include "engine/localengine/job_test_support.h"

namespace tamor::desktop {
namespace {

using localengine::JobSignalBars;
using localengine::Keys;
using localengine::SignalStrategy;

// Holds every job's task at its start until opened.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  // open never resets, so a Wait that comes after Open returns at once.
  bool open = false;
  void Wait() {
    std::unique_lock lock(mu);
    // The predicate guards against spurious wakeups and against an Open that came before this
    // wait.
    cv.wait(lock, [&] { return open; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    // notify_all releases every task waiting at the gate, not just one.
    cv.notify_all();
  }
};

// The store holds market 3's BTCUSDT, with daily bars from JobSignalBars({2}, {5}).
// before_job_task makes every job's task wait on the gate, so a job stays at its first state until
// the gate opens.
class AppJobsTest : public ::testing::Test {
 protected:
  AppJobsTest() {
    store_->AddSymbol({.market_id = 3, .code = "BTCUSDT", .name = "BTC/USDT", .exchange = "BINANCE"});
    store_->AddBars(data::BarKind::kDaily, JobSignalBars("BTCUSDT", {2}, {5}));
    localengine::EngineOptions o;
    o.market_store = store_;
    o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(tmp_.path() / "keys");
    // The lambda holds its own shared_ptr to the gate, so the gate lives as long as the engine
    // keeps the hook.
    o.before_job_task = [gate = gate_] { gate->Wait(); };
    auto engine = localengine::Engine::New((tmp_.path() / "tamor-local.db").string(), std::move(o));
    // EXPECT is used because a fatal ASSERT cannot be used in a constructor, and the error is read
    // only when creation failed.
    EXPECT_TRUE(engine) << (engine ? "" : engine.error().message());
    if (engine) engine_ = *engine;
    app_.UseEngine(engine_);
  }
  // Opening the gate in teardown leaves no job task blocked at its start after the test body ends.
  ~AppJobsTest() override { gate_->Open(); }

  shell::Answer Call(const std::string& method, OJson args) { return app_.methods().Call(method, args); }

  // Polls the status method until the job ends (10 s at most).
  OJson WaitEnd(const std::string& get, const std::string& id) {
    for (int i = 0; i < 2000; ++i) {
      auto st = Call(get, OJson::array({id}));
      EXPECT_TRUE(st) << st.error().message();
      // A failed call stops polling and falls through to the failure and the null return.
      if (!st) break;
      // Only "done" and "failed" end the wait; any other status keeps it polling.
      if (st->at("status") == "done" || st->at("status") == "failed") return *st;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "job " << id << " did not end";
    // A null return makes the caller's later lookups fail rather than read a half-finished record.
    return nullptr;
  }

  testing::TempDir tmp_;
  std::shared_ptr<tamor::testing::MemoryMarketStore> store_ = std::make_shared<tamor::testing::MemoryMarketStore>();
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::shared_ptr<localengine::Engine> engine_;
  App app_;
};

OJson Strategy() { return backtest::ToJson(SignalStrategy()); }

TEST_F(AppJobsTest, EachKindSubmitsPollsAndCancelsThroughTheTable) {
  const OJson range = {{"start_date", "2024-01-01"}, {"end_date", "2024-01-10"}};
  struct Kind {
    const char* submit;
    const char* get;
    const char* cancel;
    OJson request;
    // The status a job shows while the gate holds it: "pending" for the backtests and screening,
    // "running" for both parameter-lab kinds.
    const char* first_state;
  };
  const Kind kinds[] = {
      {"SubmitBatchBacktest", "GetBatchBacktestJob", "CancelBatchBacktest",
       {{"symbols", {"BTCUSDT"}}, {"market_id", 3}, {"sdl_strategy", Strategy()}}, "pending"},
      {"SubmitLinearBacktest", "GetLinearBacktestJob", "CancelLinearBacktest",
       {{"symbols", {"BTCUSDT"}}, {"sdl_strategy", Strategy()}}, "pending"},
      {"SubmitVisualBacktest", "GetVisualBacktestJob", "CancelVisualBacktest",
       {{"symbol", "BTCUSDT"}, {"market_id", 3}, {"sdl_strategy", Strategy()}}, "pending"},
      {"SubmitScreening", "GetScreeningJob", "CancelScreening",
       {{"symbols", {"BTCUSDT"}}, {"market_id", 3}, {"sdl_strategy", Strategy()}}, "pending"},
      {"SubmitParamLabScan", "GetParamLabJob", "CancelParamLabJob",
       {{"symbols", {"BTCUSDT"}},
        {"sdl_strategy", Strategy()},
        {"param_ranges", {{"entry_c.right_val", {{"min", 1}, {"max", 3}, {"step", 1}}}}}},
       "running"},
      {"SubmitParamLabWFO", "GetParamLabJob", "CancelParamLabJob",
       {{"symbols", {"BTCUSDT"}}, {"sdl_strategy", Strategy()}, {"best_params", OJson::object()}}, "running"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.submit);
    OJson request = k.request;
    // update merges the shared date range into each kind's request.
    request.update(range);
    auto id = Call(k.submit, OJson::array({request}));
    ASSERT_TRUE(id) << id.error().message();
    ASSERT_TRUE(id->is_string());
    EXPECT_EQ(id->get<std::string>().size(), 36u);  // a UUID

    auto held = Call(k.get, OJson::array({*id}));
    ASSERT_TRUE(held) << held.error().message();
    // A held job's record has just these four keys, with no result or error yet.
    EXPECT_EQ(Keys(*held), (std::vector<std::string>{"id", "status", "progress", "message"}));
    EXPECT_EQ(held->at("id"), *id);
    EXPECT_EQ(held->at("status"), k.first_state);

    auto cancelled = Call(k.cancel, OJson::array({*id}));
    ASSERT_TRUE(cancelled) << cancelled.error().message();
    // A successful cancel answers null.
    EXPECT_EQ(*cancelled, nullptr);
    auto after = Call(k.get, OJson::array({*id}));
    ASSERT_TRUE(after);
    // Cancelling a held job turns it "failed", and its record gains an error of "cancelled".
    EXPECT_EQ(after->at("status"), "failed");
    EXPECT_EQ(after->at("error"), "cancelled");
  }
  gate_->Open();
}

TEST_F(AppJobsTest, AFinishedJobsStatusIsTheEnginesRecord) {
  // The gate opens first so that this job runs through to its end.
  gate_->Open();
  OJson request = {{"symbols", {"BTCUSDT"}},        {"market_id", 3},
                   {"start_date", "2024-01-01"},    {"end_date", "2024-01-10"},
                   {"initial_capital", 10000},      {"sdl_strategy", Strategy()}};
  auto id = Call("SubmitBatchBacktest", OJson::array({request}));
  ASSERT_TRUE(id) << id.error().message();
  OJson done = WaitEnd("GetBatchBacktestJob", *id);
  ASSERT_EQ(done.value("status", ""), "done") << done.dump();
  const OJson& result = done.at("batch_result");
  EXPECT_EQ(result.at("total_symbols"), 1);
  EXPECT_EQ(result.at("results").at(0).at("symbol"), "BTCUSDT");
  EXPECT_EQ(result.at("results").at(0).at("trade_count"), 1);  // in on bar 2, out on bar 5

  auto direct = engine_->GetBatchBacktestJob(id->get<std::string>());
  ASSERT_TRUE(direct);
  // Comparing dumped text checks that the table's answer is exactly the engine's own record turned
  // to JSON.
  EXPECT_EQ(DumpJson(done), DumpJson(ToJson(*direct)));
  // A cancel of a finished batch job changes nothing.
  ASSERT_TRUE(Call("CancelBatchBacktest", OJson::array({*id})));
  EXPECT_EQ(*Call("GetBatchBacktestJob", OJson::array({*id})), done);
}

TEST_F(AppJobsTest, RealityCheckPassesTheEnginesResultThrough) {
  backtest::RealityCheckInput in;
  // The curve rises by one per step but dips on every third index: i=0 gives 98, i=1 gives 102,
  // i=2 gives 103 and i=3 gives 101.
  for (int i = 0; i < 30; ++i) in.equity_curve.push_back(100 + i + (i % 3 == 0 ? -2 : 1));
  in.n_simulations = 50;
  in.random_seed = 7;
  // The call and the direct engine run below get the same curve, count and seed, and the test
  // expects their outputs to match exactly.
  OJson arg = {{"equity_curve", in.equity_curve}, {"n_simulations", 50}, {"random_seed", 7}};
  auto got = Call("RunRealityCheck", OJson::array({arg}));
  ASSERT_TRUE(got) << got.error().message();
  // The answer carries the engine's three parts in this order.
  EXPECT_EQ(Keys(*got), (std::vector<std::string>{"dsr", "monte_carlo", "bootstrap_sharpe"}));
  EXPECT_EQ(DumpJson(*got), DumpJson(backtest::ToJson(engine_->RunRealityCheck(in))));
}

}  // namespace
}  // namespace tamor::desktop
