/*
 * Tests the seven engine-free tools and their helpers, some by calling the functions directly and
 * others through a Fixture that builds the mining-mode tool list over a fresh artifact store and
 * document store. Fixture::Call finds a tool by name and runs it with an empty ToolContext.
 * CallJson also parses the answer, so error answers and normal answers are checked the same way.
 * Each test builds its own fixtures, so no store state carries between tests. Within a test the
 * order of Put calls matters, because an id-less export takes the newest table.
 */
#include "engine/ai/agent/extra_tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ai/agent/knowledge.h"

namespace tamor::ai::agent {
namespace {

using ::testing::ElementsAre;

// Members are initialised in declaration order, so both stores exist before tools is built from
// them, and they are destroyed after it, as the tools require.
struct Fixture {
  Store artifacts;
  std::shared_ptr<DocStore> docs = std::make_shared<DocStore>();
  std::vector<std::shared_ptr<const Tool>> tools = ExtraToolsForMode(&artifacts, docs, "mine");

  // Runs the first tool with that name. A Run that yields no value is recorded as a failure and
  // returns empty text, because the tools are meant to report problems inside the result text
  // rather than as a failed Result.
  std::string Call(std::string_view name, std::string_view args) const {
    for (const auto& t : tools) {
      if (t->Name() == name) {
        auto r = t->Run(ToolContext{}, args);
        EXPECT_TRUE(r) << name;
        return r ? *r : std::string();
      }
    }
    ADD_FAILURE() << "no tool " << name;
    return {};
  }
  // A non-JSON answer fails the test and returns a default Json, so the test's later field checks
  // compare against an empty value.
  Json CallJson(std::string_view name, std::string_view args) const {
    const std::string text = Call(name, args);
    auto parsed = ParseJson(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : Json();
  }
};

// Collects each hit's title in answer order. Json::parse throws on text that is not JSON, so this
// is used only on answers expected to hold "hits".
std::vector<std::string> Titles(const std::string& answer) {
  std::vector<std::string> out;
  const Json parsed = Json::parse(answer);
  for (const Json& h : parsed["hits"]) out.push_back(h["title"].get<std::string>());
  return out;
}

TEST(ExtraToolsForMode, SevenToolsInOrderForMiningNoneForWatching) {
  Store artifacts;
  EXPECT_TRUE(ExtraToolsForMode(&artifacts, nullptr, "watch").empty());
  // The mode is trimmed and case-folded before it is compared, so padded upper-case "WATCH" also
  // yields no tools.
  EXPECT_TRUE(ExtraToolsForMode(&artifacts, nullptr, "  WATCH ").empty());
  // Anything that is not a mining word normalises to watching.
  EXPECT_TRUE(ExtraToolsForMode(&artifacts, nullptr, "chat").empty());

  struct Want {
    std::string name, description, schema;
  };
  // The comparison is exact text, so any change to a description or to the spacing of a schema
  // must be mirrored here; the index of each entry is also the position the tests below rely on.
  const Want want[] = {
      {"search_knowledge", "检索 SDL 字段、回测约定和盯盘说明。写策略或用户问「怎么写 SDL」时先用。",
       R"({"type":"object","properties":{"query":{"type":"string"}},"required":["query"]})"},
      {"read_artifact", "按 id 读取上一轮产物的摘要，不要把全文贴回对话。",
       R"({"type":"object","properties":{"id":{"type":"string"}},"required":["id"]})"},
      {"export_dataset", "把最近一张表类产物导出为 CSV 文本（网页最多 5000 行）。",
       R"({"type":"object","properties":{"artifact_id":{"type":"string"}}})"},
      {"create_doc",
       "创建本会话的挖掘过程 MD。只写假设/数据与筛选/回测/结论。禁止写入对话原文。每会话一份；已有则返回当前文档。不要把正文贴进对话。",
       R"({"type":"object","properties":{"title":{"type":"string"},"body_md":{"type":"string"}}})"},
      {"read_doc", "读取文档大纲；指定 heading 时只返回该节。不要把整篇贴回对话。",
       R"({"type":"object","properties":{"id":{"type":"string"},"heading":{"type":"string"}}})"},
      {"edit_doc",
       "按补丁改挖掘过程文档的某一节。禁止把对话原文写入。优先 heading+replacement；或 old 必须在原文唯一匹配。不要重写全文。",
       R"({"type":"object","properties":{"id":{"type":"string"},"edits":{"type":"array","items":{"type":"object",)"
       R"("properties":{"old":{"type":"string"},"new":{"type":"string"},"heading":{"type":"string"},)"
       R"("replacement":{"type":"string"}}}}},"required":["edits"]})"},
      {"generate_report", "根据本轮产物写入或更新挖掘过程文档（create_doc 的初稿）。已有文档则把摘要补进「数据与筛选」。",
       R"({"type":"object","properties":{"title":{"type":"string"}}})"},
  };
  // A missing document store is replaced, so the document tools work without one.
  const auto tools = ExtraToolsForMode(&artifacts, nullptr, "mine");
  ASSERT_EQ(tools.size(), std::size(want));
  for (size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i]->Name(), want[i].name);
    EXPECT_EQ(tools[i]->Description(), want[i].description) << want[i].name;
    EXPECT_EQ(tools[i]->Parameters(), want[i].schema) << want[i].name;
  }
  // tools[3] is create_doc. Even with nullptr passed as the document store, "{}" creates a
  // document under the default title.
  EXPECT_EQ(Json::parse(*tools[3]->Run(ToolContext{}, "{}"))["title"], "挖掘过程");
  // They register in a turn's registry like any other tool.
  EXPECT_EQ(NewRegistry(tools).order().front(), "search_knowledge");
  // Without an artifact store there is nothing to read or export.
  EXPECT_EQ(*tools[1]->Run(ToolContext{}, R"({"id":"x"})"), R"({"error":"artifact not found"})");
  // tools[2] is export_dataset. An empty store has no table to fall back on.
  EXPECT_EQ(*tools[2]->Run(ToolContext{}, "{}"), R"({"error":"no table artifact"})");
}

TEST(SearchKnowledge, Queries) {
  struct Case {
    std::string query;
    std::vector<std::string> titles;
  };
  // Traced against KnowledgeRows: "回测" occurs in the SDL, 回测字段, 盯盘 and 岚桉币 rows and not in the SQL
  // row, so the scan stops at the limit of 4.
  const Case cases[] = {
      {"量子纠缠", {"SDL 结构"}},  // nothing matches: the first row
      {"SQL", {"只读 SQL"}},
      {"  sql  ", {"只读 SQL"}},
      {"回测", {"SDL 结构", "回测字段", "盯盘", "岚桉币"}},  // four of five, the limit
      {"a 盯盘", {"SDL 结构", "回测字段", "盯盘"}},          // the lone letter is ignored
      {"盯 x", {"SDL 结构", "回测字段", "盯盘"}},            // one Chinese character is a word
      {"position_dca", {"SDL 结构"}},
      {"402", {"岚桉币"}},
  };
  // Every case uses limit 4, so only the "回测" case is cut short by the limit.
  for (const Case& c : cases) EXPECT_EQ(Titles(SearchKnowledge(c.query, 4)), c.titles) << c.query;

  EXPECT_EQ(SearchKnowledge("  ", 4), R"({"error":"query required"})");
  // Limits from 1 to 6 hold; any other means 4. This query matches all six rows.
  EXPECT_EQ(Titles(SearchKnowledge("回测 sql 云端", 6)).size(), 6u);
  EXPECT_EQ(Titles(SearchKnowledge("回测 sql 云端", 5)).size(), 5u);
  // Limits outside 1 to 6 fall back to 4, so 0 and 7 behave like the default.
  EXPECT_EQ(Titles(SearchKnowledge("回测 sql 云端", 0)).size(), 4u);
  EXPECT_EQ(Titles(SearchKnowledge("回测 sql 云端", 7)).size(), 4u);
  // With limit 1 the scan stops after the first matching row, which is the first row in
  // KnowledgeRows.
  EXPECT_EQ(Titles(SearchKnowledge("回测", 1)), std::vector<std::string>{"SDL 结构"});

  // Each hit carries the row's body whole.
  const Json hit = Json::parse(SearchKnowledge("SQL", 4))["hits"][0];
  // Row 3 is the read-only SQL note. The hit's body must be the stored text byte for byte, not
  // shortened.
  EXPECT_EQ(hit["body"], std::string(KnowledgeRows()[3].body));
  EXPECT_TRUE(hit["body"].get<std::string>().starts_with("query_stats 只能 SELECT/WITH。"));

  // Through the tool: arguments that do not decode count as none.
  Fixture f;
  // Arguments that fail to decode leave the query empty, so the tool gives the blank-query error
  // instead of failing the call.
  EXPECT_EQ(f.Call("search_knowledge", "not json"), R"({"error":"query required"})");
  EXPECT_EQ(Titles(f.Call("search_knowledge", R"({"query":"SQL"})")), std::vector<std::string>{"只读 SQL"});
}

TEST(ReadArtifact, SummaryWithoutData) {
  Fixture f;
  const Artifact a = f.artifacts.Put("table", "screen", Json{{"hits", Json::array()}});
  // The id is sent padded with spaces and still found, so the tool trims it. The answer holds id,
  // type and summary, but not the artifact's data.
  EXPECT_EQ(f.CallJson("read_artifact", R"({"id":" )" + a.id + R"( "})"),
            (Json{{"id", a.id}, {"type", "table"}, {"summary", "screen"}}));
  EXPECT_EQ(f.Call("read_artifact", R"({"id":"nope"})"), R"({"error":"artifact not found"})");
  // A non-string id is treated like an unknown one.
  EXPECT_EQ(f.Call("read_artifact", R"({"id":7})"), R"({"error":"artifact not found"})");
}

TEST(ExportDataset, ScreeningHitsWithoutHeaderAndStatsWithHeader) {
  Fixture f;
  EXPECT_EQ(f.Call("export_dataset", "{}"), R"({"error":"no table artifact"})");

  // Object rows contribute their values. The expected text puts "name" before "symbol", the sorted
  // key order, not the written one. No "columns" key exists, so there is no header, and
  // "hit_count" never reaches the CSV.
  f.artifacts.Put("table", "screen",
                  Json::parse(R"({"hit_count":2,"hits":[{"symbol":"600000.SH","name":"浦发银行"},
                                                        {"symbol":"000001.SZ","name":"平安银行"}]})"));
  const Artifact stats = f.artifacts.Put(
      "stats", "query_stats",
      Json::parse(R"({"columns":["日期","涨停数","备注"],"rows":[["2024-01-02",35,"a,b"],["2024-01-03",-2,null]]})"));
  // The doc artifact is stored last. An id-less export that still finds the screen table shows
  // that the search is by type "table", not simply the newest artifact (the stats artifact is
  // skipped too).
  f.artifacts.Put("doc", "挖掘过程", Json{{"id", "d"}});

