/*
 * Tests the parameter-lab checks, the request conversion and the progress rule directly, then runs
 * scan and walk-forward jobs through an engine over an in-memory market store. kVolumeDoc enters
 * when volume equals buy.right and exits on volume 9, so the bar volumes decide which values of
 * buy.right can trade and at what prices. The job tests use EngineJobTest's Make and WaitEnd. A
 * promise gate or a held symbol load fixes when a task may proceed, so states before the run,
 * cancels during it and time-outs can be observed.
 */
#include "engine/localengine/param_lab.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "engine/localengine/engine.h"
#include "engine/localengine/job_test_support.h"

namespace tamor::localengine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An editor-form strategy whose entry is "volume == buy.right" and exit "volume == 9", with
// half the cash per position.
const char* kVolumeDoc = R"({
  "strategy_name": "volume lab",
  "components": {
    "indicators": [{"id": "ma", "type": "sma", "parameters": {"period": 5}}],
    "conditions": [
      {"id": "buy", "type": "compare", "parameters": {"left": "volume", "op": "==", "right": "2"}},
      {"id": "sell", "type": "compare", "parameters": {"left": "volume", "op": "==", "right": "9"}}
    ],
    "signals": {"entry": {"id": "entry", "type": "signal", "parameters": {"trigger_condition": "buy"}},
                "exit": {"id": "exit", "type": "signal", "parameters": {"trigger_condition": "sell"}}},
    "position_strategies": [{"id": "pos", "type": "fixed_position", "parameters": {"size": 50}}]
  }
})";

// n daily bars of "A" on market 3 from 2024-01-01 at 10 + day; volume(day) gives each volume.
template <class Volume>
std::vector<data::Bar> VolumeBars(int n, Volume volume) {
  // Open, high, low and close all equal 10 + day, so any fill at an open is exactly that day's
  // price.
  std::vector<data::Bar> bars;
  for (int d = 0; d < n; ++d) {
    const double px = 10 + d;
    bars.push_back({.market_id = 3, .symbol = "A", .time = kJobDay0 + std::chrono::days(d), .open = px, .high = px,
                    .low = px, .close = px, .volume = volume(d), .amount = 1e6, .adj_factor = 1});
  }
  return bars;
}

// Days 1, 2, 3 have volumes 1, 2, 3 and day 7 has 9: "buy.right" = k buys at day k + 1's
// open (11 + k) and the exit sells at day 8's open, 18.
std::vector<data::Bar> ScanBars() {
  // Every other day has volume 1000, which equals neither 1, 2, 3 nor 9, so only the planned days
  // can trigger.
  return VolumeBars(13, [](int d) { return d >= 1 && d <= 3 ? d : d == 7 ? 9.0 : 1000.0; });
}

ParamLabScanRequest ScanRequest() {
  // buy.right runs from 1 to 3 in steps of 1, three combinations. The window starts on day 1 and
  // ends on day 10, before the volume-1000 days of the rest of the data.
  return ParamLabScanRequest{.symbols = {"A"}, .start_date = "2024-01-02", .end_date = "2024-01-11",
                             .commission = 0.001, .sdl_strategy = *ParseJson(kVolumeDoc),
                             .param_ranges = {{"buy.right", {1, 3, 1}}}};
}

TEST(ParamLabSubmitChecks, InOrder) {
  ParamLabScanRequest scan{.market_id = 0};
  auto st = ValidateParamLabScanRequest(scan);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "symbols cannot be empty");
  // The market id is rewritten even though the check failed.
  EXPECT_EQ(scan.market_id, 3) << "market 0 becomes 3 first";

  scan.symbols = {"A"};
  st = ValidateParamLabScanRequest(scan);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "param_ranges cannot be empty");

  ParamLabWFORequest wfo{.scan = {.symbols = {"A"}, .market_id = 1}};
  EXPECT_TRUE(ValidateParamLabWFORequest(wfo).has_value()) << "a walk-forward run needs no ranges";
  // A market id other than 0 is left as given.
  EXPECT_EQ(wfo.scan.market_id, 1);
  ParamLabWFORequest empty;
  EXPECT_EQ(ValidateParamLabWFORequest(empty).error().message(), "symbols cannot be empty");
}

