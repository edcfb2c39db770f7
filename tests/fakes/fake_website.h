// A fake of the maker's website on 127.0.0.1. Tests add the routes they need one by one; each
// answers a status and a JSON body built from the request. With a session token set, every
// route but the two login routes refuses a request without "Authorization: Bearer <token>"
// the way the website does: HTTP 403 {"code": "rest_forbidden", "message": ...}.
//
//   FakeWebsite site;
//   site.SetSessionToken("tok");
//   site.HandleJson("GET", "/wp-json/vendrel-wechat/v1/me", [](const httplib::Request&) {
//     return FakeWebsite::Reply{200, Json{{"nickname", "x"}}};
//   });
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>

#include "engine/common/json.h"
#include "tests/fakes/fake_http_server.h"

namespace tamor::fakes {

class FakeWebsite {
 public:
  struct Reply {
    int status = 200;
    Json body;
  };
  using JsonFn = std::function<Reply(const httplib::Request&)>;

  FakeWebsite() = default;

  FakeHttpServer& server() { return server_; }
  std::string BaseURL() const { return server_.BaseURL(); }

  void SetSessionToken(std::string token);
  void HandleJson(const std::string& method, const std::string& path, JsonFn fn);

  // The WeChat digest route "/wp-json/vendrel-wechat/v1/notify": answers 200 {"ok": true} to a
  // body of the digest's form naming the template, else 400 {"code": "bad_request",
  // "message": what is wrong}. The bearer is checked as on every route.
  void ServeWeChatNotify(std::string template_id);

  static void Write(httplib::Response& res, const Reply& reply);

 private:
  bool Authorized(const httplib::Request& req) const;

  FakeHttpServer server_;
  mutable std::mutex mu_;
  std::optional<std::string> token_;
};

}  // namespace tamor::fakes
