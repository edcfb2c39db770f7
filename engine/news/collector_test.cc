/*
 * Tests Collector::Fetch against local fake news sites. It covers the JSON shape of an item, host
 * defaults and overrides, and the exact requests each source sends. It also checks how a query
 * chooses needle matching, stock scoring or the hot-query fallback, along with ordering, limit
 * clamping and error reporting when sources fail. Further tests cover concurrent calls and the
 * time bounds when a source stalls. ServeMarketDay provides one shared data set whose item scores
 * are known, and HostsOf points a collector at the fakes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/common/json.h"
#include "engine/news/news.h"
#include "engine/remote/endpoints.h"
#include "engine/testing/scoped_env.h"
#include "tests/fakes/fake_news_hosts.h"
#include "tests/fakes/fake_news_sites.h"

namespace tamor::news {
namespace {

using namespace std::chrono_literals;
using fakes::FakeNewsEntry;
using fakes::FakeNewsSites;

// Every source request is expected to send this exact User-Agent.
constexpr std::string_view kUA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36";

// Every collector in these tests is built through here, so each Fetch also exercises the
// trailing-slash rule on one host.
Hosts HostsOf(const FakeNewsSites& s) {
  Hosts h = fakes::NewsHostsOf(s);
  h.ths += "/";  // a trailing "/" of a setting is dropped
  return h;
}

std::vector<std::string> Titles(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.title);
  return out;
}

// A market day on every site. Scores: 宁德 2, 茅台 3, 两市 3, 回购 6, 导弹 0 (noise), 沪指 3,
// 国债 0 (noise), 年报 2; the second 103 entry repeats the first one's address in other letter
// case (within one source, so which of the two arrives first is fixed).
void ServeMarketDay(FakeNewsSites& s) {
  s.ServeSTCN({200, fakes::STCNPage({
                        {"宁德时代签约新项目", "公司公告", "/article/detail/1.html", "09:00", ""},
                        {"某地天气晴", "", "/article/detail/2.html", "09:10", ""},
                        {"贵州茅台600519一季度营收增长", "", "/article/detail/3.html", "10:00", ""},
                    })});
  s.ServeTonghuashun({200, fakes::TonghuashunBody({
                               {"两市成交额突破万亿", "", "https://ths.example/1.shtml", "1714959000", ""},
                               {"公司600519回购股份", "股价涨停", "https://ths.example/2.shtml", "2024-05-06 10:00:00", ""},
                               {"伊朗导弹", "军工股涨停", "https://ths.example/3.shtml", "1714959000", ""},
                           })});
  s.ServeKuaixun(101, {200, fakes::KuaixunBody({
                                {"沪指收盘涨0.5%", "", "https://em.example/1", "2024-05-06 15:00:00", ""},
                                {"国债招标结果", "", "https://em.example/2", "2024-05-06 15:10:00", ""},
                            })});
  // The second entry here is dropped by Dedupe, because its trimmed, lower-cased address equals
  // the first one's.
  s.ServeKuaixun(103, {200, fakes::KuaixunBody({
                                {"某公司年报披露", "", "https://em.example/3", "2024-05-06 08:00:00", ""},
                                {"重复", "", " HTTPS://EM.EXAMPLE/3", "2024-05-06 08:00:00", ""},
                            })});
  // The search title's markup tags are stripped in the expected titles, and this entry keeps its
  // own source field rather than the source's name.
  s.ServeSearch({200, fakes::SearchBody({
                          {"<em>贵州茅台</em>600519股东大会召开", "", "https://so.example/1", "2024-05-06 07:00:00", "证券日报"},
                      })});
}

TEST(Item, JSONKeys) {
  Item item{.title = "标题", .summary = "", .url = "https://a", .source = "同花顺", .published = "",
            .time = std::nullopt, .score = 7};
  // An empty summary is dropped, an empty published is kept, and time and score are never encoded.
  EXPECT_EQ(DumpJson(ToJson(item)), R"({"title":"标题","url":"https://a","source":"同花顺","published":""})");
  item.summary = "摘要";
  item.published = "2024-05-06 09:30";
  EXPECT_EQ(DumpJson(ToJson(item)),
            R"({"title":"标题","summary":"摘要","url":"https://a","source":"同花顺","published":"2024-05-06 09:30"})");
}

TEST(Hosts, ShippedOrFromATestBuildsEnvironment) {
  // ScopedEnv sets the override variable only for this test's duration.
  testing::ScopedEnv stcn(remote::kNewsSTCNURLVar, "http://127.0.0.1:7101");
  const Hosts hosts = DefaultHosts();
#ifdef TAMOR_TEST_ENDPOINTS
  EXPECT_EQ(hosts.stcn, "http://127.0.0.1:7101");
#else
  EXPECT_EQ(hosts.stcn, remote::kNewsSTCNURL);
#endif
  EXPECT_EQ(hosts.ths, remote::kNewsTonghuashunURL);
  // An empty setting takes the shipped address.
  Hosts set;
  set.stcn = " ";
  set.ths = "http://t/";
  // A blank setting takes the default, a trailing "/" is dropped, and an empty Hosts gets every
  // site address.
  EXPECT_EQ(Collector(set).hosts().stcn, hosts.stcn);
  EXPECT_EQ(Collector(set).hosts().ths, "http://t");
  EXPECT_EQ(Collector(Hosts{}).hosts().search_site, remote::kNewsSearchSiteURL);
}

TEST(Fetch, StockCodeAsksTheSearchAndKeepsItsMentions) {
  FakeNewsSites sites;
  ServeMarketDay(sites);
  // The stock code becomes the needle, and limit 0 clamps to 8. The matched scores 6 and 3 become
  // 10 and 7 through score + 4. The search item gets 5, which matchNeedle gives to a raw score of
  // 0.
  auto got = Collector(HostsOf(sites)).Fetch(Context::Background(), "600519 最新消息", 0);
  ASSERT_TRUE(got.ok()) << got.error->message();
  EXPECT_EQ(Titles(got.items),
            (std::vector<std::string>{"公司600519回购股份", "贵州茅台600519一季度营收增长", "贵州茅台600519股东大会召开"}));
  EXPECT_EQ(got.items[0].score, 10);
  EXPECT_EQ(got.items[1].score, 7);
  EXPECT_EQ(got.items[2].score, 5);
  EXPECT_EQ(got.items[2].source, "证券日报");
  // A needle adds the search source, so five sources are listed, sorted by name.
  EXPECT_EQ(got.sources,
            (std::vector<std::string>{"eastmoney_focus", "eastmoney_search", "eastmoney_stock", "stcn", "ths"}));

  auto search = sites.search.Requests();
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0].Param("cb"), "jQuery_cb");
  auto param = ParseJson(search[0].Param("param"));
  ASSERT_TRUE(param);
  // The keyword comes from the needle, and pageSize is 12, the largest limit Fetch can return.
  EXPECT_EQ(*param, Json::parse(R"({"uid":"","keyword":"600519","type":["cmsArticleWebOld"],"client":"web",
      "clientType":"web","clientVersion":"curr","param":{"cmsArticleWebOld":{"searchScope":"default",
      "sort":"default","pageIndex":1,"pageSize":12,"preTag":"","postTag":""}}})"));
  // The Referer is the search site's page for the same keyword.
  EXPECT_EQ(search[0].Header("Referer"), "http://so.test/news/s?keyword=600519");
  EXPECT_EQ(search[0].Header("User-Agent"), kUA);
  EXPECT_EQ(search[0].Header("Accept"), "*/*");

  auto ths = sites.ths.Requests();
  ASSERT_EQ(ths.size(), 1u);
  EXPECT_EQ(ths[0].target, "/tapp/news/push/stock/?page=1&tag=&track=website");
  EXPECT_EQ(ths[0].Header("Referer"), sites.ths.BaseURL() + "/");
  EXPECT_EQ(sites.stcn.Requests().at(0).Header("Referer"), sites.stcn.BaseURL() + "/");
  auto columns = sites.kuaixun.Requests();
  // Both fast-news columns, 101 and 103, are requested once each.
  ASSERT_EQ(columns.size(), 2u);
  for (const auto& r : columns) {
    EXPECT_EQ(r.Header("Referer"), "http://kuaixun.test/");
    EXPECT_EQ(r.Header("User-Agent"), kUA);
  }
}

