/*
 * Tests the walk-forward analysis from the bottom up: month arithmetic and window cutting first,
 * then the summary rules (overfit test, medians, stability) on hand-built window results, then
 * whole runs. Whole runs go through RunWalkForward with FakeRuns, which answers each run from a
 * table instead of a backtest and logs every call in order, so a test can assert exactly which
 * periods and combinations were tried and in what sequence. FixedSeed hands the same seed to every
 * run, so random and bayesian candidate picks repeat. The last test drives ParamLabRunner::RunWFO
 * over an in-memory market store, so real fills and commission reach the window figures.
 */
#include "engine/backtest/walk_forward.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/common/gofmt.h"
#include "engine/testing/memory_market_store.h"

// Dates, medians and stability scores below were worked out by hand (python3 as the
// calculator); the returns of the engine test from the fill prices and the commission.

namespace tamor::backtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// kInf stands for the out-of-sample score of a period without trades; kNaN is only used as an
// in-sample score, to show that non-finite in-sample scores never mark a window as overfitted.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// D gives midnight UTC of a YYYY-MM-DD literal, and K prints a time with its clock part so the
// tests can see that AddMonths always lands on midnight.
SysSeconds D(std::string_view ymd) { return *ParseDateUTC(ymd); }
std::string K(SysSeconds t) { return FormatInZone(t, TimeZone::UTC(), "%Y-%m-%dT%H:%M:%S"); }

// On text that does not parse, J records a test failure naming the text and returns an empty Json,
// so the test carries on.
Json J(std::string_view text) {
  auto j = ParseJson(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j.value_or(Json());
}

TEST(WFOWindows, MonthArithmetic) {
  struct Case {
    const char* from;
    int64_t months;
    const char* want;
  } cases[] = {
      {"2020-01-31", 1, "2020-02-29"}, {"2021-01-31", 1, "2021-02-28"}, {"2020-11-15", 3, "2021-02-15"},
      {"2020-12-31", 1, "2021-01-31"}, {"2020-12-31", 12, "2021-12-31"}, {"2019-08-31", 6, "2020-02-29"},
      {"2020-05-20", 0, "2020-05-20"}, {"2020-11-30", 14, "2022-01-30"}, {"2020-03-31", 11, "2021-02-28"},
      {"2020-01-15", -3, "2020-01-15"}, {"9999-06-01", 12, "10000-01-01"},
      {"2020-01-01", std::numeric_limits<int64_t>::max(), "10000-01-01"},
  };
  for (const Case& c : cases) {
    // Worked cases: 2019-08-31 plus 6 months is 2020-02-31, which is held to 2020-02-29 because
    // 2020 is a leap year; 2020-11-30 plus 14 crosses a year into 2022-01-30; -3 months counts as
    // 0; adding int64 max months is held at 10000-01-01 rather than overflowing.
    EXPECT_EQ(K(AddMonths(D(c.from), c.months)), std::string(c.want) + "T00:00:00") << c.from << " + " << c.months;
  }
  // The time of day is dropped.
  EXPECT_EQ(AddMonths(D("2020-01-15") + std::chrono::hours(13), 1), D("2020-02-15"));

  EXPECT_EQ(DaysInMonth(2020, 2), 29);
  EXPECT_EQ(DaysInMonth(2021, 2), 28);
  // The century rule: 1900 divides by 100 but not 400, so February has 28 days; 2000 divides by
  // 400 and has 29.
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(2021, 4), 30);
  EXPECT_EQ(DaysInMonth(2021, 12), 31);
}

// Turns each window into its four date keys joined by spaces, so ElementsAre can compare whole
// windows as strings.
std::vector<std::string> Windows(const std::vector<WFOWindow>& ws) {
  std::vector<std::string> out;
  for (const WFOWindow& w : ws) {
    out.push_back(fmt::format("{} {} {} {}", UTCDateKey(w.in_start), UTCDateKey(w.in_end), UTCDateKey(w.out_start),
                              UTCDateKey(w.out_end)));
  }
  return out;
}

