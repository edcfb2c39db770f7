/*
 * Builds the position-sizing strategies a backtest uses from JSON parameters: a fixed fraction, a
 * pyramid that adds on rises, an inverse pyramid that adds on falls, and periodic purchases. Each
 * strategy answers CheckEntry with a fraction of the broker value to buy and CheckExit with a
 * labelled sale, and it keeps its running data in the PosCtx it is handed, mostly in ctx.state.
 * OnBuy must follow every fill so that levels, average cost and share totals stay current. OnSell
 * reads the average and peak prices, so it has to run before Reset starts the next trade.
 */
#include "engine/backtest/sdl_position.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "engine/backtest/sdl_types.h"
#include "engine/common/gofmt.h"

namespace tamor::backtest {
namespace {

// ---- Parameter reading ----------------------------------------------------------------------
// Only a JSON number counts as a number: a text, a boolean or a null takes the default.

const Json* Param(const Json& params, const char* key) {
  // A params value that is not an object has no keys, so every reader below falls back to its
  // default.
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

std::optional<double> OptNum(const Json& params, const char* key) {
  const Json* v = Param(params, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

double Num(const Json& params, const char* key, double def) { return OptNum(params, key).value_or(def); }

// Truncated towards zero, clamped to 64 bits.
int64_t Int(const Json& params, const char* key, int64_t def) {
  const Json* v = Param(params, key);
  if (v == nullptr || !v->is_number()) return def;
  // Signed integers are read exactly, without passing through a double that would round values
  // above 2^53; unsigned ones go through the double path and saturate.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  const double d = std::trunc(v->get<double>());
  // 9.2233720368547758e18 is 2^63, so for example 1e19 becomes INT64_MAX instead of overflowing
  // the cast; 1.9 and -1.9 become 1 and -1.
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// On for true, a number above 0, or the text "true", "True" or "1".
bool Flag(const Json& params, const char* key) {
  const Json* v = Param(params, key);
  if (v == nullptr) return false;
  if (v->is_boolean()) return v->get<bool>();
  // For example, 0.5 turns the flag on, while 0 and -1 leave it off.
  if (v->is_number()) return v->get<double>() > 0;
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    return s == "true" || s == "True" || s == "1";
  }
  return false;
}

// A mode counts only as a text, and is compared upper-cased.
std::string Mode(const Json& params, const char* key, std::string_view def) {
  const Json* v = Param(params, key);
  if (v == nullptr || !v->is_string()) return std::string(def);
  return ToUpperASCII(v->get_ref<const std::string&>());
}

// ---- Exit rules shared by the kinds ---------------------------------------------------------

using Exit = PositionStrategy::ExitDecision;
using Entry = PositionStrategy::EntryDecision;

// Both must be positive, so a strategy whose average cost was never set reports no exit even while
// holding shares.
bool Holding(const PosCtx& ctx) { return ctx.position_shares > 0 && ctx.avg_price > 0; }
// A bar without a high or low is judged at its close.
double ExitHigh(const PosCtx& ctx) { return ctx.bar_high <= 0 ? ctx.current_price : ctx.bar_high; }
// Rises are tested against the bar's high and falls against its low, so a touch inside the bar
// triggers even when the close is back inside the range.
double ExitLow(const PosCtx& ctx) { return ctx.bar_low <= 0 ? ctx.current_price : ctx.bar_low; }

std::optional<Exit> TakeProfit(const PosCtx& ctx, double pct) {
  // The rule is off when pct is 0 or negative. For example, pct 30 with an average cost of 10
  // fires once the high reaches 13 or more.
  const double tp = pct / 100;
  if (tp > 0 && (1 + tp) * ctx.avg_price <= ExitHigh(ctx)) {
    return Exit{true, fmt::format("止盈({}%)", FormatFixed(pct, 0))};
  }
  return std::nullopt;
}

std::optional<Exit> TrailingStop(const PosCtx& ctx, double pct) {
  const double ts = pct / 100;
  // The rule needs a recorded peak and uses a strict comparison. For example, pct 8 with a peak of
  // 20 fires only when the low falls below 18.4.
  if (ts > 0 && ctx.highest_price > 0 && ExitLow(ctx) < (1 - ts) * ctx.highest_price) {
    return Exit{true, fmt::format("移动止损({}%)", FormatFixed(pct, 0))};
  }
  return std::nullopt;
}

std::optional<Exit> StopLoss(const PosCtx& ctx, double pct) {
  const double sl = pct / 100;
  // Unlike the trailing stop, this comparison is inclusive: pct 15 with an average cost of 10
  // fires at a low of exactly 8.5.
  if (sl > 0 && ExitLow(ctx) <= (1 - sl) * ctx.avg_price) {
    return Exit{true, fmt::format("止损({}%)", FormatFixed(pct, 0))};
  }
  return std::nullopt;
}

std::optional<Exit> MaxHoldBars(const PosCtx& ctx, int64_t n) {
  if (n > 0 && ctx.holding_bars >= n) return Exit{true, fmt::format("持有到期({}根)", n)};
  return std::nullopt;
}

std::optional<Exit> TotalProfitStop(PosCtx& ctx, double pct) {
  const double p = pct / 100;
  const double v0 = ctx.state.initial_portfolio_value;
  // The rule is off without a positive percentage and a recorded starting value.
  if (!(p > 0 && v0 > 0)) return std::nullopt;
  const double g = (ctx.broker_value - v0) / v0;
  if (g < p) return std::nullopt;
  // This latches in the shared state. The pyramids' Reset carries the latch over, so their
  // CheckEntry keeps refusing new trades afterwards. For example, a start of 100000 and a broker
  // value of 125000 give g = 0.25, which meets pct 20 and yields the label 25.0%≥20%.
  ctx.state.total_profit_stopped = true;
  return Exit{true, fmt::format("总收益止盈({}%≥{}%)", FormatFixed(g * 100, 1), FormatFixed(pct, 0))};
}

// With the trailing stop enabled it alone decides against falls; otherwise the stop loss does.
std::optional<Exit> TrailingOrStopLoss(const PosCtx& ctx, bool trailing_on, double ts_pct, double sl_pct) {
  // When the trailing stop is switched on but no peak has been recorded, the stop loss is used
  // instead. Once the trailing stop applies, the stop loss is never checked.
  if (trailing_on && ts_pct > 0 && ctx.highest_price > 0) return TrailingStop(ctx, ts_pct);
  return StopLoss(ctx, sl_pct);
}

// ---- Fixed -------------------------------------------------------------------------------------

class FixedPS final : public PositionStrategy {
 public:
  explicit FixedPS(const Json& p)
      : position_pct_(Num(p, "position_pct", 0.3)),
        take_profit_pct_(Num(p, "take_profit_pct", 0)),
        stop_loss_pct_(Num(p, "stop_loss_pct", 0)),
        trailing_stop_(Flag(p, "trailing_stop")),
        trailing_stop_pct_(Num(p, "trailing_stop_pct", 0)),
        max_hold_bars_(Int(p, "max_hold_bars", 0)) {}

  PositionKind kind() const override { return PositionKind::kFixed; }

  Entry CheckEntry(PosCtx& ctx, bool signal) override {
    // An entry happens only while flat and on a signal, so each buy starts a new position at
    // position_pct_, which defaults to 0.3.
    if (ctx.position_shares <= 0 && signal) return Entry{true, position_pct_, "固定仓位建仓"};
    return {};
  }

  Exit CheckExit(PosCtx& ctx) override {
    if (!Holding(ctx)) return {};
    // The holding-time exit is checked first, then the take profit, then the fall rules, so the
    // reason reported is the first of these that fires.
    if (auto e = MaxHoldBars(ctx, max_hold_bars_)) return *e;
    if (auto e = TakeProfit(ctx, take_profit_pct_)) return *e;
    if (auto e = TrailingOrStopLoss(ctx, trailing_stop_, trailing_stop_pct_, stop_loss_pct_)) return *e;
    return {};
  }

  // Every buy comes from a flat position, so both the average cost and the peak simply start at
  // the fill price.
  void OnBuy(PosCtx& ctx, double price, double, double) override { ctx.avg_price = ctx.highest_price = price; }
  void OnSell(PosCtx&) override {}
  void Reset(PosCtx&) override {}

 private:
  double position_pct_;
  double take_profit_pct_;
  double stop_loss_pct_;
  bool trailing_stop_;
  double trailing_stop_pct_;
  int64_t max_hold_bars_;
};

// ---- Pyramids ------------------------------------------------------------------------------

// What the two pyramids share: the first fraction, cooldowns, the level walk and the bookkeeping
// of fills. They differ in how the plan grows and in which direction adds trigger.
class PyramidBase : public PositionStrategy {
 public:
  // Each kind passes its own defaults for the level count, the trailing stop and the stop loss.
  // The take profit defaults to 30 for both.
  PyramidBase(const Json& p, int64_t default_levels, double default_ts, double default_sl)
      : level_count_(Int(p, "level_count", default_levels)),
        take_profit_pct_(Num(p, "take_profit_pct", 30)),
        stop_loss_pct_(Num(p, "stop_loss_pct", default_sl)),
        trailing_stop_pct_(Num(p, "trailing_stop_pct", default_ts)),
        mode_(Mode(p, "initial_position_mode", "PERCENT")),
        initial_position_(OptNum(p, "initial_position")),
        initial_amount_(Num(p, "initial_position_amount", 10000)),
        max_hold_bars_(Int(p, "max_hold_bars", 0)),
        cooldown_after_profit_(Int(p, "cooldown_after_profit", 0)),
        cooldown_after_loss_(Int(p, "cooldown_after_loss", 0)),
        total_profit_stop_pct_(Num(p, "total_profit_stop_pct", 0)) {}

  Entry CheckEntry(PosCtx& ctx, bool signal) override {
    if (ctx.state.total_profit_stopped) return {};
    // level counts the filled entries of the current trade, so PlanLevel(level) describes the next
    // one; a negative level is treated as 0.
    const int64_t level = ctx.state.level;
    const std::optional<PositionLevel> next = PlanLevel(ctx, level > 0 ? level : 0);
    if (!next) return {};  // the plan is used up
    if (level > 0) {
      const double e = ctx.state.entry_price;
      // Without a positive first entry price, Move would divide by zero or measure against
      // nothing, so no add is made.
      if (!(e > 0)) return {};
      const double move = Move(e, ctx.current_price);
      // The move is measured from the first entry, not from the last add. Adds need neither a
      // signal nor a cooldown check. For example, with an entry at 10 and a trigger of 0.05, level
      // 2 is bought at 10.5 or above.
      if (move < next->trigger_pct) return {};
      return Entry{true, next->pos_pct, AddReason(level + 1, move * 100)};
    }
    // The trigger of the first level is never consulted; the first entry needs a flat position, no
    // active cooldown and a signal.
    if (ctx.position_shares > 0 || InCooldown(ctx) || !signal) return {};
    // Zero means not yet recorded. Because Reset keeps this value, the total-profit baseline is
    // the broker value before the very first entry of the run.
    if (ctx.state.initial_portfolio_value == 0) ctx.state.initial_portfolio_value = ctx.broker_value;
    return Entry{true, FirstFraction(ctx, next->pos_pct), FirstReason()};
  }

  void OnBuy(PosCtx& ctx, double price, double shares, double) override {
    PosState& s = ctx.state;
    if (s.level == 0) {
      s.entry_price = price;
      ctx.avg_price = ctx.highest_price = price;
      s.total_shares = shares;
    } else {
      const double t = s.total_shares.value_or(shares);
      // This is a share-weighted average cost. For example, 100 shares at 10 followed by 50 at 11
      // give (1000 + 550) / 150 ≈ 10.33.
      ctx.avg_price = (ctx.avg_price * t + shares * price) / (t + shares);
      s.total_shares = t + shares;
      if (price > ctx.highest_price) ctx.highest_price = price;
    }
    // The level rises on every fill, and this is what moves CheckEntry on to the next planned
    // level.
    s.level += 1;
  }

  // A sale counts as profitable when the price rose above the average cost at any time while
  // held, whatever the sale price.
  void OnSell(PosCtx& ctx) override {
    // The flag chooses which cooldown InCooldown applies before the next first entry.
    ctx.state.last_exit_profit = ctx.avg_price > 0 && ctx.highest_price > ctx.avg_price;
    ctx.state.last_exit_bar = ctx.current_bar;
  }

  // Cooldowns and the total-profit stop reach across trades; the level plan starts again.
  void Reset(PosCtx& ctx) override {
    // The level, the entry price and every other field not copied here take PosState's defaults.
    const PosState old = ctx.state;
    PosState fresh;
    fresh.total_shares = 0;
    fresh.last_exit_bar = old.last_exit_bar;
    fresh.last_exit_profit = old.last_exit_profit;
    fresh.initial_portfolio_value = old.initial_portfolio_value;
    fresh.total_profit_stopped = old.total_profit_stopped;
    ctx.state = fresh;
  }

  // The first level's planned fraction.
  double InitialPositionFraction(const PosCtx& ctx) const {
    // In FIXED mode the fraction is recomputed from the current broker value. For example, 10000 /
    // 50000 gives 0.2. Every other mode uses "initial_position", or 0.1 when it is absent.
    if (mode_ == "FIXED") return ctx.broker_value <= 0 ? 0 : initial_amount_ / ctx.broker_value;
    return initial_position_.value_or(0.1);
  }

 protected:
  // Entry index (0-based) of the plan, or none past its end.
  virtual std::optional<PositionLevel> PlanLevel(const PosCtx& ctx, int64_t index) const = 0;
  // Move from the first entry price in the direction that opens the next level.
  virtual double Move(double entry, double price) const = 0;
  virtual std::string AddReason(int64_t level, double move_pct) const = 0;
  virtual const char* FirstReason() const = 0;

  // Exits common to both: total-profit stop, holding time, take profit.
  std::optional<Exit> CommonExits(PosCtx& ctx) const {
    // The total-profit check runs first, so its latch is set even on a bar where another exit
    // would also fire.
    if (auto e = TotalProfitStop(ctx, total_profit_stop_pct_)) return e;
    if (auto e = MaxHoldBars(ctx, max_hold_bars_)) return e;
    return TakeProfit(ctx, take_profit_pct_);
  }

  int64_t level_count_;
  double take_profit_pct_;
  double stop_loss_pct_;
  double trailing_stop_pct_;

 private:
  // The fraction actually bought at the first entry. In PERCENT mode a positive
  // "initial_position" wins over the plan, even where the plan cut the first level.
  double FirstFraction(const PosCtx& ctx, double planned) const {
    // Modes other than FIXED and PERCENT take the planned fraction unchanged.
    if (mode_ == "FIXED") return ctx.broker_value <= 0 ? 0 : initial_amount_ / ctx.broker_value;
    if (mode_ == "PERCENT") return initial_position_ && *initial_position_ > 0 ? *initial_position_ : planned;
    return planned;
  }

  bool InCooldown(const PosCtx& ctx) const {
    // For example, with the last exit at bar 40, a cooldown of 5 and the current bar 43, since = 3
    // and entries wait until bar 45.
    const int64_t since = ctx.current_bar - ctx.state.last_exit_bar;
    const int64_t bars = ctx.state.last_exit_profit ? cooldown_after_profit_ : cooldown_after_loss_;
    return bars > 0 && since < bars;
  }

  std::string mode_;
  std::optional<double> initial_position_;
  double initial_amount_;
  int64_t max_hold_bars_;
  int64_t cooldown_after_profit_;
  int64_t cooldown_after_loss_;
  double total_profit_stop_pct_;
};

class PyramidPS final : public PyramidBase {
 public:
  explicit PyramidPS(const Json& p)
      : PyramidBase(p, 3, 8, 0), rise_interval_(Num(p, "rise_interval", 5)), decay_(Num(p, "position_decay", 0.6)) {}

  PositionKind kind() const override { return PositionKind::kPyramid; }

  // No stop loss; the trailing stop is always on.
  Exit CheckExit(PosCtx& ctx) override {
    if (!Holding(ctx)) return {};
    if (auto e = CommonExits(ctx)) return *e;
    if (auto e = TrailingStop(ctx, trailing_stop_pct_)) return *e;
    return {};
  }

 protected:
  // Level k+1 opens k x rise_interval % above the first entry with fraction f0 x decay^k.
  std::optional<PositionLevel> PlanLevel(const PosCtx& ctx, int64_t index) const override {
    // For example, with f0 = 0.1, decay 0.6 and rise 5, the plan is L1 (0 %, 0.1), L2 (5 %, 0.06)
    // and L3 (10 %, 0.036).
    if (index >= level_count_) return std::nullopt;
    double f = InitialPositionFraction(ctx);
    for (int64_t k = 0; k < index; ++k) f *= decay_;
    return PositionLevel{index + 1, static_cast<double>(index) * rise_interval_ / 100, f};
  }
  // The result is positive on rises, which is the direction that opens the next level here.
  double Move(double entry, double price) const override { return (price - entry) / entry; }
  std::string AddReason(int64_t level, double pct) const override {
    return fmt::format("加仓L{}(涨{}%)", level, FormatFixed(pct, 1));
  }
  const char* FirstReason() const override { return "首次轻仓L1"; }

 private:
  double rise_interval_;
  double decay_;
};

class InversePyramidPS final : public PyramidBase {
 public:
  explicit InversePyramidPS(const Json& p)
      : PyramidBase(p, 4, 10, 15),
        drop_interval_(Num(p, "drop_interval", 5)),
        multiplier_(Num(p, "position_multiplier", 1.5)),
        max_total_(Num(p, "max_total_position", 0.8)),
        trailing_stop_(Flag(p, "trailing_stop")) {}

  PositionKind kind() const override { return PositionKind::kInversePyramid; }

  Exit CheckExit(PosCtx& ctx) override {
    if (!Holding(ctx)) return {};
    if (auto e = CommonExits(ctx)) return *e;
    if (auto e = TrailingOrStopLoss(ctx, trailing_stop_, trailing_stop_pct_, stop_loss_pct_)) return *e;
    return {};
  }

 protected:
  // Each level's fraction grows by the multiplier, cut so the sum stays within
  // max_total_position; the plan ends at the first level with nothing left to buy.
  std::optional<PositionLevel> PlanLevel(const PosCtx& ctx, int64_t index) const override {
    if (index >= level_count_) return std::nullopt;
    double f = InitialPositionFraction(ctx);
    double sum = 0;
    for (int64_t k = 0;; ++k) {
      // The level that would overflow the cap is cut to the remainder. For example, with f0 = 0.1,
      // multiplier 1.5 and cap 0.8, the fractions are 0.1, 0.15, 0.225 and then 0.325 instead of
      // 0.3375. A cap of 0 or less leaves no plan at all, and then no entry is made.
      if (sum + f > max_total_) f = max_total_ - sum;
      if (f <= 0) return std::nullopt;
      // Level k+1 opens k × drop_interval % below the first entry, so with the default of 5, level
      // 3 opens at a 10 % fall.
      if (k == index) return PositionLevel{k + 1, static_cast<double>(k) * drop_interval_ / 100, f};
      sum += f;
      f *= multiplier_;
    }
  }
  // The result is positive on falls, so CheckEntry adds as the price drops.
  double Move(double entry, double price) const override { return (entry - price) / entry; }
  std::string AddReason(int64_t level, double pct) const override {
    return fmt::format("加仓L{}(跌{}%)", level, FormatFixed(pct, 1));
  }
  const char* FirstReason() const override { return "首次建仓L1"; }

 private:
  double drop_interval_;
  double multiplier_;
  double max_total_;
  bool trailing_stop_;
};

// ---- Periodic investment --------------------------------------------------------------------

class DcaPS final : public PositionStrategy {
 public:
  explicit DcaPS(const Json& p)
      : interval_bars_(IntervalBars(Mode(p, "interval_type", "WEEKLY"))),
        fixed_percent_(Mode(p, "invest_method", "FIXED_AMOUNT") == "FIXED_PERCENT"),
        invest_value_(Num(p, "invest_value", 1000)),
        double_on_drop_(Num(p, "double_on_drop", 10)),
        max_total_investment_(Num(p, "max_total_investment", 0.9)),
        stop_on_profit_(Num(p, "stop_dca_on_profit", 0)),
        take_profit_pct_(Num(p, "take_profit_pct", 50)),
        stop_loss_pct_(Num(p, "stop_loss_pct", 20)),
        max_hold_bars_(Int(p, "max_hold_bars", 0)) {}

  PositionKind kind() const override { return PositionKind::kDca; }

  // A skipped purchase leaves "last_invest_bar" alone, so it is tried again on the next bar.
  Entry CheckEntry(PosCtx& ctx, bool signal) override {
    PosState& s = ctx.state;
    if (!s.started) {
      if (!signal) return {};
      // The first signal latches the plan on; after that, purchases ignore the signal until Reset
      // clears the latch.
      s.started = true;
    }
    // Reset sets last_invest_bar to -9999, so the first purchase after a signal passes this check.
    if (ctx.current_bar - s.last_invest_bar < interval_bars_) return {};
    // The cap is relative to the current broker value. For example, 0.9 × 100000 stops purchases
    // once 90000 has been invested.
    if (s.total_invested >= max_total_investment_ * ctx.broker_value) return {};
    const double q = stop_on_profit_ / 100;
    if (q > 0 && ctx.avg_price > 0 && (ctx.current_price - ctx.avg_price) / ctx.avg_price >= q) return {};
    // FIXED_PERCENT treats invest_value as a fraction of the broker value; otherwise it is an
    // absolute amount.
    double amount = fixed_percent_ ? invest_value_ * ctx.broker_value : invest_value_;
    const double h = double_on_drop_ / 100;
    const double p = s.last_invest_price;
    // For example, with a last purchase at 10 and a threshold of 10 %, a price of 9 or lower
    // doubles 1000 to 2000. With a broker value of 50000, that returns a fraction of 0.04.
    if (h > 0 && p > 0 && (p - ctx.current_price) / p >= h) amount *= 2;
    // This check guards the division below; a skipped purchase leaves the started latch set.
    if (ctx.broker_value <= 0) return {};
    return Entry{true, amount / ctx.broker_value, "定投"};
  }

  Exit CheckExit(PosCtx& ctx) override {
    if (!Holding(ctx)) return {};
    // Periodic purchases have no trailing stop; the defaults are 50 % for the take profit and 20 %
    // for the stop loss.
    if (auto e = MaxHoldBars(ctx, max_hold_bars_)) return *e;
    if (auto e = TakeProfit(ctx, take_profit_pct_)) return *e;
    if (auto e = StopLoss(ctx, stop_loss_pct_)) return *e;
    return {};
  }

  void OnBuy(PosCtx& ctx, double price, double shares, double amount) override {
    PosState& s = ctx.state;
    s.last_invest_bar = ctx.current_bar;
    s.last_invest_price = price;
    // The amount passed in is added to the invested total, which drives the cap in CheckEntry.
    s.total_invested += amount;
    const double t = s.total_shares.value_or(0);
    // A fill with zero shares changes neither the average cost nor the peak.
    if (t + shares > 0) {
      if (t > 0) {
        ctx.avg_price = (ctx.avg_price * t + shares * price) / (t + shares);
      } else {
        ctx.avg_price = ctx.highest_price = price;
      }
    }
    s.total_shares = t + shares;
  }

  void OnSell(PosCtx&) override {}

  // After a sale the purchases wait for the signal again.
  void Reset(PosCtx& ctx) override {
    PosState& s = ctx.state;
    s.started = false;
    s.last_invest_bar = -9999;
    s.last_invest_price = 0;
    s.total_invested = 0;
    s.total_shares = 0;
  }

 private:
  static int64_t IntervalBars(const std::string& type) {
    if (type == "DAILY") return 1;
    if (type == "BIWEEKLY") return 14;
    if (type == "MONTHLY") return 30;
    return 7;
  }

  int64_t interval_bars_;
  bool fixed_percent_;
  double invest_value_;
  double double_on_drop_;
  double max_total_investment_;
  double stop_on_profit_;
  double take_profit_pct_;
  double stop_loss_pct_;
  int64_t max_hold_bars_;
};

}  // namespace

std::optional<PositionKind> ParsePositionKind(std::string_view type) {
  const std::string t = NormalizePositionType(type);
  // The type is normalised before matching, and a type that normalises to empty counts as the
  // fixed kind.
  if (t.empty() || t == "fixed" || t == "position_fixed") return PositionKind::kFixed;
  if (t == "pyramid" || t == "position_pyramid") return PositionKind::kPyramid;
  if (t == "inverse_pyramid" || t == "position_inverse_pyramid") return PositionKind::kInversePyramid;
  if (t == "dca" || t == "position_dca") return PositionKind::kDca;
  return std::nullopt;
}

bool IsPyramidPositionType(std::string_view type) {
  const auto kind = ParsePositionKind(type);
  // This is true for both pyramid kinds; an unknown type yields no kind and therefore false.
  return kind == PositionKind::kPyramid || kind == PositionKind::kInversePyramid;
}

bool IsInversePyramidType(std::string_view type) { return ParsePositionKind(type) == PositionKind::kInversePyramid; }

Result<std::unique_ptr<PositionStrategy>> NewPositionStrategy(std::string_view type, const Json& params) {
  const auto kind = ParsePositionKind(type);
  // An unrecognised type becomes an error result instead of a default strategy.
  if (!kind) return Failf("unknown position strategy: {}", type);
  switch (*kind) {
    case PositionKind::kFixed:
      return std::make_unique<FixedPS>(params);
    case PositionKind::kPyramid:
      return std::make_unique<PyramidPS>(params);
    case PositionKind::kInversePyramid:
      return std::make_unique<InversePyramidPS>(params);
    case PositionKind::kDca:
      return std::make_unique<DcaPS>(params);
  }
  // This is reached only if the kind holds a value outside the listed cases, and it keeps every
  // path returning a result.
  return Failf("unknown position strategy: {}", type);
}

}  // namespace tamor::backtest
