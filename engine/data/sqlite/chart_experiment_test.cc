/*
 * Tests for two stores that share the DBTest fixture: the per-pair chart drawings, and the saved
 * parameter-experiment runs. The drawing tests check how the pair is normalized, when a save
 * deletes instead of storing, and that a read error is passed through. The experiment tests check
 * that a run reads back with the store's own time, that empty JSON fields are filled, that deletes
 * repeat without error, and how listing is limited and filtered.
 */
#include <gtest/gtest.h>

#include "engine/data/sqlite/chart_drawings.h"
#include "engine/data/sqlite/experiment.h"
#include "engine/data/sqlite/test_support.h"

namespace tamor::sqlite {
namespace {

using ChartDrawingsTest = DBTest;
using ExperimentTest = DBTest;

// A lower-case, padded pair saves to the same row that the canonical pair reads; the second save
// updates that row, keeping the count at 1 and setting the time to kStart + 1.
TEST_F(ChartDrawingsTest, PairsAreNormalisedAndEmptyItemsDelete) {
  EXPECT_EQ(*GetChartDrawings(db(), ctx, "BTCUSDT", "1d"), "[]");
  ASSERT_TRUE(SaveChartDrawings(db(), ctx, "  btcusdt ", " 1d ", R"([{"type":"line"}])"));
  EXPECT_EQ(*GetChartDrawings(db(), ctx, "BTCUSDT", "1d"), R"([{"type":"line"}])");
  Tick();
  ASSERT_TRUE(SaveChartDrawings(db(), ctx, "BTCUSDT", "1d", R"([{"type":"ray"}])"));
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM chart_drawings"), 1);
  EXPECT_EQ(QueryText(db(), "SELECT symbol || '|' || period || '|' || items_json || '|' || updated_at FROM chart_drawings"),
            fmt::format(R"(BTCUSDT|1d|[{{"type":"ray"}}]|{})", kStart + 1));

  // An empty array with blanks around it is stored as it is; exactly "[]" or blank text deletes.
  ASSERT_TRUE(SaveChartDrawings(db(), ctx, "BTCUSDT", "1h", " [ ] "));
  // Reads normalize too: "btcusdt" finds the row saved under "BTCUSDT".
  EXPECT_EQ(*GetChartDrawings(db(), ctx, "btcusdt", "1h"), " [ ] ");
  ASSERT_TRUE(SaveChartDrawings(db(), ctx, "BTCUSDT", "1h", "   "));
  ASSERT_TRUE(SaveChartDrawings(db(), ctx, "BTCUSDT", "1d", "[]"));
  ASSERT_TRUE(SaveChartDrawings(db(), ctx, "ETHUSDT", "1d", "[]"));  // nothing to delete: no error
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM chart_drawings"), 0);
  EXPECT_EQ(*GetChartDrawings(db(), ctx, "BTCUSDT", "1d"), "[]");
}

TEST_F(ChartDrawingsTest, FailedReadReturnsItsError) {
  ASSERT_TRUE(db().Run(ctx, "DROP TABLE chart_drawings"));
  auto items = GetChartDrawings(db(), ctx, "X", "1d");
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().message(), "no such table: chart_drawings");
}

// A fully filled run whose strategy name follows its id ("s7" for 7); its created_at of 99 is not
// kept by the store.
data::ParamExperiment Experiment(int64_t strategy_id) {
  return data::ParamExperiment{.strategy_id = strategy_id,
                               .strategy_name = "s" + std::to_string(strategy_id),
                               .market_id = 3,
                               .experiment_type = "bayes",
                               .param_grid_json = R"({"fast":{"min":5,"max":20,"step":5}})",
                               .results_json = R"([{"params":{"fast":5},"total_return":1.5}])",
                               .best_params_json = R"({"fast":5})",
                               .best_metric_value = 1.5,
                               .best_metric_name = "sharpe",
                               .wfo_summary_json = "{}",
                               .config_json = R"({"seed":1})",
                               .created_at = 99};
}

TEST_F(ExperimentTest, SavedRunReadsBackWithItsTime) {
  auto id = SaveParamExperiment(db(), ctx, Experiment(7));
  ASSERT_TRUE(id);
  auto got = GetParamExperiment(db(), ctx, *id);
  ASSERT_TRUE(got && got->has_value());
  data::ParamExperiment want = Experiment(7);
  want.id = *id;
  // The store sets the run's time itself (kStart here), replacing the 99 it was given.
  want.created_at = kStart;
  EXPECT_EQ(**got, want);
  EXPECT_EQ(DumpJson(data::ToJson(**got)),
            fmt::format(R"({{"id":1,"strategy_id":7,"strategy_name":"s7","market_id":3,"experiment_type":"bayes",)"
                        R"("param_grid_json":"{{\"fast\":{{\"min\":5,\"max\":20,\"step\":5}}}}",)"
                        R"("results_json":"[{{\"params\":{{\"fast\":5}},\"total_return\":1.5}}]",)"
                        R"("best_params_json":"{{\"fast\":5}}","best_metric_value":1.5,"best_metric_name":"sharpe",)"
                        R"("wfo_summary_json":"{{}}","config_json":"{{\"seed\":1}}","created_at":{}}})",
                        kStart));
  EXPECT_FALSE(GetParamExperiment(db(), ctx, 999)->has_value());
  ASSERT_TRUE(DeleteParamExperiment(db(), ctx, *id));
  // Deleting an id that is already gone is still a success.
  ASSERT_TRUE(DeleteParamExperiment(db(), ctx, *id));
  EXPECT_FALSE(GetParamExperiment(db(), ctx, *id)->has_value());
}

// Each empty JSON field comes back as its empty value: "{}" for objects and "[]" for results.
TEST_F(ExperimentTest, EmptyJsonTextsAreStoredAsTheirEmptyValue) {
  data::ParamExperiment e;
  e.experiment_type = "grid";
  auto id = SaveParamExperiment(db(), ctx, e);
  ASSERT_TRUE(id);
  auto got = **GetParamExperiment(db(), ctx, *id);
  EXPECT_EQ(got.param_grid_json, "{}");
  EXPECT_EQ(got.results_json, "[]");
  EXPECT_EQ(got.best_params_json, "{}");
  EXPECT_EQ(got.wfo_summary_json, "{}");
  EXPECT_EQ(got.config_json, "{}");
  EXPECT_EQ(got.best_metric_name, "");  // plain texts stay as given
}

TEST_F(ExperimentTest, ListsNewest100OrAllOfOneStrategy) {
  // 150 runs over three strategies, one second apart.
  for (int i = 0; i < 150; ++i) {
    // The strategy ids cycle 1, 2, 3, so run i + 1 belongs to strategy 1 + i % 3.
    ASSERT_TRUE(SaveParamExperiment(db(), ctx, Experiment(1 + i % 3)));
    Tick();
  }
  // A strategy id of 0 (or -1, below) lists every strategy, newest first, capped at 100: ids 150
  // down to 51.
  auto all = ListParamExperiments(db(), ctx, 0);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 100u);
  EXPECT_EQ(all->front().id, 150);
  EXPECT_EQ(all->back().id, 51);
  EXPECT_EQ(ListParamExperiments(db(), ctx, -1)->size(), 100u);
  // Strategy 2 owns runs 2, 5, …, 149: fifty runs, all of them returned, so the cap does not apply
  // to them.
  auto one = ListParamExperiments(db(), ctx, 2);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 50u);
  EXPECT_EQ(one->front().id, 149);
  EXPECT_EQ(one->back().id, 2);
  for (auto& e : *one) EXPECT_EQ(e.strategy_id, 2);
}

}  // namespace
}  // namespace tamor::sqlite
