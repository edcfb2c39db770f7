// The crypto synchroniser from fakes on 127.0.0.1 into the in-memory market store: a daily
// REST run of the 20 built-in pairs over a year, hourly bars of a year of monthly archive
// files, and a minute day of daily archive files. Prints bars per second, files per second
// and the peak resident memory; beside the archive figures, a plain loop that parses the same
// CSV text with strtod and upserts it, to show what the HTTP, unzip and parsing cost.
//
//   bench_sync [hourly pairs]     (default 8)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/sync/binance/syncer.h"
#include "engine/testing/memory_market_store.h"
#include "tests/fakes/fake_exchange.h"

namespace {

using namespace tamor;
using namespace std::chrono;

double Seconds(steady_clock::time_point t0) { return duration<double>(steady_clock::now() - t0).count(); }

long PeakRSSKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::vector<std::string> Pairs(size_t n) {
  const auto& all = sync::binance::DefaultSymbols();
  return {all.begin(), all.begin() + static_cast<long>(std::min(n, all.size()))};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t hourly_pairs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  fakes::FakeExchangeAPI api;
  fakes::FakeArchive archive;
  const SysSeconds today = floor<days>(NowSeconds());

  {
    testing::MemoryMarketStore store;
    sync::binance::LocalSyncer s(store, {.api_url = api.BaseURL(), .archive_url = archive.BaseURL()});
    const auto t0 = steady_clock::now();
    auto st = s.SyncKlines(Context::Background(), "daily", today - days(365), NowSeconds());
    const double secs = Seconds(t0);
    const size_t bars = store.BarCount(data::BarKind::kDaily);
    fmt::print("daily_rest_bars {}{}\n", bars, st ? "" : " (failed: " + st.error().message() + ")");
    fmt::print("daily_rest_bars_per_s {:.0f}  (20 requests under the 10 per second limit)\n", bars / secs);
  }

  const SysSeconds year_start = sys_days{year{2023} / January / 1};
  const SysSeconds year_end = sys_days{year{2024} / January / 1};
  {
    testing::MemoryMarketStore store;
    sync::binance::LocalSyncer s(store, {.api_url = api.BaseURL(), .archive_url = archive.BaseURL()});
    const auto t0 = steady_clock::now();
    auto st = s.SyncViaDataVisionMonthly(Context::Background(), "hourly", Pairs(hourly_pairs), year_start, year_end);
    const double secs = Seconds(t0);
    const size_t bars = store.BarCount(data::BarKind::kHourly);
    fmt::print("archive_hourly_bars {}{}\n", bars, st ? "" : " (failed)");
    fmt::print("archive_hourly_bars_per_s {:.0f}\n", bars / secs);
    fmt::print("archive_hourly_files_per_s {:.1f}\n", static_cast<double>(hourly_pairs * 12) / secs);
  }
  {
    // The same bars from CSV text already in memory: split, strtod, one upsert per month.
    testing::MemoryMarketStore store;
    const auto t0 = steady_clock::now();
    size_t bars = 0;
    for (const auto& pair : Pairs(hourly_pairs)) {
      for (int m = 1; m <= 12; ++m) {
        const int64_t from = ToUnix(sys_days{year{2023} / month(m) / 1}) * 1000;
        const int64_t to = ToUnix(sys_days{(year{2023} / month(m) / 1) + months(1)}) * 1000;
        const std::string csv = fakes::FakeKlineCSV(pair, "1h", from, to);
        std::vector<data::Bar> out;
        for (const char* p = csv.c_str(); *p != '\0';) {
          char* end = nullptr;
          data::Bar b{.market_id = 3, .symbol = pair};
          b.time = FromUnix(std::strtoll(p, &end, 10) / 1000);
          double* fields[] = {&b.open, &b.high, &b.low, &b.close, &b.volume};
          for (double* f : fields) *f = std::strtod(end + 1, &end);
          std::strtoll(end + 1, &end, 10);
          b.amount = std::strtod(end + 1, &end);
          while (*end != '\n' && *end != '\0') ++end;
          p = *end == '\n' ? end + 1 : end;
          out.push_back(std::move(b));
        }
        bars += out.size();
        (void)store.UpsertHourlyBars(Context::Background(), out);
      }
    }
    fmt::print("plain_loop_hourly_bars_per_s {:.0f}  (CSV text in memory, no HTTP or unzip)\n", bars / Seconds(t0));
  }
  {
    testing::MemoryMarketStore store;
    sync::binance::LocalSyncer s(store, {.api_url = api.BaseURL(), .archive_url = archive.BaseURL()});
    const auto pairs = Pairs(20);
    const SysSeconds day = sys_days{year{2024} / March / 5};
    const auto t0 = steady_clock::now();
    auto st = s.SyncViaDataVisionDaily(Context::Background(), pairs, day, day + days(1));
    const double secs = Seconds(t0);
    const size_t bars = store.BarCount(data::BarKind::kMinute);
    fmt::print("archive_minute_day_bars {}{}\n", bars, st ? "" : " (failed)");
    fmt::print("archive_minute_day_bars_per_s {:.0f}\n", bars / secs);
    fmt::print("archive_minute_day_files_per_s {:.1f}\n", static_cast<double>(pairs.size()) / secs);
  }
  fmt::print("peak_rss_mib {:.1f}\n", static_cast<double>(PeakRSSKiB()) / 1024);
  return 0;
}
