/*
 * Reads the test switches from environment variables and supplies a launcher that logs commands
 * instead of running them. ReadTestSeams parses through any getenv-like function, so tests can
 * feed it a map, while GetTestSeams applies it once to the real environment. Without
 * TAMOR_TEST_SEAMS the parsing is compiled out and every switch keeps its default.
 */
#include "desktop/test_seams.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>

#include "desktop/update/launcher.h"

namespace tamor::desktop {

TestSeams ReadTestSeams([[maybe_unused]] const std::function<const char*(const char*)>& getenv) {
  TestSeams seams;
#ifdef TAMOR_TEST_SEAMS
  auto value = [&](const char* name) -> std::string_view {
    const char* v = getenv(name);
    return v == nullptr ? std::string_view() : std::string_view(v);
  };
  seams.save_dir = std::filesystem::path(value("LANQUANT_TEST_SAVE_DIR"));
  seams.no_market_store = value("LANQUANT_TEST_NO_MARKET_STORE") == "1";
  seams.loopback_webhooks = value("LANQUANT_TEST_LOOPBACK_WEBHOOKS") == "1";
  seams.launch_log = std::filesystem::path(value("LANQUANT_TEST_LAUNCH_LOG"));
  seams.publisher_key = std::string(value("LANQUANT_TEST_PUBLISHER_KEY"));
  // Anything but a whole number leaves the clock alone.
  const std::string_view shift = value("LANQUANT_TEST_MONITOR_CLOCK_SHIFT");
  int64_t s = 0;
  // Only a full parse is taken: "-3600" gives -3600, but "90m" stops at "m", and an empty value, a
  // leading "+" or a number outside int64_t fails, each leaving the shift at 0.
  const auto [end, ec] = std::from_chars(shift.data(), shift.data() + shift.size(), s);
  if (ec == std::errc() && end == shift.data() + shift.size()) seams.monitor_clock_shift_s = s;
#endif
  return seams;
}

const TestSeams& GetTestSeams() {
  // Built once on the first call, even with concurrent callers; later changes to the environment
  // are not seen.
  static const TestSeams seams = ReadTestSeams([](const char* name) { return std::getenv(name); });
  return seams;
}

namespace {

class LogLauncher final : public update::Launcher {
 public:
  explicit LogLauncher(std::filesystem::path log) : log_(std::move(log)) {}
  Status Run(std::stop_token, const std::vector<std::string>& command) override {
    std::string line;
    for (const std::string& word : command) line += (line.empty() ? "" : " ") + word;
    std::lock_guard lk(mu_);
    std::ofstream out(log_, std::ios::app);
    out << line << '\n';
    out.flush();
    // Tested after the flush, so a file that could not be opened, as in a missing folder, reports
    // an error as well as a failed write.
    if (!out) return Failf("write {}", log_.string());
    return Ok();
  }

 private:
  const std::filesystem::path log_;
  std::mutex mu_;
};

}  // namespace

std::shared_ptr<update::Launcher> CommandLogLauncher(std::filesystem::path log) {
  return std::make_shared<LogLauncher>(std::move(log));
}

}  // namespace tamor::desktop
