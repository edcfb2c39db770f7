// A fake of the maker's remote engine service on 127.0.0.1: replies in the service's envelope
// {"code", "message", "data"} and keeps the jobs of its job routes in memory. Tests add the
// routes they need one by one; a request to no route is answered 404 and recorded.
//
//   FakeEngineService svc;
//   svc.HandleData("GET", "/api/v2/market/symbols", [](const httplib::Request&) { return Json{...}; });
//   svc.ServeJobs("/api/v2/batch-backtest");
//   ... the code under test calls svc.BaseURL() ...
//   svc.SetJobStatus(id, {{"id", id}, {"status", "done"}, ...});
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "engine/common/json.h"
#include "tests/fakes/fake_http_server.h"

namespace tamor::fakes {

class FakeEngineService {
 public:
  FakeEngineService();

  FakeHttpServer& server() { return server_; }
  std::string BaseURL() const { return server_.BaseURL(); }

  // HTTP 200 {"code": 0, "message": "ok", "data": data}.
  static void ReplyData(httplib::Response& res, const Json& data);
  // HTTP 200 {"code": code, "message": message} (a refusal in the envelope).
  static void ReplyCode(httplib::Response& res, int code, const std::string& message);
  // Any status with any JSON body.
  static void ReplyStatus(httplib::Response& res, int status, const Json& body);

  // A route whose data is built from each request.
  using DataFn = std::function<Json(const httplib::Request&)>;
  void HandleData(const std::string& method, const std::string& path, DataFn fn);
  // A route written by hand (any status, any body).
  void Handle(const std::string& method, const std::string& path, FakeHttpServer::Handler h);

  // From now on, data and job routes answer HTTP 401 {"code": 401, "message": "unauthorized"}
  // unless the request carries "Authorization: Bearer <token>".
  void RequireBearer(std::string token);

  // A job route: POST route with a job request answers {"job_id": "job-<n>"}; GET route/<id>
  // answers the job's status record (at first {"id", "status": "pending", "progress": 0,
  // "message": ""}); DELETE route/<id> cancels it ("failed", "error": "cancelled"). An
  // unknown id is refused with code 404 and "job <id> not found". status_route defaults to
  // route; the parameter-lab routes submit under ".../scan" and ".../wfo" and are read under
  // their common prefix.
  void ServeJobs(const std::string& route, const std::string& status_route = "");
  void SetJobStatus(const std::string& id, Json status);
  // Called after each submit with the route, the new id and the request, outside the fake's
  // lock (it may call SetJobStatus): a job that is done at once, fails, or runs on.
  using SubmitHook = std::function<void(const std::string& route, const std::string& id, const Json& request)>;
  void OnSubmit(SubmitHook hook);
  // The requests submitted to a route, in order.
  std::vector<Json> SubmittedJobs(const std::string& route) const;
  bool Cancelled(const std::string& id) const;

  // ---- Monitor universes and scans ----
  // GET "/api/v2/market/symbols": {"code": 0, "message": "ok", "data": {"symbols": [{"symbol":
  // s}, ...], "total": n}} with the symbols given, whatever the query (the server records it).
  void ServeMarketSymbols(std::vector<std::string> symbols);
  // POST "/api/v2/monitor-scan": answers every scan with this status and body text as they
  // stand (200 {"code": 0, "data": {"hits": [], "next_states": {}}} until set) and keeps each
  // request body. While held, a scan is answered only once released or when the server stops
  // (a reply that hangs until the client gives up).
  void ServeMonitorScan();
  void SetMonitorScanReply(int status, std::string body);
  void HoldMonitorScans(bool hold);
  // The scan request bodies received, in order (null for a body that was not JSON).
  std::vector<Json> MonitorScanRequests() const;
  // A reply of the service's form: "code", then the lists under "data" or at the top level.
  static std::string MonitorScanReply(int code, const Json& hits, const Json& next_states, bool top_level = false);

  // ---- Signed K-lines ----
  // Serves POST "/api/v2/market/kline/key" and POST "/api/v2/market/kline". The key route
  // issues a new random 32-byte key (hexadecimal) to the bearer of each fetch with
  // "expires_in" as set (120 unless changed), or the refusal set with SetKlineKeyRefusal, or a
  // key that is not hexadecimal after SetKlineBadKey. The kline route checks the signature on
  // its own (its own HMAC and SHA-256 over the body as received, "X-Ts", "X-Nonce" and the last
  // key issued to the bearer) and answers 401 {"code": 401, "message": "bad signature"} when it
  // does not match; otherwise {"code": 0, "message": "ok", "data": <data text>}, or the whole
  // body set with SetKlineReply, uncompressed.
  void ServeKline(std::string data_json);
  void SetKlineKeyExpiresIn(int64_t seconds);
  void SetKlineKeyRefusal(int code, std::string message);  // code 0: issue keys again
  void SetKlineBadKey(bool bad);
  // The next n kline calls answer 401 {"code": 401, "message": "unauthorized"} whatever they carry.
  void RefuseNextKlineCalls(int n);
  // Every later kline call with a good signature is answered with this body as it stands.
  void SetKlineReply(std::string body);
  int KlineKeyFetches() const;
  struct KlineCall {
    std::string body;
    std::string ts, nonce, sign, bearer;
    bool signature_ok = false;
  };
  std::vector<KlineCall> KlineCalls() const;

 private:
  void IssueKlineKey(const httplib::Request& req, httplib::Response& res);
  void AnswerKline(const httplib::Request& req, httplib::Response& res);

  bool Authorized(const httplib::Request& req, httplib::Response& res) const;
  void DispatchJob(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mu_;
  std::optional<std::string> bearer_;
  std::vector<std::string> status_routes_;
  std::map<std::string, std::vector<Json>> submitted_;
  std::map<std::string, Json> jobs_;
  std::map<std::string, bool> cancelled_;
  SubmitHook on_submit_;
  int next_job_ = 0;

  int scan_status_ = 200;
  std::string scan_body_ = R"({"code":0,"data":{"hits":[],"next_states":{}}})";
  bool scan_hold_ = false;
  std::vector<Json> scan_requests_;

  std::string kline_data_;
  std::optional<std::string> kline_reply_;
  int64_t kline_expires_in_ = 120;
  int kline_refuse_code_ = 0;
  std::string kline_refuse_message_;
  bool kline_bad_key_ = false;
  int kline_refusals_left_ = 0;
  int kline_key_fetches_ = 0;
  std::map<std::string, std::string> kline_keys_;  // bearer -> key bytes
  std::vector<KlineCall> kline_calls_;

  // Last, so that it is destroyed first: its threads may be inside a handler reading the
  // members above until it has stopped.
  FakeHttpServer server_;
};

}  // namespace tamor::fakes
