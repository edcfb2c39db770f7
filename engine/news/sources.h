// The news sources: the request of each (path, query, Referer), the one GET they share, and
// the table of sources a collection starts.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/news/news.h"

namespace tamor::news {

// Bodies are read up to this size; the rest is ignored and what was read is parsed as it stands.
inline constexpr size_t kMaxBodyBytes = 2 * 1024 * 1024;

// The desktop browser the sites are asked as.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36";

// A GET with the browser's User-Agent, "Accept: */*" and the Referer when not empty, a 10 s
// time-out, no proxy and the body cut at kMaxBodyBytes before the status is looked at. Status
// 200 answers the body; any other fails with "http <status>"; transport errors, the time-out
// and the context's end fail with the HTTP client's text.
Result<std::string> get(const Context& ctx, const std::string& address, const std::string& referer);

// The search API's "param": its JSON text for the needle.
std::string SearchParam(std::string_view needle);

// One request of the table each, its body handed to its parser.
Result<std::vector<Item>> fetchSTCNStock(const Context& ctx, const Hosts& hosts);
Result<std::vector<Item>> fetchTonghuashunStock(const Context& ctx, const Hosts& hosts);
Result<std::vector<Item>> fetchEastmoneyColumn(const Context& ctx, const Hosts& hosts, int column,
                                               std::string_view label);
Result<std::vector<Item>> fetchEastmoneySearch(const Context& ctx, const Hosts& hosts, std::string_view needle);

// The result of one source: its items or its error text (one of the two is empty).
struct srcOut {
  std::string name;
  std::vector<Item> items;
  std::string error;
};

struct Source {
  std::string name;
  std::function<Result<std::vector<Item>>(const Context&)> fetch;
};

// In starting order: "stcn", "ths", "eastmoney_focus", "eastmoney_stock", and
// "eastmoney_search" only when the needle is not empty. The fetchers refer to hosts, which must
// outlive the table.
std::vector<Source> SourceTable(const Hosts& hosts, const std::string& needle);

}  // namespace tamor::news