TEST(WFOWindows, Generation) {
  // 12 months in and 3 out from 2020-01-01 give in-sample to 2021-01-01 and out-of-sample
  // 2021-01-02..2021-04-01; the cursor moves 3 months each time, and a fourth window from
  // 2020-10-01 would end on 2022-01-01, past 2021-12-31.
  EXPECT_THAT(Windows(GenerateWFOWindows(D("2020-01-01"), D("2021-12-31"), 12, 3, 3)),
              ElementsAre("2020-01-01 2021-01-01 2021-01-02 2021-04-01", "2020-04-01 2021-04-01 2021-04-02 2021-07-01",
                          "2020-07-01 2021-07-01 2021-07-02 2021-10-01"));
  // An out-of-sample end equal to the end is accepted.
  EXPECT_EQ(GenerateWFOWindows(D("2020-01-01"), D("2021-04-01"), 12, 3, 3).size(), 1u);
  // One day short: the first out-of-sample end, 2021-04-01, is after 2021-03-31, so not even one
  // window fits.
  EXPECT_TRUE(GenerateWFOWindows(D("2020-01-01"), D("2021-03-31"), 12, 3, 3).empty());
  // A start on the 31st drifts with the month ends.
  EXPECT_THAT(Windows(GenerateWFOWindows(D("2020-01-31"), D("2021-01-31"), 1, 1, 3)),
              ElementsAre("2020-01-31 2020-02-29 2020-03-01 2020-03-29", "2020-04-30 2020-05-30 2020-05-31 2020-06-30",
                          "2020-07-30 2020-08-30 2020-08-31 2020-09-30", "2020-10-30 2020-11-30 2020-12-01 2020-12-30"));
  // A step of 0 takes the out-of-sample months; with none of those either the cursor could
  // never move.
  EXPECT_THAT(Windows(GenerateWFOWindows(D("2020-01-01"), D("2020-12-31"), 6, 2, 0)),
              ElementsAre("2020-01-01 2020-07-01 2020-07-02 2020-09-01", "2020-03-01 2020-09-01 2020-09-02 2020-11-01"));
  // With step 0 falling back to 0 out-of-sample months, the cursor would stay at 2020-01-01 for
  // ever, so no window is made.
  EXPECT_TRUE(GenerateWFOWindows(D("2020-01-01"), D("2020-12-31"), 0, 0, 0).empty());
}

// Fills only the fields the summary and the overfit rule read; the date strings and in_return keep
// their defaults.
WFOWindowResult W(int64_t window, double out_return, double sharpe, double mdd, double win,
                  std::optional<double> in_metric, double out_metric, ParamCombo params = {}) {
  return WFOWindowResult{.window = window, .best_params = std::move(params), .in_metric = in_metric,
                         .out_return = out_return, .out_metric = out_metric, .out_sharpe = sharpe,
                         .out_max_drawdown = mdd, .out_win_rate = win};
}

TEST(WFOSummary, OverfitRule) {
  // Threshold for a positive score: 10 - 0.7 x 10 = 3, so 2.9 counts and 3.0 does not, since the
  // rule needs strictly below. An in-sample score of 0, NaN, -inf or none never counts, even
  // against -inf out of sample.
  struct Case {
    std::optional<double> in;
    double out;
    bool want;
  } cases[] = {
      {10, 2.9, true}, {10, 3.0, false}, {5, -kInf, true}, {10, 20, false},
      // A negative in-sample score (max_drawdown, a losing window) is held to in - 0.7 x |in|:
      // -10 - 7 = -17. A better score out of sample (-5) is no sign of overfitting; -20 is.
      {-10, -5, false}, {-10, -17, false}, {-10, -17.5, true}, {-10, -20, true}, {-10, -kInf, true},
      {0, -1, false}, {kNaN, -1, false}, {-kInf, -kInf, false}, {std::nullopt, -kInf, false},
  };
  for (const Case& c : cases) {
    // A missing in-sample score prints as -1 only in the failure message.
    EXPECT_EQ(IsOverfitWindow(W(1, 0, 0, 0, 0, c.in, c.out)), c.want) << c.in.value_or(-1) << " " << c.out;
  }
}

