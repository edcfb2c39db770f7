// The AI-token fetch: the session as bearer, and every reply mapped to the text the web
// application shows.
#include "engine/remote/ai_token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fakes/fake_website.h"

namespace tamor::remote {
namespace {

using fakes::FakeWebsite;
using ::testing::StartsWith;

// Each case installs a handler and fetches once. Success cases compare the whole token. Failure
// cases compare only the error's start, because wrapped errors carry a cause whose wording comes
// from the parser.
TEST(AIToken, RepliesMapToTheirTexts) {
  FakeWebsite site;
  struct Case {
    int status;
    const char* body;  // sent as it is
    const char* want;  // the token, or the error's start
    bool ok = false;
  };
  // The "TOKEN_KEY" case expects the field lookup to ignore letter case. The "expires" field shows
  // that extra fields are not an error.
  const Case cases[] = {
      {200, R"({"token_key":"ak-123","expires":"never"})", "ak-123", true},
      {200, R"({"TOKEN_KEY":"ak-case"})", "ak-case", true},
      {200, R"({})", "no token key in response"},
      {200, R"({"token_key":""})", "no token key in response"},
      {200, R"({"token_key":5})", "parse response: json: cannot unmarshal number"},
      {200, "<html>ok</html>", "parse response: invalid json"},
      {403, R"({"code":"rest_forbidden","message":"Sorry"})", "登录已过期，请重新微信登录"},
      {403, R"({"code":"invalid_ticket"})", "登录已过期，请重新微信登录"},
      {401, R"({"code":"invalid_session","message":"x"})", "登录已过期，请重新微信登录"},
      {404, R"({"code":"token_not_found","message":"none"})", "该账户尚未分配 AI Token，请联系客服"},
      {500, R"({"code":"db_down","message":"维护中"})", "维护中"},
      {502, R"({"code":"x"})", "server returned 502"},
      {503, "<html>busy</html>", "server returned 503"},
      // A record that does not decode leaves code and message empty.
      {500, R"({"code":7,"message":"ignored"})", "server returned 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The handler captures the current case by reference and is only exercised within the same
    // iteration.
    site.server().Get("/wp-json/vendrel-wechat/v1/ai-token", [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    // The session is passed with surrounding blanks; the header check below proves they are
    // trimmed before use.
    auto got = FetchAIKeyBySession(Context::Background(), site.BaseURL(), " tok-1 ");
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      // Streaming *got shows the unexpected token when a failure case succeeds.
      ASSERT_FALSE(got) << *got;
      EXPECT_THAT(got.error().message(), StartsWith(c.want));
    }
    // Requests().back() is the request this case just made, so every reply kind is checked for the
    // trimmed bearer.
    EXPECT_EQ(site.server().Requests().back().Header("Authorization"), "Bearer tok-1");
  }
}

TEST(AIToken, ABlankSessionSendsNothingAndTransportFailuresSaySo) {
  FakeWebsite site;
  // Space and tab trim to nothing.
  auto got = FetchAIKeyBySession(Context::Background(), site.BaseURL(), " \t");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "empty session");
  // A zero request count shows that the blank check comes before any send.
  EXPECT_EQ(site.server().RequestCount(), 0u);

  // Loopback port 1 is expected to refuse the connection, giving the "network error" wrapper
  // around the transport's own message.
  got = FetchAIKeyBySession(Context::Background(), "http://127.0.0.1:1", "tok");
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), StartsWith("network error: http get http://127.0.0.1:1: "));
}

}  // namespace
}  // namespace tamor::remote
