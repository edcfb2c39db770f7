#include "engine/ai/agent/doc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tamor::ai::agent {
namespace {

using ::testing::ElementsAre;

const std::string kTemplate = "# 挖掘过程\n\n## 假设\n\n## 数据与筛选\n\n## 回测\n\n## 结论\n";

TEST(DocStore, CreateMakesTheTemplateOnceAndThenReturnsTheCurrentDocument) {
  DocStore store;
  const Doc first = store.Create("  ", "");
  EXPECT_EQ(first.title, "挖掘过程");
  EXPECT_EQ(first.body_md, kTemplate);
  EXPECT_EQ(first.version, 1);
  EXPECT_THAT(first.outline, ElementsAre("挖掘过程", "假设", "数据与筛选", "回测", "结论"));
  EXPECT_EQ(first.id.size(), 36u);

  const Doc second = store.Create("另一个标题", "# 别的\n");
  EXPECT_EQ(second, first);  // same document, nothing filled in: title and body were set
  EXPECT_EQ(store.Export().size(), 1u);

  // A current document with an empty body takes the given body once, raising its version.
  DocStore empty;
  empty.Hydrate({Doc{.id = "d1", .title = "", .body_md = "", .version = 3}});
  const Doc filled = empty.Create(" 标题 ", "  # 新\n正文  ");
  EXPECT_EQ(filled.id, "d1");
  EXPECT_EQ(filled.title, "标题");
  EXPECT_EQ(filled.body_md, "# 新\n正文");
  EXPECT_EQ(filled.version, 4);
  EXPECT_THAT(filled.outline, ElementsAre("新"));
  // A blank body leaves the version alone.
  EXPECT_EQ(empty.Create("x", " ").version, 4);
}

TEST(DocStore, WriteUpdatesTheCurrentOrNamedDocumentAndMakesMissingOnes) {
  DocStore store;
  const Doc made = store.Write("", "", "正文");
  EXPECT_EQ(made.title, "挖掘过程");
  EXPECT_EQ(made.version, 1);
  EXPECT_EQ(made.id.size(), 36u);

  const Doc kept_title = store.Write("", "  ", "## 改\n");
  EXPECT_EQ(kept_title.id, made.id);
  EXPECT_EQ(kept_title.title, "挖掘过程");
  EXPECT_EQ(kept_title.body_md, "## 改\n");  // the body goes in unchanged
  EXPECT_EQ(kept_title.version, 2);
  EXPECT_THAT(kept_title.outline, ElementsAre("改"));

  const Doc named = store.Write("own-id", "二号", "");
  EXPECT_EQ(named.id, "own-id");
  EXPECT_EQ(named.version, 1);
  EXPECT_EQ(store.Write("own-id", "二号改", "b").version, 2);

  // The first document stays current; Get of a blank id finds it, of an unknown id nothing.
  EXPECT_EQ(store.Get("")->id, made.id);
  EXPECT_EQ(store.Get("own-id")->title, "二号改");
  EXPECT_FALSE(store.Get("missing"));
  EXPECT_FALSE(DocStore().Get(""));
}

TEST(DocStore, HydrateSkipsBlankIdsAndExportRecomputesOutlines) {
  DocStore store;
  store.Hydrate({Doc{.id = " ", .title = "skip", .body_md = "# a\n", .version = 1},
                 Doc{.id = "b", .title = "B", .body_md = "# 一\n## 二\n", .version = 5},
                 Doc{.id = "c", .title = "C", .body_md = "# 三\n", .version = 2, .outline = {"stale"}}});
  EXPECT_THAT(store.Get("b")->outline, ElementsAre("一", "二"));  // computed when missing
  EXPECT_THAT(store.Get("c")->outline, ElementsAre("stale"));     // kept when given
  const std::vector<Doc> out = store.Export();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, "b");
  EXPECT_EQ(out[1].id, "c");
  EXPECT_THAT(out[1].outline, ElementsAre("三"));
  EXPECT_EQ(store.Get("")->id, "b");
}

TEST(DocStore, ApplyReplacesASectionDroppingARepeatedHeading) {
  DocStore store;
  const Doc d = store.Create("", "");
  auto applied = store.Apply("", {DocEdit{.heading = "数据与筛选", .replacement = "## 数据与筛选\n\n- 沪深主板，排除 ST\n"}});
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(applied->doc.body_md, "# 挖掘过程\n\n## 假设\n\n## 数据与筛选\n- 沪深主板，排除 ST\n## 回测\n\n## 结论\n");
  EXPECT_EQ(applied->doc.version, 2);
  EXPECT_THAT(applied->changed, ElementsAre("数据与筛选"));
  EXPECT_EQ(store.Get(d.id)->body_md, applied->doc.body_md);
}

