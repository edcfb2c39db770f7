// The job requests, as the bound methods receive them and as the remote engine service accepts
// them. Decoding follows the engine's JSON rules (unknown keys ignored, keys matched without
// regard to case, null leaves the default, a wrong type fails); the strategy document is read
// in either of its two forms. Dates are "YYYY-MM-DD" texts. Encoding writes the keys in the
// order below, the strategy in its engine form, and leaves out the optional members that are
// absent.
//
// Batch, linear and visual requests carry the fill rules with their three keys at the
// request's top level ("skip_limit_up_open", "buy_timing", "sell_timing").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/backtest/fill_rules.h"
#include "engine/backtest/parameter_lab.h"
#include "engine/backtest/sdl_types.h"
#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::localengine {

// Market 0 in a request means the crypto market.
inline int64_t MarketOrCrypto(int64_t market_id) { return market_id == 0 ? 3 : market_id; }

struct BatchRequest {
  std::vector<std::string> symbols{};  // "symbols": mode "symbols"
  std::string symbol_mode{};           // "symbol_mode": "symbols" (or empty), "all", "random"
  int64_t random_count = 0;            // "random_count"
  int64_t market_id = 0;               // "market_id": 0 means 3
  std::string filter_query{};          // "filter_query": modes "all" and "random"
  std::string start_date{};            // "start_date"
  std::string end_date{};              // "end_date"
  std::string granularity{};           // "granularity"
  std::string precision{};             // "precision"
  double initial_capital = 0;          // "initial_capital"
  double commission = 0;               // "commission"
  double slippage = 0;                 // "slippage"
  double position_size = 0;            // "position_size"
  backtest::SDLStrategyDef sdl_strategy{};                 // "sdl_strategy"
  std::optional<backtest::MarketTrendDef> market_filter{}; // "market_filter"
  backtest::FillRules fill_rules{};                        // top-level keys
  bool summary = false;                                    // "summary"
};

struct LinearRequest {
  std::vector<std::string> symbols{};
  std::string symbol_mode{};
  int64_t random_count = 0;
  std::string filter_query{};
  std::string start_date{};
  std::string end_date{};
  std::string granularity{};
  std::string precision{};
  double initial_capital = 0;
  double commission = 0;
  double slippage = 0;
  double position_size = 0;
  backtest::SDLStrategyDef sdl_strategy{};
  std::optional<int64_t> amount_rank_top_n{};   // "amount_rank_top_n"
  std::optional<int64_t> max_holding_stocks{};  // "max_holding_stocks"
  std::optional<backtest::MarketTrendDef> market_filter{};
  backtest::FillRules fill_rules{};
};

struct VisualRequest {
  std::string symbol{};     // "symbol": required
  int64_t market_id = 0;    // "market_id": used as given (0 stays 0)
  std::string start_date{};
  std::string end_date{};
  double initial_capital = 0;
  std::string precision{};
  std::string granularity{};
  double commission = 0;
  double slippage = 0;
  backtest::SDLStrategyDef sdl_strategy{};
  backtest::FillRules fill_rules{};
};

struct ScreeningRequest {
  std::vector<std::string> symbols{};  // empty: the market under filter_query
  int64_t market_id = 0;               // 0 means 3
  std::string filter_query{};
  std::string ref_date{};              // used when end_date is empty
  std::string start_date{};            // first date of an "any_bar" screening
  std::string end_date{};              // reference date
  int64_t warmup_days = 0;             // <= 0 means 60
  std::string signal_mode{};           // "last_bar" (or empty), "any_bar"
  std::string timeframe{};
  backtest::SDLStrategyDef sdl_strategy{};
  std::optional<backtest::MarketTrendDef> market_filter{};
};

// The range of one parameter of a scan: the parameter lab's record {"min", "max", "step"}.
using backtest::ParamRange;

struct ParamLabScanRequest {
  std::vector<std::string> symbols{};  // required
  int64_t market_id = 0;               // 0 means 3
  std::string start_date{};
  std::string end_date{};
  double initial_capital = 0;
  double commission = 0;
  double slippage = 0;
  double position_size = 0;
  Json sdl_strategy{};  // "sdl_strategy": the JSON as received; the lab parses it
  backtest::ParamRanges param_ranges{};  // required for a scan
  std::string search_mode{};
  int64_t n_trials = 0;
  std::string metric{};
  int64_t strategy_id = 0;
  std::string strategy_name{};
};

// Every key of the scan request at the top level, then the walk-forward keys.
struct ParamLabWFORequest {
  ParamLabScanRequest scan{};
  std::map<std::string, double> best_params{};  // "best_params"
  int64_t in_sample_months = 0;                 // "in_sample_months"
  int64_t out_sample_months = 0;                // "out_sample_months"
  int64_t wfo_trials = 0;                       // "wfo_trials"
};

Status FromJson(const Json& j, BatchRequest& r);
Status FromJson(const Json& j, LinearRequest& r);
Status FromJson(const Json& j, VisualRequest& r);
Status FromJson(const Json& j, ScreeningRequest& r);
Status FromJson(const Json& j, ParamLabScanRequest& r);
Status FromJson(const Json& j, ParamLabWFORequest& r);

OJson ToJson(const BatchRequest& r);
OJson ToJson(const LinearRequest& r);
OJson ToJson(const VisualRequest& r);
OJson ToJson(const ScreeningRequest& r);
OJson ToJson(const ParamLabScanRequest& r);
OJson ToJson(const ParamLabWFORequest& r);

}  // namespace tamor::localengine
