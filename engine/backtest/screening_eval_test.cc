/*
 * Tests the single-symbol screen and its helpers against an in-memory bar store. The cases cover
 * ScreenSymbol in its "last_bar" and "any_bar" modes, the tail and warm-up-plus-scan loaders, the
 * warm-up count, timeframe normalising and date formatting, and the market-trend gate loader. Most
 * cases build flat bars with the scantest fixtures and a strategy that enters when the close is
 * above 100. A single bar of 120 in a series of 10s is then the only bar that can hit. HookedRepo
 * wraps the store where a test must see the bar queries in order, or cancel or sleep right after a
 * load returns.
 */
#include "engine/backtest/screening_eval.h"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/backtest/screening_test_support.h"
#include "engine/testing/memory_market_store.h"

namespace tamor::backtest {
namespace {

using namespace scantest;
using data::BarKind;
using std::chrono::hours;
using ::testing::Contains;
using ::testing::Key;
using ::testing::Not;

// Every store lookup and screen here uses the crypto market id, the same default that Bars stamps
// on each bar.
constexpr int64_t kMarket = data::kMarketCrypto;

// Whole days since the Unix epoch, floored, as stored in each TrendDay below. For example, kT0 is
// 1704067200 s = 19723 days, so Day(150) gives 19873.
int32_t EpochDay(SysSeconds t) {
  return static_cast<int32_t>(std::chrono::floor<std::chrono::days>(t).time_since_epoch().count());
}

// A daily screen with the close > 100 strategy ending at ref, with no extra warm-up requested.
// Callers change start_time, the gate or the timeframe on the returned copy.
ScreenSymbolRequest Request(SysSeconds ref, std::string timeframe = "1d") {
  return ScreenSymbolRequest{.sdl_strategy = CloseStrategy(100, 0), .timeframe = std::move(timeframe),
                             .warmup_days = 0, .ref_time = ref};
}

// Reduces a screen result to its matched date, so one EXPECT_EQ covers both a miss (nullopt) and
// the date of a hit.
std::optional<std::string> MatchedDate(const std::optional<ScreeningHitResult>& hit) {
  if (!hit) return std::nullopt;
  return hit->matched_date;
}

// Each test starts from a fresh store holding symbol A. Screen fixes the context, store and
// market, so a case only varies the request, mode and symbol.
class ScreeningTest : public ::testing::Test {
 protected:
  // "A": 200 daily bars at 10, one of 120 on day 150 (2024-05-30).
  ScreeningTest() { store.AddBars(BarKind::kDaily, Bars("A", Closes(200, 10, {{150, 120}}))); }

  std::optional<ScreeningHitResult> Screen(const ScreenSymbolRequest& r, std::string_view mode = "last_bar",
                                           std::string_view symbol = "A") {
    return ScreenSymbol(Context::Background(), store, kMarket, symbol, mode, r);
  }

