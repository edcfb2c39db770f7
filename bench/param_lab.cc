// Parameter lab grid scan: 100 combinations (SMA fast 3..12 x slow 20..38 of a cross strategy,
// stop loss 8 %, take profit 20 %) over a 50-symbol portfolio of synthetic daily bars, at 1 and
// at 4 workers. One scan loads the bars once and every combination reads them.
//
//   bench_param_lab [symbols] [bars]
//
// Prints, per worker count, the scan's wall time and combinations per second (the default run
// counts as one of them), then the speed-up of 4 workers over 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "engine/backtest/parameter_lab.h"
#include "engine/common/run_memory.h"
#include "engine/testing/memory_market_store.h"
#include "engine/testing/synthetic_bars.h"

namespace {

using namespace tamor;
using namespace tamor::backtest;
using Clock = std::chrono::steady_clock;

constexpr int kWarmupBars = 120;

const char* kCrossDoc = R"({
  "strategy_name": "sma cross",
  "components": {
    "indicators": [{"id": "fast", "type": "sma", "parameters": {"period": 5}},
                   {"id": "slow", "type": "sma", "parameters": {"period": 20}}],
    "conditions": [{"id": "up", "type": "crossover", "parameters": {"fast_line": "fast", "slow_line": "slow"}},
                   {"id": "down", "type": "crossunder", "parameters": {"fast_line": "fast", "slow_line": "slow"}}],
    "signals": {"entry": {"id": "e", "parameters": {"trigger_condition": "up"}},
                "exit": {"id": "x", "parameters": {"trigger_condition": "down"}}},
    "position_strategies": [{"id": "sl", "type": "stop_loss", "parameters": {"type": "percent", "value": 8}},
                            {"id": "tp", "type": "take_profit", "parameters": {"value": 20}},
                            {"id": "fp", "type": "fixed_position", "parameters": {"size": 5}}]
  }
})";

}  // namespace

int main(int argc, char** argv) {
  tamor::KeepRunMemory();  // the allocator set as the program sets it
  const int symbols = argc > 1 ? std::atoi(argv[1]) : 50;
  const int bars = argc > 2 ? std::atoi(argv[2]) : 750;
  const SysSeconds first = FromUnix(1262304000);  // 2010-01-01
  const SysSeconds start = first + std::chrono::days(kWarmupBars);
  const SysSeconds end = start + std::chrono::days(bars - 1);

  testing::MemoryMarketStore store;
  ParamLabScanRequest req;
  req.market_id = data::kMarketAShare;
  for (int i = 0; i < symbols; ++i) {
    testing::SyntheticBarsOptions o;
    o.symbol = fmt::format("{:06d}.SZ", i);
    o.start = first;
    o.count = bars + kWarmupBars;
    o.seed = static_cast<uint64_t>(i) + 1;
    o.start_price = 5 + (i % 50);
    store.AddBars(data::BarKind::kDaily, testing::SyntheticBars(o));
    req.symbols.push_back(o.symbol);
  }
  req.start_date = UTCDateKey(start);
  req.end_date = UTCDateKey(end);
  auto doc = ParseJson(kCrossDoc);
  if (!doc) {
    std::fprintf(stderr, "bad document: %s\n", doc.error().message().c_str());
    return 1;
  }
  req.sdl_strategy = *doc;
  req.param_ranges = {{"fast.period", {3, 12, 1}}, {"slow.period", {20, 38, 2}}};

  double per_second[2] = {0, 0};
  const int worker_counts[2] = {1, 4};
  for (int k = 0; k < 2; ++k) {
    ParamLabRunner lab(store);
    lab.scan_workers = worker_counts[k];
    const auto t0 = Clock::now();
    auto r = lab.RunScan(Context::Background(), nullptr, req);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r) {
      std::fprintf(stderr, "scan failed: %s\n", r.error().message().c_str());
      return 1;
    }
    if (r->results.size() != 100) {
      std::fprintf(stderr, "scan gave %zu results, not 100\n", r->results.size());
      return 1;
    }
    per_second[k] = 101 / s;
    std::printf("param_lab workers_%d scan_s %.3f\n", worker_counts[k], s);
    std::printf("param_lab workers_%d combos_per_s %.1f\n", worker_counts[k], per_second[k]);
    if (k == 0) std::printf("param_lab best_return_pct %.4f\n", r->best_metric_value);
  }
  std::printf("param_lab symbols %d\n", symbols);
  std::printf("param_lab bars_per_symbol %d\n", bars);
  std::printf("param_lab speedup_4_over_1 %.2f\n", per_second[1] / per_second[0]);
  return 0;
}
