// Screening: the symbols of a list, or of a whole market under a symbol filter, on which a
// strategy's entry signal fires on the last bar up to a reference date ("last_bar") or on any
// bar from a start date ("any_bar"), four symbols at a time under an optional market-trend
// gate. The job itself (submit, task, status, cancel) is an operation of Engine; the remote
// engine service answers market-1 screenings with the same ScreeningResult.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/backtest/market_trend.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/common/timeutil.h"
#include "engine/localengine/jobs.h"
#include "engine/localengine/requests.h"

namespace tamor::localengine {

inline constexpr int kScreeningWorkers = 4;  // symbols screened at a time in one job
inline constexpr int64_t kDefaultScreeningWarmup = 60;

// JSON keys in order: "symbol", "name" (left out when empty), "matched_date",
// "indicator_values".
struct ScreeningHit {
  std::string symbol{};
  std::string name{};
  std::string matched_date{};  // as the screening gives it: the date, with hh:mm intraday
  std::map<std::string, double> indicator_values{};

  friend bool operator==(const ScreeningHit&, const ScreeningHit&) = default;
};

// JSON keys in order: "total_scanned", "hit_count", "hits" (null when none), "elapsed_ms",
// "market_trend" (left out without an active gate).
struct ScreeningResult {
  int64_t total_scanned = 0;
  int64_t hit_count = 0;
  std::vector<ScreeningHit> hits{};  // in the order the symbols finished
  int64_t elapsed_ms = 0;            // from the start of the task to the end of the last symbol
  std::optional<backtest::MarketTrendState> market_trend{};  // the gate at the reference time

  friend bool operator==(const ScreeningResult&, const ScreeningResult&) = default;
};

OJson ToJson(const ScreeningHit& h);
OJson ToJson(const ScreeningResult& r);
Status FromJson(const Json& j, ScreeningHit& h);
Status FromJson(const Json& j, ScreeningResult& r);

// The status record; the result under "screening_result".
OJson ToJson(const JobStatus<ScreeningResult>& s);

// The submit's defaults: "warmup_days" <= 0 becomes 60, an empty "signal_mode" "last_bar",
// "market_id" 0 becomes 3. A "filter_query" the job would read (no symbols given) must decode.
Status PrepareScreeningRequest(ScreeningRequest& req);

// The reference time: "end_date" when not empty and a date, else (only when "end_date" is
// empty) "ref_date" when a date, else now. Dates stand for midnight UTC.
SysSeconds ScreeningRefTime(const ScreeningRequest& req, SysSeconds now);
// The first bar time of an "any_bar" screening whose "start_date" is a date; none otherwise.
std::optional<SysSeconds> ScreeningStartTime(const ScreeningRequest& req);

}  // namespace tamor::localengine
