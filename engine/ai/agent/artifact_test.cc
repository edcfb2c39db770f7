/*
 * Checks the artifact helpers with table-driven cases. It covers key order and cutting in
 * CompactJSON, the artifact type GuessArtifact picks for each tool and how it thins backtest
 * results, the stats column checks, Store's put, upsert and list, the Artifact JSON round trip,
 * BacktestDigest and ObservationForModel. Each row pairs one input with the exact text or type
 * expected, so changing a limit or a key list fails a row that names its input.
 */
#include "engine/ai/agent/artifact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/ai/agent/text.h"

namespace tamor::ai::agent {
namespace {

// Shorthand so that table rows can be written as JSON literals.
Json J(const char* text) { return Json::parse(text); }

// The rows show several rules. At the top level "results" moves to the end and the other keys
// sort. Nested objects sort without moving "results". Non-objects pass through. The limit counts
// code points of the dumped text: "abc" dumps to 5 and fits a limit of 5, while "abcd" dumps to 6
// and keeps 5 plus "…". A limit of zero or below gives "", and NaN gives an error text instead of
// JSON.
TEST(CompactJSON, ResultsLastKeysSortedAndCutByCodePoints) {
  struct Case {
    Json value;
    int limit;
    std::string want;
  };
  const Case cases[] = {
      {J(R"({"results":[1],"b":2,"a":1})"), 100, R"({"a":1,"b":2,"results":[1]})"},
      {J(R"({"results":[]})"), 100, R"({"results":[]})"},
      {J(R"({"b":{"results":1,"a":2}})"), 100, R"({"b":{"a":2,"results":1}})"},  // only the top level moves
      {J("[3,1]"), 100, "[3,1]"},
      {J("42"), 100, "42"},
      {Json("abc"), 5, R"("abc")"},       // exactly the limit: whole
      {Json("abcd"), 5, "\"abcd…"},       // one more: cut
      {Json("涨停板"), 5, "\"涨停板\""},  // code points, not bytes
      {Json("涨停板"), 3, "\"涨停…"},
      {J(R"({"a":1})"), 0, ""},
      {J(R"({"a":1})"), -5, ""},
      {Json(std::nan("")), 100, "json: unsupported value: NaN"},
  };
  // The input's dump is printed on failure so the failing row can be identified.
  for (const Case& c : cases) EXPECT_EQ(CompactJSON(c.value, c.limit), c.want) << c.value.dump();

  // Records with declared fields keep their order, "results" still last.
  OJson rec = OJson::object();
  // OJson keeps insertion order, so "z" stays before "a", unlike the sorted Json case above; only
  // "results" is moved.
  rec["z"] = 1;
  rec["results"] = OJson::array({1});
  rec["a"] = 2;
  EXPECT_EQ(CompactJSON(rec, 100), R"({"z":1,"a":2,"results":[1]})");
}

// Collects the "i" of each kept curve point, which is the original position of each point that
// survived sampling.
std::vector<int> CurveIndexes(const Json& data) {
  std::vector<int> out;
  for (const Json& p : data["equity_curve"]) out.push_back(p["i"].get<int>());
  return out;
}

// Builds a result with curve points indexed 0 to points-1. It adds trades, bars and visual_bars,
// which the artifact must drop, and sharpe, which it must keep.
Json Backtest(int points) {
  Json curve = Json::array();
  for (int i = 0; i < points; ++i) curve.push_back(Json{{"i", i}});
  return Json{{"equity_curve", curve}, {"trades", Json::array({1})}, {"bars", 1}, {"visual_bars", 2}, {"sharpe", 1.5}};
}

TEST(GuessArtifact, BacktestCurveSampledAndBulkDropped) {
  struct Case {
    int points;
    size_t kept;
    int step;
  };
  // step = floor(n / 60); positions 0, step, 2 step, ... below n.
  const Case cases[] = {{60, 60, 1}, {61, 61, 1}, {119, 119, 1}, {120, 60, 2}, {179, 90, 2}, {180, 60, 3}, {240, 60, 4}};
  // Worked example: 179 points gives step floor(179/60) = 2 and keeps 0, 2, …, 178, which is 90
  // points. 120 points also gives step 2 and keeps 60 points.
  for (const Case& c : cases) {
    auto g = GuessArtifact("get_backtest_job", Backtest(c.points).dump());
    ASSERT_TRUE(g) << c.points;
    EXPECT_EQ(g->type, "backtest");
    std::vector<int> idx = CurveIndexes(g->data);
    ASSERT_EQ(idx.size(), c.kept) << c.points;
    for (size_t k = 0; k < idx.size(); ++k) EXPECT_EQ(idx[k], static_cast<int>(k) * c.step) << c.points;
    EXPECT_FALSE(g->data.contains("trades"));
    EXPECT_FALSE(g->data.contains("bars"));
    EXPECT_FALSE(g->data.contains("visual_bars"));
    EXPECT_EQ(g->data["sharpe"], 1.5);
  }
  // The tool name "backtest" takes the same path as "get_backtest_job". With 240 points the step
  // is 4, so the last kept index is 236, not 239: the final point is not forced in.
  auto g = GuessArtifact("backtest", Backtest(240).dump());
  ASSERT_TRUE(g);
  EXPECT_EQ(CurveIndexes(g->data).back(), 236);
}

TEST(GuessArtifact, TypesAndConditions) {
  struct Case {
    const char* tool;
    std::string result;
    const char* type;  // "" when no artifact
  };
  const std::string long_text(20, 'x');
  // An artifact needs a recognised tool and a JSON object result. Error results, a null id or a
  // null sdl yield none. For query_stats the columns must be an array, must not be a schema
  // listing, and must pass the publishable check. A result cut to 8 code points is no longer valid
  // JSON and yields none.
  const Case cases[] = {
      {"screen", R"({"rows":[]})", "table"},
      {"get_screening_job", R"({})", "table"},
      {"create_doc", R"({"id":"d1","title":"t"})", "doc"},
      {"edit_doc", R"({"error":"heading not found: 回测"})", ""},
      {"generate_report", R"({"id":null})", ""},
      {"query_stats", R"({"columns":["column_name","data_type"],"rows":[]})", ""},  // a schema listing
      {"query_stats", R"({"columns":["代码","涨幅"],"rows":[]})", "stats"},
      {"query_stats", R"({"columns":["code","pct"]})", ""},
      {"query_stats", R"({"columns":"代码"})", ""},
      {"export_dataset", R"({"path":"a.csv"})", "file"},
      {"mine_strategies", R"({"ranking":[]})", "mining"},
      {"translate_strategy", R"({"sdl":{"a":1}})", "sdl"},
      {"get_strategy", R"({"sdl":null})", ""},
      {"validate_sdl", R"({"ok":true})", ""},
      {"get_quote", R"({"close":1})", ""},
      {"screen", "not json", ""},
      {"screen", "[1,2]", ""},
      {"screen", CutRunes(R"({"rows":[1,2,3]})", 8), ""},  // a result cut by its limit
  };
  // Tool and raw result are printed on failure because several rows share a tool.
  for (const Case& c : cases) {
    auto g = GuessArtifact(c.tool, c.result);
    EXPECT_EQ(g ? g->type : std::string(), c.type) << c.tool << " " << c.result;
  }
  // A non-string column does not block the artifact, an empty title is replaced by the default
  // stats title, and a non-empty title is kept as given.
  auto stats = GuessArtifact("query_stats", R"({"columns":["代码",1,"x"],"title":""})");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->data["title"], "统计表");
  stats = GuessArtifact("query_stats", R"({"columns":["代码"],"title":"连板梯队"})");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->data["title"], "连板梯队");
}

