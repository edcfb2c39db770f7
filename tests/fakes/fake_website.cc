#include "tests/fakes/fake_website.h"

namespace tamor::fakes {
namespace {

bool IsLoginRoute(const std::string& path) {
  return path == "/wp-json/vendrel-wechat/v1/desktop-login" || path == "/wp-json/vendrel-wechat/v1/desktop-session";
}

bool IsText(const Json& body, const char* key) { return body.contains(key) && body[key].is_string(); }

// What is wrong with a digest body, "" when nothing is.
std::string DigestProblem(const Json& body, const std::string& template_id) {
  if (!body.is_object()) return "body is not an object";
  for (const char* key : {"template", "template_id", "strategy", "symbol", "signal", "price", "time"}) {
    if (!IsText(body, key)) return std::string("missing ") + key;
  }
  if (body["template"] != "monitor_hit") return "unknown template";
  if (body["template_id"] != template_id) return "unknown template_id";
  if (body["symbol"] != "TODAY" || body["signal"] != "digest" || body["price"] != "") return "not a digest";
  const std::string time = body["time"];
  if (time.size() != 19 || time[4] != '-' || time[10] != ' ' || time[13] != ':') return "bad time";
  if (!body.contains("wechat_data") || !body["wechat_data"].is_object()) return "missing wechat_data";
  const Json& data = body["wechat_data"];
  if (data.size() != 4) return "wechat_data has other fields";
  for (const char* field : {"thing1", "character_string2", "thing3", "time5"}) {
    if (!data.contains(field) || !data[field].is_object() || !IsText(data[field], "value")) {
      return std::string("bad wechat_data.") + field;
    }
  }
  return "";
}

}  // namespace

void FakeWebsite::ServeWeChatNotify(std::string template_id) {
  HandleJson("POST", "/wp-json/vendrel-wechat/v1/notify", [template_id](const httplib::Request& req) {
    Json body = Json::parse(req.body, nullptr, false);
    std::string problem = body.is_discarded() ? "body is not JSON" : DigestProblem(body, template_id);
    if (!problem.empty()) return Reply{400, Json{{"code", "bad_request"}, {"message", problem}}};
    return Reply{200, Json{{"ok", true}}};
  });
}

void FakeWebsite::SetSessionToken(std::string token) {
  std::lock_guard lk(mu_);
  token_ = std::move(token);
}

bool FakeWebsite::Authorized(const httplib::Request& req) const {
  std::lock_guard lk(mu_);
  return !token_ || IsLoginRoute(req.path) || req.get_header_value("Authorization") == "Bearer " + *token_;
}

void FakeWebsite::Write(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  res.set_content(reply.body.dump(), "application/json");
}

void FakeWebsite::HandleJson(const std::string& method, const std::string& path, JsonFn fn) {
  server_.Handle(method, path, [this, fn = std::move(fn)](const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req)) {
      Write(res, {403, Json{{"code", "rest_forbidden"}, {"message", "Sorry, you are not allowed to do that."},
                            {"data", Json{{"status", 403}}}}});
      return;
    }
    Write(res, fn(req));
  });
}

}  // namespace tamor::fakes
