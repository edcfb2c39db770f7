#include "engine/backtest/quality.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace tamor::backtest {
namespace {

std::atomic<int64_t> g_max_entry_signals{kDefaultMaxEntrySignals};

// Optional sign then digits only, within 64 bits (what a base-10 integer parser accepts).
bool ParseInt64(std::string_view s, int64_t* out) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty() || s[0] < '0' || s[0] > '9') return false;  // "+-5" is not a number
  }
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, *out, 10);
  return ec == std::errc() && ptr == end && !s.empty();
}

}  // namespace

const Error& ErrStrategyLowQuality() {
  static const Error err("STRATEGY_LOW_QUALITY: 策略质量过低：命中信号过多，已放弃执行",
                         std::string(kStrategyLowQualityCode));
  return err;
}

void ConfigureMaxEntrySignalsFromEnv() {
  const char* raw = std::getenv("MAX_ENTRY_SIGNALS");
  if (raw == nullptr) return;
  int64_t v = 0;
  if (!ParseInt64(raw, &v) || v <= 0) return;
  g_max_entry_signals.store(v, std::memory_order_relaxed);
}

int64_t MaxEntrySignals() { return g_max_entry_signals.load(std::memory_order_relaxed); }

Status SignalBudget::Add(int64_t n) {
  // The atomic add wraps; do the same for the new total rather than overflow.
  const int64_t prev = n_.fetch_add(n, std::memory_order_relaxed);
  const int64_t total = static_cast<int64_t>(static_cast<uint64_t>(prev) + static_cast<uint64_t>(n));
  if (total > MaxEntrySignals()) return Fail(ErrStrategyLowQuality());
  return Ok();
}

std::shared_ptr<SignalBudget> NewSignalBudget() { return std::make_shared<SignalBudget>(); }

}  // namespace tamor::backtest
