#include "engine/common/http_client.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "engine/common/gofmt.h"

namespace tamor {
namespace {

constexpr long kMaxRedirects = 10;
// Longest wait inside the transfer loop before the context is looked at again; cancellation
// itself wakes the loop at once, this only bounds a missed wake-up.
constexpr auto kMaxPollWait = std::chrono::milliseconds(200);

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsTokenChar(unsigned char c) {
  if (IsAsciiAlnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

bool HasHeader(const HttpHeaders& h, std::string_view name) {
  return std::any_of(h.begin(), h.end(), [&](const auto& kv) { return EqualFold(kv.first, name); });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// The address as error texts show it: scheme, host and port only. Paths carry secrets too
// (a robot's webhook token), as do queries and the user part.
std::string DisplayURL(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string out(url);
  if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    size_t host_start = scheme_end + 3;
    size_t host_end = url.find('/', host_start);
    if (host_end == std::string_view::npos) host_end = url.size();
    auto authority = url.substr(host_start, host_end - host_start);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    out = std::string(url.substr(0, host_start)) + std::string(authority);
  }
  // Control bytes or blanks would garble a log line; show such an address quoted.
  if (std::any_of(out.begin(), out.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; })) {
    return Quote(out);
  }
  return out;
}

std::string FormatTimeout(std::chrono::milliseconds d) {
  if (d < std::chrono::seconds(1)) return std::to_string(d.count()) + "ms";
  return FormatG(static_cast<double>(d.count()) / 1000.0) + "s";
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The lower-case scheme of an absolute address, or an error text.
Result<std::string> UrlScheme(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u) return Fail("out of memory");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return Fail(curl_url_strerror(rc));
  }
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) {
    return Fail("no scheme");
  }
  std::string s = Lower(scheme);
  curl_free(scheme);
  return s;
}

// Lets a context's cancellation wake a transfer loop blocked in curl_multi_poll. The loop
// detaches before it frees the multi handle, so a late callback finds nothing to wake.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;

  void Wake() {
    std::lock_guard lk(mu);
    if (multi) curl_multi_wakeup(multi);
  }
  void Detach() {
    std::lock_guard lk(mu);
    multi = nullptr;
  }
};

