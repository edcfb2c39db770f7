/*
 * Shared helpers for the remote clients. NormalizeBaseURL cleans a configured address, and each
 * client calls it when constructed. BuildRequest turns one CallSpec into an HttpRequest for each
 * call. FirstText and BadResponse shape error text from JSON replies.
 */
#include "engine/remote/request.h"

#include "engine/data/filter.h"
#include "engine/remote/endpoints.h"

namespace tamor::remote {

// Blanks are trimmed first and then every trailing '/'. Input that is only blanks and slashes
// gives "".
std::string NormalizeBaseURL(std::string_view configured) {
  std::string_view s = data::TrimSpace(configured);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::string BaseURLOrDefault(std::string_view configured, std::string_view default_url) {
  std::string s = NormalizeBaseURL(configured);
  return s.empty() ? NormalizeBaseURL(default_url) : s;
}

HttpRequest BuildRequest(std::string_view base_url, const CallSpec& spec) {
  HttpRequest req;
  req.method = std::string(spec.method);
  req.url = std::string(base_url) + std::string(spec.path);
  if (!spec.query.empty()) {
    // When the path already carries a query, the extra pairs are joined with '&'. For example,
    // "/a?x=1" plus y=2 gives "/a?x=1&y=2".
    req.url += spec.path.find('?') == std::string_view::npos ? "?" : "&";
    req.url += EncodeQuery(spec.query);
  }
  req.headers.emplace_back("Accept", "application/json");
  if (spec.body != nullptr) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = DumpJson(*spec.body);
  }
  if (!spec.bearer.empty()) req.headers.emplace_back("Authorization", "Bearer " + std::string(spec.bearer));
  req.timeout = spec.timeout;
  // By default the body is capped at kMaxReplyBytes. A caller's own non-zero limit replaces that
  // cap and truncates the body instead.
  req.max_body_bytes = kMaxReplyBytes;
  if (spec.max_body_bytes > 0) {
    req.max_body_bytes = spec.max_body_bytes;
    req.on_overflow = BodyOverflow::kTruncate;
  }
  return req;
}

// A non-object body gives "". A key whose value is missing, not a string or empty is passed over,
// so "message": "" falls through to "error".
std::string FirstText(const Json& body, std::initializer_list<std::string_view> keys) {
  if (!body.is_object()) return {};
  for (std::string_view k : keys) {
    const Json* v = FindKey(body, k);
    if (v != nullptr && v->is_string() && !v->get_ref<const std::string&>().empty()) return v->get<std::string>();
  }
  return {};
}

Error BadResponse(const Error& cause) {
  return Error("decode response: " + cause.message(), std::string(kErrBadResponse));
}

}  // namespace tamor::remote
