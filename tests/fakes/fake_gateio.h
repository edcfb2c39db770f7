// A fake of the trading exchange's spot REST API v4 on 127.0.0.1, for the trading client's and
// the trading service's tests: a live and a test-network base (two servers sharing one book),
// each ending in "/api/v4".
//
// Private routes (accounts and orders) recompute the v4 signature of every request with their
// own code and refuse a missing, wrong or stale one with 401 and a JSON body {"label",
// "message"}, as the exchange does. The public routes (tickers, currency pairs) ignore any
// signature. Numbers go out as decimal texts under the exchange's own keys.
//
// Orders: a market order fills in full at the pair's last price (fee 0.1 % in the quote
// currency) and answers status "closed"; a limit order rests unfilled ("open") in the open
// orders until it is cancelled. A scripted reply replaces the next order's answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_http_server.h"

namespace tamor::fakes {

class FakeGateio {
 public:
  FakeGateio(std::string key = "fake-key", std::string secret = "fake-secret");

  // The two bases, "http://127.0.0.1:<port>/api/v4".
  std::string LiveURL() const { return live_.URL("/api/v4"); }
  std::string TestnetURL() const { return testnet_.URL("/api/v4"); }
  FakeHttpServer& live() { return live_; }
  FakeHttpServer& testnet() { return testnet_; }

  // The pair's ticker: last price, bid and ask at it; 24 h figures fixed.
  void SetTicker(const std::string& pair, const std::string& last);
  // The account items as the exchange lists them ({"currency", "available", "locked"}).
  void SetAccounts(nlohmann::ordered_json items);
  // The next order's reply, in place of the book's own (status and raw body).
  void ScriptOrderReply(int status, std::string body);
  // Every order request is held this long before it is answered.
  void SetOrderDelay(std::chrono::milliseconds d);

  // The bodies of the order requests that passed the signature check, in order.
  std::vector<nlohmann::json> OrdersPlaced() const;
  // The ids cancelled so far.
  std::vector<std::string> Cancelled() const;
  // Every request to either base (the live ones first).
  std::vector<ReceivedRequest> Requests() const;

 private:
  void Install(FakeHttpServer& server);
  // The 401 body when the request's signature does not hold, else empty.
  std::string CheckSignature(const httplib::Request& req) const;
  void PlaceOrder(const httplib::Request& req, httplib::Response& res);
  void ListOrders(const httplib::Request& req, httplib::Response& res);
  void CancelOrder(const httplib::Request& req, httplib::Response& res);

  const std::string key_, secret_;
  FakeHttpServer live_, testnet_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> last_;  // pair -> last price text
  nlohmann::ordered_json accounts_ = nlohmann::ordered_json::array();
  std::deque<std::pair<int, std::string>> scripted_;
  std::chrono::milliseconds order_delay_{0};
  std::vector<nlohmann::json> placed_;
  std::vector<nlohmann::ordered_json> open_;  // resting limit orders, in the exchange's form
  std::vector<std::string> cancelled_;
  int64_t next_id_ = 1000;
};

}  // namespace tamor::fakes
