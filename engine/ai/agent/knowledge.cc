/*
 * Holds six built-in notes and a plain substring search over them. SearchKnowledge trims the query
 * and lower-cases its ASCII letters, then splits it into words with Fields. It then walks the rows
 * in order, keeping each row whose lower-cased title and body contain the whole query or any word
 * longer than one byte, until limit hits are found. When nothing matches it returns the first row,
 * so the caller always gets something to read. Both answers and errors are JSON text.
 */
#include "engine/ai/agent/knowledge.h"

#include "engine/ai/agent/artifact.h"
#include "engine/common/strings.h"
#include "engine/common/json.h"
#include "engine/data/sql_lexer.h"

namespace tamor::ai::agent {


const std::vector<KnowledgeRow>& KnowledgeRows() {
  // Built once on first use. The title and body views point into string literals, so they stay
  // valid for the life of the program.
  static const std::vector<KnowledgeRow> kRows = {
    {"SDL 结构",
     "SDL 是 JSON。根字段：strategy_name、strategy_type=quant、components，以及可选的 universe。universe 是适用标的，与界面筛选器相同的条件数组（field_id + params），例如 market_type 的 values 为要包含的板块（主板、创业板、科创板、北交所）、exclude_st、total_market_cap、float_market_cap、list_date_before。没说范围就不要写 universe。不要把板块或 ST 写进入场条件。可选的 market_trend 是大盘趋势：index_symbol（如 000300.SH）或 index_symbols+combine(all/any)，preset 为 close_ma/ma_cross/ma_slope/momentum/macd/drop_pause/custom，参数放 params；不满足时只禁止新开仓，回测、选股、盯盘共用。不要把指数条件写进 conditions。indicators/conditions/logics 各项必须有唯一 id。signals.entry/exit.parameters.trigger_condition 必须等于某个 condition 或 logic 的 id（如 cond_1），禁止写 entry_1/exit_1。仓位优先 position_fixed；需要时也可用 position_pyramid / position_inverse_pyramid / position_dca。"},
    {"回测字段",
     "回测只做 A 股。个股用 symbols。这一次的范围用工具参数，生成 filter_query：board/boards（主板/创业板/科创板/北交所）、exchange（SSE/SZSE/BSE）、exclude_st、min/max_change_pct、min/max_price、min/max_total_mv、min/max_circ_mv（市值单位亿元）、list_date_before、keyword。这些参数只影响这一次。SDL.universe 是策略默认范围，用户没另指定时沿用；要改默认范围用 refine，不要写进入场条件。有筛选时 symbol_mode 默认 all。start_date、end_date、timeframe（1d/1h/1m）。网页端默认日线、约 3 年。范围大时用 get_backtest_job 续查。数字必须来自 backtest 工具。不要引入其他市场。成交时机（下一根开盘/收盘）只影响回测成交，不写入 SDL，也不影响盯盘信号。"},
    {"盯盘",
     "网页信号台和桌面客户端同一口径。策略按日K收盘回测。默认收盘确认（约 15:10）。盘中预警在交易日 09:15–15:00 约每 15 分钟扫一次，先记为 preview，收盘后再判：仍成立改为 confirmed，否则 expired。只有已确认才能模拟买入或改记持仓。范围是 all / filter / favorites / symbols。网页产出的 SDL 写入云端策略，用户在信号台打开盯盘；客户端登录同一账号后可同步到本地。持仓成本价可改，盈亏按成本价算。"},
    {"只读 SQL",
     "query_stats 只能 SELECT/WITH。表：daily_bars、symbols、markets、daily_basic。禁止 INSERT/UPDATE/DELETE/ATTACH。交易日写 CAST('{{trade_date}}' AS DATE)，由工具代入，不要 MAX(trade_date)。"},
    {"岚桉币",
     "对话走 token 计费。回测/筛选/挖掘另计算力。单轮不限步数，用户可随时停止。余额不足会 402。"},
    {"云端策略",
     "网页挖掘出的 SDL 写入当前账号的云端策略。客户端登录同一账号后可同步到本地。"},
  };
  return kRows;
}

namespace {

// The pieces of the text between runs of Unicode white space.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    // The loop steps by whole code points (r.len bytes), so a piece never starts or ends inside a
    // multi-byte character.
    const data::sql::Rune r = data::sql::DecodeRune(s, i);
    if (data::sql::IsUnicodeSpace(r.cp)) {
      // A pending word is closed at the first space of a run. Further spaces find no pending word,
      // so runs of spaces add no empty pieces.
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += r.len;
  }
  // A last word with no white space after it is still kept.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

bool Matches(std::string_view text, std::string_view query, const std::vector<std::string_view>& words) {
  if (text.find(query) != std::string_view::npos) return true;
  for (std::string_view w : words) {
    // size() counts bytes: a lone ASCII letter (1 byte) is skipped, but a single Chinese character
    // (3 bytes in UTF-8) counts, so "盯 x" searches for "盯" and not for "x".
    if (w.size() > 1 && text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

Json Hit(const KnowledgeRow& row) { return Json{{"title", row.title}, {"body", row.body}}; }

}  // namespace

std::string SearchKnowledge(std::string_view query, int limit) {
  // Only ASCII letters are lowered, on both the query and the rows, so "SQL" matches "sql" while
  // Chinese text matches byte for byte.
  const std::string q = ToLowerASCII(TrimSpace(query));
  if (q.empty()) return CompactJSON(Json{{"error", "query required"}}, 200);
  // Out-of-range limits fall back to 4 rather than being clamped: 0 and 7 both give 4.
  if (limit < 1 || limit > 6) limit = 4;
  const std::vector<std::string_view> words = Fields(q);
  Json hits = Json::array();
  for (const KnowledgeRow& row : KnowledgeRows()) {
    // The check comes before the match, so the scan ends as soon as limit hits exist, and row
    // order decides which rows win.
    if (static_cast<int>(hits.size()) >= limit) break;
    std::string text = ToLowerASCII(row.title);
    text += ' ';
    text += ToLowerASCII(row.body);
    if (Matches(text, q, words)) hits.push_back(Hit(row));
  }
  // Nothing matched, so the first row stands in.
  if (hits.empty()) hits.push_back(Hit(KnowledgeRows().front()));
  return DumpJson(Json{{"hits", std::move(hits)}});
}

}  // namespace tamor::ai::agent
