/*
 * Text helpers for collected news. JoinFields collapses white space with the shared white_space
 * pattern, and CountRunes measures text in code points by walking it with ValidRuneLen, a strict
 * UTF-8 check that rejects overlong forms, surrogates and values above U+10FFFF.
 */
#include "engine/news/text.h"

#include "engine/data/filter.h"
#include "engine/news/patterns.h"

namespace tamor::news {

std::string JoinFields(std::string_view s) {
  std::string out(s);
  RE2::GlobalReplace(&out, patterns().white_space, " ");
  return std::string(data::TrimSpace(out));
}

size_t ValidRuneLen(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // cont checks the bound before reading, so a sequence cut short by the end of s yields 0 instead
  // of reading past it.
  auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  // The lead bytes 0xC0 and 0xC1 fall through to 0, because they could only start overlong
  // two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

size_t CountRunes(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    size_t len = ValidRuneLen(s, i);
    // An invalid byte advances by one. For example, "\xE4\xB8" (a three-byte lead with one
    // continuation) counts as two runes: the lead fails, and then the lone continuation fails.
    i += len == 0 ? 1 : len;
  }
  return n;
}

}  // namespace tamor::news
