// The table of running monitor loops, one per engine.
//
// Each loop runs on a thread the runner owns, under a context of its own. Registering a loop
// under a task id cancels the loop already registered under it; the record returned (its
// identity, not the id) tells one loop from its successor, so a loop that ends removes only
// its own entry. Each task also has a scan lock, held for the whole of one scan, made on first
// use and never removed. Close cancels every loop and waits for all of them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/common/context.h"
#include "engine/localengine/tasks.h"

namespace tamor::localengine {

class MonitorRunner {
 public:
  struct RunningMonitor {
    Context ctx;  // cancel ends the loop
  };
  using RunningPtr = std::shared_ptr<const RunningMonitor>;
  // A loop body: runs until its context ends or it decides to stop.
  using LoopFn = std::function<void(const Context& ctx, const RunningPtr& self)>;

  MonitorRunner() = default;
  MonitorRunner(const MonitorRunner&) = delete;
  MonitorRunner& operator=(const MonitorRunner&) = delete;

  // Registers a loop under id (cancelling the one there) and runs it on a thread of the runner;
  // the runner calls Finish for it when it returns. Null, nothing run, once closed.
  RunningPtr Launch(const std::string& id, LoopFn loop);

  // The table operations.
  RunningPtr Start(const std::string& id, Context ctx);
  void Finish(const std::string& id, const RunningPtr& rec);
  bool IsRunning(std::string_view id) const;
  void Stop(std::string_view id);
  std::shared_ptr<std::mutex> ScanLock(const std::string& id);

  void Close();

 private:
  mutable std::mutex mu_;
  bool closed_ = false;
  std::map<std::string, RunningPtr, std::less<>> running_;
  LockTable scan_mu_;
  TaskGroup loops_;
};

}  // namespace tamor::localengine
