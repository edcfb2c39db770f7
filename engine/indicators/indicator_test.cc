/*
 * Tests the dispatch between close-only and whole-bar indicators, the fixed-capacity windows of
 * window.h against plain models, and the JSON form of IndicatorDef. The two fake indicators append
 * each call they receive to one shared log. One ordered vector then shows which entry point
 * NextBar and DailyCloseBar reached, and with which arguments. The window tests push sequences
 * through a Ring, drop from it and copy it at set steps. They compare its contents, its LiveTail
 * views and its ForEach walks with a std::deque or with reads by index.
 */
#include "engine/indicators/indicator.h"

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/json.h"
#include "engine/indicators/indicator_def.h"
#include "engine/indicators/window.h"

namespace tamor::indicators {
namespace {

// Records what reaches it.
struct Calls {
  // Shared by both fakes, so calls across the two of them are kept in a single order.
  std::vector<std::string> log;
};

// Single-line fake: Next echoes the close it was given, so the result of NextBar shows that only
// the close reached it.
class CloseOnly final : public Indicator {
 public:
  explicit CloseOnly(Calls& c) : c_(c) {}
  void DailyClose(double x) override { c_.log.push_back("DailyClose " + std::to_string(x)); }
  double Next(double x) override {
    c_.log.push_back("Next " + std::to_string(x));
    return x;
  }
  bool Ready() const override { return true; }
  double Value() const override { return 0; }

 private:
  Calls& c_;
};

// Whole-bar fake: NextOHLCV returns the high, which differs from the close in the test bar (2
// against 4), so a result of 2 proves the five-value form was called.
class Bar5 final : public OHLCVIndicator {
 public:
  explicit Bar5(Calls& c) : c_(c) {}
  void DailyCloseOHLCV(double o, double h, double l, double c, double v) override {
    c_.log.push_back("DailyCloseOHLCV " + Args(o, h, l, c, v));
  }
  double NextOHLCV(double o, double h, double l, double c, double v) override {
    c_.log.push_back("NextOHLCV " + Args(o, h, l, c, v));
    return h;
  }
  bool Ready() const override { return true; }
  double Value() const override { return 0; }

