/*
 * Tests the source parsers and the text helpers with literal replies, plus generated STCN pages
 * from fakes::STCNPage. The time tests pin now to 2024-05-06 11:00 UTC+8, so hour:minute forms
 * resolve to a fixed date. Each parser test checks which entries are kept or skipped and the
 * fields of the kept items; the error test checks message prefixes only.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/news/parsers.h"
#include "tests/fakes/fake_news_sites.h"

namespace tamor::news {
namespace {

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// 100 characters, ten distinct ones repeated.
const std::string kDigest100 = Repeat("甲乙丙丁戊己庚辛壬癸", 10);
// Eight rounds of the ten characters make 80, plus "…", which is exactly what clip makes of
// kDigest100 at 80.
const std::string kDigest80 = Repeat("甲乙丙丁戊己庚辛壬癸", 8) + "…";

TEST(ParseTime, Forms) {
  // 2024-05-06 11:00 in UTC+8.
  const SysSeconds now = FromUnix(1714964400);
  struct Case {
    std::string text;
    int64_t want;  // Unix seconds, 0 for unknown
  };
  // For example, "14:05" on May 6 in UTC+8 gives 1714953600 + 50700 - 28800 = 1714975500.
  // "1000000000" is not above 1e9 and matches no text form. The GMT case at 01:30 is 09:30 in
  // UTC+8, hence the same instant as the +0800 case.
  const Case cases[] = {
      {"1714959000000", 1714959000},  // 13 digits: milliseconds
      {"1714959000", 1714959000},     // 10 digits: seconds
      {" 1714959000 ", 1714959000},
      {"1000000001", 1000000001},
      {"1000000000", 0},  // too small to be a time, and no date form
      {"14:05", 1714975500},
      {"9:30", 1714959000},
      {"<nil>", 0},
      {"", 0},
      {"2024-05-06 09:30:00", 1714959000},
      {"2024-05-06 09:30:00.250", 1714959000},
      {"2024-05-06 09:30", 1714959000},
      {"2024-05-06", 1714924800},
      {"Mon, 06 May 2024 09:30:00 +0800", 1714959000},
      {"Mon, 06 May 2024 01:30:00 GMT", 1714959000},
      {"Mon, 06 May 2024 09:30:00 CST", 1714959000},
      {"06 May 24 09:30 +0800", 1714959000},
      {"06 May 24 01:30 UTC", 1714959000},
      {"2024-02-30", 0},
      {"2024-13-01 00:00", 0},
      {"25:00", 0},
      {"2024/05/06", 0},
      {"昨天", 0},
  };
  for (const auto& c : cases) {
    auto got = parseTime(c.text, now);
    if (c.want == 0) {
      // gtest evaluates the streamed message only when the check fails, so *got is dereferenced
      // only when a time was unexpectedly returned.
      EXPECT_FALSE(got) << c.text << " gave " << ToUnix(*got);
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(ToUnix(*got), c.want) << c.text;
    }
  }
  // The date of an hour:minute is today's in UTC+8: at 01:00 of 2024-05-07 there (17:00 UTC
  // the day before) 14:05 is on the 7th.
  EXPECT_EQ(ToUnix(*parseTime("14:05", FromUnix(1715014800))), 1715061900);
}

// 1714924799 is one second before midnight of May 6 in UTC+8, so it shows as May 5 23:59; the
// seconds are dropped.
TEST(FormatTime, ChinaTimeToTheMinute) {
  EXPECT_EQ(formatTime(FromUnix(1714959000)), "2024-05-06 09:30");
  EXPECT_EQ(formatTime(FromUnix(1714924799)), "2024-05-05 23:59");
  EXPECT_EQ(formatTime(std::nullopt), "");
}

TEST(Clip, ByCodePoints) {
  struct Case {
    std::string text;
    int n;
    std::string want;
  };
  // In the last case, the invalid byte plus 80 characters makes 81 > 80, so the cut keeps U+FFFD
  // and 79 characters.
  const Case cases[] = {
      {kDigest100, 80, kDigest80},
      {Repeat("字", 80), 80, Repeat("字", 80)},  // exactly n: unchanged
      {"第一行\n第二行", 80, "第一行 第二行"},
      {" \n 摘要 \n", 80, "摘要"},
      {"\u3000全角空格\u3000", 80, "全角空格"},
      {kDigest100, 0, kDigest100},
      // An invalid byte is one character and becomes U+FFFD in a cut text.
      {"\xff" + Repeat("字", 80), 80, "\uFFFD" + Repeat("字", 79) + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip(c.text, c.n), c.want) << c.text;
}

TEST(ParseEastmoneyKuaixun, ScriptWrappedJSON) {
  // Of the four entries, the first keeps url_w and the second falls back to url_unique because
  // url_w is blank. The third has an empty title and the fourth no URL, so both are skipped.
  const std::string body =
      "  var ajaxResult={\"LivesList\":["
      "{\"id\":\"1\",\"title\":\" 沪指收盘涨0.5% \",\"digest\":\"" + kDigest100 +
      "\",\"url_w\":\"https://finance.example/a/1.html\",\"url_unique\":\"https://k.example/1\","
      "\"showtime\":\"2024-05-06 09:30:00\"},"
      "{\"title\":\"只有唯一地址\",\"digest\":\"\",\"url_w\":\" \",\"url_unique\":\"https://k.example/2\",\"showtime\":\"<nil>\"},"
      "{\"title\":\"\",\"url_w\":\"https://k.example/3\"},"
      "{\"title\":\"无地址\",\"url_w\":\"\",\"url_unique\":\"\"}]};\n";
  auto got = ParseEastmoneyKuaixun(body, "东方财富焦点");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 2u);
  const Item& a = (*got)[0];
  EXPECT_EQ(a.title, "沪指收盘涨0.5%");
  EXPECT_EQ(a.url, "https://finance.example/a/1.html");
  EXPECT_EQ(a.summary, kDigest80);
  EXPECT_EQ(a.published, "2024-05-06 09:30");
  EXPECT_EQ(a.source, "东方财富焦点");
  const Item& b = (*got)[1];
  EXPECT_EQ(b.url, "https://k.example/2");
  EXPECT_EQ(b.published, "");
  EXPECT_FALSE(b.time);
  // An empty label falls back to the default source name.
  EXPECT_EQ(ParseEastmoneyKuaixun(body, "")->front().source, "东方财富");
}

TEST(ParseEastmoneySearch, JSONPWithHighlights) {
  // The first hit has no url and is given article_site + "/a/" + code. The third title is empty
  // once the highlight tags are removed, and the fourth has neither url nor code, so both are
  // skipped.
  const std::string body =
      "jQuery_cb({\"code\":0,\"result\":{\"cmsArticleWebOld\":["
      "{\"date\":\"2024-05-06 09:30:00\",\"code\":\"202405063\",\"title\":\"<em>贵州茅台</em>一季度净利润增长\","
      "\"content\":\"<em>贵州茅台</em>(600519)公告\",\"mediaName\":\" 证券日报 \",\"url\":\"\"},"
      "{\"title\":\"第二条\",\"url\":\"http://finance.example/a/2.html\",\"mediaName\":\"\",\"content\":\"\",\"date\":\"\"},"
      "{\"title\":\"<em></em>\",\"url\":\"http://finance.example/a/3.html\"},"
      "{\"title\":\"无地址无代码\",\"url\":\"\",\"code\":\"\"}]}})";
  auto got = ParseEastmoneySearch(body, "http://finance.example");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 2u);
  const Item& a = (*got)[0];
  EXPECT_EQ(a.title, "贵州茅台一季度净利润增长");
  EXPECT_EQ(a.summary, "贵州茅台(600519)公告");
  EXPECT_EQ(a.url, "http://finance.example/a/202405063.html");
  EXPECT_EQ(a.source, "证券日报");
  EXPECT_EQ(a.published, "2024-05-06 09:30");
  EXPECT_EQ((*got)[1].source, "东方财富");
  // A code from outside cannot leave its path segment.
  auto odd = ParseEastmoneySearch(R"({"result":{"cmsArticleWebOld":[{"title":"t","code":"../x?y"}]}})", "http://f");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->front().url, "http://f/a/..%2Fx%3Fy.html");
}

TEST(ParseTonghuashunStock, CTimeAsNumberOrText) {
  // The number and the text forms of ctime give the same time, while an absent or null ctime gives
  // no time. The fifth entry has a blank title and is skipped.
  const std::string body = R"({"code":"200","data":{"list":[
    {"title":"数字时间","digest":"d","url":"https://ths.example/1.shtml","ctime":1714959000},
    {"title":"文本时间","digest":"","url":"https://ths.example/2.shtml","ctime":"1714959000"},
    {"title":"无时间","url":"https://ths.example/3.shtml"},
    {"title":"空时间","url":"https://ths.example/4.shtml","ctime":null},
    {"title":" ","url":"https://ths.example/5.shtml"}]}})";
  auto got = ParseTonghuashunStock(body);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].published, "2024-05-06 09:30");
  EXPECT_EQ((*got)[1].published, "2024-05-06 09:30");
  EXPECT_EQ((*got)[2].published, "");
  EXPECT_EQ((*got)[3].published, "");
  EXPECT_EQ((*got)[0].source, "同花顺");
}

TEST(ParseSTCNList, EntriesOfThePage) {
  // The second entry repeats link 1001 and is skipped; the third has a blank title. The fourth is
  // kept without a digest or a time.
  const std::string page = R"(<html><body><ul class="list">
<li><div class="tt">
  <a href="/article/detail/1001.html" target="_blank">
    宁德时代  签约
    新项目
  </a></div>
  <div class="text ellipsis-2"><a href="/article/detail/1001.html">  公司公告称
  签约。 </a></div>
  <div class="info"><span>证券时报网</span><span>9:05</span><span>14:05</span></div>
</li>
<li><div class="tt"><a href="/article/detail/1001.html">重复的链接</a></div></li>
<li><div class="tt"><a href="/article/detail/1003.html">   </a></div></li>
<li><div class="tt"><a href="/article/detail/1002.html">无摘要无时间</a></div></li>
</ul></body></html>)";
  auto got = ParseSTCNList(page, "https://stcn.example");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 2u);
  const Item& a = (*got)[0];
  EXPECT_EQ(a.title, "宁德时代 签约 新项目");
  EXPECT_EQ(a.url, "https://stcn.example/article/detail/1001.html");
  EXPECT_EQ(a.summary, "公司公告称 签约。");
  // The expected value is computed with the real current time, because an hour:minute takes
  // today's date.
  EXPECT_EQ(a.published, formatTime(parseTime("14:05")));  // the last time of its part
  EXPECT_EQ(a.source, "证券时报");
  EXPECT_EQ((*got)[1].title, "无摘要无时间");
  EXPECT_EQ((*got)[1].summary, "");
  EXPECT_EQ((*got)[1].published, "");
}

TEST(ParseSTCNList, AtMostTwentyEachWithItsOwnTime) {
  std::vector<fakes::FakeNewsEntry> entries;
  // Twenty-two entries with times 10:10 through 10:31. Only the first 20 become items, and the
  // last one kept has 10:29.
  for (int i = 0; i < 22; ++i) {
    entries.push_back({"标题" + std::to_string(i), "摘要", "/article/detail/" + std::to_string(2000 + i) + ".html",
                       "10:" + std::to_string(10 + i), ""});
  }
  auto got = ParseSTCNList(fakes::STCNPage(entries), "https://stcn.example");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 20u);
  EXPECT_EQ(got->back().title, "标题19");
  // The twentieth entry's part ends where the next entry starts, not at the page's end.
  EXPECT_TRUE(got->back().published.ends_with(" 10:29")) << got->back().published;
}

TEST(Parsers, Errors) {
  struct Case {
    std::string name;
    Result<std::vector<Item>> got;
    std::string want_prefix;
  };
  // Forty nested arrays exceed the 32-level limit, so decoding fails before any entry is read.
  const std::string deep = "{\"LivesList\":" + std::string(40, '[') + std::string(40, ']') + "}";
  // Each parser runs while the array is built, and Case holds the result. An absent list, or
  // entries all skipped, gives "empty list" rather than a decode error; a list of the wrong type
  // is a decode error.
  Case cases[] = {
      {"kuaixun not json", ParseEastmoneyKuaixun("<html>busy</html>", "x"), "eastmoney parse: invalid json: "},
      {"kuaixun empty", ParseEastmoneyKuaixun("var a={\"LivesList\":[]};", "x"), "empty list"},
      {"kuaixun no list", ParseEastmoneyKuaixun("{}", "x"), "empty list"},
      {"kuaixun wrong type", ParseEastmoneyKuaixun(R"({"LivesList":[{"title":5}]})", "x"), "eastmoney parse: "},
      {"kuaixun deep", ParseEastmoneyKuaixun(deep, "x"), "eastmoney parse: invalid json: nested deeper than 32 levels"},
      {"kuaixun all skipped", ParseEastmoneyKuaixun(R"({"LivesList":[{"title":"t"}]})", "x"), "empty list"},
      {"search not json", ParseEastmoneySearch("jQuery_cb(oops)", "http://f"), "eastmoney search parse: invalid json: "},
      {"search empty", ParseEastmoneySearch("jQuery_cb({\"result\":{}})", "http://f"), "empty list"},
      {"ths not json", ParseTonghuashunStock("{\"data\":"), "ths parse: invalid json: "},
      {"ths wrong type", ParseTonghuashunStock(R"({"data":{"list":{}}})"), "ths parse: "},
      {"ths empty", ParseTonghuashunStock(R"({"data":{"list":[]}})"), "empty list"},
      {"stcn no entries", ParseSTCNList("<html><body>维护中</body></html>", "https://s"), "empty list"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.got) << c.name;
    EXPECT_TRUE(c.got.error().message().starts_with(c.want_prefix)) << c.name << ": " << c.got.error().message();
  }
}

}  // namespace
}  // namespace tamor::news
