/*
 * Turns the exchange's spot REST routes into the engine's records. Each public method builds a
 * route and a query and hands them to Call, which appends them to the configured base, signs the
 * request when both a key and a secret are set, and turns any status of 400 or more into an error.
 * Decode then parses the reply under a nesting limit into one of the exchange's own item structs.
 * DecimalOf turns their raw JSON numbers into doubles while each item is copied into a record
 * stamped with the local reading time. config_, base_ and base_path_ are set by the constructor
 * and only read after it, since every method is const.
 */
#include "engine/exchanges/gateio/client.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "engine/common/digest.h"
#include "engine/common/gofmt.h"
#include "engine/common/timeutil.h"
#include "engine/remote/endpoints.h"

namespace tamor::exchanges::gateio {
namespace {

// Replies are flat lists of flat objects; anything nested deeper is not the exchange.
constexpr int kMaxReplyDepth = 16;

// Records carry the local clock's time of reading, cut to milliseconds, not any time the exchange
// reports.
SysMillis NowMillis() { return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()); }

// Used by the ToJson overloads for TickerData and OrderResult, so their timestamps come out as RFC
// 3339 text in the local zone.
std::string TimeText(SysMillis t) { return FormatRFC3339(t, TimeZone::Local()); }

// The exchange's own forms. Numbers are kept as the JSON values they arrive as.
struct TickerItem {
  std::string currency_pair;
  // Kept as Json so a JSON number and a decimal text both decode; DecimalOf turns each into a
  // double when the TickerData is built.
  Json last, highest_bid, lowest_ask, high_24h, low_24h, quote_volume, change_percentage;
};
// Every field goes through the one reader, and its single status is the result, labelled "ticker".
Status FromJson(const Json& j, TickerItem& t) {
  ObjectReader r(j, "ticker");
  r("currency_pair", t.currency_pair)("last", t.last)("highest_bid", t.highest_bid)("lowest_ask", t.lowest_ask)(
      "high_24h", t.high_24h)("low_24h", t.low_24h)("quote_volume", t.quote_volume)("change_percentage",
                                                                                    t.change_percentage);
  return r.status();
}

struct AccountItem {
  std::string currency;
  Json available, locked;
};
Status FromJson(const Json& j, AccountItem& a) {
  ObjectReader r(j, "account");
  // available and locked stay raw here; GetBalance adds their DecimalOf values into total.
  r("currency", a.currency)("available", a.available)("locked", a.locked);
  return r.status();
}

struct OrderReply {
  std::string id, status, fee_currency;
  Json filled_amount, filled_total, avg_deal_price, fee;
};
// Fields the reply leaves out keep their defaults (a null Json, an empty text), which later read
// as 0 or empty. A field of the wrong kind, such as a numeric id, fails the decode.
Status FromJson(const Json& j, OrderReply& o) {
  ObjectReader r(j, "order");
  r("id", o.id)("status", o.status)("filled_amount", o.filled_amount)("filled_total", o.filled_total)(
      "avg_deal_price", o.avg_deal_price)("fee", o.fee)("fee_currency", o.fee_currency);
  return r.status();
}

struct OpenOrderItem {
  std::string id, currency_pair, side, type, status;
  // filled_amount may be absent, leaving it null; GetOpenOrders then derives the fill from amount
  // and left.
  Json price, amount, left, filled_amount, create_time_ms;
};
Status FromJson(const Json& j, OpenOrderItem& o) {
  ObjectReader r(j, "order");
  r("id", o.id)("currency_pair", o.currency_pair)("side", o.side)("type", o.type)("status", o.status)("price", o.price)(
      "amount", o.amount)("left", o.left)("filled_amount", o.filled_amount)("create_time_ms", o.create_time_ms);
  return r.status();
}

template <class T>
Result<T> Decode(std::string_view body) {
  // Nesting deeper than kMaxReplyDepth is refused at parse time, before any field is read.
  TAMOR_ASSIGN(Json doc, ParseJsonLimited(body, kMaxReplyDepth));
  T out{};
  // T starts value-initialised, so members the reader leaves untouched keep their defaults.
  TAMOR_TRY(ReadJsonValue(doc, out, "reply"));
  return out;
}

// The path part of an absolute address: "https://host:1/api/v4" -> "/api/v4".
std::string PathOf(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t slash = url.find('/', from);
  return slash == std::string_view::npos ? std::string() : std::string(url.substr(slash));
}

}  // namespace

