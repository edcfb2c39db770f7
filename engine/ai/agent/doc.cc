/*
 * Keeps the agent's markdown documents in memory and edits them by section or by a unique piece of
 * text. Parsing helpers split a body into lines and recognise "#" to "###" headings followed by a
 * space. A section runs from its heading to the next heading of the same or higher level, and
 * ReadSection and ReplaceSection build on that. DocStore guards its map and insertion order with
 * mu_: public methods take the lock and use the Locked helpers, an empty id means the first
 * document, and each write bumps the version and recomputes the outline. LooksLikeChatDump and
 * DocNote check and describe text for the model.
 */
#include "engine/ai/agent/doc.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "engine/ai/agent/text.h"
#include "engine/common/strings.h"
#include "engine/common/uuid.h"

namespace tamor::ai::agent {


// ---- Records ----------------------------------------------------------------------------------

OJson ToJson(const Doc& d) {
  OJson j = OJson::object();
  j["id"] = d.id;
  j["title"] = d.title;
  j["body_md"] = d.body_md;
  j["version"] = d.version;
  // The outline is left out when it is empty.
  PutOmitEmpty(j, "outline", d.outline);
  return j;
}

Status FromJson(const Json& j, Doc& out) {
  // Decodes into a local and assigns only on success, so out is untouched on failure.
  Doc d;
  ObjectReader r(j, "Doc");
  r("id", d.id)("title", d.title)("body_md", d.body_md)("version", d.version)("outline", d.outline);
  TAMOR_TRY(r.status());
  out = std::move(d);
  return Ok();
}

Status FromJson(const Json& j, DocEdit& out) {
  DocEdit e;
  ObjectReader r(j, "DocEdit");
  // The JSON keys "old" and "new" fill old_text and new_text.
  r("old", e.old_text)("new", e.new_text)("heading", e.heading)("replacement", e.replacement);
  TAMOR_TRY(r.status());
  out = std::move(e);
  return Ok();
}

// ---- Headings and sections --------------------------------------------------------------------

namespace {

struct Heading {
  int level = 0;
  std::string_view title;
};

// Always yields at least one line; "a\n" gives "a" and "", and Join turns these back into "a\n".
std::vector<std::string_view> SplitLines(std::string_view body) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = body.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(body.substr(start));
      return lines;
    }
    lines.push_back(body.substr(start, nl - start));
    start = nl + 1;
  }
}

// "## 回测" gives level 2 with the title 回测. "#x", "####x" and a lone "#" are not headings, and a
// trailing \r from CRLF text is ignored.
std::optional<Heading> ParseHeading(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes < 1 || hashes > 3 || hashes >= line.size() || line[hashes] != ' ') return std::nullopt;
  return Heading{static_cast<int>(hashes), TrimSpace(line.substr(hashes))};
}

// The request without its leading "#" and surrounding blanks.
std::string_view SectionTarget(std::string_view heading) {
  // "  ## 回测 " gives "回测", so a request matches with or without its hashes.
  std::string_view t = TrimSpace(heading);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  return TrimSpace(t);
}

struct Span {
  size_t begin = 0;  // the heading line
  size_t end = 0;    // one past the section's last line
};

// Only the first heading with exactly that title counts. Its section ends before the next heading
// with the same or fewer hashes, so in "## A", "### B", "## C" the section A covers A and B.
std::optional<Span> FindSection(const std::vector<std::string_view>& lines, std::string_view target) {
  if (target.empty()) return std::nullopt;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto h = ParseHeading(lines[i]);
    if (!h || h->title != target) continue;
    size_t end = i + 1;
    for (; end < lines.size(); ++end) {
      auto next = ParseHeading(lines[end]);
      if (next && next->level <= h->level) break;
    }
    return Span{i, end};
  }
  return std::nullopt;
}

