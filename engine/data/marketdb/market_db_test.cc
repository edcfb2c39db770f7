/*
 * Tests the market store through its public calls: how factors, codes and metadata are stored,
 * refusal of non-finite bars with nothing of the call kept, reopening and refusal of a newer file
 * version, concurrent writers and readers, a cancel stopping a running read, and recovery after
 * the writing process is killed mid-transaction. Each test works on a TempStore, which the tests
 * reopen or drop to check what the files hold. Crypto and MinutePage build market-3 bars at known
 * minutes after kT0.
 */
#include "engine/data/marketdb/market_db.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "engine/data/marketdb/test_support.h"
#include "engine/testing/synthetic_bars.h"

namespace tamor::marketdb {
namespace {

using data::Bar;
using data::BarKind;
using namespace std::chrono_literals;

const Context kCtx = Context::Background();
const SysSeconds kT0 = *ParseDateUTC("2024-03-01");

// A market-3 bar with open and close at the given price, high and low one above and below it,
// volume 2 and amount twice the close; it sets no factor.
Bar Crypto(std::string symbol, SysSeconds t, double close) {
  return Bar{.market_id = 3, .symbol = std::move(symbol), .time = t, .open = close, .high = close + 1,
             .low = close - 1, .close = close, .volume = 2, .amount = 2 * close};
}

// Minute bars of one pair, page p of n bars: times kT0 + (p * n + i) minutes.
std::vector<Bar> MinutePage(const std::string& symbol, int page, int n) {
  std::vector<Bar> out;
  for (int i = 0; i < n; ++i) {
    // For example, page 2 of 500 bars covers minutes 1000 to 1499 after kT0, while closes restart
    // at 100 on every page.
    out.push_back(Crypto(symbol, kT0 + std::chrono::minutes(page * n + i), 100 + i));
  }
  return out;
}

TEST(MarketDB, StoresFactorsCodesAndMetadataAsGiven) {
  TempStore store;
  Bar adjusted{.market_id = 1, .symbol = "600000.SH", .time = kT0, .open = 10, .high = 12.5, .low = 7.5,
               .close = 11.25, .volume = 100, .amount = 900, .adj_factor = 1.25};
  Bar missing = adjusted;
  missing.time += 24h;
  // The second bar, a day later, is marked as having no factor; it must load back unchanged and
  // show a NULL factor in the query below.
  missing.adj_factor = 0;
  missing.adj_factor_missing = true;
  ASSERT_TRUE(store->UpsertDailyBars(kCtx, std::vector<Bar>{adjusted, missing}));
  // The range of two days covers both bars, and each loads back equal to what was upserted because
  // the load multiplies the stored price by its factor again.
  auto got = *store->LoadDailyBars(kCtx, {1, "600000.SH", kT0, kT0 + 48h});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], adjusted);
  EXPECT_EQ(got[1], missing);
  // A query sees the real prices: back-adjusted / factor (11.25 / 1.25 = 9) and NULL factors.
  auto query = store->QueryReadOnly(kCtx, {.db = "main", .sql = "SELECT trade_date, close, adj_factor FROM "
                                                                 "daily_bars ORDER BY trade_date", .limit = 10});
  ASSERT_TRUE(query) << query.error().message();
  const auto& rows = *query;
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.rows[0], (std::vector<Json>{"2024-03-01", 9.0, 1.25}));
  EXPECT_EQ(rows.rows[1], (std::vector<Json>{"2024-03-02", 11.25, nullptr}));

  // Market-3 codes are trimmed and upper-cased on the way in and in every lookup.
  std::vector<data::Symbol> pair = {{.market_id = 3, .code = " btcusdt ", .name = "BTC/USDT",
                                     .metadata = {{"base", "BTC"}, {"status", "TRADING"}}}};
  ASSERT_TRUE(store->UpsertSymbols(kCtx, pair));
  // This code differs in case from the symbol's and ends in a tab, which trimming removes as well.
  ASSERT_TRUE(store->UpsertMinuteBars(kCtx, std::vector<Bar>{Crypto("btcUSDT\t", kT0, 5)}));
  auto symbols = *store->ListCryptoSymbols(kCtx, 3);
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0].code, "BTCUSDT");
  EXPECT_EQ(symbols[0].metadata, (std::map<std::string, std::string>{{"base", "BTC"}, {"status", "TRADING"}}));
  EXPECT_EQ(*store->LastBarForSymbol(kCtx, BarKind::kMinute, 3, " BtcUsdt"), kT0);
  auto bars = *store->LoadMinuteBars(kCtx, {3, "btcusdt", kT0, kT0});
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].symbol, "BTCUSDT");
  // The result is keyed by the code as the caller asked for it, not by the stored upper-cased
  // code.
  EXPECT_EQ(store->LookupSymbolNames(kCtx, 3, std::vector<std::string>{"btcusdt"})->at("btcusdt"), "BTC/USDT");
  EXPECT_EQ(store->LastBarsForAllSymbols(kCtx, BarKind::kMinute, 3)->count("BTCUSDT"), 1u);
  // Other markets keep their codes as they come.
  EXPECT_TRUE(store->LoadDailyBars(kCtx, {1, "600000.sh", kT0, kT0 + 48h})->empty());
}

