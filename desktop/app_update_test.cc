// The update methods through the method table: the check and the download with its progress
// events, with or without an engine, and the installer's refusals as events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/test_util.h"
#include "desktop/update/launcher.h"
#include "tests/fakes/fake_website.h"

namespace tamor::desktop {
namespace {

namespace fs = std::filesystem;
using fakes::FakeWebsite;
using testing::FakeRuntime;
using testing::TempDir;
using ::testing::StartsWith;

// Counts launches instead of starting anything, so the install test can check that no installer
// ever ran.
class RecordingLauncher : public update::Launcher {
 public:
  Status Run(std::stop_token, const std::vector<std::string>&) override {
    ++runs;
    return Ok();
  }
  std::atomic<int> runs{0};
};

class AppUpdateTest : public ::testing::Test {
 protected:
  // data_ and log_ are built from tmp_, so tmp_ must stay declared before them, because members
  // are constructed in declaration order.
  AppUpdateTest() : data_(tmp_.path()), log_(data_.File("error.log")) {}

  void Start(bool with_engine) {
    // A folder created where the user database file belongs keeps the engine from opening, so the
    // app starts without one, as the assertion below confirms.
    if (!with_engine) fs::create_directories(data_.File(kUserDatabaseName));
    app_.UseWebsite(site_.BaseURL());
    app_.UseLauncher(launcher_);
    // The fake runtime records emitted events and quits, which the tests read back.
    app_.Startup(&runtime_, data_, log_, std::make_shared<sqlite::FileKeyStore>(data_.path()));
    ASSERT_EQ(app_.LocalReady(), with_engine);
  }
  shell::Answer Call(const std::string& method, OJson args = OJson::array()) {
    return app_.methods().Call(method, args);
  }
  std::vector<OJson> Events(const std::string& name) { return runtime_.events(name); }

  TempDir tmp_;
  DataDir data_;
  ErrorLog log_;
  FakeWebsite site_;
  FakeRuntime runtime_;
  // The pointer is shared with the app, so the test keeps a handle on the run count after handing
  // it over.
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
  App app_;
};

// Without Startup there is no update service or installer, so all three methods refuse with the
// same message before using their arguments.
TEST_F(AppUpdateTest, BeforeStartupThereIsNoUpdateService) {
  const std::pair<const char*, const char*> calls[] = {
      {"CheckUpdate", "[]"}, {"DownloadUpdate", R"(["http://127.0.0.1:1/a.run"])"}, {"InstallUpdate", R"(["/x"])"}};
  for (const auto& [method, args] : calls) {
    auto got = Call(method, OJson::parse(args));
    ASSERT_FALSE(got) << method;
    EXPECT_EQ(got.error().message(), "update service not initialized") << method;
  }
}

TEST_F(AppUpdateTest, WithoutAnEngineTheCheckAndTheDownloadWorkWithProgressEvents) {
  Start(false);
  // The expected progress below follows from this 70000-byte body read in 32768-byte steps: 32768,
  // then 65536, then the last 4464 bytes for 70000.
  const std::string body(70000, 'x');
  site_.ServeDownload("/dl/LanQuant-3.1.4.run", {.body = body, .signature = std::string(64, 's')});
  site_.ServeCheckUpdate(Json{{"has_update", true},
                              {"data", Json{{"version", "3.1.4"}, {"download_url", site_.server().URL("/dl/LanQuant-3.1.4.run")}}}});

  auto info = Call("CheckUpdate");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->at("has_update"), true);
  EXPECT_EQ(info->at("version"), "3.1.4");
  const std::string url = info->at("download_url");

  auto path = Call("DownloadUpdate", OJson::array({url}));
  ASSERT_TRUE(path) << path.error().message();
  // The file lands in the data folder's downloads subfolder under the last segment of the URL.
  EXPECT_EQ(*path, (data_.path() / "downloads" / "LanQuant-3.1.4.run").string());
  EXPECT_EQ(testing::ReadText(path->get<std::string>()), body);
  EXPECT_EQ(Events("update:download_progress"),
            (std::vector<OJson>{OJson::parse(R"({"downloaded":32768,"total":70000})"),
                                OJson::parse(R"({"downloaded":65536,"total":70000})"),
                                OJson::parse(R"({"downloaded":70000,"total":70000})")}));

  // A path the site does not serve answers 404, which the download returns as a failed call.
  auto failed = Call("DownloadUpdate", OJson::array({site_.server().URL("/dl/none.run")}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "download failed: HTTP 404");
}

TEST_F(AppUpdateTest, InstallAnswersAtOnceAndReportsRefusalsAsEvents) {
  Start(true);
  fs::create_directories(data_.File("downloads"));
  // A downloaded installer with a signature file beside it, so the second case gets past the
  // folder check and fails only at the signature.
  testing::WriteText(data_.File("downloads") / "LanQuant-3.1.4.run", "bytes");
  testing::WriteText(data_.File("downloads") / "LanQuant-3.1.4.run.sig", std::string(64, 's'));
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"/etc/hostname", "installer \"/etc/hostname\" is not in the downloads folder"},
      // The test build has no publisher key: nothing downloaded is ever started.
      {(data_.File("downloads") / "LanQuant-3.1.4.run").string(),
       "installer signature check failed: this build has no publisher key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t before = Events("update:install_error").size();
    // The call answers null at once; the verdict arrives later as an update:install_error event,
    // hence the polling below.
    auto got = Call("InstallUpdate", OJson::array({c.path}));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, OJson(nullptr));
    // Waits up to 500 × 10 ms = 5 seconds for one new event, counted from the size taken before
    // the call so an earlier case's event is not mistaken for this one's.
    for (int i = 0; i < 500 && Events("update:install_error").size() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto errors = Events("update:install_error");
    ASSERT_EQ(errors.size(), before + 1);
    EXPECT_EQ(errors.back(), OJson(c.want));
  }
  // Neither refusal reached the launcher or asked the runtime to quit.
  EXPECT_EQ(launcher_->runs.load(), 0);
  EXPECT_EQ(runtime_.quits(), 0);

  // A blank path is refused at once, as a failed call rather than an event.
  auto blank = Call("InstallUpdate", OJson::array({"  "}));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "empty installer path");
}

}  // namespace
}  // namespace tamor::desktop
