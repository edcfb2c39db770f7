// The exchange trading service against the fake exchange: the key at rest, the exchange reads,
// and positions opened and closed with their ledger of orders and history.
#include "engine/localengine/trading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "engine/data/sqlite/secret_store.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/test_support.h"
#include "tests/fakes/fake_gateio.h"

namespace tamor::localengine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using sqlite::LivePosition;

// Every engine call in these tests uses this one context, so no test depends on a deadline or on
// cancellation.
const Context kBg = Context::Background();

// Whether a call failed, and with what.
template <class T>
Status Outcome(const Result<T>& r) {
  // Keeps only success or the error, so that results of different types fit the one table of
  // answers in the first test.
  if (r) return Ok();
  return std::unexpected(r.error());
}
// Operations that already return a Status pass straight through, so the table can mix both kinds.
inline Status Outcome(const Status& s) { return s; }

// Each test gets a fresh engine over its own temporary directory, with Gate calls sent to the fake
// and the engine's log lines captured.
class TradingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineOptions o;
    // Keeps the stored keys inside this test's own directory, apart from the database file.
    o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(dir_.path() / "keys");
    // Live and test-network bases both point at the fake, which counts requests to each
    // separately, so a test can tell which base a call used.
    o.gateio_url = fake_.LiveURL();
    o.gateio_testnet_url = fake_.TestnetURL();
    // The log is guarded by a mutex because TwoClosesOfOnePositionTakeTurns drives the engine from
    // two threads at once.
    o.log = [this](std::string_view line) {
      std::lock_guard lk(log_mu_);
      log_.emplace_back(line);
    };
    auto e = Engine::New((dir_.path() / "tamor-local.db").string(), std::move(o));
    ASSERT_TRUE(e) << e.error().message();
    engine_ = *e;
    // Every test starts with BTC_USDT quoted at 100; the expected entry prices, values and profits
    // below are worked from it.
    fake_.SetTicker("BTC_USDT", "100");
  }
  void TearDown() override { (void)engine_->Close(); }

  // Always saves under "fake-key"; saving again replaces the stored record, which the connection
  // check with "wrong-secret" relies on.
  void SaveKey(std::string secret = "fake-secret", bool testnet = false) {
    ASSERT_TRUE(engine_->SaveExchangeKey(
        kBg, {.exchange = "gateio", .api_key = "fake-key", .api_secret = std::move(secret), .testnet = testnet}));
  }
  // A failed open records a test failure without aborting, and the empty position returned makes
  // the caller's own checks fail as well.
  LivePosition Open(OpenPositionRequest req) {
    auto p = engine_->OpenPosition(kBg, req);
    EXPECT_TRUE(p) << p.error().message();
    return p ? *p : LivePosition{};
  }
  std::vector<sqlite::LiveOrder> Orders() {
    // Reads the ledger straight from the user database in insertion order, so index 0 is the first
    // order placed and back() the latest; position_id is read as optional because an order that
    // opened no position has none.
    auto rows = engine_->UserDB().QueryAll(
        kBg, "SELECT exchange_order_id, side, order_type, quantity, filled_quantity, avg_fill_price, status, position_id "
             "FROM live_orders ORDER BY id",
        {}, [](const sqlite::Row& r) {
          return sqlite::LiveOrder{.exchange_order_id = r.Text(0), .side = r.Text(1), .order_type = r.Text(2),
                                   .quantity = r.Real(3), .filled_quantity = r.Real(4), .avg_fill_price = r.Real(5),
                                   .status = r.Text(6), .position_id = r.OptInt(7)};
        });
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<sqlite::LiveOrder>{};
  }
  std::vector<sqlite::PositionHistoryEntry> History(int64_t id) {
    auto h = engine_->GetPositionHistory(kBg, id);
    EXPECT_TRUE(h) << h.error().message();
    return h ? *h : std::vector<sqlite::PositionHistoryEntry>{};
  }
  // Returns a copy taken under the lock, so the caller can inspect it while the engine may still
  // append.
  std::vector<std::string> Log() {
    std::lock_guard lk(log_mu_);
    return log_;
  }

  TempDir dir_;
  fakes::FakeGateio fake_;
  std::shared_ptr<Engine> engine_;
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

