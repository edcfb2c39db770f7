/*
 * Sizes pyramid and inverse-pyramid positions. ReadLinearSizing turns a position type and its
 * params into a LinearSizing. CalculateLinearBuyAndReserve splits the available cash into a first
 * buy and a reserve for later levels, which CapLinearBuyPlan limits to a total position cap.
 * Later, CheckLinearAddon tells when the price has moved far enough for the next level, and
 * CalculateLinearAddonAmount gives that level's share of the reserve. LinearReserves keeps the
 * reserve of each symbol in a vector sorted by symbol, and AvailableCash deducts their sum from
 * cash.
 */
#include "engine/backtest/linear_addon.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/backtest/sdl_position.h"
#include "engine/backtest/sdl_types.h"

namespace tamor::backtest {
namespace {

// The parameter as a number when it is one.
std::optional<double> NumberParam(const Json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

double NumberOr(const Json& params, const char* key, double def) {
  return NumberParam(params, key).value_or(def);
}

// The level count cut toward zero and held to [-1, kMaxLinearLevels]; the lower end only
// keeps the cast defined, since every count of 1 or less means "no adds".
int64_t LevelCount(const Json& params) {
  const auto v = NumberParam(params, "level_count");
  // An absent level count gives 4 levels.
  if (!v) return 4;
  const double t = std::trunc(*v);
  // The negation also catches NaN; for example, -3.7 truncates to -3 and becomes -1.
  if (!(t > -1)) return -1;
  if (t > static_cast<double>(kMaxLinearLevels)) return kMaxLinearLevels;
  return static_cast<int64_t>(t);
}

bool InRangeUnit(const std::optional<double>& v) { return v && *v > 0 && *v <= 1; }

// base x (r + r^2 + ... + r^(n-1)), term by term.
double LevelSum(double base, double r, int64_t first, int64_t last) {
  double sum = 0;
  // A range with first > last adds nothing; base 0.1, r 0.6 and k 1..3 give 0.06 + 0.036 + 0.0216
  // = 0.1176.
  for (int64_t k = first; k <= last; ++k) sum += base * std::pow(r, static_cast<double>(k));
  return sum;
}

}  // namespace

LinearSizing ReadLinearSizing(std::string_view type, const Json& params) {
  LinearSizing s;
  s.pyramid = IsPyramidPositionType(type);
  s.inverse = IsInversePyramidType(type);
  s.level_count = LevelCount(params);
  // An inverse pyramid grows each level by a multiplier (default 1.5); any other type shrinks it
  // by a decay (default 0.6).
  s.ratio = s.inverse ? NumberOr(params, "position_multiplier", 1.5) : NumberOr(params, "position_decay", 0.6);
  if (params.is_object()) {
    auto mode = params.find("initial_position_mode");
    // Case is ignored, and a mode that is not a string leaves fixed_mode false.
    s.fixed_mode = mode != params.end() && mode->is_string() && ToUpperASCII(mode->get<std::string>()) == "FIXED";
  }
  s.initial_amount = NumberOr(params, "initial_position_amount", 10000);
  s.initial_position = NumberOr(params, "initial_position", 0.1);
  // A zero, negative or NaN value falls back to 0.1.
  if (!(s.initial_position > 0)) s.initial_position = 0.1;
  // Left empty when absent; whether the value lies in (0, 1] is checked where it is used.
  s.position_pct = NumberParam(params, "position_pct");
  s.max_total_position = NumberParam(params, "max_total_position");
  s.interval = s.inverse ? NumberOr(params, "drop_interval", 5) : NumberOr(params, "rise_interval", 5);
  return s;
}

LinearBuyPlan CalculateLinearBuyAndReserve(const LinearSizing& s, double available, double run_size) {
  LinearBuyPlan plan;
  // Level 0 is the first buy, so the reserve covers levels 1 to level_count - 1.
  const int64_t last = s.level_count - 1;
  if (s.pyramid && s.fixed_mode) {
    plan.buy = std::min(s.initial_amount, available);
    // The reserve is an absolute amount here: 10000 with a decay of 0.6 over 4 levels reserves
    // 6000 + 3600 + 2160 = 11760, whatever the available cash.
    plan.reserve = LevelSum(s.initial_amount, s.ratio, 1, last);
  } else if (s.pyramid) {
    plan.buy = available * s.initial_position;
    // With 100000 available, 0.1 and 0.6: the buy is 10000 and the reserve is 100000 * 0.1176 =
    // 11760.
    plan.reserve = available * LevelSum(s.initial_position, s.ratio, 1, last);
  } else {
    double size = run_size;
    // A run size outside (0, 1] falls back to 0.1, and a valid position_pct replaces it.
    if (size <= 0 || size > 1) size = 0.1;
    if (InRangeUnit(s.position_pct)) size = *s.position_pct;
    plan.buy = size * available;
  }
  return CapLinearBuyPlan(s, available, plan);
}

LinearBuyPlan CapLinearBuyPlan(const LinearSizing& s, double available, LinearBuyPlan plan) {
  if (available <= 0) return {};
  const double cap = InRangeUnit(s.max_total_position) ? available * *s.max_total_position : available;
  LinearBuyPlan out;
  // A buy over the cap takes the whole cap and keeps no reserve. Otherwise the reserve gets only
  // what is left under the cap: with a cap of 15000 and a buy of 10000, the reserve is at most
  // 5000.
  if (plan.buy > cap) {
    out = {cap, 0};
  } else {
    out = {plan.buy, std::min(plan.reserve, cap - plan.buy)};
  }
  // Negative amounts are clamped to zero.
  out.buy = std::max(out.buy, 0.0);
  out.reserve = std::max(out.reserve, 0.0);
  return out;
}

LinearAddonCheck CheckLinearAddon(const LinearPosition* pos, const LinearSizing& s, double price) {
  // No adds without a position, for non-pyramid types, or once every level is used.
  if (pos == nullptr || !s.pyramid || pos->level >= s.level_count) return {};
  const double p = pos->first_entry_price;
  if (!(p > 0) || !(price > 0)) return {};
  // A pyramid adds when the price rises, an inverse pyramid when it falls.
  const double move = s.inverse ? (p - price) / p : (price - p) / p;
  // The threshold grows with the level: with an interval of 5, level 1 needs 5 % and level 2 needs
  // 10 %. A first entry at 10 and a price of 10.5 therefore move to level 2.
  const double threshold = static_cast<double>(pos->level) * s.interval / 100;
  if (move >= threshold) return {true, pos->level + 1};
  return {};
}

double CalculateLinearAddonAmount(int64_t target_level, const LinearSizing& s, double reserve) {
  // Level 1 is the first buy, so adds start at level 2.
  if (!(reserve > 0) || target_level < 2) return 0;
  const double a = s.initial_position > 0 ? s.initial_position : 0.1;
  const double sum = LevelSum(a, s.ratio, target_level - 1, s.level_count - 1);
  if (!(sum > 0)) return reserve;
  // The level gets its own weight over the sum of the weights of this and every later level. For
  // level 2 of 4 with a = 0.1 and r = 0.6, that is 0.06 / 0.1176, about 51 % of the remaining
  // reserve.
  return reserve * a * std::pow(s.ratio, static_cast<double>(target_level - 1)) / sum;
}

LinearLot LinearLotSize(int64_t market_id, double amount, double price, double adj_factor) {
  if (!(price > 0) || !(amount > 0)) return {};
  // Any market other than id 1 takes a fractional quantity of amount / price.
  if (market_id != 1) {
    const double size = amount / price;
    if (size > 0) return {true, size};
    return {};
  }
  const double factor = adj_factor > 0 ? adj_factor : 1.0;
  const double raw_price = price / factor;
  // The 1e-9 keeps an exact multiple from falling just short after the division. For example,
  // 10000 at a raw price of 10 gives 10 lots.
  const double hundreds = std::floor(amount / raw_price / 100 + 0.000000001);
  if (!(hundreds >= 1)) return {};
  // The lots are counted in raw shares and converted back to adjusted units: with factor 2, 1000
  // raw shares become 500.
  return {true, hundreds * 100 / factor};
}

// A binary search over the sorted vector; a symbol that is missing has a reserve of 0.
double LinearReserves::Get(int32_t symbol) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), symbol,
                             [](const auto& item, int32_t s) { return item.first < s; });
  return it != items_.end() && it->first == symbol ? it->second : 0;
}

