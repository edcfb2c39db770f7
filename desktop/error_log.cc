/*
 * Appends one time-stamped line per call, opening the file each time in append mode, so writers
 * sharing the path add whole lines at the end.
 */
#include "desktop/error_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/common/timeutil.h"

namespace tamor::desktop {

void ErrorLog::Write(std::string_view text) {
  // The line is built before the lock, so the time stamp is taken as the caller writes.
  std::string line = fmt::format("{} {}\n", FormatRFC3339(NowSeconds()), text);
  std::lock_guard lock(mu_);
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    // A failed or empty write stops the loop, and the rest of the line is dropped.
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

}  // namespace tamor::desktop