class Transfer {
 public:
  Transfer(const Context& ctx, const HttpRequest& req, const HttpChunkFn* on_chunk)
      : ctx_(ctx), req_(req), on_chunk_(on_chunk) {}
  ~Transfer() {
    if (headers_) curl_slist_free_all(headers_);
    if (easy_) curl_easy_cleanup(easy_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Result<HttpResponse> Run() {
    if (auto e = ctx_.Err()) return Fail(Wrapped(*e));
    if (auto st = Setup(); !st) return Fail(Wrapped(st.error()));
    last_data_ = Context::Clock::now();
    CURLcode rc = Perform();
    return Finish(rc);
  }

 private:
  Error Wrapped(const Error& e) const {
    return e.Wrap(fmt::format("http {} {}", Lower(req_.method),
                              req_.display_url.empty() ? DisplayURL(req_.url) : req_.display_url));
  }
  static std::unexpected<Error> Invalid(std::string msg) {
    return Fail(std::move(msg), std::string(kHttpErrInvalidRequest));
  }

  Status Setup() {
    if (!IsToken(req_.method)) return Invalid("invalid method " + Quote(req_.method));
    auto scheme = UrlScheme(req_.url);
    if (!scheme) return Invalid("invalid address: " + scheme.error().message());
    if (*scheme != "http" && *scheme != "https") {
      return Invalid("unsupported address scheme " + Quote(*scheme));
    }
    if (!req_.proxy_url.empty()) {
      // The proxy address may hold a password: it never appears in the text.
      auto ps = UrlScheme(req_.proxy_url);
      static constexpr std::string_view kProxySchemes[] = {"http",   "https",  "socks4",
                                                           "socks4a", "socks5", "socks5h"};
      if (!ps || std::find(std::begin(kProxySchemes), std::end(kProxySchemes), *ps) ==
                     std::end(kProxySchemes)) {
        return Invalid("invalid proxy address");
      }
    }
    for (const auto& [name, value] : req_.headers) {
      if (!IsToken(name)) return Invalid("invalid header name " + Quote(name));
      if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return Invalid("invalid value of header " + Quote(name));
      }
    }

    EnsureCurlGlobalInit();
    easy_ = curl_easy_init();
    if (!easy_) return Fail("cannot start a transfer", std::string(kHttpErrTransport));

    for (const auto& [name, value] : req_.headers) {
      // "Name;" is libcurl's way to send a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers_ = curl_slist_append(headers_, line.c_str());
    }
    const bool send_body = !req_.body.empty() || req_.method == "POST" || req_.method == "PUT" ||
                           req_.method == "PATCH";
    // libcurl would add a form content type and "Expect: 100-continue" of its own.
    if (send_body && !HasHeader(req_.headers, "Content-Type")) {
      headers_ = curl_slist_append(headers_, "Content-Type:");
    }
    if (!HasHeader(req_.headers, "Expect")) headers_ = curl_slist_append(headers_, "Expect:");

    curl_easy_setopt(easy_, CURLOPT_URL, req_.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    if (!HasHeader(req_.headers, "Accept-Encoding")) {
      curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
    }
    // An empty proxy string turns off the environment's proxies; an empty no-proxy list keeps
    // the environment's no_proxy from bypassing the one the caller chose.
    curl_easy_setopt(easy_, CURLOPT_PROXY, req_.proxy_url.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");

    if (req_.method == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (send_body) {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(req_.body.size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, req_.body.data());
    }
    if (req_.method != "GET" && req_.method != "HEAD" && req_.method != "POST") {
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, req_.method.c_str());
    } else if (req_.method == "GET" && send_body) {
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "GET");
    }

    // The earlier of the request's time-out and the context's deadline bounds the transfer.
    const auto now = Context::Clock::now();
    std::optional<Context::Clock::duration> limit;
    if (req_.timeout > std::chrono::milliseconds::zero()) {
      limit = req_.timeout;
      limit_is_request_ = true;
    }
    if (auto dl = ctx_.Deadline(); dl && (!limit || *dl - now < *limit)) {
      limit = *dl - now;
      limit_is_request_ = false;
    }
    if (limit) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*limit).count();
      curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(ms, 1)));
    }

    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    return Ok();
  }

  // Drives the transfer on a multi handle so that a cancellation can interrupt the wait.
  CURLcode Perform() {
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    curl_multi_add_handle(multi, easy_);
    auto waker = std::make_shared<Waker>();
    waker->multi = multi;
    CURLcode result = CURLE_OK;
    {
      auto reg = ctx_.OnDone([waker] { waker->Wake(); });
      int running = 1;
      while (true) {
        if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
          result = CURLE_FAILED_INIT;
          break;
        }
        if (running == 0) {
          int left = 0;
          while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE) result = msg->data.result;
          }
          break;
        }
        if (ctx_.Done() || IdleTooLong()) {
          result = CURLE_ABORTED_BY_CALLBACK;
          break;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kMaxPollWait);
        if (auto dl = ctx_.Deadline()) {
          auto left = std::chrono::ceil<std::chrono::milliseconds>(*dl - Context::Clock::now());
          wait = std::clamp(left, std::chrono::milliseconds(0), wait);
        }
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
      }
    }
    waker->Detach();
    curl_multi_remove_handle(multi, easy_);
    curl_multi_cleanup(multi);
    return result;
  }

  Result<HttpResponse> Finish(CURLcode rc) {
    if (rc == CURLE_WRITE_ERROR && stopped_at_cap_) rc = CURLE_OK;
    if (rc == CURLE_OK) {
      FillStatus();
      return std::move(resp_);
    }
    if (callback_error_) return Fail(*callback_error_);
    if (body_error_) return Fail(Wrapped(*body_error_));
    if (auto e = ctx_.Err()) return Fail(Wrapped(*e));
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      if (limit_is_request_) {
        return Fail(Wrapped(Error("timeout after " + FormatTimeout(req_.timeout),
                                  std::string(kHttpErrTimeout))));
      }
      if (ctx_.Deadline()) {
        return Fail(Wrapped(Error(std::string(kErrDeadline), "context.deadline")));
      }
    }
    std::string what = errbuf_[0] != '\0' ? std::string(errbuf_) : curl_easy_strerror(rc);
    while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) what.pop_back();
    return Fail(Wrapped(Error(what, std::string(kHttpErrTransport))));
  }

  void FillStatus() {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    resp_.status = static_cast<int>(code);
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    self->last_data_ = Context::Clock::now();
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    auto& headers = self->resp_.headers;
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim or redirect response's headers are not the answer's.
      headers.clear();
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (!headers.empty()) {
        auto first = line.find_first_not_of(" \t");
        headers.back().second += " ";
        headers.back().second += line.substr(first);
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      auto b = value.find_first_not_of(" \t");
      value = b == std::string_view::npos ? std::string_view() : value.substr(b);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * n;
  }

  static size_t OnWrite(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    self->last_data_ = Context::Clock::now();
    const size_t len = size * n;
    std::string_view chunk(data, len);
    const size_t cap = self->req_.max_body_bytes;
    bool stop = false;
    if (cap > 0 && self->received_ + len > cap) {
      if (self->req_.on_overflow == BodyOverflow::kFail) {
        self->body_error_ = Error(fmt::format("response body exceeds {} bytes", cap),
                                  std::string(kHttpErrBodyTooLarge));
        return 0;
      }
      chunk = chunk.substr(0, cap - self->received_);
      self->resp_.truncated = true;
      self->stopped_at_cap_ = true;
      stop = true;
    }
    self->received_ += chunk.size();
    if (self->on_chunk_) {
      if (!self->status_known_) {
        self->FillStatus();
        self->status_known_ = true;
      }
      if (!chunk.empty() && *self->on_chunk_) {
        if (auto st = (*self->on_chunk_)(self->resp_, chunk); !st) {
          self->callback_error_ = st.error();
          self->stopped_at_cap_ = false;
          return 0;
        }
      }
    } else {
      self->resp_.body.append(chunk);
    }
    return stop ? 0 : len;
  }

  static int OnProgress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self_ptr)->ctx_.Done() ? 1 : 0;
  }

  // Whether the idle time-out has passed since anything arrived; notes the failure if so.
  bool IdleTooLong() {
    const auto idle = req_.idle_timeout;
    if (idle <= std::chrono::milliseconds::zero() || Context::Clock::now() - last_data_ <= idle) return false;
    body_error_ = Error("no data received for " + FormatTimeout(idle), std::string(kHttpErrTimeout));
    return true;
  }

  const Context& ctx_;
  const HttpRequest& req_;
  const HttpChunkFn* on_chunk_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};
  bool limit_is_request_ = false;
  HttpResponse resp_;
  size_t received_ = 0;
  Context::Clock::time_point last_data_{};  // when the last header line or body byte arrived
  bool status_known_ = false;
  bool stopped_at_cap_ = false;
  std::optional<Error> body_error_;
  std::optional<Error> callback_error_;
};

// Go's shouldEscape for query components and path segments.
bool ShouldEscape(unsigned char c, bool path_segment) {
  if (IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') return false;
  if (path_segment) {
    switch (c) {
      case '$': case '&': case '+': case ':': case '=': case '@': return false;
      default: return true;
    }
  }
  return true;
}

std::string Escape(std::string_view s, bool path_segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && !path_segment) {
      out += '+';
    } else if (ShouldEscape(c, path_segment)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return std::nullopt;
}

Result<HttpResponse> Do(const Context& ctx, const HttpRequest& req) {
  Transfer t(ctx, req, nullptr);
  return t.Run();
}

Result<HttpResponse> DoStream(const Context& ctx, const HttpRequest& req,
                              const HttpChunkFn& on_chunk) {
  Transfer t(ctx, req, &on_chunk);
  return t.Run();
}

std::string QueryEscape(std::string_view s) { return Escape(s, false); }
std::string PathEscape(std::string_view s) { return Escape(s, true); }

std::string EncodeQuery(const QueryParams& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

std::string EncodeQuerySorted(QueryParams params) {
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return EncodeQuery(params);
}

}  // namespace tamor
