// Stand-ins until the hl oscillators family lands: the factory reports these types as not
// built yet. Delete this file when hl_oscillators.cc defines the builders (see builders.h).
#include "engine/indicators/builders.h"

namespace tamor::indicators {

IndicatorPtr MakeCCI(int64_t) { return nullptr; }
IndicatorPtr MakeWilliamsR(int64_t) { return nullptr; }
IndicatorPtr MakeKDJ(int64_t, int64_t, int64_t) { return nullptr; }
IndicatorPtr MakeStoch(int64_t, int64_t, int64_t) { return nullptr; }
IndicatorPtr MakeUO(int64_t, int64_t, int64_t) { return nullptr; }

}  // namespace tamor::indicators
