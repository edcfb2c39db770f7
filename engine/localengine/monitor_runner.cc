/*
 * Keeps the table of running monitor loops keyed by task id, guarded by one mutex. Launch and
 * Start register a new record and cancel its predecessor. Finish removes a record only while it is
 * still the current one. Close cancels every record and waits for the loop threads.
 */
#include "engine/localengine/monitor_runner.h"

namespace tamor::localengine {

MonitorRunner::RunningPtr MonitorRunner::Launch(const std::string& id, LoopFn loop) {
  std::lock_guard lk(mu_);
  if (closed_) return nullptr;
  // The old loop only gets cancelled and runs until it notices; its later Finish finds a different
  // record and leaves the new entry in place.
  if (auto it = running_.find(id); it != running_.end()) it->second->ctx.Cancel();
  auto rec = std::make_shared<const RunningMonitor>(RunningMonitor{Context::Background().WithCancel()});
  running_[id] = rec;
  // Spawned under the lock so that Close cannot miss cancelling it.
  loops_.Spawn([this, id, rec, loop = std::move(loop)] {
    loop(rec->ctx, rec);
    Finish(id, rec);
  });
  return rec;
}

MonitorRunner::RunningPtr MonitorRunner::Start(const std::string& id, Context ctx) {
  std::lock_guard lk(mu_);
  if (auto it = running_.find(id); it != running_.end()) it->second->ctx.Cancel();
  auto rec = std::make_shared<const RunningMonitor>(RunningMonitor{std::move(ctx)});
  // After Close, the record is still stored but starts out cancelled.
  if (closed_) rec->ctx.Cancel();
  running_[id] = rec;
  return rec;
}

void MonitorRunner::Finish(const std::string& id, const RunningPtr& rec) {
  std::lock_guard lk(mu_);
  if (auto it = running_.find(id); it != running_.end() && it->second == rec) running_.erase(it);
}

bool MonitorRunner::IsRunning(std::string_view id) const {
  std::lock_guard lk(mu_);
  return running_.find(id) != running_.end();
}

void MonitorRunner::Stop(std::string_view id) {
  std::lock_guard lk(mu_);
  if (auto it = running_.find(id); it != running_.end()) {
    it->second->ctx.Cancel();
    running_.erase(it);
  }
}

std::shared_ptr<std::mutex> MonitorRunner::ScanLock(const std::string& id) { return scan_mu_.Get(id); }

void MonitorRunner::Close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    for (auto& [id, rec] : running_) rec->ctx.Cancel();
  }
  // The wait happens outside mu_, because every ending loop calls Finish, which takes mu_.
  loops_.CloseAndWait();
}

}  // namespace tamor::localengine
