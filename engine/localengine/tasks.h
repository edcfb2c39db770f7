// Threads owned by a component: job tasks, monitor loops, the automatic synchronisation loop,
// and the worker pool of a job's fan-out.
//
// A TaskGroup runs each function on a std::jthread of its own and keeps the thread until the
// group is closed; finished threads are joined as new ones start, so a long-lived group does
// not pile them up. CloseAndWait refuses new tasks and joins every running one; the owner
// ends the tasks first (cancels their contexts), or CloseAndWait waits for them to end on
// their own. It must not be called from one of the group's own tasks.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/common/context.h"
#include "engine/common/worker_pool.h"

namespace tamor::localengine {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { CloseAndWait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn on a thread of its own; false (and fn not run) once the group is closed.
  bool Spawn(std::function<void()> fn);
  void CloseAndWait();
  // Tasks started and not yet finished.
  size_t Running() const;

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  mutable std::mutex mu_;
  bool closed_ = false;
  std::list<Task> tasks_;
};

// Locks by key, each made on first use and kept for good (the keys are task ids, few and
// long-lived). Callers that hold several take them in ascending key order.
class LockTable {
 public:
  std::shared_ptr<std::mutex> Get(std::string_view key);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks_;
};

// The fan-out pool of a job (engine/common/worker_pool.h).
using ::tamor::ForEachIndex;

}  // namespace tamor::localengine

namespace tamor::localengine {

// One background loop that can be replaced: the automatic synchronisation. Restart cancels the
// loop in progress and starts fn with a fresh context on a thread of its own, where it waits
// until the old loop has ended (Restart itself does not wait); Stop cancels it and forgets it. CloseAndWait stops the loop, refuses new ones and joins them all.
class LoopSlot {
 public:
  LoopSlot() = default;
  ~LoopSlot() { CloseAndWait(); }
  LoopSlot(const LoopSlot&) = delete;
  LoopSlot& operator=(const LoopSlot&) = delete;

  // false (fn not run) once closed.
  bool Restart(std::function<void(const Context&)> fn);
  void Stop();
  // Whether a loop is registered (started and not stopped).
  bool Active() const;
  void CloseAndWait();

 private:
  mutable std::mutex mu_;
  bool closed_ = false;
  std::optional<Context> cancel_;
  std::shared_future<void> last_done_;  // of the latest loop started
  TaskGroup tasks_;
};

}  // namespace tamor::localengine
