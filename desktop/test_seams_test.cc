/*
 * Tests the switch parsing with a map standing in for the environment, once empty and once with
 * every variable set, and checks that the logging launcher writes one line per command and fails
 * when its file cannot be opened.
 */
#include "desktop/test_seams.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "desktop/update/launcher.h"

namespace tamor::desktop {
namespace {

TEST(TestSeams, EachIsOffUnlessItsVariableIsSetAndTheBuildHasThem) {
  std::map<std::string, std::string> env;
  auto read = [&] {
    // Returns null for a name missing from the map, as getenv does for an unset variable; the
    // pointer stays valid because env outlives each read.
    return ReadTestSeams([&](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  };
  TestSeams none = read();
  EXPECT_TRUE(none.save_dir.empty());
  EXPECT_FALSE(none.no_market_store);
  EXPECT_FALSE(none.loopback_webhooks);
  EXPECT_TRUE(none.launch_log.empty());
  EXPECT_TRUE(none.publisher_key.empty());
  EXPECT_EQ(none.monitor_clock_shift_s, 0);

  env = {{"LANQUANT_TEST_SAVE_DIR", "/tmp/exports"},
         {"LANQUANT_TEST_NO_MARKET_STORE", "1"},
         {"LANQUANT_TEST_LOOPBACK_WEBHOOKS", "1"},
         {"LANQUANT_TEST_LAUNCH_LOG", "/tmp/launches.txt"},
         {"LANQUANT_TEST_PUBLISHER_KEY", "MCowBQYDK2VwAyEA"},
         {"LANQUANT_TEST_MONITOR_CLOCK_SHIFT", "-3600"}};
  TestSeams set = read();
#ifdef TAMOR_TEST_SEAMS
  EXPECT_EQ(set.save_dir, "/tmp/exports");
  EXPECT_TRUE(set.no_market_store);
  EXPECT_TRUE(set.loopback_webhooks);
  EXPECT_EQ(set.launch_log, "/tmp/launches.txt");
  EXPECT_EQ(set.publisher_key, "MCowBQYDK2VwAyEA");
  EXPECT_EQ(set.monitor_clock_shift_s, -3600);
  // Values that are set but are not exactly "1", or are not a whole number, must leave the
  // switches at their defaults.
  env = {{"LANQUANT_TEST_NO_MARKET_STORE", "true"}, {"LANQUANT_TEST_LOOPBACK_WEBHOOKS", ""},
         {"LANQUANT_TEST_MONITOR_CLOCK_SHIFT", "90m"}};
  EXPECT_FALSE(read().no_market_store);  // only "1" switches one on
  EXPECT_FALSE(read().loopback_webhooks);
  EXPECT_EQ(read().monitor_clock_shift_s, 0);  // only a whole number of seconds
#else
  EXPECT_TRUE(set.save_dir.empty());
  EXPECT_FALSE(set.no_market_store);
  EXPECT_FALSE(set.loopback_webhooks);
  EXPECT_TRUE(set.launch_log.empty());
  EXPECT_TRUE(set.publisher_key.empty());
  EXPECT_EQ(set.monitor_clock_shift_s, 0);
#endif
}

TEST(TestSeams, TheLaunchLogRecordsEachCommandAsOneLine) {
  // The process id keeps this folder apart from other runs of the test at the same time.
  auto dir = std::filesystem::temp_directory_path() / ("seams-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto launcher = CommandLogLauncher(dir / "launches.txt");
  EXPECT_TRUE(launcher->Run({}, {"pkexec", "/data/downloads/LanQuant 3.run"}));
  EXPECT_TRUE(launcher->Run({}, {"true"}));
  std::ifstream in(dir / "launches.txt");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The space inside the second word is written as it is, not quoted.
  EXPECT_EQ(all, "pkexec /data/downloads/LanQuant 3.run\ntrue\n");
  // The stream cannot create the missing folder, so the open fails and the run reports it.
  EXPECT_FALSE(CommandLogLauncher(dir / "missing" / "log.txt")->Run({}, {"x"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tamor::desktop
