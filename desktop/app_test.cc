/*
 * Tests the App shell over a fake runtime and a temporary data folder. Covered are the start of
 * the engine and market store, the fallbacks when either cannot open or when the settings file is
 * unreadable, the method table's calling errors, deep links from a second start, and the three
 * save dialogs. Every test except SaveDialogsNeedTheWindow calls Start first. That test calls
 * none, so it sees "app not ready". Dialog answers are queued on the fake runtime, and the dialogs
 * it was shown are read back to check titles, names, folders and filters.
 */
#include "desktop/app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/test_util.h"
#include "engine/localengine/engine.h"

namespace tamor::desktop {
namespace {

using testing::FakeRuntime;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;
namespace fs = std::filesystem;

class AppTest : public ::testing::Test {
 protected:
  // data_ and its error.log sit in the temporary folder. Nothing starts until Start, so a test can
  // first place files that block the start.
  AppTest() : data_(tmp_.path()), log_(data_.File("error.log")) {}

  void Start() {
    // Secrets go to a file key store in the data folder.
    app_.Startup(&runtime_, data_, log_, std::make_shared<sqlite::FileKeyStore>(data_.path()));
  }
  shell::Answer Call(const std::string& method, OJson args = OJson::array()) {
    return app_.methods().Call(method, args);
  }
  // The data URL of a tiny file: "PNG!" in Base64.
  static constexpr const char* kImage = "data:image/png;base64,UE5HIQ==";

