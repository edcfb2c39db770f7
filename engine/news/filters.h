// What the collector decides about items: the search needle of a question, the stock-market
// score of an item, the filters that keep the relevant items, and de-duplication.
//
// The word lists (question words, noise topics, market and company words) are matched
// case-sensitively as substrings. A stock code is six ASCII digits that are not part of a
// longer run of digits, so a date such as 20240506 is no code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/news/news.h"

namespace tamor::news {

// The search needle of a free-text question: its first stock code; else the question without
// question words and with every run of non-letter, non-digit characters turned into one blank,
// trimmed and lower-cased, when at least 2 characters remain; else "".
std::string FilterNeedle(std::string_view query);

// Whether the question asks for the big stories ("爆炸", "热点" or "大新闻").
bool wantHotQuery(std::string_view query);

// 0 for a noise topic; else 5 with market and company words, 3 with market words only, 2 with
// company words only, 0 with neither; plus 1 when a stock code occurs. Title and summary are
// read as one text joined by a blank.
int StockScore(std::string_view title, std::string_view summary);

// The items whose StockScore reaches 3 (hot) or 1, in order, with their score set.
std::vector<Item> KeepStockNews(const std::vector<Item>& items, bool hot);

// The items, in order, that are no noise topic and whose lower-cased text contains the needle,
// scored 5 when their StockScore is 0 and StockScore + 4 otherwise.
std::vector<Item> matchNeedle(const std::vector<Item>& items, std::string_view needle);

// The first item of each key (the trimmed URL, else the trimmed title, lower-cased), in order;
// items without a key are dropped.
std::vector<Item> Dedupe(const std::vector<Item>& items);

// Higher score first, then the later publication first (an unknown time counts as earliest).
void SortItems(std::vector<Item>& items);

}  // namespace tamor::news
