// The definition record of one indicator: its type name and parameters. Zero means "the type's
// default" for every parameter; the factory applies defaults and clamps.
#pragma once

#include <cstdint>
#include <string>

#include "engine/common/json.h"

namespace tamor::indicators {

struct IndicatorDef {
  std::string type;
  int64_t period = 0;
  int64_t fast = 0;
  int64_t slow = 0;
  int64_t signal = 0;
  double k_mult = 0;
  int64_t k_period = 0;
  int64_t d_period = 0;
  double af_step = 0;
  double af_max = 0;
  int64_t p2 = 0;
  int64_t p3 = 0;
  int64_t annual_days = 0;

  friend bool operator==(const IndicatorDef&, const IndicatorDef&) = default;
};

// All thirteen keys, zeros included, in field order.
inline OJson ToJson(const IndicatorDef& d) {
  OJson j = OJson::object();
  j["type"] = d.type;
  j["period"] = d.period;
  j["fast"] = d.fast;
  j["slow"] = d.slow;
  j["signal"] = d.signal;
  j["k_mult"] = d.k_mult;
  j["k_period"] = d.k_period;
  j["d_period"] = d.d_period;
  j["af_step"] = d.af_step;
  j["af_max"] = d.af_max;
  j["p2"] = d.p2;
  j["p3"] = d.p3;
  j["annual_days"] = d.annual_days;
  return j;
}

inline Status FromJson(const Json& j, IndicatorDef& d) {
  ObjectReader r(j, "IndicatorDef");
  r("type", d.type)("period", d.period)("fast", d.fast)("slow", d.slow)("signal", d.signal)(
      "k_mult", d.k_mult)("k_period", d.k_period)("d_period", d.d_period)("af_step", d.af_step)(
      "af_max", d.af_max)("p2", d.p2)("p3", d.p3)("annual_days", d.annual_days);
  return r.status();
}

}  // namespace tamor::indicators