TEST(WFOSummary, MediansAndStability) {
  struct Median {
    std::vector<ParamCombo> tables;
    ParamCombo want;
  } medians[] = {
      {{{{"p", 10}}, {{"p", 20}}, {{"p", 30}}}, {{"p", 20}}},
      {{{{"p", 10}}, {{"p", 20}}}, {{"p", 15}}},
      {{{{"p", 0.1}}, {{"p", 0.2}}}, {{"p", 0.15}}},  // (0.1 + 0.2) / 2 to 6 decimals
      {{{{"p", 3}}, {{"p", 1}, {"q", 4}}, {{"p", 2}}}, {{"p", 2}, {"q", 4}}},
  };
  // In the last case q is held by one table, so its median is that table's 4; p's values 3, 1, 2
  // sort to 1, 2, 3 with median 2.
  for (const Median& m : medians) EXPECT_EQ(CalcRecommendedParams(m.tables), m.want);

  // EXPECT_EQ compares these doubles exactly, so each expected value is the already-rounded score.
  // First case: mean 20, population sigma sqrt(200 / 3) = 8.165, and 1 - 8.165 / 20 = 0.5918,
  // rounded to 0.592.
  struct Stability {
    std::vector<ParamCombo> tables;
    double want;
  } stabilities[] = {
      {{{{"p", 10}}, {{"p", 20}}, {{"p", 30}}}, 0.592},           // sigma 8.165, mean 20
      {{{{"p", 10}}, {{"p", 10}}}, 1},                             // sigma 0
      {{{{"p", 0}}, {{"p", 0}}}, 1},                               // mean 0: passed over, none left
      {{{{"p", 10}, {"q", 1}}, {{"p", 20}, {"q", 1}}}, 0.833},     // (2/3 + 1) / 2
      {{{{"p", 1}}, {{"p", 100}}}, 0.02},                          // 1 - 49.5 / 50.5
      {{{{"p", 1}}, {{"p", -3}}}, 0},                              // 1 - 2 / 1 clamps to 0
      {{{{"p", 1}, {"q", 5}}, {{"p", 1}}}, 1},                     // q sits in one table only
  };
  for (const Stability& s : stabilities) EXPECT_EQ(CalcParamStability(s.tables), s.want);
}

TEST(WFOSummary, Aggregate) {
  const std::vector<WFOWindowResult> results = {
      W(1, 5, 1, 4, 50, 10, 2.9, {{"p", 10}, {"q", 1}}),
      W(3, -2, -0.5, 8, 25, 10, 3.0, {{"p", 20}, {"q", 1}}),
      W(4, 0, 0, 0, 0, -10, -5, {{"p", 30}}),
      W(6, 3, 2, 6, 75, 5, -kInf),
      W(7, 1, 0.5, 2, 100, std::nullopt, -kInf),
  };
  const WFOSummary s = AggregateWFOResults(results);
  EXPECT_EQ(s.windows, 5);
  // Out-of-sample returns 5, -2, 0, 3, 1 add to 7, and 7 / 5 = 1.4; the window numbers 1, 3, 4, 6,
  // 7 have gaps, and the means are over the results given, not over the numbers.
  EXPECT_DOUBLE_EQ(s.avg_out_return, 1.4);
  EXPECT_DOUBLE_EQ(s.avg_out_sharpe, 0.6);
  // Drawdowns 4 + 8 + 0 + 6 + 2 = 20 give 4; win rates 50 + 25 + 0 + 75 + 100 = 250 give 50;
  // Sharpe ratios 1 - 0.5 + 0 + 2 + 0.5 = 3 give 0.6.
  EXPECT_DOUBLE_EQ(s.avg_out_max_drawdown, 4);
  EXPECT_DOUBLE_EQ(s.avg_out_win_rate, 50);
  // Only 5, 3 and 1 are above 0; the window with return 0 is not positive.
  EXPECT_EQ(s.positive_windows, 3);
  EXPECT_DOUBLE_EQ(s.positive_ratio, 0.6);
  // Window 1 has 2.9 < 3, and window 6 has -inf against 5. Window 4 (-5 against -10) scores better
  // out of sample, and window 7 has no in-sample score.
  EXPECT_THAT(s.overfit_windows, ElementsAre(1, 6));
  EXPECT_DOUBLE_EQ(s.overfit_ratio, 0.4);
  // Windows 6 and 7 have empty params and are left out: p over windows 1, 3, 4 is 10, 20, 30 with
  // median 20, and q, held by two tables, is 1.
  EXPECT_EQ(s.recommended_params, (ParamCombo{{"p", 20}, {"q", 1}}));
  EXPECT_EQ(s.stability_score, 0.796);  // (0.591752 + 1) / 2

  // One table: a recommendation without a stability score; none: neither, and no overfit list.
  const WFOSummary one = AggregateWFOResults({W(1, 1, 0, 0, 0, std::nullopt, 1, {{"p", 7}}), W(2, 1, 0, 0, 0, {}, 1)});
  // Only window 1 has parameters, so the median of one table is p = 7, and a stability score needs
  // at least two tables.
  EXPECT_EQ(one.recommended_params, (ParamCombo{{"p", 7}}));
  EXPECT_FALSE(one.stability_score);
  // A lone window without parameters and with no in-sample score: no overfit window, so the empty
  // list is written as null, and the two optional fields are left out entirely.
  const OJson j = ToJson(AggregateWFOResults({W(1, 1, 0, 0, 0, std::nullopt, 1)}));
  EXPECT_TRUE(j["overfit_windows"].is_null());
  EXPECT_FALSE(j.contains("stability_score"));
  EXPECT_FALSE(j.contains("recommended_params"));
  // An absent in_metric drops the key, while an -inf out_metric stays in the object and DumpJson
  // writes it as null.
  const OJson w = ToJson(W(2, 1, 0, 0, 0, std::nullopt, -kInf));
  EXPECT_FALSE(w.contains("in_metric"));
  EXPECT_EQ(DumpJson(w["out_metric"]), "null");
}

