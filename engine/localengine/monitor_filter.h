// The universe of a monitor task in mode "filter": the filter editor's conditions turned into
// the shared SymbolFilter (applied by the market store) and into its query text (sent to the
// remote engine service for market 1, read there by ParseSymbolFilterQuery).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/data/records.h"

namespace tamor::localengine {

// A text the filter editor may send as a JSON string or a JSON number. A string gives its
// text, a number its digits as written (1.50 stays "1.50") when decoded by
// ParseMonitorFilterConditions, null or nothing the empty text, any other value its JSON text.
// Written back as a JSON string.
class FlexStr {
 public:
  FlexStr() = default;
  explicit FlexStr(std::string text) : text_(std::move(text)) {}
  const std::string& String() const { return text_; }
  friend bool operator==(const FlexStr&, const FlexStr&) = default;

 private:
  std::string text_;
};
Status FromJson(const Json& j, FlexStr& f);

struct MonitorFilterParams {
  FlexStr min{};
  FlexStr max{};
  bool enabled = false;
  std::vector<std::string> values{};
  FlexStr before{};
  friend bool operator==(const MonitorFilterParams&, const MonitorFilterParams&) = default;
};
Status FromJson(const Json& j, MonitorFilterParams& p);
OJson ToJson(const MonitorFilterParams& p);  // "min", "max", "enabled", "values", "before"

struct MonitorFilterCondition {
  std::string field_id{};
  MonitorFilterParams params{};
  friend bool operator==(const MonitorFilterCondition&, const MonitorFilterCondition&) = default;
};
Status FromJson(const Json& j, MonitorFilterCondition& c);
OJson ToJson(const MonitorFilterCondition& c);  // "field_id", "params"

// Limits of a stored condition list.
inline constexpr size_t kMaxFilterConditionsBytes = 1 << 20;
inline constexpr int kMaxFilterConditionsDepth = 16;

// Decodes a condition list (a JSON array of conditions) keeping each number's digits as
// written. Errors: "filter conditions too long (max 1048576 bytes)", "filter conditions nested
// too deeply", the JSON reader's "invalid json: ..." and the record reader's type errors.
Result<std::vector<MonitorFilterCondition>> ParseMonitorFilterConditions(std::string_view text);

// The conditions applied in order to an empty filter: numeric kinds replace both bounds
// (parsed by ParseOptFloatStr), "exclude_st" sets the flag when "enabled" is true, list kinds
// append their values unchanged, "list_date_before" replaces the date when the trimmed text
// (YYYYMMDD rewritten to YYYY-MM-DD) is not empty. Other field ids are ignored; date and
// keyword are never set.
data::SymbolFilter MonitorSymbolFilter(const std::vector<MonitorFilterCondition>& conditions);

// The filter's query text: sorted keys, form escaping, bounds in plain decimals, no leading
// "?"; the empty filter gives "". Date and keyword are not part of a monitor's query.
std::string SymbolFilterQuery(const data::SymbolFilter& f);

// A bound from text: trimmed; empty, unreadable, out of range, NaN or infinite gives none
// (an infinite bound would restrict nothing, or everything, and hide that it was no number).
std::optional<double> ParseOptFloatStr(std::string_view text);

}  // namespace tamor::localengine
