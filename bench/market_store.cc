// The SQLite market store (engine/data/marketdb) under load, in a temporary folder (or the
// folder given):
//
//   bench_market_store [folder]
//
// 1. Upserts of 20 pairs x 100,000 minute bars in pages of 1,000 from 8 threads, bars per
//    second, beside a plain loop of the same inserts on one SQLite connection.
// 2. 5,000 symbols x 3,120 daily bars written through the store (8 threads), then loaded by
//    one thread and by 8, bars per second, beside a plain loop of the same reads.
// 3. The portfolio bench's run (SMA 5/20 cross over 5,000 symbols of 3,000 daily bars plus 120
//    warm-up bars) from a freshly opened store in a process of its own: wall time, load
//    included, and that process's peak resident set size.
// 4. File bytes per stored bar, daily and minute.
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/backtest/linear_engine.h"
#include "engine/backtest/quality.h"
#include "engine/data/marketdb/market_db.h"
#include "engine/testing/synthetic_bars.h"

extern char** environ;

namespace {

using namespace tamor;
using namespace tamor::backtest;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kPairs = 20, kMinuteBars = 100000, kPage = 1000, kThreads = 8;
constexpr int kSymbols = 5000, kDailyBars = 3000, kWarmupBars = 120;
const SysSeconds kFirstDay = FromUnix(1262304000);  // 2010-01-01

const Context kCtx = Context::Background();

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double PeakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

std::unique_ptr<marketdb::MarketDB> OpenStore(const fs::path& dir) {
  auto s = marketdb::MarketDB::Open(marketdb::MarketDB::Paths::InFolder(dir));
  if (!s) {
    std::fprintf(stderr, "open: %s\n", s.error().message().c_str());
    std::exit(1);
  }
  return std::move(*s);
}

// Runs fn(i) for i in [0, n) on k threads that pull the next index.
template <class F>
void Pool(int n, int k, F fn) {
  std::atomic<int> next{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < k; ++t) {
    threads.emplace_back([&] {
      for (int i; (i = next++) < n;) fn(i);
    });
  }
}

std::string PairCode(int p) { return fmt::format("P{:02d}USDT", p); }
std::string StockCode(int i) { return fmt::format("{:06d}.SZ", i); }

std::vector<data::Bar> MinutePage(int pair, int page) {
  testing::SyntheticBarsOptions o{.market_id = 3, .symbol = PairCode(pair), .kind = data::BarKind::kMinute,
                                  .start = kFirstDay + std::chrono::minutes(page * kPage), .count = kPage,
                                  .seed = static_cast<uint64_t>(pair * 1000 + page + 1), .adj_factor = 0};
  return testing::SyntheticBars(o);
}

std::vector<data::Bar> DailySeries(int i) {
  return testing::UniverseStockBars(i, kFirstDay, kDailyBars + kWarmupBars);
}

uintmax_t FileBytes(const std::string& path) {
  std::error_code ec;
  uintmax_t n = fs::file_size(path, ec);
  uintmax_t wal = fs::file_size(path + "-wal", ec);
  return (ec ? 0 : wal) + n;
}

// The same inserts on one plain connection, one transaction per page: what SQLite itself
// takes for the work.
double PlainInsertRate(const fs::path& dir, const std::vector<std::vector<data::Bar>>& pages) {
  const std::string path = (dir / "plain.db").string();
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; CREATE TABLE b (market_id INTEGER NOT NULL, "
               "symbol TEXT NOT NULL, bar_time INTEGER NOT NULL, open REAL NOT NULL, high REAL NOT NULL, low REAL NOT "
               "NULL, close REAL NOT NULL, volume REAL NOT NULL, amount REAL NOT NULL, adj_factor REAL, PRIMARY KEY "
               "(market_id, symbol, bar_time)) WITHOUT ROWID",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO b VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)", -1, &s, nullptr);
  size_t n = 0;
  const auto t0 = Clock::now();
  for (const auto& page : pages) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& b : page) {
      sqlite3_bind_int64(s, 1, b.market_id);
      sqlite3_bind_text(s, 2, b.symbol.c_str(), static_cast<int>(b.symbol.size()), SQLITE_STATIC);
      sqlite3_bind_int64(s, 3, ToUnix(b.time));
      sqlite3_bind_double(s, 4, b.open);
      sqlite3_bind_double(s, 5, b.high);
      sqlite3_bind_double(s, 6, b.low);
      sqlite3_bind_double(s, 7, b.close);
      sqlite3_bind_double(s, 8, b.volume);
      sqlite3_bind_double(s, 9, b.amount);
      sqlite3_bind_double(s, 10, b.adj_factor);
      sqlite3_step(s);
      sqlite3_reset(s);
      ++n;
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  const double rate = static_cast<double>(n) / Seconds(t0, Clock::now());
  sqlite3_finalize(s);
  sqlite3_close(db);
  fs::remove(path);
  return rate;
}

// One thread reading every daily bar of every symbol on a plain read-only connection into
// bars, as the store's load does.
double PlainLoadRate(const fs::path& dir) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((dir / marketdb::kMainFileName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT bar_time, open, high, low, close, volume, amount, adj_factor FROM daily_bars WHERE "
                     "market_id = 1 AND symbol = ?1 ORDER BY bar_time",
                     -1, &s, nullptr);
  size_t n = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < kSymbols; ++i) {
    const std::string code = StockCode(i);
    std::vector<data::Bar> out;
    out.reserve(kDailyBars + kWarmupBars);
    sqlite3_bind_text(s, 1, code.c_str(), static_cast<int>(code.size()), SQLITE_STATIC);
    while (sqlite3_step(s) == SQLITE_ROW) {
      const double k = sqlite3_column_double(s, 7);
      out.push_back({.market_id = 1, .symbol = code, .time = FromUnix(sqlite3_column_int64(s, 0)),
                     .open = sqlite3_column_double(s, 1) * k, .high = sqlite3_column_double(s, 2) * k,
                     .low = sqlite3_column_double(s, 3) * k, .close = sqlite3_column_double(s, 4) * k,
                     .volume = sqlite3_column_double(s, 5), .amount = sqlite3_column_double(s, 6), .adj_factor = k});
    }
    sqlite3_reset(s);
    n += out.size();
  }
  const double rate = static_cast<double>(n) / Seconds(t0, Clock::now());
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rate;
}

