// The holdings ledger: what the user bought on a monitor's signals, so that exits can be
// watched and results reviewed. The ledger does not trade. Quantities count in lots of the
// first buy (always one lot); prices are those the user confirms. Dates of the ledger (entry,
// exit, days held) are days of the machine's local calendar.
//
// The operations (buy, add, cost change, sell, clear, list) are members of Engine (engine.h).
// A holding is "open" from its buy until its sell, then "closed" for good; the database keeps
// at most one open holding per task and symbol, which settles two buys that race.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/common/timeutil.h"

namespace tamor::localengine {

struct ConfirmBuyRequest {
  int64_t hit_id = 0;  // "hit_id": > 0 buys from that entry signal
  std::string task_id{};
  std::string symbol{};
  std::string name{};
  std::string source{};  // "live" in any case, else "paper"
  double price = 0;
  int64_t market_id = 0;
  int64_t strategy_id = 0;
  std::string entry_time{};
};
Status FromJson(const Json& j, ConfirmBuyRequest& r);

struct ConfirmAddRequest {
  int64_t hit_id = 0;
  double price = 0;  // 0 or less: the hit's price
};
Status FromJson(const Json& j, ConfirmAddRequest& r);

// ConfirmSell and UpdateHoldingCost: "holding_id", "price".
struct HoldingPriceRequest {
  int64_t holding_id = 0;
  double price = 0;
};
Status FromJson(const Json& j, HoldingPriceRequest& r);
using ConfirmSellRequest = HoldingPriceRequest;
using UpdateHoldingCostRequest = HoldingPriceRequest;

// A holding for the web application. JSON keys in this order: "id", "market_id",
// "strategy_id", "strategy_name", "task_id", "symbol", "name", "source", "status",
// "entry_price" (the average cost), "entry_time", "exit_price", "exit_time", "exit_reason",
// "exit_pending", "hold_days", "stop_loss_pct", "take_profit_pct", "max_hold_bars",
// "pyramid_level".
struct HoldingView {
  int64_t id = 0;
  int64_t market_id = 0;
  int64_t strategy_id = 0;
  std::string strategy_name{};
  std::string task_id{};
  std::string symbol{};
  std::string name{};
  std::string source{};
  std::string status{};
  double entry_price = 0;
  std::string entry_time{};
  double exit_price = 0;
  std::string exit_time{};
  std::string exit_reason{};
  bool exit_pending = false;
  int64_t hold_days = 0;
  double stop_loss_pct = 0;
  double take_profit_pct = 0;
  int64_t max_hold_bars = 0;
  int64_t pyramid_level = 1;

  friend bool operator==(const HoldingView&, const HoldingView&) = default;
};
OJson ToJson(const HoldingView& v);

// The first 10 characters of the trimmed text as a strict "YYYY-MM-DD" day; none for shorter
// or unreadable text.
std::optional<std::chrono::sys_days> ParseHoldDate(std::string_view text);

// Days held from the entry date (else the local day of created_at when above 0, else 0 days)
// to the exit date (else now's local day); 0 when negative.
int64_t HoldSpan(std::string_view entry_time, std::string_view exit_time, int64_t created_at, SysSeconds now,
                 const TimeZone& zone = TimeZone::Local());

// "YYYY-MM-DD" of the time's day in the zone.
std::string LocalDateKey(SysSeconds t, const TimeZone& zone = TimeZone::Local());

}  // namespace tamor::localengine
