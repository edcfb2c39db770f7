// The program's error log: a text file in the data folder that receives the few diagnostics
// of start-up and the window layer's own failures, one time-stamped line each.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace tamor::desktop {

class ErrorLog {
 public:
  explicit ErrorLog(std::filesystem::path path) : path_(std::move(path)) {}
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;

  // Appends one line; creates the folder and the file when missing. A log that cannot be
  // written loses the line: there is nowhere else to report it.
  void Write(std::string_view text);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::mutex mu_;
};

}  // namespace tamor::desktop
