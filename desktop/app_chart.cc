// The bound methods of the chart view: its drawings, and K-lines from the remote engine
// service through the engine's signed kline service. GetKline answers the JSON value the
// service's data holds, handed on as text without being decoded.
#include "desktop/app_bind.h"

namespace tamor::desktop {

void App::BindChartMethods() {
  using localengine::Engine;
  BindEngine(methods_, *this, "GetKline", &Engine::GetKline);
  BindEngine(methods_, *this, "GetChartDrawings", &Engine::GetChartDrawings);
  BindEngine(methods_, *this, "SaveChartDrawings", &Engine::SaveChartDrawings);
}

}  // namespace tamor::desktop
