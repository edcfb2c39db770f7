/*
 * Exercises the factory through DeriveArgs and Build. The tests cover the arguments each table row
 * derives, including defaults, clamps and which field feeds which window, and how float fields
 * default only on an exact zero. They also check name upper-casing, aliases and the exact error
 * texts, and the window limit. Finally they check that every name builds an instance with the
 * expected whole-bar flag, line kind and NaN value, and that two instances keep separate state.
 */
#include "engine/indicators/factory.h"

#include <cmath>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/indicators/lines.h"

namespace tamor::indicators {
namespace {

// What the table must hand each builder: defaults, clamps and which field feeds which window.
TEST(Factory, DerivesEveryRowsArguments) {
  // One expectation per definition: the canonical type and the full argument arrays the row must
  // produce.
  struct Case {
    IndicatorDef def;
    std::string_view type;
    std::array<int64_t, 4> w;
    std::array<double, 2> r;
  };
  // Short braces leave the trailing slots zero, so {14} means {14, 0, 0, 0} and {} means all
  // zeros, which matches the factory's unused slots.
  const Case cases[] = {
      // P is Period or 14; negative windows are raised to 1.
      {{.type = "SMA"}, "SMA", {14}, {}},
      {{.type = "ma", .period = 5}, "SMA", {5}, {}},
      {{.type = "SMA", .period = -5}, "SMA", {1}, {}},
      {{.type = "EMA"}, "EMA", {14}, {2.0 / 15}},
      {{.type = "EMA", .period = -5}, "EMA", {1}, {1}},
      {{.type = "WMA", .period = -5}, "WMA", {1}, {}},
      {{.type = "DEMA", .period = 3}, "DEMA", {3}, {0.5}},
      {{.type = "TEMA", .period = 0}, "TEMA", {14}, {2.0 / 15}},
      {{.type = "RSI"}, "RSI", {14}, {}},
      {{.type = "RSI", .period = 1}, "RSI", {2}, {}},
      {{.type = "RSI", .period = -5}, "RSI", {2}, {}},
      {{.type = "MACD"}, "MACD", {12, 26, 9}, {}},
      {{.type = "MACD", .fast = -3, .slow = 5, .signal = -1}, "MACD", {1, 5, 1}, {}},
      {{.type = "MOMENTUM", .period = -2}, "MOMENTUM", {1}, {}},
      {{.type = "ROC", .period = 0}, "ROC", {14}, {}},
      {{.type = "TRIX", .period = 4}, "TRIX", {4}, {0.4}},
      // The stochastic window comes from Slow, not Period.
      {{.type = "STOCHRSI", .period = 10}, "STOCHRSI", {10, 14, 3, 3}, {}},
      {{.type = "STOCHRSI", .period = -1, .slow = -3, .k_period = -1, .d_period = 5},
       "STOCHRSI", {1, 1, 3, 5}, {}},
      {{.type = "BOLLINGER"}, "BOLLINGER", {14}, {2}},
      {{.type = "boll", .period = 1, .k_mult = -1}, "BOLLINGER", {2}, {-1}},
      {{.type = "STDDEV", .period = -4}, "STDDEV", {1}, {}},
      {{.type = "HISTORICAL_VOLATILITY", .annual_days = -1}, "HISTORICAL_VOLATILITY", {14, 252},
       {}},
      {{.type = "HISTORICAL_VOLATILITY", .period = 20, .annual_days = 365},
       "HISTORICAL_VOLATILITY", {20, 365}, {}},
      // The classics default Period on their own and replace negatives by the defaults.
      {{.type = "BIAS"}, "BIAS", {6}, {}},
      {{.type = "BIAS", .period = -1}, "BIAS", {6}, {}},
      {{.type = "DMA"}, "DMA", {10, 50, 10}, {}},
      {{.type = "DMA", .fast = -1, .slow = 3, .signal = -7}, "DMA", {10, 3, 10}, {}},
      {{.type = "BBI"}, "BBI", {3, 6, 12, 24}, {}},
      {{.type = "BBI", .period = 2, .fast = -1, .slow = 4, .signal = 5}, "BBI", {2, 6, 4, 5}, {}},
      {{.type = "PSY"}, "PSY", {12}, {}},
      {{.type = "VR", .period = -3}, "VR", {26}, {}},
      {{.type = "ARBR"}, "ARBR", {26}, {}},
      {{.type = "ADX"}, "ADX", {14}, {}},
      {{.type = "DMI"}, "DMI", {14}, {}},
      {{.type = "ATR", .period = -1}, "ATR", {1}, {}},
      {{.type = "SAR"}, "SAR", {}, {0.02, 0.2}},
      {{.type = "SAR", .af_step = -0.1, .af_max = 0.5}, "SAR", {}, {-0.1, 0.5}},
      {{.type = "SUPERTREND", .period = 7}, "SUPERTREND", {7}, {3}},
      {{.type = "AROON", .period = 25}, "AROON", {25}, {}},
      {{.type = "CCI"}, "CCI", {14}, {}},
      {{.type = "WILLIAMS_R", .period = -9}, "WILLIAMS_R", {1}, {}},
      {{.type = "KDJ"}, "KDJ", {14, 3, 3}, {}},
      {{.type = "KDJ", .period = 9, .k_period = -2, .d_period = 4}, "KDJ", {9, 3, 4}, {}},
      {{.type = "STOCH"}, "STOCH", {14, 3, 3}, {}},
      {{.type = "STOCH", .k_period = -2, .d_period = -1}, "STOCH", {14, 1, 1}, {}},
      {{.type = "UO"}, "UO", {14, 14, 28}, {}},
      {{.type = "UO", .period = 7, .p2 = -1, .p3 = 30}, "UO", {7, 1, 30}, {}},
      {{.type = "KELTNER", .period = 20}, "KELTNER", {20}, {2}},
      {{.type = "KELTNER", .k_mult = 1.5}, "KELTNER", {14}, {1.5}},
      {{.type = "DONCHIAN", .period = 20}, "DONCHIAN", {20}, {}},
      {{.type = "OBV", .period = 5}, "OBV", {}, {}},
      {{.type = "AD"}, "AD", {}, {}},
      {{.type = "CMF"}, "CMF", {14}, {}},
      {{.type = "MFI", .period = -1}, "MFI", {1}, {}},
      {{.type = "VWAP"}, "VWAP", {}, {}},
      {{.type = "vol"}, "VOLUME_AVG", {14}, {}},
      {{.type = "VOLUME_AVG", .period = 5}, "VOLUME_AVG", {5}, {}},
      {{.type = "VOLUME_BREAKOUT"}, "VOLUME_BREAKOUT", {14, 30}, {}},
      {{.type = "VOLUME_BREAKOUT", .fast = -2, .slow = 10}, "VOLUME_BREAKOUT", {1, 10}, {}},
      // The largest window passes.
      {{.type = "SMA", .period = kMaxWindow}, "SMA", {kMaxWindow}, {}},
  };
  // Collects canonical names, so aliases count toward their target: "ma" covers SMA.
  std::set<std::string_view> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.def.type);
    auto got = DeriveArgs(c.def);
    // Stops at the first failing case, because the checks below would dereference an error.
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->type, c.type);
    EXPECT_EQ(got->w, c.w);
    // Compared exactly. Each expected factor is the same double the factory computes, as in 2.0 /
    // 15 for window 14 or 0.5 for window 3.
    EXPECT_EQ(got->r, c.r);
    covered.insert(got->type);
  }
  // Requires at least one case for every row, because the set only grows by canonical names from
  // the table.
  EXPECT_EQ(covered.size(), TypeNames().size());
}

