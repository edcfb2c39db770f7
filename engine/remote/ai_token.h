// The account's AI token from the maker's website: GET the ai-token route under the account
// session. Errors read as the web application shows them:
//   "empty session"                           the session token is blank (nothing is sent)
//   "network error: <cause>"                  the request did not complete
//   "parse response: <cause>"                 a 200 reply that is not the token record
//   "no token key in response"                a 200 reply without a token
//   "登录已过期，请重新微信登录"                 the session is no longer valid
//   "该账户尚未分配 AI Token，请联系客服"        the account has no AI token
//   the reply's "message", else "server returned <status>"
#pragma once

#include <string>
#include <string_view>

#include "engine/common/context.h"
#include "engine/common/error.h"

namespace tamor::remote {

inline constexpr const char* kErrSessionExpired = "登录已过期，请重新微信登录";
inline constexpr const char* kErrNoAIToken = "该账户尚未分配 AI Token，请联系客服";

// base_url is the website's base address; the call has its own 15-second time-out.
Result<std::string> FetchAIKeyBySession(const Context& ctx, std::string_view base_url, std::string_view session);

}  // namespace tamor::remote