TEST(ParamLabRequests, FilledKeyByKey) {
  // Every field is set to a value differing from its default, so a field left uncopied would show.
  ParamLabWFORequest req{.scan = ScanRequest(), .best_params = {{"buy.right", 2}}, .in_sample_months = 6,
                         .out_sample_months = 2, .wfo_trials = 4};
  req.scan.market_id = 3;
  req.scan.initial_capital = 5000;
  req.scan.slippage = 0.002;
  req.scan.position_size = 0.3;
  req.scan.search_mode = "random";
  req.scan.n_trials = 7;
  req.scan.metric = "sharpe";
  req.scan.strategy_id = 12;
  req.scan.strategy_name = "mine";
  const backtest::WFORunRequest w = LabWFORequest(req);
  EXPECT_EQ(w.market_id, 3);
  EXPECT_THAT(w.symbols, ElementsAre("A"));
  EXPECT_EQ(w.start_date, "2024-01-02");
  EXPECT_EQ(w.end_date, "2024-01-11");
  EXPECT_EQ(w.precision, "");
  EXPECT_EQ(w.initial_capital, 5000);
  EXPECT_EQ(w.commission, 0.001);
  EXPECT_EQ(w.slippage, 0.002);
  EXPECT_EQ(w.position_size, 0.3);
  EXPECT_EQ(w.sdl_strategy, *ParseJson(kVolumeDoc));
  EXPECT_EQ(w.param_ranges, req.scan.param_ranges);
  EXPECT_EQ(w.search_mode, "random");
  EXPECT_EQ(w.n_trials, 7);
  EXPECT_EQ(w.metric, "sharpe");
  EXPECT_EQ(w.strategy_id, 12);
  EXPECT_EQ(w.strategy_name, "mine");
  EXPECT_EQ(w.best_params, (backtest::ParamCombo{{"buy.right", 2}}));
  EXPECT_EQ(w.in_sample_months, 6);
  EXPECT_EQ(w.out_sample_months, 2);
  EXPECT_EQ(w.wfo_trials, 4);
}

TEST(ParamLabProgress, WorkersReportingOutOfOrderNeverMoveItBack) {
  Job<ParamLabResults> job("p", Context::Background(), kJobRunning);
  SetParamLabProgress(job, 2, 5, "WFO 2/5");
  // 2/5 = 0.4.
  EXPECT_DOUBLE_EQ(job.progress, 0.4);
  EXPECT_EQ(job.message, "WFO 2/5");
  SetParamLabProgress(job, 4, 9, "4/9");
  // 3/9 ≈ 0.333 is below the 4/9 ≈ 0.444 already shown, so both the progress and the message are
  // ignored.
  SetParamLabProgress(job, 3, 9, "3/9");  // a slower worker's earlier count
  EXPECT_DOUBLE_EQ(job.progress, 4.0 / 9.0);
  EXPECT_EQ(job.message, "4/9");

  Job<ParamLabResults> empty("q", Context::Background(), kJobRunning);
  // A zero total gives 0, and since 0 is not below the job's current 0, the message is still
  // taken.
  SetParamLabProgress(empty, 0, 0, "0/0");
  EXPECT_EQ(empty.progress, 0) << "no total: 0";
  EXPECT_EQ(empty.message, "0/0");
}

class ParamLabJobTest : public EngineJobTest {
 protected:
  ParamLabJobStatus End(Engine& e, const std::string& id) {
    return WaitEnd([&](const std::string& i) { return e.GetParamLabJob(i); }, id);
  }
};

TEST_F(ParamLabJobTest, WithoutMarketStore) {
  auto e = Make({}, /*with_store=*/false);
  // Both kinds fail before any job is created, so the store stays empty.
  for (auto id : {e->SubmitParamLabScan({}), e->SubmitParamLabWFO({})}) {
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().message(), "local market store unavailable in this build");
  }
  EXPECT_EQ(e->ParamLabStore().size(), 0u);
}

TEST_F(ParamLabJobTest, ScanRunsFromCreationFinishesAndACancelStillFailsIt) {
  store_->mem.AddBars(data::BarKind::kDaily, ScanBars());
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  // Each task waits on this gate, so the job's state right after submit can be read before the lab
  // runs.
  auto e = Make({.before_job_task = [started] { started.wait(); }});

  auto id = e->SubmitParamLabScan(ScanRequest());
  ASSERT_TRUE(id.has_value()) << id.error().message();
  auto st = *e->GetParamLabJob(*id);
  EXPECT_EQ(st.status, kJobRunning) << "no pending step";
  EXPECT_EQ(st.progress, 0);
  EXPECT_EQ(st.message, "");
  // Right after submit the record has only the head keys, with no error and no result.
  EXPECT_EQ(DumpJson(ToJson(st)), fmt::format(R"({{"id":"{}","status":"running","progress":0.0,"message":""}})", *id));
  go.set_value();

  st = End(*e, *id);
  ASSERT_EQ(st.status, kJobDone) << st.error;
  EXPECT_EQ(st.progress, 1);
  EXPECT_EQ(st.message, "4/4") << "the default run and three combinations";
  ASSERT_TRUE(st.result && st.result->scan);
  EXPECT_FALSE(st.result->wfo);
  // Half the cash of 100000 buys at 12 and sells at 18, 0.1 % commission a side.
  const double best = 0.5 * (18.0 / 12.0 * 0.999 / 1.001 - 1) * 100;
  EXPECT_EQ(st.result->scan->best_params, (backtest::ParamCombo{{"buy.right", 1}}));
  EXPECT_NEAR(st.result->scan->best_metric_value, best, 1e-9);
  // Only the three combinations are listed, not the default run.
  EXPECT_EQ(st.result->scan->results.size(), 3u);

  ASSERT_TRUE(e->CancelParamLabJob(*id).has_value());
  st = *e->GetParamLabJob(*id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, "cancelled");
  ASSERT_TRUE(st.result && st.result->scan) << "the result stays attached";
  // After the cancel the record has error and param_lab_result, in this order.
  EXPECT_THAT(Keys(ToJson(st)), ElementsAre("id", "status", "progress", "message", "error", "param_lab_result"));
}

