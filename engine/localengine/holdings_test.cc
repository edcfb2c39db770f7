/*
 * Tests the holdings ledger through Engine, using a monitor task whose position strategy is a
 * pyramid, and the local-calendar day count of HoldSpan. Hits are written straight into
 * monitor_hits, so a test controls each hit's signal, status and price. Each test checks two
 * things: the HoldingView that the engine returns, and the stored holding read back from the
 * SQLite layer. The stored holding shows what the view hides: the quantity in lots, the tier base
 * and the average cost.
 */
#include "engine/localengine/holdings.h"

#include <gtest/gtest.h>

#include <future>

#include "engine/data/sqlite/holdings.h"
#include "engine/data/sqlite/monitor.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/monitor_test_support.h"

namespace tamor::localengine {
namespace {

// A task of its own pyramid strategy: first entry 0.5, each tier 0.6 of the one before, tiers
// 5 % apart (level 2 at +5 %: 0.3; level 3 at +10 %: 0.18), with risk limits.
class LedgerTest : public MonitorFixture {
 protected:
  void SetUp() override {
    MonitorFixture::SetUp();
    if (HasFatalFailure()) return;
    // Only 600519 belongs to the task; the stop-loss, take-profit and max-hold values set here
    // come back on every view built for this task.
    MonitorCreateRequest r = SymbolsRequest({"600519"});
    r.name = "pyramid";
    r.sdl_strategy = SignalStrategy();
    r.sdl_strategy.position.type = "position_pyramid";
    r.sdl_strategy.position.params = Json::parse(
        R"({"initial_position": 0.5, "position_decay": 0.6, "stop_loss_pct": 8, "take_profit_pct": 20,
            "max_hold_bars": 10})");
    task_ = *engine_->CreateMonitorTask(ctx_, r);
  }
  // Every hit gets the same hit_time, so a buy from a hit takes its entry date from that text.
  void PutHit(int64_t id, std::string signal, double price, std::string status, std::string symbol = "600519") {
    ASSERT_TRUE(engine_->UserDB().Run(
        ctx_,
        "INSERT INTO monitor_hits (id, task_id, symbol, signal, price, hit_time, status, indicator_values_json, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, '2024-05-31 00:00:00', ?6, '{}', 0)",
        {id, task_, symbol, signal, price, status}));
  }
  data::UserHolding Holding(int64_t id) {
    auto h = sqlite::GetUserHolding(engine_->UserDB(), ctx_, id);
    EXPECT_TRUE(h && *h);
    // A missing holding has already failed the EXPECT, and the default record returned here lets
    // the test carry on.
    return h && *h ? **h : data::UserHolding{};
  }
  int64_t BuyByHand(const std::string& symbol, double price) {
    auto v = engine_->ConfirmBuy(ctx_, {.task_id = task_, .symbol = symbol, .price = price});
    EXPECT_TRUE(v.has_value()) << v.error().message();
    return v ? v->id : 0;
  }
  // An empty string means success, so one table of cases can check both passing and failing calls.
  std::string Error(const Result<HoldingView>& r) { return r ? "" : r.error().message(); }

