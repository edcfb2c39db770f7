// Group-chat robot alerts: one short text message to a Feishu/Lark, DingTalk or WeCom robot
// through its webhook address. The monitor's daily digest and the connection test of the
// notification settings are the only users.
//
// Nothing here keeps state: every call is handed the channel settings it needs, makes its own
// HTTP client (30 s for the whole exchange, under the caller's context) and reads at most
// 4096 bytes of the robot's reply.
//
// A webhook address carries the robot's access token (in the path or the query), so no error
// text of this module holds an address: errors name the channel, the kind and the status.
// Addresses must be http or https, and not name this machine (Options::allow_loopback).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::notify {

// One robot channel. bot_token and chat_id are kept with the settings and take no part in
// sending.
struct ChannelConfig {
  bool enabled = false;
  std::string webhook_url{};
  std::string bot_token{};
  std::string chat_id{};
  friend bool operator==(const ChannelConfig&, const ChannelConfig&) = default;
};
Status FromJson(const Json& j, ChannelConfig& c);
// "enabled", then "webhook_url", "bot_token", "chat_id" each left out when empty.
OJson ToJson(const ChannelConfig& c);

// The robots of the notification settings. The WeCom member is stored but is no channel of
// its own: a WeCom address is sent on the Feishu or DingTalk channel.
struct ChannelSet {
  ChannelConfig feishu{};
  ChannelConfig dingtalk{};
  ChannelConfig wecom{};
};

enum class WebhookKind { kFeishu, kDingTalk, kWeCom, kGeneric };
// "feishu", "dingtalk", "wecom", "generic".
std::string_view KindName(WebhookKind kind);

// The outside parties' published names that tell the kind of an address apart, held as
// configuration. Addresses are compared in lower case; each name is a part of the address.
struct WebhookHosts {
  std::string lark_domain = "larkoffice.com";
  std::string dingtalk_domain = "dingtalk.com";
  std::string wecom_webhook_host = "qyapi.weixin.qq.com";
  std::string wechat_domain = "weixin.qq.com";
};

struct Options {
  WebhookHosts hosts{};
  std::chrono::milliseconds timeout{30'000};
  // A robot lives on the internet: an address naming this machine (localhost, 127.0.0.0/8,
  // ::1, 0.0.0.0) is refused unless this is set (tests with robots on 127.0.0.1).
  bool allow_loopback = false;
};

// The most of a robot's reply that is read.
inline constexpr size_t kMaxReplyBytes = 4096;

// The digest's texts.
inline constexpr std::string_view kBrandKeyword = "岚桉量化";
inline constexpr std::string_view kDefaultSource = "岚桉量化客户端";
inline constexpr std::string_view kDigestTitle = "岚桉量化 · 今日信号";

// The kind of an address, first match wins: "feishu", "larksuite" or the Lark domain; then
// "dingtalk" or DingTalk's domain; then WeCom's webhook host or WeChat's domain; else generic.
WebhookKind WebhookKindOf(std::string_view address, const WebhookHosts& hosts = {});

// The JSON body for the kind (keys in sorted order) carrying the title, and a line break and
// the body when the body is not empty. A DingTalk text without the keyword "岚桉量化" gets it
// as a first line, as DingTalk robots guarded by a keyword require. Feishu: {"content":
// {"text": ...}, "msg_type": "text"}; the others: {"msgtype": "text", "text": {"content": ...}}.
std::string WebhookPayload(WebhookKind kind, std::string_view title, std::string_view body);

// Whether the address's host is this machine: "localhost" (and names under it), an IPv4
// address in 127.0.0.0/8 or 0.0.0.0 in any form the resolver reads ("127.1", "2130706433"), or
// the IPv6 loopback or unspecified address (also as IPv4-mapped). Names that merely resolve
// to such an address are not looked up.
bool IsLoopbackAddress(std::string_view address);

// The channel set's member for "feishu" or "dingtalk" (any letter case); any other name fails
// with "unsupported channel: <name>".
Result<const ChannelConfig*> ChannelConfigFor(std::string_view name, const ChannelSet& set);

// Posts one message to the member's robot. A generic address takes the kind of the channel
// it was sent on. Errors: "bot address not configured" (disabled or blank), "<channel> bot
// address must be an http or https address", "<channel> bot address must not name this
// machine", the HTTP client's error with the address shown
// as "<channel> webhook", "<kind> error: <robot's msg/errmsg>" (a 2xx reply with a non-zero
// "code" or "errcode"), "notify HTTP <status>: <reply, trimmed>".
Status SendWebhook(const Context& ctx, const ChannelConfig& member, std::string_view title, std::string_view body,
                   std::string_view channel, const Options& options = {});

// One message on one channel: ChannelConfigFor, then "飞书 channel is disabled" / "钉钉 channel
// is disabled" for a disabled member, else SendWebhook.
Status Send(const Context& ctx, std::string_view channel, std::string_view title, std::string_view body,
            const ChannelSet& set, const Options& options = {});

// The daily digest on every channel of the list, in order; a failure does not stop the
// others. Nothing is sent (and it succeeds) without channels or signals. Succeeds when one
// channel succeeded, else fails with the last channel's error.
Status SendSignalDigest(const Context& ctx, const std::vector<std::string>& channels, std::string_view source,
                        int64_t task_count, int64_t signal_count, const ChannelSet& set,
                        const Options& options = {});

}  // namespace tamor::notify
