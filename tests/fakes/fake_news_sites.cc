/*
 * Builds reply bodies in the formats of four fake news sites from a list of entries, and registers
 * a GET route on the matching FakeNewsSites server that answers with a reply fixed in advance. A
 * test builds a body with one of the builders, puts it in a FakeNewsReply and passes that to a
 * Serve method, which hands it to Serve. Serve copies the reply into the handler, so the handler
 * ignores the request and sends the same status and body every time.
 */
#include "tests/fakes/fake_news_sites.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/common/json.h"

namespace tamor::fakes {

namespace {

// True only for a non-empty run of ASCII digits, so an empty time stays a JSON string and never
// reaches stoll.
bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string KuaixunBody(const std::vector<FakeNewsEntry>& entries) {
  OJson list = OJson::array();
  for (const auto& e : entries) {
    // Every item gets the id "1", and url_w and url_unique both carry the entry's url.
    list.push_back({{"id", "1"}, {"title", e.title}, {"digest", e.digest}, {"url_w", e.url},
                    {"url_unique", e.url}, {"showtime", e.time}});
  }
  return "var ajaxResult=" + DumpJson(OJson{{"LivesList", list}}) + ";";
}

std::string SearchBody(const std::vector<FakeNewsEntry>& entries) {
  OJson list = OJson::array();
  for (const auto& e : entries) {
    list.push_back({{"title", e.title}, {"content", e.digest}, {"url", e.url},
                    {"date", e.time}, {"mediaName", e.media}, {"code", ""}});
  }
  // The callback name is always jQuery_cb, whatever callback the client's query asks for.
  return "jQuery_cb(" + DumpJson(OJson{{"code", 0}, {"result", {{"cmsArticleWebOld", list}}}}) + ")";
}

std::string TonghuashunBody(const std::vector<FakeNewsEntry>& entries) {
  OJson list = OJson::array();
  for (const auto& e : entries) {
    // A digits-only time such as "1714959000" becomes the number 1714959000, while "2024-05-06"
    // stays a string.
    OJson ctime = AllDigits(e.time) ? OJson(std::stoll(e.time)) : OJson(e.time);
    list.push_back({{"title", e.title}, {"digest", e.digest}, {"url", e.url}, {"ctime", ctime}});
  }
  // The code is the string "200", not a number, and total is the number of entries given.
  return DumpJson(OJson{{"code", "200"}, {"data", {{"list", list}, {"total", entries.size()}}}});
}

std::string STCNPage(const std::vector<FakeNewsEntry>& entries) {
  std::string page = "<!DOCTYPE html>\n<html><head><title>公司</title></head><body>\n<ul class=\"list\">\n";
  for (const auto& e : entries) {
    // Argument {0} is used twice, so the title link and the digest link share the entry's url.
    page += fmt::format(
        "<li>\n  <div class=\"content\">\n    <div class=\"tt\">\n      <a href=\"{0}\" target=\"_blank\">\n"
        "        {1}\n      </a>\n    </div>\n    <div class=\"text ellipsis-2\"><a href=\"{0}\" "
        "target=\"_blank\">{2}</a></div>\n    <div class=\"info\"><span>证券时报网</span><span>{3}</span></div>\n"
        "  </div>\n</li>\n",
        e.url, e.title, e.digest, e.time);
  }
  return page + "</ul>\n<div class=\"footer\"><span>备案</span></div></body></html>\n";
}

void FakeNewsSites::ServeKuaixun(int column, FakeNewsReply reply) {
  // Column 101 gives "/kuaixun/v1/getlist_101_ajaxResult_20_1_.html", and serving the same column
  // again replaces its reply.
  Serve(kuaixun, fmt::format("/kuaixun/v1/getlist_{}_ajaxResult_20_1_.html", column), std::move(reply));
}

void FakeNewsSites::Serve(FakeHttpServer& server, const std::string& path, FakeNewsReply reply) {
  server.Get(path, [&server, reply](const httplib::Request&, httplib::Response& res) {
    // A zero delay skips the wait, and when the server stops during the wait the handler returns
    // without setting a status or a body.
    if (reply.delay.count() > 0 && !server.WaitOrStop(reply.delay)) return;
    res.status = reply.status;
    // Every site's body is sent as text/html, whether it holds JSON, JSONP or HTML.
    res.set_content(reply.body, "text/html; charset=utf-8");
  });
}

}  // namespace tamor::fakes
