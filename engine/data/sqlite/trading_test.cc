/*
 * Tests the trading records against a real database in a temporary folder through DBTest. A
 * hand-moved clock makes every "now" predictable: kStart seconds are stored as kStart × 1000 ms.
 * TradingTest adds a builder for an open long position and a reader that fails the test when the
 * row is missing. ExchangeKeyTest installs a FakeKeyring as the secret store before the database
 * opens, so the tests can count sealed secrets and see releases. The cases cover which columns an
 * update may change, filtering by exchange, history ordering, all-or-nothing trades, the P&L and
 * trigger rules, omitted JSON keys and the secret's protection.
 */
#include "engine/data/sqlite/trading.h"

#include <gtest/gtest.h>

#include "engine/data/sqlite/test_support.h"

namespace tamor::sqlite {
namespace {

class TradingTest : public DBTest {
 protected:
  // opened_at ends in 123 ms, so a round trip shows that millisecond precision is kept.
  // take_profit_price is absent, while stop_loss_price and strategy_id are set.
  static LivePosition Open(std::string symbol, std::string exchange = "gateio") {
    return LivePosition{.symbol = std::move(symbol),
                        .market_id = 3,
                        .exchange = std::move(exchange),
                        .side = "long",
                        .status = "open",
                        .entry_price = 100,
                        .current_price = 100,
                        .quantity = 2,
                        .entry_value = 200,
                        .current_value = 200,
                        .stop_loss_price = 90,
                        .strategy_id = 4,
                        .opened_at = FromUnixMillis(1'699'999'999'123)};
  }
  // A missing row fails the current test but still returns a default position, so the caller can
  // continue comparing.
  LivePosition Get(int64_t id) {
    auto p = GetPosition(db(), ctx, id);
    EXPECT_TRUE(p && p->has_value()) << id;
    return p && *p ? **p : LivePosition{};
  }
  // The database's "now" has whole-second resolution, so the expected time is the clock's seconds
  // × 1000.
  SysMillis NowMs() const { return FromUnixMillis(Now() * 1000); }
};

TEST_F(TradingTest, PositionKeepsItsEntryAcrossUpdates) {
  LivePosition p = Open("BTC_USDT");
  ASSERT_TRUE(SavePosition(db(), ctx, p));
  ASSERT_GT(p.id, 0);
  // The insert sets updated_at to kStart × 1000 ms, and the saved record receives the same value.
  EXPECT_EQ(p.updated_at, NowMs());
  EXPECT_EQ(Get(p.id), p);
  // The insert fills extra_json with "{}" even though the record has no such field.
  EXPECT_EQ(QueryText(db(), "SELECT extra_json FROM live_positions"), "{}");

  // The second record would rewrite the entry if the update let it.
  Tick(5);
  // Every field is changed, including those the update must not touch, so any extra column in the
  // UPDATE would show in the comparison.
  LivePosition later = p;
  later.symbol = "ETH_USDT";
  later.side = "short";
  later.entry_price = 1;
  later.entry_value = 1;
  later.market_id = 9;
  later.exchange = "other";
  later.strategy_id = 8;
  later.opened_at = FromUnixMillis(1);
  later.status = "closed";
  later.current_price = 110;
  later.quantity = 0;
  later.current_value = 0;
  later.realized_pnl = 20;
  later.stop_loss_price.reset();
  later.take_profit_price = 130;
  later.closed_at = FromUnixMillis(1'700'000'004'567);
  ASSERT_TRUE(SavePosition(db(), ctx, later));

  // The expectation starts from p, not from later, so symbol, side, entry, market, exchange,
  // strategy and opened_at must keep their first values.
  LivePosition want = p;
  want.status = "closed";
  want.current_price = 110;
  want.quantity = 0;
  want.current_value = 0;
  want.realized_pnl = 20;
  want.stop_loss_price.reset();
  want.take_profit_price = 130;
  want.closed_at = FromUnixMillis(1'700'000'004'567);
  want.updated_at = NowMs();
  EXPECT_EQ(Get(p.id), want);
  // The stop-loss price removed from the record is written as NULL rather than kept.
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM live_positions WHERE stop_loss_price IS NULL"), 1);

  // Read and saved again: the closing time stays; a record without one writes NULL.
  LivePosition again = Get(p.id);
  ASSERT_TRUE(SavePosition(db(), ctx, again));
  EXPECT_EQ(Get(p.id).closed_at, want.closed_at);
  again.closed_at.reset();
  ASSERT_TRUE(SavePosition(db(), ctx, again));
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM live_positions WHERE closed_at IS NULL"), 1);

  // An unknown id is an empty optional, not an error, so the dereference of the result is valid.
  EXPECT_FALSE(GetPosition(db(), ctx, 9999)->has_value());
}

TEST_F(TradingTest, OpenPositionsOfOneOrEveryExchange) {
  // Position c is closed and must be left out by every query. a and c share the default exchange
  // "gateio".
  LivePosition a = Open("A"), b = Open("B", "binance"), c = Open("C");
  c.status = "closed";
  for (LivePosition* p : {&a, &b, &c}) ASSERT_TRUE(SavePosition(db(), ctx, *p));
  // Sorting the symbols makes the comparison independent of the order the query returns.
  auto ids = [](const Result<std::vector<LivePosition>>& list) {
    EXPECT_TRUE(list);
    std::vector<std::string> out;
    for (auto& p : list.value_or(std::vector<LivePosition>{})) out.push_back(p.symbol);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids(GetOpenPositions(db(), ctx, "")), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(ids(GetOpenPositions(db(), ctx, "gateio")), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(ids(GetOpenPositions(db(), ctx, "kraken")).empty());
}

TEST_F(TradingTest, OrdersAndHistory) {
  // created_at = 1 is ignored, since SaveOrder writes now instead.
  LiveOrder o{.exchange_order_id = "x-1",
              .exchange = "gateio",
              .symbol = "BTC_USDT",
              .side = "buy",
              .order_type = "market",
              .quantity = 2,
              .filled_quantity = 2,
              .avg_fill_price = 100.5,
              .fee = 0.2,
              .fee_currency = "USDT",
              .status = "filled",
              .position_id = 7,
              .created_at = FromUnixMillis(1)};
  ASSERT_TRUE(SaveOrder(db(), ctx, o));
  EXPECT_GT(o.id, 0);
  EXPECT_EQ(o.created_at, NowMs());
  // Joining the columns as text checks several stored values at once. A missing filled_at shows as
  // "null", and created_at is now in ms.
  EXPECT_EQ(QueryText(db(), "SELECT exchange_order_id || '|' || side || '|' || avg_fill_price || '|' || position_id "
                            "|| '|' || created_at || '|' || ifnull(filled_at, 'null') FROM live_orders"),
            fmt::format("x-1|buy|100.5|7|{}|null", Now() * 1000));
  // SaveOrder always inserts, so this copy becomes a second row with its own id. That id then
  // selects it.
  LiveOrder filled = o;
  filled.position_id.reset();
  filled.filled_at = FromUnixMillis(1'700'000'000'250);
  ASSERT_TRUE(SaveOrder(db(), ctx, filled));
  EXPECT_EQ(QueryText(db(), "SELECT ifnull(position_id, 'null') || '|' || filled_at FROM live_orders WHERE id = ?1",
                      {filled.id}),
            "null|1700000000250");

  // The nested array and number check that the stored snapshot is the compact dump of the whole
  // JSON value.
  PositionHistoryEntry open{.position_id = 7,
                            .action = "open",
                            .quantity_change = 2,
                            .price = 100.5,
                            .quantity_after = 2,
                            .value_after = 201,
                            .reason = "signal",
                            .order_id = o.id,
                            .snapshot = Json{{"entry", 100.5}, {"tags", {"a"}}}};
  ASSERT_TRUE(AddPositionHistory(db(), ctx, open));
  // One second later, so the two entries of position 7 get different created_at values, kStart ×
  // 1000 and (kStart + 1) × 1000.
  Tick();
  PositionHistoryEntry close{.position_id = 7, .action = "close", .quantity_change = -2, .pnl = 3, .pnl_percent = 1.5};
  ASSERT_TRUE(AddPositionHistory(db(), ctx, close));
  PositionHistoryEntry other{.position_id = 8, .action = "open"};
  ASSERT_TRUE(AddPositionHistory(db(), ctx, other));
  // Entries without a snapshot are stored as "{}", not as NULL or "null".
  EXPECT_EQ(QueryText(db(), "SELECT group_concat(snapshot_json, ' ') FROM live_position_history"),
            R"({"entry":100.5,"tags":["a"]} {} {})");

  auto history = GetPositionHistory(db(), ctx, 7);
  ASSERT_TRUE(history);
  // GetPositionHistory does not read the snapshot column, so the expected entries must carry null.
  open.snapshot = nullptr;  // the snapshot is not read back
  close.snapshot = nullptr;
  EXPECT_EQ(*history, (std::vector<PositionHistoryEntry>{open, close}));
  EXPECT_EQ((*history)[0].created_at, FromUnixMillis(kStart * 1000));
  EXPECT_EQ((*history)[1].created_at, FromUnixMillis((kStart + 1) * 1000));
  // The close entry never set order_id, so it reads back as NULL.
  EXPECT_FALSE((*history)[1].order_id.has_value());
}

// The second trade checks rollback: dropping the history table makes the third step fail after the
// position and order inserts already ran.
TEST_F(TradingTest, ATradeIsStoredWholeOrNotAtAll) {
  LivePosition p = Open("BTC_USDT");
  LiveOrder o{.exchange = "gateio", .symbol = "BTC_USDT", .side = "buy", .order_type = "market", .status = "filled"};
  PositionHistoryEntry e{.action = "open", .quantity_change = 2};
  ASSERT_TRUE(SavePositionTrade(db(), ctx, p, o, e));
  EXPECT_GT(p.id, 0);
  EXPECT_EQ(o.position_id, p.id);
  EXPECT_EQ(e.position_id, p.id);
  EXPECT_EQ(e.order_id, o.id);
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM live_orders WHERE position_id = ?1", {p.id}), 1);
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM live_position_history WHERE position_id = ?1 AND order_id = ?2",
                      {p.id, o.id}),
            1);

  // Dropping the table makes AddPositionHistory fail after the position and order inserts of the
  // same transaction.
  ASSERT_TRUE(db().Run(ctx, "DROP TABLE live_position_history"));
  LivePosition p2 = Open("ETH_USDT");
  LiveOrder o2 = o;
  o2.id = 0;
  PositionHistoryEntry e2{.action = "open"};
  const LivePosition p2_before = p2;
  auto st = SavePositionTrade(db(), ctx, p2, o2, e2);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no such table: live_position_history");
  // Still one row each: the position and order inserted by the failed trade were rolled back.
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM live_positions"), 1);
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM live_orders"), 1);
  // Equality with the saved copy shows that p2 did not receive the id of its rolled-back row.
  EXPECT_EQ(p2, p2_before);  // no id of a rolled-back row
}

TEST(LivePositionRules, PnLStopLossAndTakeProfit) {
  const LivePosition base{.side = "long", .status = "open", .entry_price = 100, .current_price = 90, .quantity = 2};
  LivePosition p = base;
  EXPECT_DOUBLE_EQ(p.UnrealizedPnL(), -20);
  p.side = "short";
  EXPECT_DOUBLE_EQ(p.UnrealizedPnL(), 20);
  // The comparison is case-sensitive, so "Long" takes the short formula: 2 × (100 − 90) = 20.
  p.side = "Long";  // only "long" exactly counts as long
  EXPECT_DOUBLE_EQ(p.UnrealizedPnL(), 20);

  // Each case sets side, status, optional stop and target, and current price, and gives both
  // expected triggers. Boundaries are included, since the comparisons are inclusive.
  struct Case {
    const char* side;
    const char* status;
    std::optional<double> stop, take;
    double current;
    bool want_stop, want_take;
  } cases[] = {
      {"long", "open", 90, 120, 90, true, false},     // at the stop exactly
      {"long", "open", 90, 120, 89, true, false},
      {"long", "open", 90, 120, 91, false, false},
      {"long", "open", 90, 120, 120, false, true},    // at the target exactly
      {"long", "closed", 90, 120, 80, false, false},  // nothing triggers once closed
      {"long", "closed", 90, 120, 130, false, false},
      {"long", "open", std::nullopt, std::nullopt, 0, false, false},
      {"short", "open", 110, 80, 110, true, false},
      {"short", "open", 110, 80, 109, false, false},
      {"short", "open", 110, 80, 80, false, true},
      {"short", "open", 110, 80, 81, false, false},
      {"", "open", 110, 80, 120, true, false},  // any side but "long" is treated as short
      {"long", "Open", 90, 120, 80, false, false},
  };
  for (const Case& c : cases) {
    LivePosition q = base;
    q.side = c.side;
    q.status = c.status;
    q.stop_loss_price = c.stop;
    q.take_profit_price = c.take;
    q.current_price = c.current;
    EXPECT_EQ(q.ShouldStopLoss(), c.want_stop) << c.side << " " << c.status << " " << c.current;
    EXPECT_EQ(q.ShouldTakeProfit(), c.want_take) << c.side << " " << c.status << " " << c.current;
  }
}

TEST_F(TradingTest, RecordsInJsonLeaveOutAbsentFields) {
  LivePosition p = Open("BTC_USDT");
  p.id = 3;
  p.stop_loss_price.reset();
  p.strategy_id.reset();
  p.updated_at = FromUnixMillis(1'700'000'000'000);
  const OJson j = ToJson(p);
  std::vector<std::string> keys;
  // Iterating the ordered object yields keys in insertion order, so this checks both the order and
  // that absent stop-loss, take-profit, strategy and closed_at keys are left out.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "symbol", "market_id", "exchange", "side", "status", "entry_price",
                                            "current_price", "quantity", "entry_value", "current_value",
                                            "realized_pnl", "opened_at", "updated_at"}));
  // RFC 3339 in the machine's zone: the same instant whatever the zone.
  auto opened = ParseRFC3339(j["opened_at"].get<std::string>());
  ASSERT_TRUE(opened) << j["opened_at"];
  // Parsing the zone-dependent text back and flooring the fraction to ms must give the original
  // instant, including its 123 ms.
  EXPECT_EQ(opened->seconds + std::chrono::floor<std::chrono::milliseconds>(opened->fraction), p.opened_at);

  p.closed_at = FromUnixMillis(1'700'000'001'000);
  p.take_profit_price = 120;
  EXPECT_TRUE(ToJson(p).contains("closed_at"));
  EXPECT_EQ(ToJson(p)["take_profit_price"], 120);

  PositionHistoryEntry e{.id = 1, .position_id = 3, .action = "open"};
  EXPECT_TRUE(ToJson(e)["snapshot"].is_null());
  // A default entry has a null snapshot and no order_id, so "snapshot" is JSON null and "order_id"
  // is missing.
  EXPECT_FALSE(ToJson(e).contains("order_id"));
  e.snapshot = Json{{"k", 1}};
  EXPECT_EQ(DumpJson(ToJson(e)["snapshot"]), R"({"k":1})");
  EXPECT_FALSE(ToJson(LiveOrder{}).contains("position_id"));
  EXPECT_FALSE(ToJson(LiveOrder{}).contains("filled_at"));
}