TEST(Factory, FloatParametersOnlyDefaultOnExactZero) {
  // NaN is not equal to 0, so Or lets it through instead of taking 2.0.
  auto nan_mult = DeriveArgs({.type = "BOLLINGER", .k_mult = std::nan("")});
  ASSERT_TRUE(nan_mult);
  EXPECT_TRUE(std::isnan(nan_mult->r[0]));
  // -0.0 == 0 is true, so a negative zero takes the default 3.
  auto neg_zero = DeriveArgs({.type = "SUPERTREND", .k_mult = -0.0});
  ASSERT_TRUE(neg_zero);
  EXPECT_EQ(neg_zero->r[0], 3);
}

TEST(Factory, NamesAreUpperCasedButNotTrimmed) {
  // Each of these resolves only after upper-casing or alias mapping, as "Volume_Avg" becomes
  // VOLUME_AVG and "Boll" becomes BOLLINGER.
  for (const char* name : {"ma", "Ma", "MA", "sma", "ema", "Volume_Avg", "VOL", "Boll"}) {
    EXPECT_TRUE(DeriveArgs({.type = name})) << name;
  }
  struct Case {
    const char* type;
    const char* error;
  };
  // Blanks are kept, so " ma" and "ma " match no row. The message repeats the name exactly as
  // given, hence the two spaces in the first expected text.
  for (const Case& c : {Case{" ma", "unknown indicator type:  ma"},
                        Case{"ma ", "unknown indicator type: ma "},
                        Case{"foo", "unknown indicator type: foo"},
                        Case{"", "unknown indicator type: "},
                        Case{"SMA5", "unknown indicator type: SMA5"},
                        Case{"BOLLINGER_BANDS", "unknown indicator type: BOLLINGER_BANDS"}}) {
    auto built = Build({.type = c.type});
    ASSERT_FALSE(built) << c.type;
    EXPECT_EQ(built.error().message(), c.error);
  }
  // Upper-casing is Unicode's: the dotless i and the long s become I and S.
  auto rsi = DeriveArgs({.type = "rs\xC4\xB1"});
  ASSERT_TRUE(rsi);
  EXPECT_EQ(rsi->type, "RSI");
  auto sma = DeriveArgs({.type = "\xC5\xBFma"});
  ASSERT_TRUE(sma);
  EXPECT_EQ(sma->type, "SMA");
}