TEST_F(TradingTest, WithoutAKeyEveryExchangeAndPositionOperationSaysSo) {
  auto key = engine_->GetExchangeKey(kBg, "gateio");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_FALSE(key->has_value());

  // A position stored earlier, so that the close and the price update reach the client.
  LivePosition stored{.symbol = "BTC_USDT", .market_id = 3, .exchange = "gateio", .side = "long", .status = "open",
                      .quantity = 1};
  // Saved directly because OpenPosition itself would fail without a key.
  ASSERT_TRUE(sqlite::SavePosition(engine_->UserDB(), kBg, stored));

  // All eight calls run while the table is built, before any check, so the request count of 0
  // below covers every one of them.
  const std::vector<std::pair<const char*, Status>> answers = {
      {"TestExchangeConnection", Outcome(engine_->TestExchangeConnection(kBg, "gateio"))},
      {"GetExchangeBalance", Outcome(engine_->GetExchangeBalance(kBg, "gateio"))},
      {"GetExchangeTicker", Outcome(engine_->GetExchangeTicker(kBg, "gateio", "BTC_USDT"))},
      {"GetExchangeOpenOrders", Outcome(engine_->GetExchangeOpenOrders(kBg, "gateio", "BTC_USDT"))},
      {"CancelExchangeOrder", Outcome(engine_->CancelExchangeOrder(kBg, "gateio", "BTC_USDT", "1"))},
      {"OpenPosition", Outcome(engine_->OpenPosition(kBg, {.symbol = "BTC_USDT", .quantity = 1}))},
      {"ClosePosition", Outcome(engine_->ClosePosition(kBg, {.position_id = stored.id}))},
      {"UpdatePositionPrice", Outcome(engine_->UpdatePositionPrice(kBg, stored.id))},
  };
  for (const auto& [name, st] : answers) {
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().message(), "gateio api key not configured") << name;
  }
  EXPECT_EQ(fake_.Requests().size(), 0u);
}

TEST_F(TradingTest, OtherExchangeNamesAreRefusedBeforeAnythingIsSent) {
  SaveKey();
  // "GATEIO" shows the name is matched exactly, with case; "" shows these reads do not fall back
  // to "gateio" the way an open request's empty exchange field does.
  for (const std::string name : {"binance", "", "GATEIO"}) {
    SCOPED_TRACE(name);
    const std::string want = "unsupported exchange: " + name;
    EXPECT_EQ(engine_->GetExchangeBalance(kBg, name).error().message(), want);
    EXPECT_EQ(engine_->TestExchangeConnection(kBg, name).error().message(), want);
    EXPECT_EQ(engine_->GetExchangeTicker(kBg, name, "BTC_USDT").error().message(), want);
    EXPECT_EQ(engine_->GetExchangeOpenOrders(kBg, name, "").error().message(), want);
    EXPECT_EQ(engine_->CancelExchangeOrder(kBg, name, "BTC_USDT", "1").error().message(), want);
  }
  // A position names its exchange: a Gate trade is never filed under another one.
  auto open = engine_->OpenPosition(kBg, {.symbol = "BTC_USDT", .exchange = "binance", .quantity = 1});
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message(), "unsupported exchange: binance");
  // The key was saved first, so each refusal comes from the exchange name alone and nothing
  // reached the fake.
  EXPECT_EQ(fake_.Requests().size(), 0u);
}

