// Bars per second of whole single-symbol backtests: an SMA(5)/SMA(20) crossover entry with
// RSI(14) < 70, exit on the cross back, a fixed 30 % position, commission 0.0003, slippage
// 0.001, next-open fills, over an in-memory store:
//   (a) 2,500 daily bars, the run repeated;
//   (b) 1,000,000 minute bars (minute granularity and precision);
//   (c) daily granularity over the same minute bars (the strategy sees every minute of the
//       day in progress).
// Each case prints the bars per second of the engine alone (the store's loads excluded) and
// of the whole run (loads included), each the median over the case's runs, one figure per
// line, and the trades of one run. Times are the thread's CPU time.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/backtest/quality.h"
#include "engine/backtest/sdl_engine.h"
#include "engine/common/context.h"
#include "engine/testing/memory_market_store.h"
#include "engine/testing/synthetic_bars.h"

namespace {

using namespace tamor;
using namespace tamor::backtest;
// CPU time of this thread: the machine may be busy with other work, and the figure wanted is
// bars per second of one core.
struct Clock {
  static double now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
};

// Forwards to a store and adds up the time its bar loads take.
class TimedRepo final : public data::BarRepository {
 public:
  explicit TimedRepo(data::BarRepository& inner) : inner_(inner) {}
  double load_seconds = 0;

  Status Close(const Context& ctx) override { return inner_.Close(ctx); }
  Result<std::optional<data::DateBounds>> DailyDateBounds(const Context& ctx, int64_t m, std::string_view s) override {
    return inner_.DailyDateBounds(ctx, m, s);
  }
  Result<std::optional<SysSeconds>> LastDailyDate(const Context& ctx, int64_t m) override {
    return inner_.LastDailyDate(ctx, m);
  }
  Result<std::vector<data::Bar>> LoadDailyBars(const Context& ctx, const data::BarQuery& q) override {
    return Timed([&] { return inner_.LoadDailyBars(ctx, q); });
  }
  Result<std::vector<data::Bar>> LoadHourlyBars(const Context& ctx, const data::BarQuery& q) override {
    return Timed([&] { return inner_.LoadHourlyBars(ctx, q); });
  }
  Result<std::vector<data::Bar>> LoadMinuteBars(const Context& ctx, const data::BarQuery& q) override {
    return Timed([&] { return inner_.LoadMinuteBars(ctx, q); });
  }
  Result<std::vector<data::Bar>> LoadWarmupBars(const Context& ctx, const data::BarQuery& q, int n) override {
    return Timed([&] { return inner_.LoadWarmupBars(ctx, q, n); });
  }

 private:
  template <class F>
  Result<std::vector<data::Bar>> Timed(F f) {
    const auto t0 = Clock::now();
    auto r = f();
    load_seconds += Clock::now() - t0;
    return r;
  }
  data::BarRepository& inner_;
};

SDLStrategyDef CrossoverStrategy() {
  SDLStrategyDef d;
  d.name = "sma crossover";
  d.indicators = {
      {.id = "sma_5", .def = {.type = "SMA", .period = 5}},
      {.id = "sma_20", .def = {.type = "SMA", .period = 20}},
      {.id = "rsi_1", .def = {.type = "RSI", .period = 14}},
  };
  d.conditions = {
      {.id = "cross_up", .type = "crossover", .fast_id = "sma_5", .slow_id = "sma_20", .cross_type = "crossover"},
      {.id = "rsi_ok", .type = "threshold", .indicator_id = "rsi_1", .threshold_type = "below", .value = 70},
      {.id = "cross_down", .type = "crossover", .fast_id = "sma_5", .slow_id = "sma_20", .cross_type = "crossunder"},
  };
  d.logic = {{.id = "entry", .type = "and", .inputs = {"cross_up", "rsi_ok"}}};
  d.signals.entry.trigger_id = "entry";
  d.signals.exit.trigger_id = "cross_down";
  d.position = SDLPositionDef{.type = "position_fixed", .params = Json{{"position_pct", 0.3}}};
  return d;
}

struct Case {
  const char* name;
  std::string granularity, precision;
  std::string start, end;
  int repeats;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void RunCase(data::BarRepository& store, const Case& c) {
  TimedRepo repo(store);
  SDLEngine engine(repo);
  const Context ctx = Context::Background();
  int64_t bars = 0;
  size_t trades = 0;
  std::vector<double> with_loads, without_loads;
  for (int i = 0; i < c.repeats; ++i) {
    SDLRunRequest req;
    req.market_id = data::kMarketCrypto;
    req.symbol = "BTCUSDT";
    req.start_date = c.start;
    req.end_date = c.end;
    req.granularity = c.granularity;
    req.precision = c.precision;
    req.commission = 0.0003;
    req.slippage = 0.001;
    req.fill_rules.buy_timing = "next_open";
    req.fill_rules.sell_timing = "next_open";
    req.sdl_strategy = CrossoverStrategy();
    repo.load_seconds = 0;
    const auto t0 = Clock::now();
    auto r = engine.Run(ctx, req);
    const double total = Clock::now() - t0;
    if (!r) {
      std::fprintf(stderr, "%s: %s\n", c.name, r.error().message().c_str());
      std::exit(1);
    }
    bars = static_cast<int64_t>(r->equity_curve.size());
    trades = r->trades.size();
    with_loads.push_back(total);
    without_loads.push_back(total - repo.load_seconds);
  }
  const auto n = static_cast<double>(bars);
  std::printf("%s: bars per run %lld, trades per run %zu, median of %d runs\n", c.name, static_cast<long long>(bars),
              trades, c.repeats);
  std::printf("%s: bars/s excluding loads %.0f\n", c.name, n / Median(without_loads));
  std::printf("%s: bars/s including loads %.0f\n", c.name, n / Median(with_loads));
}

}  // namespace

int main() {
  // A crossover fires far more often than the default cap of 8000 entry signals allows on a
  // million bars; the cap is configuration, so the benchmark lifts it.
  setenv("MAX_ENTRY_SIGNALS", "1000000000", 1);
  ConfigureMaxEntrySignalsFromEnv();

  testing::MemoryMarketStore store;
  const SysSeconds start = FromUnix(1704067200);  // 2024-01-01
  const auto daily = testing::SyntheticBars({.market_id = data::kMarketCrypto, .symbol = "BTCUSDT",
                                             .kind = data::BarKind::kDaily, .start = start, .count = 2500,
                                             .seed = 7, .start_price = 100, .volatility = 0.02});
  store.AddBars(data::BarKind::kDaily, daily);
  const auto minutes = testing::SyntheticBars({.market_id = data::kMarketCrypto, .symbol = "BTCUSDT",
                                               .kind = data::BarKind::kMinute, .start = start, .count = 1000000,
                                               .seed = 11, .start_price = 100, .volatility = 0.001});
  store.AddBars(data::BarKind::kMinute, minutes);

  const std::string first = UTCDateKey(start);
  RunCase(store, {"(a) 2500 daily bars", "1d", "1d", first, UTCDateKey(daily.back().time), 401});
  RunCase(store, {"(b) 1000000 minute bars", "1m", "1m", first, UTCDateKey(minutes.back().time), 7});
  RunCase(store, {"(c) daily granularity, minute precision", "1d", "1m", first, UTCDateKey(minutes.back().time), 7});
  return 0;
}
