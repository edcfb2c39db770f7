/*
 * Tests the news filters and the compiled pattern table. Each test builds Items with MakeItem,
 * runs one filter, and compares the titles or scores it hands back. Titles and Scores pull one
 * field out of the result in order, so a single vector comparison checks both which items were
 * kept and in what order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/news/filters.h"
#include "engine/news/patterns.h"

namespace tamor::news {
namespace {

// A unix of 0 leaves time empty, which is how these tests make an item of unknown time; any other
// value goes through FromUnix.
Item MakeItem(std::string title, std::string summary = "", std::string url = "", int64_t unix = 0) {
  Item item;
  item.title = std::move(title);
  item.summary = std::move(summary);
  item.url = std::move(url);
  if (unix != 0) item.time = FromUnix(unix);
  return item;
}

std::vector<std::string> Titles(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.title);
  return out;
}

std::vector<int> Scores(const std::vector<Item>& items) {
  std::vector<int> out;
  for (const auto& i : items) out.push_back(i.score);
  return out;
}

// Each of the eleven patterns must have compiled; a failure reports the pattern text and RE2's
// error.
TEST(Patterns, AllCompile) {
  const Patterns& p = patterns();
  for (const RE2* re : {&p.question_words, &p.noise_topics, &p.market_words, &p.company_words, &p.stock_code,
                        &p.highlight, &p.separators, &p.white_space, &p.list_item, &p.list_time, &p.list_digest}) {
    EXPECT_TRUE(re->ok()) << re->pattern() << ": " << re->error();
  }
}

// Traced by the header's rule: in "BYD——比亚迪？" the dashes and the question mark are non-letter
// runs, so they become one blank and the trailing one is trimmed, and lower-casing then gives "byd
// 比亚迪".
TEST(FilterNeedle, Cases) {
  struct Case {
    std::string query, want;
  };
  const Case cases[] = {
      {"600519 最新消息", "600519"},
      {"今天有什么新闻", ""},  // only question words
      {"   ", ""},
      {"贵州茅台600519怎么样", "600519"},
      {"股票600519和000001", "600519"},  // the first code
      // A longer run of digits is no code: the date stays whole, never "202405".
      {"20240506 的行情", "20240506 的"},
      {"1234567", "1234567"},
      {"宁德时代 最新公告", "宁德时代"},
      {"  Tesla,新闻! ", "tesla"},
      {"BYD——比亚迪？", "byd 比亚迪"},
      {"看看 A", ""},  // one character left
      {"今天有什么tool调用", ""},
      {"TOOL", "tool"},  // question words match case-sensitively
  };
  for (const auto& c : cases) EXPECT_EQ(FilterNeedle(c.query), c.want) << c.query;
}

TEST(WantHotQuery, Words) {
  EXPECT_TRUE(wantHotQuery("今天有什么爆炸新闻"));
  EXPECT_TRUE(wantHotQuery("热点"));
  EXPECT_TRUE(wantHotQuery("有大新闻吗"));
  EXPECT_FALSE(wantHotQuery("今天有什么新闻"));
  EXPECT_FALSE(wantHotQuery(""));
}

// For example, "某公司涨停" with "宣布回购 600519" has both market and company words, which gives 5, and
// the six-digit code adds 1, for 6; "公司净利润增长000001" has company words only, so 2 + 1 = 3.
TEST(StockScore, Cases) {
  struct Case {
    std::string title, summary;
    int want;
  };
  const Case cases[] = {
      {"伊朗导弹", "军工股涨停", 0},  // a noise topic wins over market words
      {"某公司涨停", "宣布回购 600519", 6},
      {"沪指收盘上涨", "", 3},
      {"公司净利润增长", "", 2},
      {"公司净利润增长000001", "", 3},
      {"天气晴", "", 0},
      {"天气 600519", "", 1},
      {"发布于20240506", "", 0},       // a date is no code
      {"时间戳1714959000", "", 0},     // nor a timestamp
      {"a股走强", "", 0},              // words match case-sensitively
      {"涨", "停", 0},                 // title and summary are joined by a blank
      {"两市成交", "年报披露", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(StockScore(c.title, c.summary), c.want) << c.title << " | " << c.summary;
}

// The pool scores 0, 2, 3 and 6. The hot threshold of 3 keeps the last two, and the ordinary
// threshold of 1 keeps three. KeepStockNews takes the pool by const reference, so scores are set
// only on the returned copies.
TEST(KeepStockNews, ThresholdsAndScores) {
  const std::vector<Item> pool = {MakeItem("天气"), MakeItem("营收增长"), MakeItem("沪指收盘"),
                                  MakeItem("涨停回购600519")};
  auto hot = KeepStockNews(pool, true);
  EXPECT_EQ(Titles(hot), (std::vector<std::string>{"沪指收盘", "涨停回购600519"}));
  EXPECT_EQ(Scores(hot), (std::vector<int>{3, 6}));
  auto any = KeepStockNews(pool, false);
  EXPECT_EQ(Scores(any), (std::vector<int>{2, 3, 6}));
  EXPECT_EQ(pool[1].score, 0);  // the pool itself keeps its scores
}

// "600519 附近导弹" contains the needle but is dropped as a noise topic. "消息" is kept for "tesla"
// because the summary "TESLA 营收" is lower-cased before matching.
TEST(MatchNeedle, KeepsMentionsWithoutNoise) {
  const std::vector<Item> pool = {
      MakeItem("茅台600519涨停"), MakeItem("600519 附近导弹"), MakeItem("其他"),
      MakeItem("Tesla 发布新车"), MakeItem("消息", "TESLA 营收"),
  };
  auto got = matchNeedle(pool, "600519");
  EXPECT_EQ(Titles(got), (std::vector<std::string>{"茅台600519涨停"}));
  EXPECT_EQ(Scores(got), (std::vector<int>{8}));  // 3 + 1 + 4
  got = matchNeedle(pool, "tesla");
  EXPECT_EQ(Titles(got), (std::vector<std::string>{"Tesla 发布新车", "消息"}));
  EXPECT_EQ(Scores(got), (std::vector<int>{5, 6}));  // 0 gives 5; 2 + 4
  EXPECT_TRUE(matchNeedle(pool, "比亚迪").empty());
}

// Keys are trimmed and lower-cased, so the second URL collides with the first. The item whose
// title and URL are only blanks has no key and is dropped, and " 标题 " collides with "标题".
TEST(Dedupe, KeysAndOrder) {
  const std::vector<Item> pool = {
      MakeItem("一", "", "https://A.example/1"),
      MakeItem("二", "", "  https://a.example/1 "),  // same URL, other case and blanks
      MakeItem("标题", "", ""),
      MakeItem("  ", "", " "),  // no key at all
      MakeItem(" 标题 ", "", ""),  // same title
      MakeItem("三", "", "https://a.example/2"),
  };
  EXPECT_EQ(Titles(Dedupe(pool)), (std::vector<std::string>{"一", "标题", "三"}));
}

// "best" leads on score alone despite the oldest time. Among the items scored 0, the newer time
// comes first and the empty time comes last.
TEST(SortItems, ScoreThenNewestUnknownLast) {
  std::vector<Item> items = {MakeItem("unknown", "", "", 0), MakeItem("old", "", "", 1714000000),
                             MakeItem("new", "", "", 1715000000), MakeItem("best", "", "", 1600000000)};
  items[3].score = 2;
  SortItems(items);
  EXPECT_EQ(Titles(items), (std::vector<std::string>{"best", "new", "old", "unknown"}));
}

}  // namespace
}  // namespace tamor::news
