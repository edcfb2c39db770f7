/*
 * Turns a market-trend definition into a gate that says, per UTC day, whether new entries are
 * allowed. BuildTrendRule picks a preset or a custom strategy and yields a TrendRule: a warm-up
 * bar count plus a function that maps an index's ascending daily bars to (day, allowed) entries,
 * built from per-bar States where -1 means not yet known. LoadMarketTrendGate validates the
 * definition, loads each index's bars far enough back to cover the warm-up, runs the rule, and
 * wraps each table in a daily gate. It merges several with CombineTrendGates, then rebuilds the
 * result with the run's intraday flag and Describe text. Gates answer by binary search over
 * sorted, unique days.
 */
#include "engine/backtest/market_trend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "engine/backtest/fill_rules.h"
#include "engine/backtest/sdl_adapter.h"
#include "engine/backtest/sdl_evaluator.h"
#include "engine/common/gofmt.h"

namespace tamor::backtest {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Floors to whole days, so a time before 1970 maps to the previous day instead of rounding toward
// zero.
int32_t DayOf(SysSeconds t) {
  return static_cast<int32_t>(std::chrono::floor<std::chrono::days>(t).time_since_epoch().count());
}

// Inverse of DayOf: MidnightOf(DayOf(t)) is the start of t's UTC day, which is how combined gates
// are queried per date.
SysSeconds MidnightOf(int32_t day) { return SysSeconds(std::chrono::sys_days(std::chrono::days(day))); }

// ---- Parameters --------------------------------------------------------------------------

// A "params" integer above 0 (fractions cut toward zero, base-10 texts), else the record's
// ma_window for "ma_window", else the default.
int64_t IntParam(const MarketTrendDef& d, std::string_view name, int64_t def) {
  if (auto v = GetInt(d.params, name); v && *v > 0) return *v;
  if (name == "ma_window" && d.ma_window > 0) return d.ma_window;
  return def;
}

// A rule window: IntParam, refused above kMaxTrendWindow so that a typo cannot ask for
// centuries of index history.
Result<int64_t> WindowParam(const MarketTrendDef& d, std::string_view name, int64_t def) {
  // IntParam yields only values above 0 or the caller's default, so only the upper limit needs
  // checking here.
  int64_t v = IntParam(d, name, def);
  if (v > kMaxTrendWindow) {
    return Failf("大盘趋势：参数 {} 为 {}，超过上限 {}", name, v, kMaxTrendWindow);
  }
  return v;
}

// A "params" text, trimmed and lower-cased when not empty; else the record's direction for
// "direction"; else the default.
std::string StrParam(const MarketTrendDef& d, std::string_view name, std::string_view def) {
  if (auto v = GetStr(d.params, name)) {
    std::string s = ToLowerASCII(TrimSpace(*v));
    if (!s.empty()) return s;
  }
  if (name == "direction") {
    std::string s = ToLowerASCII(TrimSpace(d.direction));
    if (!s.empty()) return s;
  }
  return std::string(def);
}

// Has no default: an empty result leaves the fallback to each caller (0 for min_pct, 2 for
// drop_pct).
std::optional<double> FloatParam(const MarketTrendDef& d, std::string_view name) { return GetFloat64(d.params, name); }

// Only "any" switches combining to OR, so an empty value means all.
std::string NormalizedCombine(const MarketTrendDef& d) { return ToLowerASCII(TrimSpace(d.combine)); }

// ---- Series --------------------------------------------------------------------------------

// Per index bar: -1 no state yet, 0 not allowed, 1 allowed.
using States = std::vector<int8_t>;

int8_t State(bool allowed) { return allowed ? 1 : 0; }

// Simple average of window w, NaN until the window is full, kept as a running sum.
std::vector<double> SmaSeries(std::span<const double> c, int64_t w) {
  // Example w=3 on closes 1,2,3,4: the sum is 6 at i=2, giving 2; at i=3 the 1 drops out and the 4
  // comes in, giving 3. Entries 0 and 1 stay NaN.
  std::vector<double> out(c.size(), kNaN);
  double sum = 0;
  const auto uw = static_cast<size_t>(w);
  for (size_t i = 0; i < c.size(); ++i) {
    sum += c[i];
    if (i >= uw) sum -= c[i - uw];
    if (i + 1 >= uw) out[i] = sum / static_cast<double>(w);
  }
  return out;
}

// Exponential average of period p, starting at the first value.
std::vector<double> EmaSeries(std::span<const double> c, int64_t p) {
  std::vector<double> out(c.size());
  const double alpha = 2.0 / (static_cast<double>(p) + 1.0);
  // Seeded with the first value, so there is no NaN period; for p=12, alpha is 2/13. An empty
  // input never reads c[0] because the loop body does not run.
  for (size_t i = 0; i < c.size(); ++i) out[i] = i == 0 ? c[0] : (1 - alpha) * out[i - 1] + alpha * c[i];
  return out;
}

States CloseMaStates(std::span<const double> c, int64_t w, bool below) {
  States s(c.size(), -1);
  const std::vector<double> ma = SmaSeries(c, w);
  for (size_t i = 0; i < c.size(); ++i) {
    if (std::isnan(ma[i])) continue;
    // With below, allowed means the close is at or under its average; otherwise at or over. The
    // first w-1 bars stay -1.
    s[i] = State(below ? c[i] <= ma[i] : c[i] >= ma[i]);
  }
  return s;
}

States MaCrossStates(std::span<const double> c, int64_t fast, int64_t slow) {
  States s(c.size(), -1);
  const std::vector<double> f = SmaSeries(c, fast);
  const std::vector<double> sl = SmaSeries(c, slow);
  for (size_t i = 0; i < c.size(); ++i) {
    if (std::isnan(f[i]) || std::isnan(sl[i])) continue;
    // Strictly above. Because BuildTrendRule forces fast < slow, the slow average fills last and
    // states begin at index slow-1.
    s[i] = State(f[i] > sl[i]);
  }
  return s;
}

States MaSlopeStates(std::span<const double> c, int64_t w, int64_t k) {
  States s(c.size(), -1);
  const std::vector<double> ma = SmaSeries(c, w);
  const auto uk = static_cast<size_t>(k);
  // Starting at k keeps ma[i - uk] in range. Both averages are full from index w+k-1 on; with
  // w=20, k=5 that is index 24, the 25-bar warm-up.
  for (size_t i = uk; i < c.size(); ++i) {
    if (std::isnan(ma[i]) || std::isnan(ma[i - uk])) continue;
    s[i] = State(ma[i] > ma[i - uk]);
  }
  return s;
}

States MomentumStates(std::span<const double> c, int64_t k, double min_pct) {
  States s(c.size(), -1);
  const auto uk = static_cast<size_t>(k);
  for (size_t i = uk; i < c.size(); ++i) {
    const double base = c[i - uk];
    // A non-positive or NaN base leaves the bar unknown rather than being divided by.
    if (!(base > 0)) continue;
    // Example k=20, min_pct=0: a close of 102 against 100 twenty bars back is 2% and allows;
    // exactly 0% does not, because the test is strict.
    s[i] = State((c[i] / base - 1) * 100 > min_pct);
  }
  return s;
}

States MacdStates(std::span<const double> c, int64_t fast, int64_t slow, int64_t signal, bool dif_zero,
                  int64_t warmup) {
  States s(c.size(), -1);
  if (c.empty()) return s;
  const std::vector<double> ef = EmaSeries(c, fast);
  const std::vector<double> es = EmaSeries(c, slow);
  std::vector<double> dif(c.size());
  for (size_t i = 0; i < c.size(); ++i) dif[i] = ef[i] - es[i];
  // DEA is the signal-period EMA of the DIF line, seeded from dif[0].
  const std::vector<double> dea = EmaSeries(dif, signal);
  for (size_t i = 0; i < c.size(); ++i) {
    // Every EMA starts at the first close, so bars before the warm-up count stay unknown. With
    // defaults 12/26/9 the warm-up is max(120, 9+78)=120, so index 119 is the first known bar.
    if (static_cast<int64_t>(i) + 1 < warmup) continue;
    s[i] = State(dif_zero ? dif[i] > 0 : dif[i] > dea[i]);
  }
  return s;
}

// Blocked on a fall of drop_pct percent or more and on the pause_days - 1 bars after it.
States DropPauseStates(std::span<const double> c, double drop_pct, int64_t pause_days) {
  States s(c.size(), -1);
  for (size_t i = 1; i < c.size(); ++i) {
    bool allowed = true;
    // Example drop_pct=2, pause_days=3: bar i is blocked if bar i, i-1 or i-2 closed 2% or more
    // below its own previous close. Bar 0 has no previous close and stays unknown.
    for (int64_t back = 0; back < pause_days; ++back) {
      const int64_t j = static_cast<int64_t>(i) - back;
      // Bar 0 has no previous close, so the scan stops there.
      if (j <= 0) break;
      const double prev = c[static_cast<size_t>(j - 1)];
      if (prev > 0 && (c[static_cast<size_t>(j)] / prev - 1) * 100 <= -drop_pct) {
        allowed = false;
        break;
      }
    }
    s[i] = State(allowed);
  }
  return s;
}

// ---- Rules ---------------------------------------------------------------------------------

using TrendTable = std::vector<TrendDay>;

// A rule: how many index bars it needs before it can tell, and the table it makes from an
// index's daily bars (ascending).
struct TrendRule {
  // Bars the rule needs before its first known state; LoadMarketTrendGate sizes the history load
  // and the no-history message from it.
  int64_t warmup = 0;
  // Returns only known entries; an empty table makes the load fail for that index.
  std::function<TrendTable(const std::vector<data::Bar>&)> table;
};

// Writes each bar with a known state under its date; a later bar of a date wins.
TrendTable SeriesOK(const std::vector<data::Bar>& bars, const States& s) {
  TrendTable out;
  for (size_t i = 0; i < bars.size(); ++i) {
    // bars and s must have equal length; each States builder sizes its result from the closes
    // taken from these same bars.
    if (s[i] >= 0) out.push_back({DayOf(bars[i].time), s[i] == 1});
  }
  return out;
}

// A rule over closes alone.
TrendRule CloseRule(int64_t warmup, std::function<States(std::span<const double>)> states) {
  // The closes are rebuilt on every call, so one TrendRule can serve several indexes in turn.
  return TrendRule{warmup, [states = std::move(states)](const std::vector<data::Bar>& bars) {
                     std::vector<double> c(bars.size());
                     for (size_t i = 0; i < bars.size(); ++i) c[i] = bars[i].close;
                     return SeriesOK(bars, states(c));
                   }};
}

Result<TrendRule> BuildCustomTrendRule(const MarketTrendDef& d) {
  // Null and discarded JSON both count as no components, the same test TrendPreset uses to pick
  // "custom".
  if (d.components.is_null() || d.components.is_discarded()) {
    return Fail("大盘趋势：自定义规则缺少 components");
  }
  // Wrapped under a "components" key so the strategy decoder reads them as a whole strategy
  // document.
  Json wrapped = Json::object();
  wrapped["components"] = d.components;
  SDLStrategyDef doc;
  if (auto st = FromJson(wrapped, doc); !st) {
    return Fail("大盘趋势：自定义规则解析失败：" + st.error().message());
  }
  if (doc.signals.entry.trigger_id.empty()) {
    return Fail("大盘趋势：自定义规则缺少入场信号（signals.entry.trigger_condition）");
  }
  // Built once here only to check the document and read its indicator warm-up; each table call
  // builds its own evaluator.
  auto ev = NewSDLEvaluator(doc);
  if (!ev) return Fail("大盘趋势：自定义规则无效：" + ev.error().message());
  const int64_t warmup = ev->IndicatorWarmup() + 10;

  // Shared so that every copy of the rule's function uses one decoded document.
  auto shared_doc = std::make_shared<const SDLStrategyDef>(std::move(doc));
  return TrendRule{warmup, [shared_doc, warmup](const std::vector<data::Bar>& bars) {
                     TrendTable out;
                     // A fresh evaluator per index: the rule may run for several indexes.
                     auto e = NewSDLEvaluator(*shared_doc);
                     // A failure here yields an empty table, which LoadMarketTrendGate reports as
                     // missing history.
                     if (!e) return out;
                     for (size_t i = 0; i < bars.size(); ++i) {
                       // Every bar is evaluated and then passed to DailyClose, even during
                       // warm-up, so the evaluator's state builds up. Only bars from the
                       // warm-up-th on are kept.
                       const bool entry = e->EvalBar(bars[i]).entry;
                       e->DailyClose(bars[i]);
                       if (static_cast<int64_t>(i) + 1 >= warmup) out.push_back({DayOf(bars[i].time), entry});
                     }
                     return out;
                   }};
}

Result<TrendRule> BuildTrendRule(const MarketTrendDef& d) {
  // Each branch reads its parameters with defaults, checks them, and sets the warm-up to the bar
  // count its States function needs for a first known value.
  const std::string preset = TrendPreset(d);
  if (preset == "close_ma") {
    TAMOR_ASSIGN(int64_t w, WindowParam(d, "ma_window", 250));
    const bool below = StrParam(d, "direction", "above") == "below";
    return CloseRule(w, [w, below](std::span<const double> c) { return CloseMaStates(c, w, below); });
  }
  if (preset == "ma_cross") {
    TAMOR_ASSIGN(int64_t f, WindowParam(d, "fast", 20));
    TAMOR_ASSIGN(int64_t s, WindowParam(d, "slow", 60));
    if (f >= s) return Failf("大盘趋势：快均线周期({})必须小于慢均线周期({})", f, s);
    return CloseRule(s, [f, s](std::span<const double> c) { return MaCrossStates(c, f, s); });
  }
  if (preset == "ma_slope") {
    TAMOR_ASSIGN(int64_t w, WindowParam(d, "ma_window", 20));
    TAMOR_ASSIGN(int64_t k, WindowParam(d, "lookback", 5));
    // Warm-up w + k: the average needs w bars and the older average k more, for example 20 + 5 =
    // 25.
    return CloseRule(w + k, [w, k](std::span<const double> c) { return MaSlopeStates(c, w, k); });
  }
  if (preset == "momentum") {
    TAMOR_ASSIGN(int64_t k, WindowParam(d, "lookback", 20));
    // Defaults to 0, so any positive k-bar return allows entries.
    const double m = FloatParam(d, "min_pct").value_or(0);
    return CloseRule(k + 1, [k, m](std::span<const double> c) { return MomentumStates(c, k, m); });
  }
  if (preset == "macd") {
    TAMOR_ASSIGN(int64_t f, WindowParam(d, "fast", 12));
    TAMOR_ASSIGN(int64_t s, WindowParam(d, "slow", 26));
    TAMOR_ASSIGN(int64_t g, WindowParam(d, "signal", 9));
    const bool dif_zero = StrParam(d, "mode", "dif_dea") == "dif_zero";
    if (f >= s) return Failf("大盘趋势：MACD 快线周期({})必须小于慢线周期({})", f, s);
    // At least 120 bars, or signal + 3 x slow when that is larger; for example slow 50 with signal
    // 9 gives 159.
    const int64_t w = std::max<int64_t>(120, g + 3 * s);
    return CloseRule(w, [f, s, g, dif_zero, w](std::span<const double> c) {
      return MacdStates(c, f, s, g, dif_zero, w);
    });
  }
  if (preset == "drop_pause") {
    const double drop = FloatParam(d, "drop_pct").value_or(2);
    TAMOR_ASSIGN(int64_t p, WindowParam(d, "pause_days", 3));
    // Written as a negated test so that NaN also fails.
    if (!(drop > 0)) return Fail("大盘趋势：暴跌阈值 drop_pct 必须大于 0");
    return CloseRule(p + 1, [drop, p](std::span<const double> c) { return DropPauseStates(c, drop, p); });
  }
  if (preset == "custom") return BuildCustomTrendRule(d);
  // Quotes the raw preset text, not the trimmed, lower-cased form used for matching.
  return Fail("大盘趋势：不支持的规则 " + Quote(d.preset));
}

}  // namespace

