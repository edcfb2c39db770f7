// Fixtures shared by the desktop tests: a temporary folder (the user database tests' own),
// file helpers, and a runtime that records what the application object asks of the window.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "desktop/shell/runtime.h"
#include "engine/data/sqlite/test_support.h"

namespace tamor::desktop::testing {

using sqlite::TempDir;

inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Records events and window requests; the save dialog answers a path set by the test.
class FakeRuntime : public shell::Runtime {
 public:
  void Emit(std::string_view name, const OJson& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), payload);
    cv_.notify_all();
  }
  void ShowWindow() override {
    std::lock_guard lock(mu_);
    ++shown_;
    cv_.notify_all();
  }
  Result<std::string> SaveFileDialog(const shell::SaveDialogOptions& options) override {
    std::lock_guard lock(mu_);
    dialogs_.push_back(options);
    if (!queued_answers_.empty()) {
      std::string next = std::move(queued_answers_.front());
      queued_answers_.pop_front();
      return next;
    }
    return dialog_answer_;
  }

  void Quit() override {
    std::lock_guard lock(mu_);
    ++quits_;
    cv_.notify_all();
  }
  int quits() {
    std::lock_guard lock(mu_);
    return quits_;
  }

  void SetDialogAnswer(std::string path) {
    std::lock_guard lock(mu_);
    dialog_answer_ = std::move(path);
  }
  // Answers for the next dialogs, in order, before the one SetDialogAnswer gives.
  void QueueDialogAnswers(std::vector<std::string> paths) {
    std::lock_guard lock(mu_);
    queued_answers_.insert(queued_answers_.end(), paths.begin(), paths.end());
  }
  std::vector<std::pair<std::string, OJson>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The payloads of the events of one name, in order.
  std::vector<OJson> events(std::string_view name) {
    std::lock_guard lock(mu_);
    std::vector<OJson> out;
    for (const auto& [n, p] : events_) {
      if (n == name) out.push_back(p);
    }
    return out;
  }
  std::vector<shell::SaveDialogOptions> dialogs() {
    std::lock_guard lock(mu_);
    return dialogs_;
  }
  int shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }
  // Waits (up to 10 s) until the window was shown n times.
  bool WaitShown(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return shown_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, OJson>> events_;
  std::vector<shell::SaveDialogOptions> dialogs_;
  std::string dialog_answer_;
  std::deque<std::string> queued_answers_;
  int shown_ = 0;
  int quits_ = 0;
};

}  // namespace tamor::desktop::testing