// ---- The run over a fake backtest --------------------------------------------------------------

// Answers runs from a table keyed by "start_date params" and logs every run as
// "start_date..end_date params".
struct FakeRuns {
  // Keyed by "start_date params"; a key that is missing answers with a default record, which has
  // no trades.
  std::map<std::string, Result<ParamComboRecord>> answers;
  std::vector<std::string> log;

  // Writes "k=v" pairs with FormatG in the combo's own iteration order, separated by single
  // spaces; a null or empty combo gives "-", which is how a run of the document as written shows
  // in the log and in the keys.
  static std::string Params(const ParamCombo* c) {
    std::string s;
    if (c != nullptr) {
      for (const auto& [k, v] : *c) s += fmt::format("{}={} ", k, FormatG(v));
    }
    return s.empty() ? "-" : s.substr(0, s.size() - 1);
  }
  // The Sharpe ratio is ret / 10, so a test can tell it apart from the return; insert_or_assign
  // lets a later answer replace an earlier one for the same key.
  void Answer(const std::string& start, const std::string& params, double ret, int64_t trades = 1) {
    answers.insert_or_assign(start + " " + params,
                             ParamComboRecord{.total_return = ret, .sharpe = ret / 10, .max_drawdown = 1,
                                              .win_rate = 50, .total_trades = trades});
  }
  // Stores a failed result, so every run of that key reports "no bars".
  void Refuse(const std::string& start, const std::string& params) {
    answers.insert_or_assign(start + " " + params, Result<ParamComboRecord>(Fail("no bars")));
  }
  // The function captures this, so the FakeRuns must outlive the run. It logs before the lookup,
  // so failed and tradeless runs appear in the log too, and it copies the record and sets params
  // to the combo, so a result carries the tested combination.
  WFOComboRunFn Fn() {
    return [this](const ParamCombo* c, const ParamLabScanRequest& r) -> Result<ParamComboRecord> {
      log.push_back(r.start_date + ".." + r.end_date + " " + Params(c));
      auto it = answers.find(r.start_date + " " + Params(c));
      if (it == answers.end()) return ParamComboRecord{};  // no trades
      if (!it->second) return it->second;
      ParamComboRecord rec = *it->second;
      if (c != nullptr) rec.params = *c;
      return rec;
    };
  }
};

// Returns the same seed on every call, so candidate choice in random and bayesian modes repeats
// from run to run.
std::function<uint64_t()> FixedSeed() {
  return [] { return uint64_t{3}; };
}

// Three windows of two months in-sample and two out: 2020-01-01, -03-01 and -05-01.
WFORunRequest ThreeWindows() {
  WFORunRequest req;
  req.start_date = "2020-01-01";
  req.end_date = "2020-09-01";
  req.in_sample_months = 2;
  req.out_sample_months = 2;
  // An empty components object is enough to pass the editor-form check; the fake runs never read
  // the strategy.
  req.sdl_strategy = J(R"({"components": {}})");
  return req;
}

