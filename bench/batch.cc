// Batch backtest jobs over the in-memory market store: 5,000 synthetic symbols x 2,500 daily
// bars, an SMA(10)/SMA(30) cross filtered by RSI(14). Prints symbols per second at 1, 2, 4 and
// 8 workers (the median of five batches each) and the speed-up of 8 workers over 1, with the
// process's CPU time and minor page faults per symbol beside each (a CPU time per symbol that
// stays flat as workers are added shows that the runs share nothing that serialises them; the
// wall-clock speed-up also needs the machine's cores to be free, which the cores kept busy
// show), the peak resident memory of a batch with and without summary mode (above the
// store's own), and how long a cancel takes to reach the job's terminal state.
//
//   bench_batch [symbols] [bars]     (defaults 5000 2500)
#include <stdlib.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/common/run_memory.h"
#include "engine/data/sqlite/secret_store.h"
#include "engine/localengine/engine.h"
#include "engine/testing/memory_market_store.h"
#include "engine/testing/synthetic_bars.h"
#include "bench/proc_status.h"

namespace {

using namespace tamor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

backtest::SDLStrategyDef CrossWithRSI() {
  backtest::SDLStrategyDef d;
  d.name = "sma cross + rsi";
  d.indicators = {{"fast", {.type = "SMA", .period = 10}},
                  {"slow", {.type = "SMA", .period = 30}},
                  {"rsi", {.type = "RSI", .period = 14}}};
  d.conditions = {
      {.id = "up", .type = "crossover", .fast_id = "fast", .slow_id = "slow", .cross_type = "crossover"},
      {.id = "down", .type = "crossover", .fast_id = "fast", .slow_id = "slow", .cross_type = "crossunder"},
      {.id = "not_hot", .type = "threshold", .indicator_id = "rsi", .threshold_type = "below", .value = 70},
      {.id = "hot", .type = "threshold", .indicator_id = "rsi", .threshold_type = "above", .value = 80},
  };
  d.logic = {{.id = "entry", .type = "and", .inputs = {"up", "not_hot"}},
             {.id = "exit", .type = "or", .inputs = {"down", "hot"}}};
  d.signals.entry.trigger_id = "entry";
  d.signals.exit.trigger_id = "exit";
  return d;
}

struct Dir {
  Dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench-batch-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Dir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// An engine closes its store when it closes; the store is shared by the engines below, so
// every engine stays open until the end.
std::vector<std::shared_ptr<localengine::Engine>> engines;

std::shared_ptr<localengine::Engine> MakeEngine(const Dir& dir, std::shared_ptr<data::MarketStore> store,
                                                int workers, const std::string& name) {
  localengine::EngineOptions o;
  o.market_store = std::move(store);
  o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(dir.path / "keys");
  o.batch_workers = workers;
  auto e = localengine::Engine::New((dir.path / name).string(), std::move(o));
  if (!e) {
    std::fprintf(stderr, "engine: %s\n", e.error().message().c_str());
    std::exit(1);
  }
  engines.push_back(*e);
  return *e;
}

localengine::BatchJobStatus Wait(localengine::Engine& e, const std::string& id) {
  for (;;) {
    auto st = e.GetBatchBacktestJob(id);
    if (st->status == localengine::kJobDone || st->status == localengine::kJobFailed) return *st;
    std::this_thread::sleep_for(2ms);
  }
}

// CPU seconds (user + system) and minor page faults of the process so far.
struct Usage {
  double cpu_s = 0;
  double minor_faults = 0;
};
Usage Now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {bench::CpuSeconds(), static_cast<double>(u.ru_minflt)};
}

// The engines share the one store and must not free it.
struct Unowned final {
  static std::shared_ptr<data::MarketStore> Of(data::MarketStore* s) {
    return std::shared_ptr<data::MarketStore>(s, [](data::MarketStore*) {});
  }
};

}  // namespace

