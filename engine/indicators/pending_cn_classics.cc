// Stand-ins until the cn classics family lands: the factory reports these types as not
// built yet. Delete this file when cn_classics.cc defines the builders (see builders.h).
#include "engine/indicators/builders.h"

namespace tamor::indicators {

IndicatorPtr MakeBIAS(int64_t) { return nullptr; }
IndicatorPtr MakeDMA(int64_t, int64_t, int64_t) { return nullptr; }
IndicatorPtr MakeBBI(int64_t, int64_t, int64_t, int64_t) { return nullptr; }
IndicatorPtr MakePSY(int64_t) { return nullptr; }
IndicatorPtr MakeVR(int64_t) { return nullptr; }
IndicatorPtr MakeARBR(int64_t) { return nullptr; }

}  // namespace tamor::indicators
