#include "engine/common/http_client.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fakes/fake_http_server.h"
#include "engine/testing/scoped_env.h"

namespace tamor {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpServer;
using ::testing::HasSubstr;
using ::testing::Not;

using Clock = std::chrono::steady_clock;

using tamor::testing::ScopedEnv;

HttpRequest Get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

TEST(HttpClient, SendsMethodHeadersAndBody) {
  FakeHttpServer srv;
  srv.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Seen", req.get_header_value("X-Token"));
    res.set_content("hello " + req.get_param_value("name"), "text/plain");
  });
  srv.Post("/items", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content(req.body, "application/json");
  });
  srv.Handle("PUT", "/items", [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
  });
  srv.Handle("DELETE", "/items", [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
  });

  auto ctx = Context::Background();
  HttpRequest get = Get(srv.URL("/echo?name=" + QueryEscape("a b")));
  get.headers = {{"X-Token", "t1"}, {"User-Agent", "tamor-test/1"}};
  auto r = Do(ctx, get);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello a b");
  EXPECT_EQ(r->Header("x-seen"), "t1");  // names compare without regard to case
  EXPECT_EQ(r->Header("X-Missing"), std::nullopt);

  HttpRequest post = Get(srv.URL("/items"));
  post.method = "POST";
  post.body = R"({"id":1})";
  r = Do(ctx, post);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"id":1})");

  for (const char* method : {"PUT", "DELETE"}) {
    HttpRequest q = Get(srv.URL("/items"));
    q.method = method;
    q.body = "x";
    r = Do(ctx, q);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 204) << method;
  }

  auto seen = srv.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].Header("User-Agent"), "tamor-test/1");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, R"({"id":1})");
  // No content type is invented for a body the caller did not label.
  EXPECT_EQ(seen[1].Header("Content-Type"), "");
  EXPECT_EQ(seen[2].method, "PUT");
  EXPECT_EQ(seen[2].body, "x");
  EXPECT_EQ(seen[3].method, "DELETE");
}

TEST(HttpClient, NonSuccessStatusIsAResponse) {
  FakeHttpServer srv;
  srv.Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/new");
  });
  srv.Get("/new", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("moved here", "text/plain");
  });
  auto ctx = Context::Background();

  auto r = Do(ctx, Get(srv.URL("/nowhere")));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 404);
  EXPECT_THAT(r->body, HasSubstr("no route"));

  r = Do(ctx, Get(srv.URL("/old")));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "moved here");
  EXPECT_EQ(r->Header("Location"), std::nullopt);  // headers are the final answer's
}

TEST(HttpClient, QueryEncodingMatchesGo) {
  // Expected texts from Python's quote_plus(s, safe='') and quote(s, safe='$&+:=@'),
  // which escape as Go's url.QueryEscape and url.PathEscape do.
  struct Case { std::string in, query, path; };
  const Case cases[] = {
      {"", "", ""},
      {"a b", "a+b", "a%20b"},
      {"a+b", "a%2Bb", "a+b"},
      {"k=v&x", "k%3Dv%26x", "k=v&x"},
      {"中文", "%E4%B8%AD%E6%96%87", "%E4%B8%AD%E6%96%87"},
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"a/b;c,d?e", "a%2Fb%3Bc%2Cd%3Fe", "a%2Fb%3Bc%2Cd%3Fe"},
      {"$&+:=@!*'()#", "%24%26%2B%3A%3D%40%21%2A%27%28%29%23", "$&+:=@%21%2A%27%28%29%23"},
      {"100%", "100%25", "100%25"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF", "%00%7F%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
  }

  const QueryParams params = {{"symbol", "BTC USDT"}, {"b", "2"}, {"a", "x&y"}, {"b", "1"}};
  EXPECT_EQ(EncodeQuery(params), "symbol=BTC+USDT&b=2&a=x%26y&b=1");
  EXPECT_EQ(EncodeQuerySorted(params), "a=x%26y&b=2&b=1&symbol=BTC+USDT");
  EXPECT_EQ(EncodeQuery({}), "");

  // A server decodes what we encode back to the original values.
  FakeHttpServer srv;
  srv.Get("/q", [](const httplib::Request&, httplib::Response&) {});
  const QueryParams odd = {{"k y", "=&?#%+中"}, {"empty", ""}};
  ASSERT_TRUE(Do(Context::Background(), Get(srv.URL("/q?" + EncodeQuery(odd)))));
  auto seen = srv.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Param("k y"), "=&?#%+中");
  EXPECT_TRUE(seen[0].params.count("empty"));
}

