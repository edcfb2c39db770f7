// A small HTTP client over libcurl, for every call the engine makes to an outside party.
//
// Do runs one request to the end and returns the status, headers and body; DoStream hands the
// body to a callback chunk by chunk as it arrives (server-sent events, large downloads). A
// response with any status is a response, not an error: callers decide what a 404 means.
// Both are safe from many threads; each call uses its own connection.
//
// Limits of one call: the request's own time-out (the whole exchange, body included), the
// context's deadline and cancellation (which abort a transfer in flight within milliseconds),
// and an optional cap on the body read. Redirects are followed (at most 10), over http and
// https only. Compressed bodies are decoded unless the request sets its own Accept-Encoding.
// Proxies: none unless the request names one; the http_proxy / https_proxy / all_proxy /
// no_proxy variables of the environment are never used.
//
// Errors read "http <method> <address>: <reason>", the method in lower case and the address
// reduced to scheme, host and port (services put keys in the path, query and user part), or
// the request's display_url when set; header values never appear. Reasons and their codes
// (Error::code):
//   "context canceled" / "context deadline exceeded"  "context.canceled" / "context.deadline"
//   "timeout after 10s" (the request's own time-out)   kHttpErrTimeout
//   "no data received for 60s" (the idle time-out)     kHttpErrTimeout
//   "response body exceeds 4096 bytes"                 kHttpErrBodyTooLarge
//   an invalid method, address, header or proxy        kHttpErrInvalidRequest
//   libcurl's account of a failed transfer             kHttpErrTransport
//     ("Failed to connect to 127.0.0.1 port 9 ...")
// An error returned by a DoStream callback ends the transfer and is returned unchanged.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/common/context.h"
#include "engine/common/error.h"

namespace tamor {

// Header fields in the order they are sent or were received; names may repeat.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What to do with a body longer than HttpRequest::max_body_bytes.
enum class BodyOverflow {
  kFail,      // the call fails with "response body exceeds N bytes"
  kTruncate,  // the first N bytes are kept, HttpResponse::truncated is set, the rest unread
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute http:// or https:// address, query included
  // Shown in error texts in place of the address when not empty, for addresses that are
  // themselves secrets (a robot webhook carries its access token in the path).
  std::string display_url;
  HttpHeaders headers;
  std::string body;  // sent when non-empty, and always for POST, PUT and PATCH
  // The whole exchange, from connecting to the last body byte; zero means no limit of its
  // own (the context's deadline still applies).
  std::chrono::milliseconds timeout{0};
  // Fails the call when nothing arrives (no header and no body byte) for this long, for
  // transfers without an overall time-out that must not hang on a stalled peer; zero means
  // no such limit.
  std::chrono::milliseconds idle_timeout{0};
  // "http://host:port", "https://...", "socks5://...", "socks5h://..." (user:password@
  // allowed); empty means a direct connection.
  std::string proxy_url;
  // Zero means no cap. Counted on the decoded body.
  std::size_t max_body_bytes = 0;
  BodyOverflow on_overflow = BodyOverflow::kFail;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the final response after redirects
  std::string body;     // empty for DoStream
  bool truncated = false;

  // The first value of a header, names compared without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
};

// Receives each piece of the body as it arrives, with the response's status and headers
// (body empty). An error stops the transfer.
using HttpChunkFn = std::function<Status(const HttpResponse& head, std::string_view chunk)>;

Result<HttpResponse> Do(const Context& ctx, const HttpRequest& req);
Result<HttpResponse> DoStream(const Context& ctx, const HttpRequest& req,
                              const HttpChunkFn& on_chunk);

inline constexpr std::string_view kHttpErrTimeout = "http.timeout";
inline constexpr std::string_view kHttpErrBodyTooLarge = "http.body_too_large";
inline constexpr std::string_view kHttpErrInvalidRequest = "http.invalid_request";
inline constexpr std::string_view kHttpErrTransport = "http.transport";

// URL text, as Go's net/url writes it: unreserved bytes (A-Z a-z 0-9 - _ . ~) stay, every
// other byte becomes %XX with upper-case hex digits.
// QueryEscape: for a query key or value; a blank becomes "+".
std::string QueryEscape(std::string_view s);
// PathEscape: for one path segment; a blank becomes "%20", and $ & + : = @ stay as they are.
std::string PathEscape(std::string_view s);

using QueryParams = std::vector<std::pair<std::string, std::string>>;
// "k1=v1&k2=v2" with keys and values query-escaped, in the given order; "" when empty.
std::string EncodeQuery(const QueryParams& params);
// The same with the pairs sorted by key (stable, so the values of one key keep their order),
// as Go's url.Values.Encode writes a query; request signatures rely on that order.
std::string EncodeQuerySorted(QueryParams params);

}  // namespace tamor
