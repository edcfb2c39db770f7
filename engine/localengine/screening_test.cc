/*
 * Tests screening from request preparation and the time helpers, through the JSON shape, to whole
 * jobs. The job tests build an engine over the in-memory market store from EngineJobTest, which
 * can hold and release each symbol's bar load and inject faults. That lets them check
 * four-at-a-time scheduling, hits in finishing order, progress text, the market-trend gate,
 * failure messages, cancellation and timeout.
 */
#include "engine/localengine/screening.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/localengine/engine.h"
#include "engine/localengine/job_test_support.h"

namespace tamor::localengine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const SysSeconds kNow = FromUnix(1750000000);  // 2025-06-15T15:06:40Z

// An empty request gets warm-up 60, last_bar and market 3. Given values are kept, and a negative
// warm-up counts as unset.
TEST(ScreeningRequestPrep, DefaultsAndFilter) {
  ScreeningRequest req;
  ASSERT_TRUE(PrepareScreeningRequest(req).has_value());
  EXPECT_EQ(req.warmup_days, 60);
  EXPECT_EQ(req.signal_mode, "last_bar");
  EXPECT_EQ(req.market_id, 3);

  ScreeningRequest kept{.market_id = 1, .warmup_days = 5, .signal_mode = "any_bar"};
  ASSERT_TRUE(PrepareScreeningRequest(kept).has_value());
  EXPECT_EQ(kept.warmup_days, 5);
  EXPECT_EQ(kept.signal_mode, "any_bar");
  EXPECT_EQ(kept.market_id, 1);
  ScreeningRequest negative{.warmup_days = -3};
  ASSERT_TRUE(PrepareScreeningRequest(negative).has_value());
  EXPECT_EQ(negative.warmup_days, 60);

  // The filter is read only when no symbols are given.
  ScreeningRequest bad{.filter_query = "keyword=%g"};
  auto st = PrepareScreeningRequest(bad);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "invalid filter_query: invalid URL escape \"%g\"");
  ScreeningRequest listed{.symbols = {"A"}, .filter_query = "keyword=%g"};
  EXPECT_TRUE(PrepareScreeningRequest(listed).has_value());
}

// An end_date that does not parse gives now rather than ref_date, and a day 30 of February counts
// as not parsing. A start time exists only for any_bar with a readable start_date.
TEST(ScreeningTimes, ReferenceAndStart) {
  const SysSeconds jun28 = FromUnix(1719532800);  // 2024-06-28
  const SysSeconds jun01 = FromUnix(1717200000);  // 2024-06-01
  struct Case {
    std::string end_date, ref_date;
    SysSeconds want;
  };
  const Case cases[] = {
      {"2024-06-28", "2024-06-01", jun28},  // the end date wins
      {"", "2024-06-01", jun01},
      {"28/06/2024", "2024-06-01", kNow},   // an end date that does not read: now, not the ref date
      {"", "2024-02-30", kNow},
      {"", "", kNow},
  };
  for (const auto& c : cases) {
    ScreeningRequest req{.ref_date = c.ref_date, .end_date = c.end_date};
    EXPECT_EQ(ScreeningRefTime(req, kNow), c.want) << c.end_date << " / " << c.ref_date;
  }
  EXPECT_EQ(ScreeningStartTime({.start_date = "2024-06-01", .signal_mode = "any_bar"}), jun01);
  EXPECT_EQ(ScreeningStartTime({.start_date = "", .signal_mode = "any_bar"}), std::nullopt);
  EXPECT_EQ(ScreeningStartTime({.start_date = "2024-06-01", .signal_mode = "last_bar"}), std::nullopt);
}