TEST(HttpClient, TimeoutsEndTheCallPromptly) {
  FakeHttpServer srv;
  srv.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    srv.WaitOrStop(3s);
    res.set_content("late", "text/plain");
  });

  // The request's own time-out.
  HttpRequest req = Get(srv.URL("/slow"));
  req.timeout = 150ms;
  auto t0 = Clock::now();
  auto r = Do(Context::Background(), req);
  auto took = Clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kHttpErrTimeout)) << r.error().code();
  EXPECT_EQ(r.error().message(), "http get " + srv.URL("") + ": timeout after 150ms");
  EXPECT_GE(took, 140ms);
  EXPECT_LT(took, 800ms);

  // The context's deadline, when it comes first.
  req.timeout = 10s;
  t0 = Clock::now();
  r = Do(Context::Background().WithTimeout(100ms), req);
  took = Clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is("context.deadline")) << r.error().code();
  EXPECT_EQ(r.error().message(), "http get " + srv.URL("") + ": context deadline exceeded");
  EXPECT_LT(took, 800ms);
}

TEST(HttpClient, IdleTimeoutEndsAStalledTransferButNotASlowSteadyOne) {
  FakeHttpServer srv;
  // Sends a piece every 100 ms, then (with "stall") nothing until the server stops.
  auto drip = [&](bool stall) {
    return [&srv, stall](const httplib::Request&, httplib::Response& res) {
      auto step = std::make_shared<int>(0);
      res.set_chunked_content_provider("application/octet-stream", [&srv, stall, step](size_t, httplib::DataSink& sink) {
        if (*step == 4) {
          if (stall) srv.WaitOrStop(5s);
          sink.done();
          return true;
        }
        srv.WaitOrStop(100ms);
        sink.write("abcd", 4);
        ++*step;
        return true;
      });
    };
  };
  srv.Get("/steady", drip(false));
  srv.Get("/stall", drip(true));

  HttpRequest req = Get(srv.URL("/steady"));
  req.idle_timeout = 300ms;  // longer than each gap, shorter than the whole transfer
  std::string got;
  auto collect = [&](const HttpResponse&, std::string_view chunk) -> Status {
    got += chunk;
    return Ok();
  };
  auto r = DoStream(Context::Background(), req, collect);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(got, "abcdabcdabcdabcd");

  got.clear();
  req.url = srv.URL("/stall");
  auto t0 = Clock::now();
  r = DoStream(Context::Background(), req, collect);
  auto took = Clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kHttpErrTimeout)) << r.error().code();
  EXPECT_EQ(r.error().message(), "http get " + srv.URL("") + ": no data received for 300ms");
  EXPECT_EQ(got, "abcdabcdabcdabcd");
  EXPECT_LT(took, 2s);
}

TEST(HttpClient, CancelAbortsTransferInFlight) {
  FakeHttpServer srv;
  std::promise<void> arrived;
  srv.Get("/slow", [&](const httplib::Request&, httplib::Response&) {
    arrived.set_value();
    srv.WaitOrStop(3s);
  });

  auto ctx = Context::Background().WithCancel();
  std::thread canceller([&, fut = arrived.get_future()]() mutable {
    fut.wait();
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  auto t0 = Clock::now();
  auto r = Do(ctx, Get(srv.URL("/slow")));
  auto took = Clock::now() - t0;
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is("context.canceled")) << r.error().code();
  EXPECT_EQ(r.error().message(), "http get " + srv.URL("") + ": context canceled");
  EXPECT_LT(took, 500ms);

  // A context that has already ended sends nothing.
  r = Do(ctx, Get(srv.URL("/slow")));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is("context.canceled"));
  EXPECT_EQ(srv.RequestCount(), 1u);
}

