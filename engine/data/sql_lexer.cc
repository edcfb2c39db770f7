#include "engine/data/sql_lexer.h"

#include <algorithm>

namespace tamor::data::sql {
namespace {

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

struct Range {
  char32_t lo, hi;
};

// Whether c falls in one of the ranges, which are sorted and do not overlap.
template <size_t N>
bool InRanges(char32_t c, const Range (&ranges)[N]) {
  for (const Range& r : ranges) {
    if (c < r.lo) return false;
    if (c <= r.hi) return true;
  }
  return false;
}

}  // namespace

Rune DecodeRune(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  if (i + need >= s.size()) return {kRuneError, 1};
  for (size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {kRuneError, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kRuneError, 1};
  return {cp, need + 1};
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The database's parser turns several Unicode blanks outside quoted text into spaces, among
// them U+200B, U+2060 and U+FEFF, which are not White_Space; taking the union keeps the guard
// from reading "FROM<U+00A0>t" as one word where the database sees FROM and t.
bool IsTokenBlank(char32_t c) {
  return IsUnicodeSpace(c) || c == 0x180E || c == 0x200B || c == 0x2060 || c == 0xFEFF;
}

bool IsInvisibleNonAscii(char32_t c) {
  static constexpr Range kInvisible[] = {
      {0x0080, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C},
      {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2},
      {0x1680, 0x1680}, {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F},
      {0x205F, 0x206F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
      {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}};
  return c >= 0x80 && InRanges(c, kInvisible);
}

bool IsLatin1Letter(char32_t c) {
  return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFF);
}

bool IsUnicodeLetter(char32_t c) {
  static constexpr Range kLetters[] = {
      {0x00AA, 0x00AA}, {0x00B5, 0x00B5}, {0x00BA, 0x00BA}, {0x00C0, 0x00D6},
      {0x00D8, 0x00F6}, {0x00F8, 0x02C1}, {0x0370, 0x0374}, {0x0376, 0x037D},
      {0x037F, 0x037F}, {0x0386, 0x0386}, {0x0388, 0x03FF}, {0x0400, 0x0481},
      {0x048A, 0x052F}, {0x0531, 0x0556}, {0x0561, 0x0587}, {0x05D0, 0x05EA},
      {0x0620, 0x064A}, {0x0671, 0x06D3}, {0x0904, 0x0939}, {0x0E01, 0x0E30},
      {0x10A0, 0x10FF}, {0x1100, 0x11FF}, {0x1E00, 0x1FFF}, {0x3041, 0x3096},
      {0x30A1, 0x30FA}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3},
      {0xF900, 0xFAFF}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0xFF66, 0xFF9F},
      {0x20000, 0x3134F}};
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return InRanges(c, kLetters);
}

bool Lexer::Next(Lexeme& out) {
  if (i_ >= s_.size()) return false;
  const size_t begin = i_;
  out.kind = Scan();
  out.begin = begin;
  out.end = i_;
  return true;
}

// Bytes of the token blank at i, 0 when none starts there.
size_t Lexer::BlankLen(size_t i) const {
  const unsigned char c = At(i);
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  const Rune r = DecodeRune(s_, i);
  return IsTokenBlank(r.cp) ? r.len : 0;
}

// Identifier bytes: ASCII letters, '_', and bytes of non-ASCII characters that are not
// blanks; after the first byte also digits and '$'.
bool Lexer::IdentStart(size_t i) const {
  const unsigned char c = At(i);
  if (c < 0x80) return IsAsciiLetter(c) || c == '_';
  return BlankLen(i) == 0;
}

bool Lexer::IdentCont(size_t i) const {
  const unsigned char c = At(i);
  if (c < 0x80) return IsAsciiLetter(c) || IsDigit(c) || c == '_' || c == '$';
  return i < s_.size() && BlankLen(i) == 0;
}

// Characters of a dollar-quote tag.
bool Lexer::TagByte(size_t i, bool first) const {
  const unsigned char c = At(i);
  if (c >= 0x80) return BlankLen(i) == 0;
  return IsAsciiLetter(c) || c == '_' || (!first && IsDigit(c));
}

LexKind Lexer::Scan() {
  ++steps_;
  const unsigned char c = At(i_);
  if (size_t n = BlankLen(i_); n > 0) {
    i_ += n;
    while (size_t m = BlankLen(i_)) i_ += m, ++steps_;
    return LexKind::kBlank;
  }
  if (c == '-' && At(i_ + 1) == '-') {
    i_ += 2;
    while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r') ++i_, ++steps_;
    return LexKind::kLineComment;
  }
  if (c == '/' && At(i_ + 1) == '*') {
    // Block comments nest, as in the database's lexer.
    int depth = 1;
    i_ += 2;
    while (i_ < s_.size() && depth > 0) {
      ++steps_;
      if (s_[i_] == '/' && At(i_ + 1) == '*') {
        ++depth, i_ += 2;
      } else if (s_[i_] == '*' && At(i_ + 1) == '/') {
        --depth, i_ += 2;
      } else {
        ++i_;
      }
    }
    return LexKind::kBlockComment;
  }
  if (c == '\'') {
    ++i_;
    SkipQuoted('\'', /*backslash=*/false);
    return LexKind::kString;
  }
  if ((c == 'e' || c == 'E') && At(i_ + 1) == '\'') {
    i_ += 2;
    SkipQuoted('\'', /*backslash=*/true);
    return LexKind::kString;
  }
  if (c == '"') {
    ++i_;
    SkipQuoted('"', /*backslash=*/false);
    return LexKind::kQuotedName;
  }
  if (c == '$') return ScanDollar();
  if (IsDigit(c) || (c == '.' && IsDigit(At(i_ + 1)))) {
    ScanNumber();
    return LexKind::kNumber;
  }
  if (IdentStart(i_)) {
    ++i_;
    while (IdentCont(i_)) ++i_, ++steps_;
    return LexKind::kWord;
  }
  ++i_;
  switch (c) {
    case '(': return LexKind::kLParen;
    case ')': return LexKind::kRParen;
    case ',': return LexKind::kComma;
    case '.': return LexKind::kDot;
    case ';': return LexKind::kSemicolon;
    default: return LexKind::kOther;
  }
}

// After the opening quote: up to and including the closing one. A doubled quote stands for
// one; with `backslash`, a backslash takes the next byte literally.
void Lexer::SkipQuoted(char quote, bool backslash) {
  while (i_ < s_.size()) {
    ++steps_;
    const char c = s_[i_];
    if (backslash && c == '\\') {
      i_ = std::min(i_ + 2, s_.size());
    } else if (c == quote) {
      if (At(i_ + 1) == static_cast<unsigned char>(quote)) {
        i_ += 2;
      } else {
        ++i_;
        return;
      }
    } else {
      ++i_;
    }
  }
}

// "$1" and "$name" are parameters; "$$...$$" and "$tag$...$tag$" are quoted text.
LexKind Lexer::ScanDollar() {
  const size_t start = i_;
  if (IsDigit(At(i_ + 1))) {
    i_ += 2;
    while (IsDigit(At(i_))) ++i_, ++steps_;
    return LexKind::kParam;
  }
  size_t j = i_ + 1;
  if (TagByte(j, true)) {
    ++j;
    while (TagByte(j, false)) ++j, ++steps_;
  }
  if (At(j) == '$') {
    const std::string_view delim = s_.substr(start, j + 1 - start);
    const size_t close = s_.find(delim, j + 1);
    const size_t end = close == std::string_view::npos ? s_.size() : close + delim.size();
    steps_ += end - start;
    i_ = end;
    return LexKind::kString;
  }
  ++i_;
  if (IdentStart(i_)) {
    while (IdentCont(i_)) ++i_, ++steps_;
    return LexKind::kParam;
  }
  return LexKind::kOther;
}

void Lexer::ScanDigits() {
  while (IsDigit(At(i_)) ||
         (At(i_) == '_' && i_ > 0 && IsDigit(At(i_ - 1)) && IsDigit(At(i_ + 1)))) {
    ++i_, ++steps_;
  }
}

// Digits with '_' between them, an optional fraction and an optional exponent. An 'e' not
// followed by exponent digits is not part of the number (so 1e'x' is 1 and then E'x').
void Lexer::ScanNumber() {
  ScanDigits();
  if (At(i_) == '.' && At(i_ + 1) != '.') {
    ++i_;
    ScanDigits();
  }
  if (At(i_) == 'e' || At(i_) == 'E') {
    size_t k = i_ + 1;
    if (At(k) == '+' || At(k) == '-') ++k;
    if (IsDigit(At(k))) {
      i_ = k;
      ScanDigits();
    }
  }
}

}  // namespace tamor::data::sql
