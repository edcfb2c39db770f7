/*
 * Converts an EquityPoint to and from JSON, with its time carried as RFC 3339 text; an empty time
 * text leaves p.time unchanged.
 */
#include "engine/backtest/portfolio.h"

namespace tamor::backtest {

OJson ToJson(const EquityPoint& p) {
  OJson j = OJson::object();
  j["time"] = FormatRFC3339(p.time);
  j["equity"] = p.equity;
  return j;
}

Status FromJson(const Json& j, EquityPoint& p) {
  ObjectReader r(j, "EquityPoint");
  std::string time;
  r("time", time)("equity", p.equity);
  TAMOR_TRY(r.status());
  return ReadTimeText(time, p.time, "EquityPoint.time");
}

}  // namespace tamor::backtest
