/*
 * Evaluates one strategy on the latest bar of each requested symbol with parallel workers and
 * turns newly true gated entry and exit signals into hits, measured against a state table from the
 * previous scan. ScanMonitorWithEdgeAt loads the market-trend gate once, then starts workers that
 * claim symbols through an atomic index. Each worker calls EvalMonitorSymbol, which warms a fresh
 * evaluator on all but the last loaded bar and evaluates the last. RecordSymbol then applies the
 * edge rule under the shared mutex and charges the hits to the budget, whose overflow cancels the
 * child context so no further symbol starts. The JSON readers and writers and the database
 * conversions carry the same records in and out.
 */
#include "engine/backtest/monitor_scan.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/backtest/market_trend.h"
#include "engine/backtest/screening_eval.h"
#include "engine/backtest/sdl_evaluator.h"

namespace tamor::backtest {
namespace {

// A symbol with fewer bars than this is not evaluated and gives no state change.
constexpr size_t kMinScanBars = 5;

// The same UTC text serves as a hit's time and as the state's last_bar_time.
std::string FormatHitTime(SysSeconds t) { return FormatInZone(t, TimeZone::UTC(), "%Y-%m-%d %H:%M:%S"); }

// What the workers of one scan share. The next states and the hits are guarded by mu, which a
// worker holds from reading its symbol's state to appending its hits, so the edge rule sees
// every earlier evaluation of the same symbol.
struct ScanShared {
  // The borrowed references stay valid because every worker is joined before ScanMonitorWithEdgeAt
  // returns.
  const MonitorScanRequest& req;
  data::BarRepository& repo;
  const MarketTrendGate* gate;
  SignalBudget* budget;
  Context child;  // cancelled when the budget overflows
  SysSeconds now;

