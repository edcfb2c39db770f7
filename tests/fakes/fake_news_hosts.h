// The news collector's addresses pointed at the fake news sites (the Referer pages at names
// that are never asked).
#pragma once

#include "engine/news/news.h"
#include "tests/fakes/fake_news_sites.h"

namespace tamor::fakes {

inline news::Hosts NewsHostsOf(const FakeNewsSites& s) {
  news::Hosts h;
  h.stcn = s.stcn.BaseURL();
  h.ths = s.ths.BaseURL();
  h.kuaixun_api = s.kuaixun.BaseURL();
  h.kuaixun_site = "http://kuaixun.test";
  h.search_api = s.search.BaseURL();
  h.search_site = "http://so.test";
  h.article_site = "http://finance.test";
  return h;
}

}  // namespace tamor::fakes