// Joins lines[from, to) with "\n" and adds no trailing newline.
std::string Join(const std::vector<std::string_view>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string_view TrimLineFeeds(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// sub must be non-empty, as Apply ensures, because the search advances by its size. Matches do not
// overlap, so "aa" in "aaa" counts once.
size_t CountOccurrences(std::string_view s, std::string_view sub) {
  size_t n = 0;
  for (size_t at = s.find(sub); at != std::string_view::npos; at = s.find(sub, at + sub.size())) ++n;
  return n;
}

}  // namespace

std::string DocTemplate(std::string_view title) {
  return fmt::format("# {}\n\n## 假设\n\n## 数据与筛选\n\n## 回测\n\n## 结论\n", title);
}

// Titles of all level 1 to 3 headings, in body order.
std::vector<std::string> DocOutline(std::string_view body) {
  std::vector<std::string> out;
  for (std::string_view line : SplitLines(body)) {
    if (auto h = ParseHeading(line)) out.emplace_back(h->title);
  }
  return out;
}

std::optional<std::string> ReadSection(std::string_view body, std::string_view heading) {
  const auto lines = SplitLines(body);
  auto span = FindSection(lines, SectionTarget(heading));
  if (!span) return std::nullopt;
  // The text includes the heading line itself and is trimmed.
  return std::string(TrimSpace(Join(lines, span->begin, span->end)));
}

std::optional<std::string> ReplaceSection(std::string_view body, std::string_view heading,
                                          std::string_view replacement) {
  const auto lines = SplitLines(body);
  const std::string_view target = SectionTarget(heading);
  auto span = FindSection(lines, target);
  if (!span) return std::nullopt;

  const std::string_view trimmed = TrimSpace(heading);
  // A request with "#" keeps its own level, and a bare title becomes level 2: "回测" gives "## 回测".
  // The section's old heading level is not carried over.
  const std::string heading_line = trimmed.starts_with('#') ? std::string(trimmed) : "## " + std::string(trimmed);

  // The model often repeats the heading as the replacement's first line; it must not appear twice.
  std::string_view rep = TrimLineFeeds(replacement);
  if (!rep.empty()) {
    const size_t nl = rep.find('\n');
    const std::string_view first = TrimSpace(rep.substr(0, nl));
    auto h = ParseHeading(first);
    // The first line counts as a repeat if it is a heading of any level with the target title, or
    // is exactly the title text.
    if ((h && h->title == target) || first == target) {
      rep = nl == std::string_view::npos ? std::string_view{} : TrimSpace(rep.substr(nl + 1));
    }
  }

  // The new body is the lines before the section, the heading, the replacement lines, then the
  // lines after it. All views point into body, replacement or heading_line, which stay alive until
  // Join.
  std::vector<std::string_view> out(lines.begin(), lines.begin() + static_cast<ptrdiff_t>(span->begin));
  out.push_back(heading_line);
  if (!rep.empty()) {
    for (std::string_view l : SplitLines(rep)) out.push_back(l);
  }
  out.insert(out.end(), lines.begin() + static_cast<ptrdiff_t>(span->end), lines.end());
  std::string text = Join(out, 0, out.size());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  text += '\n';
  return text;
}

// ---- Store ------------------------------------------------------------------------------------

Doc* DocStore::FindLocked(std::string_view id) {
  // mu_ must be held. A blank id resolves to the document inserted first.
  std::string_view key = TrimSpace(id);
  if (key.empty()) {
    if (order_.empty()) return nullptr;
    key = order_.front();
  }
  auto it = docs_.find(key);
  return it == docs_.end() ? nullptr : &it->second;
}

// Keys are trimmed but the stored id is kept as given. Reusing a key replaces the document in
// place and keeps its position, so order_ holds each key once.
Doc& DocStore::AppendLocked(Doc d) {
  std::string key(TrimSpace(d.id));
  auto [it, fresh] = docs_.insert_or_assign(key, std::move(d));
  if (fresh) order_.push_back(std::move(key));
  return it->second;
}

// Replaces all contents. Blank ids are skipped, a missing outline is rebuilt, and for a duplicate
// id the later document wins at the earlier position.
void DocStore::Hydrate(std::vector<Doc> docs) {
  std::lock_guard lk(mu_);
  docs_.clear();
  order_.clear();
  for (Doc& d : docs) {
    if (TrimSpace(d.id).empty()) continue;
    if (d.outline.empty()) d.outline = DocOutline(d.body_md);
    AppendLocked(std::move(d));
  }
}

std::vector<Doc> DocStore::Export() const {
  std::lock_guard lk(mu_);
  std::vector<Doc> out;
  out.reserve(order_.size());
  for (const std::string& id : order_) {
    // Every key in order_ is in docs_, because only AppendLocked adds to either. The outline is
    // rebuilt so an export is never stale.
    Doc d = docs_.find(id)->second;
    d.outline = DocOutline(d.body_md);
    out.push_back(std::move(d));
  }
  return out;
}

// While any document exists, Create makes no second one. It fills only an empty title or body of
// the first document, and bumps the version only when a body is set.
Doc DocStore::Create(std::string_view title, std::string_view body) {
  std::string t(TrimSpace(title));
  if (t.empty()) t = kDefaultDocTitle;
  const std::string_view b = TrimSpace(body);
  std::lock_guard lk(mu_);
  if (Doc* cur = FindLocked({})) {
    if (cur->title.empty()) cur->title = t;
    if (cur->body_md.empty() && !b.empty()) {
      cur->body_md = b;
      ++cur->version;
    }
    cur->outline = DocOutline(cur->body_md);
    return *cur;
  }
  // With a blank body a new document starts from the template.
  Doc d{.id = NewUUID(), .title = t, .body_md = b.empty() ? DocTemplate(t) : std::string(b), .version = 1};
  d.outline = DocOutline(d.body_md);
  return AppendLocked(std::move(d));
}

// Replaces the whole body without trimming, unlike Create; a blank title keeps the current one.
Doc DocStore::Write(std::string_view id, std::string_view title, std::string_view body) {
  const std::string_view t = TrimSpace(title);
  std::lock_guard lk(mu_);
  if (Doc* cur = FindLocked(id)) {
    if (!t.empty()) cur->title = t;
    cur->body_md = body;
    ++cur->version;
    cur->outline = DocOutline(cur->body_md);
    return *cur;
  }
  // An unknown non-blank id creates a document under that id instead of failing.
  std::string key(TrimSpace(id));
  Doc d{.id = key.empty() ? NewUUID() : std::move(key),
        .title = t.empty() ? std::string(kDefaultDocTitle) : std::string(t),
        .body_md = std::string(body),
        .version = 1};
  d.outline = DocOutline(d.body_md);
  return AppendLocked(std::move(d));
}

std::optional<Doc> DocStore::Get(std::string_view id) const {
  std::lock_guard lk(mu_);
  // FindLocked does not change the store; it is shared with the writers.
  if (const Doc* d = const_cast<DocStore*>(this)->FindLocked(id)) return *d;
  return std::nullopt;
}

Result<DocApplied> DocStore::Apply(std::string_view id, const std::vector<DocEdit>& edits) {
  std::lock_guard lk(mu_);
  Doc* doc = FindLocked(id);
  if (!doc) return Fail("doc not found");
  if (edits.empty()) return Fail("edits required");

  // Edits run on a copy and any failure returns before it is stored, so the edits all apply or the
  // document is unchanged; the version rises once per call.
  std::string body = doc->body_md;
  std::vector<std::string> labels;
  labels.reserve(edits.size());
  for (const DocEdit& e : edits) {
    const std::string_view heading = TrimSpace(e.heading);
    // A heading takes precedence, and old and new are then ignored.
    if (!heading.empty()) {
      auto replaced = ReplaceSection(body, heading, e.replacement);
      if (!replaced) return Failf("heading not found: {}", heading);
      body = std::move(*replaced);
      labels.emplace_back(heading);
      continue;
    }
    if (e.old_text.empty()) return Fail("old or heading required");
    const size_t n = CountOccurrences(body, e.old_text);
    if (n == 0) return Fail("old text not found");
    // Ambiguous text is refused with its count instead of replacing the first match.
    if (n > 1) return Failf("old text matches {} times, make it unique", n);
    body.replace(body.find(e.old_text), e.old_text.size(), e.new_text);
    // The label is the old text cut to 24 code points.
    labels.push_back(CutRunes(e.old_text, 24));
  }
  doc->body_md = std::move(body);
  ++doc->version;
  doc->outline = DocOutline(doc->body_md);
  return DocApplied{*doc, std::move(labels)};
}

// ---- Guards and notes -------------------------------------------------------------------------

bool LooksLikeChatDump(std::string_view text) {
  // It is true for two different markers, for an English "user:"/"assistant:" pair, or for "问："
  // with "答：". It is also true for one of the three record words on its own. A single speaker
  // marker such as "用户：" alone gives false.
  const std::string_view t = TrimSpace(text);
  if (t.empty()) return false;
  static constexpr std::array<std::string_view, 9> kMarkers = {
      "用户：", "用户:", "助手：", "助手:", "**用户**", "**助手**", "对话记录", "聊天记录", "会话记录"};
  int found = 0;
  std::string_view only;
  for (std::string_view m : kMarkers) {
    if (t.find(m) != std::string_view::npos) {
      ++found;
      only = m;
    }
  }
  if (found >= 2) return true;
  // ASCII case folding lets "User:" and "USER:" match.
  const std::string lower = ToLowerASCII(t);
  if (lower.find("user:") != std::string::npos && lower.find("assistant:") != std::string::npos) return true;
  if (t.find("问：") != std::string_view::npos && t.find("答：") != std::string_view::npos) return true;
  return found == 1 && (only == "对话记录" || only == "聊天记录" || only == "会话记录");
}

// Each document gives one line with the first 8 characters of its id, its version and its title,
// followed by its outline indented. One instruction line closes the note, which is empty when
// there are no documents; the final newline is trimmed.
std::string DocNote(const std::vector<Doc>& docs) {
  if (docs.empty()) return {};
  std::string out;
  for (const Doc& d : docs) {
    out += fmt::format("- 文档 {} v{}「{}」\n", CutRunes(d.id, 8), d.version, d.title);
    for (const std::string& h : d.outline) out += "  - " + h + "\n";
  }
  out += "需要某一节时 read_doc(heading)，改写用 edit_doc，不要把全文贴回对话。\n";
  return std::string(TrimSpace(out));
}

}  // namespace tamor::ai::agent
