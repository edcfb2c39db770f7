/*
 * Derives the account's credit balance from one usage request and turns it into the
 * allow-or-refuse answer shown before spending. GetBalance checks the key first so no request
 * leaves without one; CanConsume calls GetBalance and maps each outcome to a user message.
 */
#include "engine/ai/balance.h"

#include <cmath>
#include <limits>

#include "engine/common/gofmt.h"

namespace tamor::ai {

OJson ToJson(const BalanceInfo& b) {
  OJson j = OJson::object();
  j["available"] = std::isfinite(b.available) ? OJson(b.available) : OJson(nullptr);
  j["unlimited"] = b.unlimited;
  j["total_granted"] = b.total_granted;
  j["total_used"] = b.total_used;
  return j;
}

Result<BalanceInfo> TamorCoin::GetBalance(const Context& ctx) const {
  if (client_.api_key.empty()) return Fail("no api key");
  TAMOR_ASSIGN(UsageResponse usage, client_.GetUsage(ctx));
  if (usage.unlimited_quota) {
    // Unlimited returns before the amounts are read, so total_granted and total_used stay 0 even
    // when the gateway sent them.
    return BalanceInfo{.available = std::numeric_limits<double>::infinity(), .unlimited = true};
  }
  return BalanceInfo{.available = usage.total_available.value_or(0),
                     .unlimited = false,
                     .total_granted = usage.total_granted.value_or(0),
                     .total_used = usage.total_used.value_or(0)};
}

ConsumeCheck TamorCoin::CanConsume(const Context& ctx) const {
  if (client_.api_key.empty()) return {false, "请先微信扫码登录后再使用 Agent"};
  auto balance = GetBalance(ctx);
  if (!balance) return {false, "无法查询岚桉币余额，请检查网络或重新登录"};
  if (balance->unlimited) return {true, "岚桉币：不限量"};
  const double left = balance->available;
  // An absent total_available became 0, so an empty reply reads as used up. Under one credit is
  // refused even when FormatFixed rounds it up: 4999 units is 0.9998 credits, shown as 1.00.
  if (left <= 0) return {false, "岚桉币已用完，请前往官网购买或联系客服充值"};
  if (left < 1) return {false, "岚桉币不足（剩余 " + FormatFixed(left, 2) + "），请充值后再试"};
  return {true, "剩余岚桉币：" + FormatFixed(left, 2)};
}

}  // namespace tamor::ai