// The empty result writes hits as null and has no market_trend key. The full one keeps key order,
// drops the second hit's empty name, and survives a text round trip unchanged.
TEST(ScreeningResultJson, KeysNullHitsAndRoundTrip) {
  ScreeningResult none{.total_scanned = 0};
  EXPECT_EQ(DumpJson(ToJson(none)), R"({"total_scanned":0,"hit_count":0,"hits":null,"elapsed_ms":0})");

  ScreeningResult r{.total_scanned = 2,
                    .hit_count = 2,
                    .hits = {{.symbol = "A", .name = "Alpha", .matched_date = "2024-01-03",
                              .indicator_values = {{"Close", 12}}},
                             {.symbol = "B", .matched_date = "2024-01-03 10:00", .indicator_values = {}}},
                    .elapsed_ms = 7,
                    .market_trend = backtest::MarketTrendState{.date = "2024-01-03", .known = true}};
  const OJson j = ToJson(r);
  EXPECT_THAT(Keys(j), ElementsAre("total_scanned", "hit_count", "hits", "elapsed_ms", "market_trend"));
  EXPECT_THAT(Keys(j["hits"][0]), ElementsAre("symbol", "name", "matched_date", "indicator_values"));
  EXPECT_THAT(Keys(j["hits"][1]), ElementsAre("symbol", "matched_date", "indicator_values"));
  ScreeningResult back;
  ASSERT_TRUE(FromJson(*ParseJson(DumpJson(j)), back).has_value());
  EXPECT_EQ(back, r);
}

class ScreeningJobTest : public EngineJobTest {
 protected:
  // Registers names for market 3 only; a screened symbol without an entry comes back with an empty
  // name.
  void AddSymbols(const std::vector<std::pair<std::string, std::string>>& code_names) {
    std::vector<data::Symbol> symbols;
    for (const auto& [code, name] : code_names) symbols.push_back({.market_id = 3, .code = code, .name = name});
    store_->mem.AddSymbols(symbols);
  }
  // An any-bar screening over 2024-01-01 .. 2024-01-10.
  ScreeningRequest AnyBar(std::vector<std::string> symbols) {
    return ScreeningRequest{.symbols = std::move(symbols), .start_date = "2024-01-01", .end_date = "2024-01-10",
                            .signal_mode = "any_bar", .sdl_strategy = SignalStrategy()};
  }
  // Waits for the job to reach its end status and returns it.
  ScreeningJobStatus End(Engine& e, const std::string& id) {
    return WaitEnd([&](const std::string& i) { return e.GetScreeningJob(i); }, id);
  }
  // Lets a test watch one finishing step at a time by waiting for an exact progress message.
  bool WaitMessage(Engine& e, const std::string& id, const std::string& message) {
    return WaitFor([&](const std::string& i) { return e.GetScreeningJob(i); }, id,
                   [&](const ScreeningJobStatus& s) { return s.message == message; });
  }
};

// The filter '%zz' would fail decoding, but the missing store is reported first.
TEST_F(ScreeningJobTest, WithoutMarketStore) {
  auto e = Make({}, /*with_store=*/false);
  auto id = e->SubmitScreening({.filter_query = "%zz"});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().message(), "market database not initialized") << "the store is checked first";
}

