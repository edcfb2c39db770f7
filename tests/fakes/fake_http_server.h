// A fake outside party for tests: an HTTP server on 127.0.0.1 at a free port, serving from a
// background thread the handlers a test registers, and recording every request it receives.
//
// Routes match the method and the exact path (without the query). A request to no route is
// answered 404 and recorded all the same, so a test can see unexpected calls. Handlers run on
// the server's worker threads: whatever they share with the test must be synchronised.
//
// The destructor stops the server and waits for running handlers; a handler that waits should
// use WaitOrStop so that it ends when the server stops.
//
// The server gzips text and JSON replies for clients that accept it (ours does, and decodes
// them); a chunked reply of such a type is then buffered by the compressor, so a test that
// streams should use "text/event-stream" or "application/octet-stream".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

namespace tamor::fakes {

// One request as the server received it.
struct ReceivedRequest {
  std::string method;
  std::string path;    // decoded path, without the query
  std::string target;  // the request target as sent, query included
  httplib::Params params;    // decoded query parameters
  httplib::Headers headers;  // names compare case-insensitively
  std::string body;

  // The first value of a header, "" when absent.
  std::string Header(const std::string& name) const;
  // The first value of a query parameter, "" when absent.
  std::string Param(const std::string& name) const;
};

class FakeHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Binds 127.0.0.1 on a free port and starts serving. Aborts the test program when no port
  // can be bound (nothing sensible can follow).
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string BaseURL() const;
  // BaseURL() + path.
  std::string URL(const std::string& path) const;

  // Registers (or replaces) the handler of method + exact path; safe while serving.
  void Handle(const std::string& method, const std::string& path, Handler handler);
  void Get(const std::string& path, Handler handler) { Handle("GET", path, std::move(handler)); }
  void Post(const std::string& path, Handler handler) { Handle("POST", path, std::move(handler)); }
  // A handler for every request that matches no route (in place of the 404).
  void Fallback(Handler handler);

  // Every request received so far, in order of arrival.
  std::vector<ReceivedRequest> Requests() const;
  size_t RequestCount() const;
  // Waits until at least n requests have arrived; false when the time ran out first. For
  // tests whose client gave up before the server saw the request.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

  // Sleeps for d or until the server stops; true when the full time passed. For handlers
  // that stand for a slow party.
  bool WaitOrStop(std::chrono::milliseconds d) const;
  bool Stopping() const { return stopping_.load(); }

 private:
  void Dispatch(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable stop_cv_;
  mutable std::condition_variable request_cv_;
  std::atomic<bool> stopping_{false};
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  Handler fallback_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace tamor::fakes
