/*
 * Chooses the fill price of backtest orders, normalises fill-timing text, decides when an A-share
 * buy is skipped because the stock opened at its daily limit, converts the rules to and from JSON,
 * and turns two dates into a UTC range. ShouldSkipLimitUpBuy checks the rule settings, market,
 * timeframe and timing first, and only then calls IsLimitUpOpen. IsLimitUpOpen converts both bars
 * to unadjusted prices in cents through RawPrice and takes the limit fraction from the symbol's
 * code.
 */
#include "engine/backtest/fill_rules.h"

#include <cmath>

namespace tamor::backtest {

std::string NormalizeFillTiming(std::string_view timing) {
  // Only the exact text "next_close" survives; empty, mixed-case or padded text all become
  // "next_open".
  return std::string(timing == kFillNextClose ? kFillNextClose : kFillNextOpen);
}

FillRules FillRules::Normalized() const {
  return FillRules{skip_limit_up_open, NormalizeFillTiming(buy_timing), NormalizeFillTiming(sell_timing)};
}

double FillRules::BuyPrice(const data::BarPoint& bar) const {
  // Compares the stored text without normalising it, so "NEXT_CLOSE" fills at the open, the same
  // result NormalizeFillTiming would give.
  return buy_timing == kFillNextClose ? bar.close : bar.open;
}

double FillRules::SellPrice(const data::BarPoint& bar) const {
  return sell_timing == kFillNextClose ? bar.close : bar.open;
}

OJson ToJson(const FillRules& r) {
  OJson j = OJson::object();
  j["skip_limit_up_open"] = r.skip_limit_up_open;
  j["buy_timing"] = r.buy_timing;
  j["sell_timing"] = r.sell_timing;
  return j;
}

Status FromJson(const Json& j, FillRules& r) {
  ObjectReader rd(j, "FillRules");
  // The reader's status after all three keys decides the result; a key of the wrong type, such as
  // a number for buy_timing, makes it fail.
  rd("skip_limit_up_open", r.skip_limit_up_open)("buy_timing", r.buy_timing)("sell_timing", r.sell_timing);
  return rd.status();
}

// std::round sends halves away from zero, so 10.005 gives 10.01; a product just under a half in
// binary, such as 1.005 * 100, rounds down.
double RoundAStockPrice(double price) { return std::round(price * 100) / 100; }

// For example, 20.01 with factor 2 gives 10.005, which rounds to 10.01.
double RawPrice(double price, double factor) { return RoundAStockPrice(price / data::EffectiveAdjFactor(factor)); }

double AShareLimitRatio(std::string_view symbol) {
  std::string_view code = symbol;
  // The exchange suffix is cut only when the dot is not the first character, so ".SZ" is read
  // whole and falls through to 0.1.
  if (auto dot = symbol.find('.'); dot != std::string_view::npos && dot > 0) code = symbol.substr(0, dot);
  if (code.size() >= 3 && (code.starts_with("300") || code.starts_with("301") || code.starts_with("688"))) {
    return 0.2;
  }
  // Only the first digit is checked, so a lone "8" already gives 0.3.
  if (!code.empty() && (code[0] == '4' || code[0] == '8' || code[0] == '9')) return 0.3;
  return 0.1;
}

bool IsLimitUpOpen(const data::BarPoint& bar, const data::BarPoint& prev, std::string_view symbol) {
  // Each bar is converted with its own factor, so a change of adjustment between the two days does
  // not move the limit.
  const double reference = RawPrice(prev.close, prev.adj_factor);
  if (reference <= 0) return false;
  const double open = RawPrice(bar.open, bar.adj_factor);
  // For example, 9.99 * 1.1 = 10.989 rounds to a limit of 10.99.
  const double limit = RoundAStockPrice((1 + AShareLimitRatio(symbol)) * reference);
  // Compare in whole cents; an open one cent short of the limit still counts, since the
  // exchange's own rounding of the limit can land a cent either way.
  const double open_cents = std::round(open * 100);
  // Both sides are whole numbers of cents, so the comparison is exact: with a limit of 1100, an
  // open of 1099 passes and 1098 does not.
  const double limit_cents = std::round(limit * 100);
  return open_cents >= limit_cents - 1;
}

bool ShouldSkipLimitUpBuy(const FillRules& rules, int64_t market_id, std::string_view timeframe,
                          const data::BarPoint& bar, const data::BarPoint& prev, std::string_view symbol) {
  if (!rules.skip_limit_up_open) return false;
  if (market_id != data::kMarketAShare) return false;
  // An empty timeframe is taken as daily.
  if (!timeframe.empty() && timeframe != "1d") return false;
  // Unknown timing text normalises to next_open, so "bogus" still leads to a skip, while
  // "next_close" never does.
  if (NormalizeFillTiming(rules.buy_timing) != kFillNextOpen) return false;
  // Written as a negation so that a NaN close also returns false.
  if (!(prev.close > 0)) return false;
  return IsLimitUpOpen(bar, prev, symbol);
}

Result<DateRange> ParseDateRange(std::string_view start, std::string_view end) {
  DateRange r;
  auto s = ParseDateUTC(start);
  if (!s) return WrapErr(s.error(), "invalid start_date");
  auto e = ParseDateUTC(end);
  if (!e) return WrapErr(e.error(), "invalid end_date");
  r.start = *s;
  r.end = *e + std::chrono::seconds(86399);
  return r;
}

}  // namespace tamor::backtest
