/*
 * Condenses a strategy document into a JSON digest and a one-line text. SDLDigest reads the root
 * name and the "components" object, labels the indicator and condition lists, and resolves the
 * entry and exit signals to the node each one triggers, using the refs from triggerRefs.
 * SDLDigestLine renders that digest, so it follows every rule of SDLDigest.
 */
#include "engine/ai/sdl_digest.h"

#include <string_view>

#include "engine/ai/sdl_check.h"
#include "engine/backtest/sdl_types.h"

namespace tamor::ai {

using backtest::TrimSpace;

namespace {

// A missing key and a non-string value both give "", so absent and malformed fields are treated
// alike.
std::string TextAt(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or non-array list yields an empty array. Items that are not objects, or whose label
// ends up empty, are skipped. For example, {"id": "ma_1", "type": "sma"} with no name gives "ma_1
// sma".
Json Labels(const Json& components, std::string_view list) {
  Json out = Json::array();
  auto items = components.find(list);
  if (items == components.end() || !items->is_array()) return out;
  for (const Json& item : *items) {
    if (!item.is_object()) continue;
    const std::string id = TextAt(item, "id");
    std::string name(TrimSpace(TextAt(item, "name")));
    if (name.empty()) name = std::string(TrimSpace(TextAt(item, "type")));
    std::string label;
    // When EqualFoldASCII matches the id and the name, the label is the id alone rather than the
    // pair.
    if (!id.empty() && !name.empty() && !EqualFoldASCII(id, name)) {
      label = id + " " + name;
    } else {
      label = !id.empty() ? id : name;
    }
    if (!label.empty()) out.push_back(std::move(label));
  }
  return out;
}

std::string SignalDigest(const Json& components, const std::vector<sdlCompRef>& refs, std::string_view which) {
  const std::string trigger = signalTrigger(components, which);
  if (trigger.empty()) return {};
  for (const sdlCompRef& r : refs) {
    // The first ref whose id equals the trigger wins. For example, trigger "cond_1" with a ref
    // named "金叉" gives "cond_1 金叉".
    if (r.id == trigger) return r.name.empty() ? r.id : r.id + " " + r.name;
  }
  return trigger + "（未找到对应条件）";
}

}  // namespace

Json SDLDigest(const Json& value) {
  auto comps = value.is_object() ? value.find("components") : value.end();
  // Any non-object, or an object without an object "components", gets this marker, and
  // SDLDigestLine tests for it by key.
  if (!value.is_object() || comps == value.end() || !comps->is_object()) return Json{{"empty", true}};
  std::string name = TextAt(value, "strategy_name");
  if (name.empty()) name = TextAt(value, "name");
  const std::vector<sdlCompRef> refs = triggerRefs(*comps);
  return Json{{"strategy_name", name},
              {"indicators", Labels(*comps, "indicators")},
              {"conditions", Labels(*comps, "conditions")},
              {"entry", SignalDigest(*comps, refs, "entry")},
              {"exit", SignalDigest(*comps, refs, "exit")}};
}

std::string SDLDigestLine(const Json& value) {
  const Json d = SDLDigest(value);
  // Past this point every digest key exists and holds a string or an array of strings, so the
  // get_ref calls below cannot meet another type.
  if (d.contains("empty")) return {};
  std::vector<std::string> parts;
  if (const auto& name = d["strategy_name"].get_ref<const std::string&>(); !name.empty()) parts.push_back(name);
  std::string inds;
  for (const Json& label : d["indicators"]) {
    if (!inds.empty()) inds += "/";
    inds += label.get<std::string>();
  }
  if (!inds.empty()) parts.push_back(std::move(inds));
  const auto& entry = d["entry"].get_ref<const std::string&>();
  parts.push_back(entry.empty() ? "入场未绑定" : "入场 " + entry);
  if (const auto& exit = d["exit"].get_ref<const std::string&>(); !exit.empty()) parts.push_back("出场 " + exit);
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += "；";
    out += p;
  }
  return out;
}

}  // namespace tamor::ai
