/*
 * Serves one shared in-memory order book and ticker table on two loopback servers, each with the
 * same routes added by Install. Private handlers first recompute the request signature in
 * CheckSignature, then lock mu_ and read or change the shared state. PlaceOrder validates the
 * body, logs it, and then either plays the next scripted reply or fills or rests the order against
 * last_. The setters and readers take the same lock, so a test can change prices or read placed
 * and cancelled orders while requests are in flight.
 */
#include "tests/fakes/fake_gateio.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <thread>

#include "engine/common/gofmt.h"

namespace tamor::fakes {
namespace {

using OJ = nlohmann::ordered_json;
constexpr const char* kPrefix = "/api/v4";

// The fake's own hashing, so that a fault in the client's cannot agree with itself here.
std::string Hex(const unsigned char* p, unsigned int n) {
  // Two lowercase hex digits per byte, high nibble first.
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}
std::string Sha512Hex(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha512(), nullptr);
  return Hex(md, n);
}
std::string HmacSha512Hex(const std::string& key, const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(s.data()),
       s.size(), md, &n);
  return Hex(md, n);
}

void Reply(httplib::Response& res, int status, const OJ& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}
void Refuse(httplib::Response& res, int status, const char* label, const std::string& message) {
  Reply(res, status, OJ{{"label", label}, {"message", message}});
}

// A decimal text in the exchange's form: plain digits, no exponent.
bool PlainDecimal(const std::string& s, double& out) {
  // Accepts only digits and dots, with no sign, exponent or spaces. strtod must consume the whole
  // text, so "1.2.3" stops at the second dot and is refused, and "." alone consumes nothing and is
  // refused.
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Both servers get identical routes that capture this, so orders placed on one base are listed and
// cancelled on the other.
FakeGateio::FakeGateio(std::string key, std::string secret) : key_(std::move(key)), secret_(std::move(secret)) {
  Install(live_);
  Install(testnet_);
}

void FakeGateio::Install(FakeHttpServer& s) {
  const std::string p = kPrefix;
  // Bid and ask both equal the last price. A currency_pair filter with no ticker gives an empty
  // list with status 200.
  s.Get(p + "/spot/tickers", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(mu_);
    OJ list = OJ::array();
    const std::string pair = req.get_param_value("currency_pair");
    for (const auto& [name, last] : last_) {
      if (!pair.empty() && name != pair) continue;
      list.push_back({{"currency_pair", name}, {"last", last}, {"lowest_ask", last}, {"highest_bid", last},
                      {"change_percentage", "-1.25"}, {"base_volume", "10"}, {"quote_volume", "123456.5"},
                      {"high_24h", "70000"}, {"low_24h", "60000.5"}});
    }
    Reply(res, 200, list);
  });
  // Lists every pair that has a ticker, each marked tradable.
  s.Get(p + "/spot/currency_pairs", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lk(mu_);
    OJ list = OJ::array();
    for (const auto& [name, last] : last_) list.push_back({{"id", name}, {"trade_status", "tradable"}});
    Reply(res, 200, list);
  });
  s.Get(p + "/spot/accounts", [this](const httplib::Request& req, httplib::Response& res) {
    // The refusal text is parsed back into JSON so the 401 body matches the exchange's shape.
    if (auto refused = CheckSignature(req); !refused.empty()) return Reply(res, 401, OJ::parse(refused));
    std::lock_guard lk(mu_);
    OJ list = OJ::array();
    const std::string currency = req.get_param_value("currency");
    for (const OJ& a : accounts_) {
      if (currency.empty() || a.value("currency", "") == currency) list.push_back(a);
    }
    Reply(res, 200, list);
  });
  s.Post(p + "/spot/orders", [this](const httplib::Request& req, httplib::Response& res) { PlaceOrder(req, res); });
  s.Get(p + "/spot/orders", [this](const httplib::Request& req, httplib::Response& res) { ListOrders(req, res); });
  // Cancel paths carry the order id, so they cannot match an exact route and are caught here. Any
  // other unknown route answers a JSON 404.
  s.Fallback([this, p](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "DELETE" && req.path.starts_with(p + "/spot/orders/")) return CancelOrder(req, res);
    Refuse(res, 404, "NOT_FOUND", "route not found");
  });
}

