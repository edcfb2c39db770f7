// The bound methods of crypto spot trading on the exchange: the user's key, the exchange reads,
// and positions with their ledger. Nothing in the web application calls them yet. The key
// record goes out with its secret shown as "***".
#include "desktop/app_bind.h"

namespace tamor::desktop {

void App::BindTradingMethods() {
  using localengine::Engine;
  BindEngine(methods_, *this, "SaveExchangeKey", &Engine::SaveExchangeKey);
  BindEngine(methods_, *this, "GetExchangeKey", &Engine::GetExchangeKey);
  BindEngine(methods_, *this, "TestExchangeConnection", &Engine::TestExchangeConnection);
  BindEngine(methods_, *this, "GetExchangeBalance", &Engine::GetExchangeBalance);
  BindEngine(methods_, *this, "GetExchangeTicker", &Engine::GetExchangeTicker);
  BindEngine(methods_, *this, "OpenPosition", &Engine::OpenPosition);
  BindEngine(methods_, *this, "ClosePosition", &Engine::ClosePosition);
  BindEngine(methods_, *this, "GetOpenPositions", &Engine::GetOpenPositions);
  BindEngine(methods_, *this, "GetPositionHistory", &Engine::GetPositionHistory);
  BindEngine(methods_, *this, "UpdatePositionPrice", &Engine::UpdatePositionPrice);
  BindEngine(methods_, *this, "GetExchangeOpenOrders", &Engine::GetExchangeOpenOrders);
  // The web application sends the order id before the pair.
  shell::Bind(methods_, "CancelExchangeOrder",
              [this](const std::string& exchange, const std::string& order_id, const std::string& pair) -> Status {
                TAMOR_ASSIGN(Engine * engine, RequireEngine());
                return engine->CancelExchangeOrder(Context::Background(), exchange, pair, order_id);
              });
}

}  // namespace tamor::desktop
