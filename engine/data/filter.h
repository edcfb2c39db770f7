// The symbol filter's text form: an URL query (application/x-www-form-urlencoded) with the
// keys "date", "exclude_st", "keyword" (or "q"), "exchange", "market_type", "quote_currency",
// "min_/max_change_pct", "min_/max_price", "min_/max_volume", "min_/max_total_mv",
// "min_/max_circ_mv" and "list_date_before". Job requests carry it as "filter_query".
//
// Reading never fails. Text that does not decode as a query (a malformed percent escape, or a
// ";" in a pair) yields the empty filter, which restricts nothing: a job handed such text
// would run over the whole market. ParseSymbolFilterQueryChecked therefore also returns the
// decoding error, so a caller can refuse the text instead; ParseSymbolFilterQuery is the same
// reader without it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/strings.h"
#include "engine/data/records.h"

namespace tamor::data {

// A decoded URL query: each key with its values in the order they appeared.
using QueryValues = std::map<std::string, std::vector<std::string>>;

struct SymbolFilterParse {
  SymbolFilter filter;
  // Ok when the query text decoded; else why not ("invalid URL escape \"%zz\"",
  // "invalid semicolon separator in query"), and filter holds only the date argument.
  Status decoded;
};

// Reads the filter from query text. The text is trimmed and one leading "?" dropped. A
// non-blank date argument (trimmed) replaces the text's "date", also when the text did not
// decode.
SymbolFilterParse ParseSymbolFilterQueryChecked(std::string_view date, std::string_view query);
SymbolFilter ParseSymbolFilterQuery(std::string_view date, std::string_view query);

// The filter of a decoded query; each key's first value counts, a missing key reads as "".
// Lists split at ",", pieces trimmed, empty pieces dropped; quote currencies upper-cased.
// "exclude_st" is set by exactly "1" or "true". A list-date of 8 characters (YYYYMMDD) is
// rewritten as YYYY-MM-DD. Nothing else is validated.
SymbolFilter ParseSymbolFilter(const QueryValues& values);

// A bound from text: trimmed; empty, unreadable or out of the double range gives nothing.
// The whole text must be one number: decimal or hexadecimal ("0x1.8p3"), optional sign and
// exponent, or the words "inf"/"infinity" in any letter case with an optional sign. "nan"
// reads as no bound: a NaN bound would match nothing and hide that it was never a number.
std::optional<double> ParseOptFloat(std::string_view text);

// YYYYMMDD as the web application sends it becomes YYYY-MM-DD: any text of exactly eight
// characters (code points, so a multi-byte text is never split inside one) is cut 4-2-2;
// every other text is returned unchanged.
std::string RewriteListDate(std::string_view v);

// Writes the filter as query text: keys in alphabetical order, each at most once, keys and
// values form-escaped (a blank as "+", "," as "%2C"); lists joined by ","; "exclude_st" as
// "1" when set; bounds as plain decimals without exponent; unset bounds (NaN included), empty
// lists and texts left out; no leading "?". The empty filter gives "".
// ParseSymbolFilterQuery("", FormatSymbolFilterQuery(f)) == f for any filter the reader can
// produce.
std::string FormatSymbolFilterQuery(const SymbolFilter& f);

using ::tamor::TrimSpace;

}  // namespace tamor::data
