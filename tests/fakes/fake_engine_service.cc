/*
 * Fakes the remote engine service for tests on top of FakeHttpServer, answering in its {"code",
 * "message", "data"} envelope. Tests register routes one by one. HandleData wraps a data function
 * in the bearer check and the envelope. ServeJobs adds a submit route and records a status prefix,
 * and the fallback DispatchJob resolves GET and DELETE requests under those prefixes against
 * jobs_. The monitor-scan route records requests and can hold its replies. The kline routes issue
 * random keys per bearer and check each call's HMAC signature. All state sits under mu_, and the
 * readers return copies.
 */
#include "tests/fakes/fake_engine_service.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>

namespace tamor::fakes {

FakeEngineService::FakeEngineService() {
  // Requests the server sends to its fallback are tried as job status or cancel paths.
  server_.Fallback([this](const httplib::Request& req, httplib::Response& res) { DispatchJob(req, res); });
}

void FakeEngineService::ReplyData(httplib::Response& res, const Json& data) {
  res.status = 200;
  // The HTTP status is always 200 here; outcomes are carried in the envelope's code.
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
    // The token is copied under the lock and compared outside it. While no token is set, every
    // request passes.
    want = bearer_;
  }
  if (!want || req.get_header_value("Authorization") == "Bearer " + *want) return true;
  ReplyStatus(res, 401, Json{{"code", 401}, {"message", "unauthorized"}});
  return false;
}

void FakeEngineService::HandleData(const std::string& method, const std::string& path, DataFn fn) {
  // The bearer check runs on each request, so a RequireBearer call made after the route is
  // registered still applies.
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

void FakeEngineService::ServeMarketSymbols(std::vector<std::string> symbols) {
  Json rows = Json::array();
  for (const auto& sym : symbols) rows.push_back(Json{{"symbol", sym}});
  // The data is built once at registration, so every request gets the same list; for example,
  // {"A", "B"} gives total 2.
  const Json data{{"symbols", rows}, {"total", symbols.size()}};
  HandleData("GET", "/api/v2/market/symbols", [data](const httplib::Request&) { return data; });
}

void FakeEngineService::ServeMonitorScan() {
  // No bearer check is made on this route.
  server_.Post("/api/v2/monitor-scan", [this](const httplib::Request& req, httplib::Response& res) {
    int status;
    std::string body;
    {
      std::lock_guard lk(mu_);
      // Recorded before any hold, so a held scan already shows in MonitorScanRequests.
      scan_requests_.push_back(Json::parse(req.body, nullptr, false, true));
      if (scan_requests_.back().is_discarded()) scan_requests_.back() = nullptr;
    }
    // Polls scan_hold_ every 10 ms and releases mu_ between polls, so HoldMonitorScans(false) can
    // take the lock. The reply is read at release time, so a SetMonitorScanReply call made during
    // the hold applies to held scans.
    for (;;) {
      {
        std::lock_guard lk(mu_);
        if (!scan_hold_) {
          status = scan_status_;
          body = scan_body_;
          break;
        }
      }
      // If the server is stopping, the handler returns without setting a body.
      if (!server_.WaitOrStop(std::chrono::milliseconds(10))) return;
    }
    res.status = status;
    res.set_content(body, "application/json");
  });
}

void FakeEngineService::SetMonitorScanReply(int status, std::string body) {
  std::lock_guard lk(mu_);
  scan_status_ = status;
  scan_body_ = std::move(body);
}

void FakeEngineService::HoldMonitorScans(bool hold) {
  std::lock_guard lk(mu_);
  scan_hold_ = hold;
}

std::vector<Json> FakeEngineService::MonitorScanRequests() const {
  std::lock_guard lk(mu_);
  return scan_requests_;
}

std::string FakeEngineService::MonitorScanReply(int code, const Json& hits, const Json& next_states, bool top_level) {
  Json lists{{"hits", hits}, {"next_states", next_states}};
  // For example, code 3 gives {"code": 3, "message": "refused", "data": {"hits": ...,
  // "next_states": ...}}.
  Json reply{{"code", code}, {"message", code == 0 ? "ok" : "refused"}};
  if (top_level) {
    reply["hits"] = hits;
    reply["next_states"] = next_states;
  } else {
    reply["data"] = lists;
  }
  return reply.dump();
}

void FakeEngineService::ServeJobs(const std::string& route, const std::string& status_route) {
  {
    std::lock_guard lk(mu_);
    // The status prefix is recorded before the submit route exists. An empty status_route falls
    // back to the submit route itself.
    status_routes_.push_back(status_route.empty() ? route : status_route);
  }
  server_.Post(route, [this, route](const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req, res)) return;
    Json body = Json::parse(req.body, nullptr, false);
    std::string id;
    {
      std::lock_guard lk(mu_);
      // A single counter serves all job routes, so ids are unique across them: the first submit
      // anywhere gets job-1.
      id = "job-" + std::to_string(++next_job_);
      // Requests are recorded under the submit route, not the status prefix, so SubmittedJobs must
      // be asked by that route.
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
    // The first recorded prefix followed by "/" wins, and the rest of the path is the id. For
    // example, prefix /api/v2/lab and path /api/v2/lab/job-3 give id "job-3".
    for (const auto& prefix : status_routes_) {
      const std::string p = prefix + "/";
      // The strict size check rules out an empty id for a path such as "prefix/".
      if (req.path.size() > p.size() && req.path.compare(0, p.size(), p) == 0) {
        id = req.path.substr(p.size());
        break;
      }
    }
  }
  // Unmatched paths and other methods get a bare HTTP 404 outside the envelope. An unknown id
  // instead gets HTTP 200 with code 404.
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
  // DELETE always marks the id cancelled and answers ok, but it changes the status only for
  // pending or running jobs, so a done job keeps its record.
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
  // Replaces the whole record. It can also create one for an id never submitted, which GET will
  // then serve.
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

namespace {

// The service's own hexadecimal and digests, written apart from the engine's so that a test
// of the engine's signature does not check it against itself.
std::string ToHex(const unsigned char* p, size_t n) {
  // Two lowercase hex digits per byte, with the third char of two holding snprintf's terminator;
  // for example, bytes 0x0a 0xff give "0aff".
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    out += two;
  }
  return out;
}

std::string Sha256Of(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // len receives the digest size (32 bytes for SHA-256), so the output is 64 hex characters.
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return ToHex(md, len);
}

std::string HmacOf(const std::string& key, const std::string& message) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), md, &len);
  return ToHex(md, len);
}

