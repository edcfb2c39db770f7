// The job model: what the five job kinds (batch, linear and visual backtests, screening, the
// parameter lab) share.
//
// A submit checks its request, makes a Job with a random id, puts it into the kind's store and
// starts the job's task on a thread that the store owns, then returns the id at once. The
// caller polls the job's status and may cancel it. A job's states are "pending" (made, task
// not started), "running", "done" (progress 1 and a result) and "failed" (an error text); a
// cancel or the time-out ends the job's context, and the kind's end rule below turns that
// into "failed" with "cancelled" (visual jobs: see EndVisualJob).
//
// Locks: the store's lock guards only its table and is released before a job's lock is taken.
// A job's lock guards its record and is never held while an engine runs: the task takes it to
// set the state, progress callbacks take it to set progress and message. The result is set
// under the lock together with "done", so a status read never sees "done" without it, and it
// is never changed afterwards: status records share it instead of copying.
//
// Deadlines count from submission. Records are never removed; a finished job reads the same
// for as long as the engine lives.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/common/uuid.h"
#include "engine/localengine/tasks.h"

namespace tamor::localengine {

inline constexpr std::string_view kJobPending = "pending";
inline constexpr std::string_view kJobRunning = "running";
inline constexpr std::string_view kJobDone = "done";
inline constexpr std::string_view kJobFailed = "failed";
// The error text of a job ended by a cancel or its time-out.
inline constexpr std::string_view kJobCancelled = "cancelled";

// Each kind's time-out, from submission. Tests shorten them.
struct JobTimeouts {
  using Duration = std::chrono::steady_clock::duration;
  Duration batch = std::chrono::minutes(30);
  Duration linear = std::chrono::minutes(30);
  Duration visual = std::chrono::minutes(10);
  Duration screening = std::chrono::minutes(10);
  Duration param_scan = std::chrono::hours(2);
  Duration param_wfo = std::chrono::hours(3);
};

// One job. R is the kind's result; R may be incomplete where only ids and states matter.
template <class R>
struct Job {
  Job(std::string job_id, Context job_ctx, std::string_view first_state)
      : id(std::move(job_id)), ctx(std::move(job_ctx)), status(first_state) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  const std::string id;
  const Context ctx;  // ends on cancel and at the deadline

  mutable std::mutex mu;  // guards everything below
  std::string status;
  double progress = 0;
  std::string message;
  std::string err;
  std::shared_ptr<const R> result;
};

// A copy of a job's record as the status operations hand it out; the result is shared.
template <class R>
struct JobStatus {
  std::string id;
  std::string status;
  double progress = 0;
  std::string message;
  std::string error;
  std::shared_ptr<const R> result;
};

// "id", "status", "progress", "message", then "error" unless empty: the keys every status
// record starts with. Each kind adds its result key when there is a result.
template <class R>
OJson StatusHead(const JobStatus<R>& s) {
  OJson j = OJson::object();
  j["id"] = s.id;
  j["status"] = s.status;
  j["progress"] = s.progress;
  j["message"] = s.message;
  PutOmitEmpty(j, "error", s.error);
  return j;
}

// How a kind's cancel treats a job.
enum class CancelRule {
  kActiveOnly,  // a pending or running job becomes "failed" / "cancelled"; others keep theirs
  kAlways,      // every job becomes "failed" / "cancelled", a finished one too (its result stays)
};

// The error of a status or cancel call for an id no job has.
inline Error JobNotFound(std::string_view id) { return Error(fmt::format("job {} not found", id)); }

// The jobs of one kind, and the threads of their tasks.
template <class R>
class JobStore {
 public:
  using JobPtr = std::shared_ptr<Job<R>>;

  explicit JobStore(CancelRule rule) : rule_(rule) {}
  JobStore(const JobStore&) = delete;
  JobStore& operator=(const JobStore&) = delete;

  // Records the job and starts task on a thread of the store. Fails, recording nothing, once
  // the store is closed.
  Status Launch(const JobPtr& job, std::function<void()> task) {
    std::unique_lock lk(mu_);
    if (closed_) return Fail("local engine is closed");
    jobs_[job->id] = job;
    // Under the lock, so that Close cannot slip between the record and its task and miss
    // cancelling it.
    tasks_.Spawn(std::move(task));
    return Ok();
  }

  JobPtr Get(std::string_view id) const {
    std::shared_lock lk(mu_);
    auto it = jobs_.find(id);
    return it == jobs_.end() ? nullptr : it->second;
  }

  Result<JobStatus<R>> Snapshot(std::string_view id) const {
    JobPtr job = Get(id);
    if (!job) return std::unexpected(JobNotFound(id));
    std::lock_guard lk(job->mu);
    return JobStatus<R>{job->id, job->status, job->progress, job->message, job->err, job->result};
  }

  Status Cancel(std::string_view id) const {
    JobPtr job = Get(id);
    if (!job) return std::unexpected(JobNotFound(id));
    if (rule_ == CancelRule::kAlways) {
      job->ctx.Cancel();
      std::lock_guard lk(job->mu);
      job->status = kJobFailed;
      job->err = kJobCancelled;
      return Ok();
    }
    std::lock_guard lk(job->mu);
    job->ctx.Cancel();
    if (job->status == kJobPending || job->status == kJobRunning) {
      job->status = kJobFailed;
      job->err = kJobCancelled;
    }
    return Ok();
  }

