#include "tests/fakes/fake_website.h"

namespace tamor::fakes {
namespace {

bool IsLoginRoute(const std::string& path) {
  return path == "/wp-json/vendrel-wechat/v1/desktop-login" || path == "/wp-json/vendrel-wechat/v1/desktop-session";
}

}  // namespace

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
