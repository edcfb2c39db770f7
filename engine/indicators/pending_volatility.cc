// Stand-ins until the volatility family lands: the factory reports these types as not
// built yet. Delete this file when volatility.cc defines the builders (see builders.h).
#include "engine/indicators/builders.h"

namespace tamor::indicators {

IndicatorPtr MakeBollinger(int64_t, double) { return nullptr; }
IndicatorPtr MakeStdDev(int64_t) { return nullptr; }
IndicatorPtr MakeHistoricalVolatility(int64_t, int64_t) { return nullptr; }

}  // namespace tamor::indicators
