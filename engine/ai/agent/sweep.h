// Parameter-sweep mining: the first period-like indicator parameter of a strategy document is
// tried at its value and a few neighbours, each variant backtested one after another, and the
// trials ranked by average return.
//
// The document is read as generic JSON (either form of the strategy language): the sweep looks
// for "period", "fast", "slow", "signal", "fast_period", "slow_period" or "rsi_period" with a
// value above 1, searching "params", then "indicators" and "components", then the other keys,
// depth first, and writes the neighbour back as a plain JSON number.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ai/agent/tool.h"
#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::ai::agent {

inline constexpr std::string_view kBaselineLabel = "基准";
inline constexpr double kFailedScore = -1000000000;
inline constexpr int kMineVariants = 4;

// One trial to run.
struct MineVariant {
  std::string label;  // "基准", or the key, "=" and the value ("period=15", "fast=3.5")
  Json doc;           // a copy of the document with the parameter set
  double value = 0;   // the parameter in this variant; 0 for a document without one
};

// The baseline and then neighbours, at most n in all (1 to 6; anything else means 4). With the
// parameter at v, the neighbours are v-s, v+s, v-2s, v+2s (s = 5 from 20 up, else 2), those
// outside 2..200 or repeating an earlier value left out. Nothing for a document that does not
// encode (a NaN inside).
std::vector<MineVariant> SweepSDL(const Json& doc, int n);

// The backtest result's "avg_return_pct", else its "best_return_pct" (numbers, or text that
// reads as a decimal), else minus infinity (also for text that is no JSON object).
double ScoreBacktest(std::string_view result);

// Backtests one variant's document: the backtest tool's result text, or its error.
using MineRunFunc = std::function<Result<std::string>(const Json& doc)>;

struct MineOutcome {
  Json doc;                   // the best variant's document, else the given one
  std::optional<Json> best;   // the best variant's decoded result, if any trial scored
  std::string ranking;        // PackMine's text, or {"error": "cannot sweep current SDL"}
};

// Runs the trials in order, reporting {"kind": "mine", ...} before and after each one through
// the call's progress. A failing trial is recorded and ranked last; on equal scores the earlier
// variant stays best. Once the call's context has ended no further backtest is started: the
// remaining trials carry the context's error, so a cancelled turn leaves no new jobs behind.
MineOutcome RunMineCtx(const ToolContext& ctx, const Json& doc, const MineRunFunc& run);

// The ranking text of the trial records ({"label", "sdl", and "summary"/"avg_return_pct" or
// "error"}): {"count", "mode": "param_search", "ranking", "top"}, cut at 12000 code points.
std::string PackMine(const std::vector<Json>& trials);

}  // namespace tamor::ai::agent