TEST_F(TradingTest, KeyIsProtectedAtRestMaskedOnReadAndSignsTheCalls) {
  SaveKey("fake-secret", /*testnet=*/true);
  auto raw = engine_->UserDB().QueryOne(kBg, "SELECT api_secret FROM exchange_keys WHERE exchange = 'gateio'", {},
                                        [](const sqlite::Row& r) { return r.Text(0); });
  ASSERT_TRUE(raw && *raw);
  // Only the stored form is checked: a prefixed value that does not contain the plain secret.
  EXPECT_TRUE((**raw).starts_with("enc:v1:")) << **raw;
  EXPECT_THAT(**raw, Not(HasSubstr("fake-secret")));

  auto key = engine_->GetExchangeKey(kBg, "gateio");
  ASSERT_TRUE(key && *key);
  // Reading back masks the secret as "***" both in the struct and in its JSON, while the key and
  // the testnet flag come back as saved.
  EXPECT_EQ((*key)->api_secret, "***");
  EXPECT_EQ(ToJson(**key)["api_secret"], "***");
  EXPECT_EQ((*key)->api_key, "fake-key");
  EXPECT_TRUE((*key)->testnet);

  // The test-network flag sends every call to the test base.
  fake_.SetAccounts(OJson::parse(R"([{"currency": "USDT", "available": "10", "locked": "0"},
                                     {"currency": "BTC", "available": "0", "locked": "0"}])"));
  auto balances = engine_->GetExchangeBalance(kBg, "gateio");
  ASSERT_TRUE(balances) << balances.error().message();
  // Of the two accounts only USDT, which holds a nonzero amount, is expected back.
  ASSERT_EQ(balances->size(), 1u);
  EXPECT_EQ(balances->front().currency, "USDT");
  auto ticker = engine_->GetExchangeTicker(kBg, "gateio", "BTC_USDT");
  ASSERT_TRUE(ticker) << ticker.error().message();
  EXPECT_EQ(ticker->last_price, 100);
  // The balance read and the ticker read both went to the test base: 2 requests there, none to the
  // live one.
  EXPECT_EQ(fake_.live().RequestCount(), 0u);
  EXPECT_EQ(fake_.testnet().RequestCount(), 2u);

  // The connection test answers no for a wrong secret, without an error.
  auto ok = engine_->TestExchangeConnection(kBg, "gateio");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_TRUE(*ok);
  // This save has testnet false and replaces the key; a rejected signature then makes the
  // connection test return false as a value, while a balance read fails with the exchange's 401.
  SaveKey("wrong-secret");
  auto wrong = engine_->TestExchangeConnection(kBg, "gateio");
  ASSERT_TRUE(wrong) << wrong.error().message();
  EXPECT_FALSE(*wrong);
  auto refused = engine_->GetExchangeBalance(kBg, "gateio");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("gateio error 401: "));
  EXPECT_THAT(refused.error().message(), Not(HasSubstr("wrong-secret")));
}