  testing::MemoryMarketStore store;
};

// Day 150's close of 120 after closes of 10 passes the close rule. The snapshot is keyed by the
// bar field names, with the close under a capitalised key.
TEST_F(ScreeningTest, LastBarHitAndSnapshot) {
  const auto hit = Screen(Request(Day(150)));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->symbol, "A");
  EXPECT_EQ(hit->name, "");
  EXPECT_EQ(hit->matched_date, "2024-05-30");
  const auto& v = hit->indicator_values;
  EXPECT_EQ(v.at("Close"), 120);
  EXPECT_DOUBLE_EQ(v.at("pct_chg"), 1100);  // (120 - 10) / 10 in percent
  // sma_1 is the SMA(3) of 10, 10 and 120: 140 / 3.
  EXPECT_NEAR(v.at("sma_1"), 140.0 / 3, 1e-12);
  EXPECT_THAT(v, Not(Contains(Key("close"))));
  EXPECT_THAT(v, Contains(Key("amount")));
}

TEST_F(ScreeningTest, LastBarLooksAtTheReferenceDaysOwnBar) {
  // Any time of the reference day ends the tail with that day's bar; the next day's bar is out.
  EXPECT_EQ(MatchedDate(Screen(Request(Day(150) + hours(15)))), "2024-05-30");
  EXPECT_EQ(MatchedDate(Screen(Request(Day(150) + hours(23) + std::chrono::minutes(59)))), "2024-05-30");
  // Day 149's last bar closes at 10 and day 151's flat bar is the tail's end, so neither reference
  // reaches the 120.
  EXPECT_FALSE(Screen(Request(Day(149))));
  EXPECT_FALSE(Screen(Request(Day(151))));
}

// Every bar closes at 120, yet four bars give no hit. Five do, and the hit is the fifth bar, day 4
// = 2024-01-05, because the series ends before the day-10 reference.
TEST_F(ScreeningTest, LastBarNeedsFiveBars) {
  store.AddBars(BarKind::kDaily, Bars("FOUR", Closes(4, 120)));
  store.AddBars(BarKind::kDaily, Bars("FIVE", Closes(5, 120)));
  EXPECT_FALSE(Screen(Request(Day(10)), "last_bar", "FOUR"));
  EXPECT_EQ(MatchedDate(Screen(Request(Day(10)), "last_bar", "FIVE")), "2024-01-05");
}

// An unknown indicator type, a symbol with no bars and a failing warm-up load each produce no hit;
// nothing reaches the caller but the empty optional.
TEST_F(ScreeningTest, LastBarFailuresGiveNoHit) {
  ScreenSymbolRequest bad = Request(Day(150));
  bad.sdl_strategy.indicators.push_back({"x", indicators::IndicatorDef{.type = "NO_SUCH_INDICATOR"}});
  EXPECT_FALSE(Screen(bad));
  EXPECT_FALSE(Screen(Request(Day(150)), "last_bar", "MISSING"));
  store.InjectFault("LoadWarmupBars", "A", Error("disk on fire"));
  EXPECT_FALSE(Screen(Request(Day(150))));
}

TEST_F(ScreeningTest, GateDecidesTheLastBar) {
  const int32_t d150 = EpochDay(Day(150));
  struct Case {
    const char* name;
    std::vector<TrendDay> table;
    bool hit;
  };
  // The third case has no table entry at or before day 150, and day 150 still hits.
  const Case cases[] = {
      {"blocked", {{d150 - 1, true}, {d150, false}}, false},
      {"allowed", {{d150 - 1, false}, {d150, true}}, true},
      {"bar before the first known date", {{d150 + 1, false}}, true},
  };
  for (const Case& c : cases) {
    ScreenSymbolRequest r = Request(Day(150));
    r.market_trend_gate = std::make_shared<const MarketTrendGate>(c.table, false, "rule");
    EXPECT_EQ(Screen(r).has_value(), c.hit) << c.name;
  }
}

TEST_F(ScreeningTest, ModeSelection) {
  // On day 160 the last bar is flat; only a range scan from day 140 finds day 150.
  ScreenSymbolRequest r = Request(Day(160));
  // any_bar needs start_time; without it the scan has no range and nothing is found.
  EXPECT_FALSE(Screen(r, "any_bar")) << "any_bar without a start";
  r.start_time = Day(140);
  EXPECT_EQ(MatchedDate(Screen(r, "any_bar")), "2024-05-30");
  // Mode names are matched exactly, so other casings, the empty name and unknown names give no
  // hit. last_bar sees only day 160's flat bar.
  for (const char* mode : {"last_bar", "ANY_BAR", "Any_Bar", "", "range"}) EXPECT_FALSE(Screen(r, mode)) << mode;
}

// B hits at days 160, 161 and 170. any_bar from day 155 returns the earliest, day 160 =
// 2024-06-09.
TEST_F(ScreeningTest, AnyBarTakesTheEarliestAllowedBar) {
  store.AddBars(BarKind::kDaily, Bars("B", Closes(200, 10, {{160, 120}, {161, 130}, {170, 125}})));
  ScreenSymbolRequest r = Request(Day(180));
  r.start_time = Day(155);
  EXPECT_EQ(MatchedDate(Screen(r, "any_bar", "B")), "2024-06-09");

  // With day 160 blocked and day 161 allowed, the scan passes over the first hit and stops at the
  // second.
  r.market_trend_gate =
      std::make_shared<const MarketTrendGate>(std::vector<TrendDay>{{EpochDay(Day(160)), false},
                                                                    {EpochDay(Day(161)), true}},
                                              false, "");
  const auto hit = Screen(r, "any_bar", "B");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->matched_date, "2024-06-10");
  EXPECT_EQ(hit->indicator_values.at("Close"), 130);  // the snapshot of the hit bar, not a later one

