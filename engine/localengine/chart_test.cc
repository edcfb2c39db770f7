/*
 * Tests the chart drawings store and the signed kline fetch of Engine against a fake engine
 * service. The kline fetch makes two requests: the key route with a bearer token, then a signed
 * POST of a canonical body. The tests cover the cached key's lifetime and session scope, the
 * single renewal on a 401, concurrent calls sharing one key fetch, and the error text of each
 * failing step. The fixture opens an engine whose clock is the settable now_, logs in a session
 * and has the fake serve kData. Every failing Get also checks that the error text never contains
 * the session token.
 */
#include "engine/localengine/chart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "engine/common/digest.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/test_support.h"
#include "tests/fakes/fake_engine_service.h"

namespace tamor::localengine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The session token; Get checks that no error message contains it.
constexpr const char* kToken = "sess-7f3a-secret";
// Spacing, key order and "2.50" show that the data is handed on as it arrived.
constexpr const char* kData = R"({"symbol": "600000.SH", "bars": [[1700000000, 2.50, 1e2]], "a": null})";

class ChartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineOptions o;
    // The user database's clock reads now_, so a test moves time by adding seconds instead of
    // waiting. The key-cache tests below show that key expiry follows this clock.
    o.user_db.clock = [this] { return SysSeconds(std::chrono::seconds(now_.load())); };
    engine_ = OpenTestEngine(dir_.path(), std::move(o));
    ASSERT_TRUE(engine_);
    // Without a session GetKline fails with the not-logged-in text, as RequestAndReplyFailures
    // shows.
    ASSERT_TRUE(engine_->SetAccountSession(kToken));
    svc_.ServeKline(kData);
  }
  KlineRequest Req() const {
    return {.engine_url = svc_.BaseURL(), .symbol = "600000.SH", .precision = "1d", .start = "2024-01-01",
            .end = "2024-02-01"};
  }
  // Every call, successful or not, passes through here so the token check runs on each error.
  Result<RawJson> Get(KlineRequest req) {
    auto got = engine_->GetKline(ctx_, req);
    if (!got) {
      EXPECT_THAT(got.error().message(), Not(HasSubstr(kToken)));
    }
    return got;
  }
  Result<RawJson> Get() { return Get(Req()); }
  // On an unexpected success EXPECT_FALSE records the failure and "" is returned, so the caller's
  // comparison fails too.
  std::string ErrorOf(KlineRequest req) {
    auto got = Get(std::move(req));
    EXPECT_FALSE(got);
    return got ? "" : got.error().message();
  }

  const Context ctx_ = Context::Background();
  TempDir dir_;
  // Atomic because the clock may be read from several threads at once (see
  // CallsAtOnceWaitForTheOneKeyFetch). It is declared before engine_, so it outlives the engine
  // whose clock reads it.
  std::atomic<int64_t> now_ = 1'700'000'000;
  std::shared_ptr<Engine> engine_;
  fakes::FakeEngineService svc_;
};

// The arguments are method, path, timestamp, a 32-character nonce and a body whose keys are sorted
// with no spaces, the same form the engine sends in the test below.
TEST(SignKline, HmacOfTheFiveLinesMatchesAnIndependentComputation) {
  // Computed with Python's hmac and hashlib.
  const std::string key = HexDecode("00112233445566778899aabbccddeeff").value();
  const std::string body = R"({"end":"","precision":"1d","start":"","symbol":"BTCUSDT"})";
  EXPECT_EQ(SignKlineRequest(key, "POST", "/api/v2/market/kline", "1700000000", std::string(32, '0'), body),
            "63992df819f631263c27b7ba6babbe29194d5a85bf948cd7bd2ef3004affd798");
}

// The symbol is trimmed and matched without regard to case, but the period is part of the key: a
// save under 1d is not found under 1h. The loop shows that both "[]" and a blank text delete the
// row.
TEST_F(ChartTest, DrawingsAreSavedFoundCaseInsensitivelyAndRemovedByEmptyItems) {
  EXPECT_EQ(engine_->GetChartDrawings(ctx_, "btcusdt", "1d").value(), "[]");
  const std::string items = R"([{"type":"line","points":[1,2]}])";
  ASSERT_TRUE(engine_->SaveChartDrawings(ctx_, "  BTCUSDT ", " 1d ", items));
  EXPECT_EQ(engine_->GetChartDrawings(ctx_, "btcusdt", "1d").value(), items);
  EXPECT_EQ(engine_->GetChartDrawings(ctx_, "btcusdt", "1h").value(), "[]");
  for (const char* empty : {"[]", "  "}) {
    ASSERT_TRUE(engine_->SaveChartDrawings(ctx_, "BTCUSDT", "1d", items));
    ASSERT_TRUE(engine_->SaveChartDrawings(ctx_, "btcusdt", "1d", empty));
    EXPECT_EQ(engine_->GetChartDrawings(ctx_, "BTCUSDT", "1d").value(), "[]") << "after " << empty;
  }
}