TEST(DocStore, ApplyIsAllOrNothingWithOneVersionStepPerCall) {
  DocStore store;
  store.Create("", "");

  // "## " occurs four times: refused, body kept.
  auto many = store.Apply("", {DocEdit{.old_text = "## ", .new_text = "### "}});
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().message(), "old text matches 4 times, make it unique");
  EXPECT_EQ(store.Get("")->body_md, kTemplate);

  // Two good patches: one version step, labels in patch order, the long old text cut.
  auto two = store.Apply("", {DocEdit{.old_text = "结论", .new_text = "结论与下一步"},
                              DocEdit{.old_text = "## 假设\n", .new_text = "## 假设\n均线多头排列之后的回调买点胜率更高一些\n"}});
  ASSERT_TRUE(two) << two.error().message();
  EXPECT_EQ(two->doc.version, 2);
  EXPECT_THAT(two->changed, ElementsAre("结论", "## 假设\n"));
  EXPECT_THAT(two->doc.outline, ElementsAre("挖掘过程", "假设", "数据与筛选", "回测", "结论与下一步"));

  auto cut = store.Apply("", {DocEdit{.old_text = "均线多头排列之后的回调买点胜率更高一些", .new_text = "x"}});
  ASSERT_TRUE(cut);
  EXPECT_THAT(cut->changed, ElementsAre("均线多头排列之后的回调买点胜率更高一些"));  // 19 code points: whole
  auto longer = store.Apply("", {DocEdit{.old_text = "# 挖掘过程\n\n## 假设\nx\n\n## 数据与筛选", .new_text = "# 挖掘过程\n\n## 假设\ny\n\n## 数据与筛选"}});
  ASSERT_TRUE(longer) << longer.error().message();
  EXPECT_THAT(longer->changed, ElementsAre("# 挖掘过程\n\n## 假设\nx\n\n## 数据与筛…"));  // 24 code points plus "…"

  // The second patch fails: the first one's change is not kept and the version stays.
  const Doc before = *store.Get("");
  auto failed = store.Apply("", {DocEdit{.old_text = "结论与下一步", .new_text = "改"}, DocEdit{.heading = "不存在"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "heading not found: 不存在");
  EXPECT_EQ(*store.Get(""), before);
}

TEST(DocStore, ApplyErrors) {
  DocStore store;
  struct Case {
    std::string id;
    std::vector<DocEdit> edits;
    std::string want;
  };
  EXPECT_EQ(store.Apply("", {DocEdit{.old_text = "a"}}).error().message(), "doc not found");
  store.Create("", "");
  const Case cases[] = {
      {"nope", {DocEdit{.old_text = "a"}}, "doc not found"},
      {"", {}, "edits required"},
      {"", {DocEdit{.heading = "  ## 不存在 "}}, "heading not found: ## 不存在"},
      {"", {DocEdit{.old_text = "", .new_text = "x", .heading = "  "}}, "old or heading required"},
      {"", {DocEdit{.old_text = "没有这句"}}, "old text not found"},
  };
  for (const Case& c : cases) {
    auto r = store.Apply(c.id, c.edits);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
  EXPECT_EQ(store.Get("")->version, 1);
}

TEST(Headings, OutlineAndSectionBounds) {
  const std::string body =
      "# 标题\r\n"
      "#### 不是标题\n"
      "#也不是\n"
      "## 甲  \n"
      "甲的正文\n"
      "### 甲一\n"
      "甲一的正文\n"
      "#### 四级不结束\n"
      "## 乙\n"
      "乙的正文\n"
      "# 新的一级\n"
      "尾巴\n";
  EXPECT_THAT(DocOutline(body), ElementsAre("标题", "甲", "甲一", "乙", "新的一级"));

  struct Case {
    std::string heading;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"甲", "## 甲  \n甲的正文\n### 甲一\n甲一的正文\n#### 四级不结束"},
      {"## 甲", "## 甲  \n甲的正文\n### 甲一\n甲一的正文\n#### 四级不结束"},  // "#" of the request ignored
      {"甲一", "### 甲一\n甲一的正文\n#### 四级不结束"},
      {"乙", "## 乙\n乙的正文"},  // a level-1 heading ends a level-2 section
      // A level-1 section runs to the next level-1 heading.
      {"标题", "# 标题\r\n#### 不是标题\n#也不是\n## 甲  \n甲的正文\n### 甲一\n甲一的正文\n#### 四级不结束\n## 乙\n乙的正文"},
      {"新的一级", "# 新的一级\n尾巴"},
      {"不是标题", std::nullopt},
      {"  ", std::nullopt},
      {"##", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadSection(body, c.heading), c.want) << c.heading;
}

TEST(Headings, ReplaceSectionHeadingLineAndReplacementText) {
  const std::string body = "# T\n## A\na\n### B\nb\n## C\nc\n\n\n";
  struct Case {
    std::string heading;
    std::string replacement;
    std::string want;
  };
  const Case cases[] = {
      // A level-3 section replaced through a bare heading becomes level 2.
      {"B", "新b", "# T\n## A\na\n## B\n新b\n## C\nc\n"},
      {"### B", "\n\n新b\n\n", "# T\n## A\na\n### B\n新b\n## C\nc\n"},
      // The repeated heading, in any level or bare, is dropped with the blanks behind it.
      {"C", "### C\n\n  新c  \n", "# T\n## A\na\n### B\nb\n## C\n新c\n"},
      {"C", "C\n新c", "# T\n## A\na\n### B\nb\n## C\n新c\n"},
      // An empty replacement leaves the heading alone; the section's lines go.
      {"A", "", "# T\n## A\n## C\nc\n"},
      // A first line that is another heading stays.
      {"A", "### A2\nx", "# T\n## A\n### A2\nx\n## C\nc\n"},
  };
  for (const Case& c : cases) {
    auto got = ReplaceSection(body, c.heading, c.replacement);
    ASSERT_TRUE(got) << c.heading;
    EXPECT_EQ(*got, c.want) << c.heading << " / " << c.replacement;
  }
  EXPECT_FALSE(ReplaceSection(body, "D", "x"));
}

TEST(LooksLikeChatDump, Markers) {
  struct Case {
    std::string text;
    bool want;
  };
  const Case cases[] = {
      {"以下是对话记录", true},           // a transcript title alone
      {"聊天记录", true},
      {"用户：你好\n助手：您好", true},   // two different markers
      {"用户:a 助手:b", true},            // ASCII colons
      {"**用户** 问 **助手** 答", true},
      {"用户：只有一方", false},
      {"用户：a 用户：b", false},          // one marker twice
      {"User: hi\nASSISTANT: hello", true},
      {"user: only", false},
      {"问：为什么", false},
      {"问：为什么\n答：因为", true},
      {"问:为什么 答:因为", false},        // the rule wants full-width colons
      {"   ", false},
      {"## 回测\n胜率 55%", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LooksLikeChatDump(c.text), c.want) << c.text;
}

TEST(DocNote, TemplateDocumentAndEmptyList) {
  EXPECT_EQ(DocNote({}), "");
  DocStore store;
  const Doc d = store.Create("", "");
  EXPECT_EQ(DocNote({d}), "- 文档 " + d.id.substr(0, 8) +
                              "… v1「挖掘过程」\n"
                              "  - 挖掘过程\n"
                              "  - 假设\n"
                              "  - 数据与筛选\n"
                              "  - 回测\n"
                              "  - 结论\n"
                              "需要某一节时 read_doc(heading)，改写用 edit_doc，不要把全文贴回对话。");
  // A short id is not cut.
  EXPECT_EQ(DocNote({Doc{.id = "abc", .title = "T", .version = 3}}),
            "- 文档 abc v3「T」\n需要某一节时 read_doc(heading)，改写用 edit_doc，不要把全文贴回对话。");
}

TEST(Doc, JsonRecord) {
  const Doc d{.id = "i", .title = "t", .body_md = "# h\n", .version = 2, .outline = {"h"}};
  EXPECT_EQ(DumpJson(ToJson(d)), R"({"id":"i","title":"t","body_md":"# h\n","version":2,"outline":["h"]})");
  EXPECT_EQ(DumpJson(ToJson(Doc{.id = "i"})), R"({"id":"i","title":"","body_md":"","version":0})");
  Doc back;
  ASSERT_TRUE(FromJson(Json::parse(DumpJson(ToJson(d))), back));
  EXPECT_EQ(back, d);
  EXPECT_FALSE(FromJson(Json::parse(R"({"version":"2"})"), back));
}

// Patches from several threads at once each apply whole: every call raises the version by one
// and no thread's change is lost.
TEST(DocStore, ConcurrentAppliesEachTakeOneStep) {
  DocStore store;
  store.Write("d", "T", "# T\n## S0\n## S1\n## S2\n## S3\n");
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, t] {
      const std::string section = "S" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        auto r = store.Apply("d", {DocEdit{.heading = section, .replacement = "v" + std::to_string(i)}});
        ASSERT_TRUE(r) << r.error().message();
      }
    });
  }
  for (auto& th : threads) th.join();
  const Doc d = *store.Get("d");
  EXPECT_EQ(d.version, 1 + kThreads * kEach);
  EXPECT_EQ(d.body_md, "# T\n## S0\nv24\n## S1\nv24\n## S2\nv24\n## S3\nv24\n");
}

}  // namespace
}  // namespace tamor::ai::agent
