// Linear backtests: one strategy over many symbols as a single portfolio with one cash account
// (the portfolio engine), on market 3 locally. The job itself (submit, task, status, cancel)
// is an operation of Engine; the remote engine service answers market-1 portfolios with the
// same LinearResult.
#pragma once

#include <string>
#include <vector>

#include "engine/backtest/linear_engine.h"
#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/data/market_store.h"
#include "engine/localengine/jobs.h"
#include "engine/localengine/requests.h"

namespace tamor::localengine {

// A local linear job always runs on the crypto market: its request has no market key.
inline constexpr int64_t kLinearMarket = 3;
// Symbols mode "all" keeps.
inline constexpr size_t kMaxLinearAllSymbols = 5000;

// The submit's checks in order, before a job exists: an empty mode becomes "symbols"; mode
// "random" needs "random_count" > 0; every mode but "random" and "all" needs a symbol (neither
// has an upper limit); a "filter_query" that "all" or "random" would read must decode.
Status ValidateLinearRequest(LinearRequest& req);

// The job's symbols: as the batch's, on market 3, with mode "all" keeping the first 5000.
Result<std::vector<std::string>> ResolveLinearSymbols(const Context& ctx, data::MarketStore& store,
                                                      const LinearRequest& req);

// The portfolio run of a request over its resolved symbols: market 3, every run key as given,
// no score ranking; the engine applies its own defaults.
backtest::LinearRunConfig LinearConfig(const LinearRequest& req, std::vector<std::string> symbols);

// The status record; the result under "linear_result".
OJson ToJson(const JobStatus<backtest::LinearResult>& s);

}  // namespace tamor::localengine
