// The seven tools of a mining turn that need no engine: the knowledge search, reading back an
// artifact, exporting a table artifact as CSV text, and four tools on the session's research
// document (create, read, patch, and a report draft from the turn's artifacts).
//
// The tools never fail: a problem comes back as {"error": ...} in the result text. They work on
// the turn's artifact store and document store, which must outlive them (the turn builds the
// tools, runs, and drops them before its stores).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ai/agent/artifact.h"
#include "engine/ai/agent/doc.h"
#include "engine/ai/agent/tool.h"
#include "engine/common/json.h"

namespace tamor::ai::agent {

// Nothing for "watch"; the seven tools in their fixed order for every other mode (after
// NormalizeMode). No artifact store means a turn without artifacts; no document store gets a
// new, empty one.
std::vector<std::shared_ptr<const Tool>> ExtraToolsForMode(Store* artifacts, std::shared_ptr<DocStore> docs,
                                                           std::string_view mode);

inline constexpr size_t kExportRowLimit = 5000;

struct TableCSV {
  std::string text;
  size_t rows = 0;  // data rows written
};

// The rows of a table artifact's data ("rows", else "hits") as CSV: a header of "columns" when
// it is a non-empty list, at most max_rows rows, cells joined by "," and lines ending in "\n".
// A cell is the value's JSON text without its surrounding double quotes and with "," turned
// into a blank; a cell that a spreadsheet would take for a formula ("=", "+", "-", "@" first,
// and not a number) gets a leading "'". No rows: empty text.
TableCSV TableToCSV(const Json& data, size_t max_rows = kExportRowLimit);

// The report draft of a turn: the template's sections with one line per artifact that is not a
// document ("- <type>：<summary>") under "数据与筛选", or "尚无产物摘要。" when there is none.
std::string reportDraft(std::string_view title, const std::vector<Artifact>& artifacts);

// The "数据与筛选" part of a draft, trimmed; the whole draft trimmed when it has no such
// section.
std::string draftBody(std::string_view draft);

}  // namespace tamor::ai::agent
