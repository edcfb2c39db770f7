/*
 * Tests the fill timings and fill prices, the JSON keys of FillRules, the A-share limit fractions,
 * limit-up detection and the conditions of a skipped buy, as well as date-range parsing. It also
 * tests the entry-signal cap read from MAX_ENTRY_SIGNALS and the signal budgets that enforce it,
 * including concurrent charges. The cap keeps its value after the variable is removed, so the
 * EntrySignalCap fixture puts it back to 8000 after each test.
 */
#include "engine/backtest/fill_rules.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/backtest/quality.h"

namespace tamor::backtest {
namespace {

// Sets only open, close and factor; a factor of 0 is the default.
data::Bar OC(double open, double close, double factor = 0) {
  data::Bar b;
  b.open = open;
  b.close = close;
  b.adj_factor = factor;
  return b;
}

TEST(FillRules, TimingAndPrices) {
  EXPECT_EQ(NormalizeFillTiming("next_close"), "next_close");
  for (const char* t : {"Next_Close", "next_close ", "", "next_open", "close"}) {
    EXPECT_EQ(NormalizeFillTiming(t), "next_open") << t;
  }
  const data::Bar bar = OC(10, 11);
  // "NEXT_CLOSE" is not the exact text, so the sell takes the open of 10.
  FillRules r{.buy_timing = "next_close", .sell_timing = "NEXT_CLOSE"};
  EXPECT_EQ(r.BuyPrice(bar), 11);
  EXPECT_EQ(r.SellPrice(bar), 10);
  const FillRules& ref = r;
  EXPECT_EQ(ref.BuyPrice(bar), 11);
  const FillRules n = FillRules{.skip_limit_up_open = true, .buy_timing = "x", .sell_timing = "next_close"}.Normalized();
  EXPECT_EQ(n, (FillRules{true, "next_open", "next_close"}));
}

TEST(FillRules, JsonKeysAtTopLevelOfARequest) {
  // The extra "symbol" key is ignored. The test expects the upper-case key to set the flag, and
  // sell_timing, which is absent, stays empty.
  auto j = ParseJson(R"({"symbol":"X","SKIP_LIMIT_UP_OPEN":true,"buy_timing":"next_close"})");
  ASSERT_TRUE(j);
  FillRules r;
  ASSERT_TRUE(FromJson(*j, r));
  EXPECT_EQ(r, (FillRules{true, "next_close", ""}));
  EXPECT_EQ(DumpJson(ToJson(r)), R"({"skip_limit_up_open":true,"buy_timing":"next_close","sell_timing":""})");
  auto bad = ParseJson(R"({"buy_timing":1})");
  // A number where a text is expected makes the read fail.
  EXPECT_FALSE(FromJson(*bad, r));
}

TEST(LimitUp, RatioByCode) {
  struct Case {
    const char* symbol;
    double ratio;
  };
  // "689009" and "302132" show that only the prefixes 300, 301 and 688 give 0.2; "30" is too short
  // for them, and ".SZ" keeps its dot at position 0.
  const Case cases[] = {
      {"300750", 0.2}, {"300750.SZ", 0.2}, {"301001.SZ", 0.2}, {"688981.SH", 0.2}, {"689009.SH", 0.1},
      {"302132.SZ", 0.1}, {"830799.BJ", 0.3}, {"430047", 0.3}, {"920001.BJ", 0.3}, {"600519.SH", 0.1},
      {"000001.SZ", 0.1}, {"30", 0.1}, {".SZ", 0.1}, {"", 0.1}, {"8", 0.3},
  };
  for (const auto& c : cases) EXPECT_EQ(AShareLimitRatio(c.symbol), c.ratio) << c.symbol;
}

TEST(LimitUp, OpenAtLimit) {
  struct Case {
    double prev_close, prev_factor, open, factor;
    const char* symbol;
    bool want;
  };
  const Case cases[] = {
      {10.00, 0, 11.00, 0, "600000.SH", true},
      {10.00, 0, 10.99, 0, "600000.SH", true},  // one cent short still counts
      {10.00, 0, 10.98, 0, "600000.SH", false},
      {10.00, 0, 12.00, 0, "600000.SH", true},
      {0, 0, 11.00, 0, "600000.SH", false},
      {20.00, 2, 22.00, 2, "600000.SH", true},  // raw 10.00 -> 11.00
      {20.00, 2, 21.96, 2, "600000.SH", false}, // raw 10.98
      {10.00, 0, 11.99, 0, "300750.SZ", true},  // limit 12.00
      {10.00, 0, 11.98, 0, "300750.SZ", false},
      {10.00, 0, 12.99, 0, "830799.BJ", true},  // limit 13.00
      {10.00, 0, 12.98, 0, "830799.BJ", false},
      // 9.99 x 1.1 = 10.989 -> limit 10.99 (cents round half away from zero)
      {9.99, 0, 10.98, 0, "600000.SH", true},
      {9.99, 0, 10.97, 0, "600000.SH", false},
  };
  for (const auto& c : cases) {
    // The previous bar carries only a close and the current bar only an open; a factor of 2 halves
    // both before the comparison.
    EXPECT_EQ(IsLimitUpOpen(OC(c.open, 0, c.factor), OC(0, c.prev_close, c.prev_factor), c.symbol), c.want)
        << c.prev_close << " -> " << c.open << " " << c.symbol;
  }
  EXPECT_EQ(RoundAStockPrice(10.005), 10.01);
  EXPECT_EQ(RoundAStockPrice(-1.005), -1.0);  // 1.005 * 100 is 100.49999...
  EXPECT_EQ(RawPrice(20.01, 2), 10.01);       // 10.005 -> 10.01
  // The test expects a factor of -1 to leave the price unchanged.
  EXPECT_EQ(RawPrice(7.5, -1), 7.5);
}

TEST(LimitUp, SkipNeedsEveryCondition) {
  const data::Bar prev = OC(0, 10);
  const data::Bar bar = OC(11, 11);
  const FillRules on{true, "", ""};
  // The unset timings normalise to next_open, and an empty timeframe counts as daily, so the buy
  // is skipped.
  EXPECT_TRUE(ShouldSkipLimitUpBuy(on, 1, "", bar, prev, "600000.SH"));
  EXPECT_TRUE(ShouldSkipLimitUpBuy(on, 1, "1d", bar, prev, "600000.SH"));
  EXPECT_TRUE(ShouldSkipLimitUpBuy(FillRules{true, "bogus", ""}, 1, "1d", bar, prev, "600000.SH"));
  EXPECT_FALSE(ShouldSkipLimitUpBuy(FillRules{}, 1, "1d", bar, prev, "600000.SH"));
  // Market 3 is not the A-share market, so the rule does not apply.
  EXPECT_FALSE(ShouldSkipLimitUpBuy(on, 3, "1d", bar, prev, "600000.SH"));
  EXPECT_FALSE(ShouldSkipLimitUpBuy(on, 1, "1h", bar, prev, "600000.SH"));
  EXPECT_FALSE(ShouldSkipLimitUpBuy(FillRules{true, "next_close", ""}, 1, "1d", bar, prev, "600000.SH"));
  // A default previous bar has a close of 0 and never skips.
  EXPECT_FALSE(ShouldSkipLimitUpBuy(on, 1, "1d", bar, data::Bar{}, "600000.SH"));
  // An open of 10.5 is below the 11.00 limit.
  EXPECT_FALSE(ShouldSkipLimitUpBuy(on, 1, "1d", OC(10.5, 11), prev, "600000.SH"));
}

TEST(DateRange, Parsing) {
  // The start is midnight UTC, and the end is the last second of its day.
  auto r = ParseDateRange("2024-01-02", "2024-01-05");
  ASSERT_TRUE(r);
  EXPECT_EQ(FormatRFC3339(r->start), "2024-01-02T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(r->end), "2024-01-05T23:59:59Z");
  auto backwards = ParseDateRange("2024-03-01", "2024-02-29");  // order not checked; leap day exists
  ASSERT_TRUE(backwards);
  EXPECT_EQ(FormatRFC3339(backwards->end), "2024-02-29T23:59:59Z");

  struct Bad {
    const char* start;
    const char* end;
    const char* prefix;
  };
  const Bad bad[] = {
      {"2024-1-2", "2024-01-05", "invalid start_date: "},
      {"2024-01-02", "", "invalid end_date: "},
      {"2024-02-30", "2024-03-01", "invalid start_date: "},
      {"2024-01-02", "2023-02-29", "invalid end_date: "},
      {"2024-01-02T00:00:00Z", "2024-01-05", "invalid start_date: "},
      {" 2024-01-02", "2024-01-05", "invalid start_date: "},
      {"bad", "bad", "invalid start_date: "},  // the start is read first
  };
  for (const auto& b : bad) {
    auto e = ParseDateRange(b.start, b.end);
    ASSERT_FALSE(e) << b.start << " " << b.end;
    // The message must start with the prefix and carry the underlying error after it.
    EXPECT_TRUE(e.error().message().starts_with(b.prefix)) << e.error().message();
    EXPECT_GT(e.error().message().size(), std::string_view(b.prefix).size());
  }
}

class EntrySignalCap : public ::testing::Test {
 protected:
  void SetCap(const char* v) {
    // The third argument overwrites any existing value.
    setenv("MAX_ENTRY_SIGNALS", v, 1);
    ConfigureMaxEntrySignalsFromEnv();
  }
  void TearDown() override {
    // The cap is restored before the variable is unset, because unsetting alone keeps the last
    // cap.
    SetCap("8000");
    unsetenv("MAX_ENTRY_SIGNALS");
  }
};

TEST_F(EntrySignalCap, EnvironmentValues) {
  SetCap("8000");
  EXPECT_EQ(MaxEntrySignals(), 8000);
  SetCap("3");
  EXPECT_EQ(MaxEntrySignals(), 3);
  // Zero, negative, padded, non-decimal and overflowing values are all ignored and leave the cap
  // at 3.
  for (const char* ignored : {"0", "-5", "abc", "1e3", " 7", "7 ", "", "+", "+-5", "99999999999999999999"}) {
    SetCap(ignored);
    EXPECT_EQ(MaxEntrySignals(), 3) << '"' << ignored << '"';
  }
  // A single leading plus sign is accepted.
  SetCap("+12");
  EXPECT_EQ(MaxEntrySignals(), 12);
  unsetenv("MAX_ENTRY_SIGNALS");
  ConfigureMaxEntrySignalsFromEnv();
  EXPECT_EQ(MaxEntrySignals(), 12);
}

TEST_F(EntrySignalCap, BudgetFailsPastTheCapAndStaysFailed) {
  EXPECT_EQ(ErrStrategyLowQuality().message(), "STRATEGY_LOW_QUALITY: 策略质量过低：命中信号过多，已放弃执行");
  EXPECT_TRUE(ErrStrategyLowQuality().Is(kStrategyLowQualityCode));
  EXPECT_TRUE(ErrStrategyLowQuality().Wrap("run").Is(kStrategyLowQualityCode));

  auto def = NewSignalBudget();
  // The default cap of 8000 admits exactly 8000, and the next charge fails.
  EXPECT_TRUE(def->Add(8000));
  auto e = def->Add(1);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), ErrStrategyLowQuality());

