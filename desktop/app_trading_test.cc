// The trading rows of the method table against the fake exchange: records decode from their
// JSON keys, the key goes out masked, and the cancel takes the order id before the pair.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/test_util.h"
#include "engine/localengine/engine.h"
#include "tests/fakes/fake_gateio.h"

namespace tamor::desktop {
namespace {

// Each test gets an engine whose user database and key store live in a fresh temporary folder, and
// whose live and testnet exchange addresses both point at the fake exchange.
class AppTradingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    localengine::EngineOptions o;
    o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(tmp_.path() / "keys");
    o.gateio_url = fake_.LiveURL();
    o.gateio_testnet_url = fake_.TestnetURL();
    auto engine = localengine::Engine::New((tmp_.path() / "tamor-local.db").string(), std::move(o));
    ASSERT_TRUE(engine) << engine.error().message();
    app_.UseEngine(*engine);
    // The fixed ticker makes the entry price of a market position known in advance.
    fake_.SetTicker("ETH_USDT", "2000");
  }
  shell::Answer Call(const std::string& method, const std::string& args) {
    return app_.methods().Call(method, OJson::parse(args));
  }
  // On an error answer the test fails and a null value is returned, so later checks report
  // mismatches rather than reading an empty answer.
  OJson Ok(const std::string& method, const std::string& args) {
    auto got = Call(method, args);
    EXPECT_TRUE(got) << method << ": " << got.error().message();
    return got ? *got : OJson();
  }

  testing::TempDir tmp_;
  fakes::FakeGateio fake_;
  App app_;
};

TEST_F(AppTradingTest, KeyPositionsAndOrdersThroughTheTable) {
  // Before any key is saved, reading the key answers null.
  EXPECT_EQ(Ok("GetExchangeKey", R"(["gateio"])"), OJson(nullptr));
  EXPECT_EQ(Ok("SaveExchangeKey",
                R"([{"exchange": "gateio", "api_key": "fake-key", "api_secret": "fake-secret", "testnet": false}])"),
            OJson(nullptr));
  const OJson key = Ok("GetExchangeKey", R"(["gateio"])");
  EXPECT_EQ(key["api_secret"], "***");
  EXPECT_EQ(key["api_key"], "fake-key");
  EXPECT_EQ(key["testnet"], false);
  EXPECT_EQ(Ok("TestExchangeConnection", R"(["gateio"])"), OJson(true));
  EXPECT_EQ(Ok("GetExchangeBalance", R"(["gateio"])"), OJson::array());

  const OJson pos = Ok("OpenPosition", R"([{"symbol": "ETH_USDT", "side": "long", "quantity": 1.5,
                                            "stop_loss_pct": 10, "strategy_id": 4}])");
  EXPECT_EQ(pos["entry_price"], 2000);
  EXPECT_EQ(pos["quantity"], 1.5);
  // The stop is derived from the entry: 2000 with stop_loss_pct 10 gives 2000 × (1 − 0.10) = 1800
  // for a long.
  EXPECT_EQ(pos["stop_loss_price"], 1800);
  EXPECT_EQ(pos["strategy_id"], 4);
  // Unset optional fields are left out of the record rather than sent as null.
  EXPECT_FALSE(pos.contains("take_profit_price"));
  EXPECT_FALSE(pos.contains("closed_at"));
  const int64_t id = pos["id"].get<int64_t>();

  const OJson open = Ok("GetOpenPositions", R"([""])");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["id"], id);
  const OJson closed = Ok("ClosePosition", fmt::format(R"([{{"position_id": {}, "reason": "done"}}])", id));
  EXPECT_EQ(closed["status"], "closed");
  EXPECT_TRUE(closed.contains("closed_at"));
  const OJson history = Ok("GetPositionHistory", fmt::format("[{}]", id));
  // The history has two entries, and the second is the close carrying its reason.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1]["action"], "close");
  EXPECT_EQ(history[1]["reason"], "done");
  // Position 999 was never opened, so the price update fails with the engine's not-found message.
  auto again = Call("UpdatePositionPrice", "[999]");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "position not found");

  // A resting limit order, listed and then cancelled: the id comes before the pair.
  auto rest = Call("OpenPosition", R"([{"symbol": "ETH_USDT", "order_type": "limit", "quantity": 1, "price": 1500}])");
  // The limit order does not fill, so OpenPosition fails with the order's status, yet the order
  // stays listed on the exchange.
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().message(), "order not filled: open");
  const OJson orders = Ok("GetExchangeOpenOrders", R"(["gateio", "ETH_USDT"])");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["price"], 1500);
  const std::string order_id = orders[0]["order_id"].get<std::string>();
  EXPECT_EQ(Ok("CancelExchangeOrder", fmt::format(R"(["gateio", "{}", "ETH_USDT"])", order_id)), OJson(nullptr));
  // The fake saw exactly the listed id cancelled, so the id reached the engine in the right slot
  // even though the caller sends it before the pair.
  EXPECT_EQ(fake_.Cancelled(), std::vector<std::string>{order_id});
  EXPECT_EQ(Ok("GetExchangeTicker", R"(["gateio", "ETH_USDT"])")["last_price"], 2000);

  // Only gateio is handled; any other exchange name fails with that name in the message.
  auto other = Call("GetExchangeTicker", R"(["binance", "ETH_USDT"])");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "unsupported exchange: binance");
  // A quantity sent as a JSON string fails decoding, and the message names the request's field
  // path.
  auto bad = Call("OpenPosition", R"([{"symbol": "ETH_USDT", "quantity": "1"}])");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), ::testing::HasSubstr("OpenPositionRequest.quantity"));
}

}  // namespace
}  // namespace tamor::desktop
