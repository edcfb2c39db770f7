// Portfolio backtest over a whole synthetic market: SMA(5/20) cross entries and exits, stop
// loss 8 %, take profit 20 %, 5 % of the cash per position, at most 50 holdings, 5,000 symbols
// of 3,000 daily bars each from the in-memory store (plus 120 warm-up bars before the range).
//
//   bench_portfolio [symbols] [bars] [runs] [store folder]
//
// Prints the wall time of a full run (loading included), of loading alone and of a run over the
// loaded bars, traded bars per second, and the peak resident set size. The store's own copy of
// the bars is part of the process, so its size is printed too. Then the same bars go into the
// local market store (SQLite files in a temporary folder, or in the given folder, where they
// are written once and read again by later runs of the bench; the writing is not timed) and
// the full run is timed again `runs` times (default 5), end to end from those files: each
// run's wall and CPU time (their ratio is the cores the run kept busy) and peak resident set
// size, then the medians (the "marketdb" lines). The cap on entry signals is lifted.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/backtest/linear_engine.h"
#include "engine/backtest/quality.h"
#include "engine/common/run_memory.h"
#include "engine/data/marketdb/market_db.h"
#include "engine/testing/memory_market_store.h"
#include "engine/testing/synthetic_bars.h"
#include "bench/proc_status.h"

