/*
 * Tests the line lookups of lines.h against a fake multi-line indicator and against a real SMA
 * made by Build. The fake answers LineAt(i) with 10 * (i + 1), so every expected number identifies
 * the field that was read: 10 is field 0, 20 field 1 and 30 field 2. One table of cases covers
 * each kind's names and aliases, case and white-space handling, and the fallback to the value line
 * for unknown names. Further tests cover not-ready instances, the exact key set SnapshotLines
 * writes, and how SplitIndicatorRef splits references.
 */
#include "engine/indicators/lines.h"

#include <cmath>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "engine/indicators/factory.h"

namespace tamor::indicators {
namespace {

// A multi-line instance whose record the test sets: lines i = 10 * (i + 1), Value() is the
// value line (the layout every real multi-line type follows).
class FakeLines final : public Indicator {
 public:
  // ready defaults to true. Passing false makes Ready() and Value() report not ready while LineAt
  // still returns its numbers, which shows that ReadLine and SnapshotLines do the gating.
  explicit FakeLines(LineKind kind, bool ready = true) : kind_(kind), ready_(ready) {}
  void DailyClose(double) override {}
  double Next(double) override { return Value(); }
  bool Ready() const override { return ready_; }
  // Value() is read through ValueLineOf, so each result also checks that table entry: 20 for the
  // band kinds, 30 for kDMI, 10 elsewhere.
  double Value() const override { return ready_ ? LineAt(ValueLineOf(kind_)) : kNaN; }
  LineKind Lines() const override { return kind_; }
  double LineAt(int i) const override { return 10.0 * (i + 1); }

