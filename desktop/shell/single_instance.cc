/*
 * Implements the one-program-per-folder lock on Linux. Acquire tries a non-blocking exclusive
 * flock on the lock file. The winner binds a Unix stream socket beside it and becomes the
 * InstanceLock. A loser instead connects to that socket, sends one JSON line with its arguments
 * and working folder, and waits for the reply line "ok". Listen starts a thread running Serve,
 * which polls the listening socket together with an eventfd; the destructor signals that eventfd
 * and joins the thread before closing descriptors and removing the socket file.
 */
#include "desktop/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "desktop/paths.h"
#include "engine/common/json.h"

namespace tamor::desktop::shell {

namespace fs = std::filesystem;

namespace {

// ReadLine gives up once its buffer passes this, so a line can overshoot it by at most one
// 4096-byte read.
constexpr size_t kMaxMessage = 1u << 20;
// Both the total retry time of a second start in Acquire and the send/receive timeout of each
// forwarding socket.
constexpr auto kForwardPatience = std::chrono::seconds(5);

std::string ErrnoText() { return std::strerror(errno); }

// Runs fn with a socket address for path. A path too long for sun_path is reached through
// the folder's descriptor under /proc/self/fd instead.
template <class Fn>
int WithAddress(const fs::path& path, Fn fn) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = path.string();
  int dir_fd = -1;
  // sun_path must also hold the terminating zero, so a path exactly sizeof sun_path long already
  // takes the /proc route; dir_fd keeps the folder reachable while fn runs.
  if (p.size() >= sizeof addr.sun_path) {
    dir_fd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return -1;
    p = fmt::format("/proc/self/fd/{}/{}", dir_fd, path.filename().string());
  }
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  int rc = fn(reinterpret_cast<const sockaddr*>(&addr), static_cast<socklen_t>(sizeof addr));
  // close may change errno, and callers read errno after fn fails, so it is restored.
  int saved = errno;
  if (dir_fd >= 0) ::close(dir_fd);
  errno = saved;
  return rc;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a peer that already closed an error return instead of a SIGPIPE that ends
    // the process; a partial send loops on the rest.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads up to the first line end; false on a timeout, a close before it, or too much.
bool ReadLine(int fd, std::string& line) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the peer's close; a negative result other than EINTR includes the SO_RCVTIMEO
    // timeout.
    if (n <= 0) return false;
    line.append(buf, static_cast<size_t>(n));
    // Bytes after the first newline are dropped, and the newline itself is cut off.
    if (size_t nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      return true;
    }
    if (line.size() > kMaxMessage) return false;
  }
}

void SetTimeouts(int fd, std::chrono::seconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count());
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Hands args to the running program; true once it confirmed.
bool TryForward(const fs::path& socket_path, const std::string& message) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  SetTimeouts(fd, kForwardPatience);
  bool ok = WithAddress(socket_path, [fd](const sockaddr* a, socklen_t n) { return ::connect(fd, a, n); }) == 0 &&
            WriteAll(fd, message);
  std::string reply;
  // Serve answers "ok" only after the message parsed, so true means the running program accepted
  // it, not merely that it was delivered.
  ok = ok && ReadLine(fd, reply) && reply == "ok";
  ::close(fd);
  return ok;
}

Result<int> OpenListener(const fs::path& socket_path) {
  ::unlink(socket_path.c_str());  // left by a program that ended without cleaning up
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failf("single instance: socket: {}", ErrnoText());
  if (WithAddress(socket_path, [fd](const sockaddr* a, socklen_t n) { return ::bind(fd, a, n); }) != 0) {
    std::string why = ErrnoText();
    ::close(fd);
    return Failf("single instance: bind {}: {}", socket_path.string(), why);
  }
  ::chmod(socket_path.c_str(), 0600);
  // Starts that arrive before Listen, or while Serve handles another one, wait in this backlog of
  // 16.
  if (::listen(fd, 16) != 0) {
    std::string why = ErrnoText();
    ::close(fd);
    return Failf("single instance: listen {}: {}", socket_path.string(), why);
  }
  return fd;
}

}  // namespace

InstanceLock::InstanceLock(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_fd_(::eventfd(0, EFD_CLOEXEC)),
      socket_path_(std::move(socket_path)) {}

Result<std::variant<std::unique_ptr<InstanceLock>, InstanceLock::Forwarded>> InstanceLock::Acquire(
    const fs::path& folder, std::span<const std::string> args) {
  TAMOR_TRY(MakeFolders(folder, 0755));
  fs::path lock_path = folder / kLockFileName;
  fs::path socket_path = folder / kSocketFileName;
  // The file is never deleted; only the flock on it marks ownership, and the kernel drops that
  // flock when the holder's process ends.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return Failf("single instance: open {}: {}", lock_path.string(), ErrnoText());

  OJson msg = OJson::object();
  msg["args"] = OJson::array();
  for (const auto& a : args) msg["args"].push_back(a);
  char cwd[4096];
  msg["cwd"] = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
  std::string message = DumpJson(msg) + "\n";

  // Retries every 50 ms: the holder may have the lock but no socket bound yet, or may be ending,
  // in which case a later flock succeeds.
  auto deadline = std::chrono::steady_clock::now() + kForwardPatience;
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      auto listen_fd = OpenListener(socket_path);
      if (!listen_fd) {
        ::close(lock_fd);
        return std::unexpected(listen_fd.error());
      }
      return std::unique_ptr<InstanceLock>(new InstanceLock(lock_fd, *listen_fd, socket_path));
    }
    // EWOULDBLOCK means another process holds the lock; any other failure except EINTR ends the
    // attempt.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::string why = ErrnoText();
      ::close(lock_fd);
      return Failf("single instance: lock {}: {}", lock_path.string(), why);
    }
    // The running program may still be opening its socket, or just ending: try both again.
    if (TryForward(socket_path, message)) {
      ::close(lock_fd);
      return Forwarded{};
    }
    // Checked only after an attempt, so a TryForward blocked on its own timeouts can carry the
    // wait past the deadline.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(lock_fd);
      return Failf("single instance: another start holds {} but does not answer on {}", lock_path.string(),
                   socket_path.string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

InstanceLock::~InstanceLock() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  ::close(listen_fd_);
  ::unlink(socket_path_.c_str());
  ::close(wake_fd_);
  ::close(lock_fd_);  // releases the lock; the file stays so no start races on creating it
}

void InstanceLock::Listen(std::function<void(SecondStart)> on_start) {
  // Listen must be called once: assigning to a joinable thread_ terminates the program.
  on_start_ = std::move(on_start);
  thread_ = std::thread([this] { Serve(); });
}

void InstanceLock::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the eventfd means shutdown, and it is checked before a pending connection.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    // Connections from another uid are closed without reading.
    bool same_user = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
    // Each read waits at most 2 s, so a silent peer delays the next connection only briefly.
    SetTimeouts(fd, std::chrono::seconds(2));
    std::string line;
    if (same_user && ReadLine(fd, line)) {
      if (auto msg = ParseJson(line)) {
        SecondStart start;
        ObjectReader r(*msg, "SecondStart");
        r("args", start.args)("cwd", start.working_dir);
        if (r.ok()) {
          // The reply goes out before on_start_ runs, so the second start is released without
          // waiting for the handler; handlers run one at a time on this thread.
          WriteAll(fd, "ok\n");
          if (on_start_) on_start_(std::move(start));
        }
      }
    }
    ::close(fd);
  }
}

}  // namespace tamor::desktop::shell
