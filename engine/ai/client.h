// Client of the AI gateway, the maker's OpenAI-compatible service behind every AI feature.
//
// A Client holds the account's AI key, the gateway's base address and a model id, and makes
// two calls: a plain (not streamed) chat completion and the usage query from which the credit
// balance is derived (balance.h). The key goes out only as "Authorization: Bearer <key>"; it
// never appears in an error text. A Client holds no mutable state: any number of calls may run
// at once. Nothing is retried here.
//
// Replies are read up to kMaxReplyBytes and kMaxReplyDepth levels of nesting.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::ai {

// The gateway's base address as the program ships it (a build setting, endpoints.h).
std::string DefaultGatewayURL();

// Empty gives DefaultGatewayURL(); otherwise every trailing "/" is removed and then one
// trailing "/v1" ("https://g/v1//" -> "https://g", "https://g/v1/v1" -> "https://g/v1").
std::string normalizeGatewayURL(std::string_view address);

inline constexpr std::string_view kGatewayModel = "tamor-reasoning";
inline constexpr std::chrono::milliseconds kGatewayTimeout{180'000};
inline constexpr std::string_view kChatRoute = "/v1/chat/completions";
inline constexpr std::string_view kUsageRoute = "/api/usage/token";
inline constexpr std::size_t kMaxReplyBytes = 16u << 20;
inline constexpr int kMaxReplyDepth = 128;

// One tool call of a message; "type" is left out when empty.
struct ToolCall {
  std::string id{};
  std::string type{};
  std::string function_name{};       // "function"."name"
  std::string function_arguments{};  // "function"."arguments": JSON text
};

// One message of a conversation. Every key but "role" is left out when empty.
struct Message {
  std::string role{};
  std::string content{};
  std::string name{};
  std::string tool_call_id{};
  std::vector<ToolCall> tool_calls{};
};

// A tool description: {"type", "function": {"name", "description", "parameters"}}, the last
// two left out when empty. The program sends none; the request carries them for completeness.
struct Tool {
  std::string type = "function";
  std::string name{};
  std::string description{};
  Json parameters{};  // raw JSON Schema; null is empty
};

OJson ToJson(const Message& m);
// Reads what ToJson writes (stored history); absent keys stay empty.
Status FromJson(const Json& j, ToolCall& c);
Status FromJson(const Json& j, Message& m);
OJson ToJson(const Tool& t);

// The chat request body, keys in this order: "model", "messages", "temperature",
// "max_tokens", "tools" (left out when empty).
struct chatRequest {
  std::string model{};
  std::vector<Message> messages{};
  double temperature = 0;
  int64_t max_tokens = 0;
  std::vector<Tool> tools{};
};
OJson ToJson(const chatRequest& r);

// The usage figures; an amount the gateway did not give stays empty.
struct UsageResponse {
  std::optional<double> total_available{};  // "total_available"
  std::optional<double> total_granted{};    // "total_granted"
  std::optional<double> total_used{};       // "total_used"
  bool unlimited_quota = false;             // "unlimited_quota"

  friend bool operator==(const UsageResponse&, const UsageResponse&) = default;
};
Status FromJson(const Json& j, UsageResponse& out);

// Gateway quota units per credit ("岚桉币").
inline constexpr double kUnitsPerCredit = 5000;

struct Client {
  std::string api_key{};      // sent as "Authorization: Bearer <key>"
  std::string gateway_url{};  // base address as normalizeGatewayURL returns it
  std::string model{};        // model id of chat requests
  std::chrono::milliseconds timeout = kGatewayTimeout;  // of each request

  // The answer of the first choice. Temperature 0 is sent as 0.2, max tokens 0 as 4096. The
  // reply is read whatever its HTTP status. Errors: "no api key configured" (nothing sent),
  // "parse response: <cause>", "api error <code>: <message>", "empty choices", and transport
  // errors as they come.
  Result<std::string> Chat(const Context& ctx, const std::vector<Message>& messages, int64_t max_tokens,
                           double temperature) const;

  // The usage figures in credits (amounts divided by kUnitsPerCredit). Errors: "no api key"
  // (nothing sent), "usage api status <status>", the decode error of the reply, and transport
  // errors as they come.
  Result<UsageResponse> GetUsage(const Context& ctx) const;
};

// The client every part of the engine builds: the address through normalizeGatewayURL (empty
// in the shipped program, so the default), the model "tamor-reasoning", 180 s per request.
Client NewClient(std::string api_key, std::string_view gateway_url = {});

// The usage reply in either form: the usage keys at the top level, or wrapped as {"success",
// "code", "data"} with the keys inside "data". "data" is read when it is present and not null
// and "success" is true, "code" is the number 200 or true, or the top level has no
// "total_available". Amounts are in gateway units.
Result<UsageResponse> DecodeUsageReply(const Json& body);

}  // namespace tamor::ai