double DecimalOf(const Json& v) {
  double d = 0;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    std::string_view s = v.get_ref<const std::string&>();
    // from_chars accepts a leading '-' but not '+', so "+2" is stripped to "2" first.
    if (s.starts_with('+')) s.remove_prefix(1);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // The whole text must be consumed: "1.5x" stops after "1.5" and reads as 0, and an empty text
    // fails outright.
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
  }
  // Values that are neither numbers nor strings (null, true) reach here with d still 0. Texts such
  // as "inf" or "NaN" parse but are not finite, so they are also 0.
  return std::isfinite(d) ? d : 0;
}

OJson ToJson(const TickerData& t) {
  OJson j = OJson::object();
  j["symbol"] = t.symbol;
  j["last_price"] = t.last_price;
  j["bid"] = t.bid;
  j["ask"] = t.ask;
  j["high_24h"] = t.high_24h;
  j["low_24h"] = t.low_24h;
  j["volume_24h"] = t.volume_24h;
  j["change_24h_percent"] = t.change_24h_percent;
  j["timestamp"] = TimeText(t.timestamp);
  return j;
}

OJson ToJson(const BalanceInfo& b) {
  OJson j = OJson::object();
  j["currency"] = b.currency;
  j["free"] = b.free;
  j["locked"] = b.locked;
  j["total"] = b.total;
  return j;
}

OJson ToJson(const OrderInfo& o) {
  OJson j = OJson::object();
  j["order_id"] = o.order_id;
  j["symbol"] = o.symbol;
  j["side"] = o.side;
  j["type"] = o.type;
  j["price"] = o.price;
  j["amount"] = o.amount;
  j["filled"] = o.filled;
  j["remaining"] = o.remaining;
  j["status"] = o.status;
  j["create_time_ms"] = o.create_time_ms;
  return j;
}

OJson ToJson(const OrderResult& r) {
  OJson j = OJson::object();
  j["success"] = r.success;
  j["order_id"] = r.order_id;
  j["exchange_order_id"] = r.exchange_order_id;
  j["symbol"] = r.symbol;
  j["side"] = r.side;
  j["order_type"] = r.order_type;
  j["quantity"] = r.quantity;
  j["filled_quantity"] = r.filled_quantity;
  j["avg_price"] = r.avg_price;
  j["fee"] = r.fee;
  j["fee_currency"] = r.fee_currency;
  j["status"] = r.status;
  j["message"] = r.message;
  j["timestamp"] = TimeText(r.timestamp);
  return j;
}

Client::Client(ClientConfig config) : config_(std::move(config)) {
  // A non-empty testnet_url or live_url replaces the shipped address, and the testnet flag alone
  // picks which of the two applies.
  base_ = config_.testnet ? remote::BaseURLOrDefault(config_.testnet_url, remote::GateioTestnetURL())
                          : remote::BaseURLOrDefault(config_.live_url, remote::GateioURL());
  // Computed once, so every signature carries the same base path prefix.
  base_path_ = PathOf(base_);
}

HttpHeaders Client::SignatureHeaders(std::string_view method, std::string_view full_path, std::string_view query,
                                     std::string_view body, int64_t ts) const {
  const std::string ts_text = std::to_string(ts);
  // Five lines joined by '\n'. An empty body still contributes the SHA-512 of the empty text, and
  // ts is the time in seconds.
  const std::string sign_string = fmt::format("{}\n{}\n{}\n{}\n{}", method, full_path, query,
                                              Sha512Hex(body), ts_text);
  return {{"KEY", config_.api_key},
          {"SIGN", HmacSha512Hex(config_.api_secret, sign_string)},
          {"Timestamp", ts_text}};
}