TEST(WalkForward, GridOptimisesSkipsAndNumbers) {
  WFORunRequest req = ThreeWindows();
  req.search_mode = "grid";
  // From 1 to 3 in steps of 1: p = 1, 2 and 3, all tried in each window.
  req.param_ranges = {{"p", {1, 3, 1}}};
  FakeRuns fake;
  // Window 1: p = 2 wins with 8 over 5, and p = 3 fails; the window's out-of-sample run is keyed
  // 2020-03-02, the day after in_end 2020-03-01.
  fake.Answer("2020-01-01", "p=1", 5);
  fake.Answer("2020-01-01", "p=2", 8);
  fake.Refuse("2020-01-01", "p=3");
  fake.Answer("2020-03-02", "p=2", 2);
  // Window 2 finds nothing that trades and is skipped. Window 3 ties p=1 and p=2; the first
  // stays.
  fake.Answer("2020-05-01", "p=1", 3);
  // Window 3: the tie at 3 keeps p = 1, the earlier candidate, and its out-of-sample period starts
  // 2020-07-02.
  fake.Answer("2020-05-01", "p=2", 3);
  fake.Answer("2020-05-01", "p=3", 1);
  fake.Answer("2020-07-02", "p=1", 4);
  std::vector<std::pair<int64_t, int64_t>> progress;
  // Progress is called only for windows that gave a result, with the window's own number and the
  // total of 3, so window 2 never reports.
  auto r = RunWalkForward(
      Context::Background(),
      [&](int64_t i, int64_t n, const WFOWindowResult& w) {
        EXPECT_EQ(w.window, i);
        progress.emplace_back(i, n);
      },
      req, fake.Fn(), FixedSeed());
  ASSERT_TRUE(r) << r.error().message();

  // Each window runs all its in-sample candidates before its single out-of-sample run; window 2
  // stops after its three tradeless in-sample runs, with no out-of-sample run.
  EXPECT_THAT(fake.log, ElementsAre("2020-01-01..2020-03-01 p=1", "2020-01-01..2020-03-01 p=2",
                                    "2020-01-01..2020-03-01 p=3", "2020-03-02..2020-05-01 p=2",
                                    "2020-03-01..2020-05-01 p=1", "2020-03-01..2020-05-01 p=2",
                                    "2020-03-01..2020-05-01 p=3", "2020-05-01..2020-07-01 p=1",
                                    "2020-05-01..2020-07-01 p=2", "2020-05-01..2020-07-01 p=3",
                                    "2020-07-02..2020-09-01 p=1"));
  ASSERT_EQ(r->windows.size(), 2u);
  const WFOWindowResult& w1 = r->windows[0];
  EXPECT_EQ(w1.window, 1);
  EXPECT_EQ(w1.in_start, "2020-01-01");
  EXPECT_EQ(w1.out_end, "2020-05-01");
  // in_metric equals in_return here, so with metric unset the score is the total return; the
  // fake's Sharpe ratio 2 / 10 shows the out-of-sample record is the one from 2020-03-02.
  EXPECT_EQ(w1.best_params, (ParamCombo{{"p", 2}}));
  EXPECT_EQ(w1.in_return, 8);
  EXPECT_EQ(w1.in_metric, 8);
  EXPECT_EQ(w1.out_return, 2);
  EXPECT_EQ(w1.out_metric, 2);
  EXPECT_DOUBLE_EQ(w1.out_sharpe, 0.2);
  EXPECT_EQ(r->windows[1].window, 3);
  EXPECT_EQ(r->windows[1].best_params, (ParamCombo{{"p", 1}}));
  EXPECT_THAT(progress, ElementsAre(std::pair<int64_t, int64_t>{1, 3}, std::pair<int64_t, int64_t>{3, 3}));

  EXPECT_EQ(r->summary.windows, 2);
  EXPECT_THAT(r->summary.overfit_windows, ElementsAre(1));  // 2 < 0.3 x 8
  // p is 2 and 1, so the even count takes their mean, 1.5; stability uses mean 1.5 and population
  // sigma 0.5.
  EXPECT_EQ(r->summary.recommended_params, (ParamCombo{{"p", 1.5}}));
  EXPECT_EQ(r->summary.stability_score, 0.667);  // 1 - 0.5 / 1.5
}