double LoadRate(marketdb::MarketDB& store, int threads) {
  std::atomic<size_t> n{0};
  const SysSeconds end = kFirstDay + std::chrono::days(kDailyBars + kWarmupBars);
  const auto t0 = Clock::now();
  Pool(kSymbols, threads, [&](int i) {
    auto bars = store.LoadDailyBars(kCtx, {1, StockCode(i), kFirstDay, end});
    if (!bars) {
      std::fprintf(stderr, "load: %s\n", bars.error().message().c_str());
      std::exit(1);
    }
    n += bars->size();
  });
  return static_cast<double>(n) / Seconds(t0, Clock::now());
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

// The portfolio bench's run from a store opened just now; run in a process of its own so
// that its peak memory is its own.
int RunPortfolioCold(const fs::path& dir) {
  setenv("MAX_ENTRY_SIGNALS", "1000000000", 1);
  ConfigureMaxEntrySignalsFromEnv();
  const auto t0 = Clock::now();
  auto store = OpenStore(dir);
  LinearRunConfig cfg;
  cfg.market_id = data::kMarketAShare;
  for (int i = 0; i < kSymbols; ++i) cfg.symbols.push_back(StockCode(i));
  const SysSeconds start = kFirstDay + std::chrono::days(kWarmupBars);
  cfg.start_date = UTCDateKey(start);
  cfg.end_date = UTCDateKey(start + std::chrono::days(kDailyBars - 1));
  cfg.position_size = 0.05;
  cfg.max_holding_stocks = 50;
  cfg.sdl_strategy = CrossStrategy();
  auto r = LinearEngine(*store).Run(kCtx, cfg);
  const auto t1 = Clock::now();
  if (!r) {
    std::fprintf(stderr, "portfolio run failed: %s\n", r.error().message().c_str());
    return 1;
  }
  std::printf("market_store portfolio_cold_wall_s %.2f\n", Seconds(t0, t1));
  std::printf("market_store portfolio_cold_peak_rss_mib %.0f\n", PeakRssMiB());
  std::printf("market_store portfolio_trades %zu\n", r->trades.size());
  std::printf("market_store portfolio_total_return_pct %.4f\n", r->total_return_pct);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--portfolio") return RunPortfolioCold(argv[2]);
  const bool own_dir = argc < 2;
  const fs::path dir = own_dir ? fs::temp_directory_path() / fmt::format("bench-market-store-{}", getpid()) : argv[1];
  fs::remove_all(dir);
  fs::create_directories(dir);

  {
    // 1. Minute upserts.
    auto store = OpenStore(dir);
    std::vector<std::vector<data::Bar>> pages;
    pages.reserve(kPairs * (kMinuteBars / kPage));
    for (int p = 0; p < kPairs; ++p) {
      for (int g = 0; g < kMinuteBars / kPage; ++g) pages.push_back(MinutePage(p, g));
    }
    const auto t0 = Clock::now();
    // Page g of every pair before page g + 1, as a synchroniser of 20 pairs writes them.
    Pool(static_cast<int>(pages.size()), kThreads, [&](int i) {
      const int pair = i % kPairs, page = i / kPairs;
      auto st = store->UpsertMinuteBars(kCtx, pages[static_cast<size_t>(pair * (kMinuteBars / kPage) + page)]);
      if (!st) {
        std::fprintf(stderr, "upsert: %s\n", st.error().message().c_str());
        std::exit(1);
      }
    });
    const double secs = Seconds(t0, Clock::now());
    std::printf("market_store minute_upsert_threads %d\n", kThreads);
    std::printf("market_store minute_upsert_bars_per_s %.0f\n", kPairs * double(kMinuteBars) / secs);
    std::printf("market_store plain_sqlite_insert_bars_per_s %.0f\n", PlainInsertRate(dir, pages));
  }
  const double minute_bytes = double(FileBytes((dir / marketdb::kMinuteFileName).string())) / (kPairs * kMinuteBars);
  std::printf("market_store minute_file_bytes_per_bar %.1f\n", minute_bytes);

  {
    // 2. Daily bars of a whole market, then loads.
    auto store = OpenStore(dir);
    const auto t0 = Clock::now();
    Pool(kSymbols, kThreads, [&](int i) {
      auto st = store->UpsertDailyBars(kCtx, DailySeries(i));
      if (!st) {
        std::fprintf(stderr, "upsert: %s\n", st.error().message().c_str());
        std::exit(1);
      }
    });
    const double secs = Seconds(t0, Clock::now());
    std::printf("market_store daily_upsert_bars_per_s %.0f (series built in the same threads)\n",
                kSymbols * double(kDailyBars + kWarmupBars) / secs);
  }
  const double daily_bytes =
      double(FileBytes((dir / marketdb::kMainFileName).string())) / (kSymbols * double(kDailyBars + kWarmupBars));
  std::printf("market_store daily_file_bytes_per_bar %.1f\n", daily_bytes);
  {
    auto store = OpenStore(dir);
    std::printf("market_store daily_load_1_thread_bars_per_s %.0f\n", LoadRate(*store, 1));
    std::printf("market_store daily_load_8_threads_bars_per_s %.0f\n", LoadRate(*store, 8));
  }
  std::printf("market_store plain_sqlite_load_1_thread_bars_per_s %.0f\n", PlainLoadRate(dir));
  std::fflush(stdout);

  // 3. The portfolio run, cold, in a process of its own.
  std::string self = fs::read_symlink("/proc/self/exe").string(), flag = "--portfolio", where = dir.string();
  char* args[] = {self.data(), flag.data(), where.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, args, environ) != 0) return 1;
  int status = 0;
  waitpid(child, &status, 0);
  if (own_dir) fs::remove_all(dir);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
