// The exchange client against a fake of the exchange that checks every signature with its own
// code: what goes over the wire (paths, sorted queries, order bodies, headers) and how the
// exchange's decimal texts come back as records.
#include "engine/exchanges/gateio/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fakes/fake_gateio.h"

namespace tamor::exchanges::gateio {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One background context serves every call; no test here cancels it or sets a deadline.
const Context kBg = Context::Background();

class GateioClientTest : public ::testing::Test {
 protected:
  // Every fixture starts with a BTC_USDT ticker at 65000.5. The ticker test also checks the fake's
  // other fields (70000, 60000.5, 123456.5, -1.25).
  GateioClientTest() { fake_.SetTicker("BTC_USDT", "65000.5"); }

  // Both bases point at the fake, so the testnet flag only changes which of its two servers is
  // hit. The default key and secret are the ones the fake accepts, as
  // ConnectionTestNeedsTheRightKeyAndSecret shows.
  Client Make(std::string key = "fake-key", std::string secret = "fake-secret", bool testnet = false) {
    return Client({.api_key = std::move(key), .api_secret = std::move(secret), .testnet = testnet,
                   .live_url = fake_.LiveURL(), .testnet_url = fake_.TestnetURL()});
  }
  // Returns a copy, so it stays valid after later calls add requests.
  fakes::ReceivedRequest Last() { return fake_.Requests().back(); }

