// Test-only switches of the program, for the end-to-end tests of the web application. Each
// is off unless its environment variable is set, and a build without TAMOR_TEST_SEAMS (the
// shipped release build) reads none of them:
//
//   LANQUANT_TEST_SAVE_DIR=<folder>      the browser bridge's save dialog answers
//                                        <folder>/<the suggested file name>
//   LANQUANT_TEST_NO_MARKET_STORE=1      the program starts without its local market store
//   LANQUANT_TEST_LOOPBACK_WEBHOOKS=1    robot webhook addresses on 127.0.0.1 are allowed
#pragma once

#include <filesystem>
#include <functional>

namespace tamor::desktop {

struct TestSeams {
  std::filesystem::path save_dir;
  bool no_market_store = false;
  bool loopback_webhooks = false;
};

// The program's switches, read from the environment on first use.
const TestSeams& GetTestSeams();

// The switches as the given environment sets them (getenv's contract: null when unset).
TestSeams ReadTestSeams(const std::function<const char*(const char*)>& getenv);

}  // namespace tamor::desktop
