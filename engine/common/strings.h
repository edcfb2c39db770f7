// Text helpers shared by every module: trimming as user-typed fields need it and ASCII case
// folding for codes and keywords. One copy, so every field trims the same characters.
#pragma once

#include <string>
#include <string_view>

namespace tamor {

// s without leading and trailing Unicode white space: the ASCII blanks and controls \t..\r,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000 in their
// shortest UTF-8 form. Invalid or overlong sequences are not white space.
std::string_view TrimSpace(std::string_view s);

// Copies with only the ASCII letters changed; every other byte (UTF-8 included) stays.
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);

}  // namespace tamor