  // No id: the turn's table.
  EXPECT_EQ(f.CallJson("export_dataset", "{}"),
            (Json{{"format", "csv"}, {"rows", 2}, {"csv", "浦发银行,600000.SH\n平安银行,000001.SZ\n"}}));
  // By id: the header of its columns, rows in column order, commas inside cells turned into blanks.
  EXPECT_EQ(f.CallJson("export_dataset", R"({"artifact_id":")" + stats.id + R"("})"),
            (Json{{"format", "csv"}, {"rows", 2}, {"csv", "日期,涨停数,备注\n2024-01-02,35,a b\n2024-01-03,-2,null\n"}}));
  // An unknown id falls back to the table.
  EXPECT_EQ(f.CallJson("export_dataset", R"({"artifact_id":"nope"})")["rows"], 2);

  // Of several tables, the newest.
  f.artifacts.Put("table", "screen", Json::parse(R"({"hits":[{"symbol":"X"}]})"));
  // A second table put later becomes the default, so "X\n" replaces the two bank rows.
  EXPECT_EQ(f.CallJson("export_dataset", "{}")["csv"], "X\n");
}

TEST(TableToCSV, CellsRowsAndLimits) {
  struct Case {
    std::string data;
    std::string csv;
    size_t rows;
  };
  const Case cases[] = {
      {R"([1,2])", "", 0},                                          // not an object
      {R"({"rows":[]})", "", 0},
      {R"({"columns":["a"],"rows":[]})", "", 0},                    // no rows: no header either
      {R"({"rows":{"a":1}})", "", 0},                               // rows must be a list
      {R"({"rows":"x","hits":[[1]]})", "1\n", 1},                   // then "hits"
      {R"({"columns":[],"rows":[[1,"x"]]})", "1,x\n", 1},           // an empty column list: no header
      {R"({"rows":[[true,null,1.5,[1,2],{"k":"v,w"}]]})", "true,null,1.5,[1 2],{\"k\":\"v w\"}\n", 1},
      {R"({"rows":["text",7,[1]]})", "\n\n1\n", 3},                 // rows that are no list or object: empty lines
      // Formula starts are neutralised unless the cell reads as a number.
      {R"j({"rows":[["=SUM(A1:A9)","+1+2","-12.5","+5","@x","-",-3,"=1","a=b"]]})j",
       "'=SUM(A1:A9),'+1+2,-12.5,+5,'@x,'-,-3,'=1,a=b\n", 1},
      {R"({"rows":[["-1e3","-.5","-inf","-0x10"]]})", "-1e3,-.5,'-inf,'-0x10\n", 1},
  };
  for (const Case& c : cases) {
    const TableCSV got = TableToCSV(Json::parse(c.data));
    EXPECT_EQ(got.text, c.csv) << c.data;
    EXPECT_EQ(got.rows, c.rows) << c.data;
  }

  // 5003 rows against kExportRowLimit: rows 0 to 4999 are written after the header, and rows
  // counts data lines only, so the result is 5000, not 5001.
  Json big = {{"columns", Json::array({"i"})}, {"rows", Json::array()}};
  for (int i = 0; i < 5003; ++i) big["rows"].push_back(Json::array({i}));
  const TableCSV got = TableToCSV(big);
  EXPECT_EQ(got.rows, 5000u);
  EXPECT_TRUE(got.text.starts_with("i\n0\n1\n"));
  EXPECT_TRUE(got.text.ends_with("\n4998\n4999\n"));
}