  // The daily range ends at the reference time itself: a midnight reference takes its day.
  r.market_trend_gate = nullptr;
  r.ref_time = Day(160);
  EXPECT_EQ(MatchedDate(Screen(r, "any_bar", "B")), "2024-06-09");
  // A day earlier, the range ends before any of B's hits.
  r.ref_time = Day(159);
  EXPECT_FALSE(Screen(r, "any_bar", "B"));
  // A start after the last bar leaves nothing to scan.
  r.start_time = Day(300);
  r.ref_time = Day(310);
  EXPECT_FALSE(Screen(r, "any_bar", "B"));
}

// The hook cancels the context right after the scan load returns, so the check made before each
// bar stops the scan before day 150.
TEST_F(ScreeningTest, AnyBarStopsWhenCancelledBetweenBars) {
  Context ctx = Context::Background().WithCancel();
  HookedRepo repo(store, [&](std::string_view op, std::string_view) {
    if (op == "LoadDailyBars") ctx.Cancel();
  });
  ScreenSymbolRequest r = Request(Day(180));
  r.start_time = Day(140);
  EXPECT_FALSE(ScreenSymbol(ctx, repo, kMarket, "A", "any_bar", r));
  EXPECT_EQ(repo.queries.size(), 2u);  // warm-up and scan were loaded
}

// A deadline that passes while the scan range loads ends the scan at its first bar, though no
// one has looked at the context since.
TEST_F(ScreeningTest, AnyBarStopsAtAPassedDeadline) {
  const Context ctx = Context::Background().WithTimeout(std::chrono::milliseconds(100));
  HookedRepo repo(store, [&](std::string_view op, std::string_view) {
    // Sleeping longer than the 100 ms timeout inside the scan load lets the deadline pass before
    // the first bar is checked.
    if (op == "LoadDailyBars") std::this_thread::sleep_for(std::chrono::milliseconds(150));
  });
  ScreenSymbolRequest r = Request(Day(180));
  r.start_time = Day(140);
  EXPECT_FALSE(ScreenSymbol(ctx, repo, kMarket, "A", "any_bar", r));
  EXPECT_EQ(repo.queries.size(), 2u);
  // The same screen with time to spare finds day 150.
  const Context roomy = Context::Background().WithTimeout(std::chrono::minutes(10));
  EXPECT_EQ(MatchedDate(ScreenSymbol(roomy, store, kMarket, "A", "any_bar", r)), "2024-05-30");
}