TEST_F(TradingTest, OpenSetsStopsAndTargetsBySideAndRecordsWhatTheExchangeReported) {
  SaveKey();
  // At the fake's price of 100 a 0.5 buy is worth 0.5 x 100 = 50; a 5% stop on a long sits at 100
  // x 0.95 = 95 and a 10% target at 100 x 1.10 = 110.
  const LivePosition longp =
      Open({.symbol = "BTC_USDT", .side = "long", .quantity = 0.5, .stop_loss_pct = 5, .take_profit_pct = 10,
            .strategy_id = 7});
  EXPECT_EQ(longp.status, "open");
  EXPECT_EQ(longp.side, "long");
  EXPECT_EQ(longp.exchange, "gateio");
  EXPECT_EQ(longp.market_id, 3);
  EXPECT_EQ(longp.entry_price, 100);
  EXPECT_EQ(longp.quantity, 0.5);
  EXPECT_EQ(longp.entry_value, 50);
  EXPECT_EQ(longp.current_value, 50);
  EXPECT_DOUBLE_EQ(*longp.stop_loss_price, 95);
  EXPECT_DOUBLE_EQ(*longp.take_profit_price, 110);
  EXPECT_EQ(longp.strategy_id, 7);

  const LivePosition shortp = Open({.symbol = "BTC_USDT", .side = "short", .quantity = 2, .stop_loss_pct = 5,
                                    .take_profit_pct = 10});
  // For a short the directions swap: the stop rises to 100 x 1.05 = 105 and the target falls to
  // 100 x 0.90 = 90.
  EXPECT_DOUBLE_EQ(*shortp.stop_loss_price, 105);
  EXPECT_DOUBLE_EQ(*shortp.take_profit_price, 90);
  const LivePosition plain = Open({.symbol = "BTC_USDT", .quantity = 1});
  EXPECT_FALSE(plain.stop_loss_price || plain.take_profit_price);
  EXPECT_EQ(plain.side, "long") << "anything but short buys, and is kept as long";

  const auto placed = fake_.OrdersPlaced();
  // Long opens buy and short opens sell; the amount reaches the exchange as text, "2".
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0]["side"], "buy");
  EXPECT_EQ(placed[1]["side"], "sell");
  EXPECT_EQ(placed[1]["amount"], "2");

  const auto orders = Orders();
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[0].status, "closed") << "the exchange's status, not a fixed one";
  EXPECT_EQ(orders[0].order_type, "market");
  EXPECT_EQ(orders[0].filled_quantity, 0.5);
  EXPECT_EQ(orders[0].avg_fill_price, 100);
  EXPECT_EQ(orders[0].position_id, longp.id);
  const auto h = History(longp.id);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].action, "open");
  EXPECT_EQ(h[0].quantity_change, 0.5);
  EXPECT_EQ(h[0].quantity_after, 0.5);
  EXPECT_EQ(h[0].value_after, 50);
  EXPECT_EQ(h[0].reason, "entry");

  // An empty exchange filter lists all three positions; the "binance" filter finds none, since
  // every position here is filed under gateio.
  auto open = engine_->GetOpenPositions(kBg, "");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->size(), 3u);
  EXPECT_EQ(engine_->GetOpenPositions(kBg, "binance")->size(), 0u);
}

TEST_F(TradingTest, MarketReplyWithoutFillUsesTheTickerPriceAndTheRequestedQuantity) {
  SaveKey();
  // A reply that fills nothing: the entry falls back to the ticker's 100 and the requested 0.25,
  // giving 0.25 x 100 = 25, and the order keeps the reply's id and status.
  fake_.ScriptOrderReply(201, R"({"id": "55", "status": "open", "filled_amount": "0", "avg_deal_price": "0",
                                  "fee": "0", "fee_currency": "USDT"})");
  const LivePosition p = Open({.symbol = "BTC_USDT", .quantity = 0.25});
  EXPECT_EQ(p.entry_price, 100);
  EXPECT_EQ(p.quantity, 0.25);
  EXPECT_EQ(p.entry_value, 25);
  ASSERT_EQ(Orders().size(), 1u);
  EXPECT_EQ(Orders()[0].exchange_order_id, "55");
  EXPECT_EQ(Orders()[0].status, "open");
}

TEST_F(TradingTest, UnfilledLimitOrderOpensNoPosition) {
  SaveKey();
  // A limit at 90, under the fake's 100, stays resting; the open fails with "order not filled: "
  // and the order's status, and no position is created.
  auto p = engine_->OpenPosition(kBg, {.symbol = "BTC_USDT", .order_type = "limit", .quantity = 3, .price = 90});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "order not filled: open");
  EXPECT_EQ(engine_->GetOpenPositions(kBg, "")->size(), 0u);
  const auto orders = Orders();
  ASSERT_EQ(orders.size(), 1u) << "the resting order is kept";
  EXPECT_EQ(orders[0].status, "open");
  EXPECT_EQ(orders[0].filled_quantity, 0);
  EXPECT_FALSE(orders[0].position_id);
  EXPECT_EQ(fake_.OrdersPlaced()[0]["price"], "90");
}

