// A sound editor-form strategy document for tests: RSI oversold in, overbought out, a fixed
// position of 30 %. It passes CheckSDL unchanged.
#pragma once

#include "engine/common/json.h"

namespace tamor::ai {

inline Json TestRSIDoc() {
  return Json::parse(R"({
    "strategy_name": "RSI 反弹", "strategy_type": "quant",
    "components": {
      "indicators": [{"id": "rsi_1", "type": "rsi", "name": "RSI", "parameters": {"period": 14}}],
      "conditions": [
        {"id": "cond_1", "type": "in_range", "name": "超卖", "parameters": {"indicator": "rsi_1", "mode": "below", "threshold": 30}},
        {"id": "cond_2", "type": "in_range", "name": "超买", "parameters": {"indicator": "rsi_1", "mode": "above", "threshold": 70}}
      ],
      "logics": [],
      "signals": {
        "entry": {"id": "sig_entry", "type": "signal_entry", "name": "入场", "parameters": {"trigger_condition": "cond_1", "direction": "long"}},
        "exit": {"id": "sig_exit", "type": "signal_exit", "name": "出场", "parameters": {"trigger_condition": "cond_2", "direction": "long"}}
      },
      "position_strategies": [{"id": "pos_1", "type": "position_fixed", "parameters": {"position_pct": 0.3}}]
    }
  })");
}

}  // namespace tamor::ai
