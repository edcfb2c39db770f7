// Bars per second of whole single-symbol backtests: an SMA(5)/SMA(20) crossover entry with
// RSI(14) < 70, exit on the cross back, a fixed 30 % position, commission 0.0003, slippage
// 0.001, next-open fills:
//   (a) 2,500 daily bars, the run repeated;
//   (b) 1,000,000 minute bars (minute granularity and precision);
//   (c) daily granularity over the same minute bars (the strategy sees every minute of the
//       day in progress);
// over the in-memory store, and (a) and (b) again over the local market store (SQLite files
// in a temporary folder).
// Each case prints the bars per second of the engine alone (the store's loads excluded) and
// of the whole run (loads included), each the median over the case's runs, one figure per
// line, and the trades of one run. Beside them, on the same bars as the store hands them to
// the engine (one series of columns), a hand-written loop of the same strategy (running sums,
// Wilder's RSI, the same fills and an equity point per bar) and the ratio of the engine's
// figure to it. Times are the thread's CPU time.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/backtest/quality.h"
#include "engine/backtest/sdl_engine.h"
#include "engine/common/context.h"
#include "engine/common/run_memory.h"
#include "engine/data/marketdb/market_db.h"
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
  Status LoadSeries(const Context& ctx, data::BarKind kind, const data::BarQuery& q, data::BarSeries& out) override {
    return Timed([&] { return inner_.LoadSeries(ctx, kind, q, out); });
  }
  Status LoadWarmupSeries(const Context& ctx, const data::BarQuery& q, int n, data::BarSeries& out) override {
    return Timed([&] { return inner_.LoadWarmupSeries(ctx, q, n, out); });
  }

 private:
  template <class F>
  std::invoke_result_t<F> Timed(F f) {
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

// The strategy written out by hand over the columns: SMA(5) and SMA(20) by running sums,
// Wilder's RSI(14), a buy of 30 % of the cash at the next open (slippage and commission
// added) when the fast average crosses above the slow one with RSI below 70, a sale of the
// whole position at the next open on the cross back, and the equity marked on every bar.
struct HandResult {
  size_t trades = 0;
  double final_equity = 0;
};

HandResult HandLoop(const data::BarSeries& s, std::vector<double>& equity) {
  constexpr double kCommission = 0.0003, kSlippage = 0.001, kSize = 0.3;
  const std::span<const double> open = s.Opens(), close = s.Closes();
  const size_t n = s.size();
  equity.resize(n);
  double ring[20] = {};
  double sum5 = 0, sum20 = 0;
  double prev_fast = 0, prev_slow = 0;
  bool prev_ready = false;
  double avg_gain = 0, avg_loss = 0, prev_close = 0;
  double cash = 100000, shares = 0;
  bool buy_next = false, sell_next = false;
  size_t trades = 0;
  for (size_t j = 0; j < n; ++j) {
    if (sell_next && shares > 0) {
      const double price = open[j] * (1 - kSlippage);
      cash += shares * price * (1 - kCommission);
      shares = 0;
      ++trades;
    }
    if (buy_next && shares == 0) {
      const double price = open[j] * (1 + kSlippage);
      shares = kSize * cash / (price * (1 + kCommission));
      cash -= shares * price * (1 + kCommission);
    }
    buy_next = sell_next = false;

    const double c = close[j];
    const double leaving20 = ring[j % 20], leaving5 = ring[(j + 15) % 20];
    ring[j % 20] = c;
    sum20 += c - (j >= 20 ? leaving20 : 0);
    sum5 += c - (j >= 5 ? leaving5 : 0);
    if (j > 0) {
      const double d = c - prev_close;
      const double gain = d > 0 ? d : 0, loss = d < 0 ? -d : 0;
      if (j <= 14) {
        avg_gain += gain / 14;
        avg_loss += loss / 14;
      } else {
        avg_gain = (avg_gain * 13 + gain) / 14;
        avg_loss = (avg_loss * 13 + loss) / 14;
      }
    }
    prev_close = c;
    if (j >= 19) {
      const double fast = sum5 / 5, slow = sum20 / 20;
      const double rsi = avg_loss == 0 ? 100 : 100 - 100 / (1 + avg_gain / avg_loss);
      if (prev_ready) {
        const bool up = prev_fast - prev_slow <= 0 && fast - slow > 0;
        const bool down = prev_fast - prev_slow >= 0 && fast - slow < 0;
        if (shares > 0 && down) sell_next = true;
        if (shares == 0 && up && rsi < 70) buy_next = true;
      }
      prev_fast = fast;
      prev_slow = slow;
      prev_ready = true;
    }
    equity[j] = cash + shares * c;
  }
  if (shares > 0) ++trades;
  return {trades, n > 0 ? equity[n - 1] : cash};
}

struct Case {
  const char* name;
  std::string granularity, precision;
  std::string start, end;
  int repeats;
};

// The cases asked for on the command line.
std::string g_only = "abcde";
bool Wanted(const Case& c) { return g_only.find(c.name[1]) != std::string::npos; }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void RunCase(data::BarRepository& store, const Case& c) {
  if (!Wanted(c)) return;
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
  const double engine_alone = n / Median(without_loads);
  const double engine_whole = n / Median(with_loads);
  std::printf("%s: bars/s excluding loads %.0f\n", c.name, engine_alone);
  std::printf("%s: bars/s including loads %.0f\n", c.name, engine_whole);

  // The hand-written loop over the bars the engine traded, loaded the way the engine loads them.
  if (c.granularity != c.precision) return;  // the hand loop has no intraday day-in-progress
  data::BarSeries series;
  const auto range = ParseDateRange(c.start, c.end);
  if (!store.LoadSeries(ctx, data::PrecisionKind(c.precision), {data::kMarketCrypto, "BTCUSDT", range->start, range->end},
                        series)) {
    std::exit(1);
  }
  std::vector<double> equity;
  std::vector<double> hand;
  HandResult h;
  for (int i = 0; i < std::max(c.repeats, 7); ++i) {
    const auto t0 = Clock::now();
    h = HandLoop(series, equity);
    hand.push_back(Clock::now() - t0);
  }
  const double hand_rate = static_cast<double>(series.size()) / Median(hand);
  std::printf("%s: hand loop bars/s %.0f (trades %zu)\n", c.name, hand_rate, h.trades);
  std::printf("%s: engine/hand excluding loads 1/%.1f\n", c.name, hand_rate / engine_alone);
  std::printf("%s: engine/hand including loads 1/%.1f\n", c.name, hand_rate / engine_whole);
}

}  // namespace

