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
#include <map>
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

  // "/wp-json/vendrel-wechat/v1/ai-token": the reply registered for the request's session
  // (the bearer token), else 403 {"code": "invalid_session"}, as for an unknown session.
  void ServeAITokens(std::map<std::string, Reply> by_session);

  // "/wp-json/vendrel/v1/check-update": status 200 with this body, whatever the query (the
  // server records it).
  void ServeCheckUpdate(Json body);

  // A file to download at path, and its detached signature at path + ".sig" when one is given
  // (else that answers 404). Downloads are open to anyone, as the website's files are.
  struct Download {
    std::string body;
    std::string content_type = "application/octet-stream";
    std::string content_disposition{};  // sent when not empty
    int status = 200;
    bool unknown_length = false;  // sent chunked, without Content-Length
    bool stall = false;           // half the body, then nothing until the server stops
    std::optional<std::string> signature{};
  };
  void ServeDownload(const std::string& path, Download d);

  static void Write(httplib::Response& res, const Reply& reply);

 private:
  bool Authorized(const httplib::Request& req) const;

  FakeHttpServer server_;
  mutable std::mutex mu_;
  std::optional<std::string> token_;
};

}  // namespace tamor::fakes
