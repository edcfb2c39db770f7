/*
 * Tests the config Service end to end: it loads a JSON record over the defaults, saves the whole
 * record atomically, patches single keys, refuses files and records above the size and depth
 * limits, and protects the AI token through a ProtectedStore. Each test works in its own temporary
 * folder. The config file sits in a subfolder that does not exist until the first save, and a
 * file-backed key store sits in a sibling "keys" folder. A second Service over the same paths
 * plays the part of the next program start. The tests read the written text back to check exact
 * layout, file modes and leftover temporary files.
 */
#include "desktop/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "desktop/test_util.h"

namespace tamor::desktop::config {
namespace {

using testing::ReadText;
using testing::TempDir;
using testing::WriteText;
namespace fs = std::filesystem;

// A keyring stand-in that counts what it keeps, so a test sees items made and released.
class CountingKeyring : public sqlite::ProtectedStore {
 public:
  // Each call makes a fresh reference, the keyring marker followed by a running count, so the
  // first secret is kept under marker plus "1"; the slot name is ignored.
  Result<std::string> Protect(std::string_view, std::string_view secret) override {
    std::string ref = std::string(sqlite::kKeyringMarker) + std::to_string(++made);
    items[ref] = std::string(secret);
    return ref;
  }
  // An unknown reference fails, just as a keyring item that has gone missing would.
  Result<std::string> Reveal(std::string_view, std::string_view stored) override {
    auto it = items.find(std::string(stored));
    if (it == items.end()) return Fail("protected value is missing from the keyring");
    return it->second;
  }
  // Erasing a reference that is not there changes nothing and still answers Ok.
  Status Discard(std::string_view stored) override {
    items.erase(std::string(stored));
    return Ok();
  }
  // made counts every Protect call and never goes down; items holds only the entries not yet
  // discarded, so its size shows what is still kept.
  int made = 0;
  std::map<std::string, std::string> items;
};

class ConfigTest : public ::testing::Test {
 protected:
  fs::path File() const { return dir_.path() / "LanQuant" / kFileName; }
  // Every call gives an independent service over the same file and the same key folder, so what
  // one service wrote is what the next one loads.
  std::unique_ptr<Service> NewService() {
    return std::make_unique<Service>(File(), std::make_shared<sqlite::FileKeyStore>(dir_.path() / "keys"));
  }
  TempDir dir_;
};

TEST_F(ConfigTest, MissingFileGivesDefaultsAndFirstSaveCreatesFolderAndFile) {
  auto svc = NewService();
  ASSERT_TRUE(svc->Load());
  Config c = svc->Get();
  EXPECT_EQ(c.language, "zh");
  EXPECT_EQ(c.theme, "light");
  EXPECT_EQ(c, Defaults());
  // Loading a missing file only yields the defaults; neither the folder nor the file is created
  // until a save.
  EXPECT_FALSE(fs::exists(File().parent_path()));

  c.proxy_url = "http://127.0.0.1:7890";
  ASSERT_TRUE(svc->Save(c));
  // The record written whole, two-space indent, empty optional keys left out.
  EXPECT_EQ(ReadText(File()),
            "{\n"
            "  \"language\": \"zh\",\n"
            "  \"theme\": \"light\",\n"
            "  \"ai_api_key\": \"\",\n"
            "  \"proxy_url\": \"http://127.0.0.1:7890\",\n"
            "  \"welcome_dismissed\": false,\n"
            "  \"demo_strategies_seeded\": false\n"
            "}");
  // The file is written with mode 0644, and the folder with 0755 less the process umask.
  struct stat st;
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(File().parent_path().c_str(), &st), 0);
  // umask can only be read by setting it, so the mask is swapped out and put straight back.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
}

TEST_F(ConfigTest, LoadDecodesOverTheDefaults) {
  struct Case {
    const char* file;
    const char* language;
    const char* theme;
    const char* proxy;
  };
  // Key lookup ignores case ("Language", "THEME"), and a null value keeps the default; keys the
  // file leaves out also keep their defaults.
  const Case cases[] = {
      {R"({"proxy_url": "socks5://127.0.0.1:1080"})", "zh", "light", "socks5://127.0.0.1:1080"},
      {R"({"theme": "dark"})", "zh", "dark", ""},
      {R"({"Language": "en", "THEME": "dark"})", "en", "dark", ""},  // keys match in any case
      {R"({"language": null})", "zh", "light", ""},                  // null leaves the value
  };
  for (const Case& c : cases) {
    // Each case rewrites the file and loads it with a fresh service, so no case sees the record of
    // the one before it.
    fs::create_directories(File().parent_path());
    WriteText(File(), c.file);
    auto svc = NewService();
    ASSERT_TRUE(svc->Load()) << c.file;
    Config got = svc->Get();
    EXPECT_EQ(got.language, c.language) << c.file;
    EXPECT_EQ(got.theme, c.theme) << c.file;
    EXPECT_EQ(got.proxy_url, c.proxy) << c.file;
  }
}

TEST_F(ConfigTest, BadFileIsReportedAndTheDefaultsStay) {
  fs::create_directories(File().parent_path());
  WriteText(File(), "{\"language\": \"en\", ");
  auto svc = NewService();
  auto r = svc->Load();
  ASSERT_FALSE(r);
  // Truncated JSON is reported as invalid JSON, and none of its keys is applied.
  EXPECT_NE(r.error().message().find("invalid json"), std::string::npos) << r.error().message();
  EXPECT_EQ(svc->Get(), Defaults());

  // A wrong type names its key; what was decoded before it stays applied.
  WriteText(File(), R"({"language": "en", "welcome_dismissed": "yes", "theme": "dark"})");
  // Decoding stops at the key with the wrong type and names it as "Config.welcome_dismissed";
  // "language", decoded before that key, is kept.
  svc = NewService();
  r = svc->Load();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("Config.welcome_dismissed"), std::string::npos) << r.error().message();
  EXPECT_EQ(svc->Get().language, "en");
}

TEST_F(ConfigTest, OversizedOrTooDeepFilesAreRefusedAndTheDefaultsStay) {
  fs::create_directories(File().parent_path());
  // 40000 nested arrays far exceed the 256-level limit; the huge file holds kMaxFileBytes
  // characters plus the JSON around them, so it goes just past the 4194304-byte limit.
  const std::string deep = std::string(40000, '[') + std::string(40000, ']');
  const std::string huge = R"({"language": "en", "proxy_url": ")" + std::string(kMaxFileBytes, 'x') + "\"}";
  struct Case {
    std::string text;
    std::string error;
  };
  for (const Case& c : {Case{R"({"language": "en", "chart_analysis": )" + deep + "}", "nested deeper than 256 levels"},
                        Case{huge, "larger than 4194304 bytes"}}) {
    WriteText(File(), c.text);
    auto svc = NewService();
    auto r = svc->Load();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    // Both files begin with "language": "en", yet the defaults stay whole, so these refusals come
    // before any key is applied.
    EXPECT_EQ(svc->Get(), Defaults());
  }
}

