// One running program per data folder, without a session bus: a lock file held for the
// program's life and a Unix socket beside it. A later start that finds the lock taken hands
// its arguments and working folder to the running program through the socket and ends.
//
// Only processes of the same user are heard: the socket is readable by its owner alone and
// every peer's credentials are checked.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/common/error.h"

namespace tamor::desktop::shell {

inline constexpr const char* kLockFileName = "lanquant.lock";
inline constexpr const char* kSocketFileName = "lanquant.sock";

struct SecondStart {
  std::vector<std::string> args;
  std::string working_dir;
};

class InstanceLock {
 public:
  // The outcome for a start that found another program running: its arguments were handed on.
  struct Forwarded {};

  // Takes the lock in folder (created when missing) and opens the socket, or hands args to
  // the program that holds the lock. Fails when neither works.
  static Result<std::variant<std::unique_ptr<InstanceLock>, Forwarded>> Acquire(const std::filesystem::path& folder,
                                                                                 std::span<const std::string> args);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Starts hearing later starts; on_start runs on the listening thread, once per start.
  // Starts that arrive before this call wait in the socket's queue.
  void Listen(std::function<void(SecondStart)> on_start);

 private:
  InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  void Serve();

  int lock_fd_;
  int listen_fd_;
  int wake_fd_;
  std::filesystem::path socket_path_;
  std::function<void(SecondStart)> on_start_;
  std::thread thread_;
};

}  // namespace tamor::desktop::shell