TEST(WalkForward, WithoutOptimisation) {
  // Each case is run over a single window; log lists the runs of that window in order.
  struct Case {
    const char* name;
    ParamRanges ranges;
    ParamCombo best;
    std::vector<std::string> log;  // runs of the first window
    bool in_sample;                // whether the window carries in-sample figures
  } cases[] = {
      {"as written", {}, {}, {"2020-03-02..2020-05-01 -"}, false},
      {"given params", {}, {{"p", 7}}, {"2020-01-01..2020-03-01 p=7", "2020-03-02..2020-05-01 p=7"}, true},
      // Over the grid limit nothing is optimised and the given parameters go out of sample.
      {"over the limit", {{"p", {1, 50, 1}}, {"q", {1, 50, 1}}}, {{"p", 7}}, {"2020-03-02..2020-05-01 p=7"}, false},
  };
  for (const Case& c : cases) {
    WFORunRequest req = ThreeWindows();
    // 2020-01-01 to 2020-05-01 holds exactly one window of 2 + 2 months.
    req.end_date = "2020-05-01";  // one window
    req.param_ranges = c.ranges;
    req.best_params = c.best;
    FakeRuns fake;
    fake.Answer("2020-01-01", "p=7", 6);
    fake.Answer("2020-03-02", "p=7", 1);
    auto r = RunWalkForward(Context::Background(), nullptr, req, fake.Fn(), FixedSeed());
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(fake.log, c.log) << c.name;
    ASSERT_EQ(r->windows.size(), 1u);
    EXPECT_EQ(r->windows[0].best_params, c.best) << c.name;
    EXPECT_EQ(r->windows[0].in_return.has_value(), c.in_sample) << c.name;
    EXPECT_EQ(r->windows[0].in_metric.has_value(), c.in_sample) << c.name;
    // A recommendation needs non-empty parameters in at least one window, which only the given
    // params provide.
    EXPECT_EQ(r->summary.recommended_params.has_value(), !c.best.empty()) << c.name;
  }

  // A failing in-sample run of given parameters leaves the figures out but keeps the window.
  WFORunRequest req = ThreeWindows();
  req.end_date = "2020-05-01";
  req.best_params = {{"p", 7}};
  FakeRuns fake;
  // The in-sample run fails, and the out-of-sample key 2020-03-02 p=7 has no answer, so the
  // default record with no trades is used.
  fake.Refuse("2020-01-01", "p=7");
  auto r = RunWalkForward(Context::Background(), nullptr, req, fake.Fn(), FixedSeed());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->windows[0].in_return);
  EXPECT_EQ(r->windows[0].out_metric, -kInf);  // the fake's default record made no trade
}

TEST(WalkForward, RandomAndBayesianModes) {
  // Random is the default mode: wfo_trials distinct candidates per window.
  WFORunRequest req = ThreeWindows();
  // Six candidates in the range; wfo_trials = 2 picks two of them per window.
  req.param_ranges = {{"p", {1, 6, 1}}};
  req.wfo_trials = 2;
  FakeRuns fake;
  for (const char* start : {"2020-01-01", "2020-03-01", "2020-05-01"}) {
    // The answer equals p, so any candidate trades and every window gives a result.
    for (int p = 1; p <= 6; ++p) fake.Answer(start, fmt::format("p={}", p), p);
  }
  auto r = RunWalkForward(Context::Background(), nullptr, req, fake.Fn(), FixedSeed());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(fake.log.size(), 9u);  // 2 in-sample + 1 out-of-sample run per window
  // The first two in-sample runs of window 1 use different candidates.
  EXPECT_NE(fake.log[0], fake.log[1]);

  // Bayesian: window 1 trades nowhere and is skipped; the others search, then run their best
  // once more in sample.
  req.search_mode = "bayesian";
  // Three trials per window. Nothing is answered for 2020-01-01, so window 1 finds no trading
  // candidate and gets no out-of-sample run.
  req.wfo_trials = 3;
  FakeRuns bayes;
  for (const char* start : {"2020-03-01", "2020-05-01"}) {
    for (int p = 1; p <= 6; ++p) bayes.Answer(start, fmt::format("p={}", p), 10 * p);
  }
  r = RunWalkForward(Context::Background(), nullptr, req, bayes.Fn(), FixedSeed());
  ASSERT_TRUE(r) << r.error().message();
  // Window 1 makes its 3 trials only; windows 2 and 3 each make 3 trials, one more in-sample run
  // of the best, and one out-of-sample run: 3 + 2 x 5 = 13.
  EXPECT_EQ(bayes.log.size(), 3u + 2 * (3 + 1 + 1));
  ASSERT_EQ(r->windows.size(), 2u);
  EXPECT_EQ(r->windows[0].window, 2);
  // The answers are 10 x p, so the in-sample score must be the one for the chosen p.
  EXPECT_EQ(r->windows[0].in_metric, 10 * r->windows[0].best_params.at("p"));
  // Log entries 0 to 2 are window 1 and 3 to 5 are window 2's trials, so entry 6 is its repeat run
  // of the best combination.
  EXPECT_EQ(bayes.log[6], "2020-03-01..2020-05-01 " + FakeRuns::Params(&r->windows[0].best_params));
}