// Checks run in order: KEY present, KEY equal to key_, Timestamp valid and fresh, then SIGN. The
// first failure decides the label.
std::string FakeGateio::CheckSignature(const httplib::Request& req) const {
  const auto refuse = [](const char* label, const std::string& message) {
    return OJ{{"label", label}, {"message", message}}.dump();
  };
  if (!req.has_header("KEY")) return refuse("MISSING_REQUIRED_HEADER", "Missing required header: KEY");
  if (req.get_header_value("KEY") != key_) return refuse("INVALID_KEY", "Invalid key provided");
  const std::string ts = req.get_header_value("Timestamp");
  char* end = nullptr;
  const long long t = std::strtoll(ts.c_str(), &end, 10);
  const long long now = NowMillis() / 1000;
  // Timestamp must be whole-second digits within 60 seconds of the server clock in either
  // direction. Trailing characters or an empty header count as expired.
  if (ts.empty() || end != ts.c_str() + ts.size() || std::llabs(now - t) > 60) {
    return refuse("REQUEST_EXPIRED", "gap between request Timestamp and server time exceeds 60");
  }
  // The path and the query exactly as they came over the wire.
  const size_t q = req.target.find('?');
  // Uses the raw target and not the decoded path, so percent-encoding matters. For example,
  // "/api/v4/spot/accounts?currency=USDT" signs path "/api/v4/spot/accounts" and query
  // "currency=USDT".
  const std::string path = req.target.substr(0, q);
  const std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
  // Signs five newline-joined fields: method, path, query, the hex SHA-512 of the body (of the
  // empty string for no body), and the Timestamp text.
  const std::string expected =
      HmacSha512Hex(secret_, req.method + "\n" + path + "\n" + query + "\n" + Sha512Hex(req.body) + "\n" + ts);
  if (req.get_header_value("SIGN") != expected) return refuse("INVALID_SIGNATURE", "Signature mismatch");
  return {};
}

void FakeGateio::PlaceOrder(const httplib::Request& req, httplib::Response& res) {
  if (auto refused = CheckSignature(req); !refused.empty()) return Reply(res, 401, OJ::parse(refused));
  std::chrono::milliseconds delay;
  {
    std::lock_guard lk(mu_);
    delay = order_delay_;
  }
  // The delay comes after the signature check and before parsing. The wait ends early only when
  // the live server stops.
  if (delay.count() > 0) live_.WaitOrStop(delay);
  // A parse error gives a discarded value instead of throwing, so a malformed body reaches the 400
  // below.
  const auto order = nlohmann::json::parse(req.body, nullptr, false);
  if (!order.is_object()) return Refuse(res, 400, "INVALID_PARAM_VALUE", "invalid request body");
  const std::string pair = order.value("currency_pair", "");
  const std::string type = order.value("type", "");
  const std::string tif = order.value("time_in_force", "");
  double amount = 0, price = 0;
  if (!PlainDecimal(order.value("amount", ""), amount) || amount <= 0) {
    return Refuse(res, 400, "INVALID_PARAM_VALUE", "invalid amount: " + order.value("amount", ""));
  }
  if (type == "limit" && (!PlainDecimal(order.value("price", ""), price) || price <= 0)) {
    return Refuse(res, 400, "INVALID_PARAM_VALUE", "invalid price");
  }
  // A market order must omit price entirely and use time_in_force "ioc". Types other than limit
  // and market pass these checks.
  if (type == "market" && (order.contains("price") || tif != "ioc")) {
    return Refuse(res, 400, "INVALID_PARAM_VALUE", "market orders take no price and time_in_force ioc");
  }
  std::lock_guard lk(mu_);
  // Logged after validation but before the scripted reply and the pair lookup, so orders answered
  // by a script or refused for an unknown pair still appear in OrdersPlaced.
  placed_.push_back(order);
  // Scripted replies are used first in, first out, one per validated order, and the pair is never
  // checked against last_.
  if (!scripted_.empty()) {
    auto [status, body] = std::move(scripted_.front());
    scripted_.pop_front();
    res.status = status;
    res.set_content(body, "application/json");
    return;
  }
  auto it = last_.find(pair);
  if (it == last_.end()) return Refuse(res, 400, "INVALID_CURRENCY_PAIR", "Invalid currency pair " + pair);
  // Ids start at 1001. A refused order does not use one up.
  const std::string id = std::to_string(++next_id_);
  // The quote currency is the text after the first '_'. A pair with no '_' gives the whole pair,
  // since npos + 1 wraps to 0.
  const std::string quote = pair.substr(pair.find('_') + 1);
  OJ reply{{"id", id}, {"currency_pair", pair}, {"side", order.value("side", "")}, {"type", type},
           {"amount", order.value("amount", "")}, {"create_time_ms", NowMillis()}};
  if (type == "market") {
    double last = 0;
    PlainDecimal(it->second, last);
    // For example, amount 0.5 at a last price of 60000 gives filled_total 30000 and fee 30, both
    // formatted with FormatPlain.
    reply.update(OJ{{"status", "closed"}, {"left", "0"}, {"filled_amount", order.value("amount", "")},
                    {"filled_total", FormatPlain(amount * last)}, {"avg_deal_price", it->second},
                    {"fee", FormatPlain(amount * last * 0.001)}, {"fee_currency", quote}});
  } else {
    reply.update(OJ{{"status", "open"}, {"price", order.value("price", "")}, {"left", order.value("amount", "")},
                    {"filled_amount", "0"}, {"filled_total", "0"}, {"avg_deal_price", "0"}, {"fee", "0"},
                    {"fee_currency", quote}});
    // Only limit orders are kept, still with left equal to amount. Both kinds answer 201.
    open_.push_back(reply);
  }
  Reply(res, 201, reply);
}