  TempDir tmp_;
  DataDir data_;
  ErrorLog log_;
  FakeRuntime runtime_;
  App app_;
};

TEST_F(AppTest, StartsTheEngineOnTheUserDatabase) {
  Start();
  EXPECT_EQ(*Call("LocalReady"), true);
  ASSERT_TRUE(app_.RequireEngine());
  // Startup creates the user database in the data folder.
  EXPECT_TRUE(fs::exists(data_.File("tamor-local.db")));
}

TEST_F(AppTest, StartsTheEngineWithTheMarketStoreInTheDataFolder) {
  Start();
  auto engine = app_.RequireEngine();
  ASSERT_TRUE(engine);
  ASSERT_NE((*engine)->MarketDB(), nullptr);
  EXPECT_TRUE((*engine)->RequireMarketDB());
  // Each of the three market files is created in the data folder.
  EXPECT_TRUE(fs::exists(data_.File("tamor-market.db")));
  EXPECT_TRUE(fs::exists(data_.File("tamor-market-minute.db")));
  EXPECT_TRUE(fs::exists(data_.File("tamor-market-hourly.db")));
}

TEST_F(AppTest, AMarketStoreThatCannotOpenIsLoggedAndTheEngineRunsWithoutIt) {
  // A folder in place of the market file makes opening it fail. The failure is logged, and the
  // engine runs with MarketDB null.
  fs::create_directories(data_.File("tamor-market.db"));
  Start();
  std::string log = ReadText(data_.File("error.log"));
  EXPECT_NE(log.find(" market store init: open market store: "), std::string::npos) << log;
  auto engine = app_.RequireEngine();
  ASSERT_TRUE(engine);
  EXPECT_EQ((*engine)->MarketDB(), nullptr);
  EXPECT_EQ((*engine)->RequireMarketDB().error().message(), "market database not initialized");
}

TEST_F(AppTest, WithoutAnEngineTheShellStillAnswers) {
  // A user database that cannot be opened: a folder stands where the file should be.
  fs::create_directories(data_.File("tamor-local.db"));
  Start();
  std::string log = ReadText(data_.File("error.log"));
  EXPECT_NE(log.find(" local engine init: "), std::string::npos) << log;
  // Configuration and version answers come from the shell, so they work without an engine.
  EXPECT_EQ(Call("GetConfig")->at("language"), "zh");
  EXPECT_EQ(*Call("GetAppInfo"), OJson::parse(R"({"version": "3.1.3", "version_code": 313, "build": "2026.10.23"})"));
  EXPECT_EQ(*Call("GetVersion"), "3.1.3");
  EXPECT_EQ(*Call("LocalReady"), false);
  auto engine = app_.RequireEngine();
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().message(), "local engine not initialized");
}

TEST_F(AppTest, UnreadableSettingsAreLoggedAndTheDefaultsStay) {
  fs::create_directories(data_.path());
  WriteText(data_.File("config.json"), "not json");
  Start();
  // The parse error is logged, and the defaults (theme "light") are kept.
  EXPECT_NE(ReadText(data_.File("error.log")).find(" load config: invalid json"), std::string::npos);
  EXPECT_EQ(Call("GetConfig")->at("theme"), "light");
}

TEST_F(AppTest, SaveConfigReplacesTheWholeRecord) {
  Start();
  ASSERT_TRUE(Call("SaveConfig", OJson::parse(R"([{"language": "en", "ai_api_key": "sk-1"}])")));
  EXPECT_EQ(Call("GetConfig")->at("ai_api_key"), "sk-1");
  // A record without the token clears it, and keys it lacks fall to their zero value.
  ASSERT_TRUE(Call("SaveConfig", OJson::parse(R"([{"language": "en", "chart_analysis": {"b": 1, "a": 2}}])")));
  OJson got = *Call("GetConfig");
  EXPECT_EQ(got.at("ai_api_key"), "");
  EXPECT_EQ(got.at("theme"), "");
  // Nested keys keep the order they were given in, "b" before "a".
  EXPECT_EQ(got.at("chart_analysis").dump(), R"({"b":1,"a":2})");

  auto bad = Call("SaveConfig", OJson::parse(R"([{"theme": 5}])"));
  ASSERT_FALSE(bad);
  // A type error names the field as Config.theme.
  EXPECT_NE(bad.error().message().find("Config.theme"), std::string::npos) << bad.error().message();
}

TEST_F(AppTest, CallingConventionErrors) {
  Start();
  auto unknown = Call("NoSuchMethod");
  ASSERT_FALSE(unknown);
  // Three calling errors: an unknown name, the wrong number of arguments, and an argument of the
  // wrong type named by method and index.
  EXPECT_EQ(unknown.error().message(), "unknown method \"NoSuchMethod\"");
  auto extra = Call("GetVersion", OJson::parse("[1]"));
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message(), "GetVersion takes 0 arguments, got 1");
  auto wrong = Call("SaveTextAs", OJson::parse("[3, \"x\"]"));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("SaveTextAs.arg0"), std::string::npos) << wrong.error().message();
}

TEST_F(AppTest, SecondStartBeforeStartUpKeepsItsLinkPending) {
  // The link is padded with spaces and stands among other arguments.
  std::vector<std::string> args = {"--x", " lanquant://strategy/9 "};
  app_.HandleSecondInstanceArgs(args);
  Start();
  // No window was shown before startup, and Startup shows none itself.
  EXPECT_EQ(runtime_.shown(), 0);
  // The link is returned trimmed, and only once; the second call gets "".
  EXPECT_EQ(*Call("ConsumePendingDeepLink"), "lanquant://strategy/9");
  EXPECT_EQ(*Call("ConsumePendingDeepLink"), "");
}

TEST_F(AppTest, SecondStartBringsTheWindowUpAndHandsOnItsLink) {
  Start();
  std::vector<std::string> with_link = {"lanquant://auth?state=s1"};
  std::vector<std::string> without = {"--flag"};
  // The page has not asked for links yet: the window comes up, the link waits.
  app_.HandleSecondInstanceArgs(with_link);
  // The window is shown on every second start, with or without a link, which makes 3 after three
  // calls.
  EXPECT_EQ(runtime_.shown(), 1);
  EXPECT_TRUE(runtime_.events().empty());
  EXPECT_EQ(*Call("ConsumePendingDeepLink"), "lanquant://auth?state=s1");

  // Once the page has taken a pending link, later links arrive as a "deeplink" event. Arguments
  // without a link send no event.
  app_.HandleSecondInstanceArgs(with_link);
  app_.HandleSecondInstanceArgs(without);
  EXPECT_EQ(runtime_.shown(), 3);
  auto events = runtime_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "deeplink");
  EXPECT_EQ(events[0].second, "lanquant://auth?state=s1");
}