  fakes::FakeGateio fake_;
};

// Expected values computed with Python's hashlib and hmac.
TEST(GateioSignature, SignsTheFiveLinesWithTheEmptyBodyDigestForAGet) {
  // Only SignatureHeaders is called, so nothing is sent to this address. The expected digests pin
  // the exact five-line layout and the header order.
  const Client c({.api_key = "fake-key", .api_secret = "fake-secret", .live_url = "https://x.test/api/v4"});
  // A GET has an empty body, yet its digest line is still signed.
  const HttpHeaders get = c.SignatureHeaders("GET", "/api/v4/spot/orders", "currency_pair=BTC_USDT&status=open", "",
                                             1700000000);
  EXPECT_EQ(get, (HttpHeaders{{"KEY", "fake-key"},
                              {"SIGN",
                               "81b07eb241f9215f5000453f010e9a79ff38b95989f399104436bcbdd35841a4"
                               "42008fbeb8f85bc06be49a23631a8536ed1d7146160416d95db024820f09f988"},
                              {"Timestamp", "1700000000"}}));
  const HttpHeaders post =
      c.SignatureHeaders("POST", "/api/v4/spot/orders", "", R"({"currency_pair":"BTC_USDT"})", 1700000000);
  // post[1] is SIGN; KEY and Timestamp are the same as in the GET case above.
  EXPECT_EQ(post[1].second,
            "cb4337d95cc0ea860a0a36a60ede69f20289c7fe816ac8b5f80fd335861c43ed"
            "6f4d7efa15ab47167a06a83f4afb208a7b3c42e626a48bb706c60a1d8c281ffc");
}

// Query params are added as status then currency_pair but must go out sorted. The fake verifies
// the signature over the text it received, so a signed query that differed from the sent one would
// fail here.
TEST_F(GateioClientTest, SortedQueryIsSignedAndSentAlike) {
  auto orders = Make().GetOpenOrders(kBg, "BTC_USDT");
  ASSERT_TRUE(orders) << orders.error().message();
  // Nothing has been placed yet, so the open list is empty.
  EXPECT_TRUE(orders->empty());
  EXPECT_EQ(Last().target, "/api/v4/spot/orders?currency_pair=BTC_USDT&status=open");
  EXPECT_EQ(Last().Header("Accept"), "application/json");
  EXPECT_EQ(Last().Header("Content-Type"), "application/json");
}

TEST_F(GateioClientTest, WithoutKeyOrSecretNoSignatureHeadersAreSent) {
  // Missing the key, the secret or both must drop all three signature headers alike.
  for (const auto& [key, secret] : {std::pair{"", "fake-secret"}, std::pair{"fake-key", ""}, std::pair{"", ""}}) {
    SCOPED_TRACE(std::string(key) + "/" + secret);
    auto t = Make(key, secret).GetTicker(kBg, "BTC_USDT");
    ASSERT_TRUE(t) << t.error().message();  // a public route
    for (const char* h : {"KEY", "SIGN", "Timestamp"}) EXPECT_FALSE(Last().headers.contains(h)) << h;
    auto b = Make(key, secret).GetBalance(kBg, "");
    // The private account route refuses the unsigned call with 401, which Call reports with its
    // status.
    ASSERT_FALSE(b);
    EXPECT_THAT(b.error().message(), HasSubstr("gateio error 401: "));
  }
}

TEST_F(GateioClientTest, TickerFromTheFirstItemWithDecimalTexts) {
  auto t = Make().GetTicker(kBg, "BTC_USDT");
  ASSERT_TRUE(t) << t.error().message();
  // The pair travels only as a query on the tickers route.
  EXPECT_EQ(Last().target, "/api/v4/spot/tickers?currency_pair=BTC_USDT");
  EXPECT_EQ(t->symbol, "BTC_USDT");
  EXPECT_EQ(t->last_price, 65000.5);
  EXPECT_EQ(t->bid, 65000.5);
  EXPECT_EQ(t->high_24h, 70000);
  EXPECT_EQ(t->low_24h, 60000.5);
  EXPECT_EQ(t->volume_24h, 123456.5);
  EXPECT_EQ(t->change_24h_percent, -1.25);

  // The fake returns an empty list for an unknown pair, which produces this exact text.
  auto none = Make().GetTicker(kBg, "NOPE_USDT");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no ticker for NOPE_USDT");
}

TEST(GateioDecimal, TextsThatDoNotParseAreZero) {
  const struct {
    Json in;
    double want;
  } cases[] = {{"0.0001", 0.0001}, {"65000.5", 65000.5}, {"-1.25", -1.25}, {"+2", 2},   {1.5, 1.5},
               {"", 0},            {"abc", 0},         {"1.5x", 0},      {"NaN", 0},   {"inf", 0},
               {nullptr, 0},       {true, 0}};
  // dump() names the failing input in the message.
  for (const auto& c : cases) EXPECT_EQ(DecimalOf(c.in), c.want) << c.in.dump();
}

TEST_F(GateioClientTest, BalancesLeaveOutEmptyCurrencies) {
  // ETH totals 0, and DOGE's texts do not parse and so also total 0. Both are dropped, and USDT
  // then BTC keep the reply's order.
  fake_.SetAccounts(OJson::parse(R"([{"currency": "USDT", "available": "100.5", "locked": "20"},
                                     {"currency": "ETH", "available": "0", "locked": "0"},
                                     {"currency": "BTC", "available": "0", "locked": "0.25"},
                                     {"currency": "DOGE", "available": "oops", "locked": ""}])"));
  auto all = Make().GetBalance(kBg, "");
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(Last().target, "/api/v4/spot/accounts");
  ASSERT_EQ(all->size(), 2u);
  // 100.5 free plus 20 locked gives a total of 120.5.
  EXPECT_EQ(ToJson(all->at(0)), OJson::parse(R"({"currency": "USDT", "free": 100.5, "locked": 20, "total": 120.5})"));
  EXPECT_EQ(ToJson(all->at(1)), OJson::parse(R"({"currency": "BTC", "free": 0, "locked": 0.25, "total": 0.25})"));

  auto one = Make().GetBalance(kBg, "BTC");
  ASSERT_TRUE(one) << one.error().message();
  // A named currency adds the only query parameter.
  EXPECT_EQ(Last().target, "/api/v4/spot/accounts?currency=BTC");
  EXPECT_EQ(one->size(), 1u);
}

TEST_F(GateioClientTest, OrderBodiesCarryPlainDecimalsAndPriceOnlyForPricedLimits) {
  const Client c = Make();
  struct Case {
    const char* type;
    double amount, price;
    const char* body;
    bool accepted = true;  // by the fake, which like the exchange wants a limit order's price
  };
  const Case cases[] = {
      {"market", 0.0001, 0,
       R"({"currency_pair":"BTC_USDT","side":"buy","type":"market","amount":"0.0001","time_in_force":"ioc"})"},
      {"market", 2, 65000,  // a market order never carries a price
       R"({"currency_pair":"BTC_USDT","side":"buy","type":"market","amount":"2","time_in_force":"ioc"})"},
      {"limit", 0.5, 0,  // a limit at price 0 goes out as immediate-or-cancel without a price
       R"({"currency_pair":"BTC_USDT","side":"buy","type":"limit","amount":"0.5","time_in_force":"ioc"})", false},
      {"limit", 1000000, 0.00001,
       R"({"currency_pair":"BTC_USDT","side":"buy","type":"limit","amount":"1000000","price":"0.00001","time_in_force":"gtc"})"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    // Each order gets a reply scripted just before it.
    fake_.ScriptOrderReply(201, R"({"id": "1", "status": "closed"})");
    PlacedOrder p = c.CreateOrder(kBg, "BTC_USDT", "buy", k.type, k.amount, k.price);
    EXPECT_EQ(p.status.has_value(), k.accepted);
    // The body is compared byte for byte, so the keys must come out in the order CreateOrder sets
    // them.
    EXPECT_EQ(Last().body, k.body);
    EXPECT_EQ(Last().target, "/api/v4/spot/orders");
  }
}

TEST_F(GateioClientTest, OrderResultFromTheReply) {
  const Client c = Make();
  // The book's own fill: market buy of 0.5 at 65000.5.
  PlacedOrder filled = c.CreateOrder(kBg, "BTC_USDT", "buy", "market", 0.5, 0);
  ASSERT_TRUE(filled.status) << filled.status.error().message();
  const OrderResult& r = filled.result;
  EXPECT_TRUE(r.success);
  EXPECT_FALSE(r.order_id.empty());
  EXPECT_EQ(r.exchange_order_id, r.order_id);
  EXPECT_EQ(r.status, "closed");
  EXPECT_EQ(r.message, "success");
  EXPECT_EQ(r.quantity, 0.5);
  EXPECT_EQ(r.filled_quantity, 0.5);
  EXPECT_EQ(r.avg_price, 65000.5);
  // Compared with a tolerance because this fee is not exact in binary floating point.
  EXPECT_DOUBLE_EQ(r.fee, 32.50025);
  EXPECT_EQ(r.fee_currency, "USDT");

  // No average price: the filled total over the filled amount (300 / 2).
  fake_.ScriptOrderReply(201, R"({"id": "7", "status": "closed", "filled_amount": "2", "filled_total": "300",
                                  "avg_deal_price": "0"})");
  PlacedOrder avg = c.CreateOrder(kBg, "ETH_USDT", "sell", "market", 2, 0);
  ASSERT_TRUE(avg.status);
  // avg_deal_price "0" triggers the fallback: 300 / 2 = 150.
  EXPECT_EQ(avg.result.avg_price, 150);
  EXPECT_EQ(avg.result.side, "sell");

  // A reply that does not decode.
  fake_.ScriptOrderReply(201, R"({"id": 7})");
  PlacedOrder bad = c.CreateOrder(kBg, "BTC_USDT", "buy", "market", 1, 0);
  ASSERT_FALSE(bad.status);
  EXPECT_FALSE(bad.result.success);
  EXPECT_EQ(bad.result.message, "parse failed");
}

TEST_F(GateioClientTest, ExchangeErrorCarriesStatusAndRawBody) {
  const std::string body = R"({"label":"BALANCE_NOT_ENOUGH","message":"Not enough balance"})";
  // A 400 reply whose body carries the exchange's label and message.
  fake_.ScriptOrderReply(400, body);
  PlacedOrder p = Make().CreateOrder(kBg, "BTC_USDT", "buy", "market", 1, 0);
  ASSERT_FALSE(p.status);
  // The same text appears in the error and in the record's message, and the record still echoes
  // the symbol and quantity.
  EXPECT_EQ(p.status.error().message(), "gateio error 400: " + body);
  EXPECT_FALSE(p.result.success);
  EXPECT_EQ(p.result.message, "gateio error 400: " + body);
  EXPECT_EQ(p.result.symbol, "BTC_USDT");
  EXPECT_EQ(p.result.quantity, 1);
}

TEST_F(GateioClientTest, RepliesBeyondFourMiBFail) {
  // One byte over the cap; the blank content does not matter, since the size check fails first.
  fake_.ScriptOrderReply(201, std::string(kMaxReplyBytes + 1, ' '));
  PlacedOrder p = Make().CreateOrder(kBg, "BTC_USDT", "buy", "market", 1, 0);
  ASSERT_FALSE(p.status);
  // 4194304 is kMaxReplyBytes, 4 << 20; the text comes from the HTTP client, not from this client.
  EXPECT_THAT(p.status.error().message(), HasSubstr("response body exceeds 4194304 bytes"));
}

TEST_F(GateioClientTest, OpenOrdersAndCancelByEscapedId) {
  const Client c = Make();
  // A limit with a positive price goes as "gtc" and rests open with nothing filled.
  PlacedOrder rest = c.CreateOrder(kBg, "BTC_USDT", "buy", "limit", 0.25, 60000);
  ASSERT_TRUE(rest.status) << rest.status.error().message();
  EXPECT_EQ(rest.result.status, "open");
  EXPECT_EQ(rest.result.filled_quantity, 0);

  auto open = c.GetOpenOrders(kBg, "");
  ASSERT_TRUE(open) << open.error().message();
  // An empty pair leaves status=open as the only parameter.
  EXPECT_EQ(Last().target, "/api/v4/spot/orders?status=open");
  ASSERT_EQ(open->size(), 1u);
  const OrderInfo& o = open->front();
  EXPECT_EQ(o.order_id, rest.result.order_id);
  EXPECT_EQ(o.symbol, "BTC_USDT");
  EXPECT_EQ(o.type, "limit");
  EXPECT_EQ(o.price, 60000);
  EXPECT_EQ(o.amount, 0.25);
  EXPECT_EQ(o.filled, 0);
  EXPECT_EQ(o.remaining, 0.25);
  // A value this large is in milliseconds; seconds since the epoch would be about 1.7e9.
  EXPECT_GT(o.create_time_ms, 1'600'000'000'000);

  ASSERT_TRUE(c.CancelOrder(kBg, "BTC_USDT", o.order_id));
  // The fake records each id it cancelled, so this checks the real id reached it.
  EXPECT_EQ(fake_.Cancelled(), std::vector<std::string>{o.order_id});

  // An id with a slash and a blank stays one path segment.
  auto gone = c.CancelOrder(kBg, "BTC_USDT", "a/b c");
  ASSERT_FALSE(gone);
  // The fake has no such order and answers 404.
  EXPECT_EQ(Last().target, "/api/v4/spot/orders/a%2Fb%20c?currency_pair=BTC_USDT");
  EXPECT_THAT(gone.error().message(), HasSubstr("gateio error 404: "));
  EXPECT_THAT(gone.error().message(), HasSubstr("ORDER_NOT_FOUND")) << "signed and checked like any other call";
}

TEST_F(GateioClientTest, ConnectionTestNeedsTheRightKeyAndSecret) {
  EXPECT_TRUE(Make().TestConnection(kBg));
  // A wrong secret, a wrong key and no credentials each make the private call fail, so all three
  // give false.
  EXPECT_FALSE(Make("fake-key", "wrong-secret").TestConnection(kBg));
  EXPECT_FALSE(Make("other-key", "fake-secret").TestConnection(kBg));
  EXPECT_FALSE(Make("", "").TestConnection(kBg));
  // A wrong secret's failure names the refusal, never the secret.
  auto b = Make("fake-key", "wrong-secret").GetBalance(kBg, "");
  ASSERT_FALSE(b);
  EXPECT_THAT(b.error().message(), HasSubstr("INVALID_SIGNATURE"));
  // The refusal's label reaches the message, but the secret never does.
  EXPECT_THAT(b.error().message(), Not(HasSubstr("wrong-secret")));
}

TEST_F(GateioClientTest, TestNetworkFlagPicksTheTestBase) {
  // The balance call must land on the testnet server only.
  ASSERT_TRUE(Make("fake-key", "fake-secret", true).GetBalance(kBg, ""));
  EXPECT_EQ(fake_.testnet().RequestCount(), 1u);
  EXPECT_EQ(fake_.live().RequestCount(), 0u);
  // BaseURL returns the configured testnet address unchanged.
  EXPECT_EQ(Make("k", "s", true).BaseURL(), fake_.TestnetURL());
}

}  // namespace
}  // namespace tamor::exchanges::gateio