  // fetch_add hands each index to exactly one worker; any index at or past the symbol count ends
  // that worker.
  std::atomic<size_t> next_index{0};
  std::mutex mu{};
  // Starts as the previous table and is overwritten symbol by symbol.
  SymbolSignalStates next{};
  std::vector<MonitorScanHit> hits{};
  bool over_budget = false;
};

// Applies the edge rule to one evaluated symbol.
void RecordSymbol(ScanShared& s, const std::string& symbol, const MonitorSymbolEval& ev) {
  const std::string time = FormatHitTime(ev.bar.time);
  // The gate filters entries only, never exits, and is only read, so it is checked before taking
  // the lock; a null gate allows.
  const bool entry = ev.entry && Allow(s.gate, ev.bar.time);

  std::lock_guard lock(s.mu);
  // operator[] creates a state with both flags false for a symbol seen for the first time, so its
  // first true signal is a hit.
  SymbolSignalState& state = s.next[symbol];
  std::vector<MonitorScanHit> fresh;
  auto hit = [&](const char* signal) {
    fresh.push_back(MonitorScanHit{.symbol = symbol, .signal = signal, .price = ev.bar.close, .time = time,
                                   .status = {}, .indicator_values = ev.indicator_values});
  };
  // Edge example: entry true after a stored entry_active of true gives no hit, after false gives
  // one. Entry is pushed before exit, so a symbol's hits stay adjacent with entry first.
  if (entry && !state.entry_active) hit("entry");
  if (ev.exit && !state.exit_active) hit("exit");
  // The state is written before the budget check, so hits the budget refuses are still remembered
  // as active and are not raised again by the next scan.
  state = SymbolSignalState{.entry_active = entry, .exit_active = ev.exit, .last_bar_time = time,
                            .last_price = ev.bar.close};

  if (fresh.empty()) return;
  // All of the symbol's fresh hits are charged at once; if the budget refuses, none of them is
  // kept.
  if (!AddSignals(s.budget, static_cast<int64_t>(fresh.size()))) {
    s.over_budget = true;
    // Workers see the cancelled child at the top of their loop and claim no further symbol.
    s.child.Cancel();
    return;
  }
  for (MonitorScanHit& h : fresh) s.hits.push_back(std::move(h));
}

void ScanWorker(ScanShared& s) {
  for (;;) {
    // Checked before claiming, so a cancelled scan starts no new symbol.
    if (s.child.Done()) return;
    const size_t i = s.next_index.fetch_add(1);
    if (i >= s.req.symbols.size()) return;
    const std::string& symbol = s.req.symbols[i];
    auto ev = EvalMonitorSymbol(s.child, s.repo, symbol, s.req, s.now);
    if (!ev || !*ev) continue;  // a symbol that cannot be evaluated keeps its previous state
    RecordSymbol(s, symbol, **ev);
  }
}

OJson SnapshotJson(const std::map<std::string, double>& values) {
  OJson out = OJson::object();
  // NaN and infinities are written as null, since JSON has no number for them.
  for (const auto& [k, v] : values) out[k] = std::isfinite(v) ? OJson(v) : OJson(nullptr);
  return out;
}

}  // namespace

// ---- JSON ------------------------------------------------------------------------------------

OJson ToJson(const MonitorScanRequest& r) {
  OJson j = OJson::object();
  j["market_id"] = r.market_id;
  j["symbols"] = r.symbols;
  j["warmup_days"] = r.warmup_days;
  j["timeframe"] = r.timeframe;
  j["sdl_strategy"] = ToJson(r.sdl_strategy);
  return j;
}

Status FromJson(const Json& j, MonitorScanRequest& r) {
  MonitorScanRequest tmp;
  ObjectReader rd(j, "MonitorScanRequest");
  // The reader collects errors as it goes; its status is checked once after all fields.
  rd("market_id", tmp.market_id)("symbols", tmp.symbols)("warmup_days", tmp.warmup_days)("timeframe",
                                                                                       tmp.timeframe);
  rd("sdl_strategy", tmp.sdl_strategy);
  TAMOR_TRY(rd.status());
  // r is assigned only after a clean read, so a failed read leaves it unchanged.
  r = std::move(tmp);
  return Ok();
}

OJson ToJson(const MonitorScanHit& h) {
  OJson j = OJson::object();
  j["symbol"] = h.symbol;
  j["signal"] = h.signal;
  j["price"] = h.price;
  j["time"] = h.time;
  PutOmitEmpty(j, "status", h.status);
  j["indicator_values"] = SnapshotJson(h.indicator_values);
  return j;
}

Status FromJson(const Json& j, MonitorScanHit& h) {
  MonitorScanHit tmp;
  ObjectReader rd(j, "MonitorScanHit");
  rd("symbol", tmp.symbol)("signal", tmp.signal)("price", tmp.price)("time", tmp.time)("status", tmp.status);
  rd("indicator_values", tmp.indicator_values);
  TAMOR_TRY(rd.status());
  // A value that was not ready is written as null and must read back as NaN, not as 0.
  if (const Json* v = rd.Find("indicator_values"); v != nullptr && v->is_object()) {
    for (auto it = v->begin(); it != v->end(); ++it) {
      if (it->is_null()) tmp.indicator_values[it.key()] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  h = std::move(tmp);
  return Ok();
}

OJson ToJson(const SymbolSignalState& s) {
  OJson j = OJson::object();
  j["entry_active"] = s.entry_active;
  j["exit_active"] = s.exit_active;
  j["last_bar_time"] = s.last_bar_time;
  // Left out when 0, the value the database conversion gives.
  PutOmitEmpty(j, "last_price", s.last_price);
  return j;
}

Status FromJson(const Json& j, SymbolSignalState& s) {
  SymbolSignalState tmp;
  ObjectReader rd(j, "SymbolSignalState");
  rd("entry_active", tmp.entry_active)("exit_active", tmp.exit_active)("last_bar_time", tmp.last_bar_time);
  rd("last_price", tmp.last_price);
  TAMOR_TRY(rd.status());
  s = std::move(tmp);
  return Ok();
}

OJson ToJson(const SymbolSignalStates& states) {
  OJson j = OJson::object();
  for (const auto& [symbol, s] : states) j[symbol] = ToJson(s);
  return j;
}

// ---- Scan ------------------------------------------------------------------------------------

Result<std::optional<MonitorSymbolEval>> EvalMonitorSymbol(const Context& ctx, data::BarRepository& repo,
                                                           std::string_view symbol, const MonitorScanRequest& req,
                                                           SysSeconds now) {
  // A fresh evaluator per call keeps indicator state from leaking between symbols or workers.
  TAMOR_ASSIGN(SDLEvaluator ev, NewSDLEvaluator(req.sdl_strategy));
  const int64_t count = ScreeningWarmupCount(req.warmup_days, req.timeframe, ev);
  TAMOR_ASSIGN(std::vector<data::Bar> bars,
               LoadScreeningTailBars(ctx, repo, req.market_id, symbol, req.timeframe, count + 1, now));
  if (bars.size() < kMinScanBars) return std::optional<MonitorSymbolEval>();

  // Every bar but the last only feeds the indicators; no signals are read from them.
  for (size_t i = 0; i + 1 < bars.size(); ++i) ev.WarmupBar(bars[i]);
  MonitorSymbolEval out;
  out.bar = std::move(bars.back());
  const SDLSignalsFired fired = ev.EvalBar(out.bar);
  out.entry = fired.entry;
  out.exit = fired.exit;
  out.indicator_values = ev.IndicatorSnapshot();
  return std::optional<MonitorSymbolEval>(std::move(out));
}

MonitorScanResult ScanMonitorWithEdge(const Context& ctx, data::BarRepository* repo, const SymbolSignalStates* prev,
                                      SignalBudget* budget, const MonitorScanRequest& req) {
  return ScanMonitorWithEdgeAt(ctx, repo, prev, budget, req, NowSeconds());
}

MonitorScanResult ScanMonitorWithEdgeAt(const Context& ctx, data::BarRepository* repo,
                                        const SymbolSignalStates* prev, SignalBudget* budget,
                                        const MonitorScanRequest& req, SysSeconds now) {
  MonitorScanResult out;
  // This returns before the repository check, so no symbols with no repository is not an error,
  // and states stay absent when prev is null.
  if (req.symbols.empty()) {
    if (prev != nullptr) out.states = *prev;
    return out;
  }
  // A copy, so the caller's table is never changed.
  out.states = prev != nullptr ? *prev : SymbolSignalStates{};
  if (repo == nullptr) {
    out.status = Fail(std::string(kErrNoLocalMarketStore));
    return out;
  }
  auto gate = LoadScreeningMarketGate(ctx, *repo, req.sdl_strategy.market_trend, req.market_id, now, std::nullopt,
                                      req.timeframe);
  if (!gate) {
    out.status = Fail(gate.error());
    return out;
  }

  // next takes the map out of out.states, which is refilled after the join.
  ScanShared shared{.req = req, .repo = *repo, .gate = gate->get(), .budget = budget, .child = ctx.WithCancel(),
                    .now = now, .next = std::move(*out.states)};
  {
    // No more workers than kMonitorScanWorkers, and never more than one per symbol.
    const size_t n = std::min<size_t>(kMonitorScanWorkers, req.symbols.size());
    std::vector<std::jthread> workers;
    workers.reserve(n);
    // Each jthread joins when the block ends, so shared outlives every worker before its results
    // are read.
    for (size_t i = 0; i < n; ++i) workers.emplace_back([&shared] { ScanWorker(shared); });
  }  // joins every worker

  out.hits = std::move(shared.hits);
  out.states = std::move(shared.next);
  // A caller that cancelled gets what was gathered, without error, even when the budget also
  // overflowed on the way.
  if (shared.over_budget && !ctx.Done()) out.status = Fail(ErrStrategyLowQuality());
  // The child is cancelled in every case, so it does not outlive the scan.
  shared.child.Cancel();
  return out;
}

SymbolSignalStates SymbolStatesFromDB(const std::map<std::string, data::MonitorSymbolState>& stored) {
  SymbolSignalStates out;
  for (const auto& [symbol, s] : stored) {
    // The stored record has no price, so last_price is 0, which JSON then leaves out.
    out[symbol] = SymbolSignalState{.entry_active = s.entry_active, .exit_active = s.exit_active,
                                    .last_bar_time = s.last_bar_time, .last_price = 0};
  }
  return out;
}

std::vector<data::MonitorSymbolState> SymbolStatesToDB(std::string_view task_id, const SymbolSignalStates& states) {
  std::vector<data::MonitorSymbolState> out;
  out.reserve(states.size());
  for (const auto& [symbol, s] : states) {
    out.push_back(data::MonitorSymbolState{.task_id = std::string(task_id), .symbol = symbol,
                                           .entry_active = s.entry_active, .exit_active = s.exit_active,
                                           .last_bar_time = s.last_bar_time});
  }
  return out;
}

}  // namespace tamor::backtest
