// The signed REST client of the Gate exchange's spot trading API, version 4.
//
// Each call is one HTTPS request; a Client keeps no state between calls and is safe from many
// threads. With both a key and a secret every request carries the exchange's v4 signature
// ("KEY", "SIGN", "Timestamp"); without either it carries none, and only public routes answer.
// Replies are read up to 4 MiB. A status of 400 or more fails with "gateio error <status>:
// <raw body>"; transport failures keep the HTTP client's text, which never holds the address's
// query nor a header, so the key and the secret never reach an error text.
//
// The exchange sends its numbers as decimal texts; a text that does not parse reads as 0.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/http_client.h"
#include "engine/common/json.h"

namespace tamor::exchanges::gateio {

using SysMillis = std::chrono::sys_time<std::chrono::milliseconds>;

inline constexpr std::string_view kExchangeName = "gateio";
inline constexpr std::size_t kMaxReplyBytes = std::size_t{4} << 20;

struct TickerData {
  std::string symbol{};
  double last_price = 0;
  double bid = 0;
  double ask = 0;
  double high_24h = 0;
  double low_24h = 0;
  double volume_24h = 0;  // in the quote currency
  double change_24h_percent = 0;
  SysMillis timestamp{};  // when it was read
};
OJson ToJson(const TickerData& t);

struct BalanceInfo {
  std::string currency{};
  double free = 0;
  double locked = 0;
  double total = 0;
};
OJson ToJson(const BalanceInfo& b);

struct OrderInfo {
  std::string order_id{};
  std::string symbol{};
  std::string side{};
  std::string type{};
  double price = 0;
  double amount = 0;
  double filled = 0;
  double remaining = 0;
  std::string status{};
  int64_t create_time_ms = 0;
};
OJson ToJson(const OrderInfo& o);

struct OrderResult {
  bool success = false;
  std::string order_id{};
  std::string exchange_order_id{};
  std::string symbol{};
  std::string side{};
  std::string order_type{};
  double quantity = 0;  // requested
  double filled_quantity = 0;
  double avg_price = 0;
  double fee = 0;
  std::string fee_currency{};
  std::string status{};
  std::string message{};
  SysMillis timestamp{};
};
OJson ToJson(const OrderResult& r);

// CreateOrder's answer: the record always, and an error too when the order was not placed or
// its reply did not decode (the record's message then says so).
struct PlacedOrder {
  OrderResult result;
  Status status{};
};

struct ClientConfig {
  std::string api_key{};
  std::string api_secret{};
  bool testnet = false;  // use the test network's base
  // Both end in "/api/v4"; empty: the shipped addresses (engine/remote/endpoints.h).
  std::string live_url{};
  std::string testnet_url{};
  std::chrono::milliseconds timeout{30'000};
};

class Client {
 public:
  explicit Client(ClientConfig config);

  // The base every path is appended to.
  const std::string& BaseURL() const { return base_; }

  // The pair's ticker; an empty list fails with "no ticker for <pair>".
  Result<TickerData> GetTicker(const Context& ctx, std::string_view pair) const;
  // One record per currency (of the one named, when not empty) whose total is above 0.
  Result<std::vector<BalanceInfo>> GetBalance(const Context& ctx, std::string_view currency) const;
  // A limit order with a price above 0 is good till cancelled; anything else is sent without
  // a price, immediate or cancel.
  PlacedOrder CreateOrder(const Context& ctx, std::string_view pair, std::string_view side, std::string_view type,
                          double amount, double price) const;
  // The order id travels as one escaped path segment.
  Status CancelOrder(const Context& ctx, std::string_view pair, std::string_view order_id) const;
  // The open orders of the pair; of every pair when it is empty.
  Result<std::vector<OrderInfo>> GetOpenOrders(const Context& ctx, std::string_view pair) const;
  // Whether a signed private call (the account list) succeeds: a wrong key or secret, or none,
  // answers false where a public route would answer true for any key.
  bool TestConnection(const Context& ctx) const;

  // The v4 signature headers of one request at Unix time ts: "KEY", "SIGN" (HMAC-SHA512 over
  // method, full path, query, SHA-512 of the body and ts, one per line) and "Timestamp".
  HttpHeaders SignatureHeaders(std::string_view method, std::string_view full_path, std::string_view query,
                               std::string_view body, int64_t ts) const;

 private:
  // One call: the body of a reply below 400, else the failure described above.
  Result<std::string> Call(const Context& ctx, std::string_view method, std::string_view path,
                           const QueryParams& query, std::optional<std::string> body) const;

  ClientConfig config_;
  std::string base_{};       // scheme, host and base path
  std::string base_path_{};  // the base's path ("/api/v4"), signed with every path
};

// A decimal text of the exchange (or a number) as a double; anything else, or a text that
// does not parse in full, or a value that is not finite, is 0.
double DecimalOf(const Json& v);

}  // namespace tamor::exchanges::gateio
