/*
 * Tests the parameter sweep, its scoring, the mining run and the ranking packer. Case tables drive
 * SweepSDL and ScoreBacktest directly. FakeRuns stands in for the backtest tool: it maps each
 * variant's period to a canned answer and records the order of calls. That lets the RunMineCtx
 * tests check trial order, the chosen best document, the progress reports and the ranking text
 * that PackMine builds from the trial records.
 */
#include "engine/ai/agent/sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace tamor::ai::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

Json J(const char* text) { return Json::parse(text); }

// An editor-form document with the given indicators.
Json EditorDoc(const char* indicators) {
  // The indicators sit under /components/indicators, which is where the editor pointers in the
  // cases below point.
  return Json{{"strategy_name", "s"}, {"components", {{"indicators", J(indicators)}, {"conditions", Json::array()}}}};
}

// Reduces a sweep to its labels, so the whole result can be checked in one expectation.
std::vector<std::string> Labels(const std::vector<MineVariant>& vs) {
  std::vector<std::string> out;
  for (const auto& v : vs) out.push_back(v.label);
  return out;
}

TEST(SweepSDL, NeighboursOfTheFirstPeriodLikeParameter) {
  struct Case {
    std::string name;
    Json doc;
    std::vector<std::string> labels;
    std::vector<double> values;
    Json::json_pointer where;
  };
  const Json::json_pointer editor("/components/indicators/0/parameters/period");
  // Worked steps: at 20, s is 5, which gives 15, 25 and 10 (n=4 stops before 30). At 5, s is 2,
  // which gives 3, 7, 1 and 9; 1 is below 2 and is dropped. At 200, 205 and 210 exceed 200, which
  // leaves 195 and 190. At 1.5, only 3.5 and 5.5 stay in range. A period of 1 is not above 1, so
  // the second indicator is swept.
  const Case cases[] = {
      {"period 20", EditorDoc(R"([{"id":"i1","type":"MA","parameters":{"period":20}}])"),
       {"基准", "period=15", "period=25", "period=10"}, {20, 15, 25, 10}, editor},
      {"macd fast", EditorDoc(R"([{"id":"m","type":"MACD","parameters":{"fast":12,"slow":26,"signal":9}}])"),
       {"基准", "fast=10", "fast=14", "fast=8"}, {12, 10, 14, 8},
       Json::json_pointer("/components/indicators/0/parameters/fast")},
      {"period 5", EditorDoc(R"([{"parameters":{"period":5}}])"), {"基准", "period=3", "period=7", "period=9"},
       {5, 3, 7, 9}, Json::json_pointer("/components/indicators/0/parameters/period")},
      {"period 200", EditorDoc(R"([{"parameters":{"period":200}}])"), {"基准", "period=195", "period=190"},
       {200, 195, 190}, Json::json_pointer("/components/indicators/0/parameters/period")},
      {"period 1 skipped", EditorDoc(R"([{"parameters":{"period":1}},{"parameters":{"period":14}}])"),
       {"基准", "period=12", "period=16", "period=10"}, {14, 12, 16, 10},
       Json::json_pointer("/components/indicators/1/parameters/period")},
      {"engine form", J(R"({"indicators":[{"id":"ma","def":{"type":"MA","period":30}}],"conditions":[]})"),
       {"基准", "period=25", "period=35", "period=20"}, {30, 25, 35, 20},
       Json::json_pointer("/indicators/0/def/period")},
      {"fraction", EditorDoc(R"([{"parameters":{"rsi_period":1.5}}])"), {"基准", "rsi_period=3.5", "rsi_period=5.5"},
       {1.5, 3.5, 5.5}, Json::json_pointer("/components/indicators/0/parameters/rsi_period")},
      // "params" comes before "indicators", and those before any other key.
      {"params first", J(R"({"params":{"period":8},"indicators":[{"period":50}]})"),
       {"基准", "period=6", "period=10", "period=4"}, {8, 6, 10, 4}, Json::json_pointer("/params/period")},
      {"indicators before others", J(R"({"aaa":{"period":30},"indicators":[{"slow":50}]})"),
       {"基准", "slow=45", "slow=55", "slow=40"}, {50, 45, 55, 40}, Json::json_pointer("/indicators/0/slow")},
  };
  for (const Case& c : cases) {
    const auto vs = SweepSDL(c.doc, 4);
    EXPECT_EQ(Labels(vs), c.labels) << c.name;
    ASSERT_EQ(vs.size(), c.values.size()) << c.name;
    // The baseline is the given document itself, text values and all.
    EXPECT_EQ(vs[0].doc, c.doc) << c.name;
    for (size_t i = 0; i < vs.size(); ++i) {
      EXPECT_EQ(vs[i].value, c.values[i]) << c.name << " " << i;
      if (i == 0) continue;
      const Json& v = vs[i].doc.at(c.where);
      EXPECT_TRUE(v.is_number()) << c.name;
      EXPECT_EQ(v.get<double>(), c.values[i]) << c.name;
      // Only the parameter differs from the baseline.
      Json back = vs[i].doc;
      // Writing the original value back at the pointer must give back the input exactly, so no
      // other key changed or was added.
      back[c.where] = c.doc.at(c.where);
      EXPECT_EQ(back, c.doc) << c.name;
    }
  }
}

