// The cap on entry signals per run. A strategy that fires far too often is abandoned with a
// fixed error that the web application recognises and answers with its low-quality dialog.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/common/error.h"

namespace tamor::backtest {

// Machine-readable code of the low-quality error; test with err.Is(kStrategyLowQualityCode).
inline constexpr std::string_view kStrategyLowQualityCode = "STRATEGY_LOW_QUALITY";
inline constexpr int64_t kDefaultMaxEntrySignals = 8000;

// The one low-quality error. Engines return it unchanged, never wrapped, so the text stays
// exactly as the web application matches it.
const Error& ErrStrategyLowQuality();

// Replaces the process-wide cap with the environment variable "MAX_ENTRY_SIGNALS" when that
// holds a positive base-10 integer; anything else leaves the cap unchanged, silently.
void ConfigureMaxEntrySignalsFromEnv();
// The current process-wide cap (8000 unless configured).
int64_t MaxEntrySignals();

// A count of entry signals charged against the cap. One budget belongs to one run; several
// workers of that run may charge it at once.
class SignalBudget {
 public:
  SignalBudget() = default;
  SignalBudget(const SignalBudget&) = delete;
  SignalBudget& operator=(const SignalBudget&) = delete;

  // Adds n and fails with ErrStrategyLowQuality() when the new total exceeds the cap. The
  // count is not rolled back, so every later Add fails too.
  Status Add(int64_t n);
  int64_t Count() const { return n_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> n_{0};
};

std::shared_ptr<SignalBudget> NewSignalBudget();

// Add on a budget that may be absent: no budget charges nothing and never fails.
inline Status AddSignals(SignalBudget* budget, int64_t n) { return budget ? budget->Add(n) : Ok(); }

}  // namespace tamor::backtest
