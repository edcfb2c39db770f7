#include "desktop/config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "desktop/file_util.h"
#include "desktop/json_util.h"
#include "desktop/paths.h"

namespace tamor::desktop::config {

namespace fs = std::filesystem;

namespace {

// The slot the AI token is protected under: a protected text copied to another setting does
// not reveal.
constexpr std::string_view kKeySlot = "config.json:ai_api_key";

OJson Encode(const Config& c, const std::string& stored_key) {
  OJson j = OJson::object();
  j["language"] = c.language;
  j["theme"] = c.theme;
  j["ai_api_key"] = stored_key;
  PutOmitEmpty(j, "ai_api_key_session", c.ai_api_key_session);
  j["proxy_url"] = c.proxy_url;
  j["welcome_dismissed"] = c.welcome_dismissed;
  j["demo_strategies_seeded"] = c.demo_strategies_seeded;
  PutOmitEmpty(j, "demo_strategies_seed_version", c.demo_strategies_seed_version);
  PutOmitEmpty(j, "dismissed_default_strategies", c.dismissed_default_strategies);
  if (c.chart_analysis) j["chart_analysis"] = *c.chart_analysis;
  return j;
}

}  // namespace

Config Defaults() {
  Config c;
  c.language = "zh";
  c.theme = "light";
  return c;
}

OJson ToJson(const Config& c) { return Encode(c, c.ai_api_key); }

Status FromJson(const OJson& obj, Config& c) {
  Json plain = ToPlainJson(obj);
  ObjectReader r(plain, "Config");
  r("language", c.language)("theme", c.theme)("ai_api_key", c.ai_api_key)("ai_api_key_session", c.ai_api_key_session);
  r("proxy_url", c.proxy_url)("welcome_dismissed", c.welcome_dismissed)("demo_strategies_seeded", c.demo_strategies_seeded);
  r("demo_strategies_seed_version", c.demo_strategies_seed_version);
  r("dismissed_default_strategies", c.dismissed_default_strategies);
  TAMOR_TRY(r.status());
  // Kept raw, in the order the view wrote it; null reads as absent like any other key.
  if (const OJson* chart = FindKey(obj, "chart_analysis"); chart && !chart->is_null()) c.chart_analysis = *chart;
  return Ok();
}

Service::Service(fs::path path, std::shared_ptr<sqlite::ProtectedStore> secrets, Config initial)
    : path_(std::move(path)), secrets_(std::move(secrets)), cfg_(std::move(initial)) {}

void Service::RemoveStaleTemporaryFiles() const {
  const std::string prefix = path_.filename().string() + std::string(kTemporarySuffix);
  std::error_code ec;
  for (fs::directory_iterator it(path_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && name.size() == prefix.size() + 6) fs::remove(it->path(), ec);
  }
}

Status Service::Load() {
  std::unique_lock lock(mu_);
  RemoveStaleTemporaryFiles();
  bool missing = false;
  TAMOR_ASSIGN(std::string text, ReadWholeFile(path_, kMaxFileBytes, &missing));
  if (missing) return Ok();
  TAMOR_ASSIGN(OJson obj, ParseOrderedJson(text));
  Status decoded = FromJson(obj, cfg_);
  if (const OJson* key = FindKey(obj, "ai_api_key"); key && key->is_string()) {
    // The file holds the token's stored form; turn it back into the token. A clear token of
    // an earlier version is used as it is and protected by the next write.
    std::string stored = std::move(cfg_.ai_api_key);
    cfg_.ai_api_key.clear();
    stored_key_text_.clear();
    stored_key_secret_.clear();
    if (auto revealed = sqlite::RevealStoredText(*secrets_, kKeySlot, stored)) {
      cfg_.ai_api_key = revealed->secret;
      if (!revealed->was_clear) {
        stored_key_text_ = stored;
        stored_key_secret_ = revealed->secret;
      }
    } else if (decoded) {
      decoded = Fail(revealed.error().Wrap("ai_api_key"));
    }
  }
  return decoded;
}

Config Service::Get() const {
  std::shared_lock lock(mu_);
  return cfg_;
}

Status Service::Save(Config c) {
  std::unique_lock lock(mu_);
  return CommitLocked(std::move(c));
}

Status Service::Patch(const std::function<void(Config&)>& change) {
  std::unique_lock lock(mu_);
  Config next = cfg_;
  change(next);
  return CommitLocked(std::move(next));
}

Status Service::CommitLocked(Config next) {
  // Measured with the token in the clear; its protected form differs by a few dozen bytes.
  if (size_t size = DumpJson(Encode(next, next.ai_api_key), 2).size(); size > kMaxFileBytes) {
    return Failf("config too large: {} bytes (max {} bytes)", size, kMaxFileBytes);
  }
  cfg_ = std::move(next);
  TAMOR_TRY(MakeFolders(path_.parent_path(), 0755));
  std::string stored;
  if (!cfg_.ai_api_key.empty()) {
    if (!stored_key_text_.empty() && stored_key_secret_ == cfg_.ai_api_key) {
      stored = stored_key_text_;
    } else {
      auto p = secrets_->Protect(kKeySlot, cfg_.ai_api_key);
      if (!p) return Fail(p.error().Wrap("protect ai_api_key"));
      stored = std::move(*p);
    }
  }
  Status written = ReplaceFile(path_, DumpJson(Encode(cfg_, stored), 2));
  if (!written) {
    // The file still holds the previous form; a fresh one made for this write is unused.
    if (stored != stored_key_text_ && !stored.empty()) (void)secrets_->Discard(stored);
    return written;
  }
  // The replaced form refers to nothing the file still needs; a failure only leaves a stale item.
  if (stored != stored_key_text_ && !stored_key_text_.empty()) (void)secrets_->Discard(stored_key_text_);
  stored_key_text_ = stored;
  stored_key_secret_ = cfg_.ai_api_key;
  return Ok();
}

}  // namespace tamor::desktop::config