namespace {

using namespace tamor;
using namespace tamor::backtest;
using Clock = std::chrono::steady_clock;

constexpr int kWarmupBars = 120;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Peak resident set size of the process so far, in MiB (Linux reports KiB).
double PeakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

SDLStrategyDef CrossStrategy() {
  SDLStrategyDef d;
  d.name = "sma 5/20 cross";
  d.indicators = {SDLIndicatorInst{.id = "fast", .def = {.type = "SMA", .period = 5}},
                  SDLIndicatorInst{.id = "slow", .def = {.type = "SMA", .period = 20}}};
  d.conditions = {
      SDLConditionDef{.id = "golden", .type = "crossover", .fast_id = "fast", .slow_id = "slow", .cross_type = "crossover"},
      SDLConditionDef{.id = "dead", .type = "crossover", .fast_id = "fast", .slow_id = "slow", .cross_type = "crossunder"}};
  d.signals.entry.trigger_id = "golden";
  d.signals.exit.trigger_id = "dead";
  d.position.type = "position_fixed";
  d.position.params = {{"stop_loss_pct", 8}, {"take_profit_pct", 20}};
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  tamor::KeepRunMemory();  // the allocator set as the program sets it
  const int symbols = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int bars = argc > 2 ? std::atoi(argv[2]) : 3000;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const std::string kept_dir = argc > 4 ? argv[4] : "";
  const SysSeconds first = FromUnix(1262304000);  // 2010-01-01
  const SysSeconds start = first + std::chrono::days(kWarmupBars);
  const SysSeconds end = start + std::chrono::days(bars - 1);

  // A cross fires about once a month per symbol, far past the default cap on one run's entry
  // signals, which is there for users' strategies and not for this measure.
  setenv("MAX_ENTRY_SIGNALS", "1000000000", 1);
  ConfigureMaxEntrySignalsFromEnv();

  const auto symbol_bars = [&](int i) { return testing::UniverseStockBars(i, first, bars + kWarmupBars); };
  const auto t0 = Clock::now();
  auto store = std::make_unique<testing::MemoryMarketStore>();
  LinearRunConfig cfg;
  cfg.market_id = data::kMarketAShare;
  for (int i = 0; i < symbols; ++i) {
    const auto b = symbol_bars(i);
    store->AddBars(data::BarKind::kDaily, b);
    cfg.symbols.push_back(b.front().symbol);
  }
  const auto t1 = Clock::now();
  const double store_rss = PeakRssMiB();

  cfg.start_date = UTCDateKey(start);
  cfg.end_date = UTCDateKey(end);
  cfg.position_size = 0.05;
  cfg.max_holding_stocks = 50;
  cfg.sdl_strategy = CrossStrategy();

  const LinearEngine engine(*store);
  LinearRunConfig full = cfg;
  const auto t2 = Clock::now();
  auto r = engine.Run(Context::Background(), full);
  const auto t3 = Clock::now();
  if (!r) {
    std::fprintf(stderr, "run failed: %s\n", r.error().message().c_str());
    return 1;
  }

  LinearRunConfig shared = cfg;
  ApplyLinearDefaults(shared);
  const auto t4 = Clock::now();
  auto u = LoadLinearUniverse(Context::Background(), *store, shared, kWarmupBars);
  const auto t5 = Clock::now();
  if (!u) {
    std::fprintf(stderr, "load failed: %s\n", u.error().message().c_str());
    return 1;
  }
  LinearRunConfig again = cfg;
  auto r2 = engine.RunLoaded(Context::Background(), again, **u);
  const auto t6 = Clock::now();
  if (!r2 || !(*r2 == *r)) {
    std::fprintf(stderr, "run over the loaded bars differs from the full run\n");
    return 1;
  }

  const double traded = static_cast<double>(symbols) * bars;
  std::printf("portfolio symbols %d\n", symbols);
  std::printf("portfolio bars_per_symbol %d\n", bars);
  std::printf("portfolio store_build_s %.2f\n", Seconds(t0, t1));
  std::printf("portfolio store_rss_mib %.0f\n", store_rss);
  std::printf("portfolio run_wall_s %.2f\n", Seconds(t2, t3));
  std::printf("portfolio run_bars_per_s %.0f\n", traded / Seconds(t2, t3));
  std::printf("portfolio load_s %.2f\n", Seconds(t4, t5));
  std::printf("portfolio run_loaded_s %.2f\n", Seconds(t5, t6));
  std::printf("portfolio run_loaded_bars_per_s %.0f\n", traded / Seconds(t5, t6));
  std::printf("portfolio peak_rss_mib %.0f\n", PeakRssMiB());
  std::printf("portfolio trades %zu\n", r->trades.size());
  std::printf("portfolio total_return_pct %.4f\n", r->total_return_pct);

  // From the local market store.
  u->reset();
  store.reset();
  malloc_trim(0);
  const std::filesystem::path dir = !kept_dir.empty() ? std::filesystem::path(kept_dir)
                                                      : std::filesystem::temp_directory_path() /
                                                            ("bench-portfolio-" + std::to_string(::getpid()));
  // A kept folder holds a note of what was written into it, so that a later run with the same
  // figures reads the files as they are.
  const std::filesystem::path note = dir / "bench-portfolio.txt";
  const std::string written = fmt::format("{} {}", symbols, bars);
  bool ready = false;
  if (!kept_dir.empty()) {
    std::ifstream in(note);
    std::string line;
    ready = std::getline(in, line) && line == written;
  }
  if (!ready && std::filesystem::exists(dir)) {
    for (auto name : {marketdb::kMainFileName, marketdb::kMinuteFileName, marketdb::kHourlyFileName}) {
      for (auto suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dir / (std::string(name) + suffix));
    }
  }
  std::filesystem::create_directories(dir);
  {
    auto db = marketdb::MarketDB::Open(marketdb::MarketDB::Paths::InFolder(dir));
    if (!db) {
      std::fprintf(stderr, "market store: %s\n", db.error().message().c_str());
      return 1;
    }
    if (!ready) {
      const auto w0 = Clock::now();
      for (int i = 0; i < symbols; ++i) {
        if (auto ok = (*db)->UpsertDailyBars(Context::Background(), symbol_bars(i)); !ok) {
          std::fprintf(stderr, "write: %s\n", ok.error().message().c_str());
          return 1;
        }
      }
      std::printf("marketdb write_s %.1f\n", Seconds(w0, Clock::now()));
      if (!kept_dir.empty()) std::ofstream(note) << written << "\n";
    }
    malloc_trim(0);
    const LinearEngine local(**db);
    std::vector<double> walls, cpus, peaks;
    for (int k = 0; k < runs; ++k) {
      const double before = bench::StatusMiB("VmRSS");
      bench::ResetPeakRSS();
      LinearRunConfig from_files = cfg;
      const double c0 = bench::CpuSeconds();
      const auto m0 = Clock::now();
      auto r3 = local.Run(Context::Background(), from_files);
      const auto m1 = Clock::now();
      const double cpu = bench::CpuSeconds() - c0;
      if (!r3 || !(*r3 == *r)) {
        std::fprintf(stderr, "run from the local market store differs from the run from memory\n");
        return 1;
      }
      const double wall = Seconds(m0, m1);
      walls.push_back(wall);
      cpus.push_back(cpu);
      peaks.push_back(bench::StatusMiB("VmHWM"));
      std::printf("marketdb run_%d wall_s %.2f cpu_s %.2f cpu_per_wall %.2f rss_before_mib %.0f peak_rss_mib %.0f\n",
                  k + 1, wall, cpu, cpu / wall, before, peaks.back());
      r3 = Fail("freed");  // the next run's peak starts without this one's result
      malloc_trim(0);
    }
    {
      // The same run in its two halves: the load from the files, then the run over the rows.
      LinearRunConfig parts = cfg;
      ApplyLinearDefaults(parts);
      const double c0 = bench::CpuSeconds();
      const auto p0 = Clock::now();
      auto loaded = LoadLinearUniverse(Context::Background(), **db, parts, kWarmupBars);
      const double c1 = bench::CpuSeconds();
      const auto p1 = Clock::now();
      LinearRunConfig over = cfg;
      auto r4 = loaded ? local.RunLoaded(Context::Background(), over, **loaded) : Result<LinearResult>(Fail("load"));
      const double c2 = bench::CpuSeconds();
      const auto p2 = Clock::now();
      if (!r4 || !(*r4 == *r)) {
        std::fprintf(stderr, "run over the rows loaded from the local market store differs\n");
        return 1;
      }
      std::printf("marketdb load_wall_s %.2f load_cpu_s %.2f\n", Seconds(p0, p1), c1 - c0);
      std::printf("marketdb run_loaded_wall_s %.2f run_loaded_cpu_s %.2f\n", Seconds(p1, p2), c2 - c1);
    }
    const double wall = bench::Median(walls);
    std::printf("marketdb run_wall_s_median %.2f\n", wall);
    std::printf("marketdb run_cpu_s_median %.2f\n", bench::Median(cpus));
    std::printf("marketdb run_bars_per_s_median %.0f\n", traded / wall);
    std::printf("marketdb peak_rss_of_run_mib_median %.0f\n", bench::Median(peaks));
    // What a reader maps of the store's files counts in the resident set as file pages, beside
    // the run's own (anonymous) memory.
    std::printf("marketdb rss_file_after_runs_mib %.0f\n", bench::StatusMiB("RssFile"));
    std::printf("marketdb rss_anon_after_runs_mib %.0f\n", bench::StatusMiB("RssAnon"));
    (void)(*db)->Close(Context::Background());
  }
  if (kept_dir.empty()) std::filesystem::remove_all(dir);
  return 0;
}
