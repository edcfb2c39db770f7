/*
 * Runs background work on threads the owner keeps. TaskGroup gives each function its own
 * std::jthread and joins finished ones as new tasks start. LockTable hands out one shared mutex
 * per key. LoopSlot builds a replaceable loop on a TaskGroup, chaining each new loop behind the
 * previous one through a shared future. A loop is cancelled through the Context kept in the slot,
 * while its thread stays in the group until CloseAndWait joins it.
 */
#include "engine/localengine/tasks.h"

#include <algorithm>
#include <future>
#include <utility>
#include <vector>

namespace tamor::localengine {

bool TaskGroup::Spawn(std::function<void()> fn) {
  std::list<Task> finished;
  std::lock_guard lk(mu_);
  if (closed_) return false;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // splice invalidates no other iterators, but it does move it into another list, so the next
    // node is taken first.
    auto next = std::next(it);
    if (it->done->load(std::memory_order_acquire)) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{done, std::jthread([fn = std::move(fn), done] {
                          fn();
                          done->store(true, std::memory_order_release);
                        })});
  // The finished threads are joined here, by the list's destructor after the lock is
  // released; their functions have returned, so the joins are immediate.
  return true;
}

void TaskGroup::CloseAndWait() {
  std::list<Task> all;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    // Joining after the lock is released keeps Running and Spawn from blocking behind the joins.
    // Since closed_ is already set, no task can be added to tasks_ after the swap.
    all.swap(tasks_);
  }
  all.clear();  // joins
}

std::shared_ptr<std::mutex> LockTable::Get(std::string_view key) {
  std::lock_guard lk(mu_);
  auto it = locks_.find(key);
  // emplace needs an owned std::string, because the map's heterogeneous lookup covers only find.
  if (it == locks_.end()) it = locks_.emplace(std::string(key), std::make_shared<std::mutex>()).first;
  return it->second;
}

size_t TaskGroup::Running() const {
  std::lock_guard lk(mu_);
  return static_cast<size_t>(std::count_if(tasks_.begin(), tasks_.end(),
                                           [](const Task& t) { return !t.done->load(std::memory_order_acquire); }));
}

}  // namespace tamor::localengine

namespace tamor::localengine {

bool LoopSlot::Restart(std::function<void(const Context&)> fn) {
  std::lock_guard lk(mu_);
  if (closed_) return false;
  if (cancel_) cancel_->Cancel();
  Context ctx = Context::Background().WithCancel();
  cancel_ = ctx;
  // The new loop starts once the old one has ended, so the two never overlap.
  auto done = std::make_shared<std::promise<void>>();
  // On the first Restart, last_done_ is empty, so previous.valid() is false and the first loop
  // starts at once.
  std::shared_future<void> previous = std::exchange(last_done_, done->get_future().share());
  return tasks_.Spawn([fn = std::move(fn), ctx, previous, done] {
    if (previous.valid()) previous.wait();
    fn(ctx);
    done->set_value();
  });
}

void LoopSlot::Stop() {
  std::lock_guard lk(mu_);
  if (cancel_) cancel_->Cancel();
  // Only the cancel handle is dropped; the loop's thread stays in tasks_ until it ends and a later
  // Spawn or CloseAndWait joins it.
  cancel_.reset();
}

bool LoopSlot::Active() const {
  std::lock_guard lk(mu_);
  return cancel_.has_value();
}

void LoopSlot::CloseAndWait() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    if (cancel_) cancel_->Cancel();
    cancel_.reset();
  }
  tasks_.CloseAndWait();
}

}  // namespace tamor::localengine