class ExchangeKeyTest : public TradingTest {
 protected:
  // secrets_ must be set before the base SetUp opens the database, or TestOptions would create a
  // FileKeyStore instead.
  void SetUp() override {
    keyring_ = std::make_shared<FakeKeyring>();
    secrets_ = keyring_;
    TradingTest::SetUp();
  }
  // Reads the raw column, bypassing GetExchangeKey, to see what is stored at rest.
  std::string StoredSecret() { return QueryText(db(), "SELECT api_secret FROM exchange_keys WHERE exchange = 'gateio'"); }
  std::shared_ptr<FakeKeyring> keyring_;
};

TEST_F(ExchangeKeyTest, SecretIsStoredProtectedAndReadInTheClear) {
  ASSERT_TRUE(SaveExchangeKey(db(), ctx, ExchangeKey{.exchange = "gateio", .api_key = "k1", .api_secret = "s1"}));
  EXPECT_TRUE(IsProtectedText(StoredSecret()));
  // No stored secret contains the clear text "s1".
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM exchange_keys WHERE api_secret LIKE '%s1%'"), 0);
  auto k = GetExchangeKey(db(), ctx, "gateio");
  ASSERT_TRUE(k && k->has_value());
  const int64_t first_id = (*k)->id;
  EXPECT_EQ(**k, (ExchangeKey{.id = first_id,
                              .exchange = "gateio",
                              .api_key = "k1",
                              .api_secret = "s1",
                              .testnet = false,
                              .created_at = NowMs(),
                              .updated_at = NowMs()}));

  // Saved again: one row with the second values, a new id and a fresh creation time; the
  // first secret is released.
  Tick(30);
  // Thirty seconds later, so a fresh created_at differs from the first save's time.
  ASSERT_TRUE(SaveExchangeKey(db(), ctx,
                              ExchangeKey{.exchange = "gateio", .api_key = "k2", .api_secret = "s2", .testnet = true}));
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM exchange_keys"), 1);
  k = GetExchangeKey(db(), ctx, "gateio");
  ASSERT_TRUE(k && k->has_value());
  EXPECT_NE((*k)->id, first_id);
  EXPECT_EQ((*k)->api_key, "k2");
  EXPECT_EQ((*k)->api_secret, "s2");
  EXPECT_TRUE((*k)->testnet);
  EXPECT_EQ((*k)->created_at, NowMs());
  // One kept item means the first sealed secret was discarded once it was replaced.
  EXPECT_EQ(keyring_->items.size(), 1u);

  // The web form of a key never carries the secret.
  EXPECT_EQ(ToJson(**k)["api_secret"], "***");
  EXPECT_EQ(ToJson(ExchangeKey{})["api_secret"], "");

  // Only a stored 1 is a test-network key.
  ASSERT_TRUE(db().Run(ctx, "UPDATE exchange_keys SET testnet = 2"));
  EXPECT_FALSE((**GetExchangeKey(db(), ctx, "gateio")).testnet);

  EXPECT_FALSE(GetExchangeKey(db(), ctx, "binance")->has_value());
}