TEST_F(ConfigTest, RecordAboveTheSizeLimitIsRefusedAndNothingChanges) {
  auto svc = NewService();
  Config small = Defaults();
  small.theme = "dark";
  ASSERT_TRUE(svc->Save(small));
  const std::string before = ReadText(File());

  // Two blanks of indentation per level: a deep, wide chart record grows many times over.
  OJson chart = OJson::array();
  // 10000 numbers wrapped in 250 arrays end up more than 250 levels deep in the written record,
  // about 500 blanks of indent per line; 10000 such lines come to roughly 5 MB, above the
  // 4194304-byte limit.
  for (int i = 0; i < 10000; ++i) chart.push_back(i);
  for (int level = 0; level < 250; ++level) chart = OJson::array({chart});
  Config big = small;
  big.chart_analysis = OJson{{"deep", chart}};
  auto r = svc->Save(big);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("config too large"), std::string::npos) << r.error().message();
  EXPECT_NE(r.error().message().find("(max 4194304 bytes)"), std::string::npos) << r.error().message();
  // A refused save changes neither the record in memory nor the file; compare this with the failed
  // rename below, where memory keeps the change.
  EXPECT_EQ(svc->Get(), small);
  EXPECT_EQ(ReadText(File()), before);

  // Patch applies the same size check and leaves both the record and the file as they were.
  r = svc->Patch([&](Config& c) { c.chart_analysis = big.chart_analysis; });
  ASSERT_FALSE(r);
  EXPECT_EQ(svc->Get(), small);
  EXPECT_EQ(ReadText(File()), before);
}