// ---- Definition ------------------------------------------------------------------------------

std::vector<std::string> TrendIndexSymbols(const MarketTrendDef& def) {
  std::vector<std::string> out;
  for (const std::string& raw : def.index_symbols) {
    std::string_view s = TrimSpace(raw);
    // Each code is checked against those already kept, so the order of first appearance survives.
    if (s.empty() || std::find(out.begin(), out.end(), s) != out.end()) continue;
    out.emplace_back(s);
  }
  // index_symbol is only a fallback; it is ignored when any index_symbols entry survives trimming.
  if (out.empty()) {
    std::string_view s = TrimSpace(def.index_symbol);
    if (!s.empty()) out.emplace_back(s);
  }
  return out;
}

std::string TrendPreset(const MarketTrendDef& def) {
  std::string p = ToLowerASCII(TrimSpace(def.preset));
  if (!p.empty()) return p;
  // Components count only when they are neither null nor discarded, the same test
  // BuildCustomTrendRule applies.
  if (!def.components.is_null() && !def.components.is_discarded()) return "custom";
  return "close_ma";
}

bool Active(const MarketTrendDef* def) {
  if (def == nullptr) return false;
  if (def->enabled.has_value() && !*def->enabled) return false;
  return !TrendIndexSymbols(*def).empty();
}

