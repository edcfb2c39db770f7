/*
 * Talks to the remote engine service for monitor scans. It builds capped requests, sends the scan
 * request as JSON, and decodes replies whose results may sit at the top level or under "data".
 * RemoteMonitorScanWithEdge serialises with ToJson, posts through MonitorCall and passes a 200
 * body to DecodeRemoteMonitorScanReply. FetchRemoteSymbols gets one page of a market's symbols
 * through the same MonitorCall. No state is kept between calls.
 */
#include "engine/localengine/monitor_remote.h"

#include <fmt/format.h>

#include "engine/common/http_client.h"
#include "engine/common/strings.h"
#include "engine/remote/endpoints.h"
#include "engine/remote/request.h"

namespace tamor::localengine {

namespace {

// A remote call's request: no session header, the reply capped and refused beyond the cap.
HttpRequest MonitorCall(std::string_view base, const remote::CallSpec& spec) {
  HttpRequest req = remote::BuildRequest(base, spec);
  // With kFail, a reply longer than 32 MiB fails the call instead of being read further.
  req.max_body_bytes = kMaxMonitorReplyBytes;
  req.on_overflow = BodyOverflow::kFail;
  return req;
}

// At most n bytes of text, not ending inside a UTF-8 sequence.
std::string_view HeadOf(std::string_view text, size_t n) {
  // Past this check, text[n] exists because size > n. Stepping back over bytes of the form
  // 10xxxxxx stops on a lead byte or an ASCII byte, which is then cut off too, so the head ends on
  // a whole character. For example, n = 512 landing on the second byte of a two-byte character
  // gives 511 bytes.
  if (text.size() <= n) return text;
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

struct ScanLists {
  std::vector<backtest::MonitorScanHit> hits{};
  backtest::SymbolSignalStates next_states{};
};

Status ReadScanLists(const Json& j, std::string_view path, ScanLists& out) {
  // A null or absent "data" leaves both lists empty without an error.
  if (j.is_null()) return Ok();
  ObjectReader rd(j, path);
  rd("hits", out.hits)("next_states", out.next_states);
  return rd.status();
}

struct SymbolRow {
  std::string symbol{};
};
// ObjectReader uses this to fill vectors of SymbolRow; only "symbol" is read from each row.
Status FromJson(const Json& j, SymbolRow& r) {
  ObjectReader rd(j, "symbol");
  rd("symbol", r.symbol);
  return rd.status();
}

}  // namespace

OJson ToJson(const RemoteMonitorScanRequest& r) {
  OJson j = OJson::object();
  // An empty filter is left out rather than sent as ""; symbols becomes null only when there is no
  // list, and an empty list is sent as [].
  if (!r.filter_query.empty()) j["filter_query"] = r.filter_query;
  j["market_id"] = r.market_id;
  j["prev_states"] = backtest::ToJson(r.prev_states);
  j["sdl_strategy"] = backtest::ToJson(r.sdl_strategy);
  j["symbols"] = r.symbols ? OJson(*r.symbols) : OJson(nullptr);
  j["timeframe"] = r.timeframe;
  j["warmup_days"] = r.warmup_days;
  return j;
}

Result<RemoteMonitorScanResult> DecodeRemoteMonitorScanReply(std::string_view body) {
  TAMOR_ASSIGN(Json j, ParseJsonLimited(body, kMaxMonitorReplyDepth));
  int64_t code = 0;
  std::string message;
  Json data;
  ScanLists top;
  ObjectReader rd(j, "monitor-scan reply");
  // Both the top-level lists and "data" are read, because the reply may carry the results in
  // either place.
  rd("code", code)("message", message)("data", data)("hits", top.hits)("next_states", top.next_states);
  TAMOR_TRY(rd.status());
  ScanLists inner;
  TAMOR_TRY(ReadScanLists(data, "monitor-scan reply.data", inner));

  // The cases are checked in order. A non-zero code with top-level hits returns those, and a
  // non-zero code with nothing anywhere fails. Everything else, code 0 included, uses "data". For
  // example, code 7 with no lists and message " busy " fails with "busy"; with an empty message it
  // fails with "code 7".
  if (code != 0 && !top.hits.empty()) return RemoteMonitorScanResult{std::move(top.hits), std::move(top.next_states)};
  if (code != 0 && inner.hits.empty() && inner.next_states.empty() && top.next_states.empty()) {
    if (!TrimSpace(message).empty()) return Fail(std::string(TrimSpace(message)));
    return Failf("code {}", code);
  }
  return RemoteMonitorScanResult{std::move(inner.hits), std::move(inner.next_states)};
}

Result<RemoteMonitorScanResult> RemoteMonitorScanWithEdge(const Context& ctx, std::string_view server_url,
                                                          const RemoteMonitorScanRequest& req,
                                                          std::chrono::milliseconds timeout) {
  const std::string base = remote::NormalizeBaseURL(server_url);
  if (base.empty()) return Fail("empty server url");
  const OJson body = ToJson(req);
  TAMOR_ASSIGN(
      HttpResponse res,
      Do(ctx,
         MonitorCall(base, {.method = "POST", .path = remote::kMonitorScanRoute, .body = &body, .timeout = timeout})));
  // The error text quotes at most 512 bytes of the body, cut by HeadOf on a character boundary.
  if (res.status != 200) {
    return Failf("monitor-scan HTTP {}: {}", res.status, HeadOf(res.body, kMaxMonitorErrorBodyBytes));
  }
  return DecodeRemoteMonitorScanReply(res.body);
}

Result<std::vector<std::string>> FetchRemoteSymbols(const Context& ctx, std::string_view server_url, int64_t market_id,
                                                    std::string_view filter_query, std::chrono::milliseconds timeout) {
  const std::string base = remote::NormalizeBaseURL(server_url);
  if (base.empty()) return Fail("empty server url");
  // Only page 1 with page_size 500 is asked for; the filter query is appended exactly as given.
  std::string path =
      fmt::format("{}?market_id={}&page=1&page_size={}", remote::kMarketSymbolsRoute, market_id, kMaxMonitorSymbols);
  if (!filter_query.empty()) path += "&" + std::string(filter_query);
  TAMOR_ASSIGN(HttpResponse res, Do(ctx, MonitorCall(base, {.method = "GET", .path = path, .timeout = timeout})));

  // The body is decoded whatever the HTTP status is.
  TAMOR_ASSIGN(Json j, ParseJsonLimited(res.body, kMaxMonitorReplyDepth));
  Json data;
  std::vector<SymbolRow> top;
  ObjectReader rd(j, "symbols reply");
  rd("data", data)("symbols", top);
  TAMOR_TRY(rd.status());
  std::vector<SymbolRow> inner;
  if (!data.is_null()) {
    ObjectReader drd(data, "symbols reply.data");
    drd("symbols", inner);
    TAMOR_TRY(drd.status());
  }
  // The "data" list is used when it has rows; otherwise the top-level list is used, and it may
  // also be empty.
  const std::vector<SymbolRow>& rows = inner.empty() ? top : inner;
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& r : rows)
    if (!r.symbol.empty()) out.push_back(r.symbol);
  return out;
}

}  // namespace tamor::localengine
