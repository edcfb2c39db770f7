// The strategy evaluator: runs one strategy document (engine form) over the bars of one symbol
// and answers, bar by bar, whether its entry and exit triggers fired.
//
// Bar protocol. A caller feeds three kinds of bar:
//  - WarmupBar: a finished bar before the evaluated range. It is committed into the indicators
//    and the "rising" histories; nothing is evaluated.
//  - EvalBar: the live bar. Every indicator computes its value for it without committing it,
//    every condition and logic node is evaluated in document order, and the triggers are read.
//    A live bar leaves no trace in the indicators; any number of EvalBar calls may fall between
//    two commits (intraday bars within one bucket).
//  - DailyClose: the finished bar that closes a bucket. It is committed like a warm-up bar, and
//    the time-outs of "sequence" nodes are counted (time-outs count buckets, not calls).
// With daily bars each evaluated bar goes to EvalBar and then, after the caller has acted on
// it, to DailyClose.
//
// Results are three-valued: true, false or undefined (a missing or not-ready value, an unknown
// id, type, operator or direction). Undefined reads as "not fired"; "and", "or" and "not"
// combine definedness the Kleene way. A logic input naming a node later in the list reads that
// node's result from the previous EvalBar.
//
// Values. The evaluator keeps two tables keyed like the indicators' named lines ("sma_1",
// "macd_1.signal") plus the bar keys "Open"/"open", "High"/"high", "Low"/"low", "Close"/"close",
// "Volume"/"volume", "amount" and "pct_chg": the live bar's values, and the previous bar's (the
// committed values after a commit, the live values of the last EvalBar otherwise). Crossovers
// compare the two. A reference that is not a key of the table is still served on the live bar
// through the instance's line aliases ("macd_1.histogram"); previous values exist only for keys
// of the table. After a commit, "pct_chg" of the previous table is the committed bar's change
// against the previous committed close.
//
// Every reference is resolved to a slot once, at construction; a bar costs one live update and
// one snapshot per indicator, a fixed number of reads per node, and no heap allocation. Each
// indicator is driven through its concrete type where the evaluator knows it (one indirect call
// per step). A commit whose bar has the open, high, low, close and volume of the last EvalBar,
// with no commit between, lets the indicator types that can take over that step's values
// instead of computing them again; they are the same operations on the same inputs, so every
// value is the same to the bit.
//
// An evaluator belongs to one run over one symbol and is never shared; it does not keep or
// change the document it was built from.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backtest/sdl_types.h"
#include "engine/common/error.h"
#include "engine/data/bar.h"
#include "engine/indicators/factory.h"
#include "engine/indicators/indicator.h"
#include "engine/indicators/indicator_def.h"

namespace tamor::backtest {

// Indicator periods and "rising" look-backs above this fail construction.
inline constexpr int64_t kMaxEvaluatorWindow = 100000;
// Indicators one strategy may declare; each holds windows and a table slot per line.
inline constexpr size_t kMaxEvaluatorIndicators = 500;

// What EvalBar reports for one live bar.
struct SDLSignalsFired {
  bool entry = false;
  bool exit = false;

  friend bool operator==(const SDLSignalsFired&, const SDLSignalsFired&) = default;
};

// How the evaluator makes its indicator instances: indicators::Build unless a test substitutes
// its own.
using IndicatorFactory =
    Result<std::unique_ptr<indicators::Indicator>> (*)(const indicators::IndicatorDef&);

class SDLEvaluator {
 public:
  SDLEvaluator(SDLEvaluator&&) noexcept;
  SDLEvaluator& operator=(SDLEvaluator&&) noexcept;
  SDLEvaluator(const SDLEvaluator&) = delete;
  SDLEvaluator& operator=(const SDLEvaluator&) = delete;
  ~SDLEvaluator();

  // Commits a finished bar before the evaluated range.
  void WarmupBar(const data::BarPoint& bar);
  // Evaluates the live bar; commits nothing.
  SDLSignalsFired EvalBar(const data::BarPoint& bar);
  // Commits the finished bar that closes a bucket and counts sequence time-outs.
  void DailyClose(const data::BarPoint& bar);

  // True when id names a condition or logic node whose last result is true (defined).
  bool TriggerFired(std::string_view id) const;
  // The same question for a caller that asks it on every bar: resolve the id once, then ask
  // by the handle. An empty or unknown id gives a handle that never fires.
  int32_t TriggerSlot(std::string_view id) const;
  bool TriggerFiredAt(int32_t slot) const;

  // Warm-up bars a caller should load: max(120, IndicatorWarmup() + 10).
  int64_t WarmupNeeded() const;
  // max(30, the largest period, fast or slow of any indicator, the largest rising look-back).
  int64_t IndicatorWarmup() const;

  // The live bar's table without the lower-case price keys "open", "high", "low", "close" and
  // "volume" (the capitalised ones, "amount", "pct_chg" and every indicator key stay); empty
  // before the first EvalBar. A new table on every call.
  std::map<std::string, double> IndicatorSnapshot() const;

  // Test use only: every later bar goes the straightforward way (each indicator through its
  // virtual calls, each commit computed anew, line references read from the instance), which
  // the differential test holds the normal path against.
  void UsePlainPathForTesting();

 // The compiled document and the tables; defined in the .cc only.
  struct Impl;

 private:
  explicit SDLEvaluator(std::unique_ptr<Impl> impl);
  friend Result<SDLEvaluator> NewSDLEvaluator(const SDLStrategyDef& def, IndicatorFactory build);

  std::unique_ptr<Impl> impl_;
};

// Builds the evaluator: one indicator per id (a later duplicate id replaces the earlier one),
// every operand, input and trigger resolved. Fails with the factory's error unchanged, or when
// an indicator period or a look-back is above kMaxEvaluatorWindow (the error names the node),
// or with "too many indicators (max 500)" above kMaxEvaluatorIndicators.
Result<SDLEvaluator> NewSDLEvaluator(const SDLStrategyDef& def,
                                     IndicatorFactory build = &indicators::Build);

// Test use only: while on, every evaluator built afterwards takes the straightforward path of
// UsePlainPathForTesting, so that whole engine runs can be held against the normal path.
void UsePlainEvaluatorsForTesting(bool on);
// Whether it is on: the engines then also take their own straightforward paths.
bool PlainEvaluatorsForTesting();

// The face through which screening and the monitor scan drive an evaluator.
class SDLEvaluatorExport {
 public:
  void WarmupBar(const data::BarPoint& bar) { ev_.WarmupBar(bar); }
  SDLSignalsFired EvalBar(const data::BarPoint& bar) { return ev_.EvalBar(bar); }
  void DailyClose(const data::BarPoint& bar) { ev_.DailyClose(bar); }
  std::map<std::string, double> IndicatorValues() const { return ev_.IndicatorSnapshot(); }

 private:
  explicit SDLEvaluatorExport(SDLEvaluator ev) : ev_(std::move(ev)) {}
  friend Result<SDLEvaluatorExport> NewSDLEvaluatorExport(const SDLStrategyDef& def);

  SDLEvaluator ev_;
};

// The wrapper, or the construction error unchanged.
Result<SDLEvaluatorExport> NewSDLEvaluatorExport(const SDLStrategyDef& def);

}  // namespace tamor::backtest
