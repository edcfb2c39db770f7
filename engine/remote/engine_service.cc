/*
 * Decodes the remote engine service's JSON envelope and builds the client's calls on it. Get, Post
 * and Delete each fill a CallSpec and go through Call, which sets the session token as bearer,
 * sends the request built by BuildRequest through Do, and passes the reply to DecodeEnvelope. The
 * job helpers sit on top: SubmitJob posts and extracts the job id, while GetJob and CancelJob
 * address route + "/" + the escaped id. The client holds only its normalised base address and
 * token, and no member changes them after construction.
 */
#include "engine/remote/engine_service.h"

#include <fmt/format.h>

namespace tamor::remote {
namespace {

// The envelope's "code" as a value to compare with 0: a number, or a text of one.
bool NonZeroCode(const Json& code) {
  // Numbers are compared as double, so 0 and 0.0 both count as zero.
  if (code.is_number()) return code.get<double>() != 0;
  if (code.is_string()) {
    const auto& s = code.get_ref<const std::string&>();
    // Only "" and "0" count as zero; "00" or " 0" count as non-zero.
    return !s.empty() && s != "0";
  }
  if (code.is_boolean()) return code.get<bool>();
  // Arrays and objects count as non-zero.
  return !code.is_null();
}

// Strings appear without quotes, other values as their JSON text, so code 42 gives "code 42".
std::string CodeText(const Json& code) { return code.is_string() ? code.get<std::string>() : DumpJson(code); }

}  // namespace

Result<Json> DecodeEnvelope(const HttpResponse& res) {
  // The body is parsed before the status check, so an error reply's message can still be used; a
  // parse failure is ignored on that path.
  auto body = ParseJson(res.body);
  if (res.status < 200 || res.status > 299) {
    std::string msg = body ? FirstText(*body, {"message", "error"}) : std::string();
    if (msg.empty()) msg = fmt::format("HTTP {}", res.status);
    // For example, a 503 with a non-JSON body gives "HTTP 503".
    return Fail(std::move(msg), std::string(kErrHTTPStatus));
  }
  // Only a 2xx reply that is not JSON is a decode failure.
  if (!body) return std::unexpected(BadResponse(body.error()));
  const Json* code = body->is_object() ? FindKey(*body, "code") : nullptr;
  // A body with no code is returned whole; this includes bodies that are not objects, such as
  // arrays.
  if (code == nullptr || code->is_null()) return std::move(*body);
  if (NonZeroCode(*code)) {
    std::string msg = FirstText(*body, {"message", "error"});
    if (msg.empty()) msg = "code " + CodeText(*code);
    return Fail(std::move(msg), std::string(kErrServiceCode));
  }
  const Json* data = FindKey(*body, "data");
  // A missing "data" yields null rather than an error.
  return data != nullptr ? *data : Json(nullptr);
}

EngineServiceClient::EngineServiceClient(std::string_view base_url, std::string session_token)
    : base_url_(NormalizeBaseURL(base_url)), session_token_(std::move(session_token)) {}

Result<Json> EngineServiceClient::Call(const Context& ctx, const CallSpec& spec) const {
  if (base_url_.empty()) return Fail("remote engine service address is empty", std::string(kErrNoAddress));
  // The copy leaves the caller's spec untouched. Any bearer already in it is replaced by this
  // client's token.
  CallSpec s = spec;
  s.bearer = session_token_;
  TAMOR_ASSIGN(HttpResponse res, Do(ctx, BuildRequest(base_url_, s)));
  return DecodeEnvelope(res);
}

Result<Json> EngineServiceClient::Get(const Context& ctx, std::string_view path, const QueryParams& query,
                                      std::chrono::milliseconds timeout) const {
  return Call(ctx, {.method = "GET", .path = path, .query = query, .timeout = timeout});
}

Result<Json> EngineServiceClient::Post(const Context& ctx, std::string_view path, const OJson& body,
                                       std::chrono::milliseconds timeout) const {
  return Call(ctx, {.method = "POST", .path = path, .body = &body, .timeout = timeout});
}

Result<Json> EngineServiceClient::Delete(const Context& ctx, std::string_view path,
                                         std::chrono::milliseconds timeout) const {
  return Call(ctx, {.method = "DELETE", .path = path, .timeout = timeout});
}

Result<std::string> EngineServiceClient::SubmitJob(const Context& ctx, std::string_view route, const OJson& request,
                                                   std::chrono::milliseconds timeout) const {
  TAMOR_ASSIGN(Json data, Post(ctx, route, request, timeout));
  const Json* id = data.is_object() ? FindKey(data, "job_id") : nullptr;
  // A string id must be non-empty. An integer id becomes its decimal text, so 17 gives "17". Other
  // types, including non-integral numbers, fall through to the error.
  if (id != nullptr && id->is_string() && !id->get_ref<const std::string&>().empty()) return id->get<std::string>();
  if (id != nullptr && id->is_number_integer()) return DumpJson(*id);
  return std::unexpected(BadResponse(Error("no job_id in reply")));
}

Result<Json> EngineServiceClient::GetJob(const Context& ctx, std::string_view route, std::string_view id,
                                         std::chrono::milliseconds timeout) const {
  // The id is escaped before it is joined to the route.
  std::string path = std::string(route) + "/" + PathEscape(id);
  return Get(ctx, path, {}, timeout);
}

Status EngineServiceClient::CancelJob(const Context& ctx, std::string_view route, std::string_view id,
                                      std::chrono::milliseconds timeout) const {
  std::string path = std::string(route) + "/" + PathEscape(id);
  // The reply's data is discarded; only whether the DELETE succeeded matters.
  TAMOR_TRY(Delete(ctx, path, timeout));
  return Ok();
}

}  // namespace tamor::remote
