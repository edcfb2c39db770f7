// The finance-news collector: on each call it asks up to five public Chinese finance-news
// sources at once, merges and de-duplicates what they return, keeps the items that concern the
// stock market (or, for a question about one stock or topic, the items that mention it), scores
// and sorts them and hands back a short list with the names of the sources that contributed.
// Nothing is stored; every call asks the sites again. The assistant's news tool is the caller.
//
// A Collector holds the sites' base addresses and nothing else; it is immutable and safe from
// many threads, and each Fetch runs its own source tasks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/common/timeutil.h"

namespace tamor::news {

// One news item. time and score are the collector's own and never serialised.
struct Item {
  std::string title;      // trimmed, never empty
  std::string summary;    // the digest clipped to 80 characters, "…" when cut
  std::string url;        // never empty
  std::string source;     // publisher's display name
  std::string published;  // "2024-05-06 09:30" in UTC+8, "" when the time is unknown
  std::optional<SysSeconds> time;  // empty when unknown
  int score = 0;                   // set by the filters; 0 until one does
};

// {"title", "summary" (left out when empty), "url", "source", "published"}.
OJson ToJson(const Item& item);

// Base addresses ("scheme://host[:port]") of the sites the collector asks and of the pages it
// sends as Referer.
struct Hosts {
  std::string stcn;          // company-news list page; its root is the Referer and links start there
  std::string ths;           // stock-news list; its root is the Referer
  std::string kuaixun_api;   // flash-news columns
  std::string kuaixun_site;  // its root is the Referer of the columns
  std::string search_api;    // news search
  std::string search_site;   // its search page is the Referer of the search
  std::string article_site;  // article address of a search hit that carries only a code
};

// The shipped addresses (engine/remote/endpoints.h); in a test build the asked sites' addresses
// may come from the environment as that file says.
Hosts DefaultHosts();

// What one Fetch hands back. On success items holds at most the limit, sorted, and sources the
// names of the sources that returned at least one item, in byte order. On failure items is
// empty and sources is filled only for the error of a needle that matches nothing.
struct FetchResult {
  std::vector<Item> items;
  std::vector<std::string> sources;
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
};

class Collector {
 public:
  // Blanks and trailing "/" are removed from each address; an empty one takes the shipped value.
  explicit Collector(Hosts hosts = DefaultHosts());

  const Hosts& hosts() const { return hosts_; }

  // The whole collection for a free-text question; a limit below 1 means 8, above 12 means 12.
  // Ends within 12 seconds (earlier when ctx ends) with what arrived by then.
  // Errors: "快讯源暂不可用：<source: error>；..." when no source returned an item and some
  // failed, "暂无快讯" when none failed, "暂无与 \"needle\" 相关的股市资讯" when a needle
  // matches no item.
  FetchResult Fetch(const Context& ctx, std::string_view query, int limit) const;

 private:
  Hosts hosts_;
};

}  // namespace tamor::news
