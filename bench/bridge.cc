// Bound calls: the time from a call to its answer for GetVersion and for a job status record
// of about 2 MB (a finished batch of many symbols), through the method table in process and
// through the browser bridge over HTTP on 127.0.0.1; then calls per second with 1, 8 and 32
// callers at once. Beside the table's figures, the same record encoded by hand (ToJson and the
// text) shows what the table adds.
//
//   bench_bridge [seconds per figure]     (default 1)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "desktop/shell/bind.h"
#include "desktop/shell/bridge.h"
#include "engine/localengine/backtest.h"

namespace {

using namespace tamor;
using Clock = std::chrono::steady_clock;

// A finished batch whose status record is about 2 MB of JSON.
localengine::BatchJobStatus BigStatus() {
  auto result = std::make_shared<localengine::BatchResult>();
  for (int i = 0; result->results.size() < 6500; ++i) {
    localengine::SymbolResult r;
    r.symbol = fmt::format("SYM{:05d}USDT", i);
    r.total_return_pct = 12.345678 + i * 0.001;
    r.max_drawdown_pct = 8.7654321;
    r.sharpe_ratio = 1.23456789;
    r.trade_count = 17;
    r.win_rate_pct = 58.823529;
    r.final_equity = 112345.678;
    r.annual_return_pct = 4.5678;
    r.avg_pnl = 725.5;
    r.max_pnl = 3021.25;
    r.min_pnl = -1502.75;
    result->results.push_back(std::move(r));
  }
  result->total_symbols = result->success_count = static_cast<int64_t>(result->results.size());
  return {.id = "8a5d6f0e-1f53-4c7a-9d2b-3c4e5f607182", .status = "done", .progress = 1, .message = "完成",
          .error = "", .result = result};
}

struct Stats {
  double p50_us = 0;
  double p99_us = 0;
  double mean_us = 0;
};

template <class F>
Stats Time(double seconds, F call) {
  std::vector<double> us;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end || us.size() < 5) {
    const auto t0 = Clock::now();
    call();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  return {us[us.size() / 2], us[us.size() * 99 / 100], sum / static_cast<double>(us.size())};
}

// Calls per second with n callers, each making its own calls back to back.
template <class MakeCaller>
double Throughput(int n, double seconds, MakeCaller make) {
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&] {
      auto call = make();
      long mine = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        call();
        ++mine;
      }
      calls += mine;
    });
  }
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  return static_cast<double>(calls.load()) / std::chrono::duration<double>(Clock::now() - t0).count();
}

void Print(const std::string& what, const Stats& s) {
  std::printf("%s: p50 %.1f us, p99 %.1f us, mean %.1f us\n", what.c_str(), s.p50_us, s.p99_us, s.mean_us);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const localengine::BatchJobStatus status = BigStatus();

  desktop::shell::MethodTable table;
  desktop::shell::Bind(table, "GetVersion", [] { return std::string("3.1.3"); });
  desktop::shell::Bind(table, "GetBatchBacktestJob",
                       [&status](const std::string&) -> Result<localengine::BatchJobStatus> { return status; });
  const OJson no_args = OJson::array();
  const OJson id_arg = OJson::array({status.id});

  const size_t record_bytes = DumpJson(ToJson(status)).size();
  std::printf("status record: %.2f MB of JSON, %zu symbol rows\n", record_bytes / 1e6, status.result->results.size());

  // In process: the table's call and the answer's text, as the window layer sends it.
  Print("in process GetVersion", Time(seconds, [&] { DumpJson(*table.Call("GetVersion", no_args)); }));
  Print("in process 2 MB status", Time(seconds, [&] { DumpJson(*table.Call("GetBatchBacktestJob", id_arg)); }));
  Print("by hand 2 MB status (ToJson + text, no table)", Time(seconds, [&] { DumpJson(ToJson(status)); }));

  desktop::shell::Bridge bridge(table, {});
  if (auto started = bridge.Start(0); !started) {
    std::fprintf(stderr, "bridge: %s\n", started.error().message().c_str());
    return 1;
  }
  const httplib::Headers auth = {{"Authorization", "Bearer " + bridge.token()}};
  const std::string version_body = R"({"method":"GetVersion","args":[]})";
  const std::string status_body = DumpJson(OJson{{"method", "GetBatchBacktestJob"}, {"args", id_arg}});
  auto http_caller = [&](const std::string& body) {
    auto client = std::make_shared<httplib::Client>("127.0.0.1", bridge.port());
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);  // as browsers do
    return [client, &auth, &body] {
      auto res = client->Post("/bridge/call", auth, body, "application/json");
      // The server may close a kept-alive connection between calls; the call is made again.
      if (!res && res.error() == httplib::Error::Read) res = client->Post("/bridge/call", auth, body, "application/json");
      if (!res || res->status != 200) {
        std::fprintf(stderr, "bridge call failed: %s\n",
                     res ? fmt::format("HTTP {} {}", res->status, res->body).c_str() : httplib::to_string(res.error()).c_str());
        std::abort();
      }
    };
  };
  Print("bridge GetVersion", Time(seconds, http_caller(version_body)));
  Print("bridge 2 MB status", Time(seconds, http_caller(status_body)));

  for (int n : {1, 8, 32}) {
    const double in_process = Throughput(n, seconds, [&] { return [&] { DumpJson(*table.Call("GetVersion", no_args)); }; });
    const double over_http = Throughput(n, seconds, [&] { return http_caller(version_body); });
    const double big_http = Throughput(n, seconds, [&] { return http_caller(status_body); });
    std::printf("%d callers: in process GetVersion %.0f calls/s, bridge GetVersion %.0f calls/s, bridge 2 MB status %.1f calls/s\n",
                n, in_process, over_http, big_http);
  }
  bridge.Stop();
  return 0;
}
