/*
 * Converts a Bar to and from a JSON object keyed by field name, with the time written as RFC 3339
 * text in UTC.
 */
#include "engine/data/bar.h"

namespace tamor::data {

OJson ToJson(const Bar& b) {
  OJson j = OJson::object();
  j["MarketID"] = b.market_id;
  j["Symbol"] = b.symbol;
  j["Time"] = FormatRFC3339(b.time);
  j["Open"] = b.open;
  j["High"] = b.high;
  j["Low"] = b.low;
  j["Close"] = b.close;
  j["Volume"] = b.volume;
  j["Amount"] = b.amount;
  j["AdjFactor"] = b.adj_factor;
  j["AdjFactorMissing"] = b.adj_factor_missing;
  return j;
}

Status FromJson(const Json& j, Bar& b) {
  ObjectReader r(j, "Bar");
  std::string time;
  r("MarketID", b.market_id)("Symbol", b.symbol)("Time", time)("Open", b.open)("High", b.high)(
      "Low", b.low)("Close", b.close)("Volume", b.volume)("Amount", b.amount)("AdjFactor", b.adj_factor)(
      "AdjFactorMissing", b.adj_factor_missing);
  TAMOR_TRY(r.status());
  // An empty Time leaves b.time as it was, and a parsed fraction of a second is dropped.
  if (!time.empty()) {
    TAMOR_ASSIGN(auto t, ParseRFC3339(time));
    b.time = t.seconds;
  }
  return Ok();
}

}  // namespace tamor::data