TEST_F(ChartTest, SendsTheSignedBodyAndHandsTheDataOnAsItArrived) {
  KlineRequest req = Req();
  // Spaces around the address and two trailing slashes, and a lower-case symbol with spaces, must
  // still produce the normalised requests checked below.
  req.engine_url = "  " + svc_.BaseURL() + "//  ";
  req.symbol = " 600000.sh ";
  auto got = Get(req);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->text, kData);

  const auto requests = svc_.server().Requests();
  // Exactly two requests: the key fetch, then the signed kline call.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/v2/market/kline/key");
  EXPECT_EQ(requests[0].Header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(requests[1].path, "/api/v2/market/kline") << "both trailing slashes gone";
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/json");
  // The timestamp is the fixture clock's 1'700'000'000 seconds.
  EXPECT_EQ(requests[1].Header("X-Ts"), "1700000000");
  const auto calls = svc_.KlineCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].signature_ok) << "the service's own check of the body it received";
  // Keys sorted, no spaces, the symbol trimmed and upper-cased.
  EXPECT_EQ(calls[0].body, R"({"end":"2024-02-01","precision":"1d","start":"2024-01-01","symbol":"600000.SH"})");
  EXPECT_THAT(calls[0].nonce, ::testing::MatchesRegex("[0-9a-f]{32}"));
}

// With a 120 s lifetime the key is reused until 60 s before it ends. At +59 s it is still cached;
// at +60 s (120 − 60) it is fetched again.
TEST_F(ChartTest, OneKeyServesManyCallsUntilAMinuteBeforeItsEnd) {
  svc_.SetKlineKeyExpiresIn(120);
  ASSERT_TRUE(Get());
  ASSERT_TRUE(Get());
  EXPECT_EQ(svc_.KlineKeyFetches(), 1);
  const auto calls = svc_.KlineCalls();
  EXPECT_NE(calls[0].sign, calls[1].sign) << "a new nonce every time";
  now_ += 59;
  ASSERT_TRUE(Get());
  EXPECT_EQ(svc_.KlineKeyFetches(), 1);
  now_ += 1;
  ASSERT_TRUE(Get());
  EXPECT_EQ(svc_.KlineKeyFetches(), 2);

  // A lifetime left open is 30 minutes: the key is used for 29 of them.
  svc_.SetKlineKeyExpiresIn(0);
  // The previous key is long expired, so this call fetches; the open lifetime of 1800 s then keeps
  // the key until 1800 − 60 = 1740 s, which is 29 × 60.
  now_ += 3600;
  ASSERT_TRUE(Get());
  EXPECT_EQ(svc_.KlineKeyFetches(), 3);
  now_ += 29 * 60 - 1;
  ASSERT_TRUE(Get());
  EXPECT_EQ(svc_.KlineKeyFetches(), 3);
  now_ += 1;
  ASSERT_TRUE(Get());
  EXPECT_EQ(svc_.KlineKeyFetches(), 4);

  // Another session does not use the cached key.
  ASSERT_TRUE(engine_->SetAccountSession("other-session"));
  ASSERT_TRUE(Get());
  EXPECT_EQ(svc_.KlineKeyFetches(), 5);
  EXPECT_TRUE(svc_.KlineCalls().back().signature_ok);
}

TEST_F(ChartTest, CallsAtOnceWaitForTheOneKeyFetch) {
  std::atomic<int> ok = 0;
  {
    // The jthreads join when the block ends, so ok is read only after all six calls finish. The
    // one key fetch shows the others waited on the signer's lock and then found the cached key.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 6; ++i) threads.emplace_back([&] { ok += engine_->GetKline(ctx_, Req()).has_value(); });
  }
  EXPECT_EQ(ok.load(), 6);
  EXPECT_EQ(svc_.KlineKeyFetches(), 1);
}

