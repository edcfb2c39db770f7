// The assistant's built-in knowledge base: six short notes on the strategy language, the
// backtest arguments, monitoring, read-only SQL, credit and cloud strategies, and the search
// the "search_knowledge" tool runs over them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamor::ai::agent {

struct KnowledgeRow {
  std::string_view title;
  std::string_view body;
};

// The rows in search order.
const std::vector<KnowledgeRow>& KnowledgeRows();

// {"hits": [{"body", "title"}, ...]}: the rows whose lower-cased title and body hold the whole
// query or one of its words longer than one byte (a lone ASCII letter or digit matches nearly
// everything), at most limit of them (1 to 6, anything else 4); the first row when none
// matches. A blank query answers {"error": "query required"}.
std::string SearchKnowledge(std::string_view query, int limit);

}  // namespace tamor::ai::agent
