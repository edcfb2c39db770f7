// Sizing rules of the portfolio engine: how much of the available cash a new position takes,
// how much cash is set aside at entry for the later adds of a pyramid, when a pyramid adds its
// next level and how large each add is, and how an amount of cash becomes a number of shares.
//
// Everything here is a pure function of the position definition (read once per run into a
// LinearSizing), a few amounts and prices. The engine keeps the cash, the reserves and the
// positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/common/json.h"
#include "engine/common/timeutil.h"

namespace tamor::backtest {

// Level counts above this are read as this many levels: the reserve and add sums loop over the
// levels, and no pyramid of more levels can be told apart from one of this many in practice.
inline constexpr int64_t kMaxLinearLevels = 1000;

// The position parameters the portfolio engine reads, with their defaults applied. A value
// counts only when it is a JSON number; anything else (text, bool, absent) gives the default.
struct LinearSizing {
  bool pyramid = false;  // any pyramid kind; everything else is one buy without reserve or adds
  bool inverse = false;  // inverse kinds
  int64_t level_count = 4;        // "level_count", cut toward zero, the entry included
  double ratio = 0.6;             // "position_decay" (plain) or "position_multiplier" (1.5, inverse)
  bool fixed_mode = false;        // "initial_position_mode" upper-cased is "FIXED"
  double initial_amount = 10000;  // "initial_position_amount": the entry's cash in FIXED mode
  double initial_position = 0.1;  // "initial_position": fraction of the cash; <= 0 becomes 0.1
  std::optional<double> position_pct;        // "position_pct" when a number (other kinds)
  std::optional<double> max_total_position;  // "max_total_position" when a number
  double interval = 5;  // "rise_interval" (plain) or "drop_interval" (inverse), percent per level
};

// Reads the document's position type and "params" (anything but an object reads as empty).
LinearSizing ReadLinearSizing(std::string_view type, const Json& params);

// Cash for a new position and cash set aside for its adds.
struct LinearBuyPlan {
  double buy = 0;
  double reserve = 0;

  friend bool operator==(const LinearBuyPlan&, const LinearBuyPlan&) = default;
};

// The entry's plan from the available cash; run_size is the run's position size, used only by
// the non-pyramid kinds. The plan has already been through CapLinearBuyPlan.
LinearBuyPlan CalculateLinearBuyAndReserve(const LinearSizing& s, double available, double run_size);
// Caps entry plus reserve at "max_total_position" of the available cash (all of it when that
// is not in (0, 1]); an entry above the cap takes the cap and no reserve.
LinearBuyPlan CapLinearBuyPlan(const LinearSizing& s, double available, LinearBuyPlan plan);

// One open position of the portfolio engine.
struct LinearPosition {
  SysSeconds entry_time{};       // the entry's fill bar
  double entry_price = 0;        // average fill price, slippage included, commission excluded
  double first_entry_price = 0;  // fill price of the first buy: the base of the add thresholds
  double size = 0;               // shares, in the adjusted units of the bar prices
  double cost = 0;               // cash paid for all fills, commission included
  int64_t level = 1;             // pyramid level: 1 after the entry
};

struct LinearAddonCheck {
  bool add = false;
  int64_t target_level = 0;

  friend bool operator==(const LinearAddonCheck&, const LinearAddonCheck&) = default;
};

// Whether a pyramid position adds its next level at price: at level L a plain pyramid adds
// once the price stands L x "rise_interval" percent above the first entry price, an inverse
// one once it stands L x "drop_interval" percent below. Null position: no add.
LinearAddonCheck CheckLinearAddon(const LinearPosition* pos, const LinearSizing& s, double price);

// The cash of the add that reaches target_level, out of the position's remaining reserve: this
// level's share of the levels still to come; the last level takes the rest.
double CalculateLinearAddonAmount(int64_t target_level, const LinearSizing& s, double reserve);

struct LinearLot {
  bool ok = false;
  double size = 0;  // adjusted shares

  friend bool operator==(const LinearLot&, const LinearLot&) = default;
};

// Shares that amount buys at price. A-shares (market 1) trade in whole hundreds of raw shares:
// the size is the adjusted count of those; other markets buy fractional sizes.
LinearLot LinearLotSize(int64_t market_id, double amount, double price, double adj_factor);

// Cash set aside per symbol for the future adds of its pyramid. Reserved cash stays in the
// cash but cannot pay for new entries. Symbols are the engine's integer ids.
class LinearReserves {
 public:
  // 0 when the symbol has none.
  double Get(int32_t symbol) const;
  // Sets the symbol's reserve; an amount of 0 or less removes it.
  void Set(int32_t symbol, double amount);
  void Remove(int32_t symbol);
  bool empty() const { return items_.empty(); }
  // The reserves in ascending symbol order.
  const std::vector<std::pair<int32_t, double>>& items() const { return items_; }

 private:
  std::vector<std::pair<int32_t, double>> items_;  // sorted by symbol
};

// Sum of all symbols' reserves.
double SumReserved(const LinearReserves& r);
// Cash minus all reserves, at least 0.
double AvailableCash(double cash, const LinearReserves& r);
// Drops a symbol's reserve when its position is sold.
void ReleaseReserve(LinearReserves& r, int32_t symbol);

}  // namespace tamor::backtest
