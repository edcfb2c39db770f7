/*
 * Tests parameter-lab experiments end to end through an Engine opened on a temporary user
 * database, and tests decoding of save requests. The fixture fixes the database clock to now_ so
 * created_at is predictable. Row reads a stored row straight from sqlite so the tests can compare
 * the exact stored texts. The cases cover a full walk-forward round trip, absent parts, both
 * stored walk-forward forms with undecodable texts, list limits and order, and refusal of parts of
 * the wrong kind.
 */
#include "engine/localengine/experiment.h"

#include <gtest/gtest.h>

#include "engine/data/sqlite/experiment.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/test_support.h"

namespace tamor::localengine {
namespace {

class ExperimentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineOptions o;
    // The clock reads now_ at each call, so a test that advances now_ changes the timestamps of
    // later writes.
    o.user_db.clock = [this] { return SysSeconds(std::chrono::seconds(now_)); };
    engine_ = OpenTestEngine(dir_.path(), std::move(o));
    ASSERT_TRUE(engine_);
  }
  // A decode failure is recorded without stopping the test, and the default-built request is still
  // returned.
  static ParamExperimentSaveRequest Request(const char* json) {
    ParamExperimentSaveRequest req;
    auto st = FromJson(Json::parse(json), req);
    EXPECT_TRUE(st) << st.error().message();
    return req;
  }
  // The stored row, read past the engine.
  data::ParamExperiment Row(int64_t id) {
    auto row = sqlite::GetParamExperiment(engine_->UserDB(), Context::Background(), id);
    EXPECT_TRUE(row && *row);
    // A missing row gives a default row, so the following comparisons fail instead of
    // dereferencing nothing.
    return row && *row ? **row : data::ParamExperiment{};
  }

  TempDir dir_;
  // This value is the created_at the expected views check for.
  int64_t now_ = 1'700'000'000;
  std::shared_ptr<Engine> engine_;
};

// A walk-forward run: the second window made no out-of-sample trade, so its score is null.
constexpr const char* kWalkForward = R"({
  "strategy_id": 7, "strategy_name": "均线", "market_id": 3, "experiment_type": "wfo",
  "param_grid": {"fast": {"min": 5, "max": 10, "step": 5}},
  "results": [{"params": {"fast": 5}, "total_return": 12.5, "sharpe": null, "max_drawdown": 3,
               "win_rate": 50, "total_trades": 4}],
  "best_params": {"fast": 5}, "best_metric_value": 1.25, "best_metric_name": "sharpe",
  "wfo_summary": {"windows": 2, "avg_out_return": 1.5, "stability_score": null},
  "wfo_windows": [{"window": 1, "out_return": 3, "out_metric": 0.8},
                  {"window": 2, "out_return": 0, "out_metric": null}],
  "config": {"symbols": ["BTCUSDT"]}
})";

// Save stores the summary and windows together, list returns only the summary, and get returns
// both plus the results.
TEST_F(ExperimentTest, SummaryAndWindowsListWithoutWindowsAndGetWithBoth) {
  auto id = engine_->SaveParamExperiment(Request(kWalkForward));
  ASSERT_TRUE(id) << id.error().message();
  // The expected text shows that stored JSON has its keys sorted and keeps null members.
  EXPECT_EQ(Row(*id).wfo_summary_json,
            R"({"summary":{"avg_out_return":1.5,"stability_score":null,"windows":2},)"
            R"("windows":[{"out_metric":0.8,"out_return":3,"window":1},{"out_metric":null,"out_return":0,"window":2}]})");

  auto list = engine_->ListParamExperiments(7);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  const OJson listed = ToJson(list->front());
  // The id is 1 because this is the first row in a fresh database; wfo_windows and results are
  // absent from a listed view.
  EXPECT_EQ(listed, OJson::parse(R"({
    "id": 1, "strategy_id": 7, "strategy_name": "均线", "market_id": 3, "experiment_type": "wfo",
    "best_metric_value": 1.25, "best_metric_name": "sharpe", "best_params": {"fast": 5},
    "param_grid": {"fast": {"max": 10, "min": 5, "step": 5}},
    "wfo_summary": {"avg_out_return": 1.5, "stability_score": null, "windows": 2},
    "config": {"symbols": ["BTCUSDT"]}, "created_at": 1700000000})"));

  auto got = engine_->GetParamExperiment(*id);
  ASSERT_TRUE(got && *got);
  const OJson full = ToJson(**got);
  EXPECT_EQ(full.at("wfo_windows"), OJson::parse(R"([{"out_metric": 0.8, "out_return": 3, "window": 1},
                                                     {"out_metric": null, "out_return": 0, "window": 2}])"));
  // Get and list decode the same summary from the same stored text.
  EXPECT_EQ(full.at("wfo_summary"), listed.at("wfo_summary"));
  EXPECT_EQ(full.at("results"), OJson::parse(R"([{"max_drawdown": 3, "params": {"fast": 5}, "sharpe": null,
                                                 "total_return": 12.5, "total_trades": 4, "win_rate": 50}])"));
}

