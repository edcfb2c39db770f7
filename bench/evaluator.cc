// Cost of one evaluated bar (EvalBar then DailyClose) of the strategy evaluator, for strategies
// of 3, 10 and 30 indicators over 1,000,000 synthetic bars. Each strategy pairs its indicators
// in crossovers, compares the close with each, watches every third in a rising condition, and
// combines them with and / or / not and a sequence with a time-out. Moving averages of various
// windows, mixed with the other families where the factory builds them. Times are the thread's
// CPU time.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/backtest/sdl_evaluator.h"
#include "engine/indicators/factory.h"
#include "engine/testing/synthetic_bars.h"

namespace {

// CPU time of this thread in nanoseconds: the machine may be busy with other work, and the
// figure wanted is the cost on one core.
double CpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

using tamor::backtest::SDLConditionDef;
using tamor::backtest::SDLLogicDef;
using tamor::backtest::SDLStrategyDef;
using tamor::indicators::IndicatorDef;

// Moving averages first (the only kinds a 3-indicator strategy uses), then other families.
IndicatorDef NthIndicator(int i) {
  static const char* kAverages[] = {"SMA", "EMA", "WMA"};
  static const IndicatorDef kOthers[] = {
      {.type = "MACD"},      {.type = "RSI"},  {.type = "BOLLINGER", .period = 20},
      {.type = "KDJ", .period = 9}, {.type = "ATR"}, {.type = "CCI", .period = 20},
      {.type = "OBV"},       {.type = "DEMA", .period = 20}};
  const int k = i / 3;
  if (i < 3 || i % 3 != 0 || k - 1 >= static_cast<int>(std::size(kOthers))) {
    return {.type = kAverages[i % 3], .period = 5 + (i * 7) % 50};
  }
  IndicatorDef d = kOthers[k - 1];
  if (!tamor::indicators::Build(d)) return {.type = "SMA", .period = 5 + (i * 7) % 50};
  return d;
}

SDLStrategyDef MakeStrategy(int n) {
  SDLStrategyDef doc;
  for (int i = 0; i < n; ++i) doc.indicators.push_back({"i" + std::to_string(i), NthIndicator(i)});
  std::vector<std::string> crosses, compares, risings;
  for (int i = 0; i < n; ++i) {
    const std::string id = "i" + std::to_string(i);
    const std::string next = "i" + std::to_string((i + 1) % n);
    crosses.push_back("x" + std::to_string(i));
    doc.conditions.push_back({.id = crosses.back(), .type = "crossover", .fast_id = id,
                              .slow_id = next, .cross_type = i % 2 ? "crossunder" : "crossover"});
    compares.push_back("c" + std::to_string(i));
    doc.conditions.push_back({.id = compares.back(), .type = "compare", .left_type = "close",
                              .op = ">", .right_type = "indicator", .right_id = id});
    if (i % 3 == 0) {
      risings.push_back("r" + std::to_string(i));
      doc.conditions.push_back({.id = risings.back(), .type = "rising", .indicator_id = id,
                                .lookback = 3});
    }
  }
  doc.conditions.push_back({.id = "pct", .type = "threshold", .indicator_id = "pct_chg",
                            .threshold_type = "between", .value = -2, .value2 = 2});
  doc.logic = {
      SDLLogicDef{.id = "any_cross", .type = "or", .inputs = crosses},
      SDLLogicDef{.id = "all_above", .type = "and", .inputs = compares},
      SDLLogicDef{.id = "rising", .type = "or", .inputs = risings},
      SDLLogicDef{.id = "entry", .type = "and", .inputs = {"any_cross", "rising", "pct"}},
      SDLLogicDef{.id = "weak", .type = "not", .inputs = {"all_above"}},
      SDLLogicDef{.id = "exit", .type = "sequence", .inputs = {"x0", "weak"}, .n = 5,
                  .reset_on_timeout = true},
  };
  doc.signals.entry.trigger_id = "entry";
  doc.signals.exit.trigger_id = "exit";
  return doc;
}

// The same indicators fed live and committed without the evaluator: its own share of a bar is
// the difference.
double IndicatorsAlone(const SDLStrategyDef& doc, const std::vector<tamor::data::BarPoint>& bars,
                       size_t warm) {
  std::vector<std::unique_ptr<tamor::indicators::Indicator>> inds;
  for (const auto& in : doc.indicators) inds.push_back(*tamor::indicators::Build(in.def));
  for (size_t i = 0; i < warm; ++i) {
    for (auto& ind : inds) {
      const auto& b = bars[i];
      tamor::indicators::DailyCloseBar(*ind, b.open, b.high, b.low, b.close, b.volume);
    }
  }
  double sink = 0;
  const double t0 = CpuNs();
  for (size_t i = warm; i < bars.size(); ++i) {
    const auto& b = bars[i];
    for (auto& ind : inds) {
      sink += tamor::indicators::NextBar(*ind, b.open, b.high, b.low, b.close, b.volume);
      tamor::indicators::DailyCloseBar(*ind, b.open, b.high, b.low, b.close, b.volume);
    }
  }
  const double t1 = CpuNs();
  std::fprintf(stderr, "checksum %g\n", sink);
  return (t1 - t0) / static_cast<double>(bars.size() - warm);
}

}  // namespace

// Arguments: indicator counts to run (default 3 10 30).
int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {3, 10, 30};
  tamor::testing::SyntheticBarsOptions opt;
  opt.kind = tamor::data::BarKind::kMinute;
  opt.count = 1000000;
  opt.seed = 7;
  opt.start_price = 100;
  // Fed as the engines feed it: bar points read from their columns, not records converted on
  // every call (a 112-byte record with its symbol, copied into a fresh point twice per bar).
  const std::vector<tamor::data::BarPoint> bars = [&] {
    const std::vector<tamor::data::Bar> records = tamor::testing::SyntheticBars(opt);
    return std::vector<tamor::data::BarPoint>(records.begin(), records.end());
  }();

  long fired = 0;
  for (int n : counts) {
    auto ev = tamor::backtest::NewSDLEvaluator(MakeStrategy(n));
    if (!ev) {
      std::fprintf(stderr, "build: %s\n", ev.error().message().c_str());
      return 1;
    }
    const size_t warm = static_cast<size_t>(ev->WarmupNeeded());
    for (size_t i = 0; i < warm; ++i) ev->WarmupBar(bars[i]);
    const double t0 = CpuNs();
    for (size_t i = warm; i < bars.size(); ++i) {
      const auto f = ev->EvalBar(bars[i]);
      fired += f.entry + f.exit;
      ev->DailyClose(bars[i]);
    }
    const double t1 = CpuNs();
    const double ns = (t1 - t0) / static_cast<double>(bars.size() - warm);
    // The indicators fed as a plain loop would (each commit computed anew), so their share is
    // an upper bound of what the evaluator spends in them.
    const double alone = IndicatorsAlone(MakeStrategy(n), bars, warm);
    std::printf("evaluator %2d indicators, evalBar+dailyClose %8.1f ns/bar\n", n, ns);
    std::printf("evaluator %2d indicators, indicators alone (live + commit) %8.1f ns/bar, share %5.1f %%\n",
                n, alone, 100 * alone / ns);
  }
  std::fprintf(stderr, "signals fired %ld\n", fired);
  return 0;
}
