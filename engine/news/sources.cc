/*
 * Builds the request of each news source and the table a collection runs. Each fetch function
 * forms one address and one Referer from the Hosts, fetches the page through get, and hands the
 * body to that source's parser. SourceTable wraps these functions in named closures that capture
 * hosts by reference, so the Hosts must stay alive as long as the table is used. Only the search
 * source depends on the needle: its keyword goes into the JSON parameter that SearchParam builds,
 * which is then query-escaped.
 */
#include "engine/news/sources.h"

#include <fmt/format.h>

#include "engine/common/http_client.h"
#include "engine/common/json.h"
#include "engine/news/parsers.h"
#include "engine/remote/endpoints.h"

namespace tamor::news {

Result<std::string> get(const Context& ctx, const std::string& address, const std::string& referer) {
  // Every call goes through the engine's one HTTP client with these settings.
  HttpRequest req;
  req.url = address;
  req.headers = {{"User-Agent", std::string(kUserAgent)}, {"Accept", "*/*"}};
  if (!referer.empty()) req.headers.emplace_back("Referer", referer);
  req.timeout = remote::kNewsRequestTimeout;
  req.max_body_bytes = kMaxBodyBytes;
  req.on_overflow = BodyOverflow::kTruncate;
  TAMOR_ASSIGN(HttpResponse res, Do(ctx, req));
  // Only 200 counts as success; any other status that reaches here, such as a 302, fails with
  // "http 302" and drops the body.
  if (res.status != 200) return Failf("http {}", res.status);
  return std::move(res.body);
}

std::string SearchParam(std::string_view needle) {
  // The search scope is fixed: the first page of 12 results, default sort, and empty preTag and
  // postTag.
  OJson scope = {{"searchScope", "default"}, {"sort", "default"}, {"pageIndex", 1},
                 {"pageSize", 12},           {"preTag", ""},      {"postTag", ""}};
  OJson param;
  param["uid"] = "";
  // The needle is stored as a JSON string value, so quotes or backslashes in it are escaped by the
  // serializer.
  param["keyword"] = std::string(needle);
  param["type"] = OJson::array({"cmsArticleWebOld"});
  param["client"] = "web";
  param["clientType"] = "web";
  param["clientVersion"] = "curr";
  // The scope is keyed by the same type name that is listed in "type", so the two must change
  // together.
  param["param"] = OJson{{"cmsArticleWebOld", scope}};
  return DumpJson(param);
}

Result<std::vector<Item>> fetchSTCNStock(const Context& ctx, const Hosts& hosts) {
  TAMOR_ASSIGN(std::string body, get(ctx, hosts.stcn + "/article/list/gs.html", hosts.stcn + "/"));
  return ParseSTCNList(body, hosts.stcn);
}

Result<std::vector<Item>> fetchTonghuashunStock(const Context& ctx, const Hosts& hosts) {
  TAMOR_ASSIGN(std::string body,
               get(ctx, hosts.ths + "/tapp/news/push/stock/?page=1&tag=&track=website", hosts.ths + "/"));
  return ParseTonghuashunStock(body);
}

Result<std::vector<Item>> fetchEastmoneyColumn(const Context& ctx, const Hosts& hosts, int column,
                                               std::string_view label) {
  // Only the column number varies. For example, column 101 gives
  // "<kuaixun_api>/kuaixun/v1/getlist_101_ajaxResult_20_1_.html", and the Referer points at the
  // site host instead.
  std::string address = fmt::format("{}/kuaixun/v1/getlist_{}_ajaxResult_20_1_.html", hosts.kuaixun_api, column);
  TAMOR_ASSIGN(std::string body, get(ctx, address, hosts.kuaixun_site + "/"));
  return ParseEastmoneyKuaixun(body, label);
}

Result<std::vector<Item>> fetchEastmoneySearch(const Context& ctx, const Hosts& hosts, std::string_view needle) {
  // The whole serialized param is escaped into the query, while the Referer escapes only the bare
  // needle. Article links are resolved against hosts.article_site, not against the search host.
  std::string address = hosts.search_api + "/search/jsonp?cb=jQuery_cb&param=" + QueryEscape(SearchParam(needle));
  std::string referer = hosts.search_site + "/news/s?keyword=" + QueryEscape(needle);
  TAMOR_ASSIGN(std::string body, get(ctx, address, referer));
  return ParseEastmoneySearch(body, hosts.article_site);
}

// The needle is copied into the search closure but hosts is captured by reference, so the needle
// argument may go away after this call while hosts may not.
std::vector<Source> SourceTable(const Hosts& hosts, const std::string& needle) {
  std::vector<Source> table = {
      {"stcn", [&hosts](const Context& ctx) { return fetchSTCNStock(ctx, hosts); }},
      {"ths", [&hosts](const Context& ctx) { return fetchTonghuashunStock(ctx, hosts); }},
      {"eastmoney_focus",
       [&hosts](const Context& ctx) { return fetchEastmoneyColumn(ctx, hosts, 101, "东方财富焦点"); }},
      {"eastmoney_stock",
       [&hosts](const Context& ctx) { return fetchEastmoneyColumn(ctx, hosts, 103, "东方财富公司"); }},
  };
  // An empty needle leaves the table with four sources.
  if (!needle.empty()) {
    table.push_back(
        {"eastmoney_search", [&hosts, needle](const Context& ctx) { return fetchEastmoneySearch(ctx, hosts, needle); }});
  }
  return table;
}

}  // namespace tamor::news