TEST(SweepSDL, TextValuesCountAndLimits) {
  // A period written as text is found; the variants carry plain numbers.
  const Json text = EditorDoc(R"([{"parameters":{"period":"20"}}])");
  // The text "20" is read as 20 and swept normally.
  const auto vs = SweepSDL(text, 4);
  ASSERT_EQ(vs.size(), 4u);
  EXPECT_EQ(vs[0].doc["components"]["indicators"][0]["parameters"]["period"], "20");
  // dump() checks the exact JSON text: each neighbour prints as a bare number with no quotes and
  // no fraction.
  EXPECT_EQ(vs[1].doc["components"]["indicators"][0]["parameters"]["period"].dump(), "15");
  EXPECT_EQ(vs[2].doc["components"]["indicators"][0]["parameters"]["period"].dump(), "25");
  EXPECT_EQ(vs[3].doc["components"]["indicators"][0]["parameters"]["period"].dump(), "10");

  const Json p20 = EditorDoc(R"([{"parameters":{"period":20}}])");
  // Asking for 6 gives 5 variants, because only four neighbours exist (15, 25, 10, 30).
  EXPECT_THAT(Labels(SweepSDL(p20, 6)), ElementsAre("基准", "period=15", "period=25", "period=10", "period=30"));
  EXPECT_THAT(Labels(SweepSDL(p20, 2)), ElementsAre("基准", "period=15"));
  EXPECT_THAT(Labels(SweepSDL(p20, 1)), ElementsAre("基准"));
  // Counts outside 1..6 fall back to 4.
  EXPECT_EQ(SweepSDL(p20, 0).size(), 4u);
  EXPECT_EQ(SweepSDL(p20, 7).size(), 4u);

  // Nothing sweepable: the baseline alone, value 0. Text that is no number, and 1, do not count.
  const auto none = SweepSDL(J(R"({"indicators":[{"period":"abc"},{"fast":1}],"name":"x"})"), 4);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].label, "基准");
  EXPECT_EQ(none[0].value, 0);
  // A document that does not encode gives no variants.
  EXPECT_TRUE(SweepSDL(Json{{"period", std::nan("")}}, 4).empty());
}