Status Validate(const MarketTrendDef* def) {
  if (!Active(def)) return Ok();
  const std::string combine = NormalizedCombine(*def);
  if (!combine.empty() && combine != "all" && combine != "any") {
    return Fail("大盘趋势：combine 只支持 all / any");
  }
  // The built rule is discarded; LoadMarketTrendGate builds it again after this check.
  TAMOR_TRY(BuildTrendRule(*def));
  return Ok();
}

std::string Describe(const MarketTrendDef* def) {
  if (!Active(def)) return "";
  const MarketTrendDef& d = *def;
  const std::vector<std::string> codes = TrendIndexSymbols(d);
  std::string who;
  for (size_t i = 0; i < codes.size(); ++i) who += (i ? "、" : "") + codes[i];
  // The all/any note appears only for two or more codes, and any value other than "any" reads as
  // all.
  if (codes.size() > 1) who += NormalizedCombine(d) == "any" ? "（任一满足）" : "（全部满足）";

  const std::string preset = TrendPreset(d);
  if (preset == "macd") {
    return StrParam(d, "mode", "dif_dea") == "dif_zero" ? who + " MACD DIF 在零轴之上才开仓"
                                                        : who + " MACD DIF 在 DEA 之上才开仓";
  }
  if (preset == "custom") return who + " 自定义条件满足才开仓";
  if (preset == "ma_cross") {
    // Uses IntParam, not WindowParam, so a window over the limit still gets a description.
    return fmt::format("{} {} 日均线在 {} 日均线之上才开仓", who, IntParam(d, "fast", 20), IntParam(d, "slow", 60));
  }
  if (preset == "ma_slope") {
    return fmt::format("{} {} 日均线较 {} 日前抬升才开仓", who, IntParam(d, "ma_window", 20),
                       IntParam(d, "lookback", 5));
  }
  if (preset == "momentum") {
    return fmt::format("{} 近 {} 日涨幅 > {}% 才开仓", who, IntParam(d, "lookback", 20),
                       FormatG(FloatParam(d, "min_pct").value_or(0)));
  }
  if (preset == "drop_pause") {
    return fmt::format("{} 单日跌幅 ≥ {}% 后 {} 日内不开新仓", who, FormatG(FloatParam(d, "drop_pct").value_or(2)),
                       IntParam(d, "pause_days", 3));
  }
  // Any preset not matched above, including unsupported ones, is described as close_ma.
  const bool below = StrParam(d, "direction", "above") == "below";
  return fmt::format("{} 收盘{} {} 日均线才开仓", who, below ? "跌破" : "站上", IntParam(d, "ma_window", 250));
}

