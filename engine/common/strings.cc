/*
 * Trims Unicode white space from both ends of a view and folds ASCII case in copies. TrimSpace
 * asks SpaceLen for the length of one blank character at the front, then at the back, and cuts it
 * off until none is left, so the result is a subview of the input and owns nothing.
 */
#include "engine/common/strings.h"

namespace tamor {
namespace {

// Length of the white-space character that starts (at_end false) or ends (at_end true) s, or 0.
size_t SpaceLen(std::string_view s, bool at_end) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(at_end ? s.back() : s.front());
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Only a byte of 0x80 or above can begin or end a multi-byte blank, so ASCII text returns here
  // without scanning the table.
  if (c < 0x80) return 0;
  static constexpr std::string_view kSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view sp : kSpaces) {
    if (at_end ? s.ends_with(sp) : s.starts_with(sp)) return sp.size();
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = SpaceLen(s, false)) s.remove_prefix(n);
  while (size_t n = SpaceLen(s, true)) s.remove_suffix(n);
  return s;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace tamor
