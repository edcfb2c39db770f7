// The assistant's strategy tools. They keep the session's current document in the scratch
// ("sdl", with "strategy_id" naming the stored strategy it came from); saving is only ever
// proposed here and confirmed by the user between turns (agent_confirm.cc).
//
// A document is checked on a copy taken under the turn's lock: checking rewrites aliases in
// place, and another tool of the same reply may be reading the scratch's value. A checked copy
// goes back only while the scratch still holds the document it was taken from.
#include <chrono>

#include <fmt/format.h>

#include "engine/ai/agent/artifact.h"
#include "engine/ai/sdl_check.h"
#include "engine/ai/sdl_digest.h"
#include "engine/common/gofmt.h"
#include "engine/common/strings.h"
#include "engine/localengine/agent_runtime.h"
#include "engine/localengine/engine.h"

namespace tamor::localengine {

namespace {

using ai::agent::CompactJSON;
using ai::agent::ToolContext;

constexpr std::string_view kNoSessionSDL =
    "会话里没有 SDL。用户若在策略编辑器改过，先 list_strategies 再 get_strategy(id) 载入。";
constexpr std::string_view kLibraryHint = "已载入策略库中的版本，后续 backtest/refine 都针对这一份";
constexpr std::string_view kSaveHint = "等待用户在界面点击确认保存";

// The scratch's document checked on a copy, written back canonical when it is still the
// current one; nothing without a document.
struct CheckedDoc {
  Json doc;
  ai::SDLProblem verdict;
  int64_t strategy_id = 0;
};
std::optional<CheckedDoc> CheckScratchDoc(agentRuntime& rt) {
  auto taken = rt.WithScratch([](const agentScratch& s) -> std::optional<CheckedDoc> {
    if (!s.sdl) return std::nullopt;
    return CheckedDoc{.doc = *s.sdl, .verdict = {}, .strategy_id = s.strategy_id};
  });
  if (!taken) return std::nullopt;
  const Json original = taken->doc;
  taken->verdict = ai::CheckSDL(taken->doc);
  rt.WithScratch([&](agentScratch& s) {
    if (s.sdl && *s.sdl == original) s.sdl = taken->doc;
  });
  return taken;
}

}  // namespace

Result<std::string> agentRuntime::translate(const ToolContext&, std::string_view args) {
  std::string description;
  ReadArg(DecodeToolArgs(args), "description", description);
  ai::TranslateResult r =
      engine_.AITranslate({.api_key = req_.api_key, .description = description, .current_sdl = {}, .instruction = {}});
  if (!r.success || !r.sdl) return Fail(r.message);
  WithScratch([&](agentScratch& s) {
    s.sdl = *r.sdl;
    s.strategy_id = 0;
  });
  Json out = {{"digest", ai::SDLDigest(*r.sdl)}, {"message", r.message}, {"ok", true}, {"sdl", *r.sdl}};
  return CompactJSON(out, kCutSDL);
}

Result<std::string> agentRuntime::refine(const ToolContext&, std::string_view args) {
  std::string instruction;
  ReadArg(DecodeToolArgs(args), "instruction", instruction);
  auto current = WithScratch([](const agentScratch& s) { return s.sdl; });
  if (!current) return Fail("no current SDL; translate first");
  ai::TranslateResult r = engine_.AIRefine(
      {.api_key = req_.api_key, .description = {}, .current_sdl = *current, .instruction = instruction});
  if (!r.success || !r.sdl) return Fail(r.message);
  WithScratch([&](agentScratch& s) { s.sdl = *r.sdl; });
  Json out = {{"ok", true}, {"sdl", *r.sdl}};
  return CompactJSON(out, kCutSDL);
}

Result<std::string> agentRuntime::validate(const ToolContext&, std::string_view args) {
  Json given;
  ReadArg(DecodeToolArgs(args), "sdl", given);
  Json doc;
  ai::SDLProblem verdict;
  if (!given.is_null()) {
    doc = std::move(given);  // checked as given; it does not become the current document
    verdict = ai::CheckSDL(doc);
  } else if (auto checked = CheckScratchDoc(*this)) {
    doc = std::move(checked->doc);
    verdict = checked->verdict;
  } else {
    verdict = ai::CheckSDL(doc);  // no document at all: the check's own answer for a non-object
  }
  Json out = {{"digest", ai::SDLDigest(doc)}, {"message", verdict.problem}, {"ok", verdict.ok}, {"sdl", doc}};
  return CompactJSON(out, kCutSDL);
}

Result<std::string> agentRuntime::listStrategies(const ToolContext& ctx, std::string_view) {
  TAMOR_ASSIGN(auto list, engine_.ListStrategies(ctx));
  Json out = Json::array();
  for (const StrategyRecord& s : list) out.push_back({{"id", s.id}, {"name", s.name}, {"updated_at", s.updated_at}});
  return CompactJSON(out, kCutList);
}

Result<std::string> agentRuntime::getStrategy(const ToolContext& ctx, std::string_view args) {
  const Json a = DecodeToolArgs(args);
  int64_t id = 0;
  std::string name;
  ReadArg(a, "id", id);
  ReadArg(a, "name", name);
  if (id <= 0 && TrimSpace(name).empty()) {
    auto checked = CheckScratchDoc(*this);
    if (!checked) return CompactJSON(Json{{"message", kNoSessionSDL}, {"ok", false}}, kCutHint);
    Json out = {{"digest", ai::SDLDigest(checked->doc)},
                {"ok", true},
                {"sdl", checked->doc},
                {"source", "session"},
                {"strategy_id", checked->strategy_id}};
    return CompactJSON(out, kCutSDL);
  }
  TAMOR_ASSIGN(StrategyRecord st, resolveStrategy(ctx, id, name));
  auto parsed = ParseJson(st.sdl_json);
  if (!parsed) return Failf("策略 {} 的 SDL 无法解析", st.id);
  Json doc = std::move(*parsed);
  (void)ai::CheckSDL(doc);
  WithScratch([&](agentScratch& s) {
    s.sdl = doc;
    s.strategy_id = st.id;
  });
  Json out = {{"digest", ai::SDLDigest(doc)}, {"hint", kLibraryHint}, {"name", st.name}, {"ok", true},
              {"sdl", doc},                    {"source", "library"}, {"strategy_id", st.id}};
  return CompactJSON(out, kCutSDL);
}

Result<std::string> agentRuntime::proposeSave(const ToolContext&, std::string_view args) {
  std::string name;
  ReadArg(DecodeToolArgs(args), "name", name);
  name = std::string(TrimSpace(name));
  if (name.empty()) name = kDefaultAgentStrategyName;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const bool proposed = WithScratch([&](agentScratch& s) {
    if (!s.sdl) return false;
    s.pending_save = pendingSave{.id = std::to_string(now.count()), .name = name, .sdl_json = DumpJson(*s.sdl)};
    return true;
  });
  if (!proposed) return Fail("no SDL to save");
  Json out = {{"hint", kSaveHint}, {"name", name}, {"ok", true}, {"pending", true}};
  return CompactJSON(out, kCutConfirm);
}

Result<StrategyRecord> agentRuntime::resolveStrategy(const Context& ctx, int64_t id, std::string_view name) {
  if (id > 0) {
    TAMOR_ASSIGN(auto got, engine_.GetStrategy(ctx, id));
    if (!got) return Failf("策略 id={} 不存在", id);
    return std::move(*got);
  }
  TAMOR_ASSIGN(auto list, engine_.ListStrategies(ctx));
  const std::string_view want = TrimSpace(name);
  for (const StrategyRecord& s : list) {
    if (s.name == want) return s;
  }
  const StrategyRecord* best = nullptr;
  for (const StrategyRecord& s : list) {
    const bool near = s.name.find(want) != std::string::npos || want.find(s.name) != std::string_view::npos;
    if (near && (best == nullptr || s.updated_at >= best->updated_at)) best = &s;
  }
  if (best == nullptr) return Failf("找不到策略 {}，先 list_strategies", Quote(want));
  return *best;
}

}  // namespace tamor::localengine