// Four symbols are held inside their bar loads, so all four workers block and E cannot start.
// Releasing them one at a time fixes the finishing order D, E, A, C, B.
TEST_F(ScreeningJobTest, FourAtATimeHitsInFinishingOrder) {
  for (const char* s : {"A", "B", "C", "D", "E"}) {
    store_->mem.AddBars(data::BarKind::kDaily, JobSignalBars(s, {2}, {}));
  }
  AddSymbols({{"A", "Alpha"}, {"D", "Delta"}});
  for (const char* s : {"A", "B", "C", "D"}) store_->Hold(s);
  auto e = Make();
  auto id = e->SubmitScreening(AnyBar({"A", "B", "C", "D", "E"}));
  ASSERT_TRUE(id.has_value()) << id.error().message();

  // The short sleep gives a fifth load the chance to start if the worker limit were not kept.
  ASSERT_TRUE(store_->WaitForLoads(4));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(store_->Loads().size(), 4u) << "a fifth symbol waits for a free worker";
  auto st = *e->GetScreeningJob(*id);
  EXPECT_EQ(st.status, kJobRunning);
  EXPECT_EQ(st.message, "") << "no message before the first symbol finishes";

  // D finishes, its worker takes E: 2 of 5 done.
  store_->Release("D");
  // E is not held, so D's worker finishes it right away and the message jumps to 2/5 naming E.
  ASSERT_TRUE(WaitMessage(*e, *id, "2/5: E"));
  EXPECT_DOUBLE_EQ(e->GetScreeningJob(*id)->progress, 2.0 / 5.0 * 0.98);
  store_->Release("A");
  ASSERT_TRUE(WaitMessage(*e, *id, "3/5: A"));
  store_->Release("C");
  ASSERT_TRUE(WaitMessage(*e, *id, "4/5: C"));
  store_->Release("B");

  st = End(*e, *id);
  ASSERT_EQ(st.status, kJobDone) << st.error;
  // Progress reaches 1 only when the job ends, past the 0.98 cap used while symbols run.
  EXPECT_EQ(st.progress, 1);
  EXPECT_EQ(st.message, "5/5: B") << "the last progress text stays";
  const ScreeningResult& r = *st.result;
  EXPECT_EQ(r.total_scanned, 5);
  EXPECT_EQ(r.hit_count, 5);
  std::vector<std::string> order, names;
  for (const auto& h : r.hits) {
    order.push_back(h.symbol);
    names.push_back(h.name);
    EXPECT_EQ(h.matched_date, "2024-01-03") << "the first bar of the range whose entry fires";
  }
  EXPECT_THAT(order, ElementsAre("D", "E", "A", "C", "B"));
  // Only A and D were registered with names.
  EXPECT_THAT(names, ElementsAre("Delta", "", "Alpha", "", ""));
  EXPECT_FALSE(r.market_trend) << "no gate";

  OJson j = ToJson(st);
  EXPECT_THAT(Keys(j), ElementsAre("id", "status", "progress", "message", "screening_result"));
  EXPECT_FALSE(j["screening_result"].contains("market_trend"));
}

// Market 0 reads market 3, so the market-1 symbol is never scanned. In last_bar mode Y misses
// because its signal fired only on an earlier bar.
TEST_F(ScreeningJobTest, WholeMarketLastBarUnderAGate) {
  AddSymbols({{"XUSDT", "X coin"}, {"YUSDT", ""}, {"ZUSDT", "Z coin"}});
  store_->mem.AddSymbols(std::vector<data::Symbol>{{.market_id = 1, .code = "600000.SH"}});
  store_->mem.AddBars(data::BarKind::kDaily, JobSignalBars("XUSDT", {9}, {}));  // fires on the last bar
  store_->mem.AddBars(data::BarKind::kDaily, JobSignalBars("YUSDT", {2}, {}));  // fired earlier only
  store_->mem.AddBars(data::BarKind::kDaily, JobSignalBars("ZUSDT", {9}, {}));
  store_->mem.AddBars(data::BarKind::kDaily, JobSignalBars("600000.SH", {9}, {}));
  auto e = Make();

  ScreeningRequest req{.ref_date = "2024-01-10", .sdl_strategy = SignalStrategy()};
  auto id = e->SubmitScreening(req);
  ASSERT_TRUE(id.has_value());
  auto st = End(*e, *id);
  ASSERT_EQ(st.status, kJobDone) << st.error;
  EXPECT_EQ(st.result->total_scanned, 3) << "market 0 reads market 3, every symbol of it";
  ASSERT_EQ(st.result->hit_count, 2);
  std::set<std::pair<std::string, std::string>> hits;
  for (const auto& h : st.result->hits) hits.insert({h.symbol, h.name});
  EXPECT_EQ(hits, (std::set<std::pair<std::string, std::string>>{{"XUSDT", "X coin"}, {"ZUSDT", "Z coin"}}));

  // Index IDX flat at 100, then 80 on the reference day: below its 5-day mean (96), so the
  // gate refuses that day's entries and says so in the result.
  std::vector<data::Bar> idx;
  // The window of five includes the low close itself: (4 × 100 + 80) / 5 = 96, and 80 is below
  // that.
  for (int k = -60; k <= 9; ++k) {
    idx.push_back({.market_id = 3, .symbol = "IDX", .time = kJobDay0 + std::chrono::days(k), .open = 100,
                   .high = 100, .low = 100, .close = k == 9 ? 80.0 : 100.0, .volume = 1});
  }
  store_->mem.AddBars(data::BarKind::kDaily, idx);
  req.market_filter = backtest::MarketTrendDef{.index_symbol = "IDX", .preset = "close_ma", .ma_window = 5};
  id = e->SubmitScreening(req);
  ASSERT_TRUE(id.has_value());
  st = End(*e, *id);
  ASSERT_EQ(st.status, kJobDone) << st.error;
  EXPECT_EQ(st.result->hit_count, 0);
  ASSERT_TRUE(st.result->market_trend);
  EXPECT_EQ(st.result->market_trend->date, "2024-01-10");
  EXPECT_TRUE(st.result->market_trend->known);
  EXPECT_FALSE(st.result->market_trend->allowed);
  // With no hits, the status JSON shows hits as null.
  EXPECT_EQ(ToJson(st)["screening_result"]["hits"], nullptr);

  // A filter that matches nothing: done, nothing scanned, no message.
  id = e->SubmitScreening({.filter_query = "keyword=NOMATCH", .sdl_strategy = SignalStrategy()});
  ASSERT_TRUE(id.has_value());
  st = End(*e, *id);
  ASSERT_EQ(st.status, kJobDone) << st.error;
  // An empty universe is still a successful job: the fan-out runs nothing and a result with zero
  // counts is stored.
  EXPECT_EQ(st.result->total_scanned, 0);
  EXPECT_EQ(st.message, "");
}

