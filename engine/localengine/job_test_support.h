// Fixtures of the job tests: an engine over a market store whose daily loads a test can hold
// back, a wait for a job's end, and bars whose fields say exactly when the signal strategy
// trades.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/localengine/engine.h"
#include "engine/localengine/test_support.h"

namespace tamor::localengine {

inline const SysSeconds kJobDay0 = FromUnix(1704067200);  // 2024-01-01T00:00:00Z

// n daily bars of market 3 from 2024-01-01 at a price of 10 + k; the strategy of
// SignalStrategy enters on the bars in `entries` (volume 2) and exits on those in `exits`
// (amount 1).
inline std::vector<data::Bar> JobSignalBars(const std::string& symbol, std::set<int> entries, std::set<int> exits,
                                            int n = 10) {
  std::vector<data::Bar> out;
  for (int k = 0; k < n; ++k) {
    const double p = 10 + k;
    out.push_back({.market_id = 3, .symbol = symbol, .time = kJobDay0 + std::chrono::days(k), .open = p,
                   .high = p + 0.5, .low = p - 0.5, .close = p, .volume = entries.count(k) ? 2.0 : 1.0,
                   .amount = exits.count(k) ? 1.0 : 0.0});
  }
  return out;
}

// The keys of a JSON object in their order.
inline std::vector<std::string> Keys(const OJson& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

class EngineJobTest : public ::testing::Test {
 protected:
  // An engine over store_ (none with with_store false).
  std::shared_ptr<Engine> Make(EngineOptions o = {}, bool with_store = true) {
    if (with_store) o.market_store = store_;
    return OpenTestEngine(dir_.path(), std::move(o));
  }

  // Polls get(id) until the job is "done" or "failed" (10 s at most).
  template <class Get>
  static auto WaitEnd(Get get, const std::string& id) {
    for (int i = 0; i < 10000; ++i) {
      auto st = get(id);
      if (st->status == kJobDone || st->status == kJobFailed) return *st;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "job did not end";
    return *get(id);
  }

  // Polls get(id) until pred(status) holds (10 s at most).
  template <class Get, class Pred>
  static bool WaitFor(Get get, const std::string& id, Pred pred) {
    for (int i = 0; i < 10000; ++i) {
      if (pred(*get(id))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  TempDir dir_;
  std::shared_ptr<HeldStore> store_ = std::make_shared<HeldStore>();
};

}  // namespace tamor::localengine