TEST_F(ExchangeKeyTest, AClearSecretOfAnEarlierVersionIsProtectedOnRead) {
  // A row written directly with a clear secret and ms times 5 and 6, bypassing SaveExchangeKey.
  ASSERT_TRUE(db().Run(ctx,
                       "INSERT INTO exchange_keys (exchange, api_key, api_secret, testnet, created_at, updated_at) "
                       "VALUES ('gateio', 'k', 'old-clear', 1, 5, 6)"));
  auto k = GetExchangeKey(db(), ctx, "gateio");
  ASSERT_TRUE(k && k->has_value());
  EXPECT_EQ((*k)->api_secret, "old-clear");
  EXPECT_EQ((*k)->created_at, FromUnixMillis(5));
  // The read replaced the clear text with a sealed value, and a second read reveals that sealed
  // form.
  EXPECT_TRUE(IsProtectedText(StoredSecret()));
  EXPECT_EQ((**GetExchangeKey(db(), ctx, "gateio")).api_secret, "old-clear");

  // An empty secret stays empty and needs no protection.
  ASSERT_TRUE(SaveExchangeKey(db(), ctx, ExchangeKey{.exchange = "gateio", .api_key = "k"}));
  EXPECT_EQ(StoredSecret(), "");
  EXPECT_EQ((**GetExchangeKey(db(), ctx, "gateio")).api_secret, "");
  EXPECT_TRUE(keyring_->items.empty());
}

TEST_F(ExchangeKeyTest, ASecretMovedToAnotherExchangeDoesNotReveal) {
  // Uses the file store, whose protection is bound to the slot. Reopen makes the new store take
  // effect.
  auto file_store = std::make_shared<FileKeyStore>(config_dir());
  secrets_ = file_store;
  Reopen();
  ASSERT_TRUE(SaveExchangeKey(db(), ctx, ExchangeKey{.exchange = "gateio", .api_key = "k", .api_secret = "s"}));
  // Copies the sealed value under exchange "other"; revealing it under slot "exchange_keys.other"
  // must fail with the prefixed error.
  ASSERT_TRUE(db().Run(ctx, "INSERT INTO exchange_keys (exchange, api_key, api_secret, testnet, created_at, updated_at) "
                            "SELECT 'other', api_key, api_secret, 0, 1, 1 FROM exchange_keys"));
  auto k = GetExchangeKey(db(), ctx, "other");
  ASSERT_FALSE(k);
  EXPECT_TRUE(k.error().message().starts_with("exchange key other: ")) << k.error().message();
}

}  // namespace
}  // namespace tamor::sqlite
