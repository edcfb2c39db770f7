// Starting a downloaded installer: only a file of the downloads folder whose detached
// signature verifies against the publisher key is started, through the launcher with
// elevated rights; once it has run the program quits. Every failure goes to the error hook
// with a text naming the check or the start that failed, and nothing is started.
//
// Each Install runs on a task of its own, owned here: the destructor stops the waits of the
// tasks still running (a started installer runs on) and joins them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/update/launcher.h"
#include "engine/common/error.h"

namespace tamor::desktop::update {

class Installer {
 public:
  struct Hooks {
    std::function<void(const std::string& text)> error;  // "update:install_error"
    std::function<void()> quit;                          // ends the program
  };

  Installer(std::filesystem::path downloads, std::string publisher_key, std::shared_ptr<Launcher> launcher,
            std::chrono::milliseconds quit_delay = std::chrono::milliseconds(300));
  ~Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // Fails at once with "empty installer path" for a blank path; otherwise answers at once and
  // checks, starts and quits on a task of its own.
  Status Install(std::string_view path, Hooks hooks);

  // Tests: waits until every task started so far has ended.
  void WaitIdle();

 private:
  void Run(std::stop_token stop, const std::string& path, const Hooks& hooks);
  // The installer's real path when it may be started, else the failed check's text.
  Result<std::filesystem::path> Check(const std::string& path) const;

  const std::filesystem::path downloads_;
  const std::string publisher_key_;
  const std::shared_ptr<Launcher> launcher_;
  const std::chrono::milliseconds quit_delay_;

  std::mutex mu_;
  std::condition_variable_any cv_;
  int running_ = 0;
  std::vector<std::jthread> tasks_;
};

}  // namespace tamor::desktop::update
