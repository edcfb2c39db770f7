/*
 * Tests mode normalization, the choice of prompt by mode and market, the content each prompt must
 * or must not carry, and trade-date binding. Checks are table-driven and print the failing input.
 */
#include "engine/ai/agent/prompts.h"

#include <gtest/gtest.h>

#include <string>

namespace tamor::ai::agent {
namespace {

TEST(NormalizeMode, MineSpellingsElseWatch) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Covers trimming, case folding, both Chinese spellings, the empty string, and near misses
  // ("watching", "mines") that must fall back to watch.
  const Case cases[] = {
      {" Mining ", "mine"}, {"PATTERN", "mine"}, {"mine", "mine"},     {"Strategy", "mine"}, {"形态分析", "mine"},
      {" 策略挖掘 ", "mine"}, {"watching", "watch"}, {"", "watch"},     {"watch", "watch"},   {"mines", "watch"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeMode(c.in), c.want) << c.in;
}

TEST(SystemPrompt, ByModeAndMarket) {
  // Market 0 and market 1 both resolve to the A-share prompts; only 3 resolves to crypto.
  EXPECT_EQ(SystemPromptForMode("mine", 0), AShareMinePrompt());
  EXPECT_EQ(SystemPromptForMode("pattern", 1), AShareMinePrompt());
  EXPECT_EQ(SystemPromptForMode("", 1), AShareWatchPrompt());
  EXPECT_EQ(SystemPromptForMode("mining", 3), CryptoMinePrompt());
  EXPECT_EQ(SystemPromptForMode("watch", 3), CryptoWatchPrompt());

  const std::string watch_id = "你是岚桉量化桌面端的「盯盘分析」助手。用中文回答。";
  const std::string mine_id = "你是岚桉量化桌面端的「策略挖掘」助手。用中文回答。";
  struct Case {
    std::string_view prompt;
    std::vector<std::string> lines;  // quoted lines each prompt must carry
    std::vector<std::string> absent;
  };
  // The first expected line must open the prompt; the absent lists catch pieces leaking into a
  // prompt that should not have them. "LIKE '%ST%'" is expected because the SQL rules quote that
  // pattern in order to forbid it.
  const Case cases[] = {
      {AShareWatchPrompt(),
       {watch_id, "数字必须来自工具 Observation。", "CAST('{{trade_date}}' AS DATE)", "LIKE '%ST%'", "当前会话工件摘要",
        "一句话说清这一步做什么、为什么，会显示给用户", "历史统计不等于未来收益，不构成投资建议。", "query_stats"},
       {"refine_strategy"}},
      {AShareMinePrompt(),
       {mine_id, "数字必须来自工具 Observation。", "CAST('{{trade_date}}' AS DATE)", "v7 回退到 v4", "导入策略库", "去回测",
        "去筛选", "假设、数据与筛选、回测、结论", "market_trend_blocked_signals", "历史回测不等于未来收益，不构成投资建议。"},
       {}},
      {CryptoWatchPrompt(),
       {watch_id, "解读加密货币盘面与只读统计。", "历史统计不等于未来收益，不构成投资建议。"},
       {"daily_bars", "get_quote"}},
      {CryptoMinePrompt(),
       {mine_id, "用加密货币历史数据把交易想法变成可回测的 SDL。", "范围筛选用 quote_currency、价格、涨跌幅、成交量，不要枚举代码。",
        "v7 回退到 v4", "历史回测不等于未来收益，不构成投资建议。"},
       {"daily_bars"}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.prompt.starts_with(c.lines[0]));
    for (const std::string& l : c.lines) EXPECT_NE(c.prompt.find(l), std::string_view::npos) << l;
    for (const std::string& l : c.absent) EXPECT_EQ(c.prompt.find(l), std::string_view::npos) << l;
  }
  // The A-share prompts are the long ones (about 4.2 and 7 kB), the crypto ones short.
  EXPECT_GT(AShareMinePrompt().size(), AShareWatchPrompt().size());
  // Size bounds catch a long shared piece dropped from, or added to, the wrong prompt.
  EXPECT_GT(AShareWatchPrompt().size(), 3000u);
  EXPECT_LT(CryptoWatchPrompt().size(), 2000u);
}

TEST(BindReviewSQL, ReplacesEveryPlaceholderWithTheTrimmedDay) {
  EXPECT_EQ(BindReviewSQL("SELECT * FROM daily_bars WHERE trade_date = CAST('{{trade_date}}' AS DATE) OR "
                          "trade_date < CAST('{{trade_date}}' AS DATE)",
                          " 2024-05-06 \n"),
            "SELECT * FROM daily_bars WHERE trade_date = CAST('2024-05-06' AS DATE) OR "
            "trade_date < CAST('2024-05-06' AS DATE)");
  // An unterminated placeholder is left as it is.
  EXPECT_EQ(BindReviewSQL("SELECT 1 {{trade_date", "2024-05-06"), "SELECT 1 {{trade_date");
  // An empty day removes each placeholder and adds nothing.
  EXPECT_EQ(BindReviewSQL("{{trade_date}}{{trade_date}}", ""), "");
}

}  // namespace
}  // namespace tamor::ai::agent