TEST(HttpClient, ProxyOnlyWhenAsked) {
  FakeHttpServer target;
  target.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  // A forwarding proxy receives the absolute address as its request target.
  FakeHttpServer proxy;
  proxy.Fallback([](const httplib::Request&, httplib::Response& res) {
    res.set_content("via proxy", "text/plain");
  });

  ScopedEnv http_proxy("http_proxy", proxy.BaseURL());
  ScopedEnv all_proxy("all_proxy", proxy.BaseURL());
  auto ctx = Context::Background();

  auto r = Do(ctx, Get(target.URL("/x")));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "direct");
  EXPECT_EQ(proxy.RequestCount(), 0u);

  HttpRequest via = Get(target.URL("/x"));
  via.proxy_url = proxy.BaseURL();
  {
    ScopedEnv no_proxy("no_proxy", "127.0.0.1");  // must not bypass a proxy the caller chose
    r = Do(ctx, via);
  }
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "via proxy");
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, target.URL("/x"));
  EXPECT_EQ(target.RequestCount(), 1u);

  // A proxy's password never shows in an error text.
  via.proxy_url = "ftp://user:hunter2@127.0.0.1:1";
  r = Do(ctx, via);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kHttpErrInvalidRequest));
  EXPECT_THAT(r.error().message(), Not(HasSubstr("hunter2")));
  via.proxy_url = "http://user:hunter2@127.0.0.1:1";
  r = Do(ctx, via);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kHttpErrTransport)) << r.error().message();
  EXPECT_THAT(r.error().message(), Not(HasSubstr("hunter2")));
}

TEST(HttpClient, BodyCapFailsOrTruncates) {
  FakeHttpServer srv;
  srv.Get("/ten", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("0123456789", "application/octet-stream");
  });
  struct Case { size_t cap; BodyOverflow mode; bool ok; std::string body; bool truncated; };
  const Case cases[] = {
      {0, BodyOverflow::kFail, true, "0123456789", false},
      {10, BodyOverflow::kFail, true, "0123456789", false},
      {9, BodyOverflow::kFail, false, "", false},
      {10, BodyOverflow::kTruncate, true, "0123456789", false},
      {4, BodyOverflow::kTruncate, true, "0123", true},
  };
  for (const auto& c : cases) {
    HttpRequest req = Get(srv.URL("/ten"));
    req.max_body_bytes = c.cap;
    req.on_overflow = c.mode;
    auto r = Do(Context::Background(), req);
    ASSERT_EQ(r.has_value(), c.ok) << c.cap;
    if (!c.ok) {
      EXPECT_TRUE(r.error().Is(kHttpErrBodyTooLarge));
      EXPECT_EQ(r.error().message(),
                "http get " + srv.URL("") + ": response body exceeds 9 bytes");
      continue;
    }
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.body) << c.cap;
    EXPECT_EQ(r->truncated, c.truncated) << c.cap;
  }
}

TEST(HttpClient, StreamDeliversChunksAsTheyArrive) {
  FakeHttpServer srv;
  std::promise<void> first_seen;
  auto first_seen_fut = first_seen.get_future().share();
  std::atomic<bool> waited_for_client{false};
  srv.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
    auto step = std::make_shared<int>(0);
    res.set_chunked_content_provider(
        "text/event-stream", [&, step](size_t, httplib::DataSink& sink) {
          if (*step == 0) {
            sink.write("data: 1\n\n", 9);
          } else if (*step == 1) {
            // The second event goes out only once the client has handled the first.
            waited_for_client = first_seen_fut.wait_for(1s) == std::future_status::ready;
            sink.write("data: 2\n\n", 9);
          } else {
            sink.done();
          }
          ++*step;
          return true;
        });
  });

  std::string got;
  int calls = 0;
  int status_at_first = 0;
  auto r = DoStream(Context::Background(), Get(srv.URL("/events")),
                    [&](const HttpResponse& head, std::string_view chunk) -> Status {
                      if (calls++ == 0) {
                        status_at_first = head.status;
                        first_seen.set_value();
                      }
                      got += chunk;
                      return Ok();
                    });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->Header("Content-Type"), "text/event-stream");
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(status_at_first, 200);
  EXPECT_GE(calls, 2);
  EXPECT_EQ(got, "data: 1\n\ndata: 2\n\n");
  EXPECT_TRUE(waited_for_client);

  // A callback's error stops the transfer and comes back as it was.
  r = DoStream(Context::Background(), Get(srv.URL("/events")),
               [&](const HttpResponse&, std::string_view) -> Status {
                 return Fail("bad event", "test.stop");
               });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error("bad event", "test.stop"));
}

