/*
 * Tests for the remote layer. They cover how base addresses are normalised and when the
 * environment may override them, and the failure rules of the engine-service envelope and of
 * website replies. Fake servers check the headers, targets, time-outs and job calls that the
 * engine-service and website clients send. Each test builds its own fake, so no server state
 * carries from one test to the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/remote/endpoints.h"
#include "engine/remote/engine_service.h"
#include "engine/remote/website.h"
#include "engine/testing/scoped_env.h"
#include "tests/fakes/fake_engine_service.h"
#include "tests/fakes/fake_website.h"

namespace tamor::remote {
namespace {

using namespace std::chrono_literals;
using fakes::FakeEngineService;
using fakes::FakeWebsite;

// Builds a response with only a status and a body, so the decoders can be fed a reply without any
// server.
HttpResponse Reply(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST(BaseURL, TrimsBlanksAndTrailingSlashes) {
  EXPECT_EQ(NormalizeBaseURL("  http://h:1/api//  "), "http://h:1/api");
  EXPECT_EQ(NormalizeBaseURL(" / "), "");
  EXPECT_EQ(BaseURLOrDefault("", "https://d.example/"), "https://d.example");
  EXPECT_EQ(BaseURLOrDefault("http://x/", "https://d.example"), "http://x");
}

// All four address variables are set to loopback ports. Only a build with TAMOR_TEST_ENDPOINTS
// defined returns them; any other build returns the compiled-in defaults whatever the environment
// holds.
TEST(BaseURL, OnlyATestBuildTakesTheAddressesFromTheEnvironment) {
  testing::ScopedEnv engine(kEngineServiceURLVar, "http://127.0.0.1:7001");
  testing::ScopedEnv website(kWebsiteURLVar, "http://127.0.0.1:7002");
  testing::ScopedEnv rest(kBinanceAPIURLVar, "http://127.0.0.1:7003");
  testing::ScopedEnv archive(kBinanceArchiveURLVar, "http://127.0.0.1:7004");
#ifdef TAMOR_TEST_ENDPOINTS
  EXPECT_EQ(EngineServiceURL(), "http://127.0.0.1:7001");
  EXPECT_EQ(WebsiteURL(), "http://127.0.0.1:7002");
  EXPECT_EQ(BinanceAPIURL(), "http://127.0.0.1:7003");
  EXPECT_EQ(BinanceArchiveURL(), "http://127.0.0.1:7004");
#else
  EXPECT_EQ(EngineServiceURL(), kDefaultEngineServiceURL);
  EXPECT_EQ(WebsiteURL(), kDefaultWebsiteURL);
  EXPECT_EQ(BinanceAPIURL(), kDefaultBinanceAPIURL);
  EXPECT_EQ(BinanceArchiveURL(), kDefaultBinanceArchiveURL);
#endif
  testing::ScopedEnv unset(kWebsiteURLVar, "");  // empty: the shipped address
  EXPECT_EQ(WebsiteURL(), kDefaultWebsiteURL);
}

// Each row gives a status, a body and the expected data or error. A 2xx reply with code 0 (numeric
// or "0") yields "data", or null when "data" is absent. A missing or null code yields the whole
// body. A non-zero code fails with "message", else "error", else "code <value>", under
// kErrServiceCode. A non-2xx status fails under kErrHTTPStatus even with code 0, using "message"
// or "error", else "HTTP <status>".
TEST(Envelope, FailureRules) {
  struct Case {
    int status;
    std::string body;
    std::string want_data;  // dumped JSON when ok
    std::string want_err;   // message when failing
    std::string want_code;
  };
  const Case cases[] = {
      {200, R"({"code":0,"message":"ok","data":{"a":1}})", R"({"a":1})", "", ""},
      {200, R"({"code":0})", "null", "", ""},
      {200, R"({"symbols":[],"total":0})", R"({"symbols":[],"total":0})", "", ""},  // no code: the body
      {200, R"({"code":null,"x":1})", R"({"code":null,"x":1})", "", ""},
      {201, R"([1,2])", "[1,2]", "", ""},
      {200, R"({"code":7,"message":"quota exceeded","error":"e"})", "", "quota exceeded", std::string(kErrServiceCode)},
      {200, R"({"code":7,"message":"","error":"bad symbol"})", "", "bad symbol", std::string(kErrServiceCode)},
      {200, R"({"code":7})", "", "code 7", std::string(kErrServiceCode)},
      {200, R"({"code":"E42"})", "", "code E42", std::string(kErrServiceCode)},
      {200, R"({"code":"0","data":5})", "5", "", ""},
      {500, R"({"code":0,"message":"db down","data":{}})", "", "db down", std::string(kErrHTTPStatus)},
      {404, R"({"error":"no route"})", "", "no route", std::string(kErrHTTPStatus)},
      {502, "<html>bad gateway</html>", "", "HTTP 502", std::string(kErrHTTPStatus)},
      {401, "", "", "HTTP 401", std::string(kErrHTTPStatus)},
  };
  for (const auto& c : cases) {
    // Tags any failed expectation with the row's body, so the failing case can be told apart in
    // the output.
    SCOPED_TRACE(c.body);
    auto got = DecodeEnvelope(Reply(c.status, c.body));
    if (c.want_err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->dump(), c.want_data);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.want_err);
      EXPECT_TRUE(got.error().Is(c.want_code));
    }
  }
  // A 2xx body that is not JSON fails with the "decode response: " prefix under kErrBadResponse.
  auto bad = DecodeEnvelope(Reply(200, "not json"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("decode response: ")) << bad.error().message();
  EXPECT_TRUE(bad.error().Is(kErrBadResponse));
}

// One fake serves three routes in three ways: data, a non-zero code and a 503. RequireBearer makes
// it refuse any call that lacks "sess-1".
TEST(EngineService, CallsCarryTheSessionAndReadTheEnvelope) {
  FakeEngineService svc;
  svc.RequireBearer("sess-1");
  svc.HandleData("GET", std::string(kMarketSymbolsRoute), [](const httplib::Request& req) {
    return Json{{"symbols", Json::array({req.get_param_value("market_id")})}, {"total", 1}};
  });
  svc.Handle("POST", std::string(kMonitorScanRoute), [](const httplib::Request&, httplib::Response& res) {
    FakeEngineService::ReplyCode(res, 1001, "strategy invalid");
  });
  svc.Handle("GET", std::string(kMarketIndicesRoute), [](const httplib::Request&, httplib::Response& res) {
    FakeEngineService::ReplyStatus(res, 503, Json{{"error", "maintenance"}});
  });
  const Context ctx = Context::Background();

  // The trailing "/" on the base address is dropped, so the target has no doubled slash. The query
  // pairs go out in the order given: market_id=1&page=1.
  EngineServiceClient client(svc.BaseURL() + "/", "sess-1");
  auto ok = client.Get(ctx, kMarketSymbolsRoute, {{"market_id", "1"}, {"page", "1"}}, kSymbolListTimeout);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->dump(), R"({"symbols":["1"],"total":1})");
  auto reqs = svc.server().Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer sess-1");
  EXPECT_EQ(reqs[0].target, "/api/v2/market/symbols?market_id=1&page=1");

  // A 2xx reply with code 1001 still fails, carrying the service's own message. The POST carries
  // Content-Type because it has a body.
  auto code = client.Post(ctx, kMonitorScanRoute, OJson{{"symbols", OJson::array()}}, kMonitorScanTimeout);
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error().message(), "strategy invalid");
  EXPECT_EQ(svc.server().Requests().back().Header("Content-Type"), "application/json");

  // The 503 body has only "error", so that text becomes the failure message.
  auto http = client.Get(ctx, kMarketIndicesRoute, {}, kSymbolListTimeout);
  ASSERT_FALSE(http.has_value());
  EXPECT_EQ(http.error().message(), "maintenance");

  // Without a session no bearer goes out, and the service refuses.
  EngineServiceClient anonymous(svc.BaseURL());
  auto refused = anonymous.Get(ctx, kMarketSymbolsRoute, {}, kSymbolListTimeout);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "unauthorized");
  EXPECT_EQ(svc.server().Requests().back().Header("Authorization"), "");

  // A base of blanks normalises to "", so the call fails with kErrNoAddress before anything is
  // sent.
  auto no_address = EngineServiceClient("  ").Get(ctx, kMarketSymbolsRoute, {}, kSymbolListTimeout);
  ASSERT_FALSE(no_address.has_value());
  EXPECT_TRUE(no_address.error().Is(kErrNoAddress));
}

// The handler holds the request for up to 5s while the client allows 150ms. An elapsed time under
// 3s shows the client's own time-out ended the call, not the server's reply.
TEST(EngineService, TimeOutEndsTheCall) {
  FakeEngineService svc;
  svc.Handle("POST", std::string(kKlineRoute), [&](const httplib::Request&, httplib::Response& res) {
    svc.server().WaitOrStop(5s);
    FakeEngineService::ReplyData(res, Json::object());
  });
  EngineServiceClient client(svc.BaseURL());
  auto t0 = std::chrono::steady_clock::now();
  auto r = client.Post(Context::Background(), kKlineRoute, OJson::object(), 150ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(kHttpErrTimeout)) << r.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

// Batch backtests are submitted and read on one route. Param-lab jobs are submitted on the scan
// route and read on a second route, which is passed to ServeJobs as its second argument.
TEST(EngineService, JobRoundTrip) {
  FakeEngineService svc;
  svc.ServeJobs(std::string(kBatchBacktestRoute));
  svc.ServeJobs(std::string(kParamLabScanRoute), std::string(kParamLabRoute));
  EngineServiceClient client(svc.BaseURL(), "s");
  const Context ctx = Context::Background();

  // SubmitJob returns the job id. The fake keeps each submitted body, so the sent symbols can be
  // checked.
  auto id = client.SubmitJob(ctx, kBatchBacktestRoute, OJson{{"symbols", {"000001.SZ"}}}, kAssistantCallTimeout);
  ASSERT_TRUE(id.has_value()) << id.error().message();
  EXPECT_EQ(svc.SubmittedJobs(std::string(kBatchBacktestRoute)).at(0)["symbols"][0], "000001.SZ");

  auto st = client.GetJob(ctx, kBatchBacktestRoute, *id, kAssistantCallTimeout);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ((*st)["status"], "pending");

  // After a cancel, the fake marks the job cancelled and a later GetJob reports "cancelled" in
  // "error".
  ASSERT_TRUE(client.CancelJob(ctx, kBatchBacktestRoute, *id, kAssistantCallTimeout).has_value());
  EXPECT_TRUE(svc.Cancelled(*id));
  EXPECT_EQ((*client.GetJob(ctx, kBatchBacktestRoute, *id, kAssistantCallTimeout))["error"], "cancelled");

  auto missing = client.GetJob(ctx, kBatchBacktestRoute, "nope", kAssistantCallTimeout);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "job nope not found");

  // An id is one path segment: nothing in it can walk to another route.
  (void)client.GetJob(ctx, kBatchBacktestRoute, "../x?y", kAssistantCallTimeout);
  // The '/' is escaped as %2F and the '?' as %3F, so the whole id stays one segment under the
  // batch route.
  EXPECT_EQ(svc.server().Requests().back().target, "/api/v2/batch-backtest/..%2Fx%3Fy");

  auto lab = client.SubmitJob(ctx, kParamLabScanRoute, OJson::object(), kAssistantCallTimeout);
  ASSERT_TRUE(lab.has_value());
  // The id from the scan route reads back as pending on the separate param-lab route.
  EXPECT_EQ((*client.GetJob(ctx, kParamLabRoute, *lab, kAssistantCallTimeout))["status"], "pending");
}

// SubmitJob needs a "job_id" key in the reply data. A reply that has only "id" fails as a bad
// response with the cause "no job_id in reply".
TEST(EngineService, SubmitWithoutJobIdFails) {
  FakeEngineService svc;
  svc.HandleData("POST", std::string(kScreeningRoute), [](const httplib::Request&) { return Json{{"id", "x"}}; });
  auto r = EngineServiceClient(svc.BaseURL()).SubmitJob(Context::Background(), kScreeningRoute, OJson::object(), 1s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "decode response: no job_id in reply");
}

// A 200 reply is success even when it has "code". A failing status prefers "message", then
// "error", then "data"."message", then "HTTP <status>". A 500 with a non-JSON body therefore reads
// "HTTP 500".
TEST(Website, ErrorRule) {
  struct Case {
    int status;
    std::string body;
    std::string want_err;  // empty: success with the whole body
  };
  const Case cases[] = {
      {200, R"({"code":"x","message":"not an error on 200"})", ""},
      {403, R"({"code":"rest_forbidden","message":"forbidden","error":"e","data":{"message":"d"}})", "forbidden"},
      {400, R"({"error":"bad state","data":{"message":"d"}})", "bad state"},
      {400, R"({"data":{"message":"from data"}})", "from data"},
      {500, R"({"data":{"status":500}})", "HTTP 500"},
      {500, "oops", "HTTP 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = DecodeWebsiteReply(Reply(c.status, c.body));
    if (c.want_err.empty()) {
      ASSERT_TRUE(got.has_value());
      // The expected body is parsed and dumped again, so its key order and spacing match the
      // decoder's output.
      EXPECT_EQ(got->dump(), Json::parse(c.body).dump());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.want_err);
    }
  }
}

// The fake accepts the token "tok". The update-check handler holds its request so that a short
// time-out can be tested.
TEST(Website, BearerOnEveryRouteButLogin) {
  FakeWebsite site;
  site.SetSessionToken("tok");
  site.HandleJson("GET", std::string(kMeRoute), [](const httplib::Request&) {
    return FakeWebsite::Reply{200, Json{{"nickname", "n"}}};
  });
  site.HandleJson("POST", std::string(kDesktopSessionRoute), [](const httplib::Request& req) {
    return FakeWebsite::Reply{200, Json{{"got", Json::parse(req.body)}}};
  });
  site.HandleJson("GET", std::string(kCheckUpdateRoute), [&](const httplib::Request&) {
    site.server().WaitOrStop(5s);
    return FakeWebsite::Reply{200, Json::object()};
  });
  const Context ctx = Context::Background();

  WebsiteClient client(site.BaseURL(), "tok");
  auto me = client.Get(ctx, kMeRoute, {}, 5s);
  ASSERT_TRUE(me.has_value()) << me.error().message();
  EXPECT_EQ((*me)["nickname"], "n");

  // desktop-session is a login route, so no Authorization header goes out even though the client
  // holds "tok". The fake echoes the body back under "got".
  auto session = client.Post(ctx, kDesktopSessionRoute, OJson{{"state", "s"}, {"verifier", "v"}}, 5s);
  ASSERT_TRUE(session.has_value()) << session.error().message();
  EXPECT_EQ((*session)["got"]["verifier"], "v");
  EXPECT_EQ(site.server().Requests().back().Header("Authorization"), "");

  // A client with a token the fake rejects gets a 403, and the message comes from that reply's
  // body.
  auto stale = WebsiteClient(site.BaseURL(), "old").Get(ctx, kMeRoute, {}, 5s);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().message(), "Sorry, you are not allowed to do that.");

  // Send returns the response whatever its status, so the 403 arrives as a value rather than as an
  // error.
  auto raw = WebsiteClient(site.BaseURL(), "old").Send(ctx, "GET", kMeRoute, {}, nullptr, 5s);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->status, 403);

  // The handler holds the request for up to 5s, so a 150ms limit ends the call with
  // kHttpErrTimeout.
  auto slow = client.Get(ctx, kCheckUpdateRoute, {{"product_code", "lanquant"}}, 150ms);
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(slow.error().Is(kHttpErrTimeout)) << slow.error().message();
}

}  // namespace
}  // namespace tamor::remote