// Schema detection ignores case and surrounding blanks. An empty list, a list led by schema names,
// and one whose only non-ASCII column is full-width Latin are all refused as stats.
TEST(StatsColumns, SchemaAndPublishable) {
  EXPECT_TRUE(IsSchemaColumns({" Column_Name ", "DATA_TYPE"}));
  EXPECT_FALSE(IsSchemaColumns({"column_name", "代码"}));
  EXPECT_FALSE(IsPublishableStats({}));
  EXPECT_FALSE(IsPublishableStats({"column_name", "table_name", "名称"}));
  EXPECT_TRUE(IsPublishableStats({"code", "涨幅"}));
  EXPECT_FALSE(IsPublishableStats({"code", "ｐｃｔ"}));  // full-width Latin is no ideograph
}

// Put gives a 36-character generated id and cuts the summary to 120 code points plus "…". Upsert
// trims the id, so " doc-1 " and "doc-1" name one artifact. That artifact keeps its first list
// position but takes the later summary and data.
TEST(Store, PutUpsertGetList) {
  Store s;
  const std::string long_summary(130, 'n');
  Artifact a = s.Put("table", long_summary, J(R"({"rows":[]})"));
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(a.summary, std::string(120, 'n') + "…");
  Artifact d1 = s.Upsert(" doc-1 ", "doc", "create_doc", J(R"({"id":"doc-1","version":1})"));
  Artifact d2 = s.Upsert("doc-1", "doc", "edit_doc", J(R"({"id":"doc-1","version":2})"));
  EXPECT_EQ(d1.id, "doc-1");
  std::vector<Artifact> all = s.List();
  ASSERT_EQ(all.size(), 2u);  // the document's two results share one artifact
  EXPECT_EQ(all[0].id, a.id);
  EXPECT_EQ(all[1], d2);
  // Get takes the id as given, so callers must trim before looking up.
  EXPECT_FALSE(s.Get(" doc-1").has_value());  // Get does not trim
  ASSERT_TRUE(s.Get("doc-1"));
  EXPECT_EQ((*s.Get("doc-1")->data)["version"], 2);
  // A blank id gets a generated one and adds a new artifact instead of matching an existing one.
  Artifact blank = s.Upsert("  ", "doc", "", J("{}"));
  EXPECT_EQ(blank.id.size(), 36u);
  EXPECT_EQ(s.List().size(), 3u);

  // Empty summary and absent data are left out, and fields come out in the order id, type,
  // summary, data.
  EXPECT_EQ(DumpJson(ToJson(Artifact{.id = "x", .type = "sdl"})), R"({"id":"x","type":"sdl"})");
  EXPECT_EQ(DumpJson(ToJson(d2)), R"({"id":"doc-1","type":"doc","summary":"edit_doc","data":{"id":"doc-1","version":2}})");
  Artifact back;
  ASSERT_TRUE(FromJson(Json::parse(DumpJson(ToJson(d2))), back));
  EXPECT_EQ(back, d2);
  // A string id is trimmed; a non-string id gives "".
  EXPECT_EQ(artifactIDOf(J(R"({"id":" d "})")), "d");
  EXPECT_EQ(artifactIDOf(J(R"({"id":3})")), "");
}

