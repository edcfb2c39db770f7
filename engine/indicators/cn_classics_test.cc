#include "engine/indicators/cn_classics.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/indicators/conformance.h"
#include "engine/indicators/factory.h"
#include "engine/indicators/series_check.h"

namespace tamor::indicators {
namespace {

using conformance::CheckConformance;
using conformance::Expect;
using conformance::RandomWalk;
using conformance::TestBar;
using series::CheckCloseSeries;
using series::CheckSeries;
using series::kN;

TEST(ChinaClassics, Conformance) {
  const auto bars = RandomWalk(300, 17);
  struct Case {
    IndicatorDef def;
    int64_t ready_after;
  };
  const Case cases[] = {
      {{.type = "BIAS"}, 5},
      {{.type = "BIAS", .period = 1}, 0},
      {{.type = "DMA"}, 58},
      {{.type = "DMA", .fast = 2, .slow = 3, .signal = 2}, 3},
      // A short average longer than the long one: DIF exists once both are filled.
      {{.type = "DMA", .fast = 7, .slow = 4, .signal = 3}, 8},
      {{.type = "BBI"}, 23},
      {{.type = "BBI", .period = 1, .fast = 2, .slow = 3, .signal = 4}, 3},
      {{.type = "PSY"}, 13},
      {{.type = "PSY", .period = 1}, 2},
      {{.type = "ARBR"}, 27},
      {{.type = "ARBR", .period = 1}, 2},
  };
  for (const Case& c : cases) {
    CheckConformance(c.def, bars, Expect{.ready_after = c.ready_after});
  }
  // VR falls back to unready whenever its denominator is 0, so its readiness is checked by the
  // tables below; here it must stay consistent under live calls.
  CheckConformance({.type = "VR"}, bars, Expect{.ready_after = 27, .stays_ready = false});
  CheckConformance({.type = "VR", .period = 3}, bars, Expect{.stays_ready = false});
}

// Zero and NaN prices leave no trace of live calls either. DMA's live call on a NaN close is
// NaN while Value() keeps the last commit's DIF.
TEST(ChinaClassics, ConformanceWithGaps) {
  const auto bars = series::WalkWithGaps(200, 17);
  for (const IndicatorDef& def :
       {IndicatorDef{.type = "BIAS", .period = 4},
        IndicatorDef{.type = "BBI", .period = 2, .fast = 3, .slow = 4, .signal = 5},
        IndicatorDef{.type = "PSY", .period = 4}, IndicatorDef{.type = "ARBR", .period = 4}}) {
    CheckConformance(def, bars, Expect{});
  }
  CheckConformance({.type = "DMA", .fast = 3, .slow = 5, .signal = 3}, bars,
                   Expect{.next_returns_value = false});
  CheckConformance({.type = "VR", .period = 4}, bars, Expect{.stays_ready = false});
}

// Expected values come from an independent script that follows the definitions with plain
// lists; some were checked by hand: BIAS bar 3 (12.5 - 33.5 / 3) / (33.5 / 3); VR commit 4
// (up 200 + 150, down 300: 700 / 600); ARBR commit 4 (highs over opens 1.2 + 1.8 + 0.1, opens
// over lows 0.2 + 0.1 + 0.8).
TEST(ChinaClassics, HandCheckedCloseSeries) {
  const std::vector<double> closes = {10, 11, 12.5, 12, 13.25, 14, 13, 12.75, 15, 16, 16, 15};
  struct Case {
    IndicatorDef def;
    std::vector<double> live;
    std::vector<std::vector<double>> committed;
  };
  const Case cases[] = {
      {{.type = "BIAS", .period = 3},
       {kN, kN, 11.940298507462693, 1.4084507042253471, 5.298013245033108, 7.006369426751588,
        -3.105590062111797, -3.7735849056603774, 10.429447852760731, 9.71428571428571,
        2.127659574468089, -4.255319148936167},
       {{kN}, {kN}, {11.940298507462693}, {1.4084507042253471}, {5.298013245033108},
        {7.006369426751588}, {-3.105590062111797}, {-3.7735849056603774}, {10.429447852760731},
        {9.71428571428571}, {2.127659574468089}, {-4.255319148936167}}},
      {{.type = "DMA", .fast = 2, .slow = 3, .signal = 2},
       {kN, kN, 0.5833333333333339, 0.4166666666666661, 0.041666666666666075, 0.5416666666666661,
        0.08333333333333393, -0.375, 0.2916666666666661, 0.9166666666666661, 0.3333333333333339,
        -0.16666666666666607},
       {{kN, kN},
        {kN, kN},
        {0.5833333333333339, kN},
        {0.4166666666666661, 0.5},
        {0.041666666666666075, 0.22916666666666607},
        {0.5416666666666661, 0.2916666666666661},
        {0.08333333333333393, 0.3125},
        {-0.375, -0.14583333333333304},
        {0.2916666666666661, -0.04166666666666696},
        {0.9166666666666661, 0.6041666666666661},
        {0.3333333333333339, 0.625},
        {-0.16666666666666607, 0.08333333333333393}}},
      {{.type = "BBI", .period = 1, .fast = 2, .slow = 3, .signal = 4},
       {kN, kN, kN, 11.864583333333334, 12.661458333333334, 13.411458333333334,
        13.244791666666666, 13.03125, 14.036458333333334, 15.067708333333334,
        15.651041666666666, 15.416666666666666},
       {{kN}, {kN}, {kN}, {11.864583333333334}, {12.661458333333334}, {13.411458333333334},
        {13.244791666666666}, {13.03125}, {14.036458333333334}, {15.067708333333334},
        {15.651041666666666}, {15.416666666666666}}},
      {{.type = "PSY", .period = 3},
       {kN, kN, kN, 66.66666666666666, 66.66666666666666, 66.66666666666666, 66.66666666666666,
        33.33333333333333, 33.33333333333333, 66.66666666666666, 66.66666666666666,
        33.33333333333333},
       {{kN}, {kN}, {kN}, {66.66666666666666}, {66.66666666666666}, {66.66666666666666},
        {66.66666666666666}, {33.33333333333333}, {33.33333333333333}, {66.66666666666666},
        {66.66666666666666}, {33.33333333333333}}},
      // Through the close-only operations every bar opens at its low: AR is NaN throughout,
      // BR compares the rises and falls of the close (NaN on a window without a fall).
      {{.type = "ARBR", .period = 3},
       std::vector<double>(12, kN),
       {{kN, kN}, {kN, kN}, {kN, kN}, {kN, 500.0}, {kN, 550.0}, {kN, 400.0}, {kN, 200.0},
        {kN, 60.0}, {kN, 180.0}, {kN, 1300.0}, {kN, kN}, {kN, 100.0}}},
      // Volume 0 on every bar: never a number, never ready.
      {{.type = "VR", .period = 3}, std::vector<double>(12, kN),
       std::vector<std::vector<double>>(12, {kN})},
  };
  for (const Case& c : cases) CheckCloseSeries(c.def, closes, c.live, c.committed);
}

std::vector<TestBar> WholeBars() {
  return {{10, 10.5, 9.5, 10, 100},       {10, 11.2, 9.8, 11, 200},   {11, 12.8, 10.9, 12.5, 150},
          {12.5, 12.6, 11.7, 12, 300},    {12, 13.5, 11.9, 13.25, 0}, {13.3, 14.2, 13.0, 14, 250},
          {14, 14.1, 12.8, 13, 120},      {13, 13.2, 12.5, 12.75, 80}, {12.8, 15.1, 12.8, 15, 400},
          {15, 16.3, 14.9, 16, 500},      {16, 16.4, 15.6, 16, 50},   {16, 16.1, 14.8, 15, 90}};
}

TEST(ChinaClassics, HandCheckedWholeBars) {
  const auto bars = WholeBars();
  CheckSeries({.type = "VR", .period = 3}, bars,
              {kN, kN, kN, 116.66666666666667, 50.0, 83.33333333333334, 208.33333333333334, 125.0,
               200.0, 1125.0, 3700.0, 456.52173913043475},
              {{kN}, {kN}, {kN}, {116.66666666666667}, {50.0}, {83.33333333333334},
               {208.33333333333334}, {125.0}, {200.0}, {1125.0}, {3700.0}, {456.52173913043475}});
  CheckSeries({.type = "ARBR", .period = 3}, bars,
              {kN, kN, kN, 281.81818181818187, 340.00000000000006, 208.333333333333,
               156.24999999999994, 59.99999999999987, 152.94117647058818, 633.3333333333336,
               799.9999999999997, 105.88235294117656},
              {{kN, kN},
               {kN, kN},
               {kN, kN},
               {281.81818181818187, 281.81818181818187},
               {340.00000000000006, 340.00000000000006},
               {208.333333333333, 221.73913043478245},
               {156.24999999999994, 164.5161290322581},
               {59.99999999999987, 64.10256410256403},
               {152.94117647058818, 155.88235294117646},
               {633.3333333333336, 641.666666666667},
               {799.9999999999997, 809.9999999999998},
               {105.88235294117656, 105.88235294117656}});
}

// Zero and negative closes through the averages: BIAS is NaN on a zero average; BBI takes
// them as prices. A NaN close stays in the SMA sums for good (BIAS NaN, DMA never ready),
// leaves PSY and VR with their windows (VR unready meanwhile), and a NaN high leaves ARBR's.
TEST(ChinaClassics, ZeroAndNaNInputs) {
  const std::vector<double> zero = {4, -4, 0, 0, 2, -2, 5, 6};
  CheckCloseSeries({.type = "BIAS", .period = 2}, zero,
                   {kN, kN, -100.0, kN, 100.0, kN, 233.33333333333334, 9.090909090909092},
                   {{kN}, {kN}, {-100.0}, {kN}, {100.0}, {kN}, {233.33333333333334},
                    {9.090909090909092}});
  CheckCloseSeries({.type = "BBI", .period = 1, .fast = 1, .slow = 2, .signal = 2}, zero,
                   {kN, -2.0, -1.0, 0.0, 1.5, -1.0, 3.25, 5.75},
                   {{kN}, {-2.0}, {-1.0}, {0.0}, {1.5}, {-1.0}, {3.25}, {5.75}});

  const std::vector<double> nan = {10, 12, kN, 11, 12, 11, 13, 12};
  CheckCloseSeries({.type = "BIAS", .period = 2}, nan,
                   {kN, 9.090909090909092, kN, kN, kN, kN, kN, kN},
                   {{kN}, {9.090909090909092}, {kN}, {kN}, {kN}, {kN}, {kN}, {kN}});
  CheckCloseSeries({.type = "DMA", .fast = 2, .slow = 3, .signal = 2}, nan,
                   std::vector<double>(8, kN), std::vector<std::vector<double>>(8, {kN, kN}));
  CheckCloseSeries({.type = "PSY", .period = 2}, nan, {kN, kN, kN, kN, kN, 50.0, 50.0, 50.0},
                   {{kN}, {kN}, {kN}, {kN}, {kN}, {50.0}, {50.0}, {50.0}});

  auto bars = WholeBars();
  bars.resize(8);
  auto nan_close = bars;
  nan_close[3].close = kN;
  CheckSeries({.type = "VR", .period = 2}, nan_close,
              {kN, kN, kN, kN, kN, kN, 208.33333333333334, 0.0},
              {{kN}, {kN}, {kN}, {kN}, {kN}, {kN}, {208.33333333333334}, {0.0}});
  auto nan_high = bars;
  nan_high[3].high = kN;
  CheckSeries({.type = "ARBR", .period = 2}, nan_high,
              {kN, kN, 1000.0000000000035, kN, kN, 599.9999999999991, 66.66666666666656,
               17.647058823529356},
              {{kN, kN},
               {kN, kN},
               {1000.0000000000035, 1000.0000000000035},
               {kN, kN},
               {kN, kN},
               {599.9999999999991, 700.0000000000006},
               {66.66666666666656, 72.41379310344824},
               {17.647058823529356, 17.647058823529356}});
}

TEST(BIAS, WindowTwo) {
  BIAS b(2);
  b.DailyClose(10);
  EXPECT_TRUE(b.Ready());
  EXPECT_TRUE(std::isnan(b.Value()));
  EXPECT_DOUBLE_EQ(b.Next(12), (12.0 - 11) / 11 * 100);
}

TEST(DMA, ReadyBeforeItsAverageLine) {
  DMA dma(2, 3, 2);
  for (double x : {1.0, 2.0, 4.0}) dma.DailyClose(x);
  ASSERT_TRUE(dma.Ready());
  EXPECT_DOUBLE_EQ(dma.FullValue().dif, 3 - 7.0 / 3);
  EXPECT_TRUE(std::isnan(dma.FullValue().ama));
  const DMAValue live = dma.NextFull(5);  // SMA2 4.5, SMA3 11/3; AMA of 2/3 and 5/6
  EXPECT_DOUBLE_EQ(live.dif, 4.5 - 11.0 / 3);
  EXPECT_DOUBLE_EQ(live.ama, (3 - 7.0 / 3 + 4.5 - 11.0 / 3) / 2);
  EXPECT_EQ(LineValue(dma, "dma"), live.dif);
  EXPECT_EQ(LineValue(dma, "ama"), live.ama);

  DMA defaults(0, -1, 0);  // 10, 50 and 10
  for (int i = 0; i < 57; ++i) defaults.DailyClose(100 + i);
  EXPECT_FALSE(defaults.Ready());
  defaults.DailyClose(200);
  EXPECT_TRUE(defaults.Ready());
}

TEST(BBI, DefaultsReadyAfterTwentyThreeCommits) {
  BBI bbi(0, 0, -2, 0);  // 3, 6, 12 and 24
  for (int i = 0; i < 22; ++i) bbi.DailyClose(10);
  EXPECT_FALSE(bbi.Ready());
  bbi.DailyClose(10);
  EXPECT_TRUE(bbi.Ready());
  EXPECT_TRUE(std::isnan(bbi.Value()));
  EXPECT_EQ(bbi.Next(10), 10);
}

TEST(PSY, LiveValueVisibleOnlyOnceReady) {
  PSY psy(3);
  for (double x : {1.0, 2.0, 1.0}) psy.DailyClose(x);
  EXPECT_DOUBLE_EQ(psy.Next(2), 200.0 / 3);
  EXPECT_FALSE(psy.Ready());
  EXPECT_TRUE(std::isnan(psy.Value()));
  psy.DailyClose(2);
  EXPECT_DOUBLE_EQ(psy.Value(), 200.0 / 3);
}

TEST(VR, FlatAndDownVolumesOfZeroMakeItUnready) {
  VR vr(2);
  vr.DailyCloseOHLCV(10, 10, 10, 10, 0);
  vr.DailyCloseOHLCV(11, 11, 11, 11, 100);
  vr.DailyCloseOHLCV(10, 10, 10, 10, 50);
  ASSERT_TRUE(vr.Ready());
  EXPECT_EQ(vr.Value(), 200);  // (2 * 100) / (2 * 50)
  vr.DailyCloseOHLCV(11, 11, 11, 11, 80);  // steps: down 50, up 80
  EXPECT_EQ(vr.Value(), 160);
  vr.DailyCloseOHLCV(12, 12, 12, 12, 70);  // two rises: no denominator
  EXPECT_FALSE(vr.Ready());
  EXPECT_TRUE(std::isnan(vr.Value()));
  vr.DailyCloseOHLCV(12, 12, 12, 12, 30);  // up 70, flat 30: 170 / 30
  EXPECT_TRUE(vr.Ready());
  EXPECT_DOUBLE_EQ(vr.Value(), 170.0 / 30 * 100);
}

TEST(ARBR, FirstBarOnlyRecordsItsClose) {
  ARBR arbr(2);
  arbr.DailyCloseOHLCV(10, 12, 9, 11, 0);
  arbr.DailyCloseOHLCV(11, 13, 11, 12, 0);  // opens at its low
  EXPECT_FALSE(arbr.Ready());
  // The live bar covers the second bar and itself; both open at the low.
  EXPECT_TRUE(std::isnan(arbr.NextOHLCV(12, 14, 12, 13, 0)));
  arbr.DailyCloseOHLCV(12, 14, 12, 13, 0);
  ASSERT_TRUE(arbr.Ready());
  EXPECT_TRUE(std::isnan(arbr.Value()));
  // BR: highs over the previous close 2 + 2, previous close over lows 0 + 0.
  EXPECT_TRUE(std::isnan(arbr.FullValue().br));
  arbr.DailyCloseOHLCV(12.5, 13.5, 11, 12, 0);  // terms ho 1, ol 1.5, hc 0.5, cl 2
  EXPECT_DOUBLE_EQ(arbr.FullValue().ar, (2 + 1) / (0 + 1.5) * 100);
  EXPECT_DOUBLE_EQ(arbr.FullValue().br, (2 + 0.5) / (0 + 2) * 100);
  EXPECT_EQ(LineValue(arbr, "br"), arbr.FullValue().br);
}

}  // namespace
}  // namespace tamor::indicators
