/*
 * Finds the program's own scheme link in command-line arguments, and holds one pending link until
 * the web page takes it. PendingDeepLink keeps the link and a listening flag under one mutex.
 * Consume sets the flag; while it is set, Arrive tells the caller to emit the link at once;
 * PageLoading clears the flag again.
 */
#include "desktop/deeplink.h"

#include "engine/common/json.h"

namespace tamor::desktop {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string ExtractDeepLink(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    std::string_view t = Trim(arg);
    // The size check runs before substr, so an argument shorter than the scheme is passed over;
    // the prefix is compared without regard to ASCII case, and the link is returned with its case
    // as written.
    if (t.size() >= kDeepLinkScheme.size() && EqualFoldASCII(t.substr(0, kDeepLinkScheme.size()), kDeepLinkScheme)) {
      return std::string(t);
    }
  }
  return {};
}

void PendingDeepLink::Set(std::string link) {
  if (link.empty()) return;
  std::lock_guard lock(mu_);
  link_ = std::move(link);
}

std::string PendingDeepLink::Consume() {
  std::lock_guard lock(mu_);
  // From now on Arrive answers true, until PageLoading.
  listening_ = true;
  std::string out = std::move(link_);
  link_.clear();
  return out;
}

bool PendingDeepLink::Arrive(std::string link) {
  if (link.empty()) return false;
  std::lock_guard lock(mu_);
  // A link that is handed on as an event is not stored, so a later Consume does not give it out a
  // second time.
  if (listening_) return true;
  link_ = std::move(link);
  return false;
}

void PendingDeepLink::PageLoading() {
  std::lock_guard lock(mu_);
  // Only the flag changes; a pending link stays for the next Consume.
  listening_ = false;
}

}  // namespace tamor::desktop
