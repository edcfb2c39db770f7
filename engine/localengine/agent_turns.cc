/*
 * Keeps one cancellable turn per session under a single mutex: Begin cancels any older turn of the
 * session and registers a fresh serial, the Turn handle's destructor calls End, and CloseAndWait
 * blocks until every handle is gone.
 */
#include "engine/localengine/agent_turns.h"

namespace tamor::localengine {

AgentTurns::Turn::~Turn() {
  // A moved-from handle has a null owner, so only the live handle ends the registration and
  // decrements active_.
  if (owner_ != nullptr) owner_->End(session_, serial_);
}

std::optional<AgentTurns::Turn> AgentTurns::Begin(const std::string& session_id) {
  std::lock_guard lk(mu_);
  if (closed_) return std::nullopt;
  if (auto it = cancels_.find(session_id); it != cancels_.end()) it->second.ctx.Cancel();
  Context ctx = Context::Background().WithCancel();
  const uint64_t serial = ++next_serial_;
  cancels_.insert_or_assign(session_id, Entry{serial, ctx});
  ++active_;
  return Turn(this, session_id, serial, ctx);
}

void AgentTurns::Cancel(std::string_view session_id) {
  std::lock_guard lk(mu_);
  if (auto it = cancels_.find(session_id); it != cancels_.end()) it->second.ctx.Cancel();
}

bool AgentTurns::Running(std::string_view session_id) const {
  std::lock_guard lk(mu_);
  return cancels_.find(session_id) != cancels_.end();
}

void AgentTurns::End(const std::string& session, uint64_t serial) {
  std::lock_guard lk(mu_);
  // The serial check keeps a newer turn's entry when a replaced older turn ends; active_ drops
  // either way.
  if (auto it = cancels_.find(session); it != cancels_.end() && it->second.serial == serial) cancels_.erase(it);
  if (--active_ == 0) idle_.notify_all();
}

void AgentTurns::CloseAndWait() {
  std::unique_lock lk(mu_);
  closed_ = true;
  for (auto& [id, e] : cancels_) e.ctx.Cancel();
  idle_.wait(lk, [&] { return active_ == 0; });
}

}  // namespace tamor::localengine
