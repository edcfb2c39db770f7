/*
 * Tests the visual backtest path from request to finished job. VisualRunRequest turns a
 * VisualRequest into a run request, filling in timeframe defaults. MakeVisualResult moves the
 * report's visual bars and signals into their own lists and zeroes non-finite numbers so the JSON
 * encodes. EndVisualJob settles a job that a cancel marked failed after its run had already
 * succeeded. The engine's submit, get and cancel calls carry a job through validation, progress,
 * timeout and cancellation. The VisualJobTest fixture builds requests over a fixed ten-day range
 * and polls a job until it ends.
 */
#include "engine/localengine/visual.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "engine/localengine/engine.h"
#include "engine/localengine/job_test_support.h"

namespace tamor::localengine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every numeric field set to one of these is expected to come out as zero.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(VisualRun, TimeframeDefaultsAndWhatTheRunGets) {
  struct Case {
    std::string precision, granularity;
    std::string want_precision, want_granularity;
  };
  // An empty precision becomes "1d". An empty granularity takes the resolved precision, so "1h"/""
  // gives "1h"/"1h". "" with "1h" gives precision "1d" but keeps granularity "1h".
  const Case cases[] = {
      {"", "", "1d", "1d"},
      {"1h", "", "1h", "1h"},
      {"1h", "1d", "1h", "1d"},
      {"", "1h", "1d", "1h"},
  };
  for (const auto& c : cases) {
    VisualRequest req{.symbol = "AUSDT", .precision = c.precision, .granularity = c.granularity};
    auto run = VisualRunRequest(req);
    // Streaming the inputs labels the case that failed.
    EXPECT_EQ(run.precision, c.want_precision) << c.precision << "/" << c.granularity;
    EXPECT_EQ(run.granularity, c.want_granularity) << c.precision << "/" << c.granularity;
  }
  // A market_id of 0 checks that zero passes through untouched, not that it is swapped for a
  // default. The money fields and fill rules check that they are copied as given.
  VisualRequest req{.symbol = "AUSDT", .market_id = 0, .initial_capital = 500, .commission = 0.01, .slippage = 0.02};
  req.fill_rules.buy_timing = "next_close";
  auto run = VisualRunRequest(req);
  EXPECT_EQ(run.market_id, 0) << "market 0 is used as given";
  EXPECT_TRUE(run.include_visuals);
  EXPECT_EQ(run.position_size, 0) << "the engine's default size applies";
  EXPECT_EQ(run.initial_capital, 500);
  EXPECT_EQ(run.commission, 0.01);
  EXPECT_EQ(run.slippage, 0.02);
  EXPECT_EQ(run.fill_rules.buy_timing, "next_close");
  // A visual run is expected to ask for neither the signal budget nor the market trend gate.
  EXPECT_FALSE(run.signal_budget);
  EXPECT_FALSE(run.market_trend_gate);
}

