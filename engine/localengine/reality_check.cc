/*
 * Engine member that forwards its input unchanged to the backtest reality check.
 */
#include "engine/localengine/engine.h"

namespace tamor::localengine {

backtest::RealityCheckResult Engine::RunRealityCheck(const backtest::RealityCheckInput& in) const {
  return backtest::RunRealityCheck(in);
}

}  // namespace tamor::localengine
