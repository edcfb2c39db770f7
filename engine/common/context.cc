#include "engine/common/context.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tamor {

struct Context::State : std::enable_shared_from_this<Context::State> {
  std::mutex mu;
  std::condition_variable cv;
  DoneReason reason = DoneReason::kNone;
  // `reason` once it is set, readable without the lock: a loop that checks its context on
  // every bar reads this flag and the deadline and never queues on `mu`.
  std::atomic<DoneReason> ended{DoneReason::kNone};
  // Set before the state is shared and never changed after.
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  uint64_t next_id = 1;
  std::shared_ptr<State> parent;  // keeps the chain alive for deadline checks
  std::optional<std::stop_callback<std::function<void()>>> stop_cb;

  // Ends this state and its children; callbacks run outside the lock.
  void End(DoneReason r) {
    std::vector<std::weak_ptr<State>> kids;
    std::vector<std::pair<uint64_t, std::function<void()>>> cbs;
    {
      std::lock_guard lk(mu);
      if (reason != DoneReason::kNone) return;
      reason = r;
      ended.store(r, std::memory_order_release);
      kids.swap(children);
      cbs.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : cbs) fn();
    for (auto& w : kids)
      if (auto k = w.lock()) k->End(r);
  }

  // Checks the deadline lazily: a context whose deadline passed ends when anyone looks.
  DoneReason Poll() {
    if (const DoneReason r = ended.load(std::memory_order_acquire); r != DoneReason::kNone) return r;
    if (deadline && Clock::now() >= *deadline) {
      End(DoneReason::kDeadline);
      return ended.load(std::memory_order_acquire);
    }
    return DoneReason::kNone;
  }
};

namespace {

std::shared_ptr<Context::State> NewChild(const std::shared_ptr<Context::State>& parent,
                                         std::optional<Context::Clock::time_point> deadline) {
  auto child = std::make_shared<Context::State>();
  child->parent = parent;
  // The parent's deadline never changes, so the child's is fixed before anyone can see it.
  if (parent->deadline && (!deadline || *parent->deadline < *deadline)) deadline = parent->deadline;
  child->deadline = deadline;
  DoneReason parent_reason;
  {
    std::lock_guard lk(parent->mu);
    parent_reason = parent->reason;
    if (parent_reason == DoneReason::kNone) parent->children.push_back(child);
    // Drop children that are gone so a long-lived parent does not grow without bound.
    if (parent->children.size() > 64) {
      std::erase_if(parent->children, [](const auto& w) { return w.expired(); });
    }
  }
  if (parent_reason != DoneReason::kNone) child->End(parent_reason);
  return child;
}

}  // namespace

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel() const { return Context(NewChild(s_, std::nullopt)); }

Context Context::WithDeadline(Clock::time_point deadline) const {
  return Context(NewChild(s_, deadline));
}

Context Context::WithTimeout(Clock::duration timeout) const {
  return WithDeadline(Clock::now() + timeout);
}

Context Context::WithStopToken(std::stop_token token) const {
  auto child = NewChild(s_, std::nullopt);
  std::weak_ptr<State> weak = child;
  child->stop_cb.emplace(std::move(token), std::function<void()>([weak] {
                           if (auto s = weak.lock()) s->End(DoneReason::kCancelled);
                         }));
  return Context(child);
}

void Context::Cancel() const { s_->End(DoneReason::kCancelled); }

bool Context::Done() const { return s_->Poll() != DoneReason::kNone; }

DoneReason Context::Reason() const { return s_->Poll(); }

std::optional<Error> Context::Err() const {
  switch (s_->Poll()) {
    case DoneReason::kCancelled: return Error(std::string(kErrCancelled), "context.canceled");
    case DoneReason::kDeadline: return Error(std::string(kErrDeadline), "context.deadline");
    default: return std::nullopt;
  }
}

Status Context::Check() const {
  // The common answer without building the optional error: loops ask on every bar.
  if (s_->Poll() == DoneReason::kNone) return Ok();
  if (auto e = Err()) return Fail(*e);
  return Ok();
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return s_->deadline; }

bool Context::SleepUntil(Clock::time_point t) const {
  std::unique_lock lk(s_->mu);
  while (true) {
    if (s_->reason != DoneReason::kNone) return false;
    auto now = Clock::now();
    if (s_->deadline && now >= *s_->deadline) {
      lk.unlock();
      s_->End(DoneReason::kDeadline);
      return false;
    }
    if (now >= t) return true;
    auto until = t;
    if (s_->deadline && *s_->deadline < until) until = *s_->deadline;
    s_->cv.wait_until(lk, until);
  }
}

bool Context::SleepFor(Clock::duration d) const { return SleepUntil(Clock::now() + d); }

Context::Registration Context::OnDone(std::function<void()> fn) const {
  Registration reg;
  if (s_->Poll() == DoneReason::kNone) {
    std::lock_guard lk(s_->mu);
    if (s_->reason == DoneReason::kNone) {
      reg.state_ = s_;
      reg.id_ = s_->next_id++;
      s_->callbacks.emplace_back(reg.id_, std::move(fn));
      return reg;
    }
  }
  fn();
  return reg;
}

Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    // Unregister in place: running the destructor here would end the weak pointer's life and
    // then assign to it, releasing its control block twice.
    Unregister();
    state_ = std::move(o.state_);
    o.state_.reset();
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

Context::Registration::~Registration() { Unregister(); }

void Context::Registration::Unregister() {
  if (auto s = state_.lock()) {
    std::lock_guard lk(s->mu);
    std::erase_if(s->callbacks, [this](const auto& p) { return p.first == id_; });
  }
  state_.reset();
}

}  // namespace tamor
