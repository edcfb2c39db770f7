/*
 * Checks how saved backtest results are condensed, and checks the Engine's history operations,
 * against hand-computed numbers. Table tests give literal results to SummarizeBacktest,
 * ExtractClosedTrade, AnnualizeReturnPct, SparkFromCurve and ApplyBestTrade. They compare each
 * statistic to within 1e-9 and compare each card as parsed JSON. The fixture tests open an engine
 * over a temporary directory whose clock reads an atomic counter, so each test steps time forward
 * and can predict stored times. The last test starts eight threads at once to show that the
 * one-time statistics backfill is finished before any reader sees a strategy.
 */
#include "engine/localengine/history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/data/sqlite/strategies.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/test_support.h"

namespace tamor::localengine {
namespace {

// Numbers equal to within 1e-9, everything else exactly.
::testing::AssertionResult JsonNear(const Json& want, const Json& got) {
  // Two numbers match to within 1e-9. If they differ by more, no other branch is tried, and the
  // failure at the end reports both values.
  if (want.is_number() && got.is_number()) {
    if (std::fabs(want.get<double>() - got.get<double>()) <= 1e-9) return ::testing::AssertionSuccess();
  } else if (want.is_object() && got.is_object() && want.size() == got.size()) {
    // Objects of equal size match when each key of want is in got with a matching value. Equal
    // size plus every key found means got has no extra keys.
    for (auto it = want.begin(); it != want.end(); ++it) {
      if (!got.contains(it.key())) return ::testing::AssertionFailure() << "missing " << it.key();
      if (auto r = JsonNear(it.value(), got[it.key()]); !r) return r << " at " << it.key();
    }
    return ::testing::AssertionSuccess();
  } else if (want.is_array() && got.is_array() && want.size() == got.size()) {
    // A failing element adds its index to the message, so a nested mismatch reports its whole
    // path, innermost part first.
    for (size_t i = 0; i < want.size(); ++i)
      if (auto r = JsonNear(want[i], got[i]); !r) return r << " at [" << i << "]";
    return ::testing::AssertionSuccess();
  } else if (want == got) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "want " << want.dump() << ", got " << got.dump();
}

::testing::AssertionResult CardIs(std::string_view want, const std::string& got) {
  // An empty text stands for "no card" and is not JSON, so it is compared as text. Two non-empty
  // cards are parsed and compared with JsonNear, so key order and float noise do not matter.
  if (want.empty() || got.empty()) {
    if (want == got) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "want card '" << want << "', got '" << got << "'";
  }
  return JsonNear(Json::parse(want), Json::parse(got));
}

// Builds a curve of n points, all dated "d", with equity 1000, 1001, ... up to 1000+n-1, so a
// sampled value shows which index it came from.
std::string Curve(int n) {
  Json c = Json::array();
  for (int i = 0; i < n; ++i) c.push_back({{"date", "d"}, {"equity", 1000 + i}});
  return c.dump();
}

TEST(SummarizeBacktest, HandComputedResults) {
  // Each case gives the expected win rate, average, maximum and annual return, drawdown and
  // sharpe, and the expected card text, which is empty when no card is stored.
  struct Case {
    const char* name;
    std::string mode, result, start, end;
    double win, avg, max, annual, dd, sharpe;
    std::string card;
  };
  // In the first case only AAA, BBB and SOL/USDT count, because ERR has an error and ZERO has no
  // trades. Win is 2 of 3 positive, so 200/3. Average is (12-4+30)/3 = 38/3 and max is 30.
  // Drawdown is the largest size, 12, of -5, 8 and -12. Sharpe is (1+2)/2 over the rows that have
  // one. The nineteen-day range leaves returns as they are. The card takes the best row, with code
  // "SOL", a spark that skips the point without equity, and 2+1+3 = 6 trades.
  const std::vector<Case> cases = {
      {"batch of three returns; error and trade-less rows ignored", "batch",
       R"({"results":[
           {"symbol":"AAA","total_return_pct":12,"trade_count":2,"max_drawdown_pct":-5,"sharpe_ratio":1},
           {"symbol":"BBB","total_return_pct":-4,"trade_count":1,"max_drawdown_pct":8,"sharpe_ratio":2},
           {"symbol":"SOL/USDT","total_return_pct":30,"trade_count":3,"max_drawdown_pct":-12,
            "equity_curve":[{"equity":100},{"x":1},{"equity":110},{"equity":130}]},
           {"symbol":"ERR","error":"no data","total_return_pct":99,"trade_count":5,"max_drawdown_pct":90},
           {"symbol":"ZERO","trade_count":0,"total_return_pct":50,"sharpe_ratio":9},
           "not an object"]})",
       "2023-01-01", "2023-01-20", 200.0 / 3, 38.0 / 3, 30, 38.0 / 3, 12, 1.5,
       R"({"symbol":"SOL/USDT","code":"SOL","name":"SOL","ret_pct":30,"spark":[100,110,130],"trades":6,
           "start_date":"2023-01-01","end_date":"2023-01-20"})"},
      {"batch without a finite return", "batch",
       R"({"results":[{"symbol":"AAA","total_return_pct":"12","trade_count":4,"sharpe_ratio":1,
                       "trades":[{"entry_price":10,"exit_price":20}]},
                      {"symbol":"BBB","trade_count":7}]})",
       "2023-01-01", "2023-06-01", 0, 0, 0, 0, 0, 0, ""},
      {"batch: the best closed trade over all items, annualised returns", "batch",
       R"({"results":[
           {"symbol":"BTCUSDT","total_return_pct":21,"trades":[
              {"entry_price":10,"exit_price":11,"entry_time":"2020-03-01T09:30:00+08:00","exit_time":"20200305"}]},
           {"symbol":"600000.SH","total_return_pct":-10,"annual_return_pct":-3,"trade_count":2,"trades":[
              {"pnl_pct":0.15,"entry_time":"2020-04-01","exit_time":7},
              {"pnl_pct":15}]}]})",
       "2020-01-01", "2022-01-01", 50, 5.5, 21, (9.992829153182337 - 3) / 2, 0, 0,
       R"({"symbol":"600000.SH","code":"600000","name":"600000","buy_date":"2020-04-01","ret_pct":15,"trades":2,
           "start_date":"2020-01-01","end_date":"2022-01-01"})"},
      {"linear: the best SELL", "linear",
       R"({"win_rate_pct":55,"total_return_pct":20,"annual_return_pct":8,"max_drawdown_pct":-7.5,
           "sharpe_ratio":1.2,"total_trades":3.9,"equity_curve":[{"equity":1}],"trades":[
           {"action":"BUY","symbol":"BTCUSDT","entry_price":1,"price":100},
           {"action":"sell","symbol":"BTCUSDT","entry_price":1,"price":200},
           {"action":"SELL","symbol":"BTCUSDT","entry_price":10,"price":12,
            "entry_time":"2024-01-02 09:00:00","exit_time":"2024-01-09"}]})",
       "2024-01-01", "2024-03-01", 55, 20, 20, 8, 7.5, 1.2,
       R"({"symbol":"BTCUSDT","code":"BTCUSDT","name":"BTCUSDT","buy_date":"2024-01-02","sell_date":"2024-01-09",
           "buy":10,"sell":12,"ret_pct":20,"spark":[10,12],"trades":3,"start_date":"2024-01-01","end_date":"2024-03-01"})"},
      {"linear without trades: the card of the curve, annualised", "linear",
       R"({"win_rate_pct":"60","total_return_pct":21,"total_trades":7,"equity_curve":)" + Curve(100) + "}",
       "2020-01-01", "2022-01-01", 0, 21, 21, 9.992829153182337, 0, 0,
       R"({"ret_pct":21,"spark":[1000,1006,1013,1019,1026,1033,1039,1046,1052,1059,1066,1072,1079,1085,1092,1099],
           "trades":7,"start_date":"2020-01-01","end_date":"2022-01-01"})"},
      {"linear with only an annual return: no card to show", "linear", R"({"annual_return_pct":6})",
       "2020-01-01", "2022-01-01", 0, 6, 0, 6, 0, 0, ""},
      {"empty result", "batch", "", "", "", 0, 0, 0, 0, 0, 0, ""},
      {"not an object", "linear", "[1,2]", "", "", 0, 0, 0, 0, 0, 0, ""},
      {"does not decode", "linear", "{\"total_return_pct\":", "", "", 0, 0, 0, 0, 0, 0, ""},
  };
  // In the second case the returns are a text or absent, so both rows are skipped whole, including
  // their sharpe and trade. In the third case, BTCUSDT's 21 over two years annualises to 9.9928,
  // while 600000.SH keeps its own -3. Its card is the best closed trade over all rows: 15% beats
  // BTCUSDT's 10%, the earlier of the two equal 15% trades is kept, and its numeric exit_time
  // gives no sell date.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The linear cases read the fields directly. A drawdown of -7.5 becomes 7.5, total_trades 3.9
    // becomes 3, and a win rate held in text counts as 0. Only an action spelled "SELL" is a
    // candidate, so the lowercase sell from 1 to 200 loses to 10 to 12. Without trades, the card
    // is the curve's return with a 16-point spark. An annual return alone gives an average of 6
    // but no maximum and no card.
    auto got = SummarizeBacktest(c.mode, c.result, 1700000000, c.start, c.end);
    // Each case keeps the backtest time passed in, including empty and undecodable results.
    EXPECT_EQ(got.last_backtest_at, 1700000000);
    EXPECT_NEAR(got.win_rate, c.win, 1e-9);
    EXPECT_NEAR(got.avg_return, c.avg, 1e-9);
    EXPECT_NEAR(got.max_return, c.max, 1e-9);
    EXPECT_NEAR(got.annual_return, c.annual, 1e-9);
    EXPECT_NEAR(got.max_drawdown, c.dd, 1e-9);
    EXPECT_NEAR(got.sharpe, c.sharpe, 1e-9);
    EXPECT_TRUE(CardIs(c.card, got.best_trade_json));
  }
}

