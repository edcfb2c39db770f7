/*
 * Copies an ordered JSON value into plain JSON, one level at a time, keeping each value's type.
 * Object keys are inserted into a plain object, which applies its own ordering. Binary and
 * discarded values become null.
 */
#include "desktop/json_util.h"

namespace tamor::desktop {

Json ToPlainJson(const OJson& j) {
  switch (j.type()) {
    case OJson::value_t::object: {
      Json out = Json::object();
      for (auto it = j.begin(); it != j.end(); ++it) out[it.key()] = ToPlainJson(it.value());
      return out;
    }
    case OJson::value_t::array: {
      Json out = Json::array();
      for (const auto& item : j) out.push_back(ToPlainJson(item));
      return out;
    }
    case OJson::value_t::string: return j.get<std::string>();
    case OJson::value_t::boolean: return j.get<bool>();
    // Signed and unsigned integers are read as their own kinds, so a value above the int64 range
    // keeps its value.
    case OJson::value_t::number_integer: return j.get<int64_t>();
    case OJson::value_t::number_unsigned: return j.get<uint64_t>();
    case OJson::value_t::number_float: return j.get<double>();
    case OJson::value_t::binary:
    case OJson::value_t::discarded:
    case OJson::value_t::null: break;
  }
  return nullptr;
}

}  // namespace tamor::desktop
