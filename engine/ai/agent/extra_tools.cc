/*
 * Builds the extra tools of an assistant turn: knowledge search, artifact reading, CSV export and
 * the document tools over a DocStore. ExtraToolsForMode packs the artifact store and the document
 * store into one Turn that every tool shares. Make turns each handler into a FuncTool that parses
 * the call's arguments into a JSON object and returns the handler's text. Most handlers answer
 * through CompactJSON with a limit of their own, and failures travel as an "error" key inside that
 * text. Document text that looks like a pasted conversation is dropped by create_doc and refused
 * by edit_doc before the store sees it.
 */
#include "engine/ai/agent/extra_tools.h"

#include <utility>

#include "engine/ai/agent/knowledge.h"
#include "engine/ai/agent/prompts.h"
#include "engine/ai/agent/text.h"
#include "engine/backtest/sdl_types.h"
#include "engine/common/strings.h"

namespace tamor::ai::agent {


namespace {

// Limits passed to CompactJSON for each kind of answer; edit errors get more room because Apply's
// messages can repeat a heading. kSectionLimit instead cuts a read section through CutRunes before
// the answer as a whole is limited.
constexpr int kErrorLimit = 200;
constexpr int kEditErrorLimit = 400;
constexpr int kArtifactLimit = 800;
constexpr int kReadDocLimit = 2000;
constexpr int kDocLimit = 8000;
constexpr int kExportLimit = 8000;
constexpr size_t kSectionLimit = 1200;

// The dropped text is added beside a created document, while the refused text is the whole answer
// of edit_doc; kDataSection is the heading that generate_report patches.
constexpr std::string_view kDroppedDumpError = "文档只写挖掘过程（假设/数据与筛选/回测/结论），对话原文已忽略";
constexpr std::string_view kRefusedDumpError = "文档只写挖掘过程，禁止写入对话原文";
constexpr std::string_view kDataSection = "数据与筛选";

// ---- Arguments --------------------------------------------------------------------------------

// The call's arguments; text that is no JSON object counts as none.
Json Args(std::string_view text) {
  // A parse failure or a non-object such as an array gives an empty object, so handlers can look
  // up keys without checking types.
  auto parsed = ParseJson(text);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

// A text argument; absent or of another type: "".
std::string Text(const Json& obj, std::string_view key) {
  const Json* v = FindKey(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// A non-object entry becomes an empty DocEdit rather than being skipped, so Apply sees it and
// refuses the whole batch. A missing or non-array "edits" gives an empty list, which Apply answers
// with "edits required".
std::vector<DocEdit> Edits(const Json& args) {
  std::vector<DocEdit> out;
  const Json* list = FindKey(args, "edits");
  if (!list || !list->is_array()) return out;
  for (const Json& e : *list) {
    DocEdit edit;
    if (e.is_object()) {
      edit = DocEdit{.old_text = Text(e, "old"),
                     .new_text = Text(e, "new"),
                     .heading = Text(e, "heading"),
                     .replacement = Text(e, "replacement")};
    }
    out.push_back(std::move(edit));
  }
  return out;
}

std::string ErrorText(std::string_view message, int limit) { return CompactJSON(Json{{"error", message}}, limit); }

// DocAnswer carries the full body; DocHead leaves it out, so read_doc returns only the outline
// unless a section is asked for.
Json DocAnswer(const Doc& d) {
  return Json{{"id", d.id}, {"title", d.title}, {"body_md", d.body_md}, {"version", d.version}, {"outline", d.outline}};
}

Json DocHead(const Doc& d) {
  return Json{{"id", d.id}, {"title", d.title}, {"version", d.version}, {"outline", d.outline}};
}

// ---- Schemas ----------------------------------------------------------------------------------

OJson StringProp() { return OJson{{"type", "string"}}; }

// Each text name becomes a string property, and "required" is written only when non-empty. For
// example, Schema({"query"}, {"query"}) gives
// {"type":"object","properties":{"query":{"type":"string"}},"required":["query"]}.
std::string Schema(std::initializer_list<std::string_view> texts, std::initializer_list<std::string_view> required,
                   const OJson* edits = nullptr) {
  OJson props = OJson::object();
  for (std::string_view k : texts) props[std::string(k)] = StringProp();
  if (edits) props["edits"] = *edits;
  OJson s = OJson{{"type", "object"}, {"properties", std::move(props)}};
  if (required.size() > 0) {
    OJson req = OJson::array();
    for (std::string_view k : required) req.push_back(std::string(k));
    s["required"] = std::move(req);
  }
  return DumpJson(s);
}

std::string EditSchema() {
  OJson item_props = OJson::object();
  for (const char* k : {"old", "new", "heading", "replacement"}) item_props[k] = StringProp();
  const OJson edits = OJson{{"type", "array"}, {"items", OJson{{"type", "object"}, {"properties", item_props}}}};
  return Schema({"id"}, {"edits"}, &edits);
}

// ---- The tools --------------------------------------------------------------------------------

struct Turn {
  // May be null: List and ReadArtifact then act as if the store were empty. docs is always set by
  // ExtraToolsForMode.
  Store* artifacts;
  std::shared_ptr<DocStore> docs;

  std::vector<Artifact> List() const { return artifacts ? artifacts->List() : std::vector<Artifact>{}; }
};

// Only id, type and summary go back, never the artifact's data.
std::string ReadArtifact(const Turn& t, const Json& args) {
  const std::string id(TrimSpace(Text(args, "id")));
  std::optional<Artifact> a;
  if (t.artifacts && !id.empty()) a = t.artifacts->Get(id);
  if (!a) return ErrorText("artifact not found", kErrorLimit);
  return CompactJSON(Json{{"id", a->id}, {"type", a->type}, {"summary", a->summary}}, kArtifactLimit);
}

// An empty or unknown id falls back to the last artifact of type "table" in the store's list.
std::string ExportDataset(const Turn& t, const Json& args) {
  const std::string id = Text(args, "artifact_id");
  std::optional<Artifact> a;
  if (t.artifacts && !id.empty()) a = t.artifacts->Get(id);
  if (!a) {
    // The newest table of the turn, as the tool's description promises.
    const std::vector<Artifact> all = t.List();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->type == "table") {
        a = *it;
        break;
      }
    }
  }
  if (!a) return ErrorText("no table artifact", kErrorLimit);
  // An artifact without data exports as empty CSV with zero rows.
  const TableCSV csv = a->data ? TableToCSV(*a->data) : TableCSV{};
  return CompactJSON(Json{{"format", "csv"}, {"rows", csv.rows}, {"csv", csv.text}}, kExportLimit);
}

// Clearing the body makes Create use the template when there is no current document. With a
// current document, Create returns that document, filling only an empty title or body.
std::string CreateDoc(const Turn& t, const Json& args) {
  std::string body = Text(args, "body_md");
  const bool dropped = LooksLikeChatDump(body);
  if (dropped) body.clear();
  Json out = DocAnswer(t.docs->Create(Text(args, "title"), body));
  if (dropped) out["error"] = kDroppedDumpError;
  return CompactJSON(out, kDocLimit);
}

// With a heading that matches nothing, the head and outline still come back beside the error, so
// the model can pick a real heading.
std::string ReadDoc(const Turn& t, const Json& args) {
  auto doc = t.docs->Get(Text(args, "id"));
  if (!doc) return ErrorText("doc not found", kErrorLimit);
  Json out = DocHead(*doc);
  const std::string heading = Text(args, "heading");
  if (!TrimSpace(heading).empty()) {
    if (auto section = ReadSection(doc->body_md, heading)) {
      out["section"] = CutRunes(*section, kSectionLimit);
    } else {
      out["error"] = "heading not found";
    }
  }
  return CompactJSON(out, kReadDocLimit);
}

std::string EditDoc(const Turn& t, const Json& args) {
  const std::vector<DocEdit> edits = Edits(args);
  // Every patch is checked before any is applied, so one pasted conversation refuses the whole
  // call and leaves the document untouched.
  for (const DocEdit& e : edits) {
    if (LooksLikeChatDump(e.replacement) || LooksLikeChatDump(e.new_text)) {
      return ErrorText(kRefusedDumpError, kEditErrorLimit);
    }
  }
  auto applied = t.docs->Apply(Text(args, "id"), edits);
  if (!applied) return ErrorText(applied.error().message(), kEditErrorLimit);
  Json out = DocHead(applied->doc);
  out["changed"] = applied->changed;
  out["body_md"] = applied->doc.body_md;
  return CompactJSON(out, kDocLimit);
}

// Without a current document, the draft becomes a new one. A document that is empty or still
// exactly its template is overwritten, title included. Otherwise only the data part of the draft
// replaces the "数据与筛选" section, and the rest of the author's text is kept.
std::string GenerateReport(const Turn& t, const Json& args) {
  std::string title(TrimSpace(Text(args, "title")));
  if (title.empty()) title = kDefaultDocTitle;
  const std::string draft = reportDraft(title, t.List());
  auto cur = t.docs->Get({});
  Doc result;
  if (!cur) {
    result = t.docs->Create(title, draft);
  } else if (cur->body_md.empty() || cur->body_md == DocTemplate(cur->title)) {
    result = t.docs->Write(cur->id, title, draft);
  } else {
    const std::string summary = draftBody(draft);
    // A bare heading is passed, so the new heading line becomes "## 数据与筛选" whatever its old level
    // was.
    auto applied = t.docs->Apply(cur->id, {DocEdit{.heading = std::string(kDataSection), .replacement = summary}});
    if (applied) {
      result = std::move(applied->doc);
    } else {
      // The author removed the section: the summary goes under a heading of its own at the end.
      result = t.docs->Write(cur->id, title, cur->body_md + "\n\n## 本轮摘要\n" + summary + "\n");
    }
  }
  return CompactJSON(DocAnswer(result), kDocLimit);
}

using Handler = std::string (*)(const Turn&, const Json&);

// The ToolContext is ignored, and the result is always a success: errors reach the model as text,
// never as a failed Result.
std::shared_ptr<const Tool> Make(std::string name, std::string description, std::string schema,
                                 std::shared_ptr<const Turn> turn, Handler h) {
  return std::make_shared<FuncTool>(std::move(name), std::move(description), std::move(schema),
                                    [turn = std::move(turn), h](const ToolContext&, std::string_view args)
                                        -> Result<std::string> { return h(*turn, Args(args)); });
}

// ---- CSV cells --------------------------------------------------------------------------------

std::string Cell(const Json& v) {
  // JSON text with every leading and trailing quote stripped, so strings lose their quotes while
  // escapes such as \n stay as written. Commas become blanks because cells are never quoted; for
  // example "a,b" becomes a b, and "=SUM(A1)" becomes '=SUM(A1).
  std::string_view text;
  const std::string json = DumpJson(v);
  text = json;
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  std::string cell(text);
  for (char& c : cell) {
    if (c == ',') c = ' ';
  }
  // A spreadsheet runs a cell that begins with one of these as a formula; numbers, also those
  // carried as text ("-12.5"), stay as they are.
  if (!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@') &&
      !backtest::ParseDecimalFloat(cell)) {
    cell.insert(cell.begin(), '\'');
  }
  return cell;
}

// A scalar row writes an empty line, which TableToCSV still counts as a row.
void AppendLine(std::string& out, const Json& row) {
  bool first = true;
  auto put = [&](const Json& v) {
    if (!first) out += ',';
    first = false;
    out += Cell(v);
  };
  if (row.is_array() || row.is_object()) {
    for (const Json& v : row) put(v);  // object values in ascending key order
  }
  out += '\n';
}

}  // namespace

// "rows" wins over "hits", and the "columns" header is written only when there are rows and is not
// counted. For example, columns ["a","b"] with rows [[1,2],[3,4]] give "a,b\n1,2\n3,4\n" and rows
// 2.
TableCSV TableToCSV(const Json& data, size_t max_rows) {
  TableCSV out;
  if (!data.is_object()) return out;
  const Json* rows = nullptr;
  if (auto it = data.find("rows"); it != data.end() && it->is_array()) {
    rows = &*it;
  } else if (auto hits = data.find("hits"); hits != data.end() && hits->is_array()) {
    rows = &*hits;
  }
  if (!rows || rows->empty()) return out;
  if (auto cols = data.find("columns"); cols != data.end() && cols->is_array() && !cols->empty()) {
    AppendLine(out.text, *cols);
  }
  for (const Json& row : *rows) {
    if (out.rows >= max_rows) break;
    AppendLine(out.text, row);
    ++out.rows;
  }
  return out;
}

// Follows the template's sections and lists each non-doc artifact under "数据与筛选"; for example, a
// table with summary "10 只" becomes "- table：10 只".
std::string reportDraft(std::string_view title, const std::vector<Artifact>& artifacts) {
  std::string out = "# " + std::string(title) + "\n\n## 假设\n\n## 数据与筛选\n";
  bool any = false;
  for (const Artifact& a : artifacts) {
    if (a.type == "doc") continue;
    out += "- " + a.type;
    if (!a.summary.empty()) out += "：" + a.summary;
    out += '\n';
    any = true;
  }
  if (!any) out += "\n尚无产物摘要。\n";
  out += "\n## 回测\n\n## 结论\n";
  return out;
}

// Takes the text between the "## 数据与筛选" line and the next "\n## ", trimmed; for reportDraft's
// output, that is the artifact lines or the placeholder. Without that heading, the whole draft
// comes back trimmed.
std::string draftBody(std::string_view draft) {
  constexpr std::string_view kHead = "## 数据与筛选\n";
  const size_t at = draft.find(kHead);
  if (at == std::string_view::npos) return std::string(TrimSpace(draft));
  std::string_view rest = draft.substr(at + kHead.size());
  if (const size_t next = rest.find("\n## "); next != std::string_view::npos) rest = rest.substr(0, next);
  return std::string(TrimSpace(rest));
}

std::vector<std::shared_ptr<const Tool>> ExtraToolsForMode(Store* artifacts, std::shared_ptr<DocStore> docs,
                                                           std::string_view mode) {
  // Watch mode gets none of these tools. A null document store is replaced by one that only these
  // tools hold.
  if (NormalizeMode(mode) == kModeWatch) return {};
  if (!docs) docs = std::make_shared<DocStore>();
  auto turn = std::make_shared<const Turn>(Turn{artifacts, std::move(docs)});
  return {
      Make("search_knowledge", "检索 SDL 字段、回测约定和盯盘说明。写策略或用户问「怎么写 SDL」时先用。",
           Schema({"query"}, {"query"}), turn,
           [](const Turn&, const Json& args) { return SearchKnowledge(Text(args, "query"), 4); }),
      Make("read_artifact", "按 id 读取上一轮产物的摘要，不要把全文贴回对话。", Schema({"id"}, {"id"}), turn,
           ReadArtifact),
      Make("export_dataset", "把最近一张表类产物导出为 CSV 文本（网页最多 5000 行）。", Schema({"artifact_id"}, {}),
           turn, ExportDataset),
      Make("create_doc",
           "创建本会话的挖掘过程 MD。只写假设/数据与筛选/回测/结论。禁止写入对话原文。每会话一份；已有则返回当前文档。"
           "不要把正文贴进对话。",
           Schema({"title", "body_md"}, {}), turn, CreateDoc),
      Make("read_doc", "读取文档大纲；指定 heading 时只返回该节。不要把整篇贴回对话。", Schema({"id", "heading"}, {}),
           turn, ReadDoc),
      Make("edit_doc",
           "按补丁改挖掘过程文档的某一节。禁止把对话原文写入。优先 heading+replacement；或 old 必须在原文唯一匹配。"
           "不要重写全文。",
           EditSchema(), turn, EditDoc),
      Make("generate_report",
           "根据本轮产物写入或更新挖掘过程文档（create_doc 的初稿）。已有文档则把摘要补进「数据与筛选」。",
           Schema({"title"}, {}), turn, GenerateReport),
  };
}

}  // namespace tamor::ai::agent
