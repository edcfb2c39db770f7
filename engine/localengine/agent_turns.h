// The running assistant turns, one entry per session with a turn in progress.
//
// A turn runs inside the bound call that started it. Begin registers it: a turn already
// running for the same session is cancelled and replaced. The Turn handle ends the
// registration when it goes away, removing the entry only while it is still its own (a newer
// turn of the session keeps its entry). Close cancels every turn and waits until all their
// handles are gone, so no turn outlives the engine's user database.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/common/context.h"

namespace tamor::localengine {

class AgentTurns {
 public:
  class Turn {
   public:
    Turn(Turn&& other) noexcept
        : owner_(other.owner_), session_(std::move(other.session_)), serial_(other.serial_), ctx_(other.ctx_) {
      other.owner_ = nullptr;
    }
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn();
    // Ends on a cancel of the turn, a newer turn of the session, or Close.
    const Context& ctx() const { return ctx_; }

   private:
    friend class AgentTurns;
    Turn(AgentTurns* owner, std::string session, uint64_t serial, Context ctx)
        : owner_(owner), session_(std::move(session)), serial_(serial), ctx_(std::move(ctx)) {}
    AgentTurns* owner_;
    std::string session_;
    uint64_t serial_;
    Context ctx_;
  };

  AgentTurns() = default;
  AgentTurns(const AgentTurns&) = delete;
  AgentTurns& operator=(const AgentTurns&) = delete;

  // Nothing once closed.
  std::optional<Turn> Begin(const std::string& session_id);
  // Cancels the session's running turn, if any; its entry goes when the turn ends.
  void Cancel(std::string_view session_id);
  bool Running(std::string_view session_id) const;
  void CloseAndWait();

 private:
  struct Entry {
    uint64_t serial;  // tells a turn from a newer one of the same session
    Context ctx;
  };
  void End(const std::string& session, uint64_t serial);

  mutable std::mutex mu_;
  std::condition_variable idle_;
  bool closed_ = false;
  int active_ = 0;
  uint64_t next_serial_ = 0;
  std::map<std::string, Entry, std::less<>> cancels_;
};

}  // namespace tamor::localengine