TEST(Fetch, QuestionWithoutNeedleKeepsStockNews) {
  FakeNewsSites sites;
  ServeMarketDay(sites);
  // No search request is made, so no needle was found. Limit 50 clamps to 12, but only six items
  // reach score 1. The weather item scores 0, the two noise topics are dropped, and the duplicate
  // is removed.
  auto got = Collector(HostsOf(sites)).Fetch(Context::Background(), "今天有什么新闻", 50);
  ASSERT_TRUE(got.ok()) << got.error->message();
  EXPECT_EQ(sites.search.RequestCount(), 0u);  // four sources only
  // Score first, then the newest; the list page's hh:mm times are today's, so newest.
  EXPECT_EQ(Titles(got.items), (std::vector<std::string>{"公司600519回购股份", "贵州茅台600519一季度营收增长",
                                                         "沪指收盘涨0.5%", "两市成交额突破万亿", "宁德时代签约新项目",
                                                         "某公司年报披露"}));
  // The unix-seconds time of this list item is shown as minute-precision text.
  EXPECT_EQ(got.items[3].published, "2024-05-06 09:30");
  EXPECT_EQ(got.sources, (std::vector<std::string>{"eastmoney_focus", "eastmoney_stock", "stcn", "ths"}));
}

// Four calls share one const Collector. Odd indexes ask the stock code, getting five sources and
// three items. Even indexes ask the question, getting four sources and six items. The search is
// hit only by the two odd calls.
TEST(Fetch, CallsAtOnceShareNothingButTheSites) {
  FakeNewsSites sites;
  ServeMarketDay(sites);
  const Collector collector(HostsOf(sites));
  std::vector<FetchResult> results(4);
  {
    std::vector<std::jthread> calls;
    for (size_t i = 0; i < results.size(); ++i) {
      calls.emplace_back([&, i] {
        results[i] = collector.Fetch(Context::Background(), i % 2 ? "600519" : "今天有什么新闻", 8);
      });
    }
  }
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].ok()) << i;
    EXPECT_EQ(results[i].sources.size(), i % 2 ? 5u : 4u);
    EXPECT_EQ(results[i].items.size(), i % 2 ? 3u : 6u);
  }
  EXPECT_EQ(sites.search.RequestCount(), 2u);
}