TEST_F(TradingTest, RefusedOrderFailsWithTheExchangesTextAndStoresNothing) {
  SaveKey();
  // The exchange's reply body is passed on verbatim after "gateio error 400: ", and neither an
  // order nor a position is stored.
  fake_.ScriptOrderReply(400, R"({"label":"BALANCE_NOT_ENOUGH","message":"Not enough balance"})");
  auto p = engine_->OpenPosition(kBg, {.symbol = "BTC_USDT", .quantity = 1});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), R"(gateio error 400: {"label":"BALANCE_NOT_ENOUGH","message":"Not enough balance"})");
  EXPECT_EQ(engine_->GetOpenPositions(kBg, "")->size(), 0u);
  EXPECT_TRUE(Orders().empty());

  auto t = engine_->OpenPosition(kBg, {.symbol = "NOPE_USDT", .quantity = 1});
  ASSERT_FALSE(t);
  // An unknown symbol fails at the ticker read, before any order is placed, with the "get ticker:
  // " prefix.
  EXPECT_EQ(t.error().message(), "get ticker: no ticker for NOPE_USDT");
}

TEST_F(TradingTest, PartialThenFullCloseWithProfitAndHistory) {
  SaveKey();
  const LivePosition p = Open({.symbol = "BTC_USDT", .quantity = 1});
  fake_.SetTicker("BTC_USDT", "110");

  // Opened 1 at 100 and now quoted 110: selling 0.4 leaves 0.6 worth 0.6 x 110 = 66 and realizes
  // (110 - 100) x 0.4 = 4.
  auto reduced = engine_->ClosePosition(kBg, {.position_id = p.id, .quantity = 0.4, .reason = "trim"});
  ASSERT_TRUE(reduced) << reduced.error().message();
  EXPECT_EQ(reduced->status, "open");
  EXPECT_DOUBLE_EQ(reduced->quantity, 0.6);
  EXPECT_DOUBLE_EQ(reduced->current_value, 66);
  EXPECT_EQ(reduced->current_price, 110);
  EXPECT_DOUBLE_EQ(reduced->realized_pnl, 4);  // (110 - 100) x 0.4
  EXPECT_EQ(fake_.OrdersPlaced().back()["side"], "sell");
  EXPECT_EQ(fake_.OrdersPlaced().back()["amount"], "0.4");

  // A quantity of 0 closes the rest: 0.6 x 10 = 6 more, so realized profit totals 4 + 6 = 10.
  auto closed = engine_->ClosePosition(kBg, {.position_id = p.id, .quantity = 0, .reason = "exit"});
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_EQ(closed->status, "closed");
  EXPECT_EQ(closed->quantity, 0);
  EXPECT_EQ(closed->current_value, 0);
  EXPECT_TRUE(closed->closed_at);
  EXPECT_DOUBLE_EQ(closed->realized_pnl, 10);
  EXPECT_EQ(fake_.OrdersPlaced().back()["amount"], "0.6");

  const auto h = History(p.id);
  // The history runs open, reduce, close, one entry for each step.
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[1].action, "reduce");
  EXPECT_DOUBLE_EQ(h[1].quantity_change, -0.4);
  EXPECT_DOUBLE_EQ(h[1].quantity_after, 0.6);
  EXPECT_DOUBLE_EQ(h[1].pnl, 4);
  EXPECT_DOUBLE_EQ(h[1].pnl_percent, 4);  // 4 of an entry value of 100
  EXPECT_EQ(h[1].reason, "trim");
  EXPECT_EQ(h[2].action, "close");
  EXPECT_DOUBLE_EQ(h[2].quantity_change, -0.6);
  EXPECT_EQ(h[2].quantity_after, 0);
  EXPECT_DOUBLE_EQ(h[2].pnl, 6);
  EXPECT_EQ(Orders().back().order_type, "market");
  EXPECT_EQ(Orders().back().status, "closed");

  // A closed position is refused by status, and an unknown id by lookup; each message is one of
  // the header's constants.
  auto again = engine_->ClosePosition(kBg, {.position_id = p.id});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "position already closed");
  EXPECT_EQ(engine_->ClosePosition(kBg, {.position_id = 999}).error().message(), "position not found");
  EXPECT_EQ(engine_->GetOpenPositions(kBg, "gateio")->size(), 0u);
}

