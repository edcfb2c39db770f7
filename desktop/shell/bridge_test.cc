/*
 * Drives a Bridge on a free port with plain httplib clients. It covers token and cookie checks,
 * Host and Origin checks, call results and errors, concurrent calls, event order, body limits,
 * stalled clients, the stream cap and the save dialog. Each BridgeTest builds a method table whose
 * Wait and Meet block on a two-party latch, then starts a bridge over two in-memory assets. Tests
 * that need small limits start a second bridge of their own, and SlowClients holds connections
 * that trickle a request head without finishing it.
 */
#include "desktop/shell/bridge.h"
#include "desktop/shell/test_raw_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <latch>
#include <thread>

namespace tamor::desktop::shell {
namespace {

// Two files for the asset route: the page that "/" serves and a script for the Content-Type check.
const Asset kAssets[] = {
    {"/index.html", "<!doctype html><title>t</title>"},
    {"/assets/app.js", "console.log(1)"},
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    methods_.Add("Echo", [](const OJson& args) -> Answer { return args; });
    methods_.Add("Fail", [](const OJson&) -> Answer { return Fail("local engine not initialized"); });
    // The raw text keeps its own spacing and number spelling in the reply, which the Raw check
    // compares byte for byte.
    methods_.Add("Raw", [](const OJson&) -> Answer { return RawJsonAnswer(R"({"b": [2.50, 1e2], "a": null})"); });
    // Wait and Meet each block until both have reached the latch, so they can answer only if the
    // bridge runs them at the same time.
    methods_.Add("Wait", [this](const OJson&) -> Answer {
      rendezvous_.arrive_and_wait();  // returns only once "Meet" runs at the same time
      return OJson("waited");
    });
    methods_.Add("Meet", [this](const OJson&) -> Answer {
      rendezvous_.arrive_and_wait();
      return OJson("met");
    });
    Bridge::Hooks hooks;
    hooks.page_loading = [this] { ++page_loads_; };
    bridge_ = std::make_unique<Bridge>(methods_, kAssets, hooks);
    // Port 0: the system picks a free port, read back through port().
    EXPECT_TRUE(bridge_->Start(0));
  }

  // The ten-second read timeout makes a hung bridge fail the test instead of blocking it.
  httplib::Client Client() {
    httplib::Client c("127.0.0.1", bridge_->port());
    c.set_read_timeout(10, 0);
    return c;
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(bridge_->port()); }
  httplib::Headers Auth() const { return {{"Authorization", "Bearer " + bridge_->token()}}; }
  httplib::Result PostCall(const httplib::Headers& headers, const std::string& body) {
    return Client().Post("/bridge/call", headers, body, "application/json");
  }

