// Starting a program with elevated rights, behind an interface so tests record the command
// instead of running it.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "engine/common/error.h"

namespace tamor::desktop::update {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Runs command (the program first, looked up in PATH) and waits until it ends; fails with a
  // text saying why it did not run to a clean end. A stop request stops the wait (the program
  // runs on) and fails with "stopped".
  virtual Status Run(std::stop_token stop, const std::vector<std::string>& command) = 0;
};

// The command that starts an installer as administrator on this system: pkexec asks the user
// to confirm, then runs the file.
std::vector<std::string> ElevatedCommand(const std::string& installer);

// Starts the command in a session of its own, so it outlives this program. For pkexec, exit
// status 126 means the user dismissed the dialog and 127 that the rights were refused or the
// file could not be started; any other status is the installer's own.
class ProcessLauncher final : public Launcher {
 public:
  Status Run(std::stop_token stop, const std::vector<std::string>& command) override;
};

}  // namespace tamor::desktop::update