TEST(Fetch, HotQuestionAndItsFallback) {
  FakeNewsSites sites;
  ServeMarketDay(sites);
  // The hot threshold of 3 drops the two items scored 2, leaving four.
  auto hot = Collector(HostsOf(sites)).Fetch(Context::Background(), "今天的热点", 12);
  ASSERT_TRUE(hot.ok()) << hot.error->message();
  EXPECT_EQ(Titles(hot.items), (std::vector<std::string>{"公司600519回购股份", "贵州茅台600519一季度营收增长",
                                                         "沪指收盘涨0.5%", "两市成交额突破万亿"}));

  // Only one item reaches 3: the items of score 1 or more are taken instead.
  FakeNewsSites few;
  few.ServeSTCN({500, "down"});
  few.ServeTonghuashun({500, "down"});
  few.ServeKuaixun(101, {200, fakes::KuaixunBody({{"沪指收盘涨0.5%", "", "https://em.example/1", "2024-05-06 15:00:00", ""},
                                                  {"某公司年报披露", "", "https://em.example/2", "2024-05-06 16:00:00", ""},
                                                  {"天气", "", "https://em.example/3", "2024-05-06 17:00:00", ""}})});
  few.ServeKuaixun(103, {200, fakes::KuaixunBody({{"营收增长", "", "https://em.example/4", "2024-05-06 14:00:00", ""}})});
  // Both failing sources and a hot query: only one item reaches 3, so the threshold-1 retry keeps
  // three and still drops the weather item.
  auto fallback = Collector(HostsOf(few)).Fetch(Context::Background(), "爆炸新闻", 12);
  ASSERT_TRUE(fallback.ok()) << fallback.error->message();
  EXPECT_EQ(Titles(fallback.items), (std::vector<std::string>{"沪指收盘涨0.5%", "某公司年报披露", "营收增长"}));
}

