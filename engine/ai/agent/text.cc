#include "engine/ai/agent/text.h"

#include "engine/data/sql_lexer.h"

namespace tamor::ai::agent {

namespace {

// Byte offset just past the first n code points, or npos when the text has no more than n.
size_t PrefixEnd(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n; ++k) {
    if (i >= s.size()) return std::string_view::npos;
    i += data::sql::DecodeRune(s, i).len;
  }
  return i >= s.size() ? std::string_view::npos : i;
}

}  // namespace

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += data::sql::DecodeRune(s, i).len) ++n;
  return n;
}

std::string CutRunes(std::string_view s, size_t n) {
  const size_t end = PrefixEnd(s, n);
  if (end == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, end));
  out += kEllipsis;
  return out;
}

}  // namespace tamor::ai::agent
