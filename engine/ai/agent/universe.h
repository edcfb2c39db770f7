// The symbols a backtest, screening or mining call works on: explicit symbols, or a filter
// (boards, exchanges, ST exclusion, change, price, volume and market-value bounds, listing
// date, keyword, quote currencies), and a symbol mode. A strategy document may carry a default
// range under its root key "universe", either in the same argument form or as the condition
// list of the web application's symbol filter ([{"field_id", "params"}]).
//
// Order of use by the tools: ParseUniverseArgs, MergeSDLUniverse with the working strategy,
// ForMarket, then ResolveUniverse (batch requests) or BuildSymbolFilterQuery (screenings).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::ai::agent {

// The universe members of a call. The single-value aliases "board", "exchange" and
// "quote_currency" are folded into their lists (trimmed, when not blank) while parsing.
struct UniverseArgs {
  std::vector<std::string> symbols{};
  std::vector<std::string> boards{};
  std::vector<std::string> exchanges{};
  bool exclude_st = false;
  std::string symbol_mode{};  // "listed", "all" or "random", any case
  int64_t random_count = 0;
  std::optional<double> min_change_pct{}, max_change_pct{};
  std::optional<double> min_price{}, max_price{};
  std::optional<double> min_volume{}, max_volume{};
  std::optional<double> min_total_mv{}, max_total_mv{};  // 亿元
  std::optional<double> min_circ_mv{}, max_circ_mv{};    // 亿元
  std::string list_date_before{};
  std::vector<std::string> quote_currencies{};
  std::string keyword{};

  // Anything that narrows the market: the flag, a date or keyword, a list entry (before
  // normalisation) or a bound. Symbols and the mode do not count.
  bool HasFilter() const;
  // Market 3 (crypto) keeps no boards, exchanges, ST flag, market-value bounds or listing
  // date; every other market keeps no quote currencies.
  UniverseArgs ForMarket(int64_t market_id) const;

  friend bool operator==(const UniverseArgs&, const UniverseArgs&) = default;
};

// The members of a call's argument object; other keys, and keys of the wrong JSON type, are
// ignored. Anything but an object gives the empty record.
UniverseArgs ParseUniverseArgs(const Json& args);
// The same from the text of the arguments; text that is no JSON object gives the empty record.
UniverseArgs ParseUniverseArgsText(std::string_view args);

// The document's root "universe": a condition list, or an object read like call arguments;
// missing, null or anything else gives the empty record.
UniverseArgs ParseUniverseFromSDL(const Json& doc);

// The call's own range when it names symbols or a filter; else the document's when that has a
// filter (mode and count included); else the call's.
UniverseArgs MergeSDLUniverse(const Json& doc, const UniverseArgs& args);

// "主板", "创业板", "科创板", "北交所" for their spellings; other values trimmed.
std::string NormalizeBoard(std::string_view value);
// "SSE", "SZSE", "BSE" for their spellings; other values trimmed and upper-cased.
std::string NormalizeExchange(std::string_view value);

// The symbol filter's query text: lists normalised and deduplicated in first-seen order,
// keys in byte order, form-encoded, bounds as plain decimals; "" for no filter.
std::string BuildSymbolFilterQuery(const UniverseArgs& args);

struct ResolvedUniverse {
  std::string symbol_mode;  // "listed", "all", "random"
  std::string filter_query;
  int64_t random_count = 0;
  bool summary = false;  // a summary-only batch: "all" and "random"
};

// The batch request's range. Errors: "请指定 symbols，或筛选条件（如 board=主板、exclude_st、
// 市值/价格区间）" with neither, "symbol_mode 只能是 listed / all / random", "listed 模式需要 symbols".
Result<ResolvedUniverse> ResolveUniverse(const UniverseArgs& args);

}  // namespace tamor::ai::agent
