// Visual backtests: one strategy on one symbol with the single-symbol engine, keeping beside
// the report one record per bar and one per fill so that the chart view can draw the run over
// the candles. The job itself (submit, task, status, cancel) is an operation of Engine.
//
// Every number of the per-bar and fill records, and the trades' prices, shares and profits and
// the equity points of the report, are written as 0 when not finite, so a result always
// encodes as JSON.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/backtest/report.h"
#include "engine/backtest/sdl_engine.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/localengine/jobs.h"
#include "engine/localengine/requests.h"

namespace tamor::localengine {

// One bar of the run. JSON keys in order: "time", "open", "high", "low", "close", "volume",
// "indicator_values", "entry_signal", "exit_signal", "in_position", "portfolio_value".
struct VisualBarDetail {
  std::string time{};  // "YYYY-MM-DD hh:mm:ss" of the bar time (UTC, the zone bar times carry)
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  std::map<std::string, double> indicator_values{};
  bool entry_signal = false;
  bool exit_signal = false;
  bool in_position = false;
  double portfolio_value = 0;

  friend bool operator==(const VisualBarDetail&, const VisualBarDetail&) = default;
};

// One fill. JSON keys in order: "time", "type", "price", "raw_price", "adj_factor", "shares",
// "raw_shares", "pnl" and "pnl_pct" (each left out when 0), "reason" (left out when empty).
struct VisualSignalEvent {
  std::string time{};  // as VisualBarDetail's
  std::string type{};
  double price = 0;
  double raw_price = 0;
  double adj_factor = 0;
  double shares = 0;
  double raw_shares = 0;
  double pnl = 0;
  double pnl_pct = 0;
  std::string reason{};

  friend bool operator==(const VisualSignalEvent&, const VisualSignalEvent&) = default;
};

// JSON keys in order: "report" (without "visual_bars" and "visual_signals", which the bars and
// signals replace), "bars", "signals".
struct VisualBacktestResult {
  backtest::Report report{};
  std::vector<VisualBarDetail> bars{};
  std::vector<VisualSignalEvent> signals{};

  friend bool operator==(const VisualBacktestResult&, const VisualBacktestResult&) = default;
};

OJson ToJson(const VisualBarDetail& b);
OJson ToJson(const VisualSignalEvent& s);
OJson ToJson(const VisualBacktestResult& r);
Status FromJson(const Json& j, VisualBarDetail& b);
Status FromJson(const Json& j, VisualSignalEvent& s);
Status FromJson(const Json& j, VisualBacktestResult& r);

// The status record; the result under "visual_result".
OJson ToJson(const JobStatus<VisualBacktestResult>& s);

// "symbol is required" for an empty symbol (not trimmed).
Status ValidateVisualRequest(const VisualRequest& req);

// The single-symbol run of a request: its market as given (0 stays 0), precision "1d" when
// empty, granularity the precision when empty, no position size, visual detail on, and neither
// a signal budget nor a gate (the engine makes its own).
backtest::SDLRunRequest VisualRunRequest(const VisualRequest& req);

std::vector<VisualBarDetail> ConvertVisualBars(const std::vector<backtest::VisualBar>& bars);
std::vector<VisualSignalEvent> ConvertVisualSignals(const std::vector<backtest::VisualSignal>& signals);
// Writes the non-finite prices, shares, profits of the trades and equity of the curve as 0.
void SanitizeReportSlices(backtest::Report& report);

// The result of a finished run: the report's per-bar and fill records converted and emptied,
// its trades and curve cleaned.
VisualBacktestResult MakeVisualResult(backtest::Report report);

}  // namespace tamor::localengine