TEST_F(ParamLabJobTest, WalkForwardReportsWindows) {
  // Three months of bars; every week enters on its day 1 (volume 2) and exits on day 4.
  store_->mem.AddBars(data::BarKind::kDaily, VolumeBars(92, [](int d) {
                        // Week days with d % 7 == 1 have volume 2 and those with d % 7 == 4 have
                        // volume 9. Buy.right 2 therefore trades every week and 3 never does,
                        // which is why 2 wins the window.
                        return d % 7 == 1 ? 2.0 : d % 7 == 4 ? 9.0 : 1000.0;
                      }));
  auto e = Make();
  ParamLabWFORequest req{.scan = ScanRequest(), .in_sample_months = 1, .out_sample_months = 1};
  req.scan.start_date = "2024-01-01";
  req.scan.end_date = "2024-04-01";
  req.scan.param_ranges = {{"buy.right", {2, 3, 1}}};
  // In-sample January with February out, then February with March out.
  auto id = e->SubmitParamLabWFO(req);
  ASSERT_TRUE(id.has_value()) << id.error().message();
  auto st = End(*e, *id);
  ASSERT_EQ(st.status, kJobDone) << st.error;
  EXPECT_EQ(st.message, "WFO 2/2");
  EXPECT_EQ(st.progress, 1);
  ASSERT_TRUE(st.result && st.result->wfo);
  EXPECT_FALSE(st.result->scan);
  ASSERT_EQ(st.result->wfo->windows.size(), 2u);
  EXPECT_EQ(st.result->wfo->windows[1].best_params, (backtest::ParamCombo{{"buy.right", 2}}));
  // A walk-forward job's record has only the walk-forward key, and no error once it is done.
  EXPECT_THAT(Keys(ToJson(st)), ElementsAre("id", "status", "progress", "message", "param_lab_wfo_result"));
}

TEST_F(ParamLabJobTest, FailuresCancelAndTimeOut) {
  store_->mem.AddBars(data::BarKind::kDaily, ScanBars());
  // A 100 ms time-out for scans only; the walk-forward run below keeps its default.
  auto e = Make({.job_timeouts = {.param_scan = 100ms}});

  // A run's own error: an engine-form document the lab cannot patch.
  ParamLabScanRequest engine_form = ScanRequest();
  // The engine-form document passes the submit checks and fails only inside the run, so the job
  // exists and ends failed.
  engine_form.sdl_strategy = *ParseJson(R"({"name": "x", "conditions": []})");
  auto id = e->SubmitParamLabScan(engine_form);
  ASSERT_TRUE(id.has_value());
  auto st = End(*e, *id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_THAT(st.error, HasSubstr("editor form"));

  // Holding symbol A stalls its load, so the scan runs into the 100 ms time-out, which ends it as
  // cancelled.
  store_->Hold("A");
  id = e->SubmitParamLabScan(ScanRequest());
  ASSERT_TRUE(id.has_value());
  st = End(*e, *id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, "cancelled") << "the time-out";
  EXPECT_FALSE(st.result);

  const size_t before = store_->Loads().size();
  ParamLabWFORequest wfo{.scan = ScanRequest(), .in_sample_months = 1, .out_sample_months = 1};
  wfo.scan.start_date = "2024-01-01";
  wfo.scan.end_date = "2024-04-01";
  id = e->SubmitParamLabWFO(wfo);
  ASSERT_TRUE(id.has_value());
  // Waiting for one more load means the cancel below lands while the run is under way.
  ASSERT_TRUE(store_->WaitForLoads(before + 1));
  ASSERT_TRUE(e->CancelParamLabJob(*id).has_value());
  // The cancel shows in the status at once, without waiting for the run to stop.
  EXPECT_EQ(e->GetParamLabJob(*id)->error, "cancelled") << "at once";
  e->Close();
  // Read after Close: the cancel's status and error stand, and no result is attached.
  st = *e->GetParamLabJob(*id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, "cancelled") << "the run's own error does not replace it";
  EXPECT_FALSE(st.result);
}

}  // namespace
}  // namespace tamor::localengine
