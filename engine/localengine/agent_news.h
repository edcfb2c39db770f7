// The assistant's read-only market tools: a stock's recent daily bars by name or code
// (get_quote), a read-only statement the model writes against the market database
// (query_stats) and finance news through the news collector (get_news).
//
// Both SQL tools go through one read-only road: the engine's market store when it offers
// read-only queries and the turn's market is not 1, else the remote engine service's query
// route. Handlers have the shape of the tools in agent_tools.h and share its environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/data/records.h"
#include "engine/localengine/agent_tools.h"

namespace tamor::localengine {

inline constexpr int kQuoteToolCut = 3500;
inline constexpr int kNewsToolCut = 3500;
inline constexpr int kStatsToolCut = 12000;
inline constexpr int64_t kStatsRowLimit = 50;

inline constexpr std::string_view kQuoteHint = "客观行情摘要，不是预测，不构成投资建议";
inline constexpr std::string_view kNewsHint = "只根据以上条目归纳，禁止编造未出现的新闻；注明来源与时间；不构成投资建议";

// The read-only road. Locally the read-only guard judges the statement for its database first
// (its refusal is the error); remotely POST "/api/v2/market/query" {"db", "sql", "limit"}, a
// non-zero code failing with the envelope's "message".
Result<data::SQLExecResult> execReadOnly(const AgentToolEnv& env, const Context& ctx, std::string_view db,
                                         std::string_view sql, int64_t limit);
Result<data::SQLExecResult> remoteQuery(const AgentToolEnv& env, const Context& ctx, std::string_view db,
                                        std::string_view sql, int64_t limit);

// Trimmed, with only letters, digits (of any script), blanks and "-", ".", "/", "_" kept,
// trimmed again.
std::string sanitizeLookup(std::string_view query);
// Six characters starting with a digit and without "." or "/": the code with ".SH" (first digit
// 5, 6 or 9) or ".SZ"; anything else the upper-cased text unchanged.
std::string guessAshareSymbol(std::string_view cleaned);
// A cell as a number: numbers as they are, text read as a decimal; 0 for anything else.
double asFloat(const Json& cell);

// The newest "YYYY-MM-DD" with traded bars of market 1, by the read-only road; when that
// fails or answers nothing like a date, yesterday in the local calendar, moved back past a
// weekend.
std::string latestReviewTradeDate(const AgentToolEnv& env, const Context& ctx);

// get_quote {"query", "days"}: the symbol looked up, its last days of daily bars (1 to 60, 20
// when below 1) and the range's figures; cut at 3500.
Result<std::string> getQuote(const AgentToolEnv& env, const ToolContext& ctx, std::string_view args);
// The answer of query_stats for a result: "columns", "db", "kind", "elapsed_ms", "row_count",
// "rows", "sql" (the statement as the model wrote it, placeholder kept), "truncated" only when
// cut, and "title" "统计表" when the columns make a publishable table.
Json statsAnswer(const data::SQLExecResult& res, std::string_view stmt);

// query_stats {"sql", "db"}: the statement without trailing ";" and blanks, "{{trade_date}}"
// bound to the latest trade date, run with 50 rows. The answer becomes "last_query", and also
// "exported_sql" (titled "统计表") when its columns make a publishable table; cut at 12000.
Result<std::string> queryStats(const AgentToolEnv& env, const ToolContext& ctx, std::string_view args);
// get_news {"query", "limit"}: the collector's items with the sources that answered; cut at 3500.
Result<std::string> getNews(const AgentToolEnv& env, const ToolContext& ctx, std::string_view args);

}  // namespace tamor::localengine
