// Stand-ins until the oscillators family lands: the factory reports these types as not
// built yet. Delete this file when oscillators.cc defines the builders (see builders.h).
#include "engine/indicators/builders.h"

namespace tamor::indicators {

IndicatorPtr MakeRSI(int64_t) { return nullptr; }
IndicatorPtr MakeMACD(int64_t, int64_t, int64_t) { return nullptr; }
IndicatorPtr MakeMomentum(int64_t) { return nullptr; }
IndicatorPtr MakeROC(int64_t) { return nullptr; }
IndicatorPtr MakeTRIX(int64_t, double) { return nullptr; }
IndicatorPtr MakeStochRSI(int64_t, int64_t, int64_t, int64_t) { return nullptr; }

}  // namespace tamor::indicators
