// Lexing of the market databases' SQL dialect (DuckDB's) as far as the read-only guard needs it:
// what is quoted text, what is a comment, and where names begin and end. The rules follow that
// lexer, since a guard that splits the text differently from the database can be led to skip
// what the database runs:
//  - block comments nest; a line comment ends at a line feed or a carriage return;
//  - '...' with doubled quotes; E'...' also with backslash escapes; "..." quoted names;
//    $$...$$ and $tag$...$tag$ quoted text; $1 and $name parameters;
//  - unquoted names take letters, digits, '_', '$' and every non-ASCII byte, except where the
//    bytes spell a blank: the database turns Unicode blanks outside quoted text into spaces;
//  - a number is digits ('_' between them), a fraction and an exponent; an 'e' with no exponent
//    digits after it starts the next token (1e'x' is 1 and then E'x').
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tamor::data::sql {

struct Rune {
  char32_t cp;
  size_t len;  // bytes taken, at least 1
};

inline constexpr char32_t kRuneError = 0xFFFD;

// The UTF-8 code point at s[i] (i < s.size()); invalid or truncated sequences give kRuneError
// over one byte.
Rune DecodeRune(std::string_view s, size_t i);

// Unicode White_Space, what trimming and the first-keyword step skip.
bool IsUnicodeSpace(char32_t c);

// What separates tokens: White_Space and the further blanks the database turns into spaces
// (U+180E, U+200B, U+2060, U+FEFF).
bool IsTokenBlank(char32_t c);

// Blanks and format characters outside ASCII: Unicode White_Space, the C1 controls and the
// format characters (soft hyphen, bidirectional marks, zero-width characters, U+FEFF, tags).
// The database and the guard cannot be trusted to split text around them alike.
bool IsInvisibleNonAscii(char32_t c);

// The letters of Latin-1 (U+00AA, U+00B5, U+00BA, U+00C0 to U+00FF without U+00D7, U+00F7).
bool IsLatin1Letter(char32_t c);

// Letters: ASCII, then the letter blocks of the common scripts (Latin, Greek, Cyrillic,
// Armenian, Hebrew, Arabic, Devanagari, Thai, Georgian, Hangul, kana, CJK ideographs,
// full-width Latin). An approximation of Unicode's letter classes: a code point outside these
// blocks counts as a non-letter.
bool IsUnicodeLetter(char32_t c);

enum class LexKind : uint8_t {
  kBlank,
  kLineComment,
  kBlockComment,
  kWord,        // keyword or unquoted name
  kQuotedName,  // "name"
  kString,      // '...', E'...', $tag$...$tag$
  kNumber,
  kParam,  // $1, $name
  kLParen,
  kRParen,
  kComma,
  kDot,
  kSemicolon,
  kOther,
};

struct Lexeme {
  LexKind kind;
  size_t begin;  // byte range in the text
  size_t end;
};

// Splits a text into lexemes, blanks and comments included, covering every byte. An
// unterminated quote or comment runs to the end of the text. Adds the bytes it looked at to
// `steps`.
class Lexer {
 public:
  Lexer(std::string_view text, uint64_t& steps) : s_(text), steps_(steps) {}
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // The next lexeme; false at the end of the text.
  bool Next(Lexeme& out);

 private:
  unsigned char At(size_t i) const {
    return i < s_.size() ? static_cast<unsigned char>(s_[i]) : 0;
  }
  size_t BlankLen(size_t i) const;
  bool IdentStart(size_t i) const;
  bool IdentCont(size_t i) const;
  bool TagByte(size_t i, bool first) const;
  LexKind Scan();
  void SkipQuoted(char quote, bool backslash);
  LexKind ScanDollar();
  void ScanNumber();
  void ScanDigits();

  std::string_view s_;
  uint64_t& steps_;
  size_t i_ = 0;
};

}  // namespace tamor::data::sql
