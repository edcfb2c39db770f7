/*
 * Runs the probe tool as a separate process against a folder locked here. The tests check that its
 * arguments and working folder arrive through Listen, and that a start after the lock's owner is
 * gone takes the lock itself. They also check that the app reacts to each second start but emits
 * only the trimmed link as an event.
 */
#include "desktop/shell/single_instance.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "desktop/app.h"
#include "desktop/test_util.h"

extern char** environ;

namespace tamor::desktop::shell {
namespace {

using desktop::testing::FakeRuntime;
using desktop::testing::TempDir;

// Runs the probe (a second start in its own process) and returns its exit status.
int RunProbe(const std::filesystem::path& folder, std::vector<std::string> args) {
  std::vector<std::string> argv_s = {LQ_INSTANCE_PROBE, folder.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn runs the path exactly as given, with no PATH search, and passes this process's
  // environment.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A death by signal or a failed wait gives -1, which matches none of the probe's statuses 0, 1
  // or 3.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::unique_ptr<InstanceLock> TakeLock(const std::filesystem::path& folder) {
  auto r = InstanceLock::Acquire(folder, std::vector<std::string>{});
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  // Null when the folder was already held and the empty arguments were forwarded instead.
  if (!r || !std::holds_alternative<std::unique_ptr<InstanceLock>>(*r)) return nullptr;
  return std::move(std::get<std::unique_ptr<InstanceLock>>(*r));
}

TEST(InstanceLock, SecondStartInAnotherProcessHandsOverItsArguments) {
  TempDir tmp;
  auto folder = tmp.path() / "LanQuant";
  auto lock = TakeLock(folder);
  ASSERT_TRUE(lock);
  std::mutex mu;
  std::vector<SecondStart> starts;
  lock->Listen([&](SecondStart s) {
    std::lock_guard l(mu);
    starts.push_back(std::move(s));
  });
  EXPECT_EQ(RunProbe(folder, {"--flag", "lanquant://strategy/42"}), 0);
  EXPECT_EQ(RunProbe(folder, {}), 0);
  std::lock_guard l(mu);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].args, (std::vector<std::string>{"--flag", "lanquant://strategy/42"}));
  EXPECT_FALSE(starts[0].working_dir.empty());
  EXPECT_TRUE(starts[1].args.empty());
}

TEST(InstanceLock, AStartAfterTheProgramEndedRunsItself) {
  TempDir tmp;
  auto folder = tmp.path() / "LanQuant";
  {
    auto lock = TakeLock(folder);
    ASSERT_TRUE(lock);
  }
  EXPECT_EQ(RunProbe(folder, {"x"}), 3);
  // The probe's own lock was destroyed when its main returned, so the socket it opened was removed
  // again.
  EXPECT_FALSE(std::filesystem::exists(folder / kSocketFileName));
}

TEST(InstanceLock, TheRunningProgramShowsItsWindowAndEmitsTheLink) {
  TempDir tmp;
  DataDir data(tmp.path());
  ErrorLog log(data.File("error.log"));
  FakeRuntime runtime;
  App app;
  auto lock = TakeLock(data.path());
  ASSERT_TRUE(lock);
  lock->Listen([&app](SecondStart s) { app.HandleSecondInstanceArgs(s.args); });
  app.Startup(&runtime, data, log, std::make_shared<sqlite::FileKeyStore>(data.path()));
  EXPECT_EQ(app.ConsumePendingDeepLink(), "");  // the page listens from here on

  ASSERT_EQ(RunProbe(data.path(), {"--minimised-elsewhere", " LANQUANT://auth?state=abc "}), 0);
  ASSERT_TRUE(runtime.WaitShown(1));
  // A start without a link still reaches the window, yet adds no event.
  ASSERT_EQ(RunProbe(data.path(), {"--no-link"}), 0);
  ASSERT_TRUE(runtime.WaitShown(2));
  auto events = runtime.events();
  // Only the first start produced an event: the spaces around its link were trimmed and its
  // upper-case scheme kept.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "deeplink");
  EXPECT_EQ(events[0].second, "LANQUANT://auth?state=abc");
}

}  // namespace
}  // namespace tamor::desktop::shell