// Only strategy_id and experiment_type are given, so every optional part takes its absent form.
TEST_F(ExperimentTest, AbsentPartsAreStoredEmptyAndLeftOutOfTheView) {
  auto id = engine_->SaveParamExperiment(Request(R"({"strategy_id": 1, "experiment_type": "grid"})"));
  ASSERT_TRUE(id) << id.error().message();
  const data::ParamExperiment row = Row(*id);
  EXPECT_EQ(row.wfo_summary_json, "{}");
  EXPECT_EQ(row.config_json, "{}");
  EXPECT_EQ(row.param_grid_json, "null");
  EXPECT_EQ(row.results_json, "null");
  EXPECT_EQ(row.best_params_json, "null");

  auto got = engine_->GetParamExperiment(*id);
  ASSERT_TRUE(got && *got);
  const OJson view = ToJson(**got);
  for (const char* key : {"param_grid", "results", "wfo_summary", "wfo_windows", "config"}) {
    EXPECT_FALSE(view.contains(key)) << key;
  }
  // best_params is never left out of the view; an absent one is an empty object.
  EXPECT_EQ(view.at("best_params"), OJson::object());

  // Only windows: the summary stays out.
  auto only = engine_->SaveParamExperiment(Request(R"({"wfo_windows": [{"window": 1}]})"));
  ASSERT_TRUE(only);
  // With no summary the stored text has only the windows key.
  EXPECT_EQ(Row(*only).wfo_summary_json, R"({"windows":[{"window":1}]})");
}

// Rows are written straight through sqlite, so texts the request path would refuse can be stored
// and read back.
TEST_F(ExperimentTest, StoredTextsOfBothFormsAndUndecodableOnes) {
  struct Case {
    const char* name;
    const char* wfo;
    const char* summary;  // JSON, or "" for none
    const char* windows;
  };
  // In each case an empty summary or windows expectation means the field should be null.
  const Case cases[] = {
      {"keyed", R"({"summary": {"windows": 3}, "windows": [{"window": 1}]})", R"({"windows": 3})",
       R"([{"window": 1}])"},
      {"bare summary of an older row", R"({"windows": 3, "avg_out_return": 2.5})",
       R"({"windows": 3, "avg_out_return": 2.5})", ""},
      {"bare summary without a windows count", R"({"avg_out_return": 2.5})", R"({"avg_out_return": 2.5})", ""},
      {"empty", "", "", ""},
      {"empty object", "{}", "", ""},
      {"not JSON", "{oops", "", ""},
      {"not an object", "[1, 2]", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every other text is malformed on purpose: a list for the grid, unparsable results, a string
    // parameter value, and a bare number for config.
    data::ParamExperiment row{.strategy_id = 2,
                              .param_grid_json = "[1]",
                              .results_json = "{not json",
                              .best_params_json = R"({"fast": "five"})",
                              .wfo_summary_json = c.wfo,
                              .config_json = "7"};
    auto id = sqlite::SaveParamExperiment(engine_->UserDB(), Context::Background(), row);
    ASSERT_TRUE(id) << id.error().message();
    auto got = engine_->GetParamExperiment(*id);
    ASSERT_TRUE(got && *got);
    const ParamExperimentView& v = **got;
    EXPECT_EQ(v.wfo_summary, *c.summary ? Json::parse(c.summary) : Json());
    EXPECT_EQ(v.wfo_windows, *c.windows ? Json::parse(c.windows) : Json());
    // The other texts do not decode to their kinds: their fields stay empty, and the read works.
    EXPECT_TRUE(v.param_grid.is_null());
    EXPECT_TRUE(v.results.is_null());
    EXPECT_TRUE(v.best_params.empty());
    EXPECT_TRUE(v.config.is_null());
  }
}

// 150 rows are saved one second apart, alternating strategies 7 and 8; best_metric_value = i
// identifies each row.
TEST_F(ExperimentTest, ListsTheNewestHundredOrAStrategysWholeListAndDeletes) {
  for (int i = 0; i < 150; ++i) {
    ++now_;
    ParamExperimentSaveRequest req;
    req.strategy_id = i % 2 == 0 ? 7 : 8;  // 75 of strategy 7
    req.best_metric_value = i;
    ASSERT_TRUE(engine_->SaveParamExperiment(req));
  }
  auto all = engine_->ListParamExperiments(0);
  ASSERT_TRUE(all);
  // Strategy 0 gives the newest hundred, newest first: values 149 down to 50.
  ASSERT_EQ(all->size(), 100u);
  EXPECT_EQ(all->front().best_metric_value, 149);
  EXPECT_EQ(all->back().best_metric_value, 50);
  auto seven = engine_->ListParamExperiments(7);
  ASSERT_TRUE(seven);
  // Strategy 7 returns all 75 of its rows, 148 down to 0.
  ASSERT_EQ(seven->size(), 75u);
  EXPECT_EQ(seven->front().best_metric_value, 148);
  EXPECT_EQ(seven->back().best_metric_value, 0);

  // A missing id is a successful call with an empty result.
  auto none = engine_->GetParamExperiment(999);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(*none);
  EXPECT_TRUE(engine_->DeleteParamExperiment(999)) << "an unknown id is no error";
  // This deletes the newest row and then confirms it is gone.
  ASSERT_TRUE(engine_->DeleteParamExperiment(all->front().id));
  auto gone = engine_->GetParamExperiment(all->front().id);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

// Each wrong-kind part stops decoding with the exact error message shown.
TEST(ParamExperimentSaveRequest, RefusesPartsOfTheWrongKind) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"wfo_summary": [1]})",
       "json: cannot unmarshal array into field ParamExperimentSaveRequest.wfo_summary of type object"},
      {R"({"wfo_windows": {"window": 1}})",
       "json: cannot unmarshal object into field ParamExperimentSaveRequest.wfo_windows of type array"},
      {R"({"results": [1]})", "ParamExperimentSaveRequest.results: every item must be an object"},
      {R"({"best_params": {"fast": "5"}})",
       "json: cannot unmarshal string into field ParamExperimentSaveRequest.best_params of type float64"},
  };
  for (const auto& [json, want] : cases) {
    ParamExperimentSaveRequest req;
    auto st = FromJson(Json::parse(json), req);
    ASSERT_FALSE(st) << json;
    EXPECT_EQ(st.error().message(), want);
  }
}

}  // namespace
}  // namespace tamor::localengine
