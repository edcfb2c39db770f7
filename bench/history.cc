// Condensing saved backtest results into strategy statistics (SummarizeBacktest):
//   (a) a batch result of 5,000 rows, each with 20 closed trades and a 250-point equity curve;
//   (b) a linear result of 100,000 trades (half of them SELLs) and a 2,500-point curve.
// Each case prints the median milliseconds of one summary, its MB/s over the result text, and
// beside it the milliseconds of decoding the same text alone, which is most of the work.
//
//   bench_history [runs]     (default 7)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/common/json.h"
#include "engine/localengine/history.h"

namespace {

using namespace tamor;
using Clock = std::chrono::steady_clock;

std::string BatchResult(int rows) {
  std::string s = R"({"results":[)";
  for (int i = 0; i < rows; ++i) {
    if (i) s += ',';
    s += fmt::format(R"({{"symbol":"S{:04d}USDT","total_return_pct":{},"annual_return_pct":{},)"
                     R"("max_drawdown_pct":-{},"sharpe_ratio":{},"trade_count":20,"trades":[)",
                     i, (i % 97) - 40.5, (i % 53) - 20.25, (i % 31) + 0.5, (i % 7) * 0.3);
    for (int t = 0; t < 20; ++t) {
      if (t) s += ',';
      s += fmt::format(R"({{"entry_time":"2024-01-{:02d}T00:00:00Z","exit_time":"2024-02-{:02d}T00:00:00Z",)"
                       R"("entry_price":{},"exit_price":{},"pnl_pct":0.01}})",
                       t % 28 + 1, t % 28 + 1, 100 + t, 101 + (i + t) % 13);
    }
    s += R"(],"equity_curve":[)";
    for (int p = 0; p < 250; ++p) s += fmt::format(R"({}{{"date":"d{}","equity":{}}})", p ? "," : "", p, 100000 + p * 7);
    s += "]}";
  }
  return s + "]}";
}

std::string LinearResult(int trades) {
  std::string s = R"({"win_rate_pct":52.5,"total_return_pct":33.1,"annual_return_pct":12.2,"max_drawdown_pct":-18,)"
                  R"("sharpe_ratio":1.1,"total_trades":)" + std::to_string(trades) + R"(,"trades":[)";
  for (int t = 0; t < trades; ++t) {
    if (t) s += ',';
    s += fmt::format(R"({{"symbol":"S{:04d}USDT","action":"{}","entry_time":"2024-01-02 00:00:00",)"
                     R"("exit_time":"2024-03-04 00:00:00","entry_price":{},"price":{},"pnl_pct":0.02}})",
                     t % 5000, t % 2 ? "SELL" : "BUY", 100 + t % 17, 99 + t % 23);
  }
  s += R"(],"equity_curve":[)";
  for (int p = 0; p < 2500; ++p) s += fmt::format(R"({}{{"date":"d{}","equity":{}}})", p ? "," : "", p, 100000 + p);
  return s + "]}";
}

template <class F>
double MedianMs(int runs, F f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void Case(const char* name, const char* mode, const std::string& text, int runs) {
  size_t sink = 0;
  const double summary = MedianMs(runs, [&] {
    auto st = localengine::SummarizeBacktest(mode, text, 1700000000, "2024-01-01", "2024-12-31");
    sink += st.best_trade_json.size();
  });
  const double decode = MedianMs(runs, [&] {
    auto j = ParseJson(text);
    sink += j ? j->size() : 0;
  });
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("%s_bytes %zu\n", name, text.size());
  std::printf("%s_summary_ms %.1f\n", name, summary);
  std::printf("%s_summary_mb_per_s %.1f\n", name, mb / (summary / 1000));
  std::printf("%s_decode_only_ms %.1f\n", name, decode);
  if (sink == 0) std::printf("(no card)\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  Case("batch_5000_rows", "batch", BatchResult(5000), runs);
  Case("linear_100000_trades", "linear", LinearResult(100000), runs);
  return 0;
}
