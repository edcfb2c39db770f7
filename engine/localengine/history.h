// Saved backtest runs and the statistics they leave on the strategy that was tested.
//
// The web application saves every finished batch or linear run with the request it sent and
// the result it received. Saving also condenses the result (SummarizeBacktest) into the
// strategy's last-backtest statistics and its best-trade card. The condensing reads the result
// loosely: numbers must be JSON numbers (a text holding digits counts as absent), and whatever
// does not fit is skipped, never an error. The history operations are members of Engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/data/user_records.h"

namespace tamor::localengine {

// A history row as the web application sends and reads it: the stored record, and the id of
// the strategy whose statistics a save writes (not stored). The mode is "batch" or "linear";
// only "batch" changes how the result is read.
struct BacktestHistoryEntry : data::BacktestHistory {
  int64_t strategy_id = 0;

  friend bool operator==(const BacktestHistoryEntry&, const BacktestHistoryEntry&) = default;
};
// The stored record's keys, with "strategy_id" added when not 0.
OJson ToJson(const BacktestHistoryEntry& e);
Status FromJson(const Json& j, BacktestHistoryEntry& e);

// Statistics written directly (strategies imported with statistics of their own).
struct StrategyStatsInput {
  int64_t last_backtest_at = 0;
  double win_rate = 0;
  double avg_return = 0;
  double max_return = 0;
  double annual_return = 0;
  double max_drawdown = 0;
  double sharpe = 0;
};
Status FromJson(const Json& j, StrategyStatsInput& in);

// The statistics and card of one result. A result that is empty or not a JSON object gives
// all statistics 0 and no card, with the backtest time set.
data::StrategyBacktestStats SummarizeBacktest(std::string_view mode, std::string_view result_json,
                                              int64_t backtest_time, std::string_view start_date,
                                              std::string_view end_date);

// One trade of a result read as a closed trade: its return from the entry and exit prices, or
// else from "pnl_pct" (a value within +-2 taken as a fraction). None without either.
std::optional<data::BestTrade> ExtractClosedTrade(const Json& item, std::string_view fallback_symbol);

// Completes the card (range, code, name, spark) and encodes it; a card with nothing in it, or
// one that does not encode, gives the empty text.
std::string ApplyBestTrade(data::BestTrade card, std::string_view start_date, std::string_view end_date);

// The return compounded per year over the range; unchanged when the range does not read, is
// shorter than a month, or the return loses everything.
double AnnualizeReturnPct(std::string_view start_date, std::string_view end_date, double pct);

// Up to 16 "equity" values of a curve, evenly sampled with the first and last kept.
std::vector<double> SparkFromCurve(const Json& curve);

}  // namespace tamor::localengine