void FakeGateio::ListOrders(const httplib::Request& req, httplib::Response& res) {
  if (auto refused = CheckSignature(req); !refused.empty()) return Reply(res, 401, OJ::parse(refused));
  // Only status=open is supported, and the check comes after the signature.
  if (req.get_param_value("status") != "open") return Refuse(res, 400, "INVALID_PARAM_VALUE", "status must be open");
  std::lock_guard lk(mu_);
  const std::string pair = req.get_param_value("currency_pair");
  OJ list = OJ::array();
  for (const OJ& o : open_) {
    if (pair.empty() || o.value("currency_pair", "") == pair) list.push_back(o);
  }
  Reply(res, 200, list);
}

void FakeGateio::CancelOrder(const httplib::Request& req, httplib::Response& res) {
  if (auto refused = CheckSignature(req); !refused.empty()) return Reply(res, 401, OJ::parse(refused));
  // The id is everything after "/api/v4/spot/orders/".
  const std::string id = req.path.substr(std::string(kPrefix).size() + std::string("/spot/orders/").size());
  const std::string pair = req.get_param_value("currency_pair");
  std::lock_guard lk(mu_);
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    // Both the id and the currency_pair query must match. A wrong pair, or an order already
    // cancelled, falls through to 404.
    if (it->value("id", "") == id && it->value("currency_pair", "") == pair) {
      OJ done = *it;
      done["status"] = "cancelled";
      open_.erase(it);
      cancelled_.push_back(id);
      return Reply(res, 200, done);
    }
  }
  Refuse(res, 404, "ORDER_NOT_FOUND", "Order not found");
}

// Adding a ticker also makes the pair listed, tradable and orderable.
void FakeGateio::SetTicker(const std::string& pair, const std::string& last) {
  std::lock_guard lk(mu_);
  last_[pair] = last;
}

void FakeGateio::SetAccounts(nlohmann::ordered_json items) {
  std::lock_guard lk(mu_);
  accounts_ = std::move(items);
}

void FakeGateio::ScriptOrderReply(int status, std::string body) {
  std::lock_guard lk(mu_);
  scripted_.emplace_back(status, std::move(body));
}

void FakeGateio::SetOrderDelay(std::chrono::milliseconds d) {
  std::lock_guard lk(mu_);
  order_delay_ = d;
}

std::vector<nlohmann::json> FakeGateio::OrdersPlaced() const {
  std::lock_guard lk(mu_);
  return placed_;
}

std::vector<std::string> FakeGateio::Cancelled() const {
  std::lock_guard lk(mu_);
  return cancelled_;
}

// Each server's log is copied under that server's own lock, with live requests before testnet
// ones.
std::vector<ReceivedRequest> FakeGateio::Requests() const {
  auto all = live_.Requests();
  for (auto& r : testnet_.Requests()) all.push_back(std::move(r));
  return all;
}

}  // namespace tamor::fakes