// Hourly any-bar: the start bar jumps 20 % over the warm-up's last close. Fed twice (as warm-up
// and as the first scan bar) it would be compared with itself and show no change.
TEST_F(ScreeningTest, IntradayAnyBarFeedsTheStartBarOnce) {
  // Hour 200 is 2024-01-09 08:00 and closes at 12 after 199 hourly bars of 10.
  store.AddBars(BarKind::kHourly, Bars("H", Closes(300, 10, {{200, 12}}), kT0, hours(1)));
  // Entry is pct_chg > 5. A start equal to the reference leaves a single scan bar, hour 200.
  ScreenSymbolRequest r{.sdl_strategy = FieldStrategy("pct_chg", 5, 0), .timeframe = "hourly", .warmup_days = 0,
                        .ref_time = Hour(200), .start_time = Hour(200)};
  const auto hit = Screen(r, "any_bar", "H");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->matched_date, "2024-01-09 08:00");
  // (12 - 10) / 10 = 20 %, the change against the warm-up's last close.
  EXPECT_DOUBLE_EQ(hit->indicator_values.at("pct_chg"), 20);
}

// A historical intraday screen ends at 23:00 of the reference day, not at the next day's 00:00.
TEST_F(ScreeningTest, IntradayTailEndsWithTheReferenceDay) {
  // Hour 215 is day 8 at 23:00, the last hour of 2024-01-09.
  store.AddBars(BarKind::kHourly, Bars("H", Closes(300, 10, {{215, 120}}), kT0, hours(1)));
  EXPECT_EQ(MatchedDate(Screen(Request(Day(8), "hourly"), "last_bar", "H")), "2024-01-09 23:00");
  // A reference three hours into the day still reaches 23:00, and "1h" is read as hourly.
  EXPECT_EQ(MatchedDate(Screen(Request(Day(8) + hours(3), "1h"), "last_bar", "H")), "2024-01-09 23:00");
  // "Hour" is not an hourly alias: daily bars, of which H has none.
  EXPECT_FALSE(Screen(Request(Day(8), "Hour"), "last_bar", "H"));
}

TEST(ScreeningLoadersTest, TailWindows) {
  testing::MemoryMarketStore store;
  HookedRepo repo(store, nullptr);
  const Context ctx = Context::Background();
  // Every tail ends at the last second of the reference day, here day 10, whatever the time of the
  // reference.
  ASSERT_TRUE(LoadScreeningTailBars(ctx, repo, kMarket, "X", "hour", 121, Day(10) + hours(7)));
  ASSERT_TRUE(LoadScreeningTailBars(ctx, repo, kMarket, "X", "minute", 121, Day(10)));
  ASSERT_TRUE(LoadScreeningTailBars(ctx, repo, kMarket, "X", "1d", 121, Day(10) + hours(7)));
  ASSERT_EQ(repo.queries.size(), 3u);
  const SysSeconds end = Day(11) - std::chrono::seconds(1);
  EXPECT_EQ(repo.queries[0].first, "LoadHourlyBars");
  // The window starts 145 = 121 + 24 hours before the next midnight; the minute window below
  // starts 181 = 121 + 60 minutes before it.
  EXPECT_EQ(repo.queries[0].second.start, Day(11) - hours(145));
  EXPECT_EQ(repo.queries[0].second.end, end);
  EXPECT_EQ(repo.queries[1].first, "LoadMinuteBars");
  EXPECT_EQ(repo.queries[1].second.start, Day(11) - std::chrono::minutes(181));
  EXPECT_EQ(repo.queries[1].second.end, end);
  EXPECT_EQ(repo.queries[2].first, "LoadWarmupBars");
  // The daily tail goes through LoadWarmupBars, with the query start at the midnight after the
  // reference day.
  EXPECT_EQ(repo.queries[2].second.start, Day(11));
}

// There are 100 hourly bars from hour 0. A tail of 5 at Day(2) ends at hour 71, the reference
// day's last bar, and so starts at hour 67.
TEST(ScreeningLoadersTest, TailKeepsTheLastN) {
  testing::MemoryMarketStore store;
  store.AddBars(BarKind::kHourly, Bars("H", Closes(100, 10), kT0, hours(1)));
  auto bars = LoadScreeningTailBars(Context::Background(), store, kMarket, "H", "1h", 5, Day(2));
  ASSERT_TRUE(bars);
  ASSERT_EQ(bars->size(), 5u);
  EXPECT_EQ(bars->front().time, Hour(67));
  EXPECT_EQ(bars->back().time, Hour(71));  // 2024-01-03 23:00
}

