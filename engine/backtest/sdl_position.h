// Position strategies: how the one position of a single-symbol backtest is sized and managed.
//
// On every bar the engine asks its strategy whether to buy (a first entry or an add) and with
// what fraction of the account, and whether to leave the position by the strategy's own rules
// (take profit, trailing stop, stop loss, holding time, total-profit stop). After each fill it
// tells the strategy, which keeps what it remembers between bars in the context's state.
//
// Four kinds: fixed (one entry of a fixed fraction), pyramid (a light first entry, adds as the
// price rises), inverse pyramid (adds as the price falls, each larger) and periodic investment
// ("dca", buys every few bars once started). The parameters are read once, when the strategy is
// built; a strategy and its context belong to one run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::backtest {

// The strategy's memory between bars. The caller owns it: empty (these defaults) at the start
// of a run. Each field is the state key named beside it.
struct PosState {
  int64_t level = 0;                      // "level": levels bought so far (pyramids)
  double entry_price = 0;                 // "entry_price": price of the first fill (pyramids)
  std::optional<double> total_shares;     // "total_shares": shares since the first fill
  int64_t last_exit_bar = -9999;          // "last_exit_bar": bar of the last sale (pyramids)
  bool last_exit_profit = true;           // "last_exit_profit" (pyramids)
  double initial_portfolio_value = 0;     // "initial_portfolio_value": account at first entry
  bool total_profit_stopped = false;      // "_total_profit_stopped": stops the run's entries
  bool started = false;                   // "started": purchases started (dca)
  int64_t last_invest_bar = -9999;        // "last_invest_bar" (dca)
  double last_invest_price = 0;           // "last_invest_price" (dca)
  double total_invested = 0;              // "total_invested": money set aside so far (dca)

  friend bool operator==(const PosState&, const PosState&) = default;
};

// What the caller tells the strategy about the bar it is asked on.
struct PosCtx {
  double current_price = 0;   // the bar's close
  double bar_high = 0;
  double bar_low = 0;
  int64_t current_bar = 0;    // index of the bar in the run
  double broker_cash = 0;     // not read by any strategy
  double broker_value = 0;    // account value: cash plus shares x close
  double position_shares = 0; // 0 when flat
  double avg_price = 0;       // average cost price of the position
  double highest_price = 0;   // highest price since the entry
  int64_t holding_bars = 0;
  PosState state;
};

// One level of a pyramid's plan.
struct PositionLevel {
  int64_t level = 0;        // from 1
  double trigger_pct = 0;   // move from the first entry price, a fraction, that opens it
  double pos_pct = 0;       // fraction of the account to buy at it

  friend bool operator==(const PositionLevel&, const PositionLevel&) = default;
};

enum class PositionKind { kFixed, kPyramid, kInversePyramid, kDca };

// The kind of a position type after NormalizePositionType (trimmed, lower-cased): "", "fixed",
// "position_fixed", "pyramid", "position_pyramid", "inverse_pyramid",
// "position_inverse_pyramid", "dca", "position_dca". None for anything else.
std::optional<PositionKind> ParsePositionKind(std::string_view type);

// The one rule every caller that tests a position type uses (backtests, portfolio sizing, the
// monitors' adds): the factory's own reading of the type, so "Pyramid" is a pyramid everywhere.
// Pyramid or inverse pyramid:
bool IsPyramidPositionType(std::string_view type);
// Inverse pyramid only (adds as the price falls):
bool IsInversePyramidType(std::string_view type);

class PositionStrategy {
 public:
  virtual ~PositionStrategy() = default;

  struct EntryDecision {
    bool buy = false;
    double fraction = 0;  // of the account value; the engine caps it at 1 of its capital
    std::string reason;   // recorded on the fill
  };
  struct ExitDecision {
    bool sell = false;
    std::string reason;
  };

  virtual PositionKind kind() const = 0;
  // Whether to buy on this bar (first entry or add). Asked on every bar on which no exit was
  // decided, flat or not.
  virtual EntryDecision CheckEntry(PosCtx& ctx, bool signal) = 0;
  // Whether to sell the whole position by the strategy's own rules. Never sells when flat or
  // when the average cost is not positive.
  virtual ExitDecision CheckExit(PosCtx& ctx) = 0;
  // After every buy fill: the bar price of the fill, the shares and the money set aside.
  virtual void OnBuy(PosCtx& ctx, double price, double shares, double amount) = 0;
  // After a sale: OnSell, then Reset.
  virtual void OnSell(PosCtx& ctx) = 0;
  virtual void Reset(PosCtx& ctx) = 0;
  // Whether the document's exit signal may close the position.
  virtual bool UsesSignalExit() const { return true; }
};

// Builds the strategy of a position type with its parameter table (the document's position
// "params"; anything but an object reads as empty). Missing or wrongly typed parameters take
// their defaults. Fails with "unknown position strategy: <type>" for a type of no kind.
Result<std::unique_ptr<PositionStrategy>> NewPositionStrategy(std::string_view type, const Json& params);

}  // namespace tamor::backtest
