// Fake public finance-news sites on 127.0.0.1, one server per site the collector asks, each
// answering its route with a reply the test sets (status, body, an optional stall), and the
// builders of bodies in each site's own format.
//
//   FakeNewsSites sites;
//   sites.ServeKuaixun(101, {200, KuaixunBody({{"标题", "摘要", "https://a/1", "2024-05-06 09:30:00"}})});
//   hosts.kuaixun_api = sites.kuaixun.BaseURL();
//
// A route whose reply was never set answers 404.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/fakes/fake_http_server.h"

namespace tamor::fakes {

struct FakeNewsReply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // the reply waits this long (or until the server stops)
};

// One item as a site lists it. time is the site's own time text: "2024-05-06 09:30:00" for the
// flash news and the search, "hh:mm" for the list page, Unix seconds or a date text for the
// stock news (digits only are written as a JSON number there).
struct FakeNewsEntry {
  std::string title;
  std::string digest;
  std::string url;  // the list page takes "/article/detail/<n>.html"
  std::string time;
  std::string media;  // the search's "mediaName"
};

// "var ajaxResult={"LivesList":[...]};" with "title", "digest", "url_w", "url_unique", "showtime".
std::string KuaixunBody(const std::vector<FakeNewsEntry>& entries);
// "jQuery_cb({"code":0,"result":{"cmsArticleWebOld":[...]}})" with "title", "content", "url",
// "date", "mediaName", "code".
std::string SearchBody(const std::vector<FakeNewsEntry>& entries);
// {"code":"200","data":{"list":[...]}} with "title", "digest", "url", "ctime".
std::string TonghuashunBody(const std::vector<FakeNewsEntry>& entries);
// The company-news list page: a header, one <li> per entry with its title link, digest and
// "<span>hh:mm</span>", a footer.
std::string STCNPage(const std::vector<FakeNewsEntry>& entries);

class FakeNewsSites {
 public:
  FakeNewsSites() = default;

  void ServeSTCN(FakeNewsReply reply) { Serve(stcn, "/article/list/gs.html", std::move(reply)); }
  void ServeTonghuashun(FakeNewsReply reply) { Serve(ths, "/tapp/news/push/stock/", std::move(reply)); }
  void ServeKuaixun(int column, FakeNewsReply reply);
  void ServeSearch(FakeNewsReply reply) { Serve(search, "/search/jsonp", std::move(reply)); }

  FakeHttpServer stcn;
  FakeHttpServer ths;
  FakeHttpServer kuaixun;
  FakeHttpServer search;

 private:
  static void Serve(FakeHttpServer& server, const std::string& path, FakeNewsReply reply);
};

}  // namespace tamor::fakes
