#include "desktop/shell/bridge.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

#include <fmt/format.h>
#include <httplib.h>

#include "desktop/shell/save_path.h"

namespace tamor::desktop::shell {

namespace {

using Clock = std::chrono::steady_clock;

// Longest an idle event stream waits before it writes a ping comment; a failed write of that ping
// is how a vanished browser is noticed.
constexpr auto kPingInterval = std::chrono::seconds(15);
// Waits of one read or write, and for the next request of a kept-alive connection.
constexpr auto kIoTimeout = std::chrono::seconds(5);
constexpr auto kKeepAlive = std::chrono::seconds(5);
// Requests served on one connection before it is closed; the last of them is told to close the
// connection in its reply.
constexpr size_t kKeepAliveRequests = 5;
// How often a waiting connection looks whether the server is stopping.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

// Waits up to `until` for the socket to be ready for events; false on time-out or error.
bool WaitFor(int fd, short events, Clock::time_point until) {
  // Polls in slices of at most one second and recomputes the time left each round, so an EINTR or
  // an empty slice just tries again until `until` passes.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    // Hang-up and error count as ready, so the caller's next recv or send is what reports the
    // broken connection.
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Numeric text of an IPv4 or IPv6 address and its host-order port; for any other family the text
// is empty and port keeps its old value.
std::string AddressText(const sockaddr_storage& ss, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  }
  return buf;
}

// One connection's socket as the HTTP library reads and writes it, with a deadline on
// reading: a request whose head and body have not arrived by then reads as a broken
// connection, however slowly its bytes trickle in.
class DeadlineStream final : public httplib::Stream {
 public:
  explicit DeadlineStream(int fd) : fd_(fd) {}

  void SetReadDeadline(Clock::time_point t) { deadline_ = t; }

  // Bytes left in buf_ need no wait. Otherwise the wait ends at the request deadline or after
  // kIoTimeout, whichever comes first, so one silent gap is capped at five seconds and the whole
  // request at deadline_.
  bool is_readable() const override {
    return begin_ < end_ || WaitFor(fd_, POLLIN, std::min(deadline_, Clock::now() + kIoTimeout));
  }
  bool is_writable() const override {
    if (!WaitFor(fd_, POLLOUT, Clock::now() + kIoTimeout)) return false;
    // A peer that has gone away shows as readable with nothing to read.
    pollfd p{fd_, POLLIN, 0};
    // No pending input means the peer has not closed, so writing can go ahead.
    if (::poll(&p, 1, 0) <= 0) return true;
    char c;
    // A zero-byte peek is an orderly close by the peer; data, or -1 from EAGAIN, leaves the
    // connection writable.
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
  }

  // When the buffer is empty, refills it with a single recv of at most 4096 bytes, then hands out
  // up to size bytes from it; -1 means the wait ran out, 0 that the peer closed.
  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      if (!is_readable()) return -1;
      ssize_t n;
      do {
        n = ::recv(fd_, buf_, sizeof buf_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buf_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE in
      // the process.
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) ip = AddressText(ss, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) ip = AddressText(ss, port);
  }
  socket_t socket() const override { return fd_; }

  // Whether bytes of a next request are here or arrive within `wait`.
  bool NextRequestArrives(std::chrono::milliseconds wait, const std::atomic<socket_t>& listening) const {
    // Buffered bytes of a pipelined request count at once. Otherwise it waits in 100 ms steps and
    // gives up as soon as stopping clears the server's listening socket, so a kept-alive
    // connection does not hold up shutdown; a 5 s wait takes at most 50 steps.
    if (begin_ < end_) return true;
    const auto until = Clock::now() + wait;
    while (listening != INVALID_SOCKET) {
      const auto step = std::min(until, Clock::now() + kStopCheck);
      if (WaitFor(fd_, POLLIN, step)) return true;
      if (Clock::now() >= until) return false;
    }
    return false;
  }

 private:
  int fd_;
  // Unlimited until SetReadDeadline is called for the first request.
  Clock::time_point deadline_ = Clock::time_point::max();
  char buf_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
};

// The HTTP server with its connection loop replaced by one whose requests have a deadline.
class DeadlineServer final : public httplib::Server {
 public:
  explicit DeadlineServer(std::chrono::milliseconds deadline) : deadline_(deadline) {}

