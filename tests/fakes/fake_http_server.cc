#include "tests/fakes/fake_http_server.h"

#include <cstdio>
#include <cstdlib>

namespace tamor::fakes {

std::string ReceivedRequest::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string ReceivedRequest::Param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

FakeHttpServer::FakeHttpServer() {
  // Every method goes through one dispatcher so that routes are exact paths and every request
  // is recorded, matched or not.
  const auto all = httplib::Server::Handler(
      [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); });
  server_.Get(".*", all);
  server_.Post(".*", all);
  server_.Put(".*", all);
  server_.Patch(".*", all);
  server_.Delete(".*", all);
  server_.Options(".*", all);
  // Idle keep-alive connections must not hold the destructor for long.
  server_.set_keep_alive_timeout(1);

  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "fake http server: cannot bind 127.0.0.1\n");
    std::abort();
  }
  // The socket listens from here on; connections wait in the backlog until the loop runs.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() is a no-op until the accept loop has started, so a server stopped at once would
  // block its destructor forever; wait for the loop.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeHttpServer::BaseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string FakeHttpServer::URL(const std::string& path) const { return BaseURL() + path; }

void FakeHttpServer::Handle(const std::string& method, const std::string& path,
                            Handler handler) {
  std::lock_guard lk(mu_);
  routes_[{method, path}] = std::move(handler);
}

void FakeHttpServer::Fallback(Handler handler) {
  std::lock_guard lk(mu_);
  fallback_ = std::move(handler);
}

std::vector<ReceivedRequest> FakeHttpServer::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

size_t FakeHttpServer::RequestCount() const {
  std::lock_guard lk(mu_);
  return requests_.size();
}

bool FakeHttpServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return request_cv_.wait_for(lk, timeout, [&] { return requests_.size() >= n; });
}

bool FakeHttpServer::WaitOrStop(std::chrono::milliseconds d) const {
  std::unique_lock lk(mu_);
  return !stop_cv_.wait_for(lk, d, [this] { return stopping_.load(); });
}

void FakeHttpServer::Dispatch(const httplib::Request& req, httplib::Response& res) {
  Handler handler;
  {
    std::lock_guard lk(mu_);
    requests_.push_back(ReceivedRequest{req.method, req.path, req.target, req.params,
                                        req.headers, req.body});
    // HEAD is served by the GET route, as a real server would.
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    if (auto it = routes_.find({method, req.path}); it != routes_.end()) {
      handler = it->second;
    } else {
      handler = fallback_;
    }
  }
  request_cv_.notify_all();
  if (!handler) {
    res.status = 404;
    res.set_content("no route for " + req.method + " " + req.path, "text/plain");
    return;
  }
  handler(req, res);
}

}  // namespace tamor::fakes