// A gate on an index symbol with no bars fails the job, and the error names the symbol.
TEST_F(ScreeningJobTest, FailuresAndTheNameLookup) {
  store_->mem.AddBars(data::BarKind::kDaily, JobSignalBars("A", {2}, {}));
  AddSymbols({{"A", "Alpha"}});
  auto e = Make();

  ScreeningRequest gated = AnyBar({"A"});
  gated.market_filter = backtest::MarketTrendDef{.index_symbol = "NOIDX", .preset = "close_ma", .ma_window = 5};
  auto id = e->SubmitScreening(gated);
  ASSERT_TRUE(id.has_value());
  auto st = End(*e, *id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_THAT(st.error, HasSubstr("NOIDX"));

  // A failed name lookup only loses the names.
  store_->mem.InjectFault("LookupSymbolNames", "", Error("names down"));
  id = e->SubmitScreening(AnyBar({"A"}));
  ASSERT_TRUE(id.has_value());
  st = End(*e, *id);
  ASSERT_EQ(st.status, kJobDone) << st.error;
  ASSERT_EQ(st.result->hit_count, 1);
  // The hit survives the lookup fault; only its name is lost.
  EXPECT_EQ(st.result->hits[0].name, "");

  // With no symbols the job lists the market, and a listing fault fails it with the store's
  // message unchanged.
  store_->mem.InjectFault("ListSymbols", "", Error("listing down"));
  id = e->SubmitScreening(AnyBar({}));
  ASSERT_TRUE(id.has_value());
  st = End(*e, *id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, "listing down");
}

// A 50 ms timeout while A is held inside its load ends the job as cancelled with no result, the
// same as an explicit cancel.
TEST_F(ScreeningJobTest, CancelAndTimeOut) {
  store_->mem.AddBars(data::BarKind::kDaily, JobSignalBars("A", {2}, {}));
  store_->Hold("A");
  auto timed = Make({.job_timeouts = {.screening = 50ms}});
  auto id = timed->SubmitScreening(AnyBar({"A", "B"}));
  ASSERT_TRUE(id.has_value());
  auto st = End(*timed, *id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, "cancelled");
  EXPECT_FALSE(st.result);

  auto e = Make();
  // Counting loads from here lets the wait target the load this job starts, not the earlier job's.
  const size_t before = store_->Loads().size();
  id = e->SubmitScreening(AnyBar({"A"}));
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(store_->WaitForLoads(before + 1));
  // The cancel lands while A's load is held, so the job is mid-fan-out and ends without a result.
  ASSERT_TRUE(e->CancelScreening(*id).has_value());
  e->Close();
  st = *e->GetScreeningJob(*id);
  EXPECT_EQ(st.status, kJobFailed);
  EXPECT_EQ(st.error, "cancelled");
  EXPECT_FALSE(st.result);
}

}  // namespace
}  // namespace tamor::localengine
