// Cost of one bar per indicator type at default parameters, over 1,000,000 synthetic bars:
// commit-only (warm-up) and live+commit (an evaluated bar). One line per type that builds,
// then a closing line naming the slowest type on the evaluated-bar path.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/indicators/factory.h"
#include "engine/indicators/indicator.h"
#include "engine/testing/synthetic_bars.h"

namespace {

using tamor::indicators::Build;
using tamor::indicators::DailyCloseBar;
using tamor::indicators::Indicator;
using tamor::indicators::IndicatorDef;
using tamor::indicators::NextBar;

struct Ohlcv {
  double open, high, low, close, volume;
};

std::vector<Ohlcv> MakeBars(int n) {
  std::vector<Ohlcv> out;
  out.reserve(static_cast<size_t>(n));
  tamor::testing::SyntheticBarsOptions opt;
  opt.kind = tamor::data::BarKind::kMinute;
  opt.count = n;
  opt.seed = 42;
  opt.start_price = 100;
  for (const auto& b : tamor::testing::SyntheticBars(opt)) {
    out.push_back({b.open, b.high, b.low, b.close, b.volume});
  }
  return out;
}

// Nanoseconds per bar of feeding every bar to a fresh instance; `sink` keeps the work alive.
template <class Feed>
double NsPerBar(const std::string& type, const std::vector<Ohlcv>& bars, Feed feed,
                double& sink) {
  auto built = Build(IndicatorDef{.type = type});
  Indicator& ind = **built;
  const auto t0 = std::chrono::steady_clock::now();
  for (const Ohlcv& b : bars) sink += feed(ind, b);
  const auto t1 = std::chrono::steady_clock::now();
  sink += ind.Value();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() /
         static_cast<double>(bars.size());
}

}  // namespace

int main() {
  const std::vector<Ohlcv> bars = MakeBars(1000000);
  double sink = 0;
  std::string slowest;
  double slowest_live = -1;
  double slowest_commit = 0;
  for (std::string_view name : tamor::indicators::TypeNames()) {
    const std::string type(name);
    if (!Build(IndicatorDef{.type = type})) continue;  // family not built yet
    const double commit = NsPerBar(type, bars, [](Indicator& ind, const Ohlcv& b) {
      DailyCloseBar(ind, b.open, b.high, b.low, b.close, b.volume);
      return 0.0;
    }, sink);
    const double live = NsPerBar(type, bars, [](Indicator& ind, const Ohlcv& b) {
      const double v = NextBar(ind, b.open, b.high, b.low, b.close, b.volume);
      DailyCloseBar(ind, b.open, b.high, b.low, b.close, b.volume);
      return v == v ? v : 0.0;
    }, sink);
    std::printf("indicators %-22s commit-only %8.1f ns/bar   live+commit %8.1f ns/bar\n",
                type.c_str(), commit, live);
    if (live > slowest_live) {
      slowest = type;
      slowest_live = live;
      slowest_commit = commit;
    }
  }
  if (!slowest.empty()) {
    std::printf("indicators slowest %s: live+commit %.1f ns/bar, commit-only %.1f ns/bar\n",
                slowest.c_str(), slowest_live, slowest_commit);
  }
  std::fprintf(stderr, "checksum %g\n", sink);
  return 0;
}