TEST(SummarizeBacktest, ClosedTrades) {
  struct Case {
    const char* item;
    std::optional<std::string> card;  // ToJson of the card
  };
  // The fallback symbol "FB" fills a missing or empty symbol. An exit_price of 0 counts as absent,
  // so "price" becomes the exit, and a real exit_price wins over "price". A pnl_pct within +-2 is
  // a fraction, so 0.15 and 15 both give 15 and -2 gives -200. With an entry price but no exit,
  // the pnl is used and the buy is kept. Numbers held in text give no trade at all.
  const std::vector<Case> cases = {
      {R"({"entry_price":10,"price":12})", R"({"buy":10,"sell":12,"ret_pct":20,"symbol":"FB"})"},
      {R"({"entry_price":10,"exit_price":0,"price":8,"symbol":"X"})", R"({"symbol":"X","buy":10,"sell":8,"ret_pct":-20})"},
      {R"({"entry_price":10,"exit_price":15,"price":8})", R"({"symbol":"FB","buy":10,"sell":15,"ret_pct":50})"},
      {R"({"pnl_pct":0.15})", R"({"symbol":"FB","ret_pct":15})"},
      {R"({"pnl_pct":15})", R"({"symbol":"FB","ret_pct":15})"},
      {R"({"pnl_pct":-2})", R"({"symbol":"FB","ret_pct":-200})"},
      {R"({"entry_price":10,"pnl_pct":3})", R"({"symbol":"FB","buy":10,"ret_pct":3})"},
      {R"({"entry_price":"10","price":"12","pnl_pct":"0.2"})", std::nullopt},
      {R"({"symbol":"","entry_time":"2024-03-01T09:30:00Z","exit_time":"20240305","pnl_pct":1})",
       R"({"symbol":"FB","buy_date":"2024-03-01","sell_date":"20240305","ret_pct":100})"},
      {R"({"entry_time":"2024/03/01 09:30","exit_time":null,"pnl_pct":1})",
       R"({"symbol":"FB","buy_date":"2024/03/01 09:30","ret_pct":100})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // An ISO time is cut to its day. "20240305" and "2024/03/01 09:30" are kept as written, and a
    // null exit time gives no sell date.
    auto got = ExtractClosedTrade(Json::parse(c.item), "FB");
    // A trade must be found exactly when a card is expected.
    ASSERT_EQ(got.has_value(), c.card.has_value());
    if (got) {
      // The card is compared through data::ToJson, so a field left out must match a key left out.
      EXPECT_TRUE(JsonNear(Json::parse(*c.card), Json::parse(data::ToJson(*got).dump())));
    }
  }
}

TEST(SummarizeBacktest, AnnualizeAndSpark) {
  struct Case {
    const char *start, *end;
    double pct, want;
  };
  // The expected values follow (1 + pct/100)^(365.25/days) - 1 when the range is at least
  // 365.25/12 = 30.4375 days. For example, 21% over 731 days gives 1.21^0.4997 - 1 = 9.9928%, and
  // 5% over 31 days gives 1.05^11.78 - 1 = 77.69%.
  const std::vector<Case> cases = {
      {"2023-01-01", "2023-01-20", 5, 5},                      // nineteen days: under a month
      {"2020-01-01", "2022-01-01", 21, 9.992829153182337},     // two years (731 days)
      {"2023-01-01", "2023-01-31", 5, 5},                      // 30 days < 365.25 / 12
      {"2023-01-01", "2023-02-01", 5, 77.68787346952905},      // 31 days
      {"2020-01-01", "2022-01-01", -100, -100},                // nothing left to compound
      {"2022-01-01", "2020-01-01", 21, 21},                    // end before start
      {"2020-1-01", "2022-01-01", 21, 21},                     // not YYYY-MM-DD
      {"", "", 21, 21},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(AnnualizeReturnPct(c.start, c.end, c.pct), c.want, 1e-9) << c.start << " " << c.end << " " << c.pct;
  }

  // Sampling 100 points down to 16 takes index floor(i*99/15). For i=1 that is 6.6, so index 6 and
  // equity 1006; i=15 gives 99, the last point.
  auto spark100 = SparkFromCurve(Json::parse(Curve(100)));
  ASSERT_EQ(spark100.size(), 16u);
  EXPECT_EQ(spark100.front(), 1000);
  EXPECT_EQ(spark100.back(), 1099);
  EXPECT_EQ(spark100[1], 1006);
  // With exactly 16 points, every point is kept in order.
  auto spark16 = SparkFromCurve(Json::parse(Curve(16)));
  ASSERT_EQ(spark16.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(spark16[i], 1000 + i);
  // A curve that is not an array, or whose points lack a numeric equity, gives no spark.
  EXPECT_TRUE(SparkFromCurve(Json::parse(R"({"equity":1})")).empty());
  EXPECT_TRUE(SparkFromCurve(Json::parse(R"([{"equity":"1"},2])")).empty());
}

TEST(SummarizeBacktest, EmptyCardIsNotStored) {
  // An empty card stays empty even when there is a range to add to it.
  EXPECT_EQ(ApplyBestTrade(data::BestTrade{}, "2024-01-01", "2024-02-01"), "");
  EXPECT_EQ(ApplyBestTrade(data::BestTrade{.spark = {1, 2}}, "2024-01-01", "2024-02-01"), "")
      << "a spark alone does not make a card";
  // A trade count alone makes a card. ret_pct is written even at 0, and an empty range adds no
  // dates.
  EXPECT_EQ(ApplyBestTrade(data::BestTrade{.trades = 3}, "", ""), R"({"ret_pct":0.0,"trades":3})");
  // A NaN return cannot be written as JSON, so the card is dropped rather than stored.
  EXPECT_EQ(ApplyBestTrade(data::BestTrade{.symbol = "A", .ret_pct = NAN}, "", ""), "") << "does not encode";
}

// ---- Engine operations ----

class HistoryTest : public ::testing::Test {
 protected:
  // The user database clock reads now_, so a test moves time by adding to it and knows each stored
  // time exactly.
  void SetUp() override {
    EngineOptions o;
    o.user_db.clock = [this] { return FromUnix(now_.load()); };
    engine_ = OpenTestEngine(dir_.path(), std::move(o));
    ASSERT_TRUE(engine_);
  }
  int64_t Create(const std::string& name) {
    auto id = engine_->CreateStrategy(ctx_, {.name = name});
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
  StrategyRecord Get(int64_t id) {
    auto r = engine_->GetStrategy(ctx_, id);
    EXPECT_TRUE(r.has_value() && r->has_value());
    // If the strategy is missing, the expectation fails and an empty record is returned, so later
    // checks fail rather than crash.
    return r && *r ? **r : StrategyRecord{};
  }

  TempDir dir_;
  std::atomic<int64_t> now_{1700000000};
  std::shared_ptr<Engine> engine_;
  const Context ctx_ = Context::Background();
};

// Three batch rows with returns 12, -4 and 30 and one trade each. This gives win 200/3, average
// 38/3, max 30, and a card for "C" with 3 trades.
const char* kThreeReturns =
    R"({"results":[{"symbol":"A","total_return_pct":12,"trade_count":1},{"symbol":"B","total_return_pct":-4,"trade_count":1},
                   {"symbol":"C","total_return_pct":30,"trade_count":1}]})";

