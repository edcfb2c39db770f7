/*
 * Builds the gateway client, writes chat requests as JSON, and reads chat and usage replies back.
 * Chat serialises a chatRequest, posts it, decodes the body whatever its status through
 * DecodeChatResponse, and returns the first choice's text. GetUsage fetches the usage reply,
 * requires status 200, decodes either reply form through DecodeUsageReply, and converts the
 * amounts to credits. Message and ToolCall read back from JSON what ToJson writes, for stored
 * history.
 */
#include "engine/ai/client.h"

#include <utility>

#include <fmt/format.h>

#include "engine/common/http_client.h"
#include "engine/remote/endpoints.h"
#include "engine/remote/request.h"

namespace tamor::ai {

std::string DefaultGatewayURL() { return remote::AIGatewayURL(); }

std::string normalizeGatewayURL(std::string_view address) {
  if (address.empty()) return DefaultGatewayURL();
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  // Slashes go first, so "/v1/" also loses its "/v1". Only one "/v1" is removed, and "/xv1" is
  // kept because it does not end with "/v1".
  if (address.ends_with("/v1")) address.remove_suffix(3);
  return std::string(address);
}

Client NewClient(std::string api_key, std::string_view gateway_url) {
  return Client{.api_key = std::move(api_key),
                .gateway_url = normalizeGatewayURL(gateway_url),
                .model = std::string(kGatewayModel),
                .timeout = kGatewayTimeout};
}

// ---- Request body -----------------------------------------------------------------------------

OJson ToJson(const Message& m) {
  OJson j = OJson::object();
  j["role"] = m.role;
  PutOmitEmpty(j, "content", m.content);
  PutOmitEmpty(j, "name", m.name);
  PutOmitEmpty(j, "tool_call_id", m.tool_call_id);
  if (!m.tool_calls.empty()) {
    OJson calls = OJson::array();
    for (const ToolCall& c : m.tool_calls) {
      OJson call = OJson::object();
      call["id"] = c.id;
      PutOmitEmpty(call, "type", c.type);
      // "function" is always written, with both name and arguments even when they are empty,
      // unlike the other keys.
      call["function"] = OJson{{"name", c.function_name}, {"arguments", c.function_arguments}};
      calls.push_back(std::move(call));
    }
    j["tool_calls"] = std::move(calls);
  }
  return j;
}

Status FromJson(const Json& j, ToolCall& c) {
  // Decoding goes into a fresh value that is moved out only on success, so on any error the
  // caller's object is left as it was.
  ToolCall d;
  ObjectReader r(j, "ToolCall");
  r("id", d.id)("type", d.type);
  TAMOR_TRY(r.status());
  // A missing "function" leaves name and arguments empty. A present one has its fields
  // type-checked under the path "ToolCall.function".
  if (const Json* fn = r.Find("function")) {
    ObjectReader rf(*fn, "ToolCall.function");
    rf("name", d.function_name)("arguments", d.function_arguments);
    TAMOR_TRY(rf.status());
  }
  c = std::move(d);
  return Ok();
}

Status FromJson(const Json& j, Message& m) {
  Message d;
  ObjectReader r(j, "Message");
  r("role", d.role)("content", d.content)("name", d.name)("tool_call_id", d.tool_call_id)("tool_calls",
                                                                                          d.tool_calls);
  TAMOR_TRY(r.status());
  m = std::move(d);
  return Ok();
}

OJson ToJson(const Tool& t) {
  OJson fn = OJson::object();
  fn["name"] = t.name;
  PutOmitEmpty(fn, "description", t.description);
  // The schema is carried from Json into OJson by dumping it to text and parsing it back.
  if (!t.parameters.is_null()) fn["parameters"] = OJson::parse(t.parameters.dump());
  OJson j = OJson::object();
  j["type"] = t.type;
  j["function"] = std::move(fn);
  return j;
}

OJson ToJson(const chatRequest& r) {
  OJson j = OJson::object();
  j["model"] = r.model;
  OJson msgs = OJson::array();
  for (const Message& m : r.messages) msgs.push_back(ToJson(m));
  j["messages"] = std::move(msgs);
  j["temperature"] = r.temperature;
  j["max_tokens"] = r.max_tokens;
  if (!r.tools.empty()) {
    OJson tools = OJson::array();
    for (const Tool& t : r.tools) tools.push_back(ToJson(t));
    j["tools"] = std::move(tools);
  }
  return j;
}

// ---- Replies ----------------------------------------------------------------------------------

namespace {

// What Chat reads of a reply: the first choice's content and the error object.
struct chatResponse {
  std::vector<std::string> contents;  // one per choice
  std::optional<std::pair<std::string, std::string>> error;  // code, message
};

// A null or array value passes; anything else yields a type mismatch at the given path.
Status ReadList(const Json& v, std::string_view path) {
  if (v.is_null() || v.is_array()) return Ok();
  return TypeMismatch(v, path, "array");
}

Status DecodeChatResponse(const Json& body, chatResponse& out) {
  ObjectReader r(body, "chatResponse");
  TAMOR_TRY(r.status());
  if (const Json* choices = r.Find("choices")) {
    TAMOR_TRY(ReadList(*choices, "chatResponse.choices"));
    if (choices->is_array()) {
      for (const Json& choice : *choices) {
        ObjectReader rc(choice, "chatResponse.choices");
        TAMOR_TRY(rc.status());
        std::string content;
        if (const Json* msg = rc.Find("message")) {
          ObjectReader rm(*msg, "chatResponse.choices.message");
          // A choice without a message or content still adds an empty string, so the first
          // choice's answer can be empty text rather than an error.
          rm("content", content);
          TAMOR_TRY(rm.status());
          if (const Json* calls = rm.Find("tool_calls")) {
            // tool_calls is only checked to be a list; its entries are not kept.
            TAMOR_TRY(ReadList(*calls, "chatResponse.choices.message.tool_calls"));
          }
        }
        out.contents.push_back(std::move(content));
      }
    }
  }
  // A null "error" counts as none. The code is read as a string, so a numeric code fails the
  // decode with a "cannot unmarshal" error.
  if (const Json* err = r.Find("error"); err != nullptr && !err->is_null()) {
    std::string code, message;
    ObjectReader re(*err, "chatResponse.error");
    re("message", message)("code", code);
    TAMOR_TRY(re.status());
    out.error = {std::move(code), std::move(message)};
  }
  return Ok();
}

}  // namespace

Status FromJson(const Json& j, UsageResponse& out) {
  UsageResponse d;
  ObjectReader r(j, "UsageResponse");
  r("total_available", d.total_available)("total_granted", d.total_granted)("total_used", d.total_used)(
      "unlimited_quota", d.unlimited_quota);
  TAMOR_TRY(r.status());
  out = d;
  return Ok();
}

Result<UsageResponse> DecodeUsageReply(const Json& body) {
  // The wrapped form: its own three keys beside the usage keys at the top level.
  bool success = false;
  Json code, data;
  ObjectReader w(body, "usageReply");
  w("success", success)("code", code)("data", data);
  TAMOR_TRY(w.status());
  UsageResponse top;
  // The top level is decoded even when "data" is used, so a mistyped top-level amount fails the
  // whole reply.
  TAMOR_TRY(FromJson(body, top));
  // Only the number 200 or true counts; the string "200" does not. Example:
  // {"code":500,"data":{"total_available":1},"total_available":10000} passes none of the tests, so
  // the top level is kept and 10000 units become 2 credits.
  const bool code_ok = (code.is_number() && code.get<double>() == 200) || (code.is_boolean() && code.get<bool>());
  if (!data.is_null() && (success || code_ok || !top.total_available)) {
    UsageResponse inner;
    TAMOR_TRY(FromJson(data, inner));
    return inner;
  }
  return top;
}

// ---- Calls ------------------------------------------------------------------------------------

Result<std::string> Client::Chat(const Context& ctx, const std::vector<Message>& messages, int64_t max_tokens,
                                 double temperature) const {
  if (api_key.empty()) return Fail("no api key configured");
  chatRequest body{.model = model,
                   .messages = messages,
                   .temperature = temperature == 0 ? 0.2 : temperature,
                   .max_tokens = max_tokens == 0 ? 4096 : max_tokens};
  const OJson json = ToJson(body);
  HttpRequest req = remote::BuildRequest(
      gateway_url, {.method = "POST", .path = kChatRoute, .body = &json, .bearer = api_key, .timeout = timeout});
  req.max_body_bytes = kMaxReplyBytes;
  TAMOR_ASSIGN(HttpResponse res, Do(ctx, req));
  // The gateway puts its refusals in the body under any status, so the status is not read.
  auto parsed = ParseJsonLimited(res.body, kMaxReplyDepth);
  if (!parsed) return WrapErr(parsed.error(), "parse response");
  chatResponse reply;
  if (auto st = DecodeChatResponse(*parsed, reply); !st) return WrapErr(st.error(), "parse response");
  // The error object is checked before the choices, so an error beside a valid choice still fails.
  if (reply.error) return Failf("api error {}: {}", reply.error->first, reply.error->second);
  if (reply.contents.empty()) return Fail("empty choices");
  return std::move(reply.contents.front());
}

Result<UsageResponse> Client::GetUsage(const Context& ctx) const {
  if (api_key.empty()) return Fail("no api key");
  HttpRequest req =
      remote::BuildRequest(gateway_url, {.method = "GET", .path = kUsageRoute, .bearer = api_key, .timeout = timeout});
  req.max_body_bytes = kMaxReplyBytes;
  TAMOR_ASSIGN(HttpResponse res, Do(ctx, req));
  // Unlike Chat, a non-200 status fails here before the body is read.
  if (res.status != 200) return Failf("usage api status {}", res.status);
  TAMOR_ASSIGN(Json body, ParseJsonLimited(res.body, kMaxReplyDepth));
  TAMOR_ASSIGN(UsageResponse usage, DecodeUsageReply(body));
  // Only the amounts that are present are divided: 25000 units gives 5 credits, while an absent
  // amount stays empty.
  for (std::optional<double>* v : {&usage.total_available, &usage.total_granted, &usage.total_used}) {
    if (*v) **v /= kUnitsPerCredit;
  }
  return usage;
}

}  // namespace tamor::ai