// ---- State JSON ------------------------------------------------------------------------------

OJson ToJson(const MarketTrendState& s) {
  OJson j = OJson::object();
  PutOmitEmpty(j, "date", s.date);
  // known and allowed are always written; date and rule are left out when empty.
  j["known"] = s.known;
  j["allowed"] = s.allowed;
  PutOmitEmpty(j, "rule", s.rule);
  return j;
}

Status FromJson(const Json& j, MarketTrendState& s) {
  // Reads into a temporary, so s keeps its old value if any field fails.
  MarketTrendState t;
  ObjectReader r(j, "MarketTrendState");
  r("date", t.date)("known", t.known)("allowed", t.allowed)("rule", t.rule);
  TAMOR_TRY(r.status());
  s = std::move(t);
  return Ok();
}

// ---- Gate ------------------------------------------------------------------------------------

MarketTrendGate::MarketTrendGate(std::vector<TrendDay> table, bool prev_day, std::string rule)
    : prev_day_(prev_day), rule_(std::move(rule)) {
  // Stable, so that of the entries of one day the last given stays last.
  std::stable_sort(table.begin(), table.end(), [](const TrendDay& a, const TrendDay& b) { return a.day < b.day; });
  days_.reserve(table.size());
  ok_.reserve(table.size());
  for (const TrendDay& e : table) {
    // Sorting puts equal days next to each other; a repeat overwrites the last stored value, which
    // keeps days_ unique and ascending for binary search.
    if (!days_.empty() && days_.back() == e.day) {
      ok_.back() = e.allowed;
      continue;
    }
    days_.push_back(e.day);
    ok_.push_back(e.allowed);
  }
}