TEST(VisualResult, NonFiniteNumbersAreWrittenAsZero) {
  backtest::Report report;
  // One bar mixes finite and non-finite values, so the checks show which fields are zeroed (high,
  // low, volume, portfolio value, the NaN indicator) and which pass through (open, close, the
  // finite indicator).
  report.visual_bars = {backtest::VisualBar{
      .bar = {.time = kJobDay0 + 13h + 5min + 7s, .open = 1, .high = kInf, .low = -kInf, .close = 2, .volume = kNaN,
              .amount = 9},
      .indicator_values = {{"ma", kNaN}, {"rsi", 55.5}},
      .entry_signal = true,
      .in_position = true,
      .portfolio_value = kInf}};
  // The buy carries a NaN price and the sell a negative-infinite pnl_pct. Raw price, shares and
  // pnl stay finite, so only the bad fields should change.
  backtest::VisualSignal buy, sell;
  buy.time = kJobDay0;
  buy.type = "buy";
  buy.price = kNaN;
  buy.raw_price = 3;
  buy.shares = 4;
  sell.time = kJobDay0 + 24h;
  sell.type = "sell";
  sell.price = 5;
  sell.pnl = 8;
  sell.pnl_pct = -kInf;
  sell.reason = "exit";
  report.visual_signals = {buy, sell};
  // Every price and pnl field of the trade is non-finite except cost, which must survive as 7.
  backtest::Trade trade;
  trade.entry_price = kNaN;
  trade.exit_price = kInf;
  trade.shares = -kInf;
  trade.cost = 7;
  trade.pnl = kNaN;
  trade.pnl_pct = kNaN;
  report.trades = {trade};
  report.equity_curve = {{kJobDay0, 100}, {kJobDay0 + 24h, kInf}};

  const VisualBacktestResult r = MakeVisualResult(report);
  ASSERT_EQ(r.bars.size(), 1u);
  const VisualBarDetail& b = r.bars[0];
  // kJobDay0 plus 13h 5min 7s prints as that day's 13:05:07, in "YYYY-MM-DD HH:MM:SS" form.
  EXPECT_EQ(b.time, "2024-01-01 13:05:07");
  EXPECT_EQ(b.high, 0);
  EXPECT_EQ(b.low, 0);
  EXPECT_EQ(b.volume, 0);
  EXPECT_EQ(b.close, 2);
  EXPECT_EQ(b.indicator_values.at("ma"), 0);
  EXPECT_EQ(b.indicator_values.at("rsi"), 55.5);
  EXPECT_EQ(b.portfolio_value, 0);
  EXPECT_TRUE(b.entry_signal && b.in_position && !b.exit_signal);
  ASSERT_EQ(r.signals.size(), 2u);
  EXPECT_EQ(r.signals[0].price, 0);
  EXPECT_EQ(r.signals[1].pnl_pct, 0);
  EXPECT_EQ(r.signals[1].time, "2024-01-02 00:00:00");
  // Trades stay inside r.report and get the same zeroing as bars and signals.
  EXPECT_EQ(r.report.trades[0].entry_price, 0);
  EXPECT_EQ(r.report.trades[0].exit_price, 0);
  EXPECT_EQ(r.report.trades[0].shares, 0);
  EXPECT_EQ(r.report.trades[0].pnl, 0);
  EXPECT_EQ(r.report.trades[0].cost, 7);
  EXPECT_EQ(r.report.equity_curve[1].equity, 0);
  // The visual lists now live in r.bars and r.signals, so the report copy keeps none.
  EXPECT_TRUE(r.report.visual_bars.empty() && r.report.visual_signals.empty());

  // The whole result encodes strictly (no NaN left) with its keys in order.
  const OJson j = ToJson(r);
  EXPECT_TRUE(DumpJsonStrict(j).has_value());
  EXPECT_THAT(Keys(j), ElementsAre("report", "bars", "signals"));
  EXPECT_FALSE(j["report"].contains("visual_bars"));
  EXPECT_FALSE(j["report"].contains("visual_signals"));
  // Key order is asserted, so the encoder's field order is part of the output contract.
  EXPECT_THAT(Keys(j["bars"][0]), ElementsAre("time", "open", "high", "low", "close", "volume", "indicator_values",
                                              "entry_signal", "exit_signal", "in_position", "portfolio_value"));
  // adj_factor and raw_shares appear though never set, so those keys are always written.
  EXPECT_THAT(Keys(j["signals"][0]),
              ElementsAre("time", "type", "price", "raw_price", "adj_factor", "shares", "raw_shares"))
      << "pnl, pnl_pct and reason are left out when empty";
  // pnl_pct is absent here: it was zeroed from -inf, and a zero pnl_pct is left out just like an
  // unset one.
  EXPECT_THAT(Keys(j["signals"][1]), ElementsAre("time", "type", "price", "raw_price", "adj_factor", "shares",
                                                 "raw_shares", "pnl", "reason"));

  VisualBacktestResult back;
  // The JSON is round-tripped through text. Omitted keys decode back to zero or empty, so the
  // decoded bars and signals equal the sanitised ones.
  ASSERT_TRUE(FromJson(*ParseJson(DumpJson(j)), back).has_value());
  EXPECT_EQ(back.bars, r.bars);
  EXPECT_EQ(back.signals, r.signals);
}

// A cancel that lands after the engine's last look at its context (which no test can aim at
// through the public calls) leaves a successful run "done".
TEST(VisualEnd, ARunThatSucceedsAfterACancelIsDone) {
  // The job starts running on a cancellable context, as a submitted job would.
  Job<VisualBacktestResult> job("v", Context::Background().WithCancel(), kJobRunning);
  job.ctx.Cancel();
  job.status = kJobFailed;  // what the cancel wrote
  job.err = kJobCancelled;
  // Handing EndVisualJob a result overrides the failed/cancelled state: status becomes done, the
  // error is cleared and the result is stored.
  EndVisualJob<VisualBacktestResult>(job, std::make_shared<const VisualBacktestResult>());
  EXPECT_EQ(job.status, kJobDone);
  EXPECT_EQ(job.err, "");
  EXPECT_EQ(job.message, "完成");
  EXPECT_TRUE(job.result);
}

class VisualJobTest : public EngineJobTest {
 protected:
  // Market 3, a ten-day range and the shared signal strategy. Only the symbol varies between
  // tests.
  VisualRequest Request(std::string symbol) {
    return VisualRequest{.symbol = std::move(symbol), .market_id = 3, .start_date = "2024-01-01",
                         .end_date = "2024-01-10", .sdl_strategy = SignalStrategy()};
  }
  // Polls GetVisualBacktestJob through WaitEnd until the job leaves its running state.
  VisualJobStatus End(Engine& e, const std::string& id) {
    return WaitEnd([&](const std::string& i) { return e.GetVisualBacktestJob(i); }, id);
  }
};

