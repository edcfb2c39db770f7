/*
 * Implements Engine's chart operations: drawings pass straight through to the user database, and
 * GetKline posts a signed request to the remote engine service. GetKline builds the request body
 * once, then postSignedKline fetches a key from klineSignKey, stamps a time and a nonce, and signs
 * the exact body bytes it sends. A 401 answer leads to one more post with fresh set, which forces
 * a new key. klineSignKey keeps one cached key per session token in kline_sign_, guarded by its
 * mutex. The reply's "data" member is returned as the raw text it arrived as.
 */
#include "engine/localengine/chart.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/common/digest.h"
#include "engine/common/http_client.h"
#include "engine/common/strings.h"
#include "engine/data/filter.h"
#include "engine/data/sqlite/chart_drawings.h"
#include "engine/localengine/engine.h"
#include "engine/remote/endpoints.h"

namespace tamor::localengine {
namespace {

using namespace std::chrono_literals;

// A key is not used in its last minute; a lifetime the service leaves open is half an hour.
constexpr std::chrono::seconds kKeyMargin = 60s;
constexpr std::chrono::seconds kDefaultKeyLifetime = 1800s;
constexpr std::chrono::seconds kMaxKeyLifetime = std::chrono::days(3650);

// A key reply: code and message at the top level, key and expires_in inside "data".
struct KeyReply {
  int64_t code = 0;
  std::string message{};
  std::string key{};
  int64_t expires_in = 0;
};

Result<KeyReply> DecodeKeyReply(const HttpResponse& res) {
  const auto bad = [] { return Fail("kline key: invalid response"); };
  // A body cut at the size limit is refused before parsing.
  if (res.truncated) return bad();
  auto j = ParseJson(res.body);
  if (!j) return bad();
  KeyReply out;
  Json data;
  ObjectReader r(*j, "klineKeyReply");
  r("code", out.code)("message", out.message)("data", data);
  // A bad or mistyped member gives the same generic error as unparseable text.
  if (!r.ok()) return bad();
  ObjectReader d(data, "klineKeyData");
  d("key", out.key)("expires_in", out.expires_in);
  if (!d.ok()) return bad();
  return out;
}

// {"code", "message", "data"} with "data" kept as its text.
struct KlineReply {
  int64_t code = 0;
  std::string message{};
  // Stays "null" when the reply has no data member, so the caller still gets valid JSON.
  std::string data = "null";
};

Result<KlineReply> DecodeKlineReply(const std::string& body) {
  const auto bad = [] { return Fail("kline: invalid response"); };
  auto members = ScanJsonObject(body);
  if (!members) return bad();
  KlineReply out;
  // Only the small members are decoded.
  const auto read = [&](std::string_view key, auto& field) -> bool {
    const RawMember* m = FindRawMember(*members, key);
    // A missing code or message keeps its default, so a reply with neither counts as success.
    if (!m) return true;
    auto v = ParseJson(m->value);
    return v && ReadJsonValue(*v, field, key);
  };
  if (!read("code", out.code) || !read("message", out.message)) return bad();
  if (const RawMember* data = FindRawMember(*members, "data")) out.data = std::string(data->value);
  return out;
}

}  // namespace

Status FromJson(const Json& j, KlineRequest& req) {
  ObjectReader r(j, "KlineRequest");
  r("engine_url", req.engine_url)("symbol", req.symbol)("precision", req.precision)("start", req.start)("end", req.end);
  return r.status();
}

std::string SignKlineRequest(std::string_view key, std::string_view method, std::string_view path,
                             std::string_view ts, std::string_view nonce, std::string_view body) {
  // The body's SHA-256 hex is the fifth line, so one changed body byte changes the signature.
  const std::string message = fmt::format("{}\n{}\n{}\n{}\n{}", method, path, ts, nonce, Sha256Hex(body));
  return HmacSha256Hex(key, message);
}

// ---- Drawings ----

Result<std::string> Engine::GetChartDrawings(const Context& ctx, std::string_view symbol, std::string_view period) {
  return sqlite::GetChartDrawings(*user_db_, ctx, symbol, period);
}

Status Engine::SaveChartDrawings(const Context& ctx, std::string_view symbol, std::string_view period,
                                 std::string_view items_json) {
  return sqlite::SaveChartDrawings(*user_db_, ctx, symbol, period, items_json);
}

// ---- K-lines ----

Result<RawJson> Engine::GetKline(const Context& ctx, const KlineRequest& req) {
  // An empty base fails before any key or network call.
  const std::string base = remote::NormalizeBaseURL(req.engine_url);
  if (base.empty()) return Fail("engine_url required");
  const std::string token = AccountSessionToken(ctx);
  if (token.empty()) return Fail("请先微信登录");

  // The body is dumped once and the same string is both hashed for the signature and sent.
  OJson body_json = OJson::object();
  body_json["end"] = req.end;
  body_json["precision"] = req.precision;
  body_json["start"] = req.start;
  // The symbol is trimmed and upper-cased: " btcusdt " becomes "BTCUSDT".
  body_json["symbol"] = ToUpperASCII(data::TrimSpace(req.symbol));
  const std::string body = DumpJson(body_json);

  TAMOR_ASSIGN(HttpResponse res, postSignedKline(ctx, base, token, body, false));
  // A refused signature: the key may have been withdrawn. One more try with a fresh key, whose
  // answer counts whatever it is.
  if (res.status == 401) {
    TAMOR_ASSIGN(res, postSignedKline(ctx, base, token, body, true));
  }
  TAMOR_ASSIGN(KlineReply reply, DecodeKlineReply(res.body));
  if (reply.code != 0) {
    // A non-zero code fails with the service's message, or with "kline: code N" when it gives
    // none.
    if (reply.message.empty()) return Failf("kline: code {}", reply.code);
    return Fail(std::move(reply.message));
  }
  return RawJson{std::move(reply.data)};
}

Result<HttpResponse> Engine::postSignedKline(const Context& ctx, const std::string& base, const std::string& token,
                                             const std::string& body, bool fresh) {
  TAMOR_ASSIGN(const std::string key, klineSignKey(ctx, base, token, fresh));
  // Unix seconds from the user database's clock, the clock the key's expiry is also kept in.
  const std::string ts = std::to_string(ToUnix(user_db_->Now()));
  TAMOR_ASSIGN(const std::string nonce, RandomHex(16));
  HttpRequest hreq;
  hreq.method = "POST";
  hreq.url = base + std::string(remote::kKlineRoute);
  hreq.headers = {{"Content-Type", "application/json"},
                  {"Authorization", "Bearer " + token},
                  {"X-Ts", ts},
                  {"X-Nonce", nonce},
                  {"X-Sign", SignKlineRequest(key, "POST", remote::kKlineRoute, ts, nonce, body)}};
  hreq.body = body;
  hreq.timeout = remote::kKlineTimeout;
  hreq.max_body_bytes = kMaxKlineReplyBytes;
  // An overlong reply is cut rather than refused; the cut text then fails to decode.
  hreq.on_overflow = BodyOverflow::kTruncate;
  return Do(ctx, hreq);
}

Result<std::string> Engine::klineSignKey(const Context& ctx, const std::string& base, const std::string& token,
                                         bool fresh) {
  KlineSigner& s = kline_sign_;
  // Held for the fetch too: calls arriving meanwhile wait and then find the new key.
  std::lock_guard lock(s.mu);
  // The cached key is reused only for the same token, while non-empty and before its expiry; fresh
  // always fetches.
  if (!fresh && s.token == token && !s.key.empty() && user_db_->Now() < s.expires) return s.key;

  HttpRequest hreq;
  hreq.method = "POST";
  hreq.url = base + std::string(remote::kKlineKeyRoute);
  hreq.headers = {{"Authorization", "Bearer " + token}};
  hreq.timeout = remote::kKlineTimeout;
  hreq.max_body_bytes = kMaxKlineKeyReplyBytes;
  hreq.on_overflow = BodyOverflow::kTruncate;
  TAMOR_ASSIGN(const HttpResponse res, Do(ctx, hreq));
  TAMOR_ASSIGN(const KeyReply reply, DecodeKeyReply(res));
  // A failure code or an empty key fails with the service's message.
  if (reply.code != 0 || reply.key.empty()) return Failf("kline key: {}", reply.message);
  auto key = HexDecode(reply.key);
  if (!key) return Fail("kline key: bad format");
  // Capped far beyond any real lifetime, so that the expiry stays a representable time.
  const std::chrono::seconds lifetime =
      reply.expires_in > 0 ? std::min(std::chrono::seconds(reply.expires_in), kMaxKeyLifetime) : kDefaultKeyLifetime;
  s.token = token;
  s.key = std::move(*key);
  s.expires = user_db_->Now() + lifetime - kKeyMargin;
  return s.key;
}

}  // namespace tamor::localengine