  // Refuses new jobs, cancels every job and waits for every task to end.
  void Close() {
    {
      std::unique_lock lk(mu_);
      closed_ = true;
      for (auto& [id, job] : jobs_) job->ctx.Cancel();
    }
    tasks_.CloseAndWait();
  }

  size_t size() const {
    std::shared_lock lk(mu_);
    return jobs_.size();
  }

 private:
  const CancelRule rule_;
  mutable std::shared_mutex mu_;
  bool closed_ = false;
  std::map<std::string, JobPtr, std::less<>> jobs_;
  TaskGroup tasks_;
};

// Makes a job in its first state with a context that ends after timeout (counted from now),
// records it and starts task(job) on a thread of the store. Returns the job's id. before_task,
// when set, runs on the task's thread before task (tests hold a task back with it).
template <class R>
Result<std::string> LaunchJob(JobStore<R>& store, JobTimeouts::Duration timeout, std::string_view first_state,
                              std::function<void(Job<R>&)> task, const std::function<void()>& before_task = {}) {
  auto job = std::make_shared<Job<R>>(NewUUID(), Context::Background().WithTimeout(timeout), first_state);
  TAMOR_TRY(store.Launch(job, [job, task = std::move(task), before_task] {
    if (before_task) before_task();
    task(*job);
  }));
  return job->id;
}

// ---- Steps of a job's task -------------------------------------------------------------------

// The task's first step: a pending job becomes "running" (and takes message when given). A job
// that a cancel has already failed stays "failed" / "cancelled" and the task must not run:
// false. A job made "running" (the parameter lab) keeps its state.
template <class R>
bool BeginJob(Job<R>& job, std::optional<std::string_view> message = std::nullopt) {
  std::lock_guard lk(job.mu);
  if (job.status == kJobFailed) return false;
  job.status = kJobRunning;
  if (message) job.message = *message;
  return true;
}

template <class R>
void SetJobProgress(Job<R>& job, double progress, std::string_view message) {
  std::lock_guard lk(job.mu);
  job.progress = progress;
  job.message = message;
}

// Ends the job "failed" with the text; a job that has already failed (a cancel came first)
// keeps the text it has.
template <class R>
void FailJob(Job<R>& job, std::string_view err) {
  std::lock_guard lk(job.mu);
  if (job.status == kJobFailed) return;
  job.status = kJobFailed;
  job.err = err;
}

// Needs job.mu held.
template <class R>
void MarkDoneLocked(Job<R>& job, std::shared_ptr<const R> result, std::optional<std::string_view> message) {
  job.status = kJobDone;
  job.progress = 1;
  if (message) job.message = *message;
  job.result = std::move(result);
}

// What the engine of a job returned.
template <class R>
using JobOutcome = Result<std::shared_ptr<const R>>;

// An engine's answer as a job outcome: the result moved into the record the job will share.
template <class R>
JobOutcome<R> ShareOutcome(Result<R> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::make_shared<const R>(std::move(*r));
}

// The end of a run that the context can end: an ended context means "cancelled" whatever the
// run returned; else the run's error text, or "done". Needs job.mu held.
template <class R>
void EndRunLocked(Job<R>& job, JobOutcome<R> outcome, std::optional<std::string_view> message) {
  if (job.ctx.Done()) {
    job.status = kJobFailed;
    job.err = kJobCancelled;
  } else if (!outcome) {
    job.status = kJobFailed;
    job.err = outcome.error().message();
  } else {
    MarkDoneLocked(job, std::move(*outcome), message);
  }
}

// Linear backtests: EndRunLocked, "done" with the message "线性回测完成".
template <class R>
void EndLinearJob(Job<R>& job, JobOutcome<R> outcome) {
  std::lock_guard lk(job.mu);
  EndRunLocked(job, std::move(outcome), "线性回测完成");
}

// Batch backtests and screening, after every started symbol has finished: an ended context
// means "failed", with "cancelled" unless a text is already set; else "done" with the result
// and, when given, the final message.
template <class R>
void EndFanOutJob(Job<R>& job, std::shared_ptr<const R> result, std::optional<std::string_view> message) {
  std::lock_guard lk(job.mu);
  if (job.ctx.Done()) {
    job.status = kJobFailed;
    if (job.err.empty()) job.err = kJobCancelled;
    return;
  }
  MarkDoneLocked(job, std::move(result), message);
}

// Visual backtests: a failed run ends "failed" with "cancelled" when the job was cancelled, and
// with the engine's text otherwise (its time-out included); a successful run ends "done" with
// "完成", even when a cancel came after the engine's last look at its context.
template <class R>
void EndVisualJob(Job<R>& job, JobOutcome<R> outcome) {
  std::lock_guard lk(job.mu);
  if (!outcome) {
    job.status = kJobFailed;
    job.err = job.ctx.Reason() == DoneReason::kCancelled ? std::string(kJobCancelled) : outcome.error().message();
    return;
  }
  job.err.clear();
  MarkDoneLocked(job, std::move(*outcome), "完成");
}

// Parameter scans and walk-forward runs: a job that is already "failed" (cancelled) keeps its
// texts; else an ended context means "cancelled", a failed run its text, a successful run
// "done" (the message keeps its last progress text).
template <class R>
void EndParamLabJob(Job<R>& job, JobOutcome<R> outcome) {
  std::lock_guard lk(job.mu);
  if (job.status == kJobFailed) return;
  EndRunLocked(job, std::move(outcome), std::nullopt);
}

}  // namespace tamor::localengine