TEST(ScoreBacktest, AverageThenBestReturn) {
  // The score when neither key yields a number; EXPECT_EQ can compare it, since minus infinity
  // equals itself.
  constexpr double kNone = -INFINITY;
  struct Case {
    std::string text;
    double want;
  };
  // Text is trimmed before it is read (" -3.5 "); a value that reads as no number ("n/a", null)
  // falls through to best_return_pct; an array, a cut object and empty text all score minus
  // infinity.
  const Case cases[] = {
      {R"({"avg_return_pct":12.5,"best_return_pct":40})", 12.5},
      {R"({"avg_return_pct":" -3.5 "})", -3.5},
      {R"({"avg_return_pct":"n/a","best_return_pct":7})", 7},
      {R"({"avg_return_pct":null,"best_return_pct":"8"})", 8},
      {R"({"status":"running"})", kNone},
      {R"([1])", kNone},
      {R"({"avg_return_pct":1)", kNone},  // a cut text
      {"", kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(ScoreBacktest(c.text), c.want) << c.text;
}

// A run function that answers per label of the period it is given and records the order.
struct FakeRuns {
  // std::map::at throws for a period with no answer, so an unexpected variant fails the test.
  std::map<double, Result<std::string>> answers;
  std::vector<double> seen;

  MineRunFunc Func() {
    return [this](const Json& doc) -> Result<std::string> {
      // Reads the period at the editor path, so this fake only suits editor documents whose period
      // is numeric.
      const double p = doc["components"]["indicators"][0]["parameters"]["period"].get<double>();
      seen.push_back(p);
      return answers.at(p);
    };
  }
};

TEST(RunMineCtx, TrialsProgressRankingAndBest) {
  const Json doc = EditorDoc(R"([{"parameters":{"period":20}}])");
  FakeRuns runs;
  // The extra keys (results, return_hist, reality_check) appear neither in the progress trial nor
  // in the top summary below.
  runs.answers.emplace(20, R"({"avg_return_pct":5,"win_rate_pct":40,"max_drawdown_pct":10,"status":"done",)"
                           R"("traded_trades":3,"results":[1],"return_hist":[2],"reality_check":{"grade":"A"}})");
  runs.answers.emplace(15, std::unexpected(Error("boom")));
  // traded_win_rate_pct wins over win_rate_pct: the trial shows 60, not 1.
  runs.answers.emplace(25, R"({"avg_return_pct":9,"traded_win_rate_pct":60,"win_rate_pct":1,"max_drawdown_pct":4,)"
                           R"("status":"done","traded_trades":7})");
  // A result with no return scores minus infinity and is recorded as an error trial with null win
  // rate and drawdown.
  runs.answers.emplace(10, R"({"status":"running"})");

  std::vector<Json> progress;
  ToolContext ctx{.progress = [&](const Json& p) { progress.push_back(p); }};
  const MineOutcome out = RunMineCtx(ctx, doc, runs.Func());

  // The backtests run one after another, in sweep order.
  EXPECT_THAT(runs.seen, ElementsAre(20, 15, 25, 10));
  // Scores are 5, failed, 9 and none, so period 25 becomes the best.
  EXPECT_EQ(out.doc["components"]["indicators"][0]["parameters"]["period"], 25);
  ASSERT_TRUE(out.best);
  EXPECT_EQ((*out.best)["avg_return_pct"], 9);

  const Json labels = J(R"(["基准","period=15","period=25","period=10"])");
  // Two reports per trial: one before it starts ("current") and one after it ends ("trial").
  ASSERT_EQ(progress.size(), 8u);
  EXPECT_EQ(progress[0], (Json{{"kind", "mine"}, {"done", 0}, {"total", 4}, {"current", "基准"}, {"labels", labels}}));
  EXPECT_EQ(progress[1], (Json{{"kind", "mine"}, {"done", 1}, {"total", 4}, {"labels", labels},
                               {"trial", J(R"({"label":"基准","avg_return_pct":5,"win_rate_pct":40,)"
                                           R"("max_drawdown_pct":10,"status":"done"})")}}));
  EXPECT_EQ(progress[2]["current"], "period=15");
  EXPECT_EQ(progress[3]["trial"], J(R"({"label":"period=15","error":"boom"})"));
  EXPECT_EQ(progress[5]["trial"], J(R"({"label":"period=25","avg_return_pct":9,"win_rate_pct":60,)"
                                    R"("max_drawdown_pct":4,"status":"done"})"));
  EXPECT_EQ(progress[7]["trial"], J(R"({"label":"period=10","error":"回测未完成或无结果","win_rate_pct":null,)"
                                    R"("max_drawdown_pct":null,"status":"running"})"));

  const Json ranking = J(out.ranking.c_str());
  EXPECT_EQ(ranking["mode"], "param_search");
  EXPECT_EQ(ranking["count"], 4);
  // Sorted by score, highest first. Both failing trials come last and keep their sweep order, and
  // only scored entries carry traded_trades.
  EXPECT_EQ(ranking["ranking"], J(R"([
      {"label":"period=25","avg_return_pct":9,"win_rate_pct":60,"max_drawdown_pct":4,"traded_trades":7},
      {"label":"基准","avg_return_pct":5,"win_rate_pct":40,"max_drawdown_pct":10,"traded_trades":3},
      {"label":"period=15","error":"boom"},
      {"label":"period=10","error":"回测未完成或无结果"}])"));
  const Json& top = ranking["top"];
  // Top holds the first three ranked entries, and only the first one carries the "sdl" document.
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0]["label"], "period=25");
  EXPECT_EQ(top[0]["sdl"], out.doc);
  EXPECT_EQ(top[1], J(R"({"label":"基准","avg_return_pct":5,"summary":{"avg_return_pct":5,"win_rate_pct":40,)"
                      R"("max_drawdown_pct":10,"status":"done","traded_trades":3}})"));
  // A failed trial shows kFailedScore as its score and a null summary.
  EXPECT_EQ(top[2], J(R"({"label":"period=15","avg_return_pct":-1000000000,"summary":null})"));
  // Keys in ascending order, as every tool result.
  EXPECT_TRUE(out.ranking.starts_with(R"({"count":4,"mode":"param_search","ranking":[)"));
}

