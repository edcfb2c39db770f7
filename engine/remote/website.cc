/*
 * Calls the website and reads its replies. Send resolves the base address, attaches the session
 * bearer except on the two login routes, and returns the raw response. Call passes that response
 * to DecodeWebsiteReply, which keeps 2xx JSON bodies whole and turns any other status into an
 * error message picked in a fixed order.
 */
#include "engine/remote/website.h"

#include <fmt/format.h>

namespace tamor::remote {
namespace {

// The login routes run before there is a session, and must not carry a stale one.
bool IsLoginRoute(std::string_view path) {
  // Anything from '?' onward is cut off first, so a login path that carries a query still counts
  // as a login route.
  std::string_view p = path.substr(0, path.find('?'));
  return p == kDesktopLoginRoute || p == kDesktopSessionRoute;
}

}  // namespace

Result<Json> DecodeWebsiteReply(const HttpResponse& res) {
  auto body = ParseJson(res.body);
  if (res.status < 200 || res.status > 299) {
    std::string msg;
    if (body) {
      msg = FirstText(*body, {"message", "error"});
      // "data"."message" is read only when neither "message" nor "error" held text. For example,
      // {"data":{"message":"from data"}} on a 400 gives "from data".
      if (const Json* data = msg.empty() && body->is_object() ? FindKey(*body, "data") : nullptr) {
        msg = FirstText(*data, {"message"});
      }
    }
    if (msg.empty()) msg = fmt::format("HTTP {}", res.status);
    return Fail(std::move(msg), std::string(kErrHTTPStatus));
  }
  // The status is checked before the parse result, so a non-JSON error body still fails as "HTTP
  // <status>", not as a decode failure.
  if (!body) return std::unexpected(BadResponse(body.error()));
  return std::move(*body);
}

WebsiteClient::WebsiteClient(std::string_view base_url, std::string session_token)
    : base_url_(NormalizeBaseURL(base_url)), session_token_(std::move(session_token)) {}

Result<HttpResponse> WebsiteClient::Send(const Context& ctx, std::string_view method, std::string_view path,
                                         const QueryParams& query, const OJson* body,
                                         std::chrono::milliseconds timeout, std::size_t max_body_bytes) const {
  // An empty base address, such as one made of blanks that normalised to "", fails here before
  // anything is sent.
  if (base_url_.empty()) return Fail("website address is empty", std::string(kErrNoAddress));
  CallSpec spec{.method = method,
                .path = path,
                .query = query,
                .body = body,
                .timeout = timeout,
                .max_body_bytes = max_body_bytes};
  // The token is left off login routes. An empty token adds no header either, because BuildRequest
  // skips an empty bearer.
  if (!IsLoginRoute(path)) spec.bearer = session_token_;
  return Do(ctx, BuildRequest(base_url_, spec));
}

Result<Json> WebsiteClient::Call(const Context& ctx, std::string_view method, std::string_view path,
                                 const QueryParams& query, const OJson* body,
                                 std::chrono::milliseconds timeout) const {
  TAMOR_ASSIGN(HttpResponse res, Send(ctx, method, path, query, body, timeout));
  return DecodeWebsiteReply(res);
}

}  // namespace tamor::remote
