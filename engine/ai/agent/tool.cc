/*
 * Implements the shared tool plumbing: progress hand-off, function-backed tools, the ordered tool
 * registry, the cost wallet, and the handling of the "intent" argument. The registry keeps a
 * name-keyed map for lookup beside a list of names in first-registration order. withIntentParam
 * adds "intent" to a tool's schema. splitIntent then takes the intent back out of each call's
 * arguments and builds the text that displayArgs shows on the step card.
 */
#include "engine/ai/agent/tool.h"

#include <fmt/format.h>

#include "engine/ai/agent/text.h"
#include "engine/backtest/sdl_types.h"

namespace tamor::ai::agent {

using backtest::TrimSpace;

void ReportProgress(const ToolContext& ctx, const Json& progress) {
  // A null object is dropped even when a progress function exists.
  if (ctx.progress && !progress.is_null()) ctx.progress(progress);
}

Result<std::string> FuncTool::Run(const ToolContext& ctx, std::string_view args) const {
  // A tool without a function returns an error instead of calling an empty std::function.
  if (!F) return Fail("tool " + N + " has no function");
  return F(ctx, args);
}

void Registry::Add(std::shared_ptr<const Tool> tool) {
  if (!tool) return;
  std::string name = tool->Name();
  // The name is copied before the tool is moved. Only a new name is appended, so a replaced tool
  // keeps its first position and order_ never holds a name twice.
  auto [it, fresh] = tools_.insert_or_assign(name, std::move(tool));
  if (fresh) order_.push_back(std::move(name));
}

std::shared_ptr<const Tool> Registry::Find(std::string_view name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<const Tool>> Registry::Tools() const {
  std::vector<std::shared_ptr<const Tool>> out;
  out.reserve(order_.size());
  // The lookup cannot miss: every name in order_ was inserted into tools_, and nothing is ever
  // removed.
  for (const std::string& name : order_) out.push_back(tools_.find(name)->second);
  return out;
}

Registry NewRegistry(const std::vector<std::shared_ptr<const Tool>>& tools) {
  Registry r;
  for (const auto& t : tools) r.Add(t);
  return r;
}

Status Wallet::Reserve(double cost) {
  // Zero and negative costs are ignored; for example, 5, -1 and 0.2 sum to 5.2.
  if (cost > 0) {
    std::lock_guard lk(mu_);
    spent_ += cost;
  }
  return Ok();
}

double Wallet::Spent() const {
  std::lock_guard lk(mu_);
  return spent_;
}

Json Breakdown(const Wallet* wallet) { return Json{{"compute", wallet ? wallet->Spent() : 0.0}}; }

// ---- The "intent" argument --------------------------------------------------------------------

std::string withIntentParam(std::string_view schema) {
  OJson s = OJson{{"type", "object"}};
  // A parsed non-object (null, bad or empty text) leaves the default schema in place. The ordered
  // type keeps the schema's own key order in the output.
  if (auto parsed = ParseOrderedJson(schema); parsed && parsed->is_object()) s = std::move(*parsed);
  OJson props = OJson::object();
  if (auto it = s.find("properties"); it != s.end() && it->is_object()) props = *it;
  // Returned as given, spacing included.
  if (props.contains("intent")) return std::string(schema);
  props["intent"] = OJson{{"type", "string"}, {"description", kIntentDescription}};
  s["properties"] = std::move(props);
  if (!s.contains("type")) s["type"] = "object";
  auto out = DumpJsonStrict(s);
  return out ? std::move(*out) : std::string(schema);
}

SplitArgs splitIntent(std::string_view args) {
  // tool_args is rewritten only when an "intent" key was removed; otherwise the text reaches the
  // tool byte for byte.
  SplitArgs out{.tool_args = std::string(args)};
  auto parsed = ParseJson(args);
  if (!parsed || !parsed->is_object()) return out;
  Json obj = std::move(*parsed);
  if (auto it = obj.find("intent"); it != obj.end()) {
    // An intent that is not a string is still removed, and the intent stays empty.
    if (it->is_string()) out.intent = CutRunes(TrimSpace(it->get_ref<const std::string&>()), kIntentLimit);
    obj.erase(it);
    if (auto text = DumpJsonStrict(obj)) out.tool_args = std::move(*text);
  }
  out.shown = displayArgs(obj);
  return out;
}

namespace {

constexpr size_t kShownItems = 20;
constexpr size_t kShownText = 600;

}  // namespace

std::optional<std::string> displayArgs(const Json& args) {
  if (!args.is_object() || args.empty()) return std::nullopt;
  Json shown = Json::object();
  for (auto it = args.begin(); it != args.end(); ++it) {
    const Json& v = it.value();
    if (it.key() == "sdl" || it.key() == "sdl_strategy" || v.is_object()) continue;
    if (v.is_array()) {
      if (v.empty()) continue;
      if (v.size() <= kShownItems) {
        shown[it.key()] = v;
        continue;
      }
      // The first 20 items are kept, followed by a note giving the total count.
      Json cut(v.begin(), v.begin() + kShownItems);
      cut.push_back(fmt::format("…共 {} 项", v.size()));
      shown[it.key()] = std::move(cut);
    } else if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      // Blank texts are dropped; other texts are cut but not trimmed.
      if (TrimSpace(s).empty()) continue;
      shown[it.key()] = CutRunes(s, kShownText);
    } else {
      shown[it.key()] = v;
    }
  }
  if (shown.empty()) return std::nullopt;
  auto text = DumpJsonStrict(shown);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace tamor::ai::agent
