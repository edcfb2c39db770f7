/*
 * Tests the order in which UserConfigDir picks a folder and the one-time move of the legacy data
 * folder. Each braced block sets its environment variables through ScopedEnv for that block only.
 * The move test builds a temporary configuration folder holding the legacy folder, then runs the
 * move twice.
 */
#include "desktop/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "desktop/test_util.h"
#include "engine/testing/scoped_env.h"

namespace tamor::desktop {
namespace {

using testing::ReadText;
using testing::TempDir;
using testing::WriteText;
namespace fs = std::filesystem;

using tamor::testing::ScopedEnv;

TEST(UserConfigDir, XdgThenHomeAndNeverARelativePath) {
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/x/conf");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(UserConfigDir().value(), fs::path("/x/conf"));
  }
  {
    // A relative XDG value is skipped, so HOME decides: "/home/u" gives "/home/u/.config".
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/conf");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(UserConfigDir().value(), fs::path("/home/u/.config"));
  }
  {
    // With XDG unset and HOME empty, neither gives an absolute path, so the call fails; only a
    // fragment of the message is checked.
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", "");
    auto r = UserConfigDir();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("configuration folder"), std::string::npos);
  }
}

TEST(MigrateLegacyDataDir, MovesTheLegacyFolderOnlyWhenTheDataFolderIsMissing) {
  TempDir tmp;
  DataDir data(tmp.path());
  fs::path legacy = tmp.path() / "Sorrelwick";
  // The nested folder shows that the whole tree moves, not just the top-level files.
  fs::create_directories(legacy / "downloads");
  WriteText(legacy / "tamor-local.db", "db");
  WriteText(legacy / "downloads" / "setup.exe", "bin");
  std::vector<std::string> logged;
  auto log = [&](const std::string& s) { logged.push_back(s); };

  MigrateLegacyDataDir(data, log);
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(ReadText(data.File("tamor-local.db")), "db");
  EXPECT_EQ(ReadText(data.path() / "downloads" / "setup.exe"), "bin");

  // Both present: nothing moves, nothing merges.
  fs::create_directories(legacy);
  WriteText(legacy / "config.json", "{}");
  MigrateLegacyDataDir(data, log);
  EXPECT_TRUE(fs::exists(legacy / "config.json"));
  EXPECT_FALSE(fs::exists(data.File("config.json")));
  // Neither call attempted a rename, so nothing was logged.
  EXPECT_TRUE(logged.empty());
}

}  // namespace
}  // namespace tamor::desktop
