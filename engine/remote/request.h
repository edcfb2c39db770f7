// What the clients of the two services share: building a request from a base address, a path,
// a query and a JSON body, and picking an error text out of a JSON reply.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "engine/common/http_client.h"
#include "engine/common/json.h"

namespace tamor::remote {

struct CallSpec {
  std::string_view method = "GET";
  std::string_view path{};  // from the base address on, starting with "/"; may hold a query
  QueryParams query{};      // appended ("?k=v&...", or "&..." after the path's own query)
  const OJson* body = nullptr;  // sent as JSON when given
  std::string_view bearer{};  // "Authorization: Bearer <bearer>" when not empty
  std::chrono::milliseconds timeout{0};
  // Read at most this many bytes of the reply and drop the rest; zero reads it all.
  std::size_t max_body_bytes = 0;
};

// The largest reply body read from either service; a longer one fails the call.
inline constexpr size_t kMaxReplyBytes = 64u << 20;

HttpRequest BuildRequest(std::string_view base_url, const CallSpec& spec);

// The first of the keys whose value is a non-empty text, else "".
std::string FirstText(const Json& body, std::initializer_list<std::string_view> keys);

// Why the reply's body is not the JSON expected: "decode response: <cause>".
Error BadResponse(const Error& cause);

// Error codes (Error::Is) of refused calls, for callers that tell the failures apart.
inline constexpr std::string_view kErrHTTPStatus = "remote.http_status";   // a status not 2xx
inline constexpr std::string_view kErrServiceCode = "remote.service_code"; // a non-zero "code"
inline constexpr std::string_view kErrBadResponse = "remote.bad_response"; // not JSON
inline constexpr std::string_view kErrNoAddress = "remote.no_address";     // empty base address

}  // namespace tamor::remote