ptrdiff_t MarketTrendGate::EntryFor(int32_t day) const {
  // Example days_ {10, 12}: day 12 gives 1 for a daily gate and 0 for a prev-day gate; day 11
  // gives 0 either way; day 9 gives -1. A daily gate without the day's own date falls back to the
  // last earlier one.
  auto it = std::lower_bound(days_.begin(), days_.end(), day);
  const ptrdiff_t lo = it - days_.begin();
  if (!prev_day_ && it != days_.end() && *it == day) return lo;
  return lo - 1;  // the last date before the day, or -1
}

MarketTrendState MarketTrendGate::StateAt(SysSeconds t) const {
  const ptrdiff_t i = EntryFor(DayOf(t));
  // An unknown state keeps the rule text but no date, with known and allowed false.
  if (i < 0) return MarketTrendState{.rule = rule_};
  const auto u = static_cast<size_t>(i);
  return MarketTrendState{.date = UTCDateKey(MidnightOf(days_[u])), .known = true, .allowed = ok_[u] != 0, .rule = rule_};
}

bool MarketTrendGate::Allow(SysSeconds t) const {
  const ptrdiff_t i = EntryFor(DayOf(t));
  // Same lookup as StateAt, without building strings; unknown times are allowed.
  return i < 0 || ok_[static_cast<size_t>(i)] != 0;
}

