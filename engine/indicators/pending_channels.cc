// Stand-ins until the channels family lands: the factory reports these types as not
// built yet. Delete this file when channels.cc defines the builders (see builders.h).
#include "engine/indicators/builders.h"

namespace tamor::indicators {

IndicatorPtr MakeKeltner(int64_t, double) { return nullptr; }
IndicatorPtr MakeDonchian(int64_t) { return nullptr; }

}  // namespace tamor::indicators
