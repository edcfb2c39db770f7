// The market-trend gate: whether new entries are allowed on a date, judged from the daily bars
// of one or more reference indexes ("only open while the index closes above its 250-day
// average").
//
// A MarketTrendDef (sdl_types.h) names the indexes and a rule: one of the presets "close_ma",
// "ma_cross", "ma_slope", "momentum", "macd", "drop_pause", or "custom", an editor-form strategy
// whose entry signal is the rule. LoadMarketTrendGate evaluates the rule over each index's daily
// bars once, into a table from UTC date to allowed, combines the tables of several indexes and
// returns the gate. A gate is immutable once built and is shared without locks by every symbol
// and worker of a run or job; an absent gate (null) is valid everywhere and allows everything.
//
// The gate only blocks entries: exits and adds never consult it. A daily gate answers a time
// with the index state of the time's own UTC date; an intraday gate (hourly or minute runs)
// answers with the last date before it, never the day in progress. Times before the first known
// date are not blocked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backtest/sdl_types.h"
#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/common/timeutil.h"
#include "engine/data/market_store.h"

namespace tamor::backtest {

// Rule windows (moving-average windows, look-backs, pause days) above this fail validation.
inline constexpr int64_t kMaxTrendWindow = 100000;

// ---- Definition ------------------------------------------------------------------------------
// Every operation accepts an absent definition (null), which is inactive.

// The index codes: "index_symbols" trimmed, empty entries and repeats dropped, first appearance
// kept; when none is left, the trimmed "index_symbol" if not empty.
std::vector<std::string> TrendIndexSymbols(const MarketTrendDef& def);
// "preset" trimmed and lower-cased; else "custom" when "components" is not null; else
// "close_ma".
std::string TrendPreset(const MarketTrendDef& def);

// On: "enabled" absent or true, and at least one index code.
bool Active(const MarketTrendDef* def);
// An inactive definition is valid. Otherwise "combine" (trimmed, any case) must be empty,
// "all" or "any", and the rule must build: every parameter check of its preset, and for
// "custom" the decoding and building of its strategy. Errors are the user-facing texts
// ("大盘趋势：...").
Status Validate(const MarketTrendDef* def);
// The rule in words for the result screens ("000300.SH 收盘站上 250 日均线才开仓"); empty when
// inactive. Does not validate.
std::string Describe(const MarketTrendDef* def);

inline bool Active(const std::optional<MarketTrendDef>& d) { return Active(d ? &*d : nullptr); }
inline Status Validate(const std::optional<MarketTrendDef>& d) { return Validate(d ? &*d : nullptr); }
inline std::string Describe(const std::optional<MarketTrendDef>& d) { return Describe(d ? &*d : nullptr); }

// The definition a run uses: the request's filter whenever one is present, even an inactive
// one (so a request can switch the document's definition off), else the document's.
inline const std::optional<MarketTrendDef>& ResolveMarketTrend(const std::optional<MarketTrendDef>& request_filter,
                                                               const std::optional<MarketTrendDef>& doc_trend) {
  return request_filter ? request_filter : doc_trend;
}

// ---- Gate ------------------------------------------------------------------------------------

// The gate's answer for one time.
struct MarketTrendState {
  std::string date{};    // "date", left out when empty: the table date used
  bool known = false;    // "known": whether a table entry applies
  bool allowed = false;  // "allowed": that entry's value, false when not known
  std::string rule{};    // "rule", left out when empty: the gate's description

  friend bool operator==(const MarketTrendState&, const MarketTrendState&) = default;
};

OJson ToJson(const MarketTrendState& s);
Status FromJson(const Json& j, MarketTrendState& s);

class MarketTrendGate;
using MarketTrendGatePtr = std::shared_ptr<const MarketTrendGate>;

// One (UTC day, allowed) entry of a gate's table.
struct TrendDay {
  int32_t day = 0;  // days since 1970-01-01 UTC
  bool allowed = false;
};

class MarketTrendGate {
 public:
  // The table's entries in any order; a later entry of the same day wins. prev_day: answer a
  // time with the last date before its own (intraday runs).
  MarketTrendGate(std::vector<TrendDay> table, bool prev_day, std::string rule);

  MarketTrendState StateAt(SysSeconds t) const;
  // The state's allowed value, or true when the state is not known. No allocation.
  bool Allow(SysSeconds t) const;
  const std::string& Rule() const { return rule_; }
  bool PrevDay() const { return prev_day_; }
  // Number of dates in the table.
  size_t size() const { return days_.size(); }
  // The table, ascending by day.
  std::vector<TrendDay> Table() const;

 private:
  // Index of the table entry that answers day, or -1.
  ptrdiff_t EntryFor(int32_t day) const;

  std::vector<int32_t> days_;  // ascending, unique
  std::vector<uint8_t> ok_;
  bool prev_day_;
  std::string rule_;
};

// The answers of a gate that may be absent: the zero state, true and "" for none.
inline MarketTrendState StateAt(const MarketTrendGate* g, SysSeconds t) { return g ? g->StateAt(t) : MarketTrendState{}; }
inline bool Allow(const MarketTrendGate* g, SysSeconds t) { return g == nullptr || g->Allow(t); }
inline std::string_view Rule(const MarketTrendGate* g) { return g ? std::string_view(g->Rule()) : std::string_view(); }

// One table from several daily gates: a date of any gate is kept only when every gate knows a
// state at it (its own date or its last earlier one); its value is the OR of the gates' values
// when any, else the AND. The result is a daily gate without rule.
MarketTrendGatePtr CombineTrendGates(const std::vector<MarketTrendGatePtr>& gates, bool any);

// Builds the gate of a definition for a run over [start, end] whose bars have the given
// timeframe ("1h" and "1m" make an intraday gate, anything else a daily one). None and no
// error when the definition is inactive. Each index code's daily bars are loaded from
// (1.5 x the rule's warm-up + 45) calendar days before start to end, from the market
// index_market_id, else market_id, else 1. Fails with Validate's error, "load market trend
// index <code>: <cause>", or the no-history error when an index yields no known date.
Result<MarketTrendGatePtr> LoadMarketTrendGate(const Context& ctx, data::BarRepository& repo,
                                               const MarketTrendDef* def, int64_t market_id, SysSeconds start,
                                               SysSeconds end, std::string_view timeframe);
// The same over two "YYYY-MM-DD" date texts (ParseDateRange; its errors unchanged), which are
// only read when the definition is active.
Result<MarketTrendGatePtr> LoadMarketTrendGateRange(const Context& ctx, data::BarRepository& repo,
                                                    const MarketTrendDef* def, int64_t market_id,
                                                    std::string_view start_date, std::string_view end_date,
                                                    std::string_view timeframe);

}  // namespace tamor::backtest