  std::string task_;
};

TEST_F(LedgerTest, BuysFromAnEntryHitOrByHand) {
  PutHit(12, "entry", 10.5, "confirmed");
  PutHit(13, "exit", 11, "confirmed");
  // A price of 0 takes the hit's price, and the hit decides the task and symbol; the name comes
  // back trimmed.
  auto v = engine_->ConfirmBuy(ctx_, {.hit_id = 12, .name = " 茅台 ", .price = 0});
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(v->status, "open");
  EXPECT_EQ(v->entry_price, 10.5);
  EXPECT_EQ(v->entry_time, "2024-05-31");
  EXPECT_EQ(v->pyramid_level, 1);
  EXPECT_EQ(v->task_id, task_);
  EXPECT_EQ(v->name, "茅台");
  EXPECT_EQ(v->source, "paper");
  EXPECT_EQ(v->market_id, 3) << "the hit's task gives the market";
  // The market comes from the hit's task, and the strategy name falls back to the task's name.
  EXPECT_EQ(v->strategy_name, "pyramid") << "the task's name without a stored strategy";
  EXPECT_EQ(v->stop_loss_pct, 8);
  EXPECT_EQ(v->take_profit_pct, 20);
  EXPECT_EQ(v->max_hold_bars, 10);
  const data::UserHolding h = Holding(v->id);
  EXPECT_EQ(h.qty, 1);
  EXPECT_EQ(h.entry_hit_id, 12);

  // A second buy of the symbol answers the open holding unchanged.
  auto again = engine_->ConfirmBuy(ctx_, {.task_id = task_, .symbol = "600519", .price = 99});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->id, v->id);
  EXPECT_EQ(again->entry_price, 10.5);