TEST_F(AppTest, SaveDialogsNeedTheWindow) {
  // Without Start there is no runtime, so each save fails before any dialog.
  const std::pair<const char*, OJson> calls[] = {
      {"SaveTextAs", OJson::array({"a.csv", "t"})},
      {"SaveImageAs", OJson::array({"a.png", kImage})},
      {"SaveReportToFile", OJson::array({"# r", kImage, "r.md"})},
  };
  for (const auto& [method, args] : calls) {
    auto r = Call(method, args);
    ASSERT_FALSE(r) << method;
    EXPECT_EQ(r.error().message(), "app not ready") << method;
  }
}

TEST_F(AppTest, SaveTextAsWritesTheTextWhereTheUserChose) {
  Start();
  fs::path target = tmp_.path() / "out.csv";
  runtime_.SetDialogAnswer(target.string());
  // An empty default name proposes "export.txt", and the text is written byte for byte.
  EXPECT_EQ(*Call("SaveTextAs", OJson::parse(R"(["", "a,b\n1,2\n"])")), target.string());
  EXPECT_EQ(ReadText(target), "a,b\n1,2\n");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The lambda reads the umask by setting it to 0 and restoring it; the file mode is 0644 less
  // that mask.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  auto d = runtime_.dialogs().at(0);
  EXPECT_EQ(d.title, "保存文件");
  EXPECT_EQ(d.default_name, "export.txt");
  ASSERT_EQ(d.filters.size(), 2u);
  EXPECT_EQ(d.filters[0].name, "CSV (*.csv)");
  EXPECT_EQ(d.filters[1].pattern, "*.*");

  runtime_.SetDialogAnswer("");  // cancelled: no path, no error
  EXPECT_EQ(*Call("SaveTextAs", OJson::parse(R"(["x.csv", "t"])")), "");
}

TEST_F(AppTest, SaveImageAsAppendsPngUnlessPresentInAnyCase) {
  Start();
  struct Case {
    const char* chosen;
    const char* written;
  };
  // A ".png" in any case is kept. Any other ending is not replaced, so "shot.jpg" becomes
  // "shot.jpg.png".
  const Case cases[] = {{"SHOT.PNG", "SHOT.PNG"}, {"shot", "shot.png"}, {"shot.jpg", "shot.jpg.png"}};
  for (const Case& c : cases) {
    runtime_.SetDialogAnswer((tmp_.path() / c.chosen).string());
    auto r = Call("SaveImageAs", OJson::array({"", kImage}));
    ASSERT_TRUE(r) << c.chosen;
    EXPECT_EQ(*r, (tmp_.path() / c.written).string());
    EXPECT_EQ(ReadText(tmp_.path() / c.written), "PNG!") << c.chosen;
  }
  EXPECT_EQ(runtime_.dialogs().at(0).default_name, "lanquant-score.png");
  EXPECT_EQ(runtime_.dialogs().at(0).title, "另存为");

  runtime_.SetDialogAnswer((tmp_.path() / "broken").string());
  // "@@@" is not Base64, so the call fails after the dialog and no "broken.png" is created.
  auto bad = Call("SaveImageAs", OJson::array({"", "data:image/png;base64,@@@"}));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("illegal base64"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp_.path() / "broken.png"));
  // No comma: the whole text is the picture.
  runtime_.SetDialogAnswer((tmp_.path() / "plain.png").string());
  ASSERT_TRUE(Call("SaveImageAs", OJson::array({"", "UE5HIQ=="})));
  EXPECT_EQ(ReadText(tmp_.path() / "plain.png"), "PNG!");
}