TEST(Fetch, NothingScoresReturnsTheWholePoolNewestFirst) {
  FakeNewsSites sites;
  sites.ServeSTCN({500, ""});
  sites.ServeTonghuashun({200, fakes::TonghuashunBody({{"会议召开", "", "https://t/1", "1714959000", ""},
                                                       {"国债招标结果", "", "https://t/2", "1714962600", ""},
                                                       {"无时间", "", "https://t/3", "", ""}})});
  sites.ServeKuaixun(101, {200, fakes::KuaixunBody({{"天气晴", "", "https://e/1", "2024-05-06 10:00:00", ""},
                                                    {"会议召开", "", "https://T/1", "2024-05-06 09:30:00", ""}})});
  // Column 103 fails and stcn returned 500, so only two sources appear in the result.
  sites.ServeKuaixun(103, {404, ""});
  auto got = Collector(HostsOf(sites)).Fetch(Context::Background(), "今天有什么新闻", 8);
  ASSERT_TRUE(got.ok()) << got.error->message();
  // 10:30 (1714962600), 10:00, 09:30 (1714959000), unknown; the two 会议召开 are one (same
  // address in other case, same time, whichever arrived first).
  EXPECT_EQ(Titles(got.items), (std::vector<std::string>{"国债招标结果", "天气晴", "会议召开", "无时间"}));
  // Items from the unfiltered pool keep score 0, because no scorer assigned them anything.
  for (const auto& i : got.items) EXPECT_EQ(i.score, 0);
  EXPECT_EQ(got.sources, (std::vector<std::string>{"eastmoney_focus", "ths"}));
}

TEST(Fetch, LimitClamps) {
  FakeNewsSites sites;
  std::vector<FakeNewsEntry> many;
  for (int i = 0; i < 20; ++i) {
    // The twenty items get increasing minutes, so item 19 is the newest and must always come
    // first.
    many.push_back({"沪指收盘 " + std::to_string(i), "", "https://e/" + std::to_string(i),
                    "2024-05-06 10:" + std::to_string(10 + i) + ":00", ""});
  }
  sites.ServeKuaixun(101, {200, fakes::KuaixunBody(many)});
  Collector collector(HostsOf(sites));
  struct Case {
    int limit;
    size_t want;
  };
  // 0 and -3 fall back to 8, 5 and 12 pass, and 50 caps at 12.
  for (Case c : {Case{0, 8}, Case{-3, 8}, Case{5, 5}, Case{12, 12}, Case{50, 12}}) {
    auto got = collector.Fetch(Context::Background(), "今天有什么新闻", c.limit);
    ASSERT_TRUE(got.ok()) << got.error->message();
    EXPECT_EQ(got.items.size(), c.want) << c.limit;
    EXPECT_EQ(got.items.front().title, "沪指收盘 19") << c.limit;  // the newest
  }
}