int main(int argc, char** argv) {
  tamor::KeepRunMemory();  // the allocator set as the program sets it
  const int n_symbols = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int n_bars = argc > 2 ? std::atoi(argv[2]) : 2500;

  testing::MemoryMarketStore store;
  for (int i = 0; i < n_symbols; ++i) {
    std::string code = fmt::format("S{:04d}USDT", i);
    store.AddSymbol({.market_id = 3, .code = code, .name = code});
    store.AddBars(data::BarKind::kDaily,
                  testing::SyntheticBars({.market_id = 3, .symbol = code, .start = FromUnix(1420070400),  // 2015-01-01
                                          .count = n_bars, .seed = static_cast<uint64_t>(i + 1), .adj_factor = 0}));
  }
  const double store_mib = bench::StatusMiB("VmRSS");
  std::printf("symbols %d\nbars_per_symbol %d\nstore_rss_mib %.0f\n", n_symbols, n_bars, store_mib);

  localengine::BatchRequest req{.symbol_mode = "all", .market_id = 3, .start_date = "2015-01-01",
                                .end_date = "2022-12-31", .sdl_strategy = CrossWithRSI(), .summary = true};
  Dir dir;
  int run = 0;
  constexpr int kRuns = 5;
  double rate_1 = 0;
  for (int workers : {1, 2, 4, 8}) {
    auto e = MakeEngine(dir, Unowned::Of(&store), workers, fmt::format("u{}.db", run++));
    std::vector<double> rates, cpu, faults, busy;
    int64_t traded = 0;
    for (int k = 0; k < kRuns; ++k) {
      const Usage u0 = Now();
      auto t0 = Clock::now();
      auto id = e->SubmitBatchBacktest(req);
      auto st = Wait(*e, *id);
      double secs = std::chrono::duration<double>(Clock::now() - t0).count();
      const Usage u1 = Now();
      if (st.status != localengine::kJobDone) {
        std::fprintf(stderr, "batch failed: %s\n", st.error.c_str());
        return 1;
      }
      const double n = static_cast<double>(st.result->total_symbols);
      rates.push_back(n / secs);
      cpu.push_back((u1.cpu_s - u0.cpu_s) / n * 1e3);
      faults.push_back((u1.minor_faults - u0.minor_faults) / n);
      busy.push_back((u1.cpu_s - u0.cpu_s) / secs);
      traded = st.result->traded_count;
    }
    const double rate = bench::Median(rates);
    if (workers == 1) rate_1 = rate;
    std::printf("workers_%d_symbols_per_s %.1f\n", workers, rate);
    std::printf("workers_%d_cpu_ms_per_symbol %.3f\n", workers, bench::Median(cpu));
    std::printf("workers_%d_minor_faults_per_symbol %.1f\n", workers, bench::Median(faults));
    // CPU seconds per wall second: the cores the batch kept busy, which a loaded machine caps.
    std::printf("workers_%d_cores_busy %.2f\n", workers, bench::Median(busy));
    if (workers == 8) {
      std::printf("speedup_8_over_1 %.2f\n", rate / rate_1);
      std::printf("traded_symbols %lld\n", static_cast<long long>(traded));
    }
  }

  for (bool summary : {true, false}) {
    auto e = MakeEngine(dir, Unowned::Of(&store), 8, fmt::format("u{}.db", run++));
    localengine::BatchRequest r = req;
    r.summary = summary;
    bench::ResetPeakRSS();
    auto id = e->SubmitBatchBacktest(r);
    auto st = Wait(*e, *id);
    std::printf("%s_peak_rss_above_store_mib %.0f\n", summary ? "summary" : "full", bench::StatusMiB("VmHWM") - store_mib);
    std::printf("%s_detail_kept %lld\n", summary ? "summary" : "full", static_cast<long long>(st.result->detail_kept));
  }

  {
    auto e = MakeEngine(dir, Unowned::Of(&store), 8, fmt::format("u{}.db", run++));
    auto id = e->SubmitBatchBacktest(req);
    while (e->GetBatchBacktestJob(*id)->progress < 0.2) std::this_thread::sleep_for(1ms);
    auto t0 = Clock::now();
    (void)e->CancelBatchBacktest(*id);
    auto failed = e->GetBatchBacktestJob(*id);
    double to_failed = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    (void)failed;
    // The job store's Close returns once the job's task has ended: every running symbol has
    // stopped.
    e->BatchStore().Close();
    double to_end = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("cancel_to_failed_ms %.3f\ncancel_to_task_end_ms %.1f\n", to_failed, to_end);
  }
  for (auto& e : engines) e->Close();
  return 0;
}
