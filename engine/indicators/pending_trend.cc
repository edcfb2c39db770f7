// Stand-ins until the trend family lands: the factory reports these types as not
// built yet. Delete this file when trend.cc defines the builders (see builders.h).
#include "engine/indicators/builders.h"

namespace tamor::indicators {

IndicatorPtr MakeADX(int64_t) { return nullptr; }
IndicatorPtr MakeATR(int64_t) { return nullptr; }
IndicatorPtr MakeSAR(double, double) { return nullptr; }
IndicatorPtr MakeSuperTrend(int64_t, double) { return nullptr; }
IndicatorPtr MakeAroon(int64_t) { return nullptr; }

}  // namespace tamor::indicators