std::vector<TrendDay> MarketTrendGate::Table() const {
  std::vector<TrendDay> out;
  out.reserve(days_.size());
  for (size_t i = 0; i < days_.size(); ++i) out.push_back({days_[i], ok_[i] != 0});
  return out;
}

MarketTrendGatePtr CombineTrendGates(const std::vector<MarketTrendGatePtr>& gates, bool any) {
  // The union of every gate's dates, sorted and deduplicated, is the candidate set; with no gates
  // the result is an empty table.
  std::vector<int32_t> all_days;
  for (const MarketTrendGatePtr& g : gates) {
    for (const TrendDay& e : g->Table()) all_days.push_back(e.day);
  }
  std::sort(all_days.begin(), all_days.end());
  all_days.erase(std::unique(all_days.begin(), all_days.end()), all_days.end());

  std::vector<TrendDay> table;
  table.reserve(all_days.size());
  for (int32_t day : all_days) {
    bool known = true;
    // Seeded with the operator's identity: false for OR, true for AND.
    bool value = !any;
    for (const MarketTrendGatePtr& g : gates) {
      // The sub-gates are daily, so a midnight query gets each gate's own date or its last earlier
      // one. A date where any gate is still unknown is dropped, so the merged table starts once
      // every index has warmed up.
      const MarketTrendState st = g->StateAt(MidnightOf(day));
      if (!st.known) {
        known = false;
        break;
      }
      value = any ? (value || st.allowed) : (value && st.allowed);
    }
    if (known) table.push_back({day, value});
  }
  return std::make_shared<const MarketTrendGate>(std::move(table), false, "");
}