// The user picks "chart" over an existing chart.png: the dialog only confirmed "chart", so it
// opens again in the same folder with chart.png proposed; the file is replaced only once the
// user confirms chart.png itself (the dialog then asks before replacing it).
TEST_F(AppTest, SaveImageAsReasksBeforeReplacingTheFileWithPngAdded) {
  Start();
  WriteText(tmp_.path() / "chart.png", "OLD");
  const std::string dir = tmp_.path().string() + "/";
  const std::string chart = dir + "chart";
  {
    // Cancelled the second time: nothing written, the old file kept.
    runtime_.QueueDialogAnswers({chart, ""});
    // The first dialog proposes the given name with no folder. The second opens in the chosen
    // folder and proposes "chart.png".
    auto r = Call("SaveImageAs", OJson::array({"chart-1d.png", kImage}));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "");
    EXPECT_EQ(ReadText(tmp_.path() / "chart.png"), "OLD");
    const auto d = runtime_.dialogs();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].default_name, "chart-1d.png");
    EXPECT_EQ(d[0].default_folder, "");
    EXPECT_EQ(d[1].default_name, "chart.png");
    EXPECT_EQ(d[1].default_folder, dir);
    EXPECT_EQ(d[1].title, "另存为");
    EXPECT_EQ(d[1].filters.at(0).pattern, "*.png");
  }
  {
    // "chart" again, then chart.png confirmed: that file is replaced.
    runtime_.QueueDialogAnswers({chart, chart, dir + "chart.png"});
    auto r = Call("SaveImageAs", OJson::array({"", kImage}));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, dir + "chart.png");
    EXPECT_EQ(ReadText(tmp_.path() / "chart.png"), "PNG!");
    EXPECT_EQ(runtime_.dialogs().size(), 5u);
  }
  {
    // Without an existing file the ".png" is simply added.
    runtime_.QueueDialogAnswers({dir + "fresh"});
    // With no file in the way, one dialog is enough, making 6 in all.
    auto r = Call("SaveImageAs", OJson::array({"", kImage}));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, dir + "fresh.png");
    EXPECT_EQ(runtime_.dialogs().size(), 6u);
  }
}

TEST_F(AppTest, SaveReportWritesTheChartBesideTheReport) {
  Start();
  const std::string md = "# R\n![chart]({CHART_FILENAME})\nagain {CHART_FILENAME}\n";
  // With "report.md" or with "report" chosen, the stem is "report" either way, so the chart is
  // report_chart.png beside the report.
  for (const char* chosen : {"report.md", "report"}) {
    fs::path dir = tmp_.path() / chosen;
    fs::create_directories(dir);
    fs::path target = dir / chosen;
    runtime_.SetDialogAnswer(target.string());
    ASSERT_TRUE(Call("SaveReportToFile", OJson::array({md, kImage, "report.md"}))) << chosen;
    EXPECT_EQ(ReadText(dir / "report_chart.png"), "PNG!") << chosen;
    // Only the first placeholder is replaced.
    EXPECT_EQ(ReadText(target), "# R\n![chart](./report_chart.png)\nagain {CHART_FILENAME}\n") << chosen;
  }
  // A chart that does not decode is left out without error.
  fs::path target = tmp_.path() / "nochart.md";
  runtime_.SetDialogAnswer(target.string());
  // "%%" after the comma does not decode, so the report is written unchanged and no chart file is
  // made.
  ASSERT_TRUE(Call("SaveReportToFile", OJson::array({md, "data:,%%", "r.md"})));
  EXPECT_EQ(ReadText(target), md);
  EXPECT_FALSE(fs::exists(tmp_.path() / "nochart_chart.png"));
  auto d = runtime_.dialogs().back();
  // The given default name is passed to the dialog, with the Markdown filter first.
  EXPECT_EQ(d.default_name, "r.md");
  EXPECT_EQ(d.filters.at(0).name, "Markdown (*.md)");
}

}  // namespace
}  // namespace tamor::desktop
