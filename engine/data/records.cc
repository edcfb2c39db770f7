/*
 * Converts the market records to and from JSON and maps timeframe text to bar kinds. Each ToJson
 * fills an ordered OJson key by key, so the dumped text keeps the order of the assignments below.
 * Each FromJson passes every field through one chained ObjectReader and returns that reader's
 * status. The header spells out which keys are null and which are left out.
 */
#include "engine/data/records.h"

namespace tamor::data {

// The metadata map iterates in sorted key order, so "Metadata" is written in that order whatever
// the insertion order was.
OJson ToJson(const Symbol& s) {
  OJson meta = OJson::object();
  for (const auto& [k, v] : s.metadata) meta[k] = v;
  OJson j = OJson::object();
  j["MarketID"] = s.market_id;
  j["Code"] = s.code;
  j["Name"] = s.name;
  j["Exchange"] = s.exchange;
  j["MarketType"] = s.market_type;
  j["ListDate"] = s.list_date;
  j["Industry"] = s.industry;
  j["Area"] = s.area;
  j["IsHS"] = s.is_hs;
  j["Metadata"] = std::move(meta);
  return j;
}

Status FromJson(const Json& j, Symbol& s) {
  ObjectReader r(j, "Symbol");
  r("MarketID", s.market_id)("Code", s.code)("Name", s.name)("Exchange", s.exchange)(
      "MarketType", s.market_type)("ListDate", s.list_date)("Industry", s.industry)("Area", s.area)(
      "IsHS", s.is_hs)("Metadata", s.metadata);
  return r.status();
}

OJson ToJson(const SymbolInfo& s) {
  OJson j = OJson::object();
  j["symbol"] = s.symbol;
  j["name"] = s.name;
  // An absent price is written as null and never dropped, while raw_price on the next line is left
  // out when absent; a present 0 is kept in both cases.
  j["price"] = OptNumber<OJson>(s.price);
  if (s.raw_price) j["raw_price"] = *s.raw_price;
  j["change_pct"] = OptNumber<OJson>(s.change_pct);
  j["volume"] = OptNumber<OJson>(s.volume);
  j["amount"] = OptNumber<OJson>(s.amount);
  // trade_date is left out when empty, so "" and a missing key read back the same.
  PutOmitEmpty(j, "trade_date", s.trade_date);
  return j;
}

Status FromJson(const Json& j, SymbolInfo& s) {
  ObjectReader r(j, "SymbolInfo");
  r("symbol", s.symbol)("name", s.name)("price", s.price)("raw_price", s.raw_price)(
      "change_pct", s.change_pct)("volume", s.volume)("amount", s.amount)("trade_date", s.trade_date);
  return r.status();
}

// Matching is exact: "Hour", "1M" and " 1h" do not match and fall through to daily.
BarKind PrecisionKind(std::string_view p) {
  if (p == "1h" || p == "hour" || p == "hourly") return BarKind::kHourly;
  if (p == "1m" || p == "min" || p == "minute") return BarKind::kMinute;
  return BarKind::kDaily;
}

// kDaily breaks out of the switch to the shared return, so any value outside the three cases also
// yields "daily".
std::string_view BarKindName(BarKind kind) {
  switch (kind) {
    case BarKind::kHourly: return "hourly";
    case BarKind::kMinute: return "minute";
    case BarKind::kDaily: break;
  }
  return "daily";
}

// This inverts BarKindName by trying each kind in turn, so only the three kind names match.
// Precision aliases such as "1h" give nullopt here, unlike PrecisionKind.
std::optional<BarKind> ParseBarKind(std::string_view name) {
  for (BarKind k : {BarKind::kDaily, BarKind::kHourly, BarKind::kMinute}) {
    if (BarKindName(k) == name) return k;
  }
  return std::nullopt;
}

OJson ToJson(const SQLExecRequest& r) {
  OJson j = OJson::object();
  j["db"] = r.db;
  j["sql"] = r.sql;
  j["limit"] = r.limit;
  return j;
}

Status FromJson(const Json& j, SQLExecRequest& r) {
  ObjectReader rd(j, "SQLExecRequest");
  rd("db", r.db)("sql", r.sql)("limit", r.limit);
  return rd.status();
}

OJson ToJson(const SQLExecResult& r) {
  OJson j = OJson::object();
  j["db"] = r.db;
  j["kind"] = r.kind;
  PutOmitEmpty(j, "columns", r.columns);
  // The "rows" key is written only for a non-empty result; each cell is wrapped in its own OJson,
  // row by row and in column order.
  if (!r.rows.empty()) {
    OJson rows = OJson::array();
    for (const auto& row : r.rows) {
      OJson cells = OJson::array();
      for (const auto& cell : row) cells.push_back(OJson(cell));
      rows.push_back(std::move(cells));
    }
    j["rows"] = std::move(rows);
  }
  // row_count and elapsed_ms are always written, even when 0, while truncated=false and
  // rows_affected=0 are left out.
  j["row_count"] = r.row_count;
  PutOmitEmpty(j, "truncated", r.truncated);
  PutOmitEmpty(j, "rows_affected", r.rows_affected);
  j["elapsed_ms"] = r.elapsed_ms;
  return j;
}

Status FromJson(const Json& j, SQLExecResult& r) {
  ObjectReader rd(j, "SQLExecResult");
  rd("db", r.db)("kind", r.kind)("columns", r.columns)("rows", r.rows)("row_count", r.row_count)(
      "truncated", r.truncated)("rows_affected", r.rows_affected)("elapsed_ms", r.elapsed_ms);
  return rd.status();
}

}  // namespace tamor::data
