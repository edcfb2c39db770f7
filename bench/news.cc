// News collector: each reply parser on a body of about 2 MiB (the most a source's reply is
// read to), in items and MB per second; then Fetch against fake news sites on 127.0.0.1, once
// with every source answering and once with one source stalled, in milliseconds to the answer
// (the stalled one is bounded by the 10 s request time-out).
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/news/news.h"
#include "engine/news/parsers.h"
#include "engine/news/sources.h"
#include "tests/fakes/fake_news_sites.h"

namespace {

using namespace tamor;
using namespace std::chrono_literals;
using fakes::FakeNewsEntry;

// As many entries as fit under the cap: the size of one entry is measured on 100 of them.
std::string FillTo(size_t cap, const std::function<std::string(const std::vector<FakeNewsEntry>&)>& build,
                   const std::function<FakeNewsEntry(int)>& entry) {
  std::vector<FakeNewsEntry> entries;
  for (int i = 0; i < 100; ++i) entries.push_back(entry(i));
  size_t per_entry = build(entries).size() / entries.size() + 1;
  for (size_t i = entries.size(); i < cap / per_entry; ++i) entries.push_back(entry(static_cast<int>(i)));
  std::string body = build(entries);
  while (body.size() > cap) {
    entries.resize(entries.size() - 10);
    body = build(entries);
  }
  return body;
}

FakeNewsEntry Entry(int i) {
  return {fmt::format("沪指收盘上涨{}点 两市成交额突破万亿", i),
          "今日A股三大指数集体收涨，沪指涨0.5%，深成指涨0.8%，创业板指涨1.2%，两市成交额超过一万亿元，北向资金净买入。",
          fmt::format("https://news.example/a/{}.html", 100000 + i), "2024-05-06 15:00:00", "证券日报"};
}

void TimeParser(const char* name, const std::string& body, const std::function<size_t(const std::string&)>& parse) {
  constexpr int kRounds = 10;
  size_t items = 0;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r) items = parse(body);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
  double mb = static_cast<double>(body.size()) / (1024.0 * 1024.0);
  fmt::print("parse {}: body {:.2f} MiB, {} items, {:.0f} items/s, {:.1f} MB/s\n", name, mb, items,
             static_cast<double>(items) / secs, mb / secs);
}

void TimeFetch(const char* name, bool stall) {
  fakes::FakeNewsSites sites;
  std::vector<FakeNewsEntry> some;
  for (int i = 0; i < 20; ++i) some.push_back(Entry(i));
  std::vector<FakeNewsEntry> page = some;
  for (int i = 0; i < 20; ++i) page[static_cast<size_t>(i)].url = fmt::format("/article/detail/{}.html", i);
  for (auto& e : page) e.time = "14:05";
  sites.ServeSTCN({200, fakes::STCNPage(page)});
  sites.ServeTonghuashun({200, fakes::TonghuashunBody(some), stall ? 30s : 0s});
  sites.ServeKuaixun(101, {200, fakes::KuaixunBody(some)});
  sites.ServeKuaixun(103, {200, fakes::KuaixunBody(some)});
  sites.ServeSearch({200, fakes::SearchBody(some)});
  news::Hosts hosts;
  hosts.stcn = sites.stcn.BaseURL();
  hosts.ths = sites.ths.BaseURL();
  hosts.kuaixun_api = sites.kuaixun.BaseURL();
  hosts.search_api = sites.search.BaseURL();
  news::Collector collector(hosts);
  auto start = std::chrono::steady_clock::now();
  auto got = collector.Fetch(Context::Background(), "沪指 最新消息", 8);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  fmt::print("fetch {}: {:.0f} ms, {} items from {} sources{}\n", name, ms, got.items.size(), got.sources.size(),
             got.ok() ? "" : " (" + got.error->message() + ")");
}

}  // namespace

int main() {
  const size_t cap = news::kMaxBodyBytes;
  TimeParser("flash-news column", FillTo(cap, fakes::KuaixunBody, Entry), [](const std::string& b) {
    return news::ParseEastmoneyKuaixun(b, "东方财富焦点")->size();
  });
  TimeParser("news search", FillTo(cap, fakes::SearchBody, Entry), [](const std::string& b) {
    return news::ParseEastmoneySearch(b, "http://finance.example")->size();
  });
  TimeParser("stock news", FillTo(cap, fakes::TonghuashunBody, Entry), [](const std::string& b) {
    return news::ParseTonghuashunStock(b)->size();
  });
  auto list_entry = [](int i) {
    FakeNewsEntry e = Entry(i);
    e.url = fmt::format("/article/detail/{}.html", i);
    e.time = "14:05";
    return e;
  };
  auto stcn = [](const std::string& b) { return news::ParseSTCNList(b, "https://stcn.example")->size(); };
  TimeParser("list page, many entries", FillTo(cap, fakes::STCNPage, list_entry), stcn);
  // Twenty entries and the rest of the 2 MiB after them: the last entry's part is the longest.
  std::vector<FakeNewsEntry> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(list_entry(i));
  std::string tail_page = fakes::STCNPage(twenty);
  while (tail_page.size() + 64 < cap) tail_page += "<p class=\"ad\"><span>推广</span> 内容 内容 内容 内容</p>\n";
  TimeParser("list page, 20 entries and a long tail", tail_page, stcn);

  TimeFetch("all sources answering", false);
  TimeFetch("one source stalled", true);
  return 0;
}