Result<MarketTrendGatePtr> LoadMarketTrendGate(const Context& ctx, data::BarRepository& repo,
                                               const MarketTrendDef* def, int64_t market_id, SysSeconds start,
                                               SysSeconds end, std::string_view timeframe) {
  // A null gate, which the header's free functions treat as allowing everything.
  if (!Active(def)) return MarketTrendGatePtr();
  TAMOR_TRY(Validate(def));
  TAMOR_ASSIGN(TrendRule rule, BuildTrendRule(*def));

  // The definition's index market, else the run's, else 1.
  const int64_t index_market = def->index_market_id > 0 ? def->index_market_id : market_id > 0 ? market_id : 1;
  const int64_t need = rule.warmup > 0 ? rule.warmup : 1;
  // Calendar days padded beyond trading bars; for example, a warm-up of 250 reaches back 375 + 45
  // = 420 days. The integer division rounds 3 x need / 2 down.
  const SysSeconds from = start - std::chrono::days(3 * need / 2 + 45);

  std::vector<MarketTrendGatePtr> gates;
  for (const std::string& code : TrendIndexSymbols(*def)) {
    auto bars = repo.LoadDailyBars(ctx, data::BarQuery{index_market, code, from, end});
    if (!bars) return WrapErr(bars.error(), "load market trend index " + code);
    TrendTable table = rule.table(*bars);
    if (table.empty()) {
      return Failf(
          "大盘趋势：参考指数 {} 在回测区间内没有足够的历史数据（至少需要 {} 个交易日），请检查指数代码是否正确，"
          "或该指数是否已完成数据同步",
          code, need);
    }
    // Per-index gates are daily and unnamed; the prev-day flag and description go only on the
    // final gate.
    gates.push_back(std::make_shared<const MarketTrendGate>(std::move(table), false, ""));
  }

  // Exact, case-sensitive match; any other timeframe gives a daily gate.
  const bool intraday = timeframe == "1h" || timeframe == "1m";
  MarketTrendGatePtr one = gates.size() == 1 ? gates.front() : CombineTrendGates(gates, NormalizedCombine(*def) == "any");
  // Rebuilt even for a single index, so the returned gate carries the run's prev-day flag and
  // description.
  return std::make_shared<const MarketTrendGate>(one->Table(), intraday, Describe(def));
}

Result<MarketTrendGatePtr> LoadMarketTrendGateRange(const Context& ctx, data::BarRepository& repo,
                                                    const MarketTrendDef* def, int64_t market_id,
                                                    std::string_view start_date, std::string_view end_date,
                                                    std::string_view timeframe) {
  if (!Active(def)) return MarketTrendGatePtr();
  // Parsed only after the Active check, so an inactive definition never fails on bad date texts.
  TAMOR_ASSIGN(DateRange range, ParseDateRange(start_date, end_date));
  return LoadMarketTrendGate(ctx, repo, def, market_id, range.start, range.end, timeframe);
}

}  // namespace tamor::backtest