TEST_F(ChartTest, A401RenewsTheKeyOnceAndASecond401IsDecodedLikeAnyReply) {
  ASSERT_TRUE(Get());
  // One refused call: the engine fetches a new key and retries once. That makes key fetches 1 + 1
  // = 2 and kline calls 1 + 2 = 3.
  svc_.RefuseNextKlineCalls(1);
  auto got = Get();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(svc_.KlineKeyFetches(), 2);
  EXPECT_EQ(svc_.KlineCalls().size(), 3u);

  // Both the call and its retry are refused. The second 401 is decoded as an ordinary reply,
  // giving "unauthorized". That makes fetches 3 and calls 3 + 2 = 5.
  svc_.RefuseNextKlineCalls(2);
  EXPECT_EQ(ErrorOf(Req()), "unauthorized");
  EXPECT_EQ(svc_.KlineKeyFetches(), 3);
  EXPECT_EQ(svc_.KlineCalls().size(), 5u);
}

TEST_F(ChartTest, KeyRouteFailures) {
  // A refusal with a code and a message becomes "kline key: " plus the service's message.
  svc_.SetKlineKeyRefusal(40101, "会话已过期");
  EXPECT_EQ(ErrorOf(Req()), "kline key: 会话已过期");
  svc_.SetKlineKeyRefusal(0, "");
  svc_.SetKlineBadKey(true);
  EXPECT_EQ(ErrorOf(Req()), "kline key: bad format");
  svc_.SetKlineBadKey(false);

  // A failed fetch leaves the cached key of the session as it was.
  ASSERT_TRUE(Get());
  ASSERT_TRUE(engine_->SetAccountSession("second"));
  svc_.SetKlineKeyRefusal(1, "no");
  EXPECT_EQ(ErrorOf(Req()), "kline key: no");
  ASSERT_TRUE(engine_->SetAccountSession(kToken));
  // The signer holds one key: the second session's failed fetch did not replace the first's.
  EXPECT_TRUE(Get());

  // The cache is the session's whatever the address: a session without a key asks this one.
  ASSERT_TRUE(engine_->SetAccountSession("third"));
  // A separate fake whose key route answers HTML instead of JSON.
  fakes::FakeEngineService raw;
  raw.Handle("POST", "/api/v2/market/kline/key", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>busy</html>", "text/html");
  });
  KlineRequest req = Req();
  req.engine_url = raw.BaseURL();
  EXPECT_EQ(ErrorOf(req), "kline key: invalid response");
  raw.Handle("POST", "/api/v2/market/kline/key", [](const httplib::Request&, httplib::Response& res) {
    const std::string key(600'000, 'a');  // 1.2 MB of hexadecimal digits
    fakes::FakeEngineService::ReplyData(res, Json{{"key", key + key}, {"expires_in", 60}});
  });
  // The doubled key is 1,200,000 characters, more than the 1,048,576 bytes of 1 MiB.
  EXPECT_EQ(ErrorOf(req), "kline key: invalid response") << "a reply beyond 1 MiB";
}

TEST_F(ChartTest, RequestAndReplyFailures) {
  KlineRequest req = Req();
  // An address of only spaces and slashes is empty once trimmed and stripped of trailing slashes.
  for (const char* url : {"", "   ", " /// ", "\t//"}) {
    req.engine_url = url;
    EXPECT_EQ(ErrorOf(req), "engine_url required") << url;
  }
  // The empty token logs out, so the call fails before any request.
  ASSERT_TRUE(engine_->SetAccountSession(""));
  EXPECT_EQ(ErrorOf(Req()), "请先微信登录");
  ASSERT_TRUE(engine_->SetAccountSession(kToken));

  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {R"({"code": 50001, "message": "symbol not found"})", "symbol not found"},
      {R"({"code": 7})", "kline: code 7"},
      {R"({"code": "0", "data": []})", "kline: invalid response"},
      {R"({"code": 0, "data": [1, 2)", "kline: invalid response"},
      {"<html>502</html>", "kline: invalid response"},
      // Cut at 32 MiB, and then no longer JSON.
      {R"({"code": 0, "data": [")" + std::string(40u << 20, 'x') + R"("]})", "kline: invalid response"},
  };
  for (const Case& c : cases) {
    svc_.SetKlineReply(c.body);
    EXPECT_EQ(ErrorOf(Req()), c.want) << c.body.substr(0, 60);
  }
  // Code 0 without "data" succeeds with the JSON text null.
  svc_.SetKlineReply(R"({"code": 0, "message": "ok"})");
  EXPECT_EQ(Get().value().text, "null") << "no data";

  // A service that cannot be reached: the client's text, without the session token.
  const std::string closed = [] {
    fakes::FakeHttpServer gone;
    return gone.BaseURL();
  }();
  req = Req();
  req.engine_url = closed;
  EXPECT_THAT(ErrorOf(req), HasSubstr("http post " + closed));
}

}  // namespace
}  // namespace tamor::localengine
