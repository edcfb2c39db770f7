// Starting a downloaded installer: only a signed file of the downloads folder reaches the
// launcher, as the elevated command, and the program quits after it; every refusal names
// its check and starts nothing.
#include "desktop/update/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/test_util.h"
#include "desktop/update/test_keys.h"

namespace tamor::desktop::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::TempDir;
using desktop::testing::WriteText;
using ::testing::StartsWith;

// Records the commands it is asked to run and answers a set result.
class FakeLauncher : public Launcher {
 public:
  // Called from the installer's task threads, so the record is kept under a lock; the stop token
  // is ignored.
  Status Run(std::stop_token, const std::vector<std::string>& command) override {
    std::lock_guard lk(mu_);
    commands_.push_back(command);
    return answer_;
  }
  // Lets a test make later runs fail, as when the rights prompt is dismissed.
  void Answer(Status s) {
    std::lock_guard lk(mu_);
    answer_ = std::move(s);
  }
  std::vector<std::vector<std::string>> commands() {
    std::lock_guard lk(mu_);
    return commands_;
  }

 private:
  std::mutex mu_;
  Status answer_ = Ok();
  std::vector<std::vector<std::string>> commands_;
};

class InstallerTest : public ::testing::Test {
 protected:
  // The downloads folder must exist before any Installer resolves it with canonical.
  InstallerTest() {
    fs::create_directories(downloads());
    launcher_ = std::make_shared<FakeLauncher>();
  }

  fs::path downloads() const { return tmp_.path() / "downloads"; }

  // A file with its signature beside it, by the given key.
  fs::path Signed(const fs::path& path, const std::string& body, const testing::TestKeyPair& by) {
    WriteText(path, body);
    fs::path sig = path;
    // This ending must match the suffix the installer looks for, or every signed case would fail
    // as unsigned.
    sig += ".sig";
    WriteText(sig, by.Sign(body));
    return path;
  }

  struct Outcome {
    std::vector<std::string> errors;
    int quits = 0;
    std::chrono::steady_clock::duration quit_after{};
  };
  // Waits for the task before returning, so the hooks, which capture these locals by reference,
  // are never called after return.
  Outcome Install(Installer& installer, const std::string& path) {
    Outcome out;
    std::mutex mu;
    const auto t0 = std::chrono::steady_clock::now();
    auto st = installer.Install(path, {.error = [&](const std::string& text) {
                                         // The hooks run on the installer's thread, hence the
                                         // lock.
                                         std::lock_guard lk(mu);
                                         out.errors.push_back(text);
                                       },
                                       .quit = [&] {
                                         std::lock_guard lk(mu);
                                         ++out.quits;
                                         // Measured from before Install, so it covers the checks
                                         // as well as the quit delay.
                                         out.quit_after = std::chrono::steady_clock::now() - t0;
                                       }});
    EXPECT_TRUE(st) << st.error().message();
    installer.WaitIdle();
    return out;
  }

  TempDir tmp_;
  testing::TestKeyPair publisher_;
  std::shared_ptr<FakeLauncher> launcher_;
};