 private:
  LineKind kind_;
  bool ready_;
};

TEST(Lines, NamesAndAliasesSelectTheirLine) {
  struct Case {
    LineKind kind;
    const char* name;
    double want;  // 10 * (field + 1)
  };
  // Unknown names fall back to the value line, which differs per kind: "foo" on kMACD gives 10,
  // "x" on kBollinger 20, "k" on kDMI 30. kStoch shares the two-field K/D table, so "j" is unknown
  // there and reads 10. "sig nal" shows that only the ends of a name are trimmed.
  const Case cases[] = {
      {LineKind::kMACD, "macd", 10},       {LineKind::kMACD, "dif", 10},
      {LineKind::kMACD, "signal", 20},     {LineKind::kMACD, "dea", 20},
      {LineKind::kMACD, "hist", 30},       {LineKind::kMACD, "histo", 30},
      {LineKind::kMACD, " Histogram ", 30}, {LineKind::kMACD, "foo", 10},
      {LineKind::kMACD, "", 10},           {LineKind::kMACD, "\t\n", 10},
      {LineKind::kBollinger, "upper", 10}, {LineKind::kBollinger, "TOP", 10},
      {LineKind::kBollinger, "middle", 20}, {LineKind::kBollinger, "mid", 20},
      {LineKind::kBollinger, "lower", 30}, {LineKind::kBollinger, "bot", 30},
      {LineKind::kBollinger, "x", 20},     {LineKind::kKeltner, "top", 10},
      {LineKind::kKeltner, "bot", 30},     {LineKind::kDonchian, "Mid", 20},
      {LineKind::kDMI, "plus_di", 10},     {LineKind::kDMI, "pdi", 10},
      {LineKind::kDMI, "minus_di", 20},    {LineKind::kDMI, "MDI", 20},
      {LineKind::kDMI, "adx", 30},         {LineKind::kDMI, "k", 30},
      {LineKind::kKDJ, "k", 10},           {LineKind::kKDJ, "perck", 10},
      {LineKind::kKDJ, "percd", 20},       {LineKind::kKDJ, "d", 20},
      {LineKind::kKDJ, "percdslow", 30},   {LineKind::kKDJ, "J", 30},
      {LineKind::kStoch, "perck", 10},     {LineKind::kStoch, "d", 20},
      {LineKind::kStoch, "j", 10},         {LineKind::kStochRSI, "percd", 20},
      {LineKind::kAroon, "up", 10},        {LineKind::kAroon, "aroon_up", 10},
      {LineKind::kAroon, "down", 20},      {LineKind::kAroon, "aroon_down", 20},
      {LineKind::kDMA, "dif", 10},         {LineKind::kDMA, "dma", 10},
      {LineKind::kDMA, "ama", 20},         {LineKind::kARBR, "ar", 10},
      {LineKind::kARBR, "br", 20},         {LineKind::kARBR, "BR ", 20},
      // Unicode white space is trimmed; the Kelvin sign lower-cases to k.
      {LineKind::kMACD, "\xC2\xA0signal\xE3\x80\x80", 20},
      {LineKind::kKDJ, "\xE2\x84\xAA", 10},
      {LineKind::kMACD, "sig nal", 10},
  };
  for (const Case& c : cases) {
    FakeLines ind(c.kind);
    EXPECT_EQ(LineValue(ind, c.name), c.want) << static_cast<int>(c.kind) << " " << c.name;
  }
}

TEST(Lines, NotReadyReadsNaNAndSingleLineTypesReadTheirValue) {
  FakeLines macd(LineKind::kMACD, false);
  // Every name, known or not, reads NaN while the instance is not ready.
  for (const char* name : {"", "macd", "hist", "foo"}) {
    EXPECT_TRUE(std::isnan(LineValue(macd, name))) << name;
  }
  // Period 1 makes SMA ready after a single close, so its value is exactly that close, 4.
  auto sma = Build({.type = "SMA", .period = 1});
  ASSERT_TRUE(sma);
  (*sma)->DailyClose(4);
  // A single-line type ignores every name, including names that are valid lines of other kinds.
  for (const char* name : {"", "upper", "macd", "k"}) EXPECT_EQ(LineValue(**sma, name), 4);
  EXPECT_EQ(ResolveLine(LineKind::kNone, "upper"), kValueSlot);
  EXPECT_EQ(LineCount(LineKind::kNone), 0);
}

TEST(Lines, SnapshotWritesOnlyTheListedKeys) {
  using Table = std::map<std::string, double>;
  struct Case {
    LineKind kind;
    Table want;  // "bb" = Value(), keys = their line (10 * (field + 1))
  };
  // Keys come from SnapshotKeys, not from the accepted names, so some accepted names such as
  // .middle, .histo or .perck never appear; only Bollinger writes .top and .bot.
  const Case cases[] = {
      {LineKind::kMACD,
       {{"bb", 10}, {"bb.macd", 10}, {"bb.dif", 10}, {"bb.signal", 20}, {"bb.dea", 20},
        {"bb.hist", 30}}},
      {LineKind::kBollinger,
       {{"bb", 20}, {"bb.upper", 10}, {"bb.top", 10}, {"bb.mid", 20}, {"bb.lower", 30},
        {"bb.bot", 30}}},
      {LineKind::kKeltner, {{"bb", 20}, {"bb.upper", 10}, {"bb.mid", 20}, {"bb.lower", 30}}},
      {LineKind::kDonchian, {{"bb", 20}, {"bb.upper", 10}, {"bb.mid", 20}, {"bb.lower", 30}}},
      {LineKind::kDMI, {{"bb", 30}, {"bb.plus_di", 10}, {"bb.minus_di", 20}, {"bb.adx", 30}}},
      {LineKind::kKDJ, {{"bb", 10}, {"bb.k", 10}, {"bb.d", 20}, {"bb.j", 30}}},
      {LineKind::kStoch, {{"bb", 10}, {"bb.k", 10}, {"bb.d", 20}}},
      {LineKind::kStochRSI, {{"bb", 10}, {"bb.k", 10}, {"bb.d", 20}}},
      {LineKind::kAroon, {{"bb", 10}, {"bb.up", 10}, {"bb.down", 20}}},
      {LineKind::kDMA, {{"bb", 10}, {"bb.dif", 10}, {"bb.dma", 10}, {"bb.ama", 20}}},
      {LineKind::kARBR, {{"bb", 10}, {"bb.ar", 10}, {"bb.br", 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    FakeLines ready(c.kind);
    Table got;
    SnapshotLines("bb", ready, got);
    EXPECT_EQ(got, c.want);

    // Not ready: the same keys, all NaN, overwriting what was there; other entries stay.
    FakeLines not_ready(c.kind, false);
    // Seeded with one key that some kinds write and one that no kind writes.
    std::unordered_map<std::string, double> table = {{"bb.upper", 1}, {"other", 2}};
    SnapshotLines("bb", not_ready, table);
    // All wanted keys are present, plus "other", plus the seeded "bb.upper" for kinds that do not
    // overwrite it: +1 when want contains it, +2 otherwise.
    EXPECT_EQ(table.size(), c.want.size() + (c.want.contains("bb.upper") ? 1 : 2));
    EXPECT_EQ(table["other"], 2);
    for (const auto& [key, v] : c.want) EXPECT_TRUE(std::isnan(table[key])) << key;
  }
  // A single-line type writes its name alone.
  auto sma = Build({.type = "SMA", .period = 1});
  ASSERT_TRUE(sma);
  (*sma)->DailyClose(4);
  Table got;
  SnapshotLines("sma_1", **sma, got);
  // Exactly one entry, because SnapshotKeys is empty for kNone.
  EXPECT_EQ(got, (Table{{"sma_1", 4}}));
}

TEST(Lines, SplitIndicatorRef) {
  struct Case {
    const char* ref;
    const char* id;
    const char* line;
  };
  // A leading dot keeps the whole text as the id, and a trailing dot gives an empty line. Only the
  // first dot splits, and the part after it is not trimmed again (" b"). Blank or white-space-only
  // text gives two empty parts, and the outer trim also removes non-ASCII white space.
  for (const Case& c : {Case{"  macd_1.signal ", "macd_1", "signal"},
                        Case{"rsi_1", "rsi_1", ""},
                        Case{".signal", ".signal", ""},
                        Case{"macd_1.", "macd_1", ""},
                        Case{"a.b.c", "a", "b.c"},
                        Case{"a. b", "a", " b"},
                        Case{"", "", ""},
                        Case{" \t ", "", ""},
                        Case{"\xC2\xA0x.y\xE2\x80\x83", "x", "y"}}) {
    const IndicatorRef r = SplitIndicatorRef(c.ref);
    EXPECT_EQ(r.id, c.id) << c.ref;
    EXPECT_EQ(r.line, c.line) << c.ref;
  }
}

}  // namespace
}  // namespace tamor::indicators
