// Market records every listing, job and engine passes around: the instrument master record,
// one quote-list row, the symbol-universe filter, the bar timeframe and read-only market
// queries. Plain structs; their JSON sits beside them. Bar and BarQuery live in bar.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/json.h"
#include "engine/data/bar.h"

namespace tamor::data {

// The instrument master record as the market store keeps it.
struct Symbol {
  int64_t market_id = 0;
  std::string code{};
  std::string name{};         // crypto pairs: base asset + "/USDT"
  std::string exchange{};     // "SSE", "SZSE", "BSE"; crypto pairs "BINANCE"
  std::string market_type{};  // board of an A-share
  std::string list_date{};
  std::string industry{};
  std::string area{};
  std::string is_hs{};  // flag of the A-share data source, kept as it comes
  std::map<std::string, std::string> metadata{};

  friend bool operator==(const Symbol&, const Symbol&) = default;
};

// Keys are the field names ("MarketID", "Code", ..., "IsHS", "Metadata").
OJson ToJson(const Symbol& s);
Status FromJson(const Json& j, Symbol& s);

// One row of a quote list. Every number may be absent, which is not the same as 0.
// JSON: "price", "change_pct", "volume", "amount" are null when absent; "raw_price" and
// "trade_date" are left out when absent or empty.
struct SymbolInfo {
  std::string symbol{};
  std::string name{};
  std::optional<double> price{};      // back-adjusted last price, adjusted like the bars
  std::optional<double> raw_price{};  // unadjusted last price
  std::optional<double> change_pct{};
  std::optional<double> volume{};
  std::optional<double> amount{};
  std::string trade_date{};  // trade date of the row's values

  friend bool operator==(const SymbolInfo&, const SymbolInfo&) = default;
};

OJson ToJson(const SymbolInfo& s);
Status FromJson(const Json& j, SymbolInfo& s);

// The symbol-universe filter. Absent bounds and empty lists or texts restrict nothing; a
// bound of 0 is a real bound. The market store applies it (market_store.h); its text form
// is read and written by filter.h.
struct SymbolFilter {
  std::string date{};  // trade date the bounds refer to
  bool exclude_st = false;
  std::vector<std::string> exchanges{};
  std::vector<std::string> market_types{};  // "主板", "创业板", "科创板", "北交所"
  std::optional<double> min_change_pct{}, max_change_pct{};
  std::optional<double> min_price{}, max_price{};
  std::optional<double> min_volume{}, max_volume{};
  std::optional<double> min_total_mv{}, max_total_mv{};  // in 100 million yuan
  std::optional<double> min_circ_mv{}, max_circ_mv{};    // in 100 million yuan
  std::string list_date_before{};                      // YYYY-MM-DD
  std::vector<std::string> quote_currencies{};         // upper case
  std::string keyword{};

  // True when the filter restricts nothing.
  bool Empty() const { return *this == SymbolFilter{}; }

  friend bool operator==(const SymbolFilter&, const SymbolFilter&) = default;
};

// Bar sizes of the market store. A request names its timeframe as "precision" text.
enum class BarKind { kDaily, kHourly, kMinute };

// "1h", "hour", "hourly" are hourly bars; "1m", "min", "minute" minute bars; every other
// text, the empty one included, daily bars. Exact and case-sensitive.
BarKind PrecisionKind(std::string_view precision);
// "daily", "hourly", "minute": the kind names of the market store's bar tables.
std::string_view BarKindName(BarKind kind);
// The kind of one of the names above; nothing for any other text.
std::optional<BarKind> ParseBarKind(std::string_view name);

// A read-only market query. JSON {"db", "sql", "limit"}.
struct SQLExecRequest {
  std::string db{};  // "main", "minute" or "hourly"; the guard normalises the name
  std::string sql{};
  int64_t limit = 0;

  friend bool operator==(const SQLExecRequest&, const SQLExecRequest&) = default;
};

OJson ToJson(const SQLExecRequest& r);
Status FromJson(const Json& j, SQLExecRequest& r);

// The answer to a read-only market query. JSON keys in order: "db", "kind", "columns" (left
// out when empty), "rows" (left out when empty), "row_count", "truncated" (left out when
// false), "rows_affected" (left out when 0), "elapsed_ms".
struct SQLExecResult {
  std::string db{};
  std::string kind{};  // kind of statement as the executor names it
  std::vector<std::string> columns{};
  std::vector<std::vector<Json>> rows{};  // cell values in column order
  int64_t row_count = 0;
  bool truncated = false;  // the row limit cut the result
  int64_t rows_affected = 0;
  int64_t elapsed_ms = 0;

  friend bool operator==(const SQLExecResult&, const SQLExecResult&) = default;
};

OJson ToJson(const SQLExecResult& r);
Status FromJson(const Json& j, SQLExecResult& r);

}  // namespace tamor::data
