// The risk rules of a holding that the signal monitors keep in their ledger: whether its
// holding time or its price move calls for an exit, under the same position parameters a
// backtest of the strategy reads. Pure functions of their arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/backtest/sdl_types.h"

namespace tamor::backtest {

// The risk limits of a document's position parameters ("params" of its "position"). Each is 0
// when absent or not a JSON number (a text "10" is 0, that is off).
struct PositionRisk {
  int64_t max_hold_bars = 0;   // "max_hold_bars", a fractional value truncated toward zero
  double stop_loss_pct = 0;    // "stop_loss_pct", percent of the entry price
  double take_profit_pct = 0;  // "take_profit_pct", percent of the entry price

  friend bool operator==(const PositionRisk&, const PositionRisk&) = default;
};

PositionRisk PositionRiskParams(const SDLStrategyDef& doc);

// Reasons of a risk exit, as the ledger stores them.
inline constexpr std::string_view kExitMaxHold = "max_hold";
inline constexpr std::string_view kExitTakeProfit = "take_profit";
inline constexpr std::string_view kExitStopLoss = "stop_loss";

struct HoldingExit {
  bool exit = false;
  std::string reason{};  // empty when there is no exit

  friend bool operator==(const HoldingExit&, const HoldingExit&) = default;
};

// The first rule that holds decides: no exit when either price is not positive; "max_hold"
// when a positive limit is reached (bars_held >= limit); "take_profit" when the gain reaches
// the limit; "stop_loss" when the loss reaches it. A move equal to a limit up to 1e-12 counts
// as reaching it, so a gain of exactly 10 % meets "take_profit_pct" 10.
HoldingExit HoldingRiskExit(int64_t bars_held, double entry_price, double current_price, const SDLStrategyDef& doc);

// "live" when the text, trimmed, is "live" in any case; every other text is "paper".
std::string NormalizeHoldingSource(std::string_view source);

}  // namespace tamor::backtest
