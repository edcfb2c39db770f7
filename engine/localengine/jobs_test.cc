/*
 * Tests the shared job helpers with a fake task, running the same five lifecycle scenarios once
 * for each job kind through a parameterised fixture. Each Kind row pairs a store cancel rule and a
 * first state with the end function that kind uses. Start launches a task that begins the job,
 * reports 0.75 progress and produces a success, a failure or a wait on its context, then hands
 * that outcome to the kind's end function. WaitEnd polls the finished_ flag, which is set after
 * that function returns, and then reads the store's snapshot. Other tests cover unknown ids,
 * closing a store, the status JSON head and ForEachIndex's bounded parallelism.
 */
#include "engine/localengine/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace tamor::localengine {
namespace {

using namespace std::chrono_literals;

// The Done test checks that the value 7 set by the task reaches the status record unchanged.
struct FakeResult {
  int value = 0;
};
using FakeJob = Job<FakeResult>;
using Outcome = JobOutcome<FakeResult>;

// What the task's engine does: returns a result, fails, or waits for its context to end and
// then fails with the context's error (as the engines do).
enum class Work { kSucceed, kFail, kWaitForContext };

// One kind's task, written as the kinds write theirs: begin, run, end by the kind's rule.
struct Kind {
  const char* name;
  CancelRule cancel;
  std::string_view first_state;
  std::function<void(FakeJob&, Outcome)> end;
  std::string done_message;  // the message a finished job shows
};

// A fan-out's symbols fail on their own rows; what fails the job is a step before the fan-out
// (symbol listing, the gate), unless the context ended meanwhile. A batch ends with "完成", a
// screening keeps its last progress text.
void EndFanOut(FakeJob& job, Outcome out, std::optional<std::string_view> message) {
  // A failure while the context is still live fails the job with the outcome's own message. A
  // failure after a cancel or time-out, and any success, go to EndFanOutJob, which gets a null
  // result on failure.
  if (!out && !job.ctx.Done()) return FailJob(job, out.error().message());
  EndFanOutJob(job, out ? std::move(*out) : nullptr, message);
}

// Screening's done message is "3/4" because it keeps the last progress text set by Start's task.
// Param_lab starts in the running state and uses the kAlways cancel rule, which
// CancelOfAFinishedJob branches on.
const Kind kKinds[] = {
    {"linear", CancelRule::kActiveOnly, kJobPending, EndLinearJob<FakeResult>, "线性回测完成"},
    {"batch", CancelRule::kActiveOnly, kJobPending, [](FakeJob& j, Outcome o) { EndFanOut(j, std::move(o), "完成"); },
     "完成"},
    {"screening", CancelRule::kActiveOnly, kJobPending,
     [](FakeJob& j, Outcome o) { EndFanOut(j, std::move(o), std::nullopt); }, "3/4"},
    {"visual", CancelRule::kActiveOnly, kJobPending, EndVisualJob<FakeResult>, "完成"},
    {"param_lab", CancelRule::kAlways, kJobRunning, EndParamLabJob<FakeResult>, "3/4"},
};

class JobStateTest : public ::testing::TestWithParam<Kind> {
 protected:
  // Launches a job of the kind whose task runs `work`; with hold set, the task waits before it
  // starts until Release.
  std::string Start(Work work, JobTimeouts::Duration timeout = 1h, bool hold = false) {
    const Kind& kind = GetParam();
    // With hold set, the before hook blocks on released_ so the job stays in its first state until
    // Release is called; without hold, an empty function is passed.
    auto before = hold ? std::function<void()>([this] { released_.get_future().wait(); }) : std::function<void()>();
    auto id = LaunchJob<FakeResult>(
        store_, timeout, kind.first_state,
        [this, work, kind](FakeJob& job) {
          // BeginJob returns false when the job may no longer start, for example after a cancel
          // while pending. The task then returns before ran_ is set, which
          // CancelWhilePendingStaysCancelled checks.
          if (!BeginJob(job)) return;
          ran_ = true;
          SetJobProgress(job, 0.75, "3/4");
          // The outcome starts as a failure and is replaced only for the success and context-wait
          // cases.
          Outcome out = Fail("engine broke");
          if (work == Work::kSucceed) out = std::make_shared<const FakeResult>(FakeResult{7});
          if (work == Work::kWaitForContext) {
            // SleepFor keeps returning true while the context is live, so this loop ends only on a
            // cancel or a deadline. The outcome then carries the context's own error.
            while (job.ctx.SleepFor(1ms)) {
            }
            out = std::unexpected(*job.ctx.Err());
          }
          kind.end(job, std::move(out));
          // This is set only after the end function has written the final record, so WaitEnd never
          // reads a half-finished status.
          finished_ = true;
        },
        before);
    EXPECT_TRUE(id.has_value());
    return id.value_or("");
  }