TEST(HttpClient, BadRequestsFailBeforeSending) {
  FakeHttpServer srv;
  struct Case { std::string method, url; HttpHeaders headers; std::string want; };
  const std::string url = srv.URL("/x");
  const std::string shown = srv.URL("");  // scheme, host and port only
  const Case cases[] = {
      {"GE T", url, {}, "http ge t " + shown + ": invalid method \"GE T\""},
      {"GET", "ftp://127.0.0.1/x", {}, "http get ftp://127.0.0.1: unsupported address scheme \"ftp\""},
      {"GET", url, {{"X-A", "v\r\nX-Injected: 1"}}, "http get " + shown + ": invalid value of header \"X-A\""},
      {"GET", url, {{"Bad Name", "v"}}, "http get " + shown + ": invalid header name \"Bad Name\""},
  };
  for (const auto& c : cases) {
    HttpRequest req = Get(c.url);
    req.method = c.method;
    req.headers = c.headers;
    auto r = Do(Context::Background(), req);
    ASSERT_FALSE(r) << c.want;
    EXPECT_TRUE(r.error().Is(kHttpErrInvalidRequest)) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
  auto r = Do(Context::Background(), Get("not an address"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kHttpErrInvalidRequest));
  EXPECT_THAT(r.error().message(), HasSubstr("http get \"not an address\": invalid address"));
  EXPECT_EQ(srv.RequestCount(), 0u);
}

TEST(HttpClient, ErrorTextsHoldNoSecrets) {
  FakeHttpServer srv;
  std::promise<void> arrived;
  srv.Get("/slow", [&](const httplib::Request&, httplib::Response&) {
    arrived.set_value();
    srv.WaitOrStop(3s);
  });
  HttpRequest req = Get("http://me:pa55@127.0.0.1:" + std::to_string(srv.port()) +
                        "/slow?key=SECRETKEY#frag");
  req.headers = {{"Authorization", "Bearer TOKEN123"}};
  auto ctx = Context::Background().WithCancel();
  std::thread canceller([&, fut = arrived.get_future()]() mutable {
    fut.wait();
    ctx.Cancel();
  });
  auto r = Do(ctx, req);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "http get " + srv.URL("") + ": context canceled");
  // The request did carry them.
  auto seen = srv.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Param("key"), "SECRETKEY");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer TOKEN123");

  // Nothing listens on port 1: the transport's own account, still without the secrets.
  // A robot's webhook keeps its token in the path.
  r = Do(Context::Background(), Get("http://me:pa55@127.0.0.1:1/robot/send/PATHTOKEN?key=SECRETKEY"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kHttpErrTransport));
  EXPECT_THAT(r.error().message(), HasSubstr("http get http://127.0.0.1:1: "));
  EXPECT_THAT(r.error().message(), Not(HasSubstr("PATHTOKEN")));
  EXPECT_THAT(r.error().message(), Not(HasSubstr("SECRETKEY")));
  EXPECT_THAT(r.error().message(), Not(HasSubstr("pa55")));

  // An address that is itself a secret (a token in the path) is shown by its display name.
  HttpRequest hook = Get("http://127.0.0.1:1/hook/PATHTOKEN");
  hook.display_url = "feishu webhook";
  r = Do(Context::Background(), hook);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kHttpErrTransport));
  EXPECT_THAT(r.error().message(), HasSubstr("http get feishu webhook: "));
  EXPECT_THAT(r.error().message(), Not(HasSubstr("PATHTOKEN")));
}

}  // namespace
}  // namespace tamor
