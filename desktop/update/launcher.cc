/*
 * Starts a command in a session of its own and waits for it, turning how it ended into a Status.
 * Run builds a null-terminated argv from the command, spawns it so that it inherits only
 * descriptors 0 to 2, then polls every 50 ms so that a stop request can end the wait.
 * ElevatedCommand builds the pkexec form, whose statuses 126 and 127 Run maps to messages of their
 * own. Any other non-zero status is reported under the installer's name.
 */
#include "desktop/update/launcher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace tamor::desktop::update {

std::vector<std::string> ElevatedCommand(const std::string& installer) { return {"pkexec", installer}; }

Status ProcessLauncher::Run(std::stop_token stop, const std::vector<std::string>& command) {
  if (command.empty()) return Fail("nothing to start");
  std::vector<char*> argv;
  // argv points into command's own strings, so command must stay unchanged until posix_spawnp has
  // returned; the trailing nullptr ends the list as exec requires.
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // SETSID detaches the child from this program's session and terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // Only the standard streams go along: the program's sockets and the single-instance lock
  // must not live on in an installer running as administrator.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Failf("start {}: {}", command[0], std::strerror(rc));

  int status = 0;
  for (;;) {
    // WNOHANG keeps the poll from blocking, so the stop token is checked between polls.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return Failf("wait for {}: {}", command[0], std::strerror(errno));
    if (stop.stop_requested()) return Fail("stopped");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (WIFSIGNALED(status)) return Failf("{} ended by signal {}", command[0], WTERMSIG(status));
  // -1 covers a status that is neither a normal exit nor a signal.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 0) return Ok();
  if (command[0] == "pkexec" && code == 126) return Fail("the administrator confirmation was dismissed");
  if (command[0] == "pkexec" && code == 127) return Fail("administrator rights were refused or the installer could not start");
  // Through pkexec the status is the installer's own.
  return Failf("{} exited with status {}", command[0] == "pkexec" && command.size() > 1 ? command.back() : command[0],
               code);
}

}  // namespace tamor::desktop::update