TEST_F(ConfigTest, LoadRemovesTemporaryFilesOfKilledWrites) {
  auto svc = NewService();
  ASSERT_TRUE(svc->Save(Defaults()));
  const fs::path folder = File().parent_path();
  // These names have the config name, the temporary suffix and a six-character tail, the shape
  // that mkostemp leaves, so Load removes them.
  for (const char* name : {"config.json.tmp-a1B2c3", "config.json.tmp-ZZZZZZ"}) WriteText(folder / name, "{");
  // Not ours: other names stay.
  for (const char* name : {"config.json.tmp-long-name", "other.json.tmp-a1B2c3", "config.json.bak"}) {
    // A longer tail, another base name or another suffix does not match, and such files are left
    // alone.
    WriteText(folder / name, "{");
  }
  ASSERT_TRUE(NewService()->Load());
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"config.json", "config.json.tmp-long-name", "other.json.tmp-a1B2c3",
                                         "config.json.bak"}));
}

TEST_F(ConfigTest, WriteKeepsKnownKeysDropsUnknownOnesAndChartSettingsVerbatim) {
  fs::create_directories(File().parent_path());
  // The file mixes an unknown key, the known keys out of order, and a chart object whose keys are
  // not sorted and include a null.
  WriteText(File(), R"({
    "language": "en", "theme": "dark", "future_key": 1,
    "ai_api_key_session": "0123456789abcdef",
    "demo_strategies_seeded": true, "demo_strategies_seed_version": 3,
    "dismissed_default_strategies": ["a", "b"],
    "chart_analysis": {"zeta": [1, 2], "alpha": {"y": true, "b": null}}
  })");
  auto svc = NewService();
  ASSERT_TRUE(svc->Load());
  ASSERT_TRUE(svc->Patch([](Config& c) { c.welcome_dismissed = true; }));
  // The rewrite puts the known keys in the record's fixed order and drops "future_key";
  // chart_analysis keeps zeta before alpha and keeps its null.
  EXPECT_EQ(ReadText(File()),
            "{\n"
            "  \"language\": \"en\",\n"
            "  \"theme\": \"dark\",\n"
            "  \"ai_api_key\": \"\",\n"
            "  \"ai_api_key_session\": \"0123456789abcdef\",\n"
            "  \"proxy_url\": \"\",\n"
            "  \"welcome_dismissed\": true,\n"
            "  \"demo_strategies_seeded\": true,\n"
            "  \"demo_strategies_seed_version\": 3,\n"
            "  \"dismissed_default_strategies\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"chart_analysis\": {\n"
            "    \"zeta\": [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    \"alpha\": {\n"
            "      \"y\": true,\n"
            "      \"b\": null\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST_F(ConfigTest, PatchTouchesOnlyItsKeys) {
  auto svc = NewService();
  Config c = Defaults();
  c.language = "en";
  c.proxy_url = "http://p:1";
  c.dismissed_default_strategies = {"x"};
  ASSERT_TRUE(svc->Save(c));
  // Patch changes only the session key; everything Save wrote survives, both in memory and after a
  // reload.
  ASSERT_TRUE(svc->Patch([](Config& r) { r.ai_api_key_session = "fedcba9876543210"; }));
  Config want = c;
  want.ai_api_key_session = "fedcba9876543210";
  EXPECT_EQ(svc->Get(), want);
  auto again = NewService();
  ASSERT_TRUE(again->Load());
  EXPECT_EQ(again->Get(), want);
}

TEST_F(ConfigTest, AiTokenIsProtectedAtRestAndReadBack) {
  auto svc = NewService();
  ASSERT_TRUE(svc->Patch([](Config& c) { c.ai_api_key = "sk-live-7f3a9"; }));
  std::string text = ReadText(File());
  // The plain token never reaches the file; only the protected value, marked "enc:v1:", is
  // written.
  EXPECT_EQ(text.find("sk-live-7f3a9"), std::string::npos) << text;
  EXPECT_NE(text.find("\"ai_api_key\": \"enc:v1:"), std::string::npos) << text;

  auto next_start = NewService();
  ASSERT_TRUE(next_start->Load());
  EXPECT_EQ(next_start->Get().ai_api_key, "sk-live-7f3a9");

  // The token taken to another key does not reveal: the slot is bound into the protection.
  std::string stored = ParseJson(text)->at("ai_api_key").get<std::string>();
  // The store binds the slot name into the protection, so asking for the same value under another
  // slot fails.
  sqlite::FileKeyStore keys(dir_.path() / "keys");
  EXPECT_FALSE(keys.Reveal("account_session_token", stored));
}