TEST_F(TradingTest, ShortCloseBuysBackAndACloseNeverSellsMoreThanHeld) {
  SaveKey();
  const LivePosition p = Open({.symbol = "BTC_USDT", .side = "short", .quantity = 1});
  fake_.SetTicker("BTC_USDT", "90");
  // Asks for 5 of a 1-unit short, so the close buys back only what is held.
  auto closed = engine_->ClosePosition(kBg, {.position_id = p.id, .quantity = 5});
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_EQ(fake_.OrdersPlaced().back()["side"], "buy");
  EXPECT_EQ(fake_.OrdersPlaced().back()["amount"], "1") << "capped at the position";
  EXPECT_EQ(closed->status, "closed");
  EXPECT_DOUBLE_EQ(closed->realized_pnl, 10);  // (100 - 90) x 1
  EXPECT_EQ(Orders().back().quantity, 1);
}

TEST_F(TradingTest, TwoClosesOfOnePositionTakeTurns) {
  SaveKey();
  const LivePosition p = Open({.symbol = "BTC_USDT", .quantity = 1});
  // Each order is held 300 ms so the two closes overlap; the position lock makes the second wait
  // and then find the position closed.
  fake_.SetOrderDelay(std::chrono::milliseconds(300));
  auto close = [&] { return engine_->ClosePosition(kBg, {.position_id = p.id}); };
  auto a = std::async(std::launch::async, close);
  auto b = std::async(std::launch::async, close);
  const auto ra = a.get();
  const auto rb = b.get();
  ASSERT_NE(ra.has_value(), rb.has_value()) << "one close works, the other finds it closed";
  const auto& failed = ra ? rb : ra;
  EXPECT_EQ(failed.error().message(), "position already closed");
  // Only one close order reached the exchange, and the history holds just the open and that close.
  EXPECT_EQ(fake_.OrdersPlaced().size(), 2u) << "the open and one close";
  EXPECT_EQ(History(p.id).size(), 2u);
}

TEST_F(TradingTest, PriceUpdateFollowsTheTicker) {
  SaveKey();
  const LivePosition p = Open({.symbol = "BTC_USDT", .quantity = 2});
  // The update revalues at the new ticker: 2 x 125.5 = 251, with the entry price left at 100 and
  // the new price kept in the stored position.
  fake_.SetTicker("BTC_USDT", "125.5");
  auto u = engine_->UpdatePositionPrice(kBg, p.id);
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->current_price, 125.5);
  EXPECT_EQ(u->current_value, 251);
  EXPECT_EQ(u->entry_price, 100);
  EXPECT_EQ(engine_->GetOpenPositions(kBg, "")->front().current_price, 125.5);
  EXPECT_EQ(engine_->UpdatePositionPrice(kBg, 999).error().message(), "position not found");
}

TEST_F(TradingTest, FailedLedgerRecordIsLoggedAndTheFilledPositionKept) {
  SaveKey();
  // The trigger makes every insert into live_orders abort with "disk is full", after the exchange
  // has already filled the order.
  ASSERT_TRUE(engine_->UserDB().Run(
      kBg, "CREATE TRIGGER no_orders BEFORE INSERT ON live_orders BEGIN SELECT RAISE(ABORT, 'disk is full'); END", {}));
  const LivePosition p = Open({.symbol = "BTC_USDT", .quantity = 1});
  EXPECT_GT(p.id, 0);
  EXPECT_EQ(engine_->GetOpenPositions(kBg, "")->size(), 1u);
  EXPECT_TRUE(History(p.id).empty()) << "the order and its history go together";
  const auto log = Log();
  // One log line carries the database's error text and not the API secret, while the filled
  // position itself is still returned and stored.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0], HasSubstr("disk is full"));
  EXPECT_THAT(log[0], Not(HasSubstr("fake-secret")));
}

}  // namespace
}  // namespace tamor::localengine
