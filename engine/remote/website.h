// Client of the maker's website: account login and profile, credits, the account's AI token,
// the WeChat signal digest, cloud strategies, the strategy market and the update check.
//
// Replies are JSON. DecodeWebsiteReply reads one as the workbench does everywhere: a 2xx
// status answers the whole body (a body that is not JSON fails with "decode response:
// <cause>"); any other status fails with the body's "message", else "error", else
// "data"."message", else "HTTP <status>" (code kErrHTTPStatus). Callers whose Part reads a
// reply its own way (the AI token, the update check) use Send and look at the response.
//
// The client holds a base address (normalised: blanks and trailing "/" removed) and the
// account session token, sent as "Authorization: Bearer <token>" on every route but the two
// login routes (desktop-login and desktop-session), and only when not empty. Each call names
// its own time-out (endpoints.h). A client is immutable and safe from many threads.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/http_client.h"
#include "engine/common/json.h"
#include "engine/remote/endpoints.h"
#include "engine/remote/request.h"

namespace tamor::remote {

Result<Json> DecodeWebsiteReply(const HttpResponse& res);

class WebsiteClient {
 public:
  explicit WebsiteClient(std::string_view base_url, std::string session_token = {});

  const std::string& base_url() const { return base_url_; }

  // One request, the response as it came (any status), its body cut to max_body_bytes when
  // that is not zero. An empty base address fails with "website address is empty" before
  // anything is sent.
  Result<HttpResponse> Send(const Context& ctx, std::string_view method, std::string_view path,
                            const QueryParams& query, const OJson* body, std::chrono::milliseconds timeout,
                            std::size_t max_body_bytes = 0) const;

  // One request read by DecodeWebsiteReply.
  Result<Json> Call(const Context& ctx, std::string_view method, std::string_view path, const QueryParams& query,
                    const OJson* body, std::chrono::milliseconds timeout) const;
  Result<Json> Get(const Context& ctx, std::string_view path, const QueryParams& query,
                   std::chrono::milliseconds timeout) const {
    return Call(ctx, "GET", path, query, nullptr, timeout);
  }
  Result<Json> Post(const Context& ctx, std::string_view path, const OJson& body,
                    std::chrono::milliseconds timeout) const {
    return Call(ctx, "POST", path, {}, &body, timeout);
  }

 private:
  std::string base_url_;
  std::string session_token_;
};

}  // namespace tamor::remote
