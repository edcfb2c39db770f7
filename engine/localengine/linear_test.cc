/*
 * Tests the linear backtest's submit checks, its symbol resolution on market 3, and the job run
 * end to end through Engine with the shared EngineJobTest fixture. The job tests compare the
 * finished result against a direct LinearEngine run on identical in-memory bars, and check failing
 * steps, progress, cancel and time-out against the job's status record.
 */
#include "engine/localengine/linear.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/localengine/engine.h"
#include "engine/localengine/job_test_support.h"

namespace tamor::localengine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(LinearSubmit, ChecksInOrder) {
  struct Case {
    const char* name;
    LinearRequest req;
    std::string want;  // "" = accepted
  };
  // The cases show that an unknown mode behaves like "symbols", that neither random counts nor
  // symbol lists have an upper limit, and that the filter is decoded only when "random" or "all"
  // would read it.
  const Case cases[] = {
      {"empty mode, no symbols", {}, "symbols cannot be empty"},
      {"unknown mode acts as symbols", {.symbol_mode = "favorites"}, "symbols cannot be empty"},
      {"random zero", {.symbol_mode = "random", .random_count = 0}, "random_count must be > 0"},
      {"random has no upper limit", {.symbol_mode = "random", .random_count = 20000}, ""},
      {"symbols have no upper limit", {.symbols = std::vector<std::string>(10001, "X")}, ""},
      {"all", {.symbol_mode = "all"}, ""},
      {"bad filter", {.symbol_mode = "random", .random_count = 3, .filter_query = "min_price=%zz"},
       "invalid filter_query: invalid URL escape \"%zz\""},
      {"filter of a list is not read", {.symbols = {"A"}, .filter_query = "min_price=%zz"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinearRequest req = c.req;
    auto st = ValidateLinearRequest(req);
    if (c.want.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.want);
    }
  }
}

TEST(LinearResolve, MarketThreeAndItsCaps) {
  testing::MemoryMarketStore store;
  std::vector<data::Symbol> symbols;
  // There are 5003 market-3 symbols, padded to five digits so that listing order matches the
  // index. The single market-1 symbol must never appear in any result.
  for (int i = 0; i < 5003; ++i) symbols.push_back({.market_id = 3, .code = fmt::format("S{:05d}USDT", i)});
  symbols.push_back({.market_id = 1, .code = "600000.SH"});
  store.AddSymbols(symbols);
  const Context ctx = Context::Background();

  auto all = ResolveLinearSymbols(ctx, store, {.symbol_mode = "all"});
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 5000u) << "mode all keeps the first 5000";
  EXPECT_EQ(all->front(), "S00000USDT");
  EXPECT_EQ(all->back(), "S04999USDT");

  // A draw larger than the market runs every symbol of market 3, in listing order.
  auto draw = ResolveLinearSymbols(ctx, store, {.symbol_mode = "random", .random_count = 8000});
  ASSERT_TRUE(draw.has_value());
  ASSERT_EQ(draw->size(), 5003u);
  EXPECT_EQ(draw->back(), "S05002USDT");

  // List mode returns the codes exactly as given: duplicates and the leading space are kept.
  auto list = ResolveLinearSymbols(ctx, store, {.symbols = {"B", "B", " A"}});
  EXPECT_THAT(*list, ElementsAre("B", "B", " A"));
}

class LinearJobTest : public EngineJobTest {
 protected:
  LinearRequest Request(std::vector<std::string> symbols) {
    return LinearRequest{.symbols = std::move(symbols), .start_date = "2024-01-01", .end_date = "2024-01-10",
                         .sdl_strategy = SignalStrategy()};
  }
  LinearJobStatus End(Engine& e, const std::string& id) {
    // Polls the engine's status getter through the shared WaitEnd until the job ends.
    return WaitEnd([&](const std::string& i) { return e.GetLinearBacktestJob(i); }, id);
  }
};

TEST_F(LinearJobTest, WithoutMarketStore) {
  // The empty request would also fail validation, but the missing store is reported first and the
  // store stays empty.
  auto e = Make({}, /*with_store=*/false);
  auto id = e->SubmitLinearBacktest({});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().message(), "market database not initialized") << "the store is checked first";
  EXPECT_EQ(e->LinearStore().size(), 0u);
}