// Only chosen keys are kept, sorted. An empty best_symbol and a null sharpe are dropped, but
// reality_check.grade is lifted to rc_grade and kept even as null. When nothing is picked, the
// whole value is dumped.
TEST(BacktestDigest, PicksKeysOrFallsBack) {
  EXPECT_EQ(BacktestDigest(J(R"({"status":"done","best_symbol":"","reality_check":{"grade":"B"}})")),
            R"({"rc_grade":"B","status":"done"})");
  EXPECT_EQ(BacktestDigest(J(R"({"job_id":"j1","sharpe":null,"trades":[1],"reality_check":{}})")),
            R"({"job_id":"j1","rc_grade":null})");
  EXPECT_EQ(BacktestDigest(J(R"({"trades":[1]})")), R"({"trades":[1]})");  // nothing picked: the value itself
  EXPECT_EQ(BacktestDigest(Json("done")), R"("done")");
  // 500 letters dump to 502 code points; the cut keeps 400 (the quote plus 399 letters) and adds
  // "…".
  const std::string text(500, 'a');
  EXPECT_EQ(BacktestDigest(Json(text)), "\"" + std::string(399, 'a') + "…");
}

// Document tools lose body_md and body, and their keys come out sorted. Non-JSON text passes
// unchanged. Other tools are only cut at 8000 code points, so get_news keeps its "body".
TEST(ObservationForModel, DocumentsLoseTheirBodyOthersAreCut) {
  EXPECT_EQ(ObservationForModel("create_doc", R"({"title":"t","body_md":"# 长文","body":"x","id":"d","version":2})"),
            R"({"id":"d","title":"t","version":2})");
  EXPECT_EQ(ObservationForModel("read_doc", "not json"), "not json");
  // 8001 is one over the bound and gets "…"; 8000 exactly fits and is returned whole.
  const std::string big(8001, 'q');
  EXPECT_EQ(ObservationForModel("get_quote", big), std::string(8000, 'q') + "…");
  EXPECT_EQ(ObservationForModel("get_quote", std::string(8000, 'q')), std::string(8000, 'q'));
  EXPECT_EQ(ObservationForModel("get_news", R"({"body":"kept"})"), R"({"body":"kept"})");
}

}  // namespace
}  // namespace tamor::ai::agent