// Both loads would fail, but only the warm-up query runs; its error is returned and the scan load
// is never issued.
TEST(ScreeningLoadersTest, WarmupAndScanErrorsComeFirstFromTheWarmup) {
  testing::MemoryMarketStore store;
  store.AddBars(BarKind::kDaily, Bars("A", Closes(50, 10)));
  store.InjectFault("LoadWarmupBars", "A", Error("warm-up broke"));
  store.InjectFault("LoadDailyBars", "A", Error("scan broke"));
  HookedRepo repo(store, nullptr);
  auto r = LoadScreeningWarmupAndScan(Context::Background(), repo, kMarket, "A", "1d", 120, Day(10), Day(20));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "warm-up broke");
  EXPECT_EQ(repo.queries.size(), 1u);
}

// For daily and hourly timeframes, the table gives the larger of the request and the evaluator's
// need, with a negative request acting as 0. For minute timeframes it gives 120 at a request of 0,
// even for the 250-bar evaluator, and 500 at a request of 1000.
TEST(ScreeningWarmupCountTest, Table) {
  auto ev_default = NewSDLEvaluator(CloseStrategy(100, 0));  // needs 120
  SDLStrategyDef long_doc = CloseStrategy(100, 0);
  long_doc.indicators.push_back({"sma_240", indicators::IndicatorDef{.type = "SMA", .period = 240}});
  auto ev_long = NewSDLEvaluator(long_doc);  // needs 250
  ASSERT_TRUE(ev_default && ev_long);
  ASSERT_EQ(ev_long->WarmupNeeded(), 250);
  struct Case {
    int64_t requested;
    const char* tf;
    const SDLEvaluator* ev;
    int64_t want;
  };
  const Case cases[] = {
      {0, "1d", &*ev_default, 120},     {-5, "1d", &*ev_default, 120},  {60, "1d", &*ev_default, 120},
      {200, "1d", &*ev_default, 200},   {0, "1d", &*ev_long, 250},      {300, "1d", &*ev_long, 300},
      {100, "hourly", &*ev_long, 250},  {0, "1m", &*ev_long, 120},      {1000, "minute", &*ev_long, 500},
      {1000, "min", &*ev_default, 500}, {1000, "Minute", &*ev_default, 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScreeningWarmupCount(c.requested, c.tf, *c.ev), c.want) << c.requested << " " << c.tf;
  }
}

// Only the exact lowercase aliases map to 1h or 1m. Every other spelling, including "Hourly", "4h"
// and " 1h", falls back to 1d, which formats the date alone.
TEST(ScreeningTimeframeTest, NormaliseAndFormat) {
  const SysSeconds t = Day(1) + hours(13) + std::chrono::minutes(45) + std::chrono::seconds(30);
  struct Case {
    const char* tf;
    const char* normal;
    const char* matched;
  };
  const Case cases[] = {
      {"1h", "1h", "2024-01-02 13:45"},     {"hour", "1h", "2024-01-02 13:45"},
      {"hourly", "1h", "2024-01-02 13:45"}, {"1m", "1m", "2024-01-02 13:45"},
      {"min", "1m", "2024-01-02 13:45"},    {"minute", "1m", "2024-01-02 13:45"},
      {"1d", "1d", "2024-01-02"},           {"", "1d", "2024-01-02"},
      {"Hourly", "1d", "2024-01-02"},       {"4h", "1d", "2024-01-02"},
      {" 1h", "1d", "2024-01-02"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeTimeframe(c.tf), c.normal) << c.tf;
    EXPECT_EQ(TimeframePrecision(c.tf), c.normal) << c.tf;
    EXPECT_EQ(FormatScreeningMatchedDate(c.tf, t), c.matched) << c.tf;
  }
  // DayEndExclusive of a midnight instant is the next midnight, not the instant itself.
  EXPECT_EQ(DayStart(t), Day(1));
  EXPECT_EQ(DayEndExclusive(t), Day(2));
  EXPECT_EQ(DayEndExclusive(Day(1)), Day(2));
}