TEST_F(LinearJobTest, RunsThePortfolioOnMarketThree) {
  store_->mem.AddBars(data::BarKind::kDaily, JobSignalBars("AUSDT", {1}, {5}));
  store_->mem.AddBars(data::BarKind::kDaily, JobSignalBars("BUSDT", {2}, {6}));
  auto e = Make();

  // The record has no market key: a "market_id" sent with it is ignored.
  auto j = ParseJson(R"({"symbols": ["AUSDT", "BUSDT"], "market_id": 1, "start_date": "2024-01-01",
                         "end_date": "2024-01-10", "max_holding_stocks": 1})");
  LinearRequest req;
  ASSERT_TRUE(FromJson(*j, req).has_value());
  // The strategy is set after parsing, and the request is submitted without any market key.
  req.sdl_strategy = SignalStrategy();
  auto id = e->SubmitLinearBacktest(req);
  ASSERT_TRUE(id.has_value()) << id.error().message();
  auto st = End(*e, *id);
  ASSERT_EQ(st.status, kJobDone) << st.error;
  EXPECT_EQ(st.progress, 1);
  EXPECT_EQ(st.message, "线性回测完成");
  ASSERT_TRUE(st.result);

  // The job's result is the portfolio engine's own run of the same request on market 3.
  testing::MemoryMarketStore same;
  same.AddBars(data::BarKind::kDaily, JobSignalBars("AUSDT", {1}, {5}));
  same.AddBars(data::BarKind::kDaily, JobSignalBars("BUSDT", {2}, {6}));
  backtest::LinearRunConfig cfg{.market_id = 3, .symbols = {"AUSDT", "BUSDT"}, .start_date = "2024-01-01",
                                .end_date = "2024-01-10", .sdl_strategy = SignalStrategy(),
                                .max_holding_stocks = 1};
  // This is the reference run: the same bars, symbols and holding cap sent straight to the
  // portfolio engine on market 3.
  auto want = backtest::LinearEngine(same).Run(Context::Background(), cfg);
  ASSERT_TRUE(want.has_value()) << want.error().message();
  EXPECT_EQ(*st.result, *want);
  // One position at a time: A is held from day 2 to day 6, so B's entry of day 3 is refused.
  EXPECT_EQ(st.result->total_trades, 1);
  EXPECT_EQ(st.result->traded_symbols, 1);
  EXPECT_EQ(st.result->total_symbols, 2);

  OJson status = ToJson(st);
  // The status keys come in StatusHead's order, followed by linear_result.
  EXPECT_THAT(Keys(status), ElementsAre("id", "status", "progress", "message", "linear_result"));
  EXPECT_EQ(status["linear_result"]["total_symbols"], 2);
}

TEST_F(LinearJobTest, StepsThatFailTheJob) {
  auto e = Make();
  struct Case {
    const char* name;
    LinearRequest req;
    std::string want;
  };
  // An empty market fails at resolution. An unknown symbol resolves but has no bars, so the engine
  // itself fails the job with its own message.
  const Case cases[] = {
      {"empty market", {.symbol_mode = "all"}, "no symbols resolved"},
      {"nothing loads", Request({"NOPEUSDT"}), "所有标的均无可用数据"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = e->SubmitLinearBacktest(c.req);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    auto st = End(*e, *id);
    EXPECT_EQ(st.status, kJobFailed);
    EXPECT_EQ(st.error, c.want);
    EXPECT_FALSE(st.result);
  }
  // A fault in symbol listing fails the random-mode job with the listing's own message.
  store_->mem.InjectFault("ListSymbols", "", Error("listing down"));
  auto id = e->SubmitLinearBacktest({.symbol_mode = "random", .random_count = 2});
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(End(*e, *id).error, "listing down");
}

TEST_F(LinearJobTest, ProgressCancelAndTimeOut) {
  store_->mem.AddBars(data::BarKind::kDaily, JobSignalBars("AUSDT", {1}, {5}));
  // Holding AUSDT's load keeps the job inside the engine's loading step, so the 100 ms timeout
  // fires while it runs.
  store_->Hold("AUSDT");
  auto e = Make({.job_timeouts = {.linear = 100ms}});

  // Time-out while the engine loads: "cancelled", as a cancel.
  auto timed = e->SubmitLinearBacktest(Request({"AUSDT", "BUSDT"}));
  ASSERT_TRUE(timed.has_value());
  auto st = End(*e, *timed);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, "cancelled");

  auto e2 = Make();
  const size_t before = store_->Loads().size();
  auto id = e2->SubmitLinearBacktest(Request({"AUSDT", "BUSDT"}));
  ASSERT_TRUE(id.has_value());
  // Waiting for one more load call guarantees the job has reached loading before its status is
  // read.
  ASSERT_TRUE(store_->WaitForLoads(before + 1));
  st = *e2->GetLinearBacktestJob(*id);
  EXPECT_EQ(st.status, kJobRunning);
  EXPECT_EQ(st.message, "开始加载 2 个标的数据...");
  // The engine reports 0.02 when it starts loading the two symbols.
  EXPECT_DOUBLE_EQ(st.progress, 0.02);

  ASSERT_TRUE(e2->CancelLinearBacktest(*id).has_value());
  st = *e2->GetLinearBacktestJob(*id);
  EXPECT_EQ(st.status, kJobFailed) << "at once, before the engine stops";
  EXPECT_EQ(st.error, "cancelled");
  // Close waits for the task, and afterwards the record still shows the cancel and carries no
  // result.
  e2->Close();
  st = *e2->GetLinearBacktestJob(*id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, "cancelled");
  EXPECT_FALSE(st.result);
}

}  // namespace
}  // namespace tamor::localengine
