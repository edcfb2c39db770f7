/*
 * Fetches the account's AI token key with one GET of the ai-token route, sending the trimmed
 * session as the bearer through WebsiteClient. A 200 reply must be a record whose non-empty
 * "token_key" is the answer. Any other status is read as an error record: its "code" picks one of
 * the fixed texts, else its "message" is used, else the status number.
 */
#include "engine/remote/ai_token.h"

#include <fmt/format.h>

#include "engine/data/filter.h"
#include "engine/remote/website.h"

namespace tamor::remote {
namespace {

// The token record is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxTokenReplyBytes = 1u << 20;

}  // namespace

Result<std::string> FetchAIKeyBySession(const Context& ctx, std::string_view base_url, std::string_view session) {
  const std::string token(data::TrimSpace(session));
  // A blank or whitespace-only session fails here, before a client exists, so nothing is sent.
  if (token.empty()) return Fail("empty session");
  WebsiteClient site(base_url, token);
  // The reply is capped at kMaxTokenReplyBytes (1 MiB).
  auto res = site.Send(ctx, "GET", kAITokenRoute, {}, nullptr, kAITokenTimeout, kMaxTokenReplyBytes);
  if (!res) return WrapErr(res.error(), "network error");

  if (res->status == 200) {
    auto body = ParseJson(res->body);
    if (!body) return WrapErr(body.error(), "parse response");
    std::string key;
    ObjectReader rd(*body, "AITokenResponse");
    rd("token_key", key);
    if (!rd.ok()) return WrapErr(rd.status().error(), "parse response");
    // A key that is present but empty is treated like a missing one.
    if (key.empty()) return Fail("no token key in response");
    return key;
  }

  std::string code, message;
  // A non-JSON error body is not an error of its own; code and message stay empty and the status
  // text is used.
  if (auto body = ParseJson(res->body)) {
    ObjectReader rd(*body, "AITokenError");
    rd("code", code)("message", message);
    // Both fields are cleared when either fails to decode, so {"code":7,"message":"ignored"} from
    // a 500 ends as "server returned 500".
    if (!rd.ok()) code.clear(), message.clear();
  }
  if (code == "invalid_ticket" || code == "rest_forbidden" || code == "invalid_session") return Fail(kErrSessionExpired);
  if (code == "token_not_found") return Fail(kErrNoAIToken);
  if (!message.empty()) return Fail(message);
  // For example, 502 with {"code":"x"} has a code with no mapping and no message, so it gives
  // "server returned 502".
  return Failf("server returned {}", res->status);
}

}  // namespace tamor::remote
