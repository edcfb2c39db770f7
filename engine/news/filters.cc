/*
 * Text rules that Collector::Fetch applies to a query and to collected items. They turn a query
 * into a needle, recognise hot queries, score items for stock relevance, keep or match items,
 * remove duplicates and set the final order. Every scorer reads the shared patterns() and looks at
 * the title and summary joined by a space.
 */
#include "engine/news/filters.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "engine/data/filter.h"
#include "engine/news/patterns.h"
#include "engine/common/strings.h"
#include "engine/news/text.h"

namespace tamor::news {

namespace {

// The blank keeps the end of the title and the start of the summary from running together into one
// word.
std::string ItemText(std::string_view title, std::string_view summary) {
  std::string text(title);
  text += ' ';
  text += summary;
  return text;
}

}  // namespace

std::string FilterNeedle(std::string_view query) {
  const Patterns& p = patterns();
  std::string_view q = data::TrimSpace(query);
  if (q.empty()) return {};
  std::string code;
  // A stock code anywhere in the query wins and is returned exactly as matched.
  if (RE2::PartialMatch(q, p.stock_code, &code)) return code;
  std::string s(q);
  RE2::GlobalReplace(&s, p.question_words, " ");
  RE2::GlobalReplace(&s, p.separators, " ");
  // Every blank left is a single separator blank, so trimming joins the words.
  std::string needle(data::TrimSpace(s));
  // Length is counted in characters, not bytes, so a single CJK character is still too short and
  // yields no needle.
  if (CountRunes(needle) < 2) return {};
  // Lower-casing here matches matchNeedle, which lower-cases the item text before searching it.
  return ToLowerASCII(needle);
}

bool wantHotQuery(std::string_view query) {
  return query.find("爆炸") != std::string_view::npos || query.find("热点") != std::string_view::npos ||
         query.find("大新闻") != std::string_view::npos;
}

int StockScore(std::string_view title, std::string_view summary) {
  const Patterns& p = patterns();
  const std::string text = ItemText(title, summary);
  if (RE2::PartialMatch(text, p.noise_topics)) return 0;
  const bool market = RE2::PartialMatch(text, p.market_words);
  const bool company = RE2::PartialMatch(text, p.company_words);
  // Market and company words together score 5, market words alone 3, company words alone 2. A
  // stock code adds one, so market words plus a code give 4.
  int score = market && company ? 5 : market ? 3 : company ? 2 : 0;
  if (RE2::PartialMatch(text, p.stock_code)) ++score;
  return score;
}

std::vector<Item> KeepStockNews(const std::vector<Item>& items, bool hot) {
  // A hot query keeps only items scoring 3 or more; any other query keeps items scoring 1 or more.
  const int threshold = hot ? 3 : 1;
  std::vector<Item> kept;
  for (const Item& item : items) {
    int score = StockScore(item.title, item.summary);
    if (score < threshold) continue;
    kept.push_back(item);
    kept.back().score = score;
  }
  return kept;
}

std::vector<Item> matchNeedle(const std::vector<Item>& items, std::string_view needle) {
  const Patterns& p = patterns();
  std::vector<Item> kept;
  for (const Item& item : items) {
    const std::string text = ItemText(item.title, item.summary);
    if (RE2::PartialMatch(text, p.noise_topics)) continue;
    // The needle is already lower-cased, so this is an ASCII case-insensitive substring test.
    if (ToLowerASCII(text).find(needle) == std::string::npos) continue;
    int score = StockScore(item.title, item.summary);
    kept.push_back(item);
    // A needle hit always outranks plain filtering: a raw 0 becomes 5, a 3 becomes 7 and a 6
    // becomes 10.
    kept.back().score = score == 0 ? 5 : score + 4;
  }
  return kept;
}

std::vector<Item> Dedupe(const std::vector<Item>& items) {
  std::unordered_set<std::string> seen;
  std::vector<Item> out;
  for (const Item& item : items) {
    // The key is the trimmed address, or the title when the address is blank, compared after ASCII
    // lower-casing. The first item with a given key is the one kept.
    std::string_view key = data::TrimSpace(item.url);
    if (key.empty()) key = data::TrimSpace(item.title);
    if (key.empty()) continue;
    if (!seen.insert(ToLowerASCII(key)).second) continue;
    out.push_back(item);
  }
  return out;
}

void SortItems(std::vector<Item>& items) {
  // The sort is stable, so items with equal score and time keep the order they had on input.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.score != b.score) return a.score > b.score;
    // An unknown time (empty) compares below every known one.
    return a.time > b.time;
  });
}

}  // namespace tamor::news
