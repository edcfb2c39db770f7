// Test-only switches of the program, for the end-to-end tests of the web application. Each
// is off unless its environment variable is set, and a build without TAMOR_TEST_SEAMS (the
// shipped release build) reads none of them:
//
//   LANQUANT_TEST_SAVE_DIR=<folder>      the browser bridge's save dialog answers
//                                        <folder>/<the suggested file name>, and the desktop
//                                        window saves a download there without asking
//   LANQUANT_TEST_NO_MARKET_STORE=1      the program starts without its local market store
//   LANQUANT_TEST_LOOPBACK_WEBHOOKS=1    robot webhook addresses on 127.0.0.1 are allowed
//   LANQUANT_TEST_LAUNCH_LOG=<file>      installers are not started: each start's command is
//                                        appended to <file> as one line, and counts as run
//   LANQUANT_TEST_PUBLISHER_KEY=<key>    downloaded installers are checked against <key> (the
//                                        form of the build setting) in place of the build's
//   LANQUANT_TEST_MONITOR_CLOCK_SHIFT=<s> the monitors' clock runs <s> seconds (a whole number,
//                                        may be negative) ahead of the system's, so that a test
//                                        can stand outside the A-share session whenever it runs
#pragma once

#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>

namespace tamor::desktop {

struct TestSeams {
  std::filesystem::path save_dir;
  bool no_market_store = false;
  bool loopback_webhooks = false;
  std::filesystem::path launch_log;
  std::string publisher_key;
  int64_t monitor_clock_shift_s = 0;
};

namespace update {
class Launcher;
}

// The program's switches, read from the environment on first use.
const TestSeams& GetTestSeams();

// The switches as the given environment sets them (getenv's contract: null when unset).
TestSeams ReadTestSeams(const std::function<const char*(const char*)>& getenv);

// The launcher of LANQUANT_TEST_LAUNCH_LOG: appends the command, its words joined by spaces,
// as one line to log and answers success.
std::shared_ptr<update::Launcher> CommandLogLauncher(std::filesystem::path log);

}  // namespace tamor::desktop
