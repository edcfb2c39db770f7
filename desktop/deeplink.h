// Deep links of the program's own scheme ("lanquant://..."), taken from the command line at
// the first start and from the arguments a second start hands over.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamor::desktop {

inline constexpr std::string_view kDeepLinkScheme = "lanquant://";

// The first argument whose trimmed text starts with "lanquant://" in any case, trimmed and
// with its case kept; empty when there is none.
std::string ExtractDeepLink(std::span<const std::string> args);

// The link that arrived before the web application could take it. A newer link replaces an
// older one nobody took. Safe from any thread.
//
// The web application asks for the pending link once it listens for "deeplink" events; from
// then on (until the page loads again) a new link is handed on as an event instead of
// waiting, so no link is lost while the page starts.
class PendingDeepLink {
 public:
  // An empty link is ignored.
  void Set(std::string link);
  // Returns the pending link and clears it; empty when none. Marks the page as listening.
  std::string Consume();
  // A link from a second start: true when the page listens and the caller should emit it;
  // otherwise it is kept pending. An empty link is ignored (false).
  bool Arrive(std::string link);
  // The page is loading again and no longer listens.
  void PageLoading();

 private:
  std::mutex mu_;
  std::string link_;
  bool listening_ = false;
};

}  // namespace tamor::desktop
