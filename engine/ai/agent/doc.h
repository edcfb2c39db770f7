// Research documents of an assistant session: the Markdown record of how a strategy was mined
// (hypothesis, data and screening, backtest, conclusion), kept per session and changed by the
// model in small patches rather than rewritten.
//
// A DocStore holds the documents of one session for one turn: the turn fills it from the
// session's saved state (Hydrate), the document tools work on it, and the turn saves Export
// back. The first document created is the current one, which a blank id names. Every
// operation holds the store's lock for its whole run and hands out copies, so the tool calls of
// one model reply may use the store at once and a batch of patches applies as one step.
//
// Headings are lines beginning with one to three "#" and a space; "####" lines and "#x" are
// plain text. A section runs from its heading to the next heading of the same or a higher
// level (a level-1 heading ends every section).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::ai::agent {

inline constexpr std::string_view kDefaultDocTitle = "挖掘过程";

// One research document. JSON keys in this order; "outline" left out when empty.
struct Doc {
  std::string id{};
  std::string title{};
  std::string body_md{};
  int64_t version = 0;                 // 1 when created, +1 for every change
  std::vector<std::string> outline{};  // heading titles in body order

  friend bool operator==(const Doc&, const Doc&) = default;
};
OJson ToJson(const Doc& d);
Status FromJson(const Json& j, Doc& out);

// One patch: a section replaced ("heading" with "replacement"), or one unique occurrence of
// "old" replaced by "new". A non-blank heading wins; "old" and "new" are then ignored.
struct DocEdit {
  std::string old_text{};  // "old"
  std::string new_text{};  // "new"
  std::string heading{};
  std::string replacement{};

  friend bool operator==(const DocEdit&, const DocEdit&) = default;
};
Status FromJson(const Json& j, DocEdit& out);

// What Apply hands back: the changed document and one label per patch, in patch order.
struct DocApplied {
  Doc doc;
  std::vector<std::string> changed;
};

class DocStore {
 public:
  DocStore() = default;
  DocStore(const DocStore&) = delete;
  DocStore& operator=(const DocStore&) = delete;

  // Replaces the content with the documents in the given order, skipping blank ids; a document
  // without an outline gets one from its body.
  void Hydrate(std::vector<Doc> docs);
  // The documents in creation order, outlines computed afresh.
  std::vector<Doc> Export() const;

  // One document per session: with a current document, that one comes back, its empty title
  // and empty body filled from the arguments; otherwise a new document with the body, or the
  // template when the body is blank. Title and body are trimmed; a blank title is "挖掘过程".
  Doc Create(std::string_view title, std::string_view body);
  // Replaces the body (unchanged) and, when the title is not blank, the title of the document
  // of that id (blank: the current one), raising its version; a missing document is made.
  Doc Write(std::string_view id, std::string_view title, std::string_view body);
  // The document of that id; blank: the current one.
  std::optional<Doc> Get(std::string_view id) const;
  // All patches or none: the first failing patch ends the call with its error and leaves the
  // document as it was; success raises the version once. Errors: "doc not found", "edits
  // required", "heading not found: <heading>", "old or heading required", "old text not
  // found", "old text matches <n> times, make it unique".
  Result<DocApplied> Apply(std::string_view id, const std::vector<DocEdit>& edits);

 private:
  // The document of the trimmed id, blank meaning the current one; null when missing.
  Doc* FindLocked(std::string_view id);
  Doc& AppendLocked(Doc d);

  mutable std::mutex mu_;
  std::map<std::string, Doc, std::less<>> docs_;
  std::vector<std::string> order_;
};

// The body of a new document titled title.
std::string DocTemplate(std::string_view title);

// The titles of the body's headings in order.
std::vector<std::string> DocOutline(std::string_view body);

// The section of the heading (leading "#" and blanks of the request ignored), from its heading
// line to its end, trimmed; nothing for a blank heading or one that matches no section.
std::optional<std::string> ReadSection(std::string_view body, std::string_view heading);

// The body with the section of the heading replaced; nothing when no section matches. The new
// heading line is the trimmed heading when it begins with "#", else "## " and the heading; a
// first replacement line that repeats the heading is dropped.
std::optional<std::string> ReplaceSection(std::string_view body, std::string_view heading,
                                          std::string_view replacement);

// Whether the text looks like a pasted conversation (speaker markers such as "用户：" and
// "助手：", "user:" with "assistant:", "问：" with "答：", or a transcript title).
bool LooksLikeChatDump(std::string_view text);

// The lines on the session's documents for the system prompt; "" for none.
std::string DocNote(const std::vector<Doc>& docs);

}  // namespace tamor::ai::agent