std::string BearerOf(const httplib::Request& req) {
  const std::string auth = req.get_header_value("Authorization");
  // The "Bearer " prefix must match exactly at position 0, and the token is everything after its 7
  // characters. Requests without one all map to the same empty key slot.
  return auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
}

}  // namespace

void FakeEngineService::ServeKline(std::string data_json) {
  {
    std::lock_guard lk(mu_);
    // The data text is stored before the routes are registered.
    kline_data_ = std::move(data_json);
  }
  server_.Post("/api/v2/market/kline/key",
               [this](const httplib::Request& req, httplib::Response& res) { IssueKlineKey(req, res); });
  server_.Post("/api/v2/market/kline",
               [this](const httplib::Request& req, httplib::Response& res) { AnswerKline(req, res); });
}

void FakeEngineService::IssueKlineKey(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lk(mu_);
  // Every fetch is counted, refused ones included. A set refusal takes priority over a bad key.
  ++kline_key_fetches_;
  if (kline_refuse_code_ != 0) {
    ReplyCode(res, kline_refuse_code_, kline_refuse_message_);
    return;
  }
  if (kline_bad_key_) {
    ReplyData(res, Json{{"key", "not-hex!"}, {"expires_in", kline_expires_in_}});
    return;
  }
  unsigned char key[32];
  RAND_bytes(key, sizeof key);
  // A fresh key replaces the bearer's previous one, so a call signed with an older key fails the
  // check. Raw bytes are stored and hex is sent, so the client must decode the hex before signing.
  kline_keys_[BearerOf(req)] = std::string(reinterpret_cast<const char*>(key), sizeof key);
  ReplyData(res, Json{{"key", ToHex(key, sizeof key)}, {"expires_in", kline_expires_in_}});
}

void FakeEngineService::AnswerKline(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lk(mu_);
  // Missing headers read as empty strings. signature_ok stays false when the bearer has no issued
  // key.
  KlineCall call{.body = req.body,
                 .ts = req.get_header_value("X-Ts"),
                 .nonce = req.get_header_value("X-Nonce"),
                 .sign = req.get_header_value("X-Sign"),
                 .bearer = BearerOf(req)};
  auto key = kline_keys_.find(call.bearer);
  if (key != kline_keys_.end()) {
    // The signed message is the method, path, X-Ts, X-Nonce and the lowercase hex SHA-256 of the
    // body, joined by newlines. The result is compared as lowercase hex text, so a signature in
    // uppercase hex does not match.
    const std::string message =
        "POST\n/api/v2/market/kline\n" + call.ts + "\n" + call.nonce + "\n" + Sha256Of(call.body);
    call.signature_ok = HmacOf(key->second, message) == call.sign;
  }
  // Recorded before any refusal, so forced and bad-signature refusals also appear in KlineCalls.
  kline_calls_.push_back(call);
  // Forced refusals come before the signature check and count down one per call.
  if (kline_refusals_left_ > 0) {
    --kline_refusals_left_;
    ReplyStatus(res, 401, Json{{"code", 401}, {"message", "unauthorized"}});
    return;
  }
  if (!call.signature_ok) {
    ReplyStatus(res, 401, Json{{"code", 401}, {"message", "bad signature"}});
    return;
  }
  // Sent uncompressed (a type the server does not compress): compressing replies of many
  // megabytes would cost the fake more than the client's whole work.
  res.status = 200;
  if (kline_reply_) {
    res.set_content(*kline_reply_, "application/octet-stream");
  } else {
    // kline_data_ is spliced in as text without parsing, so it must already be valid JSON for the
    // envelope to be valid.
    res.set_content(R"({"code":0,"message":"ok","data":)" + kline_data_ + "}", "application/octet-stream");
  }
}

void FakeEngineService::SetKlineKeyExpiresIn(int64_t seconds) {
  std::lock_guard lk(mu_);
  kline_expires_in_ = seconds;
}

void FakeEngineService::SetKlineKeyRefusal(int code, std::string message) {
  std::lock_guard lk(mu_);
  kline_refuse_code_ = code;
  kline_refuse_message_ = std::move(message);
}

void FakeEngineService::SetKlineBadKey(bool bad) {
  std::lock_guard lk(mu_);
  kline_bad_key_ = bad;
}

void FakeEngineService::RefuseNextKlineCalls(int n) {
  std::lock_guard lk(mu_);
  // Sets the countdown rather than adding to it.
  kline_refusals_left_ = n;
}

void FakeEngineService::SetKlineReply(std::string body) {
  std::lock_guard lk(mu_);
  // Once set, this body takes priority over the data given to ServeKline.
  kline_reply_ = std::move(body);
}

int FakeEngineService::KlineKeyFetches() const {
  std::lock_guard lk(mu_);
  return kline_key_fetches_;
}

std::vector<FakeEngineService::KlineCall> FakeEngineService::KlineCalls() const {
  std::lock_guard lk(mu_);
  return kline_calls_;
}

}  // namespace tamor::fakes