TEST(Factory, WindowsAboveTheLimitFailNamingIndicatorAndValue) {
  struct Case {
    IndicatorDef def;
    const char* error;
  };
  // Each message quotes the type as written, lower case included, and names the field key of the
  // first over-limit window.
  const Case cases[] = {
      {{.type = "sma", .period = kMaxWindow + 1},
       "indicator \"sma\": period 100001 is above the largest window of 100000 bars"},
      {{.type = "MACD", .slow = 5000000000},
       "indicator \"MACD\": slow 5000000000 is above the largest window of 100000 bars"},
      {{.type = "STOCHRSI", .d_period = 200000},
       "indicator \"STOCHRSI\": d_period 200000 is above the largest window of 100000 bars"},
      {{.type = "UO", .p3 = INT64_MAX},
       "indicator \"UO\": p3 9223372036854775807 is above the largest window of 100000 bars"},
  };
  // Uses Build, so these cases also confirm that make is never reached when a window is over the
  // limit.
  for (const Case& c : cases) {
    auto built = Build(c.def);
    ASSERT_FALSE(built) << c.def.type;
    EXPECT_EQ(built.error().message(), c.error);
  }
  // A field the type does not read is not checked.
  EXPECT_TRUE(DeriveArgs({.type = "SMA", .fast = INT64_MAX}));
}

// Every name builds, with its input kind and line record.
TEST(Factory, EveryNameBuildsItsKindOfInstance) {
  // Names whose instances must report WholeBar true; every other name must report false.
  const std::set<std::string_view> whole_bar = {
      "VR",  "ARBR", "ADX",     "DMI",      "ATR", "SAR",    "SUPERTREND", "AROON",
      "CCI", "WILLIAMS_R", "KDJ", "STOCH", "UO",  "KELTNER", "DONCHIAN",   "OBV",
      "AD",  "CMF",  "MFI",     "VWAP",     "VOLUME_AVG", "VOLUME_BREAKOUT"};
  // Names with a multi-line record. Any name not listed must report kNone, and ADX shares kDMI
  // with DMI because both use the same builder.
  const std::map<std::string_view, LineKind> lines = {
      {"MACD", LineKind::kMACD},       {"STOCHRSI", LineKind::kStochRSI},
      {"BOLLINGER", LineKind::kBollinger}, {"DMA", LineKind::kDMA},
      {"ARBR", LineKind::kARBR},       {"ADX", LineKind::kDMI},
      {"DMI", LineKind::kDMI},         {"AROON", LineKind::kAroon},
      {"KDJ", LineKind::kKDJ},         {"STOCH", LineKind::kStoch},
      {"KELTNER", LineKind::kKeltner}, {"DONCHIAN", LineKind::kDonchian}};
  ASSERT_EQ(TypeNames().size(), 40u);
  std::set<std::string_view> distinct(TypeNames().begin(), TypeNames().end());
  // The 40 names must also be distinct, or lookups would only ever reach the first matching row.
  EXPECT_EQ(distinct.size(), 40u);
  for (std::string_view name : TypeNames()) {
    SCOPED_TRACE(std::string(name));
    auto built = Build({.type = std::string(name)});
    ASSERT_TRUE(built) << built.error().message();
    const Indicator& ind = **built;
    EXPECT_EQ(ind.WholeBar(), whole_bar.contains(name));
    const auto it = lines.find(name);
    EXPECT_EQ(ind.Lines(), it == lines.end() ? LineKind::kNone : it->second);
    // A fresh instance has committed nothing, so its value must be NaN.
    EXPECT_TRUE(std::isnan(ind.Value()));
  }
}

// Two builds of one definition must not share state: a reaches the average 2 of closes 1 and 3,
// while b, untouched, stays unready with a NaN value.
TEST(Factory, InstancesShareNoState) {
  auto a = Build({.type = "SMA", .period = 2});
  auto b = Build({.type = "SMA", .period = 2});
  ASSERT_TRUE(a && b);
  (*a)->DailyClose(1);
  (*a)->DailyClose(3);
  EXPECT_EQ((*a)->Value(), 2);
  EXPECT_TRUE(std::isnan((*b)->Value()));
  EXPECT_FALSE((*b)->Ready());
}

}  // namespace
}  // namespace tamor::indicators