 private:
  // Truncates each value to int so log entries read "1 2 3 4 5" instead of std::to_string's six
  // decimal places.
  static std::string Args(double o, double h, double l, double c, double v) {
    return std::to_string(int(o)) + " " + std::to_string(int(h)) + " " + std::to_string(int(l)) +
           " " + std::to_string(int(c)) + " " + std::to_string(int(v));
  }
  Calls& c_;
};

TEST(Dispatch, WholeBarTypesGetTheBarAndOthersTheClose) {
  Calls calls;
  CloseOnly close_only(calls);
  Bar5 whole(calls);
  EXPECT_FALSE(close_only.WholeBar());
  EXPECT_TRUE(whole.WholeBar());

  // For the bar 1,2,3,4,5 the close-only fake sees only the close 4 and echoes it.
  EXPECT_EQ(NextBar(close_only, 1, 2, 3, 4, 5), 4);
  DailyCloseBar(close_only, 1, 2, 3, 4, 5);
  EXPECT_EQ(NextBar(whole, 1, 2, 3, 4, 5), 2);
  DailyCloseBar(whole, 1, 2, 3, 4, 5);
  // The close-only forms of a whole-bar type: open = high = low = close, volume 0.
  EXPECT_EQ(whole.Next(7), 7);
  // A close-only call on the whole-bar fake goes through OHLCVIndicator's default, so the log
  // shows 8 in all four price slots and a volume of 0.
  whole.DailyClose(8);
  EXPECT_EQ(calls.log, (std::vector<std::string>{
                           "Next 4.000000", "DailyClose 4.000000", "NextOHLCV 1 2 3 4 5",
                           "DailyCloseOHLCV 1 2 3 4 5", "NextOHLCV 7 7 7 7 0",
                           "DailyCloseOHLCV 8 8 8 8 0"}));
}

// Copies a window out by index so windows compare as vectors; index 0 is the oldest value.
std::vector<double> Contents(const Ring& r) {
  std::vector<double> v;
  for (size_t i = 0; i < r.size(); ++i) v.push_back(r[i]);
  return v;
}
std::vector<double> Contents(const LiveTail& t) {
  std::vector<double> v;
  for (size_t i = 0; i < t.size(); ++i) v.push_back(t[i]);
  return v;
}

TEST(Window, RingKeepsTheNewestValuesOldestFirst) {
  Ring r(3);
  EXPECT_TRUE(r.empty());
  // On an empty ring, a live view holds only the live value.
  EXPECT_EQ(Contents(LiveTail(r, 9, 3)), (std::vector<double>{9}));
  for (double x : {1, 2}) r.Push(x);
  EXPECT_FALSE(r.full());
  // With two committed values and n = 3 everything fits, so the view is both values followed by
  // the live 9.
  EXPECT_EQ(Contents(LiveTail(r, 9, 3)), (std::vector<double>{1, 2, 9}));
  for (double x : {3, 4, 5}) r.Push(x);  // wraps around twice
  EXPECT_TRUE(r.full());
  EXPECT_EQ(Contents(r), (std::vector<double>{3, 4, 5}));
  EXPECT_EQ(r.Oldest(), 3);
  EXPECT_EQ(r.Newest(), 5);
  // On the full ring {3,4,5}, n = 3 keeps the newest n - 1 = 2 committed values before the live
  // one. n = 4 keeps all three, and n = 1 keeps only the live value.
  EXPECT_EQ(Contents(LiveTail(r, 9, 3)), (std::vector<double>{4, 5, 9}));
  EXPECT_EQ(Contents(LiveTail(r, 9, 4)), (std::vector<double>{3, 4, 5, 9}));
  EXPECT_EQ(Contents(LiveTail(r, 9, 1)), (std::vector<double>{9}));
  r.PopOldest();
  EXPECT_EQ(Contents(r), (std::vector<double>{4, 5}));
  r.Push(6);
  r.Push(7);
  EXPECT_EQ(Contents(r), (std::vector<double>{5, 6, 7}));

  Ring copy = r;  // a copy owns its own storage
  r.Push(8);
  EXPECT_EQ(Contents(copy), (std::vector<double>{5, 6, 7}));
  EXPECT_EQ(Contents(r), (std::vector<double>{6, 7, 8}));
}

// The storage grows with the values; drops and wrap-arounds before, during and after growth
// keep the same window as a plain queue.
TEST(Window, GrowingRingMatchesAQueue) {
  // For each capacity, the ring is checked after every push against a deque trimmed to the same
  // capacity.
  for (size_t capacity : {1u, 5u, 16u, 17u, 40u, 1000u}) {
    Ring r(capacity);
    std::deque<double> model;
    for (int i = 0; i < 300; ++i) {
      r.Push(i);
      model.push_back(i);
      if (model.size() > capacity) model.pop_front();
      if (i % 7 == 3) {  // an early drop moves the head before the storage is full
        r.PopOldest();
        model.pop_front();
      }
      ASSERT_EQ(Contents(r), std::vector<double>(model.begin(), model.end())) << capacity << " at " << i;
      // Every 50th step the ring is copied, pushed through the copy and copy-assigned back.
      // Assignment must therefore carry over the head position and the wrapped contents.
      if (i % 50 == 0) {
        Ring copy = r;
        copy.Push(-1);
        r = copy;
        model.push_back(-1);
        if (model.size() > capacity) model.pop_front();
        ASSERT_EQ(Contents(r), std::vector<double>(model.begin(), model.end())) << capacity << " copy at " << i;
      }
    }
    EXPECT_EQ(r.full(), model.size() == capacity);
  }
}

// The run-by-run walks visit exactly the values operator[] reads, in its order, for every
// sub-range of a ring and every live view, across the ring's growth and wrap: the sums and
// extremes folded through them are then the ones by index to the bit.
TEST(Window, ForEachVisitsTheIndexOrder) {
  // Reference reading: count values starting at index from, read through operator[].
  const auto by_index = [](const auto& w, size_t from, size_t count) {
    std::vector<double> out;
    for (size_t i = from; i < from + count; ++i) out.push_back(w[i]);
    return out;
  };
  for (size_t capacity : {1u, 3u, 16u, 17u, 40u}) {
    Ring r(capacity);
    for (int i = 0; i < 120; ++i) {
      r.Push(i);
      if (i % 11 == 4) r.PopOldest();
      // from runs up to size inclusive, so the empty range at the end is walked too.
      for (size_t from = 0; from <= r.size(); ++from) {
        std::vector<double> seen;
        r.ForEach(from, r.size() - from, [&](double v) { seen.push_back(v); });
        ASSERT_EQ(seen, by_index(r, from, r.size() - from)) << capacity << " at " << i << " from " << from;
      }
      // n = capacity + 1 asks for more committed values than the ring can hold.
      for (size_t n : {size_t{1}, size_t{2}, capacity, capacity + 1}) {
        const LiveTail tail(r, -1, n);
        std::vector<double> seen;
        EachValue(tail, [&](double v) { seen.push_back(v); });
        ASSERT_EQ(seen, by_index(tail, 0, tail.size())) << capacity << " at " << i << " n " << n;
      }
    }
  }
}

TEST(IndicatorDefJson, WritesAllThirteenKeysAndReadsAbsentAsZero) {
  const IndicatorDef def{.type = "MACD", .fast = 5};
  EXPECT_EQ(DumpJson(ToJson(def)),
            R"({"type":"MACD","period":0,"fast":5,"slow":0,"signal":0,"k_mult":0.0,)"
            R"("k_period":0,"d_period":0,"af_step":0.0,"af_max":0.0,"p2":0,"p3":0,)"
            R"("annual_days":0})");
  IndicatorDef read;
  // Per the expected record, keys match regardless of case and a null value leaves the field at
  // zero.
  ASSERT_TRUE(FromJson(ParseJson(R"({"TYPE":"rsi","Period":9,"k_mult":null})").value(), read));
  EXPECT_EQ(read, (IndicatorDef{.type = "rsi", .period = 9}));
  IndicatorDef bad;
  // A string where an integer is expected makes FromJson report failure.
  EXPECT_FALSE(FromJson(ParseJson(R"({"period":"9"})").value(), bad));
}

}  // namespace
}  // namespace tamor::indicators
