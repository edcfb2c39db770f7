#include "desktop/shell/bridge.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>
#include <future>

#include <fmt/format.h>
#include <httplib.h>

namespace tamor::desktop::shell {

namespace {

constexpr auto kPingInterval = std::chrono::seconds(15);
constexpr size_t kMaxBody = 64u << 20;  // data URLs of chart images travel as call arguments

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

struct Bridge::Stream {
  std::deque<std::string> queue;
};

Bridge::Bridge(const MethodTable& methods, std::span<const Asset> assets, Hooks hooks)
    : methods_(methods), assets_(assets), hooks_(std::move(hooks)), token_(RandomToken()) {}

Bridge::~Bridge() { Stop(); }

std::string Bridge::OpenURL() const { return fmt::format("http://127.0.0.1:{}/?token={}", port_, token_); }

Status Bridge::Start(int port) {
  server_ = std::make_unique<httplib::Server>();
  // Open event streams hold a worker each; calls must still find one free.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_->set_payload_max_length(kMaxBody);
  // Answers go out at once instead of waiting on the caller's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  Route();
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return Fail("bridge: cannot listen on 127.0.0.1");
  } else {
    if (!server_->bind_to_port("127.0.0.1", port)) return Failf("bridge: cannot listen on 127.0.0.1:{}", port);
    port_ = port;
  }
  serve_thread_ = std::thread([this] { server_->listen_after_bind(); });
  return Ok();
}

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
  std::string from_cookie = CookieValue(cookie, fmt::format("lanquant_bridge_{}", port_));
  if (!from_cookie.empty() && SecretEquals(from_cookie, token_)) return true;
  constexpr std::string_view kBearer = "Bearer ";
  std::string_view auth = authorization;
  return auth.starts_with(kBearer) && SecretEquals(auth.substr(kBearer.size()), token_);
}

void Bridge::Route() {
  using httplib::Request;
  using httplib::Response;
  using HR = httplib::Server::HandlerResponse;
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
      res.set_redirect("/", 303);
      return HR::Handled;
    }
    if (!Authorised(req.get_header_value("Cookie"), req.get_header_value("Authorization"))) {
      Refuse(res, 401, "unauthorised: the bridge token is missing or wrong");
      return HR::Handled;
    }
    return HR::Unhandled;
  });

  server_->Post("/bridge/call", [this](const Request& req, Response& res) {
    auto body = ParseOrderedJson(req.body);
    const OJson* method = body ? FindKey(*body, "method") : nullptr;
    if (!method || !method->is_string()) {
      res.status = 400;
      res.set_content(DumpJson(OJson{{"error", "bridge call: want {\"method\": name, \"args\": [...]}"}}),
                      "application/json");
      return;
    }
    const OJson* args_in = FindKey(*body, "args");
    OJson args = args_in && !args_in->is_null() ? *args_in : OJson::array();
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = promise->get_future();
    runner_.Run([this, promise, name = method->get<std::string>(), args = std::move(args)] {
      promise->set_value(methods_.Call(name, args));
    });
    Answer a = answer.get();
    OJson out = OJson::object();
    if (a) {
      out["result"] = std::move(*a);
    } else {
      out["error"] = a.error().message();
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(DumpJson(out), "application/json");
  });

  server_->Get("/bridge/events", [this](const Request&, Response& res) {
    auto stream = std::make_shared<Stream>();
    {
      std::lock_guard lock(streams_mu_);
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

Result<std::string> Bridge::SaveFileDialog(const SaveDialogOptions& options) {
  if (hooks_.test_save_dir.empty()) return Fail("the save dialog needs the desktop window");
  // Only the suggested name's last part: a name the page suggests must not leave the folder.
  std::filesystem::path name = std::filesystem::path(options.default_name).filename();
  if (name.empty() || name == "." || name == "..") name = "export";
  return (hooks_.test_save_dir / name).string();
}

}  // namespace tamor::desktop::shell