TEST(WalkForward, FailuresAndCancellation) {
  const auto run_with = [](WFORunRequest req) {
    FakeRuns fake;
    return RunWalkForward(Context::Background(), nullptr, req, fake.Fn(), FixedSeed());
  };
  WFORunRequest req = ThreeWindows();
  // Month 13 fails the date parse, before any run.
  req.start_date = "2020-13-01";
  EXPECT_EQ(run_with(req).error().message(), "invalid start_date");
  req = ThreeWindows();
  // Only the YYYY-MM-DD form parses; slashes are refused.
  req.end_date = "2020/09/01";
  EXPECT_EQ(run_with(req).error().message(), "invalid end_date");

  // The defaults: 12 months in, 3 out.
  req = ThreeWindows();
  // 0 and -1 fall back to 12 and 3 months: from 2020-01-01 the first out-of-sample period ends
  // 2021-04-01, so 2021-03-31 gives no window and 2021-04-01 gives one.
  req.in_sample_months = 0;
  req.out_sample_months = -1;
  req.end_date = "2021-03-31";
  EXPECT_EQ(run_with(req).error().message(), "insufficient date range for WFO");
  req.end_date = "2021-04-01";
  auto one = run_with(req);
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->windows.size(), 1u);

  req = ThreeWindows();
  // An object without "components" is refused by the editor-form check; only part of the message
  // is matched.
  req.sdl_strategy = J(R"({"name": "engine form"})");
  EXPECT_THAT(run_with(req).error().message(), HasSubstr("editor form"));

  req = ThreeWindows();
  FakeRuns refusing;
  // With no ranges or params each window runs the document once, keyed "-", at its out-of-sample
  // start; all three are refused.
  for (const char* start : {"2020-03-02", "2020-05-02", "2020-07-02"}) refusing.Refuse(start, "-");
  EXPECT_EQ(RunWalkForward(Context::Background(), nullptr, req, refusing.Fn(), FixedSeed()).error().message(),
            "all WFO windows failed out-of-sample validation");

  // Cancelled after the first window: what was found so far comes back.
  Context ctx = Context::Background().WithCancel();
  FakeRuns fake;
  auto r = RunWalkForward(
      ctx, [&](int64_t, int64_t, const WFOWindowResult&) { ctx.Cancel(); }, ThreeWindows(), fake.Fn(), FixedSeed());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->windows.size(), 1u);
  // With nothing to optimise, window 1 needed only its one out-of-sample run, so the log holds one
  // entry.
  EXPECT_EQ(fake.log.size(), 1u);
}

TEST(WalkForward, RequestJson) {
  WFORunRequest req;
  // Keys of the base request (start_date, metric) are read as well as the walk-forward ones, and
  // "OUT_SAMPLE_MONTHS" matches case-insensitively.
  ASSERT_TRUE(FromJson(J(R"({"start_date": "2020-01-01", "best_params": {"sma.period": 20},
    "in_sample_months": 6, "OUT_SAMPLE_MONTHS": 2, "wfo_trials": 5, "metric": "sharpe"})"),
                       req));
  EXPECT_EQ(req.start_date, "2020-01-01");
  EXPECT_EQ(req.metric, "sharpe");
  EXPECT_EQ(req.best_params, (ParamCombo{{"sma.period", 20}}));
  EXPECT_EQ(req.in_sample_months, 6);
  EXPECT_EQ(req.out_sample_months, 2);
  EXPECT_EQ(req.wfo_trials, 5);
  // A parameter value that is not a number fails the whole decode.
  EXPECT_FALSE(FromJson(J(R"({"best_params": {"p": "x"}})"), req));
}

// ---- The run over the portfolio engine ----------------------------------------------------------

