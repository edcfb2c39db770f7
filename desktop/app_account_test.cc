// The account's AI token through the application object: the cache in the settings file,
// kept while the session is the same, forgotten when it changes or a fetch fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/test_util.h"
#include "tests/fakes/fake_website.h"

namespace tamor::desktop {
namespace {

namespace fs = std::filesystem;
using fakes::FakeWebsite;
using testing::FakeRuntime;
using testing::TempDir;

// Fingerprints worked out apart from the program: sha256(token) in hex, first 16 digits.
constexpr const char* kFPA = "1b9342d91e352d3e";  // "session-A"
constexpr const char* kFPB = "8e57d96a73c2a671";  // "session-B"

class AppAccountTest : public ::testing::Test {
 protected:
  AppAccountTest() : data_(tmp_.path()), log_(data_.File("error.log")) {
    app_.UseWebsite(site_.BaseURL());
    app_.Startup(&runtime_, data_, log_, std::make_shared<sqlite::FileKeyStore>(data_.path()));
    EXPECT_TRUE(app_.LocalReady());
    site_.ServeAITokens({{"session-A", {200, Json{{"token_key", "ak-A"}}}},
                         {"session-B", {200, Json{{"token_key", "ak-B"}}}},
                         {"session-blank", {200, Json{{"token_key", "  "}}}},
                         {"session-old", {403, Json{{"code", "rest_forbidden"}, {"message", "Sorry"}}}}});
  }

  shell::Answer Call(const std::string& method, OJson args = OJson::array()) {
    return app_.methods().Call(method, args);
  }
  std::pair<std::string, std::string> Cache() {
    config::Config c = app_.GetConfig();
    return {c.ai_api_key, c.ai_api_key_session};
  }
  void SetCache(const std::string& key, const std::string& fp) {
    config::Config c = app_.GetConfig();
    c.ai_api_key = key;
    c.ai_api_key_session = fp;
    ASSERT_TRUE(app_.SaveConfig(c));
  }
  size_t Fetches() { return site_.server().RequestCount(); }

  TempDir tmp_;
  DataDir data_;
  ErrorLog log_;
  FakeWebsite site_;
  FakeRuntime runtime_;
  App app_;
};

TEST(SessionFingerprint, FirstEightDigestBytesOfTheTrimmedToken) {
  EXPECT_EQ(sessionKeyFP("session-A"), kFPA);
  EXPECT_EQ(sessionKeyFP("  session-A\n"), kFPA);
  EXPECT_EQ(sessionKeyFP(" \t"), "");
}

TEST_F(AppAccountTest, TheCachedTokenServesItsSessionAndAnotherLoginForgetsIt) {
  // An empty session when nothing is cached leaves the settings file alone.
  ASSERT_TRUE(Call("SetAccountSession", OJson::array({""})));
  EXPECT_FALSE(fs::exists(data_.File("config.json")));

  ASSERT_TRUE(Call("SetAccountSession", OJson::array({" session-A "})));
  auto key = Call("FetchAIKey");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(*key, "ak-A");
  EXPECT_EQ(Fetches(), 1u);
  EXPECT_EQ(site_.server().Requests().back().Header("Authorization"), "Bearer session-A");
  EXPECT_EQ(Cache(), std::make_pair(std::string("ak-A"), std::string(kFPA)));

  // The same session again, and a refresh of it: no network.
  EXPECT_EQ(*Call("FetchAIKey"), "ak-A");
  EXPECT_EQ(app_.resolveSessionAIKey(), Result<std::string>("ak-A"));
  ASSERT_TRUE(Call("SetAccountSession", OJson::array({"session-A"})));
  EXPECT_EQ(*Call("FetchAIKey"), "ak-A");
  EXPECT_EQ(Fetches(), 1u);

  // Another account: the cache goes at once, and the next AI call fetches its token.
  ASSERT_TRUE(Call("SetAccountSession", OJson::array({"session-B"})));
  EXPECT_EQ(Cache(), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(app_.resolveSessionAIKey(), Result<std::string>("ak-B"));
  EXPECT_EQ(Fetches(), 2u);
  EXPECT_EQ(Cache(), std::make_pair(std::string("ak-B"), std::string(kFPB)));

  // A logout forgets it too.
  ASSERT_TRUE(Call("SetAccountSession", OJson::array({""})));
  EXPECT_EQ(Cache(), std::make_pair(std::string(), std::string()));
}

TEST_F(AppAccountTest, AFailedOrBlankFetchLeavesNothingCached) {
  struct Case {
    const char* session;
    const char* want;
  };
  const Case cases[] = {
      {"session-old", "登录已过期，请重新微信登录"},
      {"session-unknown", "登录已过期，请重新微信登录"},  // the website's invalid_session
      {"session-blank", "该账户尚未分配 AI Token，请联系客服"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    ASSERT_TRUE(Call("SetAccountSession", OJson::array({c.session})));
    SetCache("ak-stale", "0000000000000000");  // another session's token
    auto got = Call("FetchAIKey");
    ASSERT_FALSE(got) << got->dump();
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(Cache(), std::make_pair(std::string(), std::string()));
  }
}

TEST_F(AppAccountTest, WithoutASessionFetchAIKeyKeepsTheCacheAndAnAICallClearsIt) {
  SetCache("ak-A", kFPA);
  auto got = Call("FetchAIKey");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "请先微信登录后再同步 AI Key");
  EXPECT_EQ(Cache(), std::make_pair(std::string("ak-A"), std::string(kFPA)));

  auto step = app_.resolveSessionAIKey();
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().message(), "请先微信登录后再同步 AI Key");
  EXPECT_EQ(Cache(), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(Fetches(), 0u);
}

}  // namespace
}  // namespace tamor::desktop