// Arguments: the letters of the cases to run (default all), e.g. "b" or "ad".
int main(int argc, char** argv) {
  tamor::KeepRunMemory();  // the allocator set as the program sets it
  if (argc > 1) g_only = argv[1];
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
  // The minute bars only for the cases that read them.
  const bool with_minutes = g_only.find_first_of("bce") != std::string::npos;
  const auto minutes = testing::SyntheticBars({.market_id = data::kMarketCrypto, .symbol = "BTCUSDT",
                                               .kind = data::BarKind::kMinute, .start = start,
                                               .count = with_minutes ? 1000000 : 1, .seed = 11,
                                               .start_price = 100, .volatility = 0.001});
  store.AddBars(data::BarKind::kMinute, minutes);

  const std::string first = UTCDateKey(start);
  RunCase(store, {"(a) 2500 daily bars", "1d", "1d", first, UTCDateKey(daily.back().time), 401});
  RunCase(store, {"(b) 1000000 minute bars", "1m", "1m", first, UTCDateKey(minutes.back().time), 7});
  RunCase(store, {"(c) daily granularity, minute precision", "1d", "1m", first, UTCDateKey(minutes.back().time), 7});

  // The same bars in the program's own store.
  if (g_only.find_first_of("de") == std::string::npos) return 0;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bench-backtest-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    auto db = marketdb::MarketDB::Open(marketdb::MarketDB::Paths::InFolder(dir));
    if (!db) {
      std::fprintf(stderr, "market store: %s\n", db.error().message().c_str());
      return 1;
    }
    const Context ctx = Context::Background();
    if (!(*db)->UpsertDailyBars(ctx, daily) || !(*db)->UpsertMinuteBars(ctx, minutes)) return 1;
    RunCase(**db, {"(d) 2500 daily bars, local market store", "1d", "1d", first, UTCDateKey(daily.back().time), 401});
    RunCase(**db, {"(e) 1000000 minute bars, local market store", "1m", "1m", first, UTCDateKey(minutes.back().time), 7});
    (void)(*db)->Close(ctx);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
