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

// The floors: plain batch loops of a type's committed formula over the closes, in the same
// order of floating-point operations, no object and no call per bar. The streaming figure over
// the floor is what the contract (windows, readiness, the live/commit split) costs.
constexpr int64_t kDefaultPeriod = 14;

double FloorSMA(const std::vector<double>& x, std::vector<double>& out) {
  const int64_t n = kDefaultPeriod;
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sum += x[i];
    if (static_cast<int64_t>(i) + 1 >= n) {
      out[i] = sum / static_cast<double>(n);
      sum -= x[i + 1 - static_cast<size_t>(n)];
    }
  }
  return out.back();
}

double FloorEMA(const std::vector<double>& x, std::vector<double>& out) {
  const double alpha = 2.0 / static_cast<double>(kDefaultPeriod + 1);
  double e = x[0];
  for (size_t i = 1; i < x.size(); ++i) out[i] = e = alpha * x[i] + (1 - alpha) * e;
  return out.back();
}

double FloorWMA(const std::vector<double>& x, std::vector<double>& out) {
  const size_t n = kDefaultPeriod;
  for (size_t i = n - 1; i < x.size(); ++i) {
    double num = 0;
    double den = 0;
    for (size_t k = 0; k < n; ++k) {
      const double w = static_cast<double>(k + 1);
      num += w * x[i + 1 - n + k];
      den += w;
    }
    out[i] = num / den;
  }
  return out.back();
}

double FloorRSI(const std::vector<double>& x, std::vector<double>& out) {
  const double n = kDefaultPeriod;
  double ag = 0;
  double al = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    const double d = x[i] - x[i - 1];
    const double gain = d > 0 ? d : 0;
    const double loss = d < 0 ? -d : 0;
    if (static_cast<int64_t>(i) < kDefaultPeriod) {
      ag += gain;
      al += loss;
      if (static_cast<int64_t>(i) + 1 == kDefaultPeriod) {
        ag /= n;
        al /= n;
      }
      continue;
    }
    ag = ((n - 1) * ag + gain) / n;
    al = ((n - 1) * al + loss) / n;
    out[i] = al == 0 ? 100 : 100 - 100 / (1 + ag / al);
  }
  return out.back();
}

double FloorOBV(const std::vector<double>& x, const std::vector<double>& v, std::vector<double>& out) {
  double obv = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i] > x[i - 1]) {
      obv += v[i];
    } else if (x[i] < x[i - 1]) {
      obv -= v[i];
    }
    out[i] = obv;
  }
  return out.back();
}

// Nanoseconds per bar of the floor of a type, or a negative number for a type without one.
double FloorNs(std::string_view type, const std::vector<double>& closes, const std::vector<double>& volumes,
               double& sink) {
  std::vector<double> out(closes.size(), 0.0);
  const auto t0 = std::chrono::steady_clock::now();
  if (type == "SMA") {
    sink += FloorSMA(closes, out);
  } else if (type == "EMA") {
    sink += FloorEMA(closes, out);
  } else if (type == "WMA") {
    sink += FloorWMA(closes, out);
  } else if (type == "RSI") {
    sink += FloorRSI(closes, out);
  } else if (type == "OBV") {
    sink += FloorOBV(closes, volumes, out);
  } else {
    return -1;
  }
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(closes.size());
}

}  // namespace

int main() {
  const std::vector<Ohlcv> bars = MakeBars(1000000);
  std::vector<double> closes, volumes;
  for (const Ohlcv& b : bars) {
    closes.push_back(b.close);
    volumes.push_back(b.volume);
  }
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
    const double floor = FloorNs(type, closes, volumes, sink);
    if (floor > 0) {
      std::printf("indicators %-22s commit-only %8.1f ns/bar   live+commit %8.1f ns/bar   floor %6.2f ns/bar   "
                  "commit-only/floor %6.1fx\n",
                  type.c_str(), commit, live, floor, commit / floor);
    } else {
      std::printf("indicators %-22s commit-only %8.1f ns/bar   live+commit %8.1f ns/bar\n",
                  type.c_str(), commit, live);
    }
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
  // Dispatch of one commit of the simplest type: OBV's commit through the contract's call over
  // its plain loop.
  {
    const double commit = NsPerBar("OBV", bars, [](Indicator& ind, const Ohlcv& b) {
      DailyCloseBar(ind, b.open, b.high, b.low, b.close, b.volume);
      return 0.0;
    }, sink);
    const double floor = FloorNs("OBV", closes, volumes, sink);
    std::printf("indicators dispatch of one OBV commit %.2f ns (commit %.2f ns/bar - floor %.2f ns/bar)\n",
                commit - floor, commit, floor);
  }
  std::fprintf(stderr, "checksum %g\n", sink);
  return 0;
}
