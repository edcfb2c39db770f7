// The user's saved strategies as the web application and the assistant see them.
//
// A record is a one-to-one view of the user database's strategy row: the strategy document is
// kept as the JSON text it was sent as (any well-formed JSON value; "{}" when sent empty), and
// the last-backtest statistics stay absent until a backtest wrote them (history.h). The record
// operations are members of Engine (engine.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/data/user_records.h"

namespace tamor::localengine {

struct StrategyRecord {
  int64_t id = 0;
  std::string name{};
  std::string description{};
  std::string sdl_json{};
  int64_t created_at = 0;  // Unix seconds
  int64_t updated_at = 0;  // Unix seconds
  int64_t last_backtest_at = 0;
  std::optional<double> win_rate{};
  std::optional<double> avg_return{};
  std::optional<double> max_return{};
  std::optional<double> annual_return{};
  std::optional<double> max_drawdown{};
  std::optional<double> sharpe{};
  std::string best_trade{};  // JSON text of the best-trade card; empty when none

  friend bool operator==(const StrategyRecord&, const StrategyRecord&) = default;
};
// Absent statistics and an empty card are left out.
OJson ToJson(const StrategyRecord& r);

// What create and update receive; create ignores the id.
struct StrategyInput {
  int64_t id = 0;
  std::string name{};
  std::string description{};
  std::string sdl_json{};
};
Status FromJson(const Json& j, StrategyInput& in);

StrategyRecord ToStrategyRecord(const data::Strategy& s);

}  // namespace tamor::localengine