TEST_F(VisualJobTest, SubmitChecksInOrder) {
  // Even an empty request fails on the missing store, which shows the store check comes before
  // symbol validation.
  auto none = Make({}, /*with_store=*/false);
  auto id = none->SubmitVisualBacktest({});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().message(), "market database not initialized") << "the store is checked first";

  auto e = Make();
  id = e->SubmitVisualBacktest(Request(""));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().message(), "symbol is required");
  // A rejected submit registers no job in the visual store.
  EXPECT_EQ(e->VisualStore().size(), 0u);
  // A whitespace-only symbol passes validation because it is not trimmed before the emptiness
  // check.
  EXPECT_TRUE(e->SubmitVisualBacktest(Request(" ")).has_value()) << "the symbol is not trimmed";
}

TEST_F(VisualJobTest, DoneWithBarsAndSignals) {
  // The signal bars place an entry signal on bar 1 and an exit on bar 5, as the later assertions
  // check.
  store_->mem.AddBars(data::BarKind::kDaily, JobSignalBars("AUSDT", {1}, {5}));
  auto e = Make();
  auto id = e->SubmitVisualBacktest(Request("AUSDT"));
  ASSERT_TRUE(id.has_value()) << id.error().message();
  auto st = End(*e, *id);
  ASSERT_EQ(st.status, kJobDone) << st.error;
  EXPECT_EQ(st.progress, 1);
  EXPECT_EQ(st.message, "完成");
  ASSERT_TRUE(st.result);
  const VisualBacktestResult& r = *st.result;
  // Ten daily bars match the ten-day request range.
  ASSERT_EQ(r.bars.size(), 10u);
  EXPECT_EQ(r.bars[0].time, "2024-01-01 00:00:00");
  EXPECT_EQ(r.bars[3].open, 13);
  EXPECT_TRUE(r.bars[1].entry_signal);
  EXPECT_TRUE(r.bars[5].exit_signal);
  EXPECT_FALSE(r.bars[1].in_position) << "the buy fills on the next bar";
  EXPECT_TRUE(r.bars[2].in_position);
  // Entry signal on day 1 fills at day 2's open; exit on day 5 at day 6's.
  ASSERT_EQ(r.signals.size(), 2u);
  EXPECT_EQ(r.signals[0].type, "buy");
  EXPECT_EQ(r.signals[0].time, "2024-01-03 00:00:00");
  EXPECT_EQ(r.signals[1].type, "sell");
  EXPECT_EQ(r.signals[1].time, "2024-01-07 00:00:00");
  // The sell fills above the buy, so the single trade's pnl is positive.
  EXPECT_GT(r.signals[1].pnl, 0);
  EXPECT_EQ(r.report.total_trades, 1);

  // The job status nests the result under "visual_result", with the same key order and the same
  // stripped report.
  OJson j = ToJson(st);
  EXPECT_THAT(Keys(j), ElementsAre("id", "status", "progress", "message", "visual_result"));
  EXPECT_THAT(Keys(j["visual_result"]), ElementsAre("report", "bars", "signals"));
  EXPECT_FALSE(j["visual_result"]["report"].contains("visual_bars"));
  EXPECT_FALSE(j["visual_result"]["report"].contains("visual_signals"));
}

TEST_F(VisualJobTest, CancelEndsCancelledTimeOutKeepsTheEngineText) {
  store_->mem.AddBars(data::BarKind::kDaily, JobSignalBars("AUSDT", {1}, {5}));
  // Holding the symbol blocks its bar load, so the run waits in the loading step.
  store_->Hold("AUSDT");
  // With a 50 ms visual timeout, the held load runs into the job's deadline.
  auto timed = Make({.job_timeouts = {.visual = 50ms}});
  auto id = timed->SubmitVisualBacktest(Request("AUSDT"));
  ASSERT_TRUE(id.has_value());
  auto st = End(*timed, *id);
  EXPECT_EQ(st.status, kJobFailed);
  // The engine's text (its load met the deadline), not "cancelled".
  EXPECT_THAT(st.error, HasSubstr("context deadline exceeded"));

  auto e = Make();
  // The load count taken first lets the test wait until this job's load has actually started.
  const size_t before = store_->Loads().size();
  id = e->SubmitVisualBacktest(Request("AUSDT"));
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(store_->WaitForLoads(before + 1));
  // The engine has reported its warm-up (0.2) before the held bar load: 0.9 x 0.2.
  st = *e->GetVisualBacktestJob(*id);
  EXPECT_EQ(st.status, kJobRunning);
  EXPECT_EQ(st.message, "预热完成 0 根");
  EXPECT_DOUBLE_EQ(st.progress, 0.18);
  // The status is read after Close. The cancel must leave the job failed with "cancelled" and no
  // result, unlike the timeout above, which keeps the engine's own error text.
  ASSERT_TRUE(e->CancelVisualBacktest(*id).has_value());
  e->Close();
  st = *e->GetVisualBacktestJob(*id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, "cancelled");
  EXPECT_FALSE(st.result);
}

}  // namespace
}  // namespace tamor::localengine