// Index "IDX" flat at 100 with a close_ma rule over 5 days: known and allowed only where the
// close is above its average.
class ScreeningGateTest : public ::testing::Test {
 protected:
  // On day 150 the close of 120 is above its 5-day average of 104. On day 151 the close of 80 is
  // below its average of 100.
  ScreeningGateTest() { store.AddBars(BarKind::kDaily, Bars("IDX", Closes(200, 100, {{150, 120}, {151, 80}}))); }
  static MarketTrendDef Def() {
    return MarketTrendDef{.index_symbol = "IDX", .preset = "close_ma", .ma_window = 5};
  }
  testing::MemoryMarketStore store;
};

TEST_F(ScreeningGateTest, WindowAndPrecision) {
  HookedRepo repo(store, nullptr);
  const Context ctx = Context::Background();
  const MarketTrendDef def = Def();
  // Loads the gate for a reference of day 150 at 09:00 and returns it together with the single
  // index query it made.
  auto at = [&](std::optional<SysSeconds> start, std::string_view tf) {
    repo.queries.clear();
    auto g = LoadScreeningMarketGate(ctx, repo, &def, kMarket, Day(150) + hours(9), start, tf);
    EXPECT_TRUE(g && *g) << (g ? "" : g.error().message());
    EXPECT_EQ(repo.queries.size(), 1u);
    return std::make_pair(g ? *g : nullptr, repo.queries.empty() ? data::BarQuery{} : repo.queries[0].second);
  };
  const auto [plain, q_plain] = at(std::nullopt, "1d");
  // The window ends at the midnight after the reference day.
  EXPECT_EQ(q_plain.end, Day(151));
  // PrevDay is false for the daily screen, while the hour and minute screens below report true.
  EXPECT_FALSE(plain->PrevDay());
  EXPECT_TRUE(plain->Allow(Day(150)));
  EXPECT_FALSE(plain->Allow(Day(151)));

  // An earlier start moves the window's start by whole days; a later one is ignored.
  const auto [earlier, q_earlier] = at(Day(140) + hours(5), "hour");
  // A start of day 140 at 05:00 moves the window's start back by exactly 10 days, with the hours
  // dropped.
  EXPECT_EQ(q_plain.start - q_earlier.start, std::chrono::days(10));
  EXPECT_TRUE(earlier->PrevDay());
  const auto [later, q_later] = at(Day(160), "1m");
  EXPECT_EQ(q_later.start, q_plain.start);
  EXPECT_TRUE(later->PrevDay());
}

// A disabled definition and an absent one both give a null gate rather than an error. An unknown
// index symbol fails with the same error as LoadMarketTrendGate over the reference day.
TEST_F(ScreeningGateTest, InactiveAndErrors) {
  const Context ctx = Context::Background();
  MarketTrendDef off = Def();
  off.enabled = false;
  auto none = LoadScreeningMarketGate(ctx, store, &off, kMarket, Day(150), std::nullopt, "1d");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  auto absent = LoadScreeningMarketGate(ctx, store, std::optional<MarketTrendDef>(), kMarket, Day(150),
                                        std::nullopt, "1d");
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, nullptr);

  MarketTrendDef missing = Def();
  missing.index_symbol = "NOPE";
  auto err = LoadScreeningMarketGate(ctx, store, &missing, kMarket, Day(150), std::nullopt, "1d");
  auto direct = LoadMarketTrendGate(ctx, store, &missing, kMarket, Day(150), Day(151), "1d");
  ASSERT_FALSE(err);
  ASSERT_FALSE(direct);
  EXPECT_EQ(err.error(), direct.error());
}

}  // namespace
}  // namespace tamor::backtest
