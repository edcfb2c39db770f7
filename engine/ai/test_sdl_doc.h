// A sound editor-form strategy document for tests: RSI oversold in, overbought out, a fixed
// position of 30 %. It passes CheckSDL unchanged.
#pragma once

#include "engine/common/json.h"

namespace tamor::ai {

// A moving-average crossing in, no exit, a fixed position of 30 %, as a model writes it; the
// translator's checks accept it.
inline constexpr const char* kTestMACrossDoc = R"({
  "strategy_name": "均线金叉", "strategy_type": "quant",
  "components": {
    "indicators": [{"id": "ma_1", "type": "sma", "parameters": {"period": 5}}, {"id": "ma_2", "type": "ma", "parameters": {"period": 20}}],
    "conditions": [{"id": "cond_1", "type": "cross_over", "name": "金叉", "parameters": {"fast_line": "ma_1", "slow_line": "ma_2"}}],
    "logics": [],
    "signals": {"entry": {"id": "sig_entry", "type": "signal_entry", "name": "入场", "parameters": {"trigger_condition": "cond_1", "direction": "long"}}},
    "position_strategies": [{"id": "pos_1", "type": "position_fixed", "parameters": {"position_pct": 0.3}}]
  }})";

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
