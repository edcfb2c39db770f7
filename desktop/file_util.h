// Files of the data folder that are read with a size limit and written whole or not at all:
// a file is written under a temporary name beside its final path and renamed over it, so
// readers and a crash see either the old file or the new one, never a part.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/common/error.h"

namespace tamor::desktop {

// Temporary files are named "<final name>.tmp-XXXXXX"; a killed program may leave them.
inline constexpr std::string_view kTemporarySuffix = ".tmp-";

std::string ErrnoText(int err);

// The whole file. A missing file sets *missing and answers "". A file above max_bytes fails
// with "read <path>: larger than <max_bytes> bytes".
Result<std::string> ReadWholeFile(const std::filesystem::path& path, size_t max_bytes, bool* missing);

// A file being written: it appears under its final path only when Commit succeeds; dropped
// before that, its temporary file is removed.
class PendingFile {
 public:
  // Creates the temporary file beside final_path (whose folder must exist).
  static Result<PendingFile> Create(std::filesystem::path final_path);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  ~PendingFile();

  Status Write(std::string_view data);
  // Sets the mode, makes the data durable and renames the file over the final path.
  Status Commit(mode_t mode);

  const std::filesystem::path& final_path() const { return final_; }

 private:
  PendingFile(std::filesystem::path final_path, std::string temp, int fd)
      : final_(std::move(final_path)), temp_(std::move(temp)), fd_(fd) {}
  void Discard();

  std::filesystem::path final_;
  std::string temp_;
  int fd_ = -1;
};

// Writes data as the whole file at path, with the given mode.
Status ReplaceFile(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644);

}  // namespace tamor::desktop
