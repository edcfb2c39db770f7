// Readers of the news sources' replies and the text helpers they share. The reply formats are
// the sites' own; only the keys named here are read. Every parser fails with "empty list" when
// it produced no item, and a JSON reply nested deeper than 32 levels fails to decode.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/timeutil.h"
#include "engine/news/news.h"

namespace tamor::news {

// Flash-news column: JSON behind a script prefix ("var x = {...};") with
// {"LivesList": [{"title", "digest", "url_w", "url_unique", "showtime"}]}. Items carry the
// label as source ("东方财富" when it is empty). Decoding errors: "eastmoney parse: <cause>".
Result<std::vector<Item>> ParseEastmoneyKuaixun(std::string_view body, std::string_view label);

// News search: JSONP ("cb({...})") with {"result": {"cmsArticleWebOld": [{"title", "content",
// "url", "date", "mediaName", "code"}]}}; highlight tags <em> </em> are removed. A hit without
// "url" links to article_site + "/a/<code>.html". Decoding errors: "eastmoney search parse: <cause>".
Result<std::vector<Item>> ParseEastmoneySearch(std::string_view body, std::string_view article_site);

// Stock-news list: {"data": {"list": [{"title", "digest", "url", "ctime"}]}}, "ctime" a number
// or a text. Decoding errors: "ths parse: <cause>".
Result<std::vector<Item>> ParseTonghuashunStock(std::string_view body);

// Company-news list page (HTML): at most the first 20 list entries, links made absolute with
// site, each entry's digest and "hh:mm" time taken from its part of the page.
Result<std::vector<Item>> ParseSTCNList(std::string_view body, std::string_view site);

// A publication time: Unix seconds or milliseconds as decimal digits, or one of the forms
// "2006-01-02 15:04:05", "2006-01-02 15:04", "2006-01-02", "15:04" (on now's date), RFC 1123
// and RFC 822 with a numeric zone or a zone name, read in UTC+8. Empty, "<nil>" and anything
// else is unknown.
std::optional<SysSeconds> parseTime(std::string_view text, SysSeconds now = NowSeconds());

// "2006-01-02 15:04" in UTC+8, "" when unknown.
std::string formatTime(const std::optional<SysSeconds>& t);

// Newlines turned into blanks and trimmed; when n > 0 and longer than n characters (code
// points), the first n followed by "…". Invalid UTF-8 bytes count as one character each and
// become U+FFFD in a cut text.
std::string clip(std::string_view text, int n);

}  // namespace tamor::news
