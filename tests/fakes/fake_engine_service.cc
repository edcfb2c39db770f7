#include "tests/fakes/fake_engine_service.h"

namespace tamor::fakes {

FakeEngineService::FakeEngineService() {
  server_.Fallback([this](const httplib::Request& req, httplib::Response& res) { DispatchJob(req, res); });
}

void FakeEngineService::ReplyData(httplib::Response& res, const Json& data) {
  res.status = 200;
  res.set_content(Json{{"code", 0}, {"message", "ok"}, {"data", data}}.dump(), "application/json");
}

void FakeEngineService::ReplyCode(httplib::Response& res, int code, const std::string& message) {
  res.status = 200;
  res.set_content(Json{{"code", code}, {"message", message}}.dump(), "application/json");
}

void FakeEngineService::ReplyStatus(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

bool FakeEngineService::Authorized(const httplib::Request& req, httplib::Response& res) const {
  std::optional<std::string> want;
  {
    std::lock_guard lk(mu_);
    want = bearer_;
  }
  if (!want || req.get_header_value("Authorization") == "Bearer " + *want) return true;
  ReplyStatus(res, 401, Json{{"code", 401}, {"message", "unauthorized"}});
  return false;
}

void FakeEngineService::HandleData(const std::string& method, const std::string& path, DataFn fn) {
  server_.Handle(method, path, [this, fn = std::move(fn)](const httplib::Request& req, httplib::Response& res) {
    if (Authorized(req, res)) ReplyData(res, fn(req));
  });
}

void FakeEngineService::Handle(const std::string& method, const std::string& path, FakeHttpServer::Handler h) {
  server_.Handle(method, path, std::move(h));
}

void FakeEngineService::RequireBearer(std::string token) {
  std::lock_guard lk(mu_);
  bearer_ = std::move(token);
}

void FakeEngineService::ServeJobs(const std::string& route, const std::string& status_route) {
  {
    std::lock_guard lk(mu_);
    status_routes_.push_back(status_route.empty() ? route : status_route);
  }
  server_.Post(route, [this, route](const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req, res)) return;
    Json body = Json::parse(req.body, nullptr, false);
    std::string id;
    {
      std::lock_guard lk(mu_);
      id = "job-" + std::to_string(++next_job_);
      submitted_[route].push_back(body);
      jobs_[id] = Json{{"id", id}, {"status", "pending"}, {"progress", 0}, {"message", ""}};
    }
    ReplyData(res, Json{{"job_id", id}});
  });
}

void FakeEngineService::DispatchJob(const httplib::Request& req, httplib::Response& res) {
  std::string id;
  {
    std::lock_guard lk(mu_);
    for (const auto& prefix : status_routes_) {
      const std::string p = prefix + "/";
      if (req.path.size() > p.size() && req.path.compare(0, p.size(), p) == 0) {
        id = req.path.substr(p.size());
        break;
      }
    }
  }
  if (id.empty() || (req.method != "GET" && req.method != "DELETE")) {
    ReplyStatus(res, 404, Json{{"message", "no route " + req.method + " " + req.path}});
    return;
  }
  if (!Authorized(req, res)) return;
  std::lock_guard lk(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) {
    ReplyCode(res, 404, "job " + id + " not found");
    return;
  }
  if (req.method == "DELETE") {
    cancelled_[id] = true;
    std::string st = it->second.value("status", "");
    if (st == "pending" || st == "running") {
      it->second["status"] = "failed";
      it->second["error"] = "cancelled";
    }
    ReplyData(res, Json{{"ok", true}});
    return;
  }
  ReplyData(res, it->second);
}

void FakeEngineService::SetJobStatus(const std::string& id, Json status) {
  std::lock_guard lk(mu_);
  jobs_[id] = std::move(status);
}

std::vector<Json> FakeEngineService::SubmittedJobs(const std::string& route) const {
  std::lock_guard lk(mu_);
  auto it = submitted_.find(route);
  return it == submitted_.end() ? std::vector<Json>{} : it->second;
}

bool FakeEngineService::Cancelled(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = cancelled_.find(id);
  return it != cancelled_.end() && it->second;
}

}  // namespace tamor::fakes