TEST_F(HistoryTest, SaveWritesStatisticsToTheNewestStrategyOfTheName) {
  const int64_t older = Create("dup");
  now_ += 10;
  const int64_t newer = Create("dup");
  now_ += 10;
  // Updating the older strategy moves its update time past the newer one's, so "newest" here goes
  // by last update, not by creation.
  ASSERT_TRUE(engine_->UpdateStrategy(ctx_, {.id = older, .name = "dup"}).has_value());  // now the newest
  now_ += 10;

  BacktestHistoryEntry e{{.mode = "batch", .market_id = 3, .strategy_name = "dup", .start_date = "2023-01-01",
                          .end_date = "2023-01-20", .config_json = R"({"a":1})", .result_json = kThreeReturns}};
  // The entry names the strategy but has no id, so the statistics go to the strategy found by that
  // name.
  auto id = engine_->SaveBacktestHistory(ctx_, e);
  ASSERT_TRUE(id.has_value()) << id.error().message();

  auto got = Get(older);
  EXPECT_EQ(got.last_backtest_at, now_.load()) << "no time sent: now";
  ASSERT_TRUE(got.win_rate && got.avg_return && got.max_return);
  EXPECT_NEAR(*got.win_rate, 200.0 / 3, 1e-9);
  EXPECT_NEAR(*got.avg_return, 38.0 / 3, 1e-9);
  EXPECT_EQ(*got.max_return, 30);
  EXPECT_TRUE(CardIs(R"({"symbol":"C","code":"C","name":"C","ret_pct":30,"trades":3,"start_date":"2023-01-01",
                         "end_date":"2023-01-20"})",
                     got.best_trade));
  auto other = Get(newer);
  // The other strategy with the same name gets nothing.
  EXPECT_EQ(other.last_backtest_at, 0);
  EXPECT_FALSE(other.win_rate);

  // The stored entry: its time is the insertion's, its strategy id is not kept.
  auto stored = engine_->GetBacktestHistory(ctx_, *id);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  // The stored entry equals what was sent, plus its id and insertion time. strategy_id reads back
  // as 0 because it is not kept.
  EXPECT_EQ(**stored, (BacktestHistoryEntry{{.id = *id, .mode = "batch", .market_id = 3, .strategy_name = "dup",
                                             .start_date = "2023-01-01", .end_date = "2023-01-20",
                                             .created_at = now_.load(), .config_json = R"({"a":1})",
                                             .result_json = kThreeReturns}}));
  // Empty config and result texts give no keys, and strategy_id comes last when it is not 0.
  EXPECT_EQ(ToJson(BacktestHistoryEntry{{.id = 1, .mode = "m"}, 9}).dump(),
            R"({"id":1,"mode":"m","market_id":0,"strategy_name":"","start_date":"","end_date":"","created_at":0,)"
            R"("strategy_id":9})");

  // An id wins over the name; a time sent is the backtest time; a result that does not decode
  // leaves the time set and all statistics 0.
  e.strategy_id = newer;
  e.created_at = 1600000000;
  e.result_json = "{oops";
  ASSERT_TRUE(engine_->SaveBacktestHistory(ctx_, e).has_value());
  other = Get(newer);
  EXPECT_EQ(other.last_backtest_at, 1600000000);
  // The statistics are written as 0, not left absent.
  EXPECT_EQ(other.win_rate, 0.0);
  EXPECT_EQ(other.best_trade, "");
  EXPECT_EQ(Get(older).max_return, 30.0) << "untouched";

  // A name no strategy has: saved, nothing written.
  e = {{.mode = "linear", .strategy_name = "nobody", .result_json = R"({"total_return_pct":5})"}};
  EXPECT_TRUE(engine_->SaveBacktestHistory(ctx_, e).has_value());

  // Deleting an entry leaves the statistics; an unknown id is no error.
  ASSERT_TRUE(engine_->DeleteBacktestHistory(ctx_, *id).has_value());
  EXPECT_TRUE(engine_->DeleteBacktestHistory(ctx_, 999).has_value());
  auto gone = engine_->GetBacktestHistory(ctx_, *id);
  ASSERT_TRUE(gone.has_value());
  // A deleted entry reads back as found-nothing, not as an error.
  EXPECT_FALSE(gone->has_value());
  EXPECT_EQ(Get(older).max_return, 30.0);
}