// The error lines in arrival order, which is not fixed: sorted for comparison.
std::vector<std::string> ErrorLines(const std::string& message) {
  const std::string head = "快讯源暂不可用：";
  EXPECT_TRUE(message.starts_with(head)) << message;
  std::vector<std::string> lines;
  std::string rest = message.substr(std::min(head.size(), message.size()));
  // The separator is a multi-byte character, so erase advances by its byte size, not by one.
  for (size_t at; (at = rest.find("；")) != std::string::npos; rest.erase(0, at + std::string("；").size())) {
    lines.push_back(rest.substr(0, at));
  }
  lines.push_back(rest);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(Fetch, FailingSources) {
  // Over 2 MiB: read up to the cap, so a 500 is still a 500 and a cut JSON reply fails to decode.
  const std::string huge_list = fakes::TonghuashunBody(
      std::vector<FakeNewsEntry>(30000, FakeNewsEntry{"两市成交额突破万亿", std::string(60, 'x'), "https://t/1", "1714959000", ""}));
  ASSERT_GT(huge_list.size(), 2u * 1024 * 1024);
  FakeNewsSites sites;
  // A 3 MiB error body is cut at the cap but is still reported as http 500.
  sites.ServeSTCN({500, std::string(3 * 1024 * 1024, 'x')});
  sites.ServeTonghuashun({200, huge_list});
  // A well-formed reply with an empty list counts as that source's error, not as a success.
  sites.ServeKuaixun(101, {200, "var ajaxResult={\"LivesList\":[]};"});
  // Column 103 is not served: 404.

  auto all = Collector(HostsOf(sites)).Fetch(Context::Background(), "今天有什么新闻", 8);
  ASSERT_FALSE(all.ok());
  EXPECT_TRUE(all.items.empty());
  EXPECT_TRUE(all.sources.empty());
  auto lines = ErrorLines(all.error->message());
  // Each of the four sources yields one line, compared after sorting.
  ASSERT_EQ(lines.size(), 4u) << all.error->message();
  EXPECT_EQ(lines[0], "eastmoney_focus: empty list");
  EXPECT_EQ(lines[1], "eastmoney_stock: http 404");
  EXPECT_EQ(lines[2], "stcn: http 500");
  EXPECT_TRUE(lines[3].starts_with("ths: ths parse: invalid json: ")) << lines[3];

  // One source answering is enough.
  sites.ServeKuaixun(103, {200, fakes::KuaixunBody({{"沪指收盘", "", "https://e/1", "", ""}})});
  // Once one source yields items the call succeeds, and the other sources' errors are not
  // reported.
  auto some = Collector(HostsOf(sites)).Fetch(Context::Background(), "今天有什么新闻", 8);
  ASSERT_TRUE(some.ok()) << some.error->message();
  EXPECT_EQ(Titles(some.items), (std::vector<std::string>{"沪指收盘"}));
  EXPECT_EQ(some.sources, (std::vector<std::string>{"eastmoney_stock"}));
}

TEST(Fetch, NeedleMatchingNothing) {
  FakeNewsSites sites;
  ServeMarketDay(sites);
  // The question words are removed and the remaining name becomes the needle. Nothing mentions it,
  // so Fetch returns an error with the needle quoted while still listing all five sources.
  auto got = Collector(HostsOf(sites)).Fetch(Context::Background(), "比亚迪怎么样", 8);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error->message(), "暂无与 \"比亚迪\" 相关的股市资讯");
  EXPECT_TRUE(got.items.empty());
  EXPECT_EQ(got.sources,
            (std::vector<std::string>{"eastmoney_focus", "eastmoney_search", "eastmoney_stock", "stcn", "ths"}));
  // The fake server hands header values over decoded.
  EXPECT_EQ(sites.search.Requests().at(0).Header("Referer"), "http://so.test/news/s?keyword=比亚迪");
}

TEST(Fetch, EndsWithWhatArrivedWhenTheCallersTimeRunsOut) {
  FakeNewsSites sites;
  ServeMarketDay(sites);
  // stcn answers only after 20 s. The caller's 1.5 s deadline ends the collection first, and the
  // result is built from the sources that had answered.
  sites.ServeSTCN({200, fakes::STCNPage({{"沪指收盘", "", "/article/detail/1.html", "09:00", ""}}), 20s});
  auto start = std::chrono::steady_clock::now();
  auto got = Collector(HostsOf(sites)).Fetch(Context::Background().WithTimeout(1500ms), "今天有什么新闻", 12);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(got.ok()) << got.error->message();
  EXPECT_LT(took, 8s);
  EXPECT_EQ(got.sources, (std::vector<std::string>{"eastmoney_focus", "eastmoney_stock", "ths"}));

  // With nothing else arriving, the stalled source's line names the context's end.
  FakeNewsSites stalled;
  stalled.ServeSTCN({200, "", 20s});
  auto none = Collector(HostsOf(stalled)).Fetch(Context::Background().WithTimeout(500ms), "新闻", 8);
  ASSERT_FALSE(none.ok());
  auto lines = ErrorLines(none.error->message());
  // Four error lines after sorting; the stalled stcn line sorts third.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "stcn: http get " + stalled.stcn.URL("") + ": context deadline exceeded");
}

TEST(Fetch, AStalledSourceEndsByItsRequestTimeOut) {
  FakeNewsSites sites;
  ServeMarketDay(sites);
  // ths stalls for 30 s with no caller deadline. The call ends after the per-request timeout,
  // which the bounds below place between 9 and 13 seconds.
  sites.ServeTonghuashun({200, "{}", 30s});
  auto start = std::chrono::steady_clock::now();
  auto got = Collector(HostsOf(sites)).Fetch(Context::Background(), "今天有什么新闻", 12);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(got.ok()) << got.error->message();
  EXPECT_GE(took, 9s);  // each request may take 10 s
  EXPECT_LT(took, 13s);  // one collection at most 12 s
  EXPECT_EQ(got.sources, (std::vector<std::string>{"eastmoney_focus", "eastmoney_stock", "stcn"}));
}

}  // namespace
}  // namespace tamor::news