Result<std::string> Client::Call(const Context& ctx, std::string_view method, std::string_view path,
                                 const QueryParams& query, std::optional<std::string> body) const {
  // Encoded once and used for both the URL and the signature, so what is sent and what is signed
  // cannot differ. Sorting makes the text independent of insertion order: status then
  // currency_pair goes out as "currency_pair=...&status=open".
  const std::string query_text = EncodeQuerySorted(query);
  HttpRequest req;
  req.method = std::string(method);
  req.url = base_ + std::string(path) + (query_text.empty() ? "" : "?" + query_text);
  // Both headers go on every call, including bodiless GETs and DELETEs.
  req.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  req.body = body.value_or("");
  req.timeout = config_.timeout;
  // A reply larger than kMaxReplyBytes (4 MiB) fails inside the HTTP client rather than being
  // read.
  req.max_body_bytes = kMaxReplyBytes;
  // With either credential empty no signature headers go out. Public routes still answer, and
  // private ones answer with an error status that the check below rejects.
  if (!config_.api_key.empty() && !config_.api_secret.empty()) {
    // The exchange signs the full path, so base_path_ precedes the route: "/api/v4" +
    // "/spot/orders". The time is taken just before sending, in whole Unix seconds.
    for (auto& h : SignatureHeaders(method, base_path_ + std::string(path), query_text, req.body, ToUnix(NowSeconds()))) {
      req.headers.push_back(std::move(h));
    }
  }
  TAMOR_ASSIGN(HttpResponse resp, Do(ctx, req));
  // The raw reply body is kept in the message, so the exchange's own label reaches the caller.
  if (resp.status >= 400) return Failf("{} error {}: {}", kExchangeName, resp.status, resp.body);
  return std::move(resp.body);
}

Result<TickerData> Client::GetTicker(const Context& ctx, std::string_view pair) const {
  // An empty optional body sends an empty text.
  TAMOR_ASSIGN(std::string body, Call(ctx, "GET", "/spot/tickers", {{"currency_pair", std::string(pair)}}, {}));
  TAMOR_ASSIGN(auto items, Decode<std::vector<TickerItem>>(body));
  if (items.empty()) return Failf("no ticker for {}", pair);
  // Only the first item of the returned list is used.
  const TickerItem& t = items.front();
  return TickerData{.symbol = t.currency_pair,
                    .last_price = DecimalOf(t.last),
                    .bid = DecimalOf(t.highest_bid),
                    .ask = DecimalOf(t.lowest_ask),
                    .high_24h = DecimalOf(t.high_24h),
                    .low_24h = DecimalOf(t.low_24h),
                    .volume_24h = DecimalOf(t.quote_volume),
                    .change_24h_percent = DecimalOf(t.change_percentage),
                    .timestamp = NowMillis()};
}

Result<std::vector<BalanceInfo>> Client::GetBalance(const Context& ctx, std::string_view currency) const {
  QueryParams query;
  // An empty currency sends no query at all, so every account comes back.
  if (!currency.empty()) query.emplace_back("currency", std::string(currency));
  TAMOR_ASSIGN(std::string body, Call(ctx, "GET", "/spot/accounts", query, {}));
  TAMOR_ASSIGN(auto items, Decode<std::vector<AccountItem>>(body));
  std::vector<BalanceInfo> out;
  for (const AccountItem& a : items) {
    BalanceInfo b{.currency = a.currency, .free = DecimalOf(a.available), .locked = DecimalOf(a.locked)};
    b.total = b.free + b.locked;
    // Drops zero balances, and also accounts whose texts do not parse, since both read as 0. The
    // reply's order is kept.
    if (b.total > 0) out.push_back(std::move(b));
  }
  return out;
}

