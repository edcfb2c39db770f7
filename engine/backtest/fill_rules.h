// Fill rules shared by the backtest engines: which price of the fill bar a buy or a sell takes,
// the A-share opening limit-up rule, and the request's date range.
//
// Both engines decide on one bar and fill on the next; everything here is a pure function of
// its arguments.
#pragma once

#include <string>
#include <string_view>

#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/common/timeutil.h"
#include "engine/data/bar.h"

namespace tamor::backtest {

inline constexpr std::string_view kFillNextOpen = "next_open";
inline constexpr std::string_view kFillNextClose = "next_close";

// "next_close" only for exactly that text (no trimming, no case folding); "next_open" otherwise.
std::string NormalizeFillTiming(std::string_view timing);

// The fill settings of one run. Job requests embed it, so its three keys sit at the top level
// of the request object.
struct FillRules {
  bool skip_limit_up_open = false;  // "skip_limit_up_open"
  std::string buy_timing;           // "buy_timing"
  std::string sell_timing;          // "sell_timing"

  // A copy with both timings normalised.
  FillRules Normalized() const;
  // The fill bar's close for "next_close", else its open.
  double BuyPrice(const data::BarPoint& bar) const;
  double SellPrice(const data::BarPoint& bar) const;

  friend bool operator==(const FillRules&, const FillRules&) = default;
};

OJson ToJson(const FillRules& r);
// Reads the three keys from an object (a job request); other keys are ignored.
Status FromJson(const Json& j, FillRules& r);

// The price in whole cents (halves away from zero).
double RoundAStockPrice(double price);
// The unadjusted price in whole cents.
double RawPrice(double price, double factor);
// Daily price-limit fraction of an A-share code ("300750.SZ" -> 0.2, "830799.BJ" -> 0.3,
// everything else 0.1).
double AShareLimitRatio(std::string_view symbol);
// Whether bar opened at (or one cent below) the limit-up price set by prev's close.
bool IsLimitUpOpen(const data::BarPoint& bar, const data::BarPoint& prev, std::string_view symbol);
// Whether an A-share daily buy that fills at bar's open is to be skipped because the stock
// opened limit-up. prev is the decision bar; a zero prev never skips.
bool ShouldSkipLimitUpBuy(const FillRules& rules, int64_t market_id, std::string_view timeframe,
                          const data::BarPoint& bar, const data::BarPoint& prev, std::string_view symbol);

struct DateRange {
  SysSeconds start{};
  SysSeconds end{};  // 23:59:59 UTC of the end day
};

// Two "YYYY-MM-DD" dates (the day must exist) into a UTC range covering the whole end day.
// Fails with "invalid start_date: ..." or "invalid end_date: ..."; the order is not checked.
Result<DateRange> ParseDateRange(std::string_view start, std::string_view end);

}  // namespace tamor::backtest
