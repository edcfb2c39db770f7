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
  // The requests submitted to a route, in order.
  std::vector<Json> SubmittedJobs(const std::string& route) const;
  bool Cancelled(const std::string& id) const;

 private:
  bool Authorized(const httplib::Request& req, httplib::Response& res) const;
  void DispatchJob(const httplib::Request& req, httplib::Response& res);

  FakeHttpServer server_;
  mutable std::mutex mu_;
  std::optional<std::string> bearer_;
  std::vector<std::string> status_routes_;
  std::map<std::string, std::vector<Json>> submitted_;
  std::map<std::string, Json> jobs_;
  std::map<std::string, bool> cancelled_;
  int next_job_ = 0;
};

}  // namespace tamor::fakes