TEST(CreateDoc, OncePerSessionAndNoTranscripts) {
  Fixture f;
  const Json first = f.CallJson("create_doc", R"({"title":"均线回调"})");
  EXPECT_EQ(first["title"], "均线回调");
  EXPECT_EQ(first["version"], 1);
  // The new document is the fixed template under the given title. Its outline lists the title
  // heading first, then the four section headings.
  EXPECT_EQ(first["body_md"], "# 均线回调\n\n## 假设\n\n## 数据与筛选\n\n## 回测\n\n## 结论\n");
  EXPECT_EQ(first["outline"], Json::parse(R"(["均线回调","假设","数据与筛选","回测","结论"])"));
  EXPECT_FALSE(first.contains("error"));
  // One document per session: the second call ignores its title and body_md and returns the
  // existing document unchanged.
  const Json second = f.CallJson("create_doc", R"({"title":"别的","body_md":"# 别的\n"})");
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_EQ(second["body_md"], first["body_md"]);

  Fixture g;
  // A body that reads like a dialogue is dropped. The document is still created from the template,
  // and the refusal comes back in an "error" field next to it.
  const Json dropped = g.CallJson("create_doc", R"({"body_md":"用户：帮我写\n助手：好的"})");
  EXPECT_EQ(dropped["error"], "文档只写挖掘过程（假设/数据与筛选/回测/结论），对话原文已忽略");
  EXPECT_EQ(dropped["body_md"], "# 挖掘过程\n\n## 假设\n\n## 数据与筛选\n\n## 回测\n\n## 结论\n");
}

TEST(ReadDoc, OutlineSectionAndRefusals) {
  Fixture f;
  EXPECT_EQ(f.Call("read_doc", "{}"), R"({"error":"doc not found"})");
  // The body has 1300 x's under 回测 so that the section read below must be cut.
  const Doc d = f.docs->Write("", "T", "# T\n## 回测\n" + std::string(1300, 'x') + "\n## 结论\n好\n");

  const Json outline = f.CallJson("read_doc", "{}");
  // Without a heading, read_doc answers the outline only, leaving the body out.
  EXPECT_EQ(outline, (Json{{"id", d.id}, {"title", "T"}, {"version", 1}, {"outline", {"T", "回测", "结论"}}}));

  // The heading may be given with its "## " prefix. The section runs to the next heading, without
  // its trailing newline.
  const Json section = f.CallJson("read_doc", R"({"id":")" + d.id + R"(","heading":"## 结论"})");
  EXPECT_EQ(section["section"], "## 结论\n好");
  EXPECT_FALSE(section.contains("body_md"));

  const Json cut = f.CallJson("read_doc", R"({"heading":"回测"})");
  // The limit is 1200 code points. "## 回测\n" is 6 code points (#, #, blank, 回, 测, newline), so
  // 1194 x's remain before "…".
  EXPECT_EQ(cut["section"], "## 回测\n" + std::string(1200 - 6, 'x') + "…");  // 1200 code points, "…"

  EXPECT_EQ(f.CallJson("read_doc", R"({"heading":"假设"})")["error"], "heading not found");
  EXPECT_EQ(f.Call("read_doc", R"({"id":"other"})"), R"({"error":"doc not found"})");
}

TEST(EditDoc, PatchesRefusalsAndErrors) {
  Fixture f;
  // With an empty title, Create uses the default title 挖掘过程, as the body expected further down
  // shows.
  const Doc d = f.docs->Create("", "");

  // A transcript in a replacement is refused before anything is applied.
  EXPECT_EQ(f.Call("edit_doc", R"({"edits":[{"heading":"结论","replacement":"好"},
                                           {"heading":"假设","replacement":"用户：你好\n助手：您好"}]})"),
            R"({"error":"文档只写挖掘过程，禁止写入对话原文"})");
  // "对话记录" in the new text is refused just as a transcript-like replacement is.
  EXPECT_EQ(f.Call("edit_doc", R"({"edits":[{"old":"结论","new":"对话记录"}]})"),
            R"({"error":"文档只写挖掘过程，禁止写入对话原文"})");
  EXPECT_EQ(*f.docs->Get(""), d);

  EXPECT_EQ(f.Call("edit_doc", "{}"), R"({"error":"edits required"})");
  // "## " occurs once in each of the four section headings and not in the "# " title line, hence 4
  // matches.
  EXPECT_EQ(f.Call("edit_doc", R"({"edits":[{"old":"## "}]})"),
            R"({"error":"old text matches 4 times, make it unique"})");
  EXPECT_EQ(f.Call("edit_doc", R"({"edits":["not an object"]})"), R"({"error":"old or heading required"})");
  EXPECT_EQ(f.Call("edit_doc", R"({"id":"x","edits":[{"old":"a"}]})"), R"({"error":"doc not found"})");
  // None of the refused or failed calls bumped the version.
  EXPECT_EQ(f.docs->Get("")->version, 1);

  // One successful batch raises the version once, to 2. "changed" names the touched sections under
  // their old headings. The heading edit replaces only the section's body, dropping the blank
  // line, while old/new renames the heading line itself.
  const Json ok = f.CallJson("edit_doc", R"({"edits":[{"heading":"回测","replacement":"胜率 55%"},{"old":"结论","new":"结论与下一步"}]})");
  EXPECT_EQ(ok["id"], d.id);
  EXPECT_EQ(ok["version"], 2);
  EXPECT_EQ(ok["changed"], Json::parse(R"(["回测","结论"])"));
  EXPECT_EQ(ok["body_md"], "# 挖掘过程\n\n## 假设\n\n## 数据与筛选\n\n## 回测\n胜率 55%\n## 结论与下一步\n");
  EXPECT_EQ(ok["outline"].back(), "结论与下一步");
}

TEST(GenerateReport, NewEditedTemplateAndSectionlessDocuments) {
  // The doc artifact leaves no line. The stats artifact has an empty summary, so it appears as "-
  // stats" with no "：" separator.
  const std::string kDraft =
      "# 挖掘过程\n\n## 假设\n\n## 数据与筛选\n- table：screen\n- backtest：backtest\n- stats\n\n## 回测\n\n## 结论\n";
  auto fill = [](Store& s) {
    s.Put("table", "screen", Json::object());
    s.Put("doc", "挖掘过程", Json{{"id", "d"}});
    s.Put("backtest", "backtest", Json::object());
    s.Put("stats", "", Json::object());
  };

  {  // No document yet: one is created from the draft (trimmed, as Create trims).
    Fixture f;
    fill(f.artifacts);
    const Json r = f.CallJson("generate_report", "{}");
    EXPECT_EQ(r["title"], "挖掘过程");
    EXPECT_EQ(r["version"], 1);
    // A freshly created document is trimmed, so it equals the draft without its final newline, at
    // version 1.
    EXPECT_EQ(r["body_md"], kDraft.substr(0, kDraft.size() - 1));
    EXPECT_EQ(f.docs->Export().size(), 1u);
  }
  {  // The untouched template of its own title is replaced whole, and the title set.
    Fixture f;
    fill(f.artifacts);
    f.docs->Create("旧标题", "");
    // The title is sent padded and comes back trimmed. Since the existing body was still the
    // unedited template, the draft replaces it whole, untrimmed, as version 2.
    const Json r = f.CallJson("generate_report", R"({"title":" 挖掘过程 "})");
    EXPECT_EQ(r["title"], "挖掘过程");
    EXPECT_EQ(r["version"], 2);
    EXPECT_EQ(r["body_md"], kDraft);
  }
  {  // An edited document: only its "数据与筛选" section changes.
    Fixture f;
    fill(f.artifacts);
    f.docs->Write("", "我的", "# 我的\n\n## 假设\n缩量回调\n\n## 数据与筛选\n旧的\n\n## 回测\n收益 12%\n");
    const Json r = f.CallJson("generate_report", R"({"title":"新"})");
    // The title argument is ignored for an edited document that has the section. Only the body of
    // 数据与筛选 is replaced, which also drops the blank line before ## 回测.
    EXPECT_EQ(r["title"], "我的");
    EXPECT_EQ(r["version"], 2);
    EXPECT_EQ(r["body_md"],
              "# 我的\n\n## 假设\n缩量回调\n\n## 数据与筛选\n- table：screen\n- backtest：backtest\n- stats\n## 回测\n收益 12%\n");
  }
  {  // The author removed the section: the summary is appended under a heading of its own.
    Fixture f;
    fill(f.artifacts);
    f.docs->Write("", "我的", "# 我的\n随手记\n");
    const Json r = f.CallJson("generate_report", R"({"title":"新"})");
    // Here the title argument is applied. The summary lines follow the old body after two blank
    // lines under ## 本轮摘要.
    EXPECT_EQ(r["title"], "新");
    EXPECT_EQ(r["body_md"], "# 我的\n随手记\n\n\n## 本轮摘要\n- table：screen\n- backtest：backtest\n- stats\n");
  }
}

TEST(ReportDraft, DocumentsOnlyAndDraftBody) {
  const std::vector<Artifact> docs_only = {Artifact{.id = "a", .type = "doc", .summary = "挖掘过程"}};
  // Only a doc artifact exists, so the placeholder line stands under 数据与筛选.
  const std::string draft = reportDraft("T", docs_only);
  EXPECT_EQ(draft, "# T\n\n## 假设\n\n## 数据与筛选\n\n尚无产物摘要。\n\n## 回测\n\n## 结论\n");
  EXPECT_EQ(draftBody(draft), "尚无产物摘要。");
  // An artifact with an empty id still gives a line; only its type and summary are used.
  EXPECT_EQ(draftBody(reportDraft("T", {Artifact{.type = "mining", .summary = "mine_strategies"}})),
            "- mining：mine_strategies");
  EXPECT_EQ(draftBody("  no heading here \n"), "no heading here");
  // A section at the very end, with no following heading and no final newline, is taken to the end
  // of the text and trimmed.
  EXPECT_EQ(draftBody("## 数据与筛选\n末尾 "), "末尾");
}

}  // namespace
}  // namespace tamor::ai::agent
