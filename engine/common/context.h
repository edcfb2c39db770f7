// A cancellable context: the first argument of every operation that waits or runs long.
// Cancelling a context cancels its children; a deadline ends it by itself. Copies share state,
// so a Context is passed by value or const reference freely and is safe from many threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "engine/common/error.h"

namespace tamor {

enum class DoneReason { kNone, kCancelled, kDeadline };

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends on its own.
  static Context Background();

  // A child that ends with this one, or when Cancel is called on it.
  Context WithCancel() const;
  // A child that also ends at the deadline (the earlier of its own and the parent's).
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const;
  // A child that also ends when the stop token is requested (a jthread's token).
  Context WithStopToken(std::stop_token token) const;

  // Ends this context and its children with reason kCancelled; no effect once ended.
  void Cancel() const;

  bool Done() const;
  DoneReason Reason() const;
  // "context canceled" / "context deadline exceeded" once ended, else nothing.
  std::optional<Error> Err() const;
  // Err() as a Status, for early returns in loops.
  Status Check() const;
  std::optional<Clock::time_point> Deadline() const;

  // Sleeps for d or until the context ends; true when the full time passed.
  bool SleepFor(Clock::duration d) const;
  bool SleepUntil(Clock::time_point t) const;

  // Runs fn once when the context ends (at once if it has). The callback must not block.
  // The returned handle unregisters on destruction.
  class Registration;
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

class Context::Registration {
 public:
  Registration() = default;
  Registration(Registration&&) noexcept = default;
  Registration& operator=(Registration&&) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();

 private:
  friend class Context;
  void Unregister();
  std::weak_ptr<State> state_;
  uint64_t id_ = 0;
};

inline constexpr std::string_view kErrCancelled = "context canceled";
inline constexpr std::string_view kErrDeadline = "context deadline exceeded";

}  // namespace tamor
