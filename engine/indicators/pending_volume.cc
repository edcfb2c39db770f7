// Stand-ins until the volume family lands: the factory reports these types as not
// built yet. Delete this file when volume.cc defines the builders (see builders.h).
#include "engine/indicators/builders.h"

namespace tamor::indicators {

IndicatorPtr MakeOBV() { return nullptr; }
IndicatorPtr MakeAD() { return nullptr; }
IndicatorPtr MakeCMF(int64_t) { return nullptr; }
IndicatorPtr MakeMFI(int64_t) { return nullptr; }
IndicatorPtr MakeVWAP() { return nullptr; }
IndicatorPtr MakeVolumeAvg(int64_t) { return nullptr; }
IndicatorPtr MakeVolumeBreakout(int64_t, int64_t) { return nullptr; }

}  // namespace tamor::indicators