TEST_F(ConfigTest, ClearTokenOfAnEarlierVersionIsReadAndProtectedAtTheNextWrite) {
  fs::create_directories(File().parent_path());
  WriteText(File(), R"({"ai_api_key": "sk-old-clear", "theme": "dark"})");
  auto svc = NewService();
  ASSERT_TRUE(svc->Load());
  EXPECT_EQ(svc->Get().ai_api_key, "sk-old-clear");
  // Loading takes the plain token from the older file as it is and does not rewrite the file.
  EXPECT_NE(ReadText(File()).find("sk-old-clear"), std::string::npos);  // untouched until a write
  // Any later write, even one of another key, saves the token in protected form.
  ASSERT_TRUE(svc->Patch([](Config& c) { c.language = "en"; }));
  EXPECT_EQ(ReadText(File()).find("sk-old-clear"), std::string::npos);
  auto next_start = NewService();
  ASSERT_TRUE(next_start->Load());
  EXPECT_EQ(next_start->Get().ai_api_key, "sk-old-clear");
}

TEST_F(ConfigTest, KeyringItemsAreMadeOnlyForNewTokensAndReleasedWhenReplaced) {
  auto keyring = std::make_shared<CountingKeyring>();
  Service svc(File(), keyring);
  ASSERT_TRUE(svc.Patch([](Config& c) { c.ai_api_key = "tok-1"; }));
  // An unchanged token reuses its keyring item, so the theme patch makes nothing new.
  ASSERT_TRUE(svc.Patch([](Config& c) { c.theme = "dark"; }));
  EXPECT_EQ(keyring->made, 1);
  // A new token makes a second item and the old one is discarded, which leaves exactly one item,
  // holding "tok-2".
  ASSERT_TRUE(svc.Patch([](Config& c) { c.ai_api_key = "tok-2"; }));
  EXPECT_EQ(keyring->made, 2);
  ASSERT_EQ(keyring->items.size(), 1u);
  EXPECT_EQ(keyring->items.begin()->second, "tok-2");
  ASSERT_TRUE(svc.Patch([](Config& c) { c.ai_api_key.clear(); }));
  // Clearing the token releases its item as well.
  EXPECT_TRUE(keyring->items.empty());
}

TEST_F(ConfigTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  auto svc = NewService();
  ASSERT_TRUE(svc->Save(Defaults()));
  std::string before = ReadText(File());
  // A folder in the file's place: the final rename cannot replace it.
  fs::remove(File());
  // A folder with an entry in it now stands at the file's path, so renaming the finished temporary
  // file over it fails.
  fs::create_directories(File() / "occupied");
  Config c = Defaults();
  c.theme = "dark";
  auto r = svc->Save(c);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("rename"), std::string::npos) << r.error().message();
  EXPECT_EQ(svc->Get().theme, "dark");  // the record in memory keeps the change
  for (const auto& e : fs::directory_iterator(File().parent_path())) {
    // The failed commit removed its temporary file; only the occupying folder, named like the
    // config file, is left.
    EXPECT_EQ(e.path().filename(), kFileName) << "left behind: " << e.path();
  }
}

TEST_F(ConfigTest, ReadersNeverSeeAPartlyWrittenFile) {
  auto svc = NewService();
  ASSERT_TRUE(svc->Save(Defaults()));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // The reader parses the file again and again while saves run, counting every read that is not
  // complete JSON.
  std::thread reader([&] {
    while (!done.load()) {
      if (!ParseJson(ReadText(File()))) ++bad;
    }
  });
  for (int i = 0; i < 60; ++i) {
    Config c = Defaults();
    // Large enough that a write in place would be seen half done.
    c.dismissed_default_strategies.assign(static_cast<size_t>(200 + (i % 2) * 2000), std::string(40, 'x'));
    ASSERT_TRUE(svc->Save(c));
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace tamor::desktop::config