  struct Case {
    ConfirmBuyRequest req;
    std::string error;
  };
  const Case cases[] = {
      {{.hit_id = 13}, "只能从买入信号确认持仓"},
      {{.hit_id = 99}, "signal not found"},
      {{.task_id = " ", .symbol = "X", .price = 1}, "task_id and symbol are required"},
      {{.task_id = task_, .symbol = "X", .price = 0}, "entry price is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(Error(engine_->ConfirmBuy(ctx_, c.req)), c.error) << c.error;

  // The source is trimmed and matched without regard to case; with no hit and no market the market
  // is 1, and the entry date is the fixture clock's local day.
  auto live = engine_->ConfirmBuy(ctx_, {.task_id = task_, .symbol = "X", .source = " LIVE ", .price = 2});
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(live->source, "live");
  EXPECT_EQ(live->market_id, 1) << "no market given";
  EXPECT_EQ(live->entry_time, LocalDateKey(FromUnix(kT0)));
}

TEST_F(LedgerTest, AddsTiersFromAddHitsAndAppliesEachHitOnce) {
  const int64_t id = BuyByHand("600519", 10);
  PutHit(20, "add", 12, "confirmed");
  auto v = engine_->ConfirmAdd(ctx_, {.hit_id = 20});
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(v->pyramid_level, 2);
  // The average cost is (10 × 1 + 12 × 0.6) / 1.6 = 17.2 / 1.6 = 10.75; the level-2 tier sits at
  // 10 × 1.05 = 10.5, and 12 reaches it.
  EXPECT_NEAR(v->entry_price, 10.75, 1e-12) << "the view shows the average cost";
  data::UserHolding h = Holding(id);
  EXPECT_NEAR(h.qty, 1.6, 1e-12) << "lot 1 x 0.3 / 0.5";
  EXPECT_EQ(h.entry_price, 10) << "the tier base stays";

  // The same hit again changes nothing.
  auto again = engine_->ConfirmAdd(ctx_, {.hit_id = 20});
  ASSERT_TRUE(again.has_value()) << again.error().message();
  // The whole stored record must be unchanged, which shows that an applied hit adds neither
  // quantity nor cost.
  EXPECT_EQ(Holding(id), h);

  // Level 2 -> 3 at +20 % with 0.18, from a base of one lot: 0.36 lots at 12; two confirmations
  // that cross apply it once.
  PutHit(21, "add", 12, "confirmed");
  // Two threads confirm the same hit at the same time; only one may add the 0.18 / 0.5 = 0.36
  // lots.
  auto a = std::async(std::launch::async, [&] { return engine_->ConfirmAdd(ctx_, {.hit_id = 21}); });
  auto b = std::async(std::launch::async, [&] { return engine_->ConfirmAdd(ctx_, {.hit_id = 21}); });
  ASSERT_TRUE(a.get().has_value());
  ASSERT_TRUE(b.get().has_value());
  h = Holding(id);
  EXPECT_EQ(h.pyramid_level, 3);
  EXPECT_NEAR(h.qty, 1.96, 1e-12);
  // The total cost is 17.2 + 0.36 × 12 = 21.52 over 1.96 lots, and the hit's status ends as
  // "applied".
  EXPECT_NEAR(h.avg_price, 21.52 / 1.96, 1e-12);
  EXPECT_EQ(sqlite::GetMonitorHit(engine_->UserDB(), ctx_, 21).value()->status, "applied");

  BuyByHand("B", 10);
  PutHit(30, "add", 12, "preview");
  PutHit(31, "add", 12, "expired");
  PutHit(32, "entry", 12, "confirmed");
  PutHit(33, "add", 12, "confirmed", "NOTHELD");
  PutHit(34, "add", 10.2, "confirmed", "B");
  PutHit(35, "add", 0, "confirmed", "B");
  struct Case {
    ConfirmAddRequest req;
    std::string error;
  };
  // Only a confirmed add hit on a held symbol counts. B's level-2 tier is 10.5, so a hit at 10.2
  // falls short, while a request price of 10.6 overrides the hit's price and reaches the tier.
  const Case cases[] = {
      {{.hit_id = 0}, "hit_id is required"},
      {{.hit_id = 99}, "signal not found"},
      {{.hit_id = 32}, "只能从加仓信号确认加仓"},
      {{.hit_id = 30}, "收盘确认后再加仓"},
      {{.hit_id = 31}, "收盘确认后再加仓"},
      {{.hit_id = 33}, "请先记入底仓"},
      {{.hit_id = 34}, "尚未到达下一档加仓"},
      {{.hit_id = 35}, "add price is required"},
      {{.hit_id = 34, .price = 10.6}, ""},  // the request's price reaches the tier
  };
  for (const auto& c : cases) EXPECT_EQ(Error(engine_->ConfirmAdd(ctx_, c.req)), c.error) << c.req.hit_id;
}

TEST_F(LedgerTest, CostChangesAndSells) {
  const int64_t one = BuyByHand("A", 10);
  const int64_t two = BuyByHand("600519", 10);
  PutHit(20, "add", 12, "confirmed");
  ASSERT_TRUE(engine_->ConfirmAdd(ctx_, {.hit_id = 20}));

  // At level 1 there is no tier base apart from the cost, so a cost change sets both prices.
  ASSERT_TRUE(engine_->UpdateHoldingCost(ctx_, {.holding_id = one, .price = 9}));
  EXPECT_EQ(Holding(one).avg_price, 9);
  EXPECT_EQ(Holding(one).entry_price, 9) << "level 1: both prices";
  auto v = engine_->UpdateHoldingCost(ctx_, {.holding_id = two, .price = 11});
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->entry_price, 11);
  EXPECT_EQ(Holding(two).avg_price, 11);
  EXPECT_EQ(Holding(two).entry_price, 10) << "level 2: the tier base stays";

  // The exit-pending reason becomes the exit reason when the sell is confirmed.
  ASSERT_TRUE(sqlite::MarkHoldingExitPending(engine_->UserDB(), ctx_, one, "stop_loss"));
  auto sold = engine_->ConfirmSell(ctx_, {.holding_id = one, .price = 8.5});
  ASSERT_TRUE(sold.has_value()) << sold.error().message();
  EXPECT_EQ(sold->status, "closed");
  EXPECT_EQ(sold->exit_reason, "stop_loss");
  EXPECT_EQ(sold->exit_price, 8.5);
  EXPECT_FALSE(sold->exit_pending);
  EXPECT_EQ(sold->exit_time, LocalDateKey(FromUnix(kT0)));
  // A price of 0 sells at the stored tier base, which is 10. The average cost, changed to 11
  // above, is not used.
  auto manual = engine_->ConfirmSell(ctx_, {.holding_id = two, .price = 0});
  ASSERT_TRUE(manual.has_value());
  EXPECT_EQ(manual->exit_reason, "manual");
  EXPECT_EQ(manual->exit_price, 10) << "the entry price";
  EXPECT_NEAR(Holding(two).qty, 1.6, 1e-12) << "the quantity stays";
  // A repeat sell one day later leaves the closed holding as it was; its exit price stays 8.5.
  clock_ += 86400;
  auto unchanged = engine_->ConfirmSell(ctx_, {.holding_id = one, .price = 1});
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(unchanged->exit_price, 8.5);

  // Cost changes are refused once a holding is closed.
  EXPECT_EQ(Error(engine_->UpdateHoldingCost(ctx_, {.holding_id = one, .price = 5})), "只能修改持仓中的成本价");
  EXPECT_EQ(Error(engine_->UpdateHoldingCost(ctx_, {.holding_id = 0, .price = 5})), "holding_id is required");
  EXPECT_EQ(Error(engine_->UpdateHoldingCost(ctx_, {.holding_id = one, .price = 0})), "cost price is required");
  EXPECT_EQ(Error(engine_->UpdateHoldingCost(ctx_, {.holding_id = 99, .price = 5})), "holding not found");
  EXPECT_EQ(Error(engine_->ConfirmSell(ctx_, {.holding_id = 0})), "holding_id is required");
  EXPECT_EQ(Error(engine_->ConfirmSell(ctx_, {.holding_id = 99})), "holding not found");

  BuyByHand("C", 3);
  // A blank status is trimmed and lists every holding, ordered by most recent update.
  auto all = engine_->ListHoldings(ctx_, " ");
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(all->front().symbol, "C") << "most recently updated first";
  EXPECT_EQ(engine_->ListHoldings(ctx_, "open")->size(), 1u);
  EXPECT_EQ(engine_->ClearHoldings(ctx_, "x").error().message(), "status must be open or closed");
  // The status is trimmed before it is checked, and the result counts the closed holdings removed.
  EXPECT_EQ(engine_->ClearHoldings(ctx_, " closed "), 2);
  EXPECT_EQ(engine_->ListHoldings(ctx_, "")->size(), 1u);
}

TEST(HoldSpanTest, CountsLocalCalendarDays) {
  const TimeZone plus8 = TimeZone::Fixed("CST", std::chrono::hours(8));
  const SysSeconds now = *ParseDateUTC("2024-06-10");
  // 23:30 UTC on June 1 falls at 07:30 on June 2 at +8, so created_at gives local day June 2. The
  // value of now is 08:00 on June 10 at +8.
  const int64_t late_june_1 = ToUnix(*ParseDateUTC("2024-06-01")) + 23 * 3600 + 1800;  // 06-02 07:30 at +8
  struct Case {
    const char* entry;
    const char* exit;
    int64_t created_at;
    int64_t want;
  };
  // An unreadable exit ("2024-6-3") counts to now, giving 05-31 to 06-10 = 10. An impossible entry
  // date (Feb 30) or an empty one falls back to created_at's local day, giving 06-02 to 06-03 = 1.
  // An unreadable entry with created_at 0 gives 0. A reversed span is clamped to 0.
  const Case cases[] = {
      {"2024-05-31", "2024-06-03", 0, 3},
      {"2024-06-03", "2024-05-31", 0, 0},
      {"garbage", "", 0, 0},
      {" 2024-05-31 10:00:00", "", 0, 10},
      {"2024-02-30", "2024-06-03", late_june_1, 1},
      {"", "2024-06-03", late_june_1, 1},
      {"2024-05-31", "2024-6-3", 0, 10},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HoldSpan(c.entry, c.exit, c.created_at, now, plus8), c.want) << c.entry << " " << c.exit;
  // Nine characters are too few for the ten-character date, so nothing is parsed.
  EXPECT_FALSE(ParseHoldDate("2024-05-3").has_value());
}

}  // namespace
}  // namespace tamor::localengine
