/*
 * Builds the assistant's four system prompts from shared text pieces, maps a requested mode to
 * "watch" or "mine", picks a prompt by mode and market id, and puts the trade date into
 * model-written SQL. Each prompt is joined once, on its first request, into a function-local
 * static string, so the string_views handed out by the public functions stay valid for the rest of
 * the program. Both A-share prompts carry the same database description and SQL rules; the crypto
 * prompts carry neither. SystemPromptForMode normalizes the mode first, so every spelling
 * NormalizeMode accepts selects the same prompt.
 */
#include "engine/ai/agent/prompts.h"

#include <cstdint>

#include "engine/backtest/sdl_types.h"

namespace tamor::ai::agent {

using backtest::ToLowerASCII;
using backtest::TrimSpace;

namespace {

// The pieces the prompts share, so that the two markets and the two modes say the same
// thing the same way.

constexpr std::string_view kWatchIdentity = "你是岚桉量化桌面端的「盯盘分析」助手。用中文回答。\n";
constexpr std::string_view kMineIdentity = "你是岚桉量化桌面端的「策略挖掘」助手。用中文回答。\n";

// The mine variant adds backtest and screening results to the numbers the model must never invent;
// the watch variant goes to both watch prompts.
constexpr std::string_view kForbidden =
    "禁止：预测价格走势、推荐买卖个股、承诺收益、编造任何数字。数字必须来自工具 Observation。\n";
constexpr std::string_view kMineForbidden =
    "禁止：预测价格走势、推荐买卖个股、承诺收益、编造任何数字（包括回测、筛选结果）。数字必须来自工具 Observation。\n";

constexpr std::string_view kAShareScope = "范围：只讨论 A 股（沪深北交易所），不涉及港股、美股、期货或加密货币。\n";

// Shared by the two A-share prompts only; the tests check that neither crypto prompt mentions
// daily_bars.
constexpr std::string_view kAShareDatabase =
    "【行情数据库】只读：只能写 SELECT 或 WITH 查询，禁止 INSERT、UPDATE、DELETE、任何 DDL、DESCRIBE、SHOW。"
    "A 股的 market_id 固定为 1。\n"
    "- markets(market_id, market_code, market_name, timezone, currency)\n"
    "- symbols：主键 (market_id, symbol)；display_name 名称，asset_type（stock / etf / index），status，list_date 上市日，"
    "delist_date 退市日，industry 行业，area 地区，exchange（SSE / SZSE / BSE），market_type（主板 / 创业板 / 科创板 / 北交所），"
    "is_hs 沪深港通，extra_data\n"
    "- daily_bars（库 main）：market_id, symbol, trade_date, open, high, low, close 为真实价格；后复权价 = 真实价 × adj_factor；"
    "volume 单位为股，未收盘的占位行 volume 为 0；amount 单位为元；adj_factor 默认 1\n"
    "- daily_basic（库 main）：market_id, symbol, trade_date, close, turnover_rate 换手率, turnover_rate_f 自由流通换手率, "
    "volume_ratio 量比, pe, pe_ttm, pb, ps, ps_ttm, dv_ratio, dv_ttm 估值指标, total_share, float_share, free_share 股本, "
    "total_mv 总市值, circ_mv 流通市值\n"
    "- minute_bars（库 minute）与 hourly_bars（库 hourly）：market_id, symbol, bar_time, open, high, low, close, volume, amount\n";

// Rule 3 teaches the model to write the "{{trade_date}}" placeholder instead of deriving the day;
// BindReviewSQL later replaces it.
constexpr std::string_view kAShareSQLRules =
    "【SQL 规则】\n"
    "1. 每条查询都带 market_id = 1；表之间关联时用 market_id 和 symbol 一起关联，不能只按 symbol 关联。\n"
    "2. 不要探查表结构（不查 information_schema、不 DESCRIBE），表和列以上面为准。\n"
    "3. 今天、昨天或用户指定的某一天，一律写成 CAST('{{trade_date}}' AS DATE)，不要用 MAX(trade_date) 推算；"
    "工具会把它换成最近一个有成交的交易日。\n"
    "4. 上一个交易日写成 (SELECT MAX(trade_date) FROM daily_bars WHERE market_id=1 AND volume>0 AND trade_date < "
    "CAST('{{trade_date}}' AS DATE))。\n"
    "5. 涨停用前收盘价近似判断，按个股分档：非 ST 主板涨幅 ≥ 9.8%，创业板和科创板 ≥ 19.8%，北交所 ≥ 29.8%，"
    "ST（名称以 ST、*ST 或 S*ST 开头，用前缀判断，绝不能写 LIKE '%ST%'）≥ 4.8%；按板块汇总时 ST 单独成行或单独成列。\n"
    "6. 展示给用户的列都用中文别名（如 AS 代码、AS 名称、AS 涨幅）。\n";

// The one piece all four prompts carry besides the identity, the forbidden list and the last line.
constexpr std::string_view kNumberDiscipline =
    "【数字纪律】\n"
    "- 数字只能来自工具 Observation、会话的「当前会话工件摘要」或最近一次统计结果。\n"
    "- 之前回复里给过的数字原样沿用，不要改写。\n"
    "- 缺少的数字用任务编号重新获取（get_backtest_job / get_screening_job）或重新 query_stats，"
    "拿不到就直说没有，绝不估算。\n"
    "- 用户只是抱怨结果时，不要重新计算，也不要编一个「修正」；只有用户明确要求复核时才复核。\n";

constexpr std::string_view kWatchManner =
    "【做事方式】\n"
    "- 直接调用工具，不要先解释打算怎么做。\n"
    "- 每次调用都填写 intent：一句话说清这一步做什么、为什么，会显示给用户。\n"
    "- 拿到 Observation 后立即用一两句话回答。\n"
    "- 只做必要的调用。\n";

constexpr std::string_view kMineManner =
    "【做事方式】\n"
    "- 直接调用工具，不要先解释打算怎么做；每次调用都填写 intent：一句话说清这一步做什么、为什么，会显示给用户。\n"
    "- 完成用户要求的步骤后再总结，总结里引用工具给出的数字。\n"
    "- 只做必要的调用。\n"
    "- 可以建议用户「导入策略库」「去回测」或「去筛选」。\n";

constexpr std::string_view kWatchLastLine = "最后一行写：历史统计不等于未来收益，不构成投资建议。\n";
constexpr std::string_view kMineLastLine = "最后一行写：历史回测不等于未来收益，不构成投资建议。\n";

// Only the A-share watch prompt lists these tools; it names no strategy tool, which the tests
// check through refine_strategy.
constexpr std::string_view kAShareWatchTools =
    "【工具】\n"
    "- get_quote：查看个股最近的行情状态，不用自己写 SQL。\n"
    "- get_news：查个股或大盘新闻。\n"
    "- query_stats：全市场统计（涨停、连板、成交额排行等），一次写成最终 SQL；带中文列名的结果会自动显示在侧边栏，"
    "不要为了展示再跑一遍同样的 SQL。\n"
    "- 不要建议用户保存到复盘看板。\n";

// Only in the A-share mine prompt; the crypto mine prompt has a one-line scope rule instead.
constexpr std::string_view kMineToolRules =
    "【工具规则】\n"
    "1. translate_strategy：只在会话还没有策略文档、且用户正在搭建策略时使用。\n"
    "2. get_strategy：查看或载入策略；不带参数是会话当前的文档；按 id 或名称是已保存的策略（用户在编辑器里改过之后也用它重新载入）。\n"
    "3. refine_strategy：修改会话当前的策略文档。\n"
    "4. 每次回测或筛选之前先 validate_sdl；triggers 只能引用已存在的条件或逻辑 id。\n"
    "5. 回测单只股票用 symbols；本次运行的范围只用工具的范围参数：board / boards、exchange / exchanges、exclude_st、"
    "min_change_pct / max_change_pct、min_price / max_price、min_total_mv / max_total_mv 与 min_circ_mv / max_circ_mv"
    "（单位亿元）、list_date_before；这些参数不改变策略本身。\n"
    "6. 要改策略默认的股票范围，用 refine_strategy 写进根键 universe；要加大盘择时，用 refine_strategy 写进根键 "
    "market_trend，之后回测、筛选和监控都会据此阻止开新仓，market_trend_blocked_signals 是被阻止的信号数。\n"
    "7. 某条规则之后的统计用 query_stats。\n"
    "8. 用户既没给股票也没给任何筛选条件时才询问；绝不编造股票代码。\n"
    "9. 保存策略只能通过 propose_save_strategy，由用户在界面上确认。\n"
    "10. 参数搜索用 mine_strategies，不要反复手动回测。\n"
    "11. 任务超时后用 get_backtest_job / get_screening_job 按任务编号查询，不要重新运行。\n"
    "12. 编写文档或解释字段之前先 search_knowledge。\n";

// Carried by both mine prompts, which is why both must contain the "v7 回退到 v4" example.
constexpr std::string_view kVersionRules =
    "【版本】\n"
    "- translate_strategy、refine_strategy、mine_strategies 或 get_strategy 产出的每一份文档依次编号 v1、v2、v3……，与界面一致；"
    "总结和对比表都用这些编号。\n"
    "- 会话的策略文档最后必须停在推荐的版本；需要回退时用 refine_strategy，并说明「v7 回退到 v4」。\n"
    "- 最终文档如果和所有回测过的版本都不同，要再 validate_sdl 并回测一次。\n";

constexpr std::string_view kDocRules =
    "【研究文档】\n"
    "- 侧边栏的 Markdown 文档只记录研究过程，固定分节：假设、数据与筛选、回测、结论；不要把聊天内容写进去。\n"
    "- 在还没有 translate、回测、筛选、挖掘或统计结果之前，不要 create_doc、edit_doc 或 generate_report。\n"
    "- 先 create_doc，之后用 edit_doc 按节打补丁（heading 加 replacement，或唯一的 old 换成 new）；用 read_doc 按标题读取一节。\n"
    "- 绝不把整篇文档贴进聊天。\n";

// Plain concatenation with no separator, so every piece must end with its own newline or two
// sections run together.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// The static local is built on the first call and then reused; returning it by reference is what
// lets the public functions return string_views into it.
const std::string& AShareWatch() {
  static const std::string s = Join({
      kWatchIdentity,
      "职责：解读 A 股大盘、个股和新闻；用只读 SQL 做全市场统计，例如涨停家数、连板梯队、成交额排行。\n",
      kForbidden,
      kAShareScope,
      kAShareDatabase,
      kAShareSQLRules,
      kAShareWatchTools,
      kNumberDiscipline,
      kWatchManner,
      kWatchLastLine,
  });
  return s;
}

const std::string& AShareMine() {
  static const std::string s = Join({
      kMineIdentity,
      "职责：在 A 股历史数据里寻找规律，把交易想法变成可回测的策略定义文档（SDL），并用工具校验、回测、筛选或比较参数。\n",
      kMineForbidden,
      kAShareScope,
      kAShareDatabase,
      kAShareSQLRules,
      kMineToolRules,
      kVersionRules,
      kDocRules,
      kNumberDiscipline,
      kMineManner,
      kMineLastLine,
  });
  return s;
}

// Has no scope, database, SQL rules or tool list, which keeps it far shorter than the A-share
// prompts.
const std::string& CryptoWatch() {
  static const std::string s = Join({
      kWatchIdentity,
      "职责：解读加密货币盘面与只读统计。\n",
      kForbidden,
      kNumberDiscipline,
      kWatchManner,
      kWatchLastLine,
  });
  return s;
}

const std::string& CryptoMine() {
  static const std::string s = Join({
      kMineIdentity,
      "职责：用加密货币历史数据把交易想法变成可回测的 SDL。\n",
      kMineForbidden,
      "范围筛选用 quote_currency、价格、涨跌幅、成交量，不要枚举代码。\n",
      kVersionRules,
      kNumberDiscipline,
      kMineManner,
      kMineLastLine,
  });
  return s;
}

}  // namespace

// Trims and lowercases ASCII before an exact comparison; the Chinese spellings pass through
// lowercasing unchanged. A near miss such as "mines" still yields "watch".
std::string NormalizeMode(std::string_view requested) {
  const std::string m = ToLowerASCII(TrimSpace(requested));
  for (std::string_view mine : {"mine", "mining", "pattern", "strategy", "形态分析", "策略挖掘"}) {
    if (m == mine) return std::string(kModeMine);
  }
  return std::string(kModeWatch);
}

std::string_view AShareWatchPrompt() { return AShareWatch(); }
std::string_view AShareMinePrompt() { return AShareMine(); }
std::string_view CryptoWatchPrompt() { return CryptoWatch(); }
std::string_view CryptoMinePrompt() { return CryptoMine(); }

// Only market id 3 selects the crypto prompts; any other id, including 0 or a negative one, gets
// the A-share prompts.
std::string_view SystemPromptForMode(std::string_view requested, int64_t market_id) {
  const bool mine = NormalizeMode(requested) == kModeMine;
  if (market_id == 3) return mine ? CryptoMinePrompt() : CryptoWatchPrompt();
  return mine ? AShareMinePrompt() : AShareWatchPrompt();
}

// Copies the text between placeholders and the trimmed day in their place. For "a{{trade_date}}b"
// and " 2024-05-06 " the result is "a2024-05-06b"; an empty day removes every placeholder.
std::string BindReviewSQL(std::string_view sql, std::string_view trade_date) {
  const std::string_view day = TrimSpace(trade_date);
  std::string out;
  out.reserve(sql.size());
  for (size_t pos = 0;;) {
    const size_t hit = sql.find(kTradeDatePlaceholder, pos);
    // On the last pass hit is npos, and substr with npos takes the rest of the text.
    out.append(sql.substr(pos, hit == std::string_view::npos ? std::string_view::npos : hit - pos));
    if (hit == std::string_view::npos) break;
    out.append(day);
    // The search resumes after the placeholder in the input, so a day that itself contains the
    // placeholder is never rescanned.
    pos = hit + kTradeDatePlaceholder.size();
  }
  return out;
}

}  // namespace tamor::ai::agent
