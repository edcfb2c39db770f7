// What the assistant's read-only market tools share: the cleaning of a quote look-up, the
// reading of a cell as a number and the answer of a statistics query. The tools themselves
// (get_quote, query_stats, get_news) and their read-only query road are operations of
// agentRuntime (agent_runtime.h, agent_news.cc).
//
// Both SQL tools go through one read-only road: the engine's market store when it offers
// read-only queries and the turn's market is not 1, else the remote engine service's query
// route.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/common/json.h"
#include "engine/data/records.h"

namespace tamor::localengine {

inline constexpr int kCutStats = 12000;
inline constexpr int64_t kStatsRowLimit = 50;

inline constexpr std::string_view kQuoteHint = "客观行情摘要，不是预测，不构成投资建议";
inline constexpr std::string_view kNewsHint = "只根据以上条目归纳，禁止编造未出现的新闻；注明来源与时间；不构成投资建议";

// Trimmed, with only letters, digits (of any script), blanks and "-", ".", "/", "_" kept,
// trimmed again.
std::string sanitizeLookup(std::string_view query);
// Six characters starting with a digit and without "." or "/": the code with ".SH" (first digit
// 5, 6 or 9) or ".SZ"; anything else the upper-cased text unchanged.
std::string guessAshareSymbol(std::string_view cleaned);
// A cell as a number: numbers as they are, text read as a decimal; 0 for anything else.
double asFloat(const Json& cell);

// The answer of query_stats for a result: "columns", "db", "kind", "elapsed_ms", "row_count",
// "rows", "sql" (the statement as the model wrote it, placeholder kept), "truncated" only when
// cut, and "title" "统计表" when the columns make a publishable table.
Json statsAnswer(const data::SQLExecResult& res, std::string_view stmt);

}  // namespace tamor::localengine
