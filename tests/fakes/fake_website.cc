/*
 * Adds routes to one FakeHttpServer. HandleJson wraps each JSON route so that the bearer check
 * runs before the test's function, and the digest, AI-token and update-check routes are built on
 * HandleJson. Downloads are registered on the server directly, so they skip that check. The
 * session token is read on worker threads and set from the test, so both go through mu_.
 */
#include "tests/fakes/fake_website.h"

#include <algorithm>
#include <memory>

namespace tamor::fakes {
namespace {

bool IsLoginRoute(const std::string& path) {
  return path == "/wp-json/vendrel-wechat/v1/desktop-login" || path == "/wp-json/vendrel-wechat/v1/desktop-session";
}

// A key that holds a number or null counts as missing, just like an absent key.
bool IsText(const Json& body, const char* key) { return body.contains(key) && body[key].is_string(); }

// What is wrong with a digest body, "" when nothing is.
std::string DigestProblem(const Json& body, const std::string& template_id) {
  // The checks run in order and return at the first failure, so a body with several problems names
  // only the first one.
  if (!body.is_object()) return "body is not an object";
  for (const char* key : {"template", "template_id", "strategy", "symbol", "signal", "price", "time"}) {
    if (!IsText(body, key)) return std::string("missing ") + key;
  }
  if (body["template"] != "monitor_hit") return "unknown template";
  if (body["template_id"] != template_id) return "unknown template_id";
  if (body["symbol"] != "TODAY" || body["signal"] != "digest" || body["price"] != "") return "not a digest";
  const std::string time = body["time"];
  // Only the length and four separator positions are checked, so "2024-05-06 09:30:00" passes.
  if (time.size() != 19 || time[4] != '-' || time[10] != ' ' || time[13] != ':') return "bad time";
  if (!body.contains("wechat_data") || !body["wechat_data"].is_object()) return "missing wechat_data";
  const Json& data = body["wechat_data"];
  // Exactly four fields are allowed, so an extra field fails even when all four required fields
  // are correct.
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
    // Parsing with no callback and exceptions off gives a discarded value for malformed JSON
    // instead of throwing.
    Json body = Json::parse(req.body, nullptr, false);
    std::string problem = body.is_discarded() ? "body is not JSON" : DigestProblem(body, template_id);
    if (!problem.empty()) return Reply{400, Json{{"code", "bad_request"}, {"message", problem}}};
    return Reply{200, Json{{"ok", true}}};
  });
}

void FakeWebsite::ServeAITokens(std::map<std::string, Reply> by_session) {
  HandleJson("GET", "/wp-json/vendrel-wechat/v1/ai-token", [by_session = std::move(by_session)](const httplib::Request& req) {
    const std::string auth = req.get_header_value("Authorization");
    // The 7 skips "Bearer ", and a header without that prefix is looked up under the empty
    // session.
    const std::string session = auth.starts_with("Bearer ") ? auth.substr(7) : "";
    if (auto it = by_session.find(session); it != by_session.end()) return it->second;
    return Reply{403, Json{{"code", "invalid_session"}, {"message", "Invalid session."}}};
  });
}

void FakeWebsite::ServeCheckUpdate(Json body) {
  HandleJson("GET", "/wp-json/vendrel/v1/check-update", [body = std::move(body)](const httplib::Request&) {
    return Reply{200, body};
  });
}

void FakeWebsite::ServeDownload(const std::string& path, Download d) {
  // Shared, so that the route, each chunk provider and the signature route all use one copy that
  // lives as long as any of them.
  auto file = std::make_shared<const Download>(std::move(d));
  server_.Get(path, [this, file](const httplib::Request&, httplib::Response& res) {
    res.status = file->status;
    if (!file->content_disposition.empty()) res.set_header("Content-Disposition", file->content_disposition);
    if (!file->unknown_length && !file->stall) {
      res.set_content(file->body, file->content_type);
      return;
    }
    // Pieces of 10000 bytes, so that a client sees several arrive.
    auto sent = std::make_shared<size_t>(0);
    res.set_chunked_content_provider(file->content_type, [this, file, sent](size_t, httplib::DataSink& sink) {
      // A stalled 25000-byte body sends 10000 and 2500 bytes, then waits up to 30 seconds or until
      // the server stops before ending. Without a stall it sends 10000, 10000 and 5000.
      const size_t end = file->stall ? file->body.size() / 2 : file->body.size();
      if (*sent >= end) {
        if (file->stall) server_.WaitOrStop(std::chrono::seconds(30));
        sink.done();
        return true;
      }
      const size_t n = std::min<size_t>(10000, end - *sent);
      sink.write(file->body.data() + *sent, n);
      *sent += n;
      return true;
    });
  });
  // Without a signature no .sig route is added, so that path falls through to the 404.
  if (file->signature) {
    server_.Get(path + ".sig", [file](const httplib::Request&, httplib::Response& res) {
      res.set_content(*file->signature, "application/octet-stream");
    });
  }
}

void FakeWebsite::SetSessionToken(std::string token) {
  std::lock_guard lk(mu_);
  token_ = std::move(token);
}

bool FakeWebsite::Authorized(const httplib::Request& req) const {
  std::lock_guard lk(mu_);
  // With no token every route is open, and the login routes stay open even when a token is set.
  return !token_ || IsLoginRoute(req.path) || req.get_header_value("Authorization") == "Bearer " + *token_;
}

void FakeWebsite::Write(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  res.set_content(reply.body.dump(), "application/json");
}

void FakeWebsite::HandleJson(const std::string& method, const std::string& path, JsonFn fn) {
  server_.Handle(method, path, [this, fn = std::move(fn)](const httplib::Request& req, httplib::Response& res) {
    // The check runs before fn, so a refused request never reaches the test's function, though the
    // server still records it.
    if (!Authorized(req)) {
      Write(res, {403, Json{{"code", "rest_forbidden"}, {"message", "Sorry, you are not allowed to do that."},
                            {"data", Json{{"status", 403}}}}});
      return;
    }
    Write(res, fn(req));
  });
}

}  // namespace tamor::fakes