TEST(MarketDB, RefusesNonFiniteBarsAndStoresNothingOfTheCall) {
  TempStore store;
  struct Case {
    const char* what;
    void (*spoil)(Bar&);
    std::string message;
  };
  // Each case spoils the third bar of a three-bar page, so the message names minute 2, that is
  // 00:02:00.
  const Case cases[] = {
      {"close NaN", [](Bar& b) { b.close = NAN; }, "has a non-finite close (NaN)"},
      {"high +Inf", [](Bar& b) { b.high = INFINITY; }, "has a non-finite high (+Inf)"},
      {"volume -Inf", [](Bar& b) { b.volume = -INFINITY; }, "has a non-finite volume (-Inf)"},
      {"factor NaN", [](Bar& b) { b.adj_factor = NAN; }, "has a non-finite adj_factor (NaN)"},
  };
  for (const auto& c : cases) {
    auto page = MinutePage("ETHUSDT", 0, 3);
    c.spoil(page[2]);
    auto st = store->UpsertMinuteBars(kCtx, page);
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error().message(), "upsert minute bars: bar ETHUSDT at 2024-03-01T00:02:00Z " + c.message) << c.what;
  }
  // Each failed call stored none of its bars, not even the two finite ones before the spoiled bar,
  // so the pair has no minute bar at all.
  EXPECT_EQ(*store->LastBarForSymbol(kCtx, BarKind::kMinute, 3, "ETHUSDT"), std::nullopt);
}

TEST(MarketDB, ReopensWithItsDataAndRefusesANewerFile) {
  TempStore store;
  // MinutePage serves for hourly bars too: the store keeps the ten bars one minute apart as given.
  ASSERT_TRUE(store->UpsertHourlyBars(kCtx, MinutePage("SOLUSDT", 0, 10)));
  ASSERT_TRUE(store->SetSetting(kCtx, "crypto_last_sync", "2024-03-01 08:00:00"));
  store.Reopen();
  EXPECT_EQ(store->LoadHourlyBars(kCtx, {3, "SOLUSDT", kT0, kT0 + 24h})->size(), 10u);
  EXPECT_EQ(*store->GetSetting(kCtx, "crypto_last_sync", ""), "2024-03-01 08:00:00");

  // After the drop, the minute file is stamped with a schema version above the store's own, and
  // Open must then fail, naming the file's part of the store and its version.
  store.Drop();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.paths().minute.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto reopened = MarketDB::Open(store.paths());
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().message(), "open market store: migrate minute: file is of a newer version 99");
}

TEST(MarketDB, EightWritersAndReadersLoseNoBar) {
  TempStore store;
  // Each pair gets 10 pages of 500 bars, so 5000 bars, the last at minute 4999 after kT0.
  constexpr int kPairs = 8, kPages = 10, kPageBars = 500;
  std::atomic<bool> done{false};
  std::vector<std::jthread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      std::string sym = fmt::format("P{}USDT", r);
      size_t seen = 0;
      // Each reader repeatedly loads its own pair while the writers run, so it sees pages as they
      // commit.
      while (!done) {
        auto bars = store->LoadMinuteBars(kCtx, {3, sym, kT0, kT0 + std::chrono::days(30)});
        ASSERT_TRUE(bars) << bars.error().message();
        // A reader sees whole pages only, and never fewer bars than before.
        EXPECT_EQ(bars->size() % kPageBars, 0u);
        EXPECT_GE(bars->size(), seen);
        seen = bars->size();
        ASSERT_TRUE(store->ListSymbols(kCtx, 3, 1, 100, {}));
      }
    });
  }
  {
    // These jthreads join when the block ends, so every upsert has returned before done is set.
    std::vector<std::jthread> writers;
    for (int w = 0; w < kPairs; ++w) {
      writers.emplace_back([&, w] {
        std::string sym = fmt::format("P{}USDT", w);
        std::vector<data::Symbol> s = {{.market_id = 3, .code = sym}};
        ASSERT_TRUE(store->UpsertSymbols(kCtx, s));
        for (int p = 0; p < kPages; ++p) ASSERT_TRUE(store->UpsertMinuteBars(kCtx, MinutePage(sym, p, kPageBars)));
      });
    }
  }
  done = true;
  // Clearing the vector joins the reader threads before the final checks.
  readers.clear();
  auto last = *store->LastBarsForAllSymbols(kCtx, BarKind::kMinute, 3);
  ASSERT_EQ(std::ssize(last), kPairs);
  for (int w = 0; w < kPairs; ++w) {
    std::string sym = fmt::format("P{}USDT", w);
    // With 10 pages of 500 bars, the last bar lies at minute 10 * 500 - 1 = 4999.
    EXPECT_EQ(last[sym], kT0 + std::chrono::minutes(kPages * kPageBars - 1));
    EXPECT_EQ(store->LoadMinuteBars(kCtx, {3, sym, kT0, kT0 + std::chrono::days(30)})->size(), size_t{kPages * kPageBars});
  }
}