TEST_F(HistoryTest, ListKeepsTheNewest200WithoutTexts) {
  // Each save is one second later than the last, so ordering by time matches save order.
  for (int i = 0; i < 250; ++i) {
    now_ += 1;
    ASSERT_TRUE(engine_->SaveBacktestHistory(ctx_, {{.mode = "linear", .strategy_name = "s" + std::to_string(i),
                                                     .config_json = "{}", .result_json = "{}"}})
                    .has_value());
  }
  auto list = engine_->ListBacktestHistory(ctx_);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 200u);
  // The list is newest first, and the 200 kept run from s249 down to s50; the oldest 50 are not
  // listed.
  EXPECT_EQ(list->front().strategy_name, "s249");
  EXPECT_EQ(list->back().strategy_name, "s50");
  // Listed entries come without their config and result texts and without a strategy id.
  const auto j = ToJson(list->front());
  EXPECT_FALSE(j.contains("config_json"));
  EXPECT_FALSE(j.contains("result_json"));
  EXPECT_FALSE(j.contains("strategy_id"));
}

TEST_F(HistoryTest, StatisticsWrittenDirectlyEmptyTheCard) {
  const int64_t id = Create("s");
  // Saving with an id and no name writes the statistics and a card.
  ASSERT_TRUE(engine_->SaveBacktestHistory(ctx_, {{.mode = "batch", .result_json = kThreeReturns}, id}).has_value());
  ASSERT_NE(Get(id).best_trade, "");

  StrategyStatsInput in;
  ASSERT_TRUE(FromJson(Json::parse(R"({"last_backtest_at":1650000000,"win_rate":50,"avg_return":1.5,
                                      "max_return":9,"annual_return":4,"max_drawdown":3,"sharpe":0.7})"),
                       in)
                  .has_value());
  ASSERT_TRUE(engine_->UpdateStrategyBacktestStats(ctx_, id, in).has_value());
  auto got = Get(id);
  // Writing statistics directly clears the card: the strategy's JSON has every statistic but no
  // best_trade key.
  EXPECT_EQ(ToJson(got).dump(),
            OJson({{"id", id}, {"name", "s"}, {"description", ""}, {"sdl_json", "{}"}, {"created_at", got.created_at},
                   {"updated_at", got.updated_at}, {"last_backtest_at", 1650000000}, {"win_rate", 50.0},
                   {"avg_return", 1.5}, {"max_return", 9.0}, {"annual_return", 4.0}, {"max_drawdown", 3.0},
                   {"sharpe", 0.7}})
                .dump())
      << "no best_trade key";
  // A zero id is refused with this message.
  EXPECT_EQ(engine_->UpdateStrategyBacktestStats(ctx_, 0, in).error().message(), "id is required");
}