  MethodTable methods_;
  std::latch rendezvous_{2};
  std::atomic<int> page_loads_{0};
  std::unique_ptr<Bridge> bridge_;
};

TEST_F(BridgeTest, CallsNeedTheTokenAndAnswerResultOrError) {
  const std::string body = R"({"method": "Echo", "args": [1, "two"]})";
  // No token, a wrong bearer token, and a wrong cookie under the right name each get 401.
  for (const httplib::Headers& h :
       {httplib::Headers{}, httplib::Headers{{"Authorization", "Bearer wrong"}},
        httplib::Headers{{"Cookie", "lanquant_bridge_" + std::to_string(bridge_->port()) + "=wrong"}}}) {
    auto r = PostCall(h, body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
  }
  auto ok = PostCall(Auth(), body);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ParseJson(ok->body).value(), ParseJson(R"({"result": [1, "two"]})").value());

  // A raw answer goes out as the very text it holds.
  auto raw = PostCall(Auth(), R"({"method": "Raw"})");
  ASSERT_TRUE(raw);
  // The reply wraps the raw text in compact framing and leaves its spaces, 2.50 and 1e2 untouched.
  EXPECT_EQ(raw->body, R"({"result":{"b": [2.50, 1e2], "a": null}})");

  auto failed = PostCall(Auth(), R"({"method": "Fail"})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(ParseJson(failed->body).value(), ParseJson(R"({"error": "local engine not initialized"})").value());
  // An unknown name, like a failing method, answers with an "error" member.
  auto unknown = PostCall(Auth(), R"({"method": "Nope", "args": []})");
  EXPECT_EQ(ParseJson(unknown->body).value().at("error"), "unknown method \"Nope\"");
  // Valid JSON that is not an object with "method" gets 400.
  auto malformed = PostCall(Auth(), "[1]");
  EXPECT_EQ(malformed->status, 400);

  // Files are behind the token as well.
  EXPECT_EQ(Client().Get("/assets/app.js")->status, 401);
  auto file = Client().Get("/assets/app.js", Auth());
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(Client().Get("/missing.js", Auth())->status, 404);
}

TEST_F(BridgeTest, ForeignOriginAndForeignHostAreRefusedEvenWithTheToken) {
  const std::string body = R"({"method": "Echo", "args": []})";
  struct Case {
    httplib::Headers extra;
    int status;
  };
  const std::string self = "http://" + Host();
  // Each case adds one header to a request that carries the right token; only the bridge's own
  // origin and its two host spellings pass.
  const Case cases[] = {
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", "http://127.0.0.1:1"}}, 403},  // another program on the same machine
      {{{"Host", "evil.example:" + std::to_string(bridge_->port())}}, 403},  // a rebound name
      {{{"Origin", self}}, 200},
      {{{"Host", "localhost:" + std::to_string(bridge_->port())}}, 200},
  };
  for (const Case& c : cases) {
    httplib::Headers h = Auth();
    // A Host among the extras is sent in place of the one the client would add.
    h.insert(c.extra.begin(), c.extra.end());
    auto r = PostCall(h, body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.extra.begin()->first << ": " << c.extra.begin()->second;
  }
}

TEST_F(BridgeTest, OpeningThePrintedAddressTradesTheTokenForACookie) {
  EXPECT_EQ(bridge_->OpenURL(), "http://" + Host() + "/?token=" + bridge_->token());
  auto wrong = Client().Get("/?token=nope");
  EXPECT_EQ(wrong->status, 401);
  auto r = Client().Get("/?token=" + bridge_->token());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  std::string cookie = r->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  // The name=value part of Set-Cookie, sent back after another cookie to check that the lookup
  // skips pairs.
  std::string pair = cookie.substr(0, cookie.find(';'));
  auto page = Client().Get("/", {{"Cookie", "other=1; " + pair}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // Exactly one page load: the redirect reply itself does not call the hook.
  EXPECT_EQ(page_loads_.load(), 1);
}

TEST_F(BridgeTest, OneCallDoesNotHoldUpAnother) {
  // "Wait" returns only when "Meet" runs at the same time: serialised calls would hang here.
  std::string waited;
  // The Wait call runs on another thread; if the bridge served calls one at a time, Meet would
  // never start and both would hang.
  std::thread first([&] { waited = PostCall(Auth(), R"({"method": "Wait"})")->body; });
  auto met = PostCall(Auth(), R"({"method": "Meet"})");
  first.join();
  EXPECT_EQ(ParseJson(met->body)->at("result"), "met");
  EXPECT_EQ(ParseJson(waited)->at("result"), "waited");
}

TEST_F(BridgeTest, EventsReachTheStreamInOrder) {
  std::mutex mu;
  std::condition_variable cv;
  std::string received;
  bool open = false;
  std::thread reader([&] {
    httplib::Client c = Client();
    c.Get("/bridge/events", Auth(), [&](const char* data, size_t n) {
      std::lock_guard lock(mu);
      received.append(data, n);
      open = true;
      cv.notify_all();
      // Returning false ends the read once the third event has arrived.
      return received.find("\"n\":3") == std::string::npos;  // stop after the third event
    });
  });
  {
    std::unique_lock lock(mu);
    // Emit queues only on streams already registered, so emitting before the stream's first chunk
    // arrives would lose events.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return open; }));
  }
  for (int i = 1; i <= 3; ++i) bridge_->Emit("syncLog", OJson{{"n", i}});
  reader.join();
  size_t a = received.find(R"(data: {"event":"syncLog","payload":{"n":1}})");
  size_t b = received.find(R"(data: {"event":"syncLog","payload":{"n":2}})");
  size_t c = received.find(R"(data: {"event":"syncLog","payload":{"n":3}})");
  ASSERT_NE(a, std::string::npos) << received;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(Client().Get("/bridge/events")->status, 401);
}

TEST_F(BridgeTest, OversizedAndTooDeepBodiesAreRefused) {
  // 100000 levels against the parser's limit of 256, which the error text names.
  std::string deep = R"({"method": "Echo", "args": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto r = PostCall(Auth(), deep);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(ParseJson(r->body)->at("error"), "bridge call: invalid json: nested deeper than 256 levels");

  // 16 MiB of 'x' plus the JSON around it is just over max_body_bytes (16 << 20), so the server
  // refuses it with 413.
  std::string big = R"({"method": "Echo", "args": [")" + std::string(16u << 20, 'x') + "\"]}";
  r = PostCall(Auth(), big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  // The bridge still answers normally after both refusals.
  EXPECT_EQ(ParseJson(PostCall(Auth(), R"({"method": "Echo", "args": [1]})")->body)->at("result"), OJson::array({1}));
}

TEST_F(BridgeTest, StalledClientsAreDroppedAndCallsStillAnswered) {
  Bridge::Limits limits;
  // A 600 ms deadline with four workers: the six slow clients outnumber the workers, so the call
  // gets through only once the deadline has dropped some of them.
  limits.request_deadline = std::chrono::milliseconds(600);
  limits.workers = 4;
  Bridge small(methods_, kAssets, {}, limits);
  ASSERT_TRUE(small.Start(0));
  // More slow clients than workers, each sending its head a byte at a time, without end.
  SlowClients slow(small.port(), 6, std::chrono::milliseconds(100));
  ASSERT_TRUE(slow.AllConnected());
  httplib::Client c("127.0.0.1", small.port());
  c.set_read_timeout(10, 0);
  const auto start = std::chrono::steady_clock::now();
  auto r = c.Post("/bridge/call", {{"Authorization", "Bearer " + small.token()}}, R"({"method": "Echo", "args": [7]})",
                  "application/json");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_LT(took, std::chrono::seconds(5));
  // Every stalled connection is closed by the bridge within five seconds.
  EXPECT_TRUE(slow.AllClosedWithin(std::chrono::seconds(5)));
}

TEST_F(BridgeTest, EventStreamsAreCappedAndCallsGoOn) {
  Bridge::Limits limits;
  // Two streams with four workers: open streams take half the workers and leave room for calls.
  limits.max_event_streams = 2;
  limits.workers = 4;
  Bridge small(methods_, kAssets, {}, limits);
  ASSERT_TRUE(small.Start(0));
  const httplib::Headers auth = {{"Authorization", "Bearer " + small.token()}};
  std::atomic<int> open{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      httplib::Client c("127.0.0.1", small.port());
      // The first chunk, ": connected", counts the stream as open; returning true keeps reading
      // until Stop ends the stream.
      c.Get("/bridge/events", auth, [&](const char*, size_t) {
        ++open;
        return true;
      });
    });
  }
  for (int i = 0; i < 200 && open < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(open.load(), 2);
  httplib::Client c("127.0.0.1", small.port());
  c.set_read_timeout(10, 0);
  auto third = c.Get("/bridge/events", auth);
  ASSERT_TRUE(third);
  // A third stream gets 503 with the cap in its body, and a call on the same client still
  // succeeds.
  EXPECT_EQ(third->status, 503);
  EXPECT_EQ(third->body, "too many event streams (max 2)");
  auto call = c.Post("/bridge/call", auth, R"({"method": "Echo", "args": []})", "application/json");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 200);
  // Stop wakes the two open streams so their providers end and the reader threads can be joined.
  small.Stop();
  for (auto& t : readers) t.join();
}

// A bridge without a test folder refuses the dialog; with one, every suggestion lands directly in
// that folder.
TEST(BridgeSaveDialog, AnswersOnlyWithATestFolderAndNeverOutsideIt) {
  MethodTable methods;
  Bridge plain(methods, kAssets);
  auto refused = plain.SaveFileDialog({"保存文件", "report.md", {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the save dialog needs the desktop window");

  Bridge::Hooks hooks;
  hooks.test_save_dir = "/tmp/lanquant-exports";
  Bridge seamed(methods, kAssets, hooks);
  // Path parts are stripped from the suggestion, and an empty name or ".." falls back to "export".
  for (auto [suggested, want] : {std::pair{"report.md", "/tmp/lanquant-exports/report.md"},
                                 std::pair{"../../etc/evil.csv", "/tmp/lanquant-exports/evil.csv"},
                                 std::pair{"", "/tmp/lanquant-exports/export"},
                                 std::pair{"..", "/tmp/lanquant-exports/export"}}) {
    auto path = seamed.SaveFileDialog({"另存为", suggested, {}});
    ASSERT_TRUE(path) << suggested;
    EXPECT_EQ(*path, want) << suggested;
  }
}

}  // namespace
}  // namespace tamor::desktop::shell
