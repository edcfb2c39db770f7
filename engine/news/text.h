// Small text helpers of the collector.
#pragma once

#include <string>
#include <string_view>

namespace tamor::news {

// Runs of Unicode white space joined into single blanks, trimmed.
std::string JoinFields(std::string_view s);

// Length of the valid UTF-8 sequence at s[i], 0 when the byte there starts none.
size_t ValidRuneLen(std::string_view s, size_t i);

// Number of code points; an invalid UTF-8 byte counts as one.
size_t CountRunes(std::string_view s);

}  // namespace tamor::news
