// The credit balance of an account: the gateway's usage figures in credits ("岚桉币"), and the
// check made before each translation. Nothing is cached: every call asks the gateway afresh.
#pragma once

#include <string>

#include "engine/ai/client.h"
#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::ai {

struct BalanceInfo {
  double available = 0;      // "available": credits left; +infinity when unlimited
  bool unlimited = false;    // "unlimited"
  double total_granted = 0;  // "total_granted": 0 when the gateway gave none
  double total_used = 0;     // "total_used"

  friend bool operator==(const BalanceInfo&, const BalanceInfo&) = default;
};
// JSON has no infinity: an unlimited (or otherwise non-finite) "available" is written as null,
// and "unlimited" carries the meaning.
OJson ToJson(const BalanceInfo& b);

// Whether the account may spend, with the text for the user either way.
struct ConsumeCheck {
  bool allowed = false;
  std::string message{};
};

class TamorCoin {
 public:
  explicit TamorCoin(Client client) : client_(std::move(client)) {}

  // Errors: "no api key" (nothing sent), and GetUsage's errors as they are.
  Result<BalanceInfo> GetBalance(const Context& ctx) const;
  // One usage request; refusals: no key, no balance, used up, less than one credit.
  ConsumeCheck CanConsume(const Context& ctx) const;

 private:
  Client client_;
};

}  // namespace tamor::ai
