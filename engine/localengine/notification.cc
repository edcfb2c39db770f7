/*
 * Keeps the monitor notification settings (each channel's credentials plus the watch preferences)
 * as one JSON setting in the user database, with every channel secret held in protected form under
 * its own slot. Reading reveals each secret; any value still stored in clear form is protected and
 * written back, but only if the record is unchanged since the read. Saving protects the new
 * secrets first, writes the record in a transaction, and then discards the protected items of the
 * record it replaced. On any failure it discards the items it made. The engine methods here also
 * send test notifications and a WeChat digest through the website, using the stored account
 * session token.
 */
#include "engine/localengine/notification.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

#include "engine/account/wechat_digest.h"
#include "engine/data/filter.h"
#include "engine/data/sqlite/secret_store.h"
#include "engine/data/sqlite/settings.h"
#include "engine/localengine/engine.h"
#include "engine/remote/endpoints.h"
#include "engine/remote/website.h"

namespace tamor::localengine {
namespace {

// Upper bound on the website's reply body that SendWechatSignalDigest reads.
constexpr size_t kMaxWebsiteReplyBytes = 4096;
// The settings record and a task's channel list are shallow; deeper text is refused.
constexpr int kMaxRecordDepth = 16;

// The secret fields of one stored channel, each under a slot of its own so a protected value
// copied to another field does not reveal.
struct SecretField {
  std::string_view channel;
  std::string_view field;
  std::string* value;
  // For example, channel "feishu" and field "webhook_url" give the slot
  // "<key>.feishu.webhook_url", so each protected value is tied to one field.
  std::string Slot() const { return fmt::format("{}.{}.{}", kMonitorNotificationsKey, channel, field); }
};

// The entries point into c, so they are valid only while c lives. The order is fixed, which lets
// two copies of a config be paired entry by entry by index.
std::array<SecretField, 6> SecretsOf(MonitorNotificationConfig& c) {
  return {{{"feishu", "webhook_url", &c.feishu.webhook_url},
           {"feishu", "bot_token", &c.feishu.bot_token},
           {"dingtalk", "webhook_url", &c.dingtalk.webhook_url},
           {"dingtalk", "bot_token", &c.dingtalk.bot_token},
           {"wecom", "webhook_url", &c.wecom.webhook_url},
           {"wecom", "bot_token", &c.wecom.bot_token}}};
}

// The stored record as it is at rest (secrets in their protected or earlier clear form);
// none when nothing is stored.
Result<std::optional<MonitorNotificationConfig>> ReadStored(sqlite::Conn& c, const Context& ctx,
                                                            std::string* raw = nullptr) {
  // A missing setting reads as the empty default, and blank text means nothing is stored.
  TAMOR_ASSIGN(std::string text, sqlite::GetSetting(c, ctx, kMonitorNotificationsKey, ""));
  if (raw) *raw = text;
  if (data::TrimSpace(text).empty()) return std::optional<MonitorNotificationConfig>();
  TAMOR_ASSIGN(Json j, ParseJsonLimited(text, kMaxRecordDepth));
  MonitorNotificationConfig cfg;
  TAMOR_TRY(FromJson(j, cfg));
  return std::optional<MonitorNotificationConfig>(std::move(cfg));
}

// Gives back what Protect made outside the text (keyring items).
void DiscardAll(sqlite::ProtectedStore& store, const std::vector<std::string>& sealed) {
  // Discard errors are ignored; this only releases items and never fails its caller.
  for (const std::string& s : sealed) (void)store.Discard(s);
}

}  // namespace

Status FromJson(const Json& j, MonitorWatchPrefs& w) {
  ObjectReader r(j, "MonitorWatchPrefs");
  r("pool", w.pool)("interval", w.interval)("channels", w.channels)("symbols", w.symbols);
  return r.status();
}

OJson ToJson(const MonitorWatchPrefs& w) {
  return OJson{{"pool", w.pool}, {"interval", w.interval}, {"channels", w.channels}, {"symbols", w.symbols}};
}

Status FromJson(const Json& j, MonitorNotificationConfig& c) {
  ObjectReader r(j, "MonitorNotificationConfig");
  r("feishu", c.feishu)("dingtalk", c.dingtalk)("wecom", c.wecom)("watch", c.watch);
  return r.status();
}

OJson ToJson(const MonitorNotificationConfig& c) {
  return OJson{{"feishu", notify::ToJson(c.feishu)},
               {"dingtalk", notify::ToJson(c.dingtalk)},
               {"wecom", notify::ToJson(c.wecom)},
               {"watch", ToJson(c.watch)}};
}

// Falls back to {"feishu"} when the text does not parse, is not a list of strings, or is empty.
// For example, both "null" and "[]" give {"feishu"}.
std::vector<std::string> ParseNotificationChannels(std::string_view json) {
  std::vector<std::string> channels;
  auto j = ParseJsonLimited(json, kMaxRecordDepth);
  if (!j || !ReadJsonValue(*j, channels, "notification_channels") || channels.empty()) return {"feishu"};
  return channels;
}

// Works on two copies of the stored record: clear is revealed and returned, while sealed collects
// protected forms for a possible write-back. Nothing stored yields a default config.
Result<MonitorNotificationConfig> Engine::GetMonitorNotificationConfig(const Context& ctx) {
  std::string raw;
  TAMOR_ASSIGN(auto stored, ReadStored(*user_db_, ctx, &raw));
  if (!stored) return MonitorNotificationConfig{};
  MonitorNotificationConfig clear = *stored;
  MonitorNotificationConfig sealed = *stored;
  sqlite::ProtectedStore& store = user_db_->Secrets();
  std::vector<std::string> made;  // protected forms of the clear values found
  auto clear_fields = SecretsOf(clear);
  auto sealed_fields = SecretsOf(sealed);
  for (size_t i = 0; i < clear_fields.size(); ++i) {
    const SecretField& f = clear_fields[i];
    // Empty fields are unset and have nothing to reveal.
    if (f.value->empty()) continue;
    auto revealed = sqlite::RevealStoredText(store, f.Slot(), *f.value);
    // One unreadable secret fails the whole read. Protected items made earlier in this call are
    // released, and the error names the channel and field.
    if (!revealed) {
      DiscardAll(store, made);
      return WrapErr(revealed.error(), fmt::format("{} {}.{}", kMonitorNotificationsKey, f.channel, f.field));
    }
    *f.value = std::move(revealed->secret);
    // If Protect fails, the sealed copy keeps the clear value and the caller still gets the
    // revealed one.
    if (revealed->was_clear) {
      // An earlier version's clear value: moved to its protected form below.
      if (auto p = store.Protect(f.Slot(), *f.value)) {
        *sealed_fields[i].value = *p;
        made.push_back(std::move(*p));
      }
    }
  }
  // ReplaceSettingIf compares against the raw text read above. If another save came in between, or
  // the write fails, the new protected items are discarded so none are left orphaned.
  if (!made.empty()) {
    // Only while nobody saved meanwhile; the clear record is returned whatever happens here.
    auto replaced = sqlite::ReplaceSettingIf(*user_db_, ctx, kMonitorNotificationsKey, raw, DumpJson(ToJson(sealed)));
    if (!replaced || !*replaced) DiscardAll(store, made);
  }
  return clear;
}

// Protects every non-empty secret before the transaction opens, so a failure there writes nothing
// and releases what was made.
Status Engine::SaveMonitorNotificationConfig(const MonitorNotificationConfig& cfg, const Context& ctx) {
  sqlite::ProtectedStore& store = user_db_->Secrets();
  MonitorNotificationConfig next = cfg;
  std::vector<std::string> made;
  for (const SecretField& f : SecretsOf(next)) {
    if (f.value->empty()) continue;
    auto p = store.Protect(f.Slot(), *f.value);
    if (!p) {
      DiscardAll(store, made);
      return WrapErr(p.error(), fmt::format("{} {}.{}", kMonitorNotificationsKey, f.channel, f.field));
    }
    *f.value = *p;
    made.push_back(std::move(*p));
  }

  std::vector<std::string> replaced;  // the protected values the write replaces
  Status st = user_db_->InTx(ctx, [&](sqlite::Tx& tx) -> Status {
    // A stored record that does not read is overwritten as if none were stored.
    auto stored = ReadStored(tx, ctx);
    // A missing or unreadable old record counts as empty, so there are no old secrets to discard.
    MonitorNotificationConfig old = stored && *stored ? **stored : MonitorNotificationConfig{};
    MonitorNotificationConfig record = next;
    // A cfg whose pool and channels are both empty keeps the stored watch preferences instead of
    // clearing them.
    if (cfg.watch.pool.empty() && cfg.watch.channels.empty()) record.watch = old.watch;
    TAMOR_TRY(sqlite::SetSetting(tx, ctx, kMonitorNotificationsKey, DumpJson(ToJson(record))));
    // Only values already in protected form own items that can be discarded; old clear values are
    // skipped.
    for (const SecretField& f : SecretsOf(old)) {
      if (sqlite::IsProtectedText(*f.value)) replaced.push_back(*f.value);
    }
    return Ok();
  });
  // The transaction failed, so the old record stays and the newly made items are released.
  if (!st) {
    DiscardAll(store, made);
    return st;
  }
  // The new record is committed, so the items of the values it replaced are no longer referenced.
  DiscardAll(store, replaced);
  return Ok();
}

Result<notify::ChannelSet> Engine::LoadMonitorNotificationConfig(const Context& ctx) {
  TAMOR_ASSIGN(MonitorNotificationConfig cfg, GetMonitorNotificationConfig(ctx));
  return notify::ChannelSet{.feishu = std::move(cfg.feishu),
                            .dingtalk = std::move(cfg.dingtalk),
                            .wecom = std::move(cfg.wecom)};
}

// Starts from the configured notify options and sets allow_loopback from the engine option.
notify::Options Engine::NotifyOptions() const {
  notify::Options o = options_.notify;
  o.allow_loopback = options_.allow_loopback_webhooks;
  return o;
}

Status Engine::TestMonitorNotification(std::string_view channel, const Context& ctx) {
  // The WeChat channel is tested by sending a digest with one task and one signal. Every other
  // channel sends the fixed test title and body using the stored credentials.
  if (channel == kWeChatChannel) return SendWechatSignalDigest(ctx, 1, 1);
  TAMOR_ASSIGN(notify::ChannelSet set, LoadMonitorNotificationConfig(ctx));
  return notify::Send(ctx, channel, kTestTitle, kTestBody, set, NotifyOptions());
}

std::string Engine::WebsiteBaseURL(const Context& ctx) {
  auto configured = sqlite::GetSetting(*user_db_, ctx, kWebsiteURLKey, "");
  // Uses the default website URL when the setting is absent or cannot be read.
  return remote::BaseURLOrDefault(configured ? *configured : "", remote::WebsiteURL());
}

Status Engine::SendWechatSignalDigest(const Context& ctx, int64_t task_count, int64_t signal_count) {
  const std::string token = AccountSessionToken(ctx);
  // The digest needs a logged-in account session; without a token nothing is sent.
  if (token.empty()) return Fail(std::string(kErrWeChatNotLoggedIn));
  const remote::WebsiteClient site(WebsiteBaseURL(ctx), token);

  const SysSeconds now = user_db_->Now();
  const std::string time = FormatInZone(now, TimeZone::Local(), "%Y-%m-%d %H:%M:%S");
  const OJson body{
      {"template", "monitor_hit"},
      {"template_id", remote::kWeChatDigestTemplateID},
      {"strategy", notify::kDefaultSource},
      {"symbol", "TODAY"},
      {"signal", "digest"},
      {"price", ""},
      {"time", time},
      {"wechat_data", account::WeChatDigestData(notify::kDefaultSource, task_count, signal_count, time, now)},
  };
  TAMOR_ASSIGN(HttpResponse res, site.Send(ctx, "POST", remote::kNotifyRoute, {}, &body,
                                           remote::kWeChatDigestTimeout, kMaxWebsiteReplyBytes));
  // Any status under 300 counts as success. Otherwise the error carries the status and the trimmed
  // reply body.
  if (res.status < 300) return Ok();
  return Failf("wechat notify HTTP {}: {}", res.status, data::TrimSpace(res.body));
}

Status Engine::SetAccountSession(std::string_view token, const Context& ctx) {
  // The token is stored trimmed, and AccountSessionToken trims it again on read.
  return sqlite::SetSetting(*user_db_, ctx, sqlite::kAccountSessionTokenKey, data::TrimSpace(token));
}

std::string Engine::AccountSessionToken(const Context& ctx) {
  auto stored = sqlite::GetSetting(*user_db_, ctx, sqlite::kAccountSessionTokenKey, "");
  // A read error is treated like no session, so callers only see an empty token.
  if (!stored) return "";
  return std::string(data::TrimSpace(*stored));
}

}  // namespace tamor::localengine