void LinearReserves::Set(int32_t symbol, double amount) {
  // A zero, negative or NaN amount removes the entry, so only positive reserves are stored.
  if (!(amount > 0)) {
    Remove(symbol);
    return;
  }
  auto it = std::lower_bound(items_.begin(), items_.end(), symbol,
                             [](const auto& item, int32_t s) { return item.first < s; });
  if (it != items_.end() && it->first == symbol) {
    it->second = amount;
  } else {
    // Inserting at the lower bound keeps the vector sorted by symbol.
    items_.insert(it, {symbol, amount});
  }
}

void LinearReserves::Remove(int32_t symbol) {
  auto it = std::lower_bound(items_.begin(), items_.end(), symbol,
                             [](const auto& item, int32_t s) { return item.first < s; });
  if (it != items_.end() && it->first == symbol) items_.erase(it);
}

double SumReserved(const LinearReserves& r) {
  double sum = 0;
  for (const auto& [symbol, amount] : r.items()) sum += amount;
  return sum;
}

// Never below zero, even when the reserves exceed the cash.
double AvailableCash(double cash, const LinearReserves& r) { return std::max(cash - SumReserved(r), 0.0); }

void ReleaseReserve(LinearReserves& r, int32_t symbol) { r.Remove(symbol); }

}  // namespace tamor::backtest