TEST(MarketDB, ACancelStopsARunningRead) {
  TempStore store;
  // The cancel comes after 200 ms; the recursive counter never finishes on its own, so only the
  // interrupt can end the read.
  Context ctx = kCtx.WithCancel();
  std::jthread canceller([ctx] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  // Runs until stopped: a counter that never ends and returns one row at the end.
  auto got = store->QueryAuthorizedOnly(
      ctx, "main", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c", 10);
  ASSERT_FALSE(got);
  // The context's error comes back wrapped with the "query" prefix.
  EXPECT_EQ(got.error().message(), "query: context canceled");
  // Ten seconds is far above the 200 ms delay, so passing shows the interrupt ended the read
  // rather than some other limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // The connection serves the next query.
  EXPECT_TRUE(store->QueryReadOnly(kCtx, {.db = "main", .sql = "SELECT count(*) FROM symbols", .limit = 1}));
}

// The writer is killed in the middle of a transaction: the files open again and hold every
// page whose upsert had returned.
TEST(MarketDB, ReopensAfterTheWriterIsKilledMidTransaction) {
  TempStore store;
  const auto paths = store.paths();
  store.Drop();
  // The pipe carries the number of each page whose upsert has returned, from the child to the
  // parent.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child opens its own store on the same files and writes 2000-bar pages without end; exit
  // codes 2 to 4 mark its own failures.
  if (child == 0) {
    close(fds[0]);
    auto db = MarketDB::Open(paths);
    if (!db) _exit(2);
    for (int p = 0;; ++p) {
      if (!(*db)->UpsertMinuteBars(kCtx, MinutePage("BTCUSDT", p, 2000))) _exit(3);
      if (write(fds[1], &p, sizeof p) != sizeof p) _exit(4);
    }
  }
  close(fds[1]);
  int committed = -1, p = 0;
  while (committed < 5 && read(fds[0], &p, sizeof p) == sizeof p) committed = p;
  // Let the next page be on its way, then stop the writer where it stands.
  std::this_thread::sleep_for(3ms);
  // Killing the child once page 5 or later is reported, plus a short pause, most likely lands
  // inside the next page's transaction.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  while (read(fds[0], &p, sizeof p) == sizeof p) committed = p;
  close(fds[0]);
  // The child must have died from the signal, not from one of its own exits.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);

  store.Reopen();
  auto bars = *store->LoadMinuteBars(kCtx, {3, "BTCUSDT", kT0, kT0 + std::chrono::days(365)});
  // Every reported page is there whole; a page in flight is there whole or not at all.
  EXPECT_GE(std::ssize(bars), (committed + 1) * 2000);
  EXPECT_EQ(bars.size() % 2000, 0u);
  // The bar times run on from kT0 one minute at a time, so no bar is missing or duplicated.
  for (size_t i = 0; i < bars.size(); ++i) ASSERT_EQ(bars[i].time, kT0 + std::chrono::minutes(i));
  // A count taken straight from minute_bars must agree with what the load returned.
  auto check = store->QueryReadOnly(kCtx, {.db = "minute", .sql = "SELECT count(*) FROM minute_bars", .limit = 1});
  ASSERT_TRUE(check) << check.error().message();
  EXPECT_EQ(check->rows[0][0], std::ssize(bars));
}

}  // namespace
}  // namespace tamor::marketdb