TEST(WalkForward, OverThePortfolioEngine) {
  // Symbol A, flat bars at 10 + 0.1 x day from 2024-01-01 (day 0). Entry when the volume equals
  // buy.right, exit when it is 9: in sample volume 1 on day 9, 2 on day 19, 9 on day 24; out
  // of sample 1 on day 40, 2 on day 45, 9 on day 50.
  testing::MemoryMarketStore store;
  // Every day not listed has volume 1000, which matches neither condition, so only these days can
  // signal.
  const std::map<int, double> volumes = {{9, 1}, {19, 2}, {24, 9}, {40, 1}, {45, 2}, {50, 9}};
  std::vector<data::Bar> bars;
  for (int d = 0; d <= 60; ++d) {
    const double px = 10 + 0.1 * d;
    const auto v = volumes.find(d);
    // Open, high, low and close are equal, so a fill gets the day's price whatever part of the bar
    // it uses.
    bars.push_back(data::Bar{.market_id = 3, .symbol = "A", .time = D("2024-01-01") + std::chrono::days(d),
                             .open = px, .high = px, .low = px, .close = px,
                             .volume = v == volumes.end() ? 1000 : v->second, .amount = 1e6, .adj_factor = 1});
  }
  store.AddBars(data::BarKind::kDaily, bars);

  // One month in and one out over 2024-01-01..2024-03-01: in-sample to 2024-02-01 (day 31) and
  // out-of-sample from 2024-02-02 (day 32) to 2024-03-01 (day 60), the last bar.
  WFORunRequest req;
  req.market_id = 3;
  req.symbols = {"A"};
  req.start_date = "2024-01-01";
  req.end_date = "2024-03-01";
  req.commission = 0.001;
  req.search_mode = "grid";
  req.in_sample_months = 1;
  req.out_sample_months = 1;
  req.param_ranges = {{"buy.right", {1, 2, 1}}};
  req.sdl_strategy = J(R"({"components": {
    "conditions": [
      {"id": "buy", "type": "compare", "parameters": {"left": "volume", "op": "==", "right": "5"}},
      {"id": "sell", "type": "compare", "parameters": {"left": "volume", "op": "==", "right": "9"}}],
    "signals": {"entry": {"id": "e", "parameters": {"trigger_condition": "buy"}},
                "exit": {"id": "x", "parameters": {"trigger_condition": "sell"}}},
    "position_strategies": [{"id": "pos", "type": "fixed_position", "parameters": {"size": 50}}]}})");

  ParamLabRunner lab(store);
  // A null progress callback is passed, so no window is reported while the run goes on.
  auto r = lab.RunWFO(Context::Background(), nullptr, req);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->windows.size(), 1u);
  const WFOWindowResult& w = r->windows[0];
  EXPECT_EQ(w.in_start, "2024-01-01");
  EXPECT_EQ(w.out_end, "2024-03-01");
  // buy.right 1 buys at 11.0 (day 10) and sells at 12.5 (day 25); 2 buys later at 12.0.
  EXPECT_EQ(w.best_params, (ParamCombo{{"buy.right", 1}}));
  // Half the cash, 0.1 % commission a side: 0.5 x (sell / buy x 0.999 / 1.001 - 1) x 100.
  ASSERT_TRUE(w.in_return);
  // 12.5 / 11.0 = 1.13636; times 0.999 / 1.001 gives 1.13409, a gain of 13.409 % on the half
  // invested, so 6.7047 % on the account.
  EXPECT_NEAR(*w.in_return, 6.70465897738625, 1e-9);
  EXPECT_EQ(w.in_metric, w.in_return);
  // Out of sample it buys at 14.1 (day 41) and sells at 15.1 (day 51).
  EXPECT_NEAR(w.out_return, 3.439114077411956, 1e-9);
  // 15.1 / 14.1 = 1.070922, times 0.998002 is 1.068782, and half of 6.878 % is 3.439 %.
  EXPECT_EQ(w.out_metric, w.out_return);
  EXPECT_EQ(w.out_win_rate, 100);
  // 3.439 is above 0.3 x 6.705 = 2.011, so the window is not overfitted.
  EXPECT_TRUE(r->summary.overfit_windows.empty());
  EXPECT_EQ(r->summary.positive_windows, 1);
  EXPECT_EQ(r->summary.recommended_params, (ParamCombo{{"buy.right", 1}}));
}

}  // namespace
}  // namespace tamor::backtest
