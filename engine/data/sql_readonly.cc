#include "engine/data/sql_readonly.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "engine/common/gofmt.h"
#include "engine/data/sql_lexer.h"

namespace tamor::data {
namespace {

using Lex = sql::LexKind;
using sql::DecodeRune;
using sql::IsInvisibleNonAscii;
using sql::IsLatin1Letter;
using sql::IsUnicodeLetter;
using sql::IsUnicodeSpace;
using sql::Lexeme;
using sql::Lexer;
using sql::Rune;

constexpr std::array<std::string_view, 6> kMainTables = {
    "daily_bars",  "symbols", "markets", "daily_basic", "information_schema.tables",
    "information_schema.columns"};
constexpr std::array<std::string_view, 3> kMinuteTables = {
    "minute_bars", "information_schema.tables", "information_schema.columns"};
constexpr std::array<std::string_view, 3> kHourlyTables = {
    "hourly_bars", "information_schema.tables", "information_schema.columns"};

// Tested in this order; the first one found is the one reported.
constexpr std::array<std::string_view, 21> kMutatingKeywords = {
    "INSERT",  "UPDATE", "DELETE", "MERGE",  "CREATE", "DROP",   "ALTER",
    "TRUNCATE", "COPY",  "EXPORT", "IMPORT", "ATTACH", "DETACH", "INSTALL",
    "LOAD",    "PRAGMA", "VACUUM", "CHECKPOINT", "GRANT", "REVOKE", "CALL"};

constexpr std::array<std::string_view, 8> kFirstKeywords = {
    "SELECT", "WITH", "SHOW", "DESC", "DESCRIBE", "EXPLAIN", "SUMMARIZE", "FROM"};

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string AsciiLowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Trims Unicode white space from both ends, as a Go strings.TrimSpace would.
std::string_view TrimUnicodeSpace(std::string_view s, uint64_t& steps) {
  size_t begin = 0;
  while (begin < s.size()) {
    ++steps;
    const Rune r = DecodeRune(s, begin);
    if (!IsUnicodeSpace(r.cp)) break;
    begin += r.len;
  }
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    ++steps;
    const Rune r = DecodeRune(s, i);
    i += r.len;
    if (!IsUnicodeSpace(r.cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

bool IsAllUnicodeSpace(std::string_view s, uint64_t& steps) {
  for (size_t i = 0; i < s.size();) {
    ++steps;
    const Rune r = DecodeRune(s, i);
    if (!IsUnicodeSpace(r.cp)) return false;
    i += r.len;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Comments, statements, keywords

// Blanks and format characters outside ASCII, anywhere in the text, quoted parts and comments
// included: the database turns some of them into spaces before it parses, in a pass that
// knows neither comments nor escape strings, and reads others as parts of a name, so no scan
// of ours could be sure to split the text as the database does.
Status RejectInvisibleCharacters(std::string_view sql, uint64_t& steps) {
  for (size_t i = 0; i < sql.size();) {
    ++steps;
    if (static_cast<unsigned char>(sql[i]) < 0x80) {
      ++i;
      continue;
    }
    const Rune r = DecodeRune(sql, i);
    if (IsInvisibleNonAscii(r.cp)) {
      return Failf("character U+{:04X} is not allowed", static_cast<uint32_t>(r.cp));
    }
    i += r.len;
  }
  return Ok();
}

// To the database a string literal followed, across blanks or comments that hold a line break,
// by another one is a single literal ('a' <line break> 'b' is 'ab'), and the second part
// follows the first one's escapes (E'...'), which would move where the guard thinks quoted
// text ends. One literal may still span lines.
Status RejectContinuedStrings(std::string_view sql, uint64_t& steps) {
  Lexer lexer(sql, steps);
  Lexeme lx;
  bool after_string = false;
  bool line_break = false;
  while (lexer.Next(lx)) {
    switch (lx.kind) {
      case Lex::kBlank:
      case Lex::kLineComment:
      case Lex::kBlockComment:
        if (after_string && !line_break) {
          const std::string_view gap = sql.substr(lx.begin, lx.end - lx.begin);
          steps += gap.size();
          line_break = gap.find_first_of("\r\n") != std::string_view::npos;
        }
        break;
      case Lex::kString:
        if (after_string && line_break) {
          return Fail("a string literal continued after a line break is not allowed");
        }
        after_string = true;
        line_break = false;
        break;
      default:
        after_string = false;
        line_break = false;
        break;
    }
  }
  return Ok();
}

std::string StripComments(std::string_view sql, uint64_t& steps) {
  std::string out;
  out.reserve(sql.size());
  Lexer lexer(sql, steps);
  Lexeme lx;
  while (lexer.Next(lx)) {
    if (lx.kind == Lex::kLineComment) continue;
    if (lx.kind == Lex::kBlockComment) {
      out.push_back(' ');
      continue;
    }
    out.append(sql.substr(lx.begin, lx.end - lx.begin));
  }
  return out;
}

Status RejectMultiStatement(std::string_view sql, uint64_t& steps) {
  Lexer lexer(sql, steps);
  Lexeme lx;
  while (lexer.Next(lx)) {
    if (lx.kind != Lex::kSemicolon) continue;
    if (!IsAllUnicodeSpace(sql.substr(lx.end), steps)) {
      return Fail("only one SQL statement is allowed");
    }
    return Ok();
  }
  return Ok();
}

bool HasKeyword(std::string_view upper, std::string_view keyword, uint64_t& steps) {
  if (keyword.empty()) return false;
  size_t from = 0;
  while (from + keyword.size() <= upper.size()) {
    ++steps;
    const size_t at = upper.find(keyword, from);
    steps += (at == std::string_view::npos ? upper.size() : at) - from;
    if (at == std::string_view::npos) return false;
    const size_t end = at + keyword.size();
    const bool before_ok =
        at == 0 || isSQLWordBoundary(static_cast<unsigned char>(upper[at - 1]));
    const bool after_ok =
        end == upper.size() || isSQLWordBoundary(static_cast<unsigned char>(upper[end]));
    if (before_ok && after_ok) return true;
    from = end;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Table references

struct Refusal {
  size_t offset = std::string_view::npos;  // where the refused name starts in the text
  std::string name;
};

bool ComponentsMatch(const std::vector<std::string>& parts, std::string_view allowed) {
  size_t pos = 0;
  for (size_t k = 0; k < parts.size(); ++k) {
    const size_t dot = allowed.find('.', pos);
    const std::string_view piece =
        allowed.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (piece != parts[k]) return false;
    if (dot == std::string_view::npos) return k + 1 == parts.size();
    pos = dot + 1;
  }
  return false;
}

// The text's tokens (blanks and comments dropped) and the pairing of their parentheses.
class TokenView {
 public:
  TokenView(std::string_view text, uint64_t& steps) : text_(text), steps_(steps) {
    Lexer lexer(text, steps);
    Lexeme lx;
    while (lexer.Next(lx)) {
      if (lx.kind == Lex::kBlank || lx.kind == Lex::kLineComment ||
          lx.kind == Lex::kBlockComment) {
        continue;
      }
      toks_.push_back(lx);
    }
    const size_t n = toks_.size();
    match_.assign(n, n);
    scope_end_.assign(n, n);
    std::vector<size_t> open;
    for (size_t k = 0; k < n; ++k) {
      ++steps_;
      if (toks_[k].kind == Lex::kLParen) {
        open.push_back(k);
      } else if (toks_[k].kind == Lex::kRParen && !open.empty()) {
        match_[open.back()] = k;
        open.pop_back();
      }
    }
    open.clear();
    for (size_t k = 0; k < n; ++k) {
      ++steps_;
      if (!open.empty()) scope_end_[k] = match_[open.back()];
      if (toks_[k].kind == Lex::kLParen) {
        open.push_back(k);
      } else if (toks_[k].kind == Lex::kRParen && !open.empty()) {
        open.pop_back();
      }
    }
  }

  size_t size() const { return toks_.size(); }
  Lex Kind(size_t k) const { return k < toks_.size() ? toks_[k].kind : Lex::kOther; }
  bool Is(size_t k, Lex kind) const { return k < toks_.size() && toks_[k].kind == kind; }
  bool IsWord(size_t k, std::string_view word) const {
    return Is(k, Lex::kWord) && EqualsFold(Text(k), word);
  }
  bool IsName(size_t k) const { return Is(k, Lex::kWord) || Is(k, Lex::kQuotedName); }
  std::string_view Text(size_t k) const {
    return text_.substr(toks_[k].begin, toks_[k].end - toks_[k].begin);
  }
  size_t Offset(size_t k) const { return toks_[k].begin; }
  // Index of the ')' closing the '(' at k, or size() when it is never closed.
  size_t Match(size_t k) const { return match_[k]; }
  // Index of the ')' that closes the parentheses around k, or size() at the top level.
  size_t ScopeEnd(size_t k) const { return scope_end_[k]; }

  // A name token as the database compares it: unquoted words and quoted names alike
  // lower-cased, a quoted name without its quotes and with doubled quotes made single.
  std::string NameOf(size_t k) const {
    const std::string_view t = Text(k);
    if (toks_[k].kind != Lex::kQuotedName) return AsciiLowered(t);
    std::string out;
    for (size_t i = 1; i < t.size(); ++i) {
      if (t[i] == '"') {
        if (i + 1 < t.size() && t[i + 1] == '"') {
          out.push_back('"');
          ++i;
          continue;
        }
        break;
      }
      out.push_back(AsciiLower(t[i]));
    }
    return out;
  }

 private:
  std::string_view text_;
  uint64_t& steps_;
  std::vector<Lexeme> toks_;
  std::vector<size_t> match_;
  std::vector<size_t> scope_end_;
};

// Where each common table expression's name may be used: from the ')' that closes its body to
// the end of the parentheses that hold its WITH clause. A recursive one also sees itself in
// the recursive term of its body, the part after the body's last top-level UNION.
class CteScopes {
 public:
  CteScopes(const TokenView& t, uint64_t& steps) : t_(t), steps_(steps) {
    for (size_t k = 0; k < t.size(); ++k) {
      ++steps_;
      if (t.IsWord(k, "with")) ParseWithList(k);
    }
    std::sort(events_.begin(), events_.end(),
              [](const Event& a, const Event& b) { return a.at < b.at; });
    active_.assign(ids_.size(), 0);
  }

  // Every declared name, wherever it is in scope.
  bool Declared(const std::string& name) const { return ids_.contains(name); }

  // Whether `name` is a common table expression in scope at token k. Calls must come with
  // non-decreasing k.
  bool Visible(const std::string& name, size_t k) {
    while (next_ < events_.size() && events_[next_].at <= k) {
      active_[events_[next_].id] += events_[next_].delta;
      ++next_;
    }
    const auto it = ids_.find(name);
    return it != ids_.end() && active_[it->second] > 0;
  }

 private:
  struct Event {
    size_t at;
    size_t id;
    int delta;
  };

  void AddRange(const std::string& name, size_t from, size_t to) {
    if (from >= to) return;
    const auto [it, fresh] = ids_.emplace(name, ids_.size());
    events_.push_back({from, it->second, +1});
    events_.push_back({to, it->second, -1});
  }

  // WITH [RECURSIVE] name [(columns)] AS [NOT] [MATERIALIZED] (body) [, ...]
  void ParseWithList(size_t with) {
    const size_t n = t_.size();
    const size_t scope_end = t_.ScopeEnd(with);
    size_t j = with + 1;
    const bool recursive = t_.IsWord(j, "recursive");
    if (recursive) ++j;
    while (t_.IsName(j)) {
      ++steps_;
      const size_t name_at = j;
      size_t h = j + 1;
      if (t_.Is(h, Lex::kLParen)) h = t_.Match(h) + 1;
      if (!t_.IsWord(h, "as")) return;
      ++h;
      if (t_.IsWord(h, "not")) ++h;
      if (t_.IsWord(h, "materialized")) ++h;
      if (!t_.Is(h, Lex::kLParen)) return;
      const size_t body_close = t_.Match(h);
      const std::string name = t_.NameOf(name_at);
      AddRange(name, body_close, scope_end);
      if (recursive) {
        if (size_t u = RecursiveTermStart(h, body_close); u < body_close) {
          AddRange(name, u, body_close);
        }
      }
      if (body_close >= n || !t_.Is(body_close + 1, Lex::kComma)) return;
      j = body_close + 2;
    }
  }

  // The last UNION [ALL|DISTINCT] at the top level of the body, when the body's outermost set
  // operation is that UNION; else size(). Nested parentheses are stepped over, so every token
  // is looked at by the innermost body only.
  size_t RecursiveTermStart(size_t open, size_t close) {
    size_t last = t_.size();
    bool is_union = false;
    for (size_t k = open + 1; k < close;) {
      ++steps_;
      if (t_.Is(k, Lex::kLParen)) {
        k = t_.Match(k) + 1;
        continue;
      }
      if (t_.IsWord(k, "union")) {
        size_t b = k + 1;
        if (t_.IsWord(b, "all") || t_.IsWord(b, "distinct")) ++b;
        last = k;
        is_union = !t_.IsWord(b, "by");  // UNION BY NAME does not recurse
      } else if (t_.IsWord(k, "except") || t_.IsWord(k, "minus")) {
        last = k;
        is_union = false;
      }
      ++k;
    }
    return is_union ? last : t_.size();
  }

  const TokenView& t_;
  uint64_t& steps_;
  std::unordered_map<std::string, size_t> ids_;
  std::vector<Event> events_;
  std::vector<int> active_;
  size_t next_ = 0;
};

// What the next token is expected to name, when it names something read.
enum class Expect : uint8_t {
  kNone,
  kFromItem,    // after FROM, JOIN, LATERAL or a ',' of a FROM list
  kParenStart,  // first token inside a '(' that stands for a FROM item
  kTable,       // after TABLE
  kPivot,       // after PIVOT, UNPIVOT
  kDescribe,    // after SUMMARIZE, DESCRIBE, DESC
  kShow,        // after SHOW
};

bool IsAnyWord(const TokenView& t, size_t k, std::span<const std::string_view> words) {
  for (std::string_view w : words) {
    if (t.IsWord(k, w)) return true;
  }
  return false;
}

// Words that begin a query of their own inside parentheses or after DESCRIBE and the like.
// In a plain FROM item they are names: the database reads a table called "explain" or
// "values" there.
bool StartsQuery(const TokenView& t, size_t k) {
  static constexpr std::string_view kWords[] = {
      "select", "with", "from", "table", "pivot", "unpivot", "pivot_wider", "pivot_longer",
      "summarize", "describe", "desc", "show"};
  return IsAnyWord(t, k, kWords) || (t.IsWord(k, "values") && t.Is(k + 1, Lex::kLParen));
}

// Words after which a ',' no longer separates FROM items. Right before a ',' the word is an
// alias and does not end the list.
bool EndsFromClause(const TokenView& t, size_t k) {
  static constexpr std::string_view kWords[] = {
      "where", "group", "having", "window", "qualify", "order", "limit", "offset", "union",
      "except", "intersect", "select", "fetch", "returning"};
  return IsAnyWord(t, k, kWords) && !t.Is(k + 1, Lex::kComma);
}

// Walks the tokens and checks every place that names something to read: the items of FROM
// lists and joins (in parenthesised joins too), and the names after TABLE, PIVOT/UNPIVOT,
// SUMMARIZE/DESCRIBE and, at the start of a statement, DESC and SHOW.
class ReferenceWalk {
 public:
  ReferenceWalk(const TokenView& t, CteScopes& ctes, std::span<const std::string_view> allowed,
                uint64_t& steps)
      : t_(t), ctes_(ctes), allowed_(allowed), steps_(steps) {}

  // The first refusal, or one with no offset when every reference may be read.
  Refusal Run() {
    std::vector<Frame> frames(1);
    for (size_t k = 0; k < t_.size(); ++k) {
      ++steps_;
      Frame& f = frames.back();
      bool at_start = f.at_start;
      f.at_start = false;
      if (f.expect != Expect::kNone) {
        const Expect e = f.expect;
        f.expect = Expect::kNone;
        if (t_.Is(k, Lex::kString)) return {t_.Offset(k), std::string(t_.Text(k))};
        if (t_.IsName(k)) {
          decided_.push_back(t_.Offset(k));
          if (e == Expect::kFromItem && t_.IsWord(k, "lateral")) {
            f.expect = e;
            continue;
          }
          if (e == Expect::kShow && (t_.IsWord(k, "tables") || t_.IsWord(k, "all") ||
                                     t_.IsWord(k, "databases"))) {
            continue;  // SHOW TABLES, SHOW ALL TABLES, SHOW DATABASES list names only
          }
          const bool keyword =
              e == Expect::kFromItem
                  ? t_.IsWord(k, "values") && t_.Is(k + 1, Lex::kLParen)
                  : (e == Expect::kParenStart || e == Expect::kDescribe ||
                     e == Expect::kShow) &&
                        StartsQuery(t_, k);
          if (!keyword) {
            size_t end = k;
            if (Refusal r = CheckName(k, end); r.offset != std::string_view::npos) return r;
            if (e == Expect::kFromItem || e == Expect::kParenStart) f.in_from = true;
            k = end - 1;
            continue;
          }
          at_start = true;  // the keyword begins a query: read it as such below
        } else if (t_.Is(k, Lex::kLParen) &&
                   (e == Expect::kFromItem || e == Expect::kParenStart)) {
          // A subquery or a parenthesised join: its first token may be a table.
          frames.push_back(Frame{.in_from = false, .expect = Expect::kParenStart});
          continue;
        }
      }
      switch (t_.Kind(k)) {
        case Lex::kLParen:
          frames.push_back(Frame{});
          continue;
        case Lex::kRParen:
          if (frames.size() > 1) frames.pop_back();
          continue;
        case Lex::kComma:
          if (f.in_from) f.expect = Expect::kFromItem;
          continue;
        case Lex::kSemicolon:
          f = Frame{};
          continue;
        case Lex::kWord:
          break;
        default:
          continue;
      }
      // After a dot or AS a keyword is a column name or an alias (t.from, AS table).
      if (t_.Is(k - 1, Lex::kDot) || t_.IsWord(k - 1, "as")) continue;
      if (t_.IsWord(k, "from") || t_.IsWord(k, "join")) {
        f.in_from = true;
        f.expect = Expect::kFromItem;
      } else if (t_.IsWord(k, "table")) {
        f.expect = Expect::kTable;
      } else if (t_.IsWord(k, "pivot") || t_.IsWord(k, "unpivot") ||
                 t_.IsWord(k, "pivot_wider") || t_.IsWord(k, "pivot_longer")) {
        f.expect = Expect::kPivot;
      } else if (t_.IsWord(k, "summarize") || t_.IsWord(k, "describe")) {
        f.expect = Expect::kDescribe;
      } else if (at_start && t_.IsWord(k, "desc")) {
        f.expect = Expect::kDescribe;
      } else if (at_start && t_.IsWord(k, "show")) {
        f.expect = Expect::kShow;
      } else if (t_.IsWord(k, "explain") || t_.IsWord(k, "analyze")) {
        f.at_start = at_start;
      } else if (EndsFromClause(t_, k)) {
        f.in_from = false;
      }
    }
    return {};
  }

  // Where the walk looked at a word in a reference position and decided what it is (a name it
  // checked, or a keyword such as LATERAL), in increasing order.
  const std::vector<size_t>& Decided() const { return decided_; }

 private:
  struct Frame {
    bool in_from = false;  // inside a FROM list, where a ',' starts the next item
    Expect expect = Expect::kNone;
    bool at_start = true;  // at the first token of a statement or of parentheses
  };

  // The dotted name starting at k; `end` is set to the token after it. A name followed by '('
  // is a table function and is refused; a plain name must be a common table expression in
  // scope or an allowed table.
  Refusal CheckName(size_t k, size_t& end) {
    std::vector<std::string> parts;
    std::string shown;
    size_t j = k;
    while (true) {
      ++steps_;
      std::string part = t_.NameOf(j);
      if (!shown.empty()) shown.push_back('.');
      if (t_.Is(j, Lex::kQuotedName) && part.find('.') != std::string::npos) {
        shown += "\"" + part + "\"";  // one name with a dot in it, not two names
      } else {
        shown += part;
      }
      parts.push_back(std::move(part));
      if (t_.Is(j + 1, Lex::kDot) && t_.IsName(j + 2)) {
        j += 2;
        continue;
      }
      break;
    }
    end = j + 1;
    if (t_.Is(end, Lex::kLParen)) return {t_.Offset(k), shown + "(...)"};
    if (parts.size() == 1 && ctes_.Visible(parts[0], k)) return {};
    for (std::string_view a : allowed_) {
      if (ComponentsMatch(parts, a)) return {};
    }
    return {t_.Offset(k), shown};
  }

  const TokenView& t_;
  CteScopes& ctes_;
  std::span<const std::string_view> allowed_;
  uint64_t& steps_;
  std::vector<size_t> decided_;
};

// The plain pattern over the whole text, quoted text included: FROM or JOIN (also ending a
// longer word), blanks, then an identifier or a double-quoted identifier, optionally "." and a
// second one. Matches go left to right without overlapping. Names declared by any WITH count.
// It catches the mentions the token walk does not see (inside quoted text, or FROM ending a
// longer word); where the walk already decided on the same word, the walk's answer stands, so a
// name split by blanks around its dot or a JOIN LATERAL is not taken for a table.
Refusal PatternReferences(std::string_view s, const CteScopes& ctes,
                          std::span<const std::string_view> allowed,
                          const std::vector<size_t>& decided, uint64_t& steps) {
  auto is_blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  };
  auto ident_end = [&](size_t i) -> size_t {  // end of an identifier at i, or i when none
    if (i >= s.size() || !(IsAsciiLetter(s[i]) || s[i] == '_')) return i;
    ++i;
    while (i < s.size() && (IsAsciiLetter(s[i]) || IsDigit(s[i]) || s[i] == '_')) ++i, ++steps;
    return i;
  };
  auto part_end = [&](size_t i) -> size_t {  // end of a plain or quoted identifier, or i
    if (i < s.size() && s[i] == '"') {
      const size_t e = ident_end(i + 1);
      return (e > i + 1 && e < s.size() && s[e] == '"') ? e + 1 : i;
    }
    return ident_end(i);
  };
  size_t i = 0;
  while (i + 4 <= s.size()) {
    ++steps;
    const std::string_view w = s.substr(i, 4);
    if (!EqualsFold(w, "from") && !EqualsFold(w, "join")) {
      ++i;
      continue;
    }
    size_t j = i + 4;
    while (j < s.size() && is_blank(s[j])) ++j, ++steps;
    size_t end = j > i + 4 ? part_end(j) : j;
    if (end == j) {
      ++i;
      continue;
    }
    if (end < s.size() && s[end] == '.') {
      if (size_t e2 = part_end(end + 1); e2 > end + 1) end = e2;
    }
    std::string name;
    for (char c : s.substr(j, end - j)) {
      if (c != '"') name.push_back(AsciiLower(c));
    }
    ++steps;
    if (!ctes.Declared(name) &&
        std::find(allowed.begin(), allowed.end(), name) == allowed.end() &&
        !std::binary_search(decided.begin(), decided.end(), j)) {
      return {j, name};
    }
    i = end;
  }
  return {};
}

Status CheckTableReferences(std::string_view stripped, std::string_view db, uint64_t& steps) {
  const std::span<const std::string_view> allowed = ReadOnlyAllowedTables(db);
  const TokenView tokens(stripped, steps);
  CteScopes ctes(tokens, steps);
  ReferenceWalk walk(tokens, ctes, allowed, steps);
  const Refusal by_walk = walk.Run();
  const Refusal by_pattern = PatternReferences(stripped, ctes, allowed, walk.Decided(), steps);
  // The walk reads the tokens, so at the same place its name is the more precise one.
  const Refusal& first = by_walk.offset <= by_pattern.offset ? by_walk : by_pattern;
  if (first.offset == std::string_view::npos) return Ok();
  return Failf("table {} is not allowed on {}", Quote(first.name), db);
}

Status Validate(std::string_view db, std::string_view sql, uint64_t& steps) {
  const std::string_view trimmed = TrimUnicodeSpace(sql, steps);
  if (trimmed.empty()) return Fail("sql is empty");
  if (trimmed.size() > kMaxReadOnlySQLBytes) {
    return Failf("sql too long (max {} bytes)", kMaxReadOnlySQLBytes);
  }
  const std::string normalized = NormalizeReadOnlyDB(db);
  if (normalized.empty()) return Failf("unknown db {} (use main|minute|hourly)", Quote(db));
  TAMOR_TRY(RejectInvisibleCharacters(trimmed, steps));
  TAMOR_TRY(RejectContinuedStrings(trimmed, steps));

  const std::string text = StripComments(trimmed, steps);
  TAMOR_TRY(RejectMultiStatement(text, steps));

  const std::string first = firstSQLKeyword(text);
  steps += first.size() + 1;
  if (std::find(kFirstKeywords.begin(), kFirstKeywords.end(), first) == kFirstKeywords.end()) {
    return Fail("only read-only SELECT/WITH queries are allowed");
  }

  std::string upper(text);
  for (char& c : upper) c = AsciiUpper(c);
  steps += upper.size();
  for (std::string_view kw : kMutatingKeywords) {
    if (HasKeyword(upper, kw, steps)) return Failf("mutating keyword {} is not allowed", kw);
  }
  if (first != "SELECT" && first != "WITH" && HasKeyword(upper, "SET", steps)) {
    return Fail("mutating keyword SET is not allowed");
  }
  // EXPLAIN ANALYZE runs the statement it explains (ANALYSE is the grammar's other spelling).
  if (HasKeyword(upper, "EXPLAIN", steps) &&
      (HasKeyword(upper, "ANALYZE", steps) || HasKeyword(upper, "ANALYSE", steps))) {
    return Fail("EXPLAIN ANALYZE is not allowed");
  }
  return CheckTableReferences(text, normalized, steps);
}

}  // namespace

std::string NormalizeReadOnlyDB(std::string_view db) {
  uint64_t steps = 0;
  const std::string name = AsciiLowered(TrimUnicodeSpace(db, steps));
  if (name.empty() || name == "main" || name == "daily") return "main";
  if (name == "min" || name == "minute") return "minute";
  if (name == "hour" || name == "hourly") return "hourly";
  return "";
}

std::span<const std::string_view> ReadOnlyAllowedTables(std::string_view normalized_db) {
  if (normalized_db == "main") return kMainTables;
  if (normalized_db == "minute") return kMinuteTables;
  if (normalized_db == "hourly") return kHourlyTables;
  return {};
}

Status ValidateReadOnlySQL(std::string_view db, std::string_view sql) {
  return ValidateReadOnlySQL(db, sql, nullptr);
}

Status ValidateReadOnlySQL(std::string_view db, std::string_view sql, uint64_t* steps) {
  uint64_t counted = 0;
  Status st = Validate(db, sql, counted);
  if (steps != nullptr) *steps += counted;
  return st;
}

std::string stripSQLComments(std::string_view sql) {
  uint64_t steps = 0;
  return StripComments(sql, steps);
}

Status rejectMultiStatement(std::string_view sql) {
  uint64_t steps = 0;
  return RejectMultiStatement(sql, steps);
}

std::string firstSQLKeyword(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size()) {
    const Rune r = DecodeRune(sql, i);
    if (!IsUnicodeSpace(r.cp)) break;
    i += r.len;
  }
  std::string word;
  while (i < sql.size()) {
    const Rune r = DecodeRune(sql, i);
    if (r.cp != '_' && !IsUnicodeLetter(r.cp)) break;
    if (r.cp < 0x80) {
      word.push_back(AsciiUpper(static_cast<char>(r.cp)));
    } else {
      word.append(sql.substr(i, r.len));
    }
    i += r.len;
  }
  return word;
}

bool hasSQLKeyword(std::string_view upper_sql, std::string_view keyword) {
  uint64_t steps = 0;
  return HasKeyword(upper_sql, keyword, steps);
}

bool isSQLWordBoundary(char32_t c) {
  if (c < 0x80) {
    const auto b = static_cast<unsigned char>(c);
    return !(IsAsciiLetter(b) || IsDigit(b) || b == '_');
  }
  if (c < 0x100) return !IsLatin1Letter(c);
  return !IsUnicodeLetter(c);
}

}  // namespace tamor::data
