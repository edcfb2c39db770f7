/*
 * Sends one text message to a group-chat robot's webhook and turns the robot's refusal into an
 * error. Send resolves the channel name to its ChannelConfig. SendWebhook then checks the address
 * (http or https, and not this machine), takes the payload kind from the address or else from the
 * channel, posts the JSON built by WebhookPayload, and reads the reply through DecodeReply.
 * SendSignalDigest formats the daily digest and calls Send once per listed channel, keeping only
 * the last failure.
 */
#include "engine/notify/notify.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <optional>

#include "engine/backtest/sdl_types.h"
#include "engine/common/http_client.h"
#include "engine/data/filter.h"

namespace tamor::notify {
namespace {

std::string Lower(std::string_view s) { return backtest::ToLowerASCII(s); }

bool Contains(std::string_view haystack, std::string_view needle) {
  return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

bool IsHTTPAddress(std::string_view address) {
  const std::string lower = Lower(address.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

// The host of an absolute address: after "scheme://" and any user part, before the port,
// path, query or fragment; without the brackets of an IPv6 literal.
std::string HostOf(std::string_view address) {
  size_t start = address.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view rest = address.substr(start + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The path, query and fragment are cut off first, so an '@' in the query is never taken as a
  // user part. rfind takes the last '@', so "a@b@host" gives "host".
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    size_t close = rest.find(']');
    // A '[' with no closing ']' keeps everything after the bracket.
    return std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

std::string MessageText(WebhookKind kind, std::string_view title, std::string_view body) {
  std::string text(title);
  if (!body.empty()) {
    text += '\n';
    text += body;
  }
  // The keyword is looked for in the joined title and body, so a keyword in the body alone is
  // enough. Otherwise, title "T" and body "B" become "<keyword>\nT\nB".
  if (kind == WebhookKind::kDingTalk && !Contains(text, kBrandKeyword)) {
    text = std::string(kBrandKeyword) + "\n" + text;
  }
  return text;
}

// The members of a robot's reply that tell a refusal; any of them may be missing.
struct RobotReply {
  int64_t code = 0;
  std::string msg;
  int64_t errcode = 0;
  std::string errmsg;
};

// The reply, or none when the body is no such JSON (which counts as sent).
std::optional<RobotReply> DecodeReply(std::string_view body) {
  auto j = ParseJsonLimited(body, 16);
  if (!j || !j->is_object()) return std::nullopt;
  RobotReply r;
  ObjectReader rd(*j, "RobotReply");
  // A member that is present but has another type makes the reader fail, and the reply is then
  // treated as no record. So {"code":"19001"} counts as sent.
  rd("code", r.code)("msg", r.msg)("errcode", r.errcode)("errmsg", r.errmsg);
  if (!rd.ok()) return std::nullopt;
  return r;
}

// Only names that passed ChannelConfigFor reach here, so anything other than "feishu" is
// "dingtalk".
std::string_view ChannelLabel(std::string_view lower_name) { return lower_name == "feishu" ? "飞书" : "钉钉"; }

}  // namespace

Status FromJson(const Json& j, ChannelConfig& c) {
  ObjectReader r(j, "ChannelConfig");
  r("enabled", c.enabled)("webhook_url", c.webhook_url)("bot_token", c.bot_token)("chat_id", c.chat_id);
  return r.status();
}

OJson ToJson(const ChannelConfig& c) {
  OJson j{{"enabled", c.enabled}};
  PutOmitEmpty(j, "webhook_url", c.webhook_url);
  PutOmitEmpty(j, "bot_token", c.bot_token);
  PutOmitEmpty(j, "chat_id", c.chat_id);
  return j;
}

std::string_view KindName(WebhookKind kind) {
  switch (kind) {
    case WebhookKind::kFeishu: return "feishu";
    case WebhookKind::kDingTalk: return "dingtalk";
    case WebhookKind::kWeCom: return "wecom";
    case WebhookKind::kGeneric: break;
  }
  return "generic";
}

bool IsLoopbackAddress(std::string_view address) {
  std::string host = Lower(HostOf(address));
  while (!host.empty() && host.back() == '.') host.pop_back();  // "localhost." is the same name
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  in_addr v4{};
  // inet_aton accepts the short and numeric forms such as "127.1", "2130706433" and "0x7f000001",
  // which inet_pton would reject. A name such as "127.0.0.1.example.com" fails the parse and is
  // not loopback.
  if (!host.empty() && inet_aton(host.c_str(), &v4) != 0) {
    const uint32_t a = ntohl(v4.s_addr);
    return (a >> 24) == 127 || a == 0;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      // In the mapped form ::ffff:a.b.c.d, the IPv4 address is the last four bytes.
      const uint8_t* b = v6.s6_addr + 12;
      return b[0] == 127 || (b[0] | b[1] | b[2] | b[3]) == 0;
    }
  }
  return false;
}

WebhookKind WebhookKindOf(std::string_view address, const WebhookHosts& hosts) {
  const std::string a = Lower(address);
  // The match is a substring of the whole lowered address, not just its host, so a name in the
  // path or query also decides the kind. An empty configured name never matches, because Contains
  // rejects an empty needle.
  if (Contains(a, "feishu") || Contains(a, "larksuite") || Contains(a, Lower(hosts.lark_domain))) {
    return WebhookKind::kFeishu;
  }
  if (Contains(a, "dingtalk") || Contains(a, Lower(hosts.dingtalk_domain))) return WebhookKind::kDingTalk;
  if (Contains(a, Lower(hosts.wecom_webhook_host)) || Contains(a, Lower(hosts.wechat_domain))) {
    return WebhookKind::kWeCom;
  }
  return WebhookKind::kGeneric;
}

std::string WebhookPayload(WebhookKind kind, std::string_view title, std::string_view body) {
  const std::string text = MessageText(kind, title, body);
  // Json keeps its keys sorted, which is the order the robots' examples use.
  Json payload;
  if (kind == WebhookKind::kFeishu) {
    payload = Json{{"msg_type", "text"}, {"content", Json{{"text", text}}}};
  } else {
    payload = Json{{"msgtype", "text"}, {"text", Json{{"content", text}}}};
  }
  return DumpJson(payload);
}

Result<const ChannelConfig*> ChannelConfigFor(std::string_view name, const ChannelSet& set) {
  const std::string lower = Lower(name);
  if (lower == "feishu") return &set.feishu;
  if (lower == "dingtalk") return &set.dingtalk;
  return Failf("unsupported channel: {}", name);
}

Status SendWebhook(const Context& ctx, const ChannelConfig& member, std::string_view title, std::string_view body,
                   std::string_view channel, const Options& options) {
  const std::string_view address = data::TrimSpace(member.webhook_url);
  // The address is trimmed before every check and before the post, so blanks around it in the
  // settings do no harm.
  if (!member.enabled || address.empty()) return Fail("bot address not configured");
  const std::string channel_name = Lower(channel);
  if (!IsHTTPAddress(address)) return Failf("{} bot address must be an http or https address", channel_name);
  if (!options.allow_loopback && IsLoopbackAddress(address)) {
    return Failf("{} bot address must not name this machine", channel_name);
  }

  WebhookKind kind = WebhookKindOf(address, options.hosts);
  if (kind == WebhookKind::kGeneric) {
    // For a generic address, the "dingtalk" channel gets the DingTalk payload with its keyword
    // line, and every other channel gets the Feishu payload.
    kind = channel_name == "dingtalk" ? WebhookKind::kDingTalk : WebhookKind::kFeishu;
  }

  HttpRequest req;
  req.method = "POST";
  req.url = std::string(address);
  req.display_url = channel_name + " webhook";  // the address holds the robot's token
  req.headers = {{"Content-Type", "application/json"}};
  req.body = WebhookPayload(kind, title, body);
  req.timeout = options.timeout;
  req.max_body_bytes = kMaxReplyBytes;
  req.on_overflow = BodyOverflow::kTruncate;
  TAMOR_ASSIGN(HttpResponse res, Do(ctx, req));

  // Any 2xx status counts. An empty body, or one that is not a JSON object, is taken as sent. code
  // is checked before errcode, so a reply carrying both reports msg.
  if (res.status >= 200 && res.status <= 299) {
    if (auto reply = DecodeReply(res.body)) {
      if (reply->code != 0) return Failf("{} error: {}", KindName(kind), reply->msg);
      if (reply->errcode != 0) return Failf("{} error: {}", KindName(kind), reply->errmsg);
    }
    return Ok();
  }
  // The body here has already been cut at kMaxReplyBytes; it is trimmed before it goes into the
  // error.
  return Failf("notify HTTP {}: {}", res.status, data::TrimSpace(res.body));
}

Status Send(const Context& ctx, std::string_view channel, std::string_view title, std::string_view body,
            const ChannelSet& set, const Options& options) {
  TAMOR_ASSIGN(const ChannelConfig* member, ChannelConfigFor(channel, set));
  // The enabled flag is checked here so that a disabled channel reports its label, instead of
  // SendWebhook's "bot address not configured".
  if (!member->enabled) return Failf("{} channel is disabled", ChannelLabel(Lower(channel)));
  return SendWebhook(ctx, *member, title, body, channel, options);
}

Status SendSignalDigest(const Context& ctx, const std::vector<std::string>& channels, std::string_view source,
                        int64_t task_count, int64_t signal_count, const ChannelSet& set, const Options& options) {
  // A signal_count of zero or below sends nothing and succeeds.
  if (channels.empty() || signal_count <= 0) return Ok();
  const std::string body = fmt::format("来源：{}\n盯盘策略：{}\n今日信号：{}\n请打开对应端处理。",
                                       source.empty() ? kDefaultSource : source, task_count, signal_count);
  bool any_sent = false;
  std::optional<Error> last_error;
  for (const std::string& channel : channels) {
    // Each channel is tried even after a failure; a success only sets the flag, and a failure
    // overwrites the error kept from earlier channels.
    if (auto st = Send(ctx, channel, kDigestTitle, body, set, options)) {
      any_sent = true;
    } else {
      last_error = st.error();
    }
  }
  // With a non-empty list, every channel either sets any_sent or sets last_error, so the error
  // branch runs only when all channels failed.
  if (any_sent || !last_error) return Ok();
  return Fail(*last_error);
}

}  // namespace tamor::notify