 private:
  // Replaces the library's connection loop. Each request's deadline starts only once its first
  // bytes are here, so idle keep-alive time does not count against it. The loop ends after
  // kKeepAliveRequests requests, an error, a close asked for, or no next request within
  // kKeepAlive, and the socket is then shut down and closed here.
  bool process_and_close_socket(socket_t sock) override {
    DeadlineStream strm(sock);
    bool ok = false;
    for (size_t left = kKeepAliveRequests; left > 0; --left) {
      if (!strm.NextRequestArrives(kKeepAlive, svr_sock_)) break;
      strm.SetReadDeadline(Clock::now() + deadline_);
      bool closed = false;
      // Passing left == 1 marks the fifth request as the connection's last.
      ok = process_request(strm, left == 1, closed, nullptr);
      if (!ok || closed) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  std::chrono::milliseconds deadline_;
};

// Turns 32 random bytes from OpenSSL into 64 lowercase hex characters, high nibble first; for
// example, byte 0xa7 gives "a7".
std::string RandomToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no safe token without randomness
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Unequal lengths answer false at once; equal-length values are compared with CRYPTO_memcmp, whose
// time does not depend on where the bytes differ.
bool SecretEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of a cookie in a Cookie header; empty when absent.
std::string CookieValue(std::string_view header, std::string_view name) {
  // Walks the ';'-separated pairs, trims each, and returns the value of the first pair whose name
  // matches exactly. For "other=1; lanquant_bridge_5000=abc" and that name it returns "abc". A
  // pair without '=' is skipped, and a value keeps any later '='.
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view pair = TrimSpaces(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
  }
  return {};
}

void Refuse(httplib::Response& res, int status, std::string_view why) {
  res.status = status;
  res.set_content(std::string(why), "text/plain; charset=utf-8");
}

}  // namespace

// Pending event chunks for one open event stream; read and written only under streams_mu_.
struct Bridge::Stream {
  std::deque<std::string> queue;
};

// The token is drawn once per bridge and never changes afterwards.
Bridge::Bridge(const MethodTable& methods, std::span<const Asset> assets, Hooks hooks, Limits limits)
    : methods_(methods), assets_(assets), hooks_(std::move(hooks)), limits_(limits), token_(RandomToken()) {}

// Stopping here joins the serve thread, which must end before the members it uses are destroyed.
Bridge::~Bridge() { Stop(); }

std::string Bridge::OpenURL() const { return fmt::format("http://127.0.0.1:{}/?token={}", port_, token_); }

Status Bridge::Start(int port) {
  // Routes and server settings are all set before binding, since listen_after_bind starts taking
  // connections at once.
  server_ = std::make_unique<DeadlineServer>(limits_.request_deadline);
  // Open event streams hold a worker each, and are capped well below the workers, so calls
  // still find one free.
  server_->new_task_queue = [n = limits_.workers] { return new httplib::ThreadPool(n); };
  server_->set_payload_max_length(limits_.max_body_bytes);
  // Answers go out at once instead of waiting on the caller's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  Route();
  if (port == 0) {
    // Port 0 lets the system pick a free port, which bind_to_any_port returns; zero or less is a
    // failure.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return Fail("bridge: cannot listen on 127.0.0.1");
  } else {
    if (!server_->bind_to_port("127.0.0.1", port)) return Failf("bridge: cannot listen on 127.0.0.1:{}", port);
    port_ = port;
  }
  // listen_after_bind blocks until the server stops, so it runs on its own thread, which Stop
  // joins.
  serve_thread_ = std::thread([this] { server_->listen_after_bind(); });
  return Ok();
}

// stopping_ is set under the lock and every stream is woken first, so each stream's provider
// returns false and frees its worker; only then is the server stopped and its thread joined. A
// second call, as from the destructor, or a call before Start finds nothing left to stop.
void Bridge::Stop() {
  {
    std::lock_guard lock(streams_mu_);
    stopping_ = true;
  }
  streams_cv_.notify_all();
  if (server_) server_->stop();
  if (serve_thread_.joinable()) serve_thread_.join();
}

bool Bridge::SameOrigin(const std::string& host, const std::string& origin) const {
  std::string h1 = fmt::format("127.0.0.1:{}", port_);
  std::string h2 = fmt::format("localhost:{}", port_);
  if (host != h1 && host != h2) return false;
  return origin.empty() || origin == "http://" + h1 || origin == "http://" + h2;
}

bool Bridge::Authorised(const std::string& cookie, const std::string& authorization) const {
  // The cookie name carries the port because browsers share cookies between the ports of one host,
  // so two bridges do not read each other's cookie. An empty value never matches.
  std::string from_cookie = CookieValue(cookie, fmt::format("lanquant_bridge_{}", port_));
  if (!from_cookie.empty() && SecretEquals(from_cookie, token_)) return true;
  constexpr std::string_view kBearer = "Bearer ";
  std::string_view auth = authorization;
  // The scheme word is matched case-sensitively, followed by exactly one space.
  return auth.starts_with(kBearer) && SecretEquals(auth.substr(kBearer.size()), token_);
}

void Bridge::Route() {
  using httplib::Request;
  using httplib::Response;
  using HR = httplib::Server::HandlerResponse;
  // Runs before every route. The Host and Origin check comes first, so even the right token sent
  // from a foreign page gets 403.
  server_->set_pre_routing_handler([this](const Request& req, Response& res) {
    if (!SameOrigin(req.get_header_value("Host"), req.get_header_value("Origin"))) {
      Refuse(res, 403, "forbidden: foreign host or origin");
      return HR::Handled;
    }
    if (req.method == "GET" && req.path == "/" && req.has_param("token")) {
      // Opening the printed address: trade the token in the address for a cookie, so the
      // page's own requests (files, calls, events) carry it without the page seeing it.
      if (!SecretEquals(req.get_param_value("token"), token_)) {
        Refuse(res, 401, "unauthorised: wrong token");
        return HR::Handled;
      }
      res.set_header("Set-Cookie",
                     fmt::format("lanquant_bridge_{}={}; Path=/; HttpOnly; SameSite=Strict", port_, token_));
      // A 303 makes the browser fetch "/" with GET and drops the token from the address bar; that
      // next request carries the new cookie and passes Authorised.
      res.set_redirect("/", 303);
      return HR::Handled;
    }
    if (!Authorised(req.get_header_value("Cookie"), req.get_header_value("Authorization"))) {
      Refuse(res, 401, "unauthorised: the bridge token is missing or wrong");
      return HR::Handled;
    }
    // Unhandled lets the request go on to the routes below.
    return HR::Unhandled;
  });

  server_->Post("/bridge/call", [this](const Request& req, Response& res) {
    // A body that is not JSON answers with its parse error, and valid JSON without a string
    // "method" answers with the expected shape; both get 400.
    auto body = ParseOrderedJson(req.body);
    const OJson* method = body ? FindKey(*body, "method") : nullptr;
    if (!method || !method->is_string()) {
      res.status = 400;
      std::string why = body ? std::string("want {\"method\": name, \"args\": [...]}") : body.error().message();
      res.set_content(DumpJson(OJson{{"error", "bridge call: " + why}}), "application/json");
      return;
    }
    // Moved, not copied: a large argument is held once.
    OJson args = OJson::array();
    // The const_cast lets the argument be moved out of the parsed body, which is not used
    // afterwards; a missing or null "args" stays an empty array.
    if (auto* args_in = const_cast<OJson*>(FindKey(*body, "args")); args_in && !args_in->is_null()) {
      args = std::move(*args_in);
    }
    // The method runs on the CallRunner rather than this connection worker, which blocks on the
    // future until it answers; the promise is shared so it lives as long as either side needs it.
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = promise->get_future();
    runner_.Run([this, promise, name = method->get<std::string>(), args = std::move(args)] {
      promise->set_value(methods_.Call(name, args));
    });
    res.set_header("Cache-Control", "no-store");
    res.set_content(EncodeReply(OJson::object(), answer.get()), "application/json");
  });

  server_->Get("/bridge/events", [this](const Request&, Response& res) {
    // Counting and inserting under one lock keeps two streams opened at once from both slipping
    // under the cap.
    auto stream = std::make_shared<Stream>();
    {
      std::lock_guard lock(streams_mu_);
      if (streams_.size() >= limits_.max_event_streams) {
        Refuse(res, 503, fmt::format("too many event streams (max {})", limits_.max_event_streams));
        return;
      }
      streams_.insert(stream);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream, first = true](size_t, httplib::DataSink& sink) mutable {
          std::deque<std::string> out;
          {
            std::unique_lock lock(streams_mu_);
            if (!first) {
              streams_cv_.wait_for(lock, kPingInterval, [&] { return stopping_ || !stream->queue.empty(); });
            }
            if (stopping_) return false;
            out.swap(stream->queue);
          }
          if (first) out.emplace_front(": connected\n\n");  // lets the browser see the stream open
          if (out.empty()) out.emplace_back(": ping\n\n");  // finds clients that went away
          first = false;
          for (const std::string& chunk : out) {
            if (!sink.write(chunk.data(), chunk.size())) return false;
          }
          return true;
        },
        [this, stream](bool) {
          std::lock_guard lock(streams_mu_);
          streams_.erase(stream);
        });
  });

