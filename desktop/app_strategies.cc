// The bound strategy and backtest-history methods: each forwards to the engine's operation of
// the same name. A get of an unknown id answers null.
#include "desktop/app_bind.h"

namespace tamor::desktop {

void App::BindStrategyMethods() {
  using localengine::Engine;
  BindEngine(methods_, *this, "ListStrategies", &Engine::ListStrategies);
  BindEngine(methods_, *this, "GetStrategy", &Engine::GetStrategy);
  BindEngine(methods_, *this, "CreateStrategy", &Engine::CreateStrategy);
  BindEngine(methods_, *this, "UpdateStrategy", &Engine::UpdateStrategy);
  BindEngine(methods_, *this, "DeleteStrategy", &Engine::DeleteStrategy);
  BindEngine(methods_, *this, "UpdateStrategyBacktestStats", &Engine::UpdateStrategyBacktestStats);
  BindEngine(methods_, *this, "ListBacktestHistory", &Engine::ListBacktestHistory);
  BindEngine(methods_, *this, "GetBacktestHistory", &Engine::GetBacktestHistory);
  BindEngine(methods_, *this, "SaveBacktestHistory", &Engine::SaveBacktestHistory);
  BindEngine(methods_, *this, "DeleteBacktestHistory", &Engine::DeleteBacktestHistory);
}

}  // namespace tamor::desktop