PlacedOrder Client::CreateOrder(const Context& ctx, std::string_view pair, std::string_view side,
                                std::string_view type, double amount, double price) const {
  OJson req = OJson::object();
  req["currency_pair"] = pair;
  req["side"] = side;
  req["type"] = type;
  // FormatPlain writes the amount as a plain decimal text, such as "0.0001".
  req["amount"] = FormatPlain(amount);
  // Only a limit with a positive price carries the price and "gtc". A market order, or a limit at
  // price 0, goes out without any price as "ioc", whatever price was passed.
  if (type == "limit" && price > 0) {
    req["price"] = FormatPlain(price);
    req["time_in_force"] = "gtc";
  } else {
    req["time_in_force"] = "ioc";
  }
  auto body = Call(ctx, "POST", "/spot/orders", {}, DumpJson(req));
  // A failed call still yields a record echoing the request, with success false and the error's
  // text as its message, next to the error itself.
  if (!body) {
    return {.result = {.success = false,
                       .symbol = std::string(pair),
                       .side = std::string(side),
                       .order_type = std::string(type),
                       .quantity = amount,
                       .message = body.error().message(),
                       .timestamp = NowMillis()},
            .status = std::unexpected(body.error())};
  }
  auto reply = Decode<OrderReply>(*body);
  // Here the record holds only the message and a timestamp, and success stays false by its
  // default.
  if (!reply) return {.result = {.message = "parse failed", .timestamp = NowMillis()}, .status = std::unexpected(reply.error())};
  OrderResult r{.success = true,
                .order_id = reply->id,
                .exchange_order_id = reply->id,
                .symbol = std::string(pair),
                .side = std::string(side),
                .order_type = std::string(type),
                .quantity = amount,
                .filled_quantity = DecimalOf(reply->filled_amount),
                .avg_price = DecimalOf(reply->avg_deal_price),
                .fee = DecimalOf(reply->fee),
                .fee_currency = reply->fee_currency,
                .status = reply->status,
                .message = "success",
                .timestamp = NowMillis()};
  // With no average price in the reply (absent or "0"), filled_total / filled_amount is used: 300
  // over 2 gives 150. The filled_quantity > 0 test keeps an unfilled order from dividing by zero.
  if (r.avg_price == 0 && r.filled_quantity > 0) r.avg_price = DecimalOf(reply->filled_total) / r.filled_quantity;
  return {.result = std::move(r), .status = Ok()};
}

Status Client::CancelOrder(const Context& ctx, std::string_view pair, std::string_view order_id) const {
  // PathEscape keeps the id one segment: "a/b c" goes as "a%2Fb%20c". The pair goes in the query,
  // and the reply body is discarded.
  TAMOR_TRY(Call(ctx, "DELETE", "/spot/orders/" + PathEscape(order_id), {{"currency_pair", std::string(pair)}}, {}));
  return Ok();
}

Result<std::vector<OrderInfo>> Client::GetOpenOrders(const Context& ctx, std::string_view pair) const {
  // status=open is always sent. An empty pair adds nothing, so orders of every pair come back.
  QueryParams query{{"status", "open"}};
  if (!pair.empty()) query.emplace_back("currency_pair", std::string(pair));
  TAMOR_ASSIGN(std::string body, Call(ctx, "GET", "/spot/orders", query, {}));
  TAMOR_ASSIGN(auto items, Decode<std::vector<OpenOrderItem>>(body));
  std::vector<OrderInfo> out;
  out.reserve(items.size());
  for (const OpenOrderItem& o : items) {
    OrderInfo info{.order_id = o.id,
                   .symbol = o.currency_pair,
                   .side = o.side,
                   .type = o.type,
                   .price = DecimalOf(o.price),
                   .amount = DecimalOf(o.amount),
                   .remaining = DecimalOf(o.left),
                   .status = o.status,
                   .create_time_ms = std::llround(DecimalOf(o.create_time_ms))};
    // Older replies carry no filled amount; what is not left of the amount was filled.
    info.filled = o.filled_amount.is_null() ? info.amount - info.remaining : DecimalOf(o.filled_amount);
    out.push_back(std::move(info));
  }
  return out;
}

bool Client::TestConnection(const Context& ctx) const {
  // The private account route is used so the outcome depends on the credentials. Any failure,
  // transport included, becomes false and its text is dropped.
  return Call(ctx, "GET", "/spot/accounts", {}, {}).has_value();
}

}  // namespace tamor::exchanges::gateio