TEST_F(InstallerTest, ASignedDownloadStartsElevatedAndThenTheProgramQuits) {
  const fs::path file = Signed(downloads() / "LanQuant-3.1.4.run", "#!/bin/sh\necho installing\n", publisher_);
  Installer installer(downloads(), publisher_.PublicKey(), launcher_);
  // The blank padding and the newline show that the path is trimmed before use.
  Outcome out = Install(installer, "  " + file.string() + "\n");
  EXPECT_EQ(out.errors, std::vector<std::string>{});
  // The launcher gets the resolved path, not the one given.
  const std::vector<std::vector<std::string>> want = {{"pkexec", fs::canonical(file).string()}};
  EXPECT_EQ(launcher_->commands(), want);
  EXPECT_EQ(out.quits, 1);
  // The quit follows the 300 ms default delay; the bound leaves 10 ms of slack.
  EXPECT_GE(out.quit_after, 290ms);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Execute rights were added to the download itself.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST_F(InstallerTest, RefusedInstallersNameTheFailedCheckAndStartNothing) {
  testing::TestKeyPair stranger;
  const std::string key = publisher_.PublicKey();
  const fs::path outside = Signed(tmp_.path() / "elsewhere.run", "outside", publisher_);
  // The link lies in the folder but resolves outside it and has a valid signature, so only the
  // folder check can refuse it.
  fs::create_symlink(outside, downloads() / "link.run");
  fs::copy_file(outside.string() + ".sig", downloads() / "link.run.sig");
  Signed(downloads() / "stranger.run", "by someone else", stranger);
  const fs::path tampered = Signed(downloads() / "tampered.run", "original bytes", publisher_);
  // One byte changed after signing.
  WriteText(tampered, "original bytez");
  WriteText(downloads() / "unsigned.run", "no signature");
  WriteText(downloads() / "short.run", "short signature");
  // Ten bytes are too short to be a signature.
  WriteText(downloads() / "short.run.sig", "0123456789");
  fs::create_directories(downloads() / "folder.run");
  const fs::path good = Signed(downloads() / "good.run", "good", publisher_);

  const std::string d = downloads().string();
  struct Case {
    std::string path;
    std::string key;
    std::string want;  // the error's start
  };
  // The cases follow Check's order: placement, readability, file type, then signature and key;
  // only the start of each error is compared, leaving room for the system's text after it.
  const Case cases[] = {
      {outside.string(), key, "installer \"" + outside.string() + "\" is not in the downloads folder"},
      {d + "/../elsewhere.run", key, "installer \"" + d + "/../elsewhere.run\" is not in the downloads folder"},
      {d + "/link.run", key, "installer \"" + d + "/link.run\" is not in the downloads folder"},
      {"downloads/good.run", key, "installer \"downloads/good.run\" is not in the downloads folder"},
      {d + "/nothing.run", key, "installer \"" + d + "/nothing.run\" cannot be read: "},
      {d + "/folder.run", key, "installer \"" + d + "/folder.run\" is not a file"},
      {d + "/unsigned.run", key, "installer signature check failed: read signature " + d + "/unsigned.run.sig: no such file"},
      {d + "/short.run", key, "installer signature check failed: signature " + d + "/short.run.sig is not an Ed25519 signature"},
      {d + "/stranger.run", key, "installer signature check failed: signature does not match the publisher key"},
      {tampered.string(), key, "installer signature check failed: signature does not match the publisher key"},
      {good.string(), "", "installer signature check failed: this build has no publisher key"},
      {good.string(), "bm90IGEga2V5", "installer signature check failed: publisher key is not an Ed25519 public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Installer installer(downloads(), c.key, launcher_);
    Outcome out = Install(installer, c.path);
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_THAT(out.errors[0], StartsWith(c.want));
    EXPECT_EQ(out.quits, 0);
  }
  // None of the refusals reached the shared launcher.
  EXPECT_EQ(launcher_->commands().size(), 0u);

  // A start that fails (the user refused the rights) reports the launcher's text; no quit.
  launcher_->Answer(Fail("the administrator confirmation was dismissed"));
  Installer installer(downloads(), key, launcher_);
  // good.run passes every check above, so this reaches the launcher, whose failure text is passed
  // on unchanged.
  Outcome out = Install(installer, good.string());
  EXPECT_EQ(out.errors, std::vector<std::string>{"the administrator confirmation was dismissed"});
  EXPECT_EQ(out.quits, 0);
  EXPECT_EQ(launcher_->commands().size(), 1u);

  // A blank path fails the call itself.
  auto st = installer.Install(" \t", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "empty installer path");
}

TEST(ProcessLauncher, ReportsHowTheProgramEnded) {
  ProcessLauncher launcher;
  std::stop_source stop;
  // Until the stopper below runs, the token is never triggered, so each of these runs waits for
  // its program to end.
  EXPECT_TRUE(launcher.Run(stop.get_token(), {"true"}));
  auto st = launcher.Run(stop.get_token(), {"sh", "-c", "exit 3"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "sh exited with status 3");
  st = launcher.Run(stop.get_token(), {"lanquant-no-such-program"});
  ASSERT_FALSE(st);
  // The system's error text follows the program name.
  EXPECT_EQ(st.error().message(), "start lanquant-no-such-program: No such file or directory");
  EXPECT_EQ(ElevatedCommand("/d/x.run"), (std::vector<std::string>{"pkexec", "/d/x.run"}));

  // The program's own open files (here one without close-on-exec) stay behind.
  int fd = ::open("/dev/null", O_RDONLY);
  // At least 3, so the descriptor checked is not a standard stream.
  ASSERT_GE(fd, 3);
  // The child shell looks up its own descriptors in /proc/self/fd, so success means this
  // descriptor is not open in the child.
  EXPECT_TRUE(launcher.Run(stop.get_token(), {"sh", "-c", "test ! -e /proc/self/fd/" + std::to_string(fd)}));
  ::close(fd);

  // A stop ends the wait, not the program.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const auto t0 = std::chrono::steady_clock::now();
  // The 3 s sleep outlasts the 100 ms stop, so a return well under 2 s shows that the wait was cut
  // short.
  st = launcher.Run(stop.get_token(), {"sleep", "3"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

}  // namespace
}  // namespace tamor::desktop::update
