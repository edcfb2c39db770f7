// The chart view's two roads through the engine: the drawings the user placed on a chart, kept
// in the user database as one JSON text per symbol and period (not looked into), and K-lines
// fetched from the remote engine service with a signed request. The operations are members of
// Engine.
//
// Signing: the service issues a per-session key on its key route to the logged-in account; the
// engine caches it (KlineSigner in engine.h) until 60 s before the end of its lifetime and asks
// for a fresh one once when the kline route answers 401. The signature is HMAC-SHA256 under the
// key of five lines: method, path, time, nonce and the SHA-256 of the body. The key and the
// session token never leave the engine: no error text or log line holds them.
//
// The K-line data is the "data" of the kline route's reply, handed on as the JSON text it
// arrived as (checked well formed, never decoded into values and encoded again).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::localengine {

// What the chart asks for; "precision", "start" and "end" are passed on unchanged.
struct KlineRequest {
  std::string engine_url{};  // base address of the remote engine service
  std::string symbol{};
  std::string precision{};
  std::string start{};
  std::string end{};
};
Status FromJson(const Json& j, KlineRequest& req);

// The most read of a kline reply (a longer one is cut there and fails to decode) and of a key
// reply (a longer one fails as "kline key: invalid response").
inline constexpr size_t kMaxKlineReplyBytes = 32u << 20;
inline constexpr size_t kMaxKlineKeyReplyBytes = 1u << 20;

// 64 lower-case hexadecimal digits: HMAC-SHA256 under key of method, path, ts, nonce and the
// body's SHA-256 (lower-case hexadecimal), joined by "\n" with none at the end.
std::string SignKlineRequest(std::string_view key, std::string_view method, std::string_view path,
                             std::string_view ts, std::string_view nonce, std::string_view body);

}  // namespace tamor::localengine
