/*
 * Reads files whole up to a byte limit, and writes files all at once. PendingFile owns a temporary
 * file made by mkostemp beside its target. Write fills that file; Commit sets its mode, syncs it,
 * closes it, renames it over the target and syncs the folder. Any failure in Commit, or dropping
 * the object first, closes and unlinks the temporary file. ReplaceFile performs Create, Write and
 * Commit in that order.
 */
#include "desktop/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tamor::desktop {

namespace fs = std::filesystem;

std::string ErrnoText(int err) { return std::strerror(err); }

Result<std::string> ReadWholeFile(const fs::path& path, size_t max_bytes, bool* missing) {
  *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // Only a missing file counts as missing; any other open error, such as a denied permission,
    // fails.
    if (err == ENOENT) {
      *missing = true;
      return std::string();
    }
    return Failf("open {}: {}", path.string(), ErrnoText(err));
  }
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Failf("read {}: {}", path.string(), ErrnoText(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // The limit is checked after each chunk, so a file of exactly max_bytes passes and reading
    // stops at most 16384 bytes past the limit.
    if (text.size() > max_bytes) {
      ::close(fd);
      return Failf("read {}: larger than {} bytes", path.string(), max_bytes);
    }
  }
  ::close(fd);
  return text;
}

Result<PendingFile> PendingFile::Create(fs::path final_path) {
  // For "config.json" the template is "config.json.tmp-XXXXXX"; mkostemp overwrites the X's in
  // place, so tmpl becomes the temporary file's name.
  std::string tmpl = final_path.string() + std::string(kTemporarySuffix) + "XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return Failf("create temporary file for {}: {}", final_path.string(), ErrnoText(errno));
  return PendingFile(std::move(final_path), std::move(tmpl), fd);
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : final_(std::move(other.final_)), temp_(std::move(other.temp_)), fd_(other.fd_) {
  // The moved-from object keeps neither the descriptor nor the name, so its destructor removes
  // nothing.
  other.fd_ = -1;
  other.temp_.clear();
}

PendingFile::~PendingFile() { Discard(); }

void PendingFile::Discard() {
  // Can be called repeatedly: the descriptor and the name are reset, so a second call does
  // nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Status PendingFile::Write(std::string_view data) {
  if (fd_ < 0) return Fail("write to a closed file");
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failf("write {}: {}", temp_, ErrnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Status PendingFile::Commit(mode_t mode) {
  if (fd_ < 0) return Fail("commit of a closed file");
  auto fail = [&](std::string what) -> Status {
    // Every failure below goes through here, which removes the temporary file.
    Discard();
    return Fail(std::move(what));
  };
  if (::fchmod(fd_, mode) != 0) return fail(fmt::format("chmod {}: {}", temp_, ErrnoText(errno)));
  if (::fsync(fd_) != 0) return fail(fmt::format("sync {}: {}", temp_, ErrnoText(errno)));
  int fd = fd_;
  // fd_ is cleared before close, so Discard will not close the descriptor a second time after a
  // failed close.
  fd_ = -1;
  if (::close(fd) != 0) return fail(fmt::format("close {}: {}", temp_, ErrnoText(errno)));
  if (::rename(temp_.c_str(), final_.c_str()) != 0) {
    return fail(fmt::format("rename {} {}: {}", temp_, final_.string(), ErrnoText(errno)));
  }
  // The name is cleared after the rename, so the destructor cannot unlink the file that now sits
  // at the final path; if the folder cannot be opened, the commit still answers Ok.
  temp_.clear();
  // The rename is durable only once the folder's entry is on disk.
  if (int dfd = ::open(final_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

Status ReplaceFile(const fs::path& path, std::string_view data, mode_t mode) {
  TAMOR_ASSIGN(PendingFile file, PendingFile::Create(path));
  TAMOR_TRY(file.Write(data));
  return file.Commit(mode);
}

}  // namespace tamor::desktop