  SetCap("3");
  auto b = NewSignalBudget();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(b->Add(1)) << i;
  EXPECT_FALSE(b->Add(1));
  EXPECT_FALSE(b->Add(0));  // not rolled back
  // The failed charge still counts, so after 3 accepted, 1 failed and 1 zero charge the count is
  // 4.
  EXPECT_EQ(b->Count(), 4);

  SetCap("4");
  auto c = NewSignalBudget();
  // A single charge larger than the cap fails, and the budget stays failed even for a zero charge.
  EXPECT_FALSE(c->Add(5));
  EXPECT_FALSE(c->Add(0));
  // Charging a null budget succeeds.
  EXPECT_TRUE(AddSignals(nullptr, 100));
}

TEST_F(EntrySignalCap, ConcurrentChargesFailExactlyPastTheCap) {
  SetCap("1000");
  // Default construction picks up the cap set just before.
  SignalBudget b;
  std::atomic<int> failures{0};
  {
    // The jthreads join when the block ends, so the checks below see all 4 * 500 = 2000 charges.
    std::vector<std::jthread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
          if (!b.Add(1)) failures.fetch_add(1);
        }
      });
    }
  }
  EXPECT_EQ(b.Count(), 2000);
  // Exactly the charges past 1000 fail, however the threads interleave.
  EXPECT_EQ(failures.load(), 1000);
}

}  // namespace
}  // namespace tamor::backtest
