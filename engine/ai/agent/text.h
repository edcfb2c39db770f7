// Text cuts of the assistant: every limit counts Unicode code points, and a cut text ends in
// "…" (U+2026), which the limit does not count.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamor::ai::agent {

inline constexpr std::string_view kEllipsis = "…";

// Number of code points; an invalid UTF-8 byte counts as one.
size_t RuneCount(std::string_view s);

// The text whole when it has at most n code points, else its first n followed by "…". A cut
// never splits a multi-byte character.
std::string CutRunes(std::string_view s, size_t n);

}  // namespace tamor::ai::agent