  // Every other GET, "/" included, is looked up among the bundled assets; the page_loading hook
  // fires only when the asset served is index.html.
  server_->Get(R"(/.*)", [this](const Request& req, Response& res) {
    const Asset* asset = FindAsset(assets_, req.path);
    if (!asset) {
      Refuse(res, 404, "not found");
      return;
    }
    if (asset->path == "/index.html" && hooks_.page_loading) hooks_.page_loading();
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(asset->data.data(), asset->data.size(), std::string(MimeType(asset->path)));
  });
}

// The event is serialised once and the same chunk is queued on every open stream; a stream opened
// later gets none of the earlier events. Notifying after the lock is released lets the woken
// providers take it at once.
void Bridge::Emit(std::string_view name, const OJson& payload) {
  OJson envelope = OJson::object();
  envelope["event"] = std::string(name);
  envelope["payload"] = payload;
  std::string chunk = "data: " + DumpJson(envelope) + "\n\n";
  {
    std::lock_guard lock(streams_mu_);
    for (const auto& s : streams_) s->queue.push_back(chunk);
  }
  streams_cv_.notify_all();
}

// Answers only when the hooks name a test folder. SafeFileName reduces the suggested name to a
// plain file name there, falling back to "export", so "../../etc/evil.csv" becomes
// <folder>/evil.csv.
Result<std::string> Bridge::SaveFileDialog(const SaveDialogOptions& options) {
  if (hooks_.test_save_dir.empty()) return Fail("the save dialog needs the desktop window");
  return (hooks_.test_save_dir / SafeFileName(options.default_name, "export")).string();
}

}  // namespace tamor::desktop::shell
