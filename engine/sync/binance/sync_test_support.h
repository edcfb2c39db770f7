// What the synchroniser's tests share: an in-memory store, the fake exchange and archive, and
// the log lines and progress records a run handed out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "engine/sync/binance/syncer.h"
#include "engine/testing/memory_market_store.h"
#include "tests/fakes/fake_exchange.h"

namespace tamor::sync::binance {

using namespace std::chrono;

// These midnights are the same boundaries SyncKlinesHybrid uses to split the archive and REST
// phases.
inline SysSeconds TodayUTC() { return floor<days>(NowSeconds()); }
inline SysSeconds MonthStartUTC() {
  const year_month_day ymd{floor<days>(NowSeconds())};
  return sys_days{ymd.year() / ymd.month() / 1};
}
// Midnight UTC of a calendar date; the date is not validated.
inline SysSeconds Day(int y, unsigned m, unsigned d) { return sys_days{year{y} / month{m} / day{d}}; }
// Whole seconds to milliseconds, the same conversion as the syncer's UnixMillis.
inline int64_t Ms(SysSeconds t) { return ToUnix(t) * 1000; }

// Each test gets a fresh store, fake API, fake archive and log buffers; Options points the syncer
// at the fakes.
class SyncFixture : public ::testing::Test {
 protected:
  SyncerOptions Options() {
    SyncerOptions o;
    o.api_url = api.BaseURL();
    o.archive_url = archive.BaseURL();
    // Worker threads log too, so appends take mu, and the readers below take the same lock.
    o.on_log = [this](const LogEntry& e) {
      std::lock_guard lk(mu);
      logs.push_back(e);
    };
    o.on_prog = [this](const SyncProgress& p) {
      std::lock_guard lk(mu);
      progress.push_back(p);
    };
    return o;
  }
  // Registers pairs under market id 3, the id the Bars query and Expected also use.
  void AddPairs(std::initializer_list<const char*> codes) {
    for (const char* c : codes) store.AddSymbol({.market_id = 3, .code = c, .name = "x/USDT", .exchange = "BINANCE"});
  }
  // The messages logged, in order.
  std::vector<std::string> Messages() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& e : logs) out.push_back(e.message);
    return out;
  }
  // The log entries whose message contains text.
  std::vector<LogEntry> LogsWith(std::string_view text) {
    std::lock_guard lk(mu);
    std::vector<LogEntry> out;
    for (const auto& e : logs) {
      if (e.message.find(text) != std::string::npos) out.push_back(e);
    }
    return out;
  }
  // The 2000–2200 window covers every test date; a load error gives an empty vector.
  std::vector<data::Bar> Bars(data::BarKind kind, const std::string& pair) {
    auto got = data::LoadBars(store, Context::Background(), kind,
                              {.market_id = 3, .symbol = pair, .start = Day(2000, 1, 1), .end = Day(2200, 1, 1)});
    return got ? *got : std::vector<data::Bar>{};
  }
  // The bar the fakes hold for that open time.
  static data::Bar Expected(const std::string& pair, const std::string& interval, SysSeconds open) {
    // quote_volume becomes amount, the same mapping SyncSymbolPages applies to REST klines.
    const auto v = fakes::FakeKline(pair, interval, Ms(open));
    return {.market_id = 3, .symbol = pair, .time = open, .open = v.open, .high = v.high, .low = v.low,
            .close = v.close, .volume = v.volume, .amount = v.quote_volume};
  }

  testing::MemoryMarketStore store;
  fakes::FakeExchangeAPI api;
  fakes::FakeArchive archive;
  std::mutex mu;
  std::vector<LogEntry> logs;
  std::vector<SyncProgress> progress;
};

}  // namespace tamor::sync::binance
