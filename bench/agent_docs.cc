// Costs of the research-document and export tools: one Apply of ten patches (five section
// replacements, five unique text replacements) to a 1 MB document, and the CSV text of a
// 5000-row screening table. Beside each, a plain loop of the same work on std::string (ten
// find-and-replace passes; the cells written straight from the values), as a floor.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/ai/agent/doc.h"
#include "engine/ai/agent/extra_tools.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tamor;
using namespace tamor::ai::agent;

template <class F>
double Millis(int reps, F&& f) {
  const auto t0 = Clock::now();
  for (int i = 0; i < reps; ++i) f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / reps;
}

// About bytes of Markdown: sections "## 节 i" of a few lines, each with a unique marker.
std::string Document(size_t bytes) {
  std::string body = "# 挖掘过程\n\n";
  for (int i = 0; body.size() < bytes; ++i) {
    body += "## 节 " + std::to_string(i) + "\n";
    body += "标记-" + std::to_string(i) + "-号 的段落：均线多头排列之后的缩量回调，次日放量确认。\n";
    body += "- 胜率 55%，平均收益 3.2%，最大回撤 12%。\n\n";
  }
  return body;
}

Json Table(int rows) {
  Json hits = Json::array();
  for (int i = 0; i < rows; ++i) {
    hits.push_back(Json{{"symbol", std::to_string(600000 + i) + ".SH"}, {"name", "浦发银行"},
                        {"close", 10.5 + i * 0.01}, {"change_pct", -1.25}, {"signal", "=buy"}});
  }
  return Json{{"hits", std::move(hits)}, {"hit_count", rows}};
}

}  // namespace

int main() {
  const std::string body = Document(1 << 20);
  std::vector<DocEdit> edits;
  for (int i = 0; i < 5; ++i) {
    edits.push_back(DocEdit{.heading = "节 " + std::to_string(i * 1000), .replacement = "新的一节正文"});
  }
  for (int i = 0; i < 5; ++i) {
    const std::string marker = "标记-" + std::to_string(i * 1000 + 500) + "-号";
    edits.push_back(DocEdit{.old_text = marker, .new_text = marker});
  }
  DocStore store;
  store.Write("d", "T", body);
  bool ok = true;
  const double apply_ms = Millis(20, [&] { ok = ok && store.Apply("d", edits).has_value(); });
  if (!ok) {
    std::fprintf(stderr, "apply failed\n");
    return 1;
  }
  std::string plain = body;
  const double plain_ms = Millis(20, [&] {
    std::string work = plain;
    for (const DocEdit& e : edits) {
      const std::string& needle = e.old_text.empty() ? e.heading : e.old_text;
      const size_t at = work.find(needle);
      if (at != std::string::npos) work.replace(at, needle.size(), needle);
    }
    plain.swap(work);
  });
  std::printf("doc_apply_10_patches_1mb_ms %.3f\n", apply_ms);
  std::printf("doc_plain_10_replacements_1mb_ms %.3f\n", plain_ms);

  const Json table = Table(5000);
  size_t rows = 0;
  const double csv_ms = Millis(20, [&] { rows = TableToCSV(table).rows; });
  std::string floor;
  const double floor_ms = Millis(20, [&] {
    floor.clear();
    for (const Json& h : table["hits"]) {
      for (const Json& v : h) {
        floor += v.is_string() ? v.get_ref<const std::string&>() : v.dump();
        floor += ',';
      }
      floor.back() = '\n';
    }
  });
  std::printf("csv_export_5000_rows_ms %.3f (rows %zu)\n", csv_ms, rows);
  std::printf("csv_plain_loop_5000_rows_ms %.3f (bytes %zu)\n", floor_ms, floor.size());
  return 0;
}