  JobStatus<FakeResult> WaitEnd(const std::string& id) {
    // Polls at most 2000 times at 1 ms each, about two seconds, before the expectation below
    // fails.
    for (int i = 0; i < 2000 && !finished_; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(finished_.load());
    return *store_.Snapshot(id);
  }

  void Release() { released_.set_value(); }

  // Each test builds its own store with the current kind's cancel rule.
  JobStore<FakeResult> store_{GetParam().cancel};
  std::promise<void> released_;
  std::atomic<bool> ran_{false};
  std::atomic<bool> finished_{false};
};

TEST_P(JobStateTest, Done) {
  auto id = Start(Work::kSucceed);
  auto st = WaitEnd(id);
  EXPECT_EQ(st.status, kJobDone);
  EXPECT_EQ(st.progress, 1);
  EXPECT_EQ(st.message, GetParam().done_message);
  EXPECT_EQ(st.error, "");
  ASSERT_TRUE(st.result);
  EXPECT_EQ(st.result->value, 7);
  // The status record shares the job's result.
  EXPECT_EQ(store_.Snapshot(id)->result.get(), st.result.get());
}

TEST_P(JobStateTest, Failed) {
  auto st = WaitEnd(Start(Work::kFail));
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, "engine broke");
  EXPECT_FALSE(st.result);
}

// A cancel while the job is held in its first state fails it at once. After Release, the task's
// BeginJob refuses to start, so the engine never runs and the record stays as the cancel left it.
TEST_P(JobStateTest, CancelWhilePendingStaysCancelled) {
  auto id = Start(Work::kSucceed, 1h, /*hold=*/true);
  EXPECT_EQ(store_.Snapshot(id)->status, GetParam().first_state);
  ASSERT_TRUE(store_.Cancel(id).has_value());
  auto st = *store_.Snapshot(id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, kJobCancelled);
  Release();
  store_.Close();  // waits for the task
  EXPECT_FALSE(ran_.load()) << "a cancelled job's task must not run";
  st = *store_.Snapshot(id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, kJobCancelled);
}

TEST_P(JobStateTest, CancelWhileRunning) {
  auto id = Start(Work::kWaitForContext);
  // Waits until the task is past BeginJob, so the cancel hits a running job rather than a pending
  // one.
  for (int i = 0; i < 2000 && !ran_; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(store_.Cancel(id).has_value());
  auto now = *store_.Snapshot(id);  // at once, before the engine stops
  EXPECT_EQ(now.status, kJobFailed);
  EXPECT_EQ(now.error, kJobCancelled);
  auto st = WaitEnd(id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, kJobCancelled);
  EXPECT_FALSE(st.result);
}

TEST_P(JobStateTest, TimeOut) {
  // The 30 ms deadline ends the context while the task waits on it, so the job fails through the
  // time-out path.
  auto st = WaitEnd(Start(Work::kWaitForContext, 30ms));
  EXPECT_EQ(st.status, kJobFailed);
  // A visual job keeps its engine's text after a time-out; the others read "cancelled".
  EXPECT_EQ(st.error, std::string(GetParam().name) == "visual" ? "context deadline exceeded" : "cancelled");
}

// The cancel call succeeds either way. Under kAlways it turns a done job into a cancelled failure;
// under kActiveOnly the done record is left unchanged. The result stays attached in both cases.
TEST_P(JobStateTest, CancelOfAFinishedJob) {
  auto id = Start(Work::kSucceed);
  WaitEnd(id);
  ASSERT_TRUE(store_.Cancel(id).has_value());
  auto st = *store_.Snapshot(id);
  if (GetParam().cancel == CancelRule::kAlways) {
    EXPECT_EQ(st.status, kJobFailed);
    EXPECT_EQ(st.error, kJobCancelled);
  } else {
    EXPECT_EQ(st.status, kJobDone);
    EXPECT_EQ(st.error, "");
  }
  ASSERT_TRUE(st.result) << "the result stays attached";
  EXPECT_EQ(st.result->value, 7);
}

INSTANTIATE_TEST_SUITE_P(Kinds, JobStateTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Both Snapshot and Cancel report the missing id inside the error text.
TEST(JobStore, UnknownIdsAreNamed) {
  JobStore<FakeResult> store(CancelRule::kActiveOnly);
  auto st = store.Snapshot("abc-123");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "job abc-123 not found");
  auto c = store.Cancel("abc-123");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message(), "job abc-123 not found");
}

TEST(JobStore, ClosedStoreRefusesJobsAndWaitsForTasks) {
  JobStore<FakeResult> store(CancelRule::kActiveOnly);
  std::atomic<bool> ended{false};
  // With a one-hour timeout, only Close's cancel can end this loop.
  auto id = LaunchJob<FakeResult>(store, 1h, kJobPending, [&](FakeJob& job) {
    BeginJob(job);
    while (job.ctx.SleepFor(1ms)) {
    }
    ended = true;
  });
  ASSERT_TRUE(id.has_value());
  // The store's generated ids are 36 characters long.
  EXPECT_EQ(id->size(), 36u);
  store.Close();
  EXPECT_TRUE(ended.load()) << "Close cancels the job and waits for its task";
  // After Close, a launch is refused and the store still holds only the first job.
  auto again = LaunchJob<FakeResult>(store, 1h, kJobPending, [](FakeJob&) {});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(store.size(), 1u);
}

// StatusHead writes id, status, progress and message in that order. It adds error only when it is
// non-empty, prints a zero progress as 0.0 and never includes the result.
TEST(JobStatusJson, KeysInOrderAndOmittedWhenEmpty) {
  JobStatus<FakeResult> running{"id1", "running", 0.5, "msg", "", nullptr};
  EXPECT_EQ(DumpJson(StatusHead(running)), R"({"id":"id1","status":"running","progress":0.5,"message":"msg"})");
  JobStatus<FakeResult> failed{"id1", "failed", 0, "", "cancelled", nullptr};
  EXPECT_EQ(DumpJson(StatusHead(failed)),
            R"({"id":"id1","status":"failed","progress":0.0,"message":"","error":"cancelled"})");
}

// Runs 100 indices with at most 8 at a time; the indices 0 to 99 sum to 4950, so a skipped or
// repeated index changes the sum.
TEST(ForEachIndex, EachIndexOnceWithAtMostKAtATime) {
  std::atomic<int> now{0}, peak{0}, sum{0};
  std::vector<std::atomic<int>> seen(100);
  ForEachIndex(100, 8, [] { return false; }, [&](size_t i) {
    int n = ++now;
    int p = peak.load();
    // Raises peak to n only if n is larger. A failed compare-exchange reloads p and retries when
    // another worker moved peak first.
    while (n > p && !peak.compare_exchange_weak(p, n)) {
    }
    // The sleep keeps workers overlapping, so peak measures real concurrency.
    std::this_thread::sleep_for(200us);
    seen[i]++;
    sum += static_cast<int>(i);
    --now;
  });
  for (auto& s : seen) EXPECT_EQ(s.load(), 1);
  EXPECT_EQ(sum.load(), 4950);
  EXPECT_LE(peak.load(), 8);

  std::atomic<int> runs{0};
  // The stop check turns true after 10 runs. With 4 workers, at most 3 more calls already in
  // flight can finish, so runs lands between 10 and 13.
  ForEachIndex(100, 4, [&] { return runs.load() >= 10; }, [&](size_t) { ++runs; });
  EXPECT_GE(runs.load(), 10);
  EXPECT_LE(runs.load(), 13) << "after the stop no worker pulls another index";
}

}  // namespace
}  // namespace tamor::localengine
