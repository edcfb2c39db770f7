// Crypto spot trading on the Gate exchange with the user's own API key: the bound inputs, and
// the lock that keeps closes and price updates of one position from overwriting each other.
// The operations are members of Engine (trading.cc).
//
// The exchange is named "gateio"; it is the only one accepted, and its key record is the one
// used. A client is built for every operation from that record (nothing is cached), with a
// time-out of 30 s; the API secret is revealed only to sign with and never leaves the engine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::localengine {

inline constexpr std::string_view kErrKeyNotConfigured = "gateio api key not configured";
inline constexpr std::string_view kErrPositionNotFound = "position not found";
inline constexpr std::string_view kErrPositionClosed = "position already closed";

struct ExchangeKeyRequest {
  std::string exchange{};
  std::string api_key{};
  std::string api_secret{};
  bool testnet = false;
};
Status FromJson(const Json& j, ExchangeKeyRequest& r);

struct OpenPositionRequest {
  std::string symbol{};      // the exchange's pair, such as BTC_USDT
  std::string exchange{};    // empty: "gateio"
  std::string side{};        // "short" sells; anything else buys and is kept as "long"
  std::string order_type{};  // empty: "market"
  double quantity = 0;
  double price = 0;            // limit price
  double stop_loss_pct = 0;    // percent; not > 0: none
  double take_profit_pct = 0;  // percent; not > 0: none
  std::optional<int64_t> strategy_id{};
};
Status FromJson(const Json& j, OpenPositionRequest& r);

struct ClosePositionRequest {
  int64_t position_id = 0;
  double quantity = 0;  // not > 0: the whole position
  std::string reason{};
};
Status FromJson(const Json& j, ClosePositionRequest& r);

// One lock per position that some operation is working on; the entry goes when the last
// holder lets go, so the table stays as small as the work in flight.
class PositionLocks {
 public:
  class Held {
   public:
    Held(PositionLocks& owner, int64_t id);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    PositionLocks& owner_;
    int64_t id_;
    std::shared_ptr<std::mutex> mu_;
  };
  // Waits until no other holder works on the position.
  Held Lock(int64_t id) { return Held(*this, id); }

 private:
  struct Slot {
    std::shared_ptr<std::mutex> mu;
    int users = 0;
  };
  std::mutex mu_;
  std::map<int64_t, Slot> slots_;
};

}  // namespace tamor::localengine
