// The engine over the program's own market store: bars written through the synchroniser's
// interface (LocalBarDB) are what a market-3 batch backtest runs on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/backtest/sdl_engine.h"
#include "engine/data/marketdb/market_db.h"
#include "engine/localengine/job_test_support.h"

namespace tamor::localengine {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

TEST(LocalMarketStore, Market3BatchBacktestEndToEnd) {
  TempDir dir;
  // The market database is opened inside a temporary folder, so each run starts empty.
  auto opened = marketdb::MarketDB::Open(marketdb::MarketDB::Paths::InFolder(dir.path()));
  ASSERT_TRUE(opened) << opened.error().message();
  std::shared_ptr<marketdb::MarketDB> store = std::move(*opened);

  // What the crypto synchroniser does: symbols, then bars, through LocalBarDB.
  data::LocalBarDB& sync = *store;
  const Context ctx = Context::Background();
  std::vector<data::Symbol> pairs = {{.market_id = 3, .code = "AUSDT", .name = "A/USDT", .exchange = "BINANCE"},
                                     {.market_id = 3, .code = "BUSDT", .name = "B/USDT", .exchange = "BINANCE"},
                                     {.market_id = 3, .code = "CUSDT", .name = "C/USDT", .exchange = "BINANCE"}};
  // The symbols are written before any bars, in the order the synchroniser uses.
  ASSERT_TRUE(sync.UpsertSymbols(ctx, pairs));
  const auto a = JobSignalBars("AUSDT", {1}, {5});
  const auto b = JobSignalBars("BUSDT", {2, 7}, {4});
  ASSERT_TRUE(sync.UpsertDailyBars(ctx, a));
  ASSERT_TRUE(sync.UpsertDailyBars(ctx, b));  // CUSDT has no bars

  EngineOptions options{.market_store = store};
  // The user database's secrets live in a key file within the same temporary folder.
  options.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(dir.path() / "keys");
  auto engine = Engine::New((dir.path() / "tamor-local.db").string(), std::move(options));
  ASSERT_TRUE(engine) << engine.error().message();
  Engine& e = **engine;
  // The engine read the last synchronisation day from the store at start.
  {
    // Sync state is guarded by its mutex, so it is read under the lock.
    std::lock_guard lk(e.Sync().mu);
    EXPECT_EQ(e.Sync().last_sync, "2024-01-10");
  }

  BatchRequest req{.symbol_mode = "all", .start_date = "2024-01-01", .end_date = "2024-01-10",
                   .sdl_strategy = SignalStrategy()};
  auto id = e.SubmitBatchBacktest(req);
  ASSERT_TRUE(id) << id.error().message();
  BatchJobStatus st;
  // Polls for at most 10000 ms until the job is done or failed.
  for (int i = 0; i < 10000; ++i) {
    st = *e.GetBatchBacktestJob(*id);
    if (st.status == kJobDone || st.status == kJobFailed) break;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(st.status, kJobDone) << st.error;
  ASSERT_TRUE(st.result);
  const BatchResult& r = *st.result;
  // Mode "all" lists all three pairs. CUSDT has no bars, so it counts as failed but still gets its
  // own result row.
  EXPECT_EQ(r.total_symbols, 3);
  EXPECT_EQ(r.success_count, 2);
  EXPECT_EQ(r.failed_count, 1);
  EXPECT_EQ(r.traded_count, 2);

  // Each row is what the single-symbol engine makes of the same bars held in memory.
  for (const auto* bars : {&a, &b}) {
    testing::MemoryMarketStore same;
    same.AddBars(data::BarKind::kDaily, *bars);
    const std::string sym = bars->front().symbol;
    backtest::SDLRunRequest run{.market_id = 3, .symbol = sym, .start_date = "2024-01-01", .end_date = "2024-01-10",
                                .sdl_strategy = SignalStrategy()};
    auto want = backtest::SDLEngine(same).Run(ctx, run);
    ASSERT_TRUE(want) << want.error().message();
    auto row = std::find_if(r.results.begin(), r.results.end(), [&](const SymbolResult& x) { return x.symbol == sym; });
    ASSERT_NE(row, r.results.end()) << sym;
    EXPECT_GT(row->trade_count, 0) << sym;
    EXPECT_EQ(row->trade_count, want->total_trades) << sym;
    EXPECT_EQ(row->final_equity, want->final_equity) << sym;
    EXPECT_EQ(row->total_return_pct, want->total_return_pct) << sym;
  }
  auto c = std::find_if(r.results.begin(), r.results.end(), [](const SymbolResult& x) { return x.symbol == "CUSDT"; });
  ASSERT_NE(c, r.results.end());
  // The failed row's error names the symbol and the requested date range.
  EXPECT_EQ(c->error, "no data for CUSDT in [2024-01-01, 2024-01-10]");
  // Close must succeed after the job has finished.
  ASSERT_TRUE(e.Close());
}

}  // namespace
}  // namespace tamor::localengine