TEST_F(HistoryTest, BackfillRunsOnceWithLateCallersWaiting) {
  // Two strategies backtested before the annual return was kept, each with history; one
  // already complete; one without history.
  auto& db = engine_->UserDB();
  const int64_t a = Create("a"), b = Create("b"), done = Create("done"), lone = Create("lone");
  // These rows get a backtest time and a win rate but keep a NULL annual return, the state the
  // backfill looks for. "done" gets an annual return, so it counts as complete.
  for (int64_t id : {a, b, lone})
    ASSERT_TRUE(db.Run(ctx_, "UPDATE strategies SET last_backtest_at = 1500000000, last_win_rate = 1 WHERE id = ?1",
                       {id})
                    .has_value());
  ASSERT_TRUE(db.Run(ctx_, "UPDATE strategies SET last_backtest_at = 1500000000, last_annual_return = 77 WHERE id = ?1",
                     {done})
                  .has_value());
  // Rows are saved through the sqlite layer directly, not through the Engine, so no statistics are
  // written, and each row is one second after the last.
  auto save = [&](const std::string& name, const std::string& mode, const std::string& result) {
    now_ += 1;
    ASSERT_TRUE(sqlite::SaveBacktestHistory(db, ctx_,
                                            {.mode = mode, .strategy_name = name, .start_date = "2020-01-01",
                                             .end_date = "2022-01-01", .result_json = result})
                    .has_value());
  };
  save("a", "linear", R"({"total_return_pct":1})");  // older row of a: not the one used
  save("a", "linear", R"({"total_return_pct":21})");
  save("b", "batch", kThreeReturns);
  save("done", "linear", R"({"total_return_pct":50})");
  // a's rows sit at saved_at-3 and saved_at-2, b's row at saved_at-1, and done's row at saved_at.
  const int64_t saved_at = now_.load();

  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  // Eight callers start at once. Odd ones list all strategies; even ones read b (i = 0, 4) or a (i
  // = 2, 6). Each must already see a's annual return of 9.9928, taken from a's newer row, and b's
  // time moved past the old one.
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      auto check = [&](const StrategyRecord& r) {
        if (r.id == a && !(r.annual_return && std::fabs(*r.annual_return - 9.992829153182337) < 1e-9)) ++wrong;
        if (r.id == b && !(r.annual_return && r.last_backtest_at > 1500000000)) ++wrong;
      };
      if (i % 2) {
        auto list = engine_->ListStrategies(Context::Background());
        if (!list) return (void)++wrong;
        for (const auto& r : *list) check(r);
      } else {
        auto r = engine_->GetStrategy(Context::Background(), i % 4 ? a : b);
        if (!r || !*r) return (void)++wrong;
        check(**r);
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0) << "every caller sees the backfilled statistics";

  auto ra = Get(a);
  // The row used is a's newer one, saved second, so its time is saved_at - 2.
  EXPECT_EQ(ra.last_backtest_at, saved_at - 2) << "the row's own time";
  EXPECT_EQ(ra.avg_return, 21.0);
  EXPECT_EQ(ra.max_return, 21.0);
  // A linear result with only a total return gives a card with its return and range, and no
  // symbol.
  EXPECT_TRUE(CardIs(R"({"ret_pct":21,"start_date":"2020-01-01","end_date":"2022-01-01"})", ra.best_trade));
  EXPECT_EQ(Get(done).annual_return, 77.0) << "complete statistics are left alone";
  // A strategy with no history keeps its NULL annual return.
  EXPECT_FALSE(Get(lone).annual_return);

  // Once per process: a strategy that needs it later is not filled.
  ASSERT_TRUE(db.Run(ctx_, "UPDATE strategies SET last_annual_return = NULL WHERE id = ?1", {a}).has_value());
  // After the first run in this process, no later read backfills, so the value set to NULL stays
  // NULL.
  EXPECT_FALSE(Get(a).annual_return);
}

}  // namespace
}  // namespace tamor::localengine