TEST(RunMineCtx, AllTrialsFailingKeepTheGivenDocument) {
  const Json doc = EditorDoc(R"([{"parameters":{"period":20}}])");
  // An error of 100 characters, used to show the 80-code-point cut in the ranking.
  const std::string long_error(100, 'e');
  FakeRuns runs;
  for (double p : {20, 15, 25, 10}) runs.answers.emplace(p, std::unexpected(Error(p == 25 ? long_error : "no data")));
  const MineOutcome out = RunMineCtx(ToolContext{}, doc, runs.Func());
  // With no trial scoring, the given document is kept and best stays empty.
  EXPECT_EQ(out.doc, doc);
  EXPECT_FALSE(out.best);
  const Json ranking = J(out.ranking.c_str());
  std::vector<std::string> order;
  for (const Json& r : ranking["ranking"]) order.push_back(r["label"].get<std::string>());
  // All scores are equal (every trial failed), so the ranking keeps sweep order.
  EXPECT_THAT(order, ElementsAre("基准", "period=15", "period=25", "period=10"));
  EXPECT_EQ(ranking["ranking"][2]["error"], std::string(80, 'e') + "…");
  EXPECT_EQ(ranking["top"][0]["label"], "基准");
  EXPECT_EQ(ranking["top"][0]["sdl"], doc);
  EXPECT_EQ(ranking["top"][0]["avg_return_pct"], -1000000000);
}

TEST(RunMineCtx, EqualScoresKeepSweepOrderAndTheEarlierBest) {
  const Json doc = EditorDoc(R"([{"parameters":{"period":20}}])");
  FakeRuns runs;
  runs.answers.emplace(20, R"({"avg_return_pct":"3"})");
  runs.answers.emplace(15, R"({"avg_return_pct":7})");
  runs.answers.emplace(25, R"({"best_return_pct":7})");
  // 15, 25 (through best_return_pct) and 10 (7.0) all score 7, and the baseline's text "3" scores
  // 3. The earliest of the tied trials, period 15, stays best.
  runs.answers.emplace(10, R"({"avg_return_pct":7.0})");
  const MineOutcome out = RunMineCtx(ToolContext{}, doc, runs.Func());
  EXPECT_EQ(out.doc["components"]["indicators"][0]["parameters"]["period"], 15);
  std::vector<std::string> order;
  const Json ranking = J(out.ranking.c_str());
  for (const Json& r : ranking["ranking"]) order.push_back(r["label"].get<std::string>());
  EXPECT_THAT(order, ElementsAre("period=15", "period=25", "period=10", "基准"));
}

TEST(RunMineCtx, NothingToSweepAndEndedContext) {
  // The NaN document yields no variants, so the run function must never be called.
  const Json bad = Json{{"period", std::nan("")}};
  int calls = 0;
  const MineOutcome none = RunMineCtx(ToolContext{}, bad, [&](const Json&) -> Result<std::string> {
    ++calls;
    return "{}";
  });
  EXPECT_EQ(none.ranking, R"({"error":"cannot sweep current SDL"})");
  EXPECT_FALSE(none.best);
  EXPECT_EQ(calls, 0);

  // A cancelled turn starts no further backtests; every trial carries the cancellation.
  Context c = Context::Background().WithCancel();
  c.Cancel();
  const Json doc = EditorDoc(R"([{"parameters":{"period":20}}])");
  // The context is cancelled before the call, so the run function is never reached. The call
  // counter is shared with the case above and is still 0.
  const MineOutcome cancelled = RunMineCtx(ToolContext{.ctx = c}, doc, [&](const Json&) -> Result<std::string> {
    ++calls;
    return "{}";
  });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(cancelled.doc, doc);
  const Json ranking = J(cancelled.ranking.c_str());
  // The count still includes all four sweep variants, each recorded with the context's error.
  EXPECT_EQ(ranking["count"], 4);
  for (const Json& r : ranking["ranking"]) EXPECT_EQ(r["error"], "context canceled");
}

TEST(PackMine, MissingScoresCountAsZeroAndSummariesPassThrough) {
  const std::vector<Json> trials = {
      J(R"({"label":"a","avg_return_pct":-1,"summary":"text"})"),
      J(R"({"label":"b"})"),
      J(R"({"label":"c","avg_return_pct":"2","summary":{"results":[1],"x":1}})"),
  };
  const Json out = J(PackMine(trials).c_str());
  EXPECT_EQ(out["ranking"], J(R"([{"label":"c","avg_return_pct":"2","win_rate_pct":null,"max_drawdown_pct":null,)"
                              R"("traded_trades":null},{"label":"b","avg_return_pct":null},)"
                              R"({"label":"a","avg_return_pct":-1}])"));
  EXPECT_EQ(out["top"], J(R"([{"label":"c","avg_return_pct":"2","summary":{"x":1},"sdl":null},)"
                          R"({"label":"b","avg_return_pct":null,"summary":null},)"
                          R"({"label":"a","avg_return_pct":-1,"summary":"text"}])"));
  // No trials still give the full shape with empty lists.
  EXPECT_EQ(J(PackMine({}).c_str()), J(R"({"count":0,"mode":"param_search","ranking":[],"top":[]})"));
}

}  // namespace
}  // namespace tamor::ai::agent
