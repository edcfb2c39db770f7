// Costs of the assistant's job and statistics summaries: compactBatch of a summary-mode batch of
// 5,000 symbols (as a whole-market backtest answers it) with its compact text, and the answer of
// query_stats for a 50-row result with its compact text. Each figure is the mean of repeated
// runs, in milliseconds.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/ai/agent/artifact.h"
#include "engine/localengine/agent_news.h"
#include "engine/localengine/agent_runtime.h"
#include "engine/localengine/agent_tools.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tamor;
using namespace tamor::localengine;

template <class F>
double MeanMillis(int runs, F&& f) {
  const auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / runs;
}

BatchJobStatus Batch(int n) {
  auto r = std::make_shared<BatchResult>();
  r->total_symbols = n;
  r->success_count = n;
  for (int i = 0; i < n; ++i) {
    SymbolResult row;
    row.symbol = std::to_string(600000 + i) + ".SH";
    row.total_return_pct = (i % 97) - 48.5;
    row.max_drawdown_pct = -(i % 31) * 1.1;
    row.sharpe_ratio = (i % 13) * 0.1 - 0.5;
    row.trade_count = i % 5;
    if (i % 50 == 0) row.error = "no data";
    r->results.push_back(std::move(row));
  }
  return BatchJobStatus{.id = "j1", .status = "done", .progress = 1, .message = "", .error = "", .result = r};
}

data::SQLExecResult Stats(int n) {
  data::SQLExecResult r{.db = "main", .kind = "select", .columns = {"代码", "名称", "涨幅", "成交额"}};
  for (int i = 0; i < n; ++i) {
    r.rows.push_back({Json(std::to_string(600000 + i) + ".SH"), Json("浦发银行"), Json(1.25 + i), Json(123456789.5)});
  }
  r.row_count = n;
  return r;
}

}  // namespace

int main() {
  const BatchJobStatus batch = Batch(5000);
  size_t size = 0;
  const double compact = MeanMillis(50, [&] { size += compactBatch(batch).size(); });
  const double text = MeanMillis(50, [&] { size += ai::agent::CompactJSON(compactBatch(batch), kCutSDL).size(); });
  std::printf("compactBatch 5000 symbols: %.3f ms\n", compact);
  std::printf("compactBatch 5000 symbols with its text: %.3f ms\n", text);

  const data::SQLExecResult stats = Stats(50);
  const double answer = MeanMillis(2000, [&] { size += statsAnswer(stats, "SELECT 1").size(); });
  const double stats_text =
      MeanMillis(2000, [&] { size += ai::agent::CompactJSON(statsAnswer(stats, "SELECT 1"), kCutStats).size(); });
  std::printf("query_stats answer of 50 rows: %.3f ms\n", answer);
  std::printf("query_stats answer of 50 rows with its text: %.3f ms\n", stats_text);
  return size == 0;  // keeps the work from being optimised away
}
