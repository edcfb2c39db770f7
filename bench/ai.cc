// Time to read a document out of a model's reply (parseSDL) as the reply grows: 1, 4 and 16
// MiB of prose with a fenced block at the end, and of unclosed fences (the worst input of the
// fenced-block search). Linear time shows as a constant ns/byte. Beside each, a plain loop over
// the same bytes that only counts the runs of three back-quotes, as a floor.
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/ai/sdl_check.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Prose(size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "策略说明：均线金叉买入，死叉卖出。 {注意} ";
  return s + "\n```json\n{\"strategy_type\": \"quant\", \"components\": {}}\n```\n";
}

std::string UnclosedFences(size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "```json {\"a\": 1 ";
  return s;
}

size_t CountFences(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == '`' && s[i + 1] == '`' && s[i + 2] == '`') ++n, i += 2;
  }
  return n;
}

template <class F>
double Seconds(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  for (const char* kind : {"prose", "unclosed_fences"}) {
    for (size_t mib : {1, 4, 16}) {
      const std::string reply = std::string(kind) == "prose" ? Prose(mib << 20) : UnclosedFences(mib << 20);
      bool found = false;
      const double parse = Seconds([&] { found = tamor::ai::parseSDL(reply).has_value(); });
      size_t fences = 0;
      const double scan = Seconds([&] { fences = CountFences(reply); });
      std::printf("parseSDL %s %zu MiB: %.1f ms, %.2f ns/byte (found %d)\n", kind, mib, parse * 1e3,
                  parse * 1e9 / static_cast<double>(reply.size()), found ? 1 : 0);
      std::printf("plain fence count %s %zu MiB: %.1f ms, %.2f ns/byte (%zu fences)\n", kind, mib, scan * 1e3,
                  scan * 1e9 / static_cast<double>(reply.size()), fences);
    }
  }
}
