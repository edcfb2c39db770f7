// The notification settings and the alerts sent from them: one robot webhook per group-chat
// service and the signal centre's watch preferences (stored as JSON text in the user-database
// setting "monitor_notifications"), the connection test, the WeChat digest through the
// maker's website, and the account session token that digest carries. The operations are
// Engine's (engine.h); this header holds their records and texts.
//
// Webhook addresses and robot tokens are secrets: at rest each "webhook_url" and "bot_token"
// of the stored record is kept protected (secret_store.h) under its own slot, and a clear
// value an earlier version stored is still read and moved to its protected form on that
// read. The bound operations hand them to the web application in the clear.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/notify/notify.h"

namespace tamor::localengine {

inline constexpr std::string_view kMonitorNotificationsKey = "monitor_notifications";
inline constexpr std::string_view kWebsiteURLKey = "website_url";

inline constexpr std::string_view kWeChatChannel = "wechat";
inline constexpr std::string_view kErrWeChatNotLoggedIn = "wechat notify: not logged in";
inline constexpr std::string_view kTestTitle = "岚桉量化 · 连接测试";
inline constexpr std::string_view kTestBody = "通知服务连接成功。";

// The signal centre's own preferences: stored and returned, never read by the engine.
struct MonitorWatchPrefs {
  std::string pool{};
  std::string interval{};
  std::vector<std::string> channels{};
  std::string symbols{};
  friend bool operator==(const MonitorWatchPrefs&, const MonitorWatchPrefs&) = default;
};
Status FromJson(const Json& j, MonitorWatchPrefs& w);
OJson ToJson(const MonitorWatchPrefs& w);  // "pool", "interval", "channels", "symbols"

// The notification settings record, as the bound methods exchange it (secrets in the clear).
struct MonitorNotificationConfig {
  notify::ChannelConfig feishu{};
  notify::ChannelConfig dingtalk{};
  notify::ChannelConfig wecom{};  // stored; the web application saves it disabled and empty
  MonitorWatchPrefs watch{};
  friend bool operator==(const MonitorNotificationConfig&, const MonitorNotificationConfig&) = default;
};
Status FromJson(const Json& j, MonitorNotificationConfig& c);
OJson ToJson(const MonitorNotificationConfig& c);  // "feishu", "dingtalk", "wecom", "watch"

// The channel names of a monitor task's notification_channels_json: the list when it decodes
// to a non-empty list of texts, else {"feishu"}.
std::vector<std::string> ParseNotificationChannels(std::string_view json);

}  // namespace tamor::localengine
