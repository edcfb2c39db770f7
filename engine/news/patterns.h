// The word lists and page patterns of the collector, compiled once and shared read-only.
#pragma once

#include <re2/re2.h>

namespace tamor::news {

struct Patterns {
  Patterns();
  Patterns(const Patterns&) = delete;
  Patterns& operator=(const Patterns&) = delete;

  RE2 question_words;
  RE2 noise_topics;
  RE2 market_words;
  RE2 company_words;
  RE2 stock_code;  // group 1: six ASCII digits between non-digits or the text's ends
  RE2 highlight;
  RE2 separators;
  RE2 white_space;  // a run of Unicode white space
  RE2 list_item;    // group 1 the relative link, group 2 the title
  RE2 list_time;    // group 1 "h:mm" or "hh:mm"
  RE2 list_digest;  // group 1 the digest
};

const Patterns& patterns();

}  // namespace tamor::news
