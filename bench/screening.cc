// Screening throughput: 5,000 synthetic daily symbols in an in-memory market store, a strategy
// of 5 indicators (SMA, EMA, RSI, MACD, Bollinger) in compare, crossover and threshold
// conditions, screened by 1 and by 4 workers pulling symbol indexes, as the screening job fans
// out. In last-bar mode each symbol costs one evaluator, one tail load of warm-up + 1 bars and
// the warm-up feed; in any-bar mode the warm-up before a start 60 days back and the scan of
// all 60 days, with an entry that never fires (the worst case: no early stop; every scan bar
// looks at the shared job context). Prints symbols per second for each mode and worker count.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/backtest/screening_eval.h"
#include "engine/common/run_memory.h"
#include "engine/testing/memory_market_store.h"
#include "engine/testing/synthetic_bars.h"

namespace {

using namespace tamor;
using backtest::SDLConditionDef;
using backtest::SDLStrategyDef;
using indicators::IndicatorDef;

constexpr int kSymbols = 5000;
constexpr int kBarsPerSymbol = 140;  // the tail is 121 bars (warm-up 120 + the screened bar)

SDLStrategyDef FiveIndicatorStrategy() {
  SDLStrategyDef d;
  d.name = "bench";
  d.indicators = {{"sma_20", IndicatorDef{.type = "SMA", .period = 20}},
                  {"ema_50", IndicatorDef{.type = "EMA", .period = 50}},
                  {"rsi_14", IndicatorDef{.type = "RSI", .period = 14}},
                  {"macd_1", IndicatorDef{.type = "MACD", .fast = 12, .slow = 26, .signal = 9}},
                  {"boll_20", IndicatorDef{.type = "BOLLINGER", .period = 20, .k_mult = 2}}};
  d.conditions = {
      SDLConditionDef{.id = "above_sma", .type = "compare", .left_type = "close", .op = ">",
                      .right_type = "indicator", .right_id = "sma_20"},
      SDLConditionDef{.id = "trend", .type = "crossover", .fast_id = "sma_20", .slow_id = "ema_50",
                      .cross_type = "crossover"},
      SDLConditionDef{.id = "rsi_ok", .type = "threshold", .indicator_id = "rsi_14", .threshold_type = "between",
                      .value = 30, .value2 = 70},
      SDLConditionDef{.id = "macd_up", .type = "compare", .left_type = "indicator", .left_id = "macd_1", .op = ">",
                      .right_type = "indicator", .right_id = "macd_1.signal"},
      SDLConditionDef{.id = "below_upper", .type = "compare", .left_type = "close", .op = "<",
                      .right_type = "indicator", .right_id = "boll_20.upper"},
  };
  d.logic = {{.id = "entry", .type = "and", .inputs = {"above_sma", "rsi_ok", "macd_up", "below_upper"}},
             {.id = "entry_or_cross", .type = "or", .inputs = {"entry", "trend"}}};
  d.signals.entry.trigger_id = "entry_or_cross";
  d.signals.exit.trigger_id = "trend";
  return d;
}

// Screens every symbol with `workers` workers; returns the seconds taken and the hit count.
std::pair<double, int> Run(data::BarRepository& repo, const std::vector<std::string>& symbols,
                           const backtest::ScreenSymbolRequest& req, const char* mode, int workers) {
  std::atomic<size_t> next{0};
  std::atomic<int> hits{0};
  const Context ctx = Context::Background();
  const auto t0 = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> pool;
    for (int w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        for (size_t i; (i = next.fetch_add(1)) < symbols.size();) {
          if (backtest::ScreenSymbol(ctx, repo, data::kMarketCrypto, symbols[i], mode, req)) ++hits;
        }
      });
    }
  }
  const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
  return {dt.count(), hits.load()};
}

}  // namespace

int main() {
  tamor::KeepRunMemory();  // the allocator set as the program sets it
  testing::MemoryMarketStore store;
  std::vector<std::string> symbols;
  SysSeconds last{};
  for (int i = 0; i < kSymbols; ++i) {
    symbols.push_back(fmt::format("S{:04d}USDT", i));
    const auto bars = testing::SyntheticBars({.market_id = data::kMarketCrypto, .symbol = symbols.back(),
                                              .count = kBarsPerSymbol, .seed = static_cast<uint64_t>(i + 1),
                                              .adj_factor = 0});
    store.AddBars(data::BarKind::kDaily, bars);
    last = bars.back().time;
  }

  const backtest::ScreenSymbolRequest req{.sdl_strategy = FiveIndicatorStrategy(), .timeframe = "1d",
                                          .warmup_days = 0, .ref_time = last};
  backtest::ScreenSymbolRequest range = req;
  range.start_time = last - std::chrono::days(60);
  range.sdl_strategy.conditions.push_back(SDLConditionDef{.id = "never", .type = "compare", .left_type = "close",
                                                          .op = "<", .right_type = "value", .right_val = 0});
  range.sdl_strategy.signals.entry.trigger_id = "never";
  for (const auto& [mode, r] : {std::pair<const char*, const backtest::ScreenSymbolRequest*>{"last_bar", &req},
                                {"any_bar", &range}}) {
    for (int workers : {1, 4}) {
      const auto [secs, hits] = Run(store, symbols, *r, mode, workers);
      std::printf("screening_%s_symbols_per_sec_%d_worker%s %.0f (hits %d)\n", mode, workers,
                  workers == 1 ? "" : "s", kSymbols / secs, hits);
    }
  }
  return 0;
}
