// The assistant's tools that run the session's current strategy: a per-symbol batch backtest,
// a screening, the two job queries for runs that outlast a call, and the small parameter grid
// that backtests variants of the document. The handlers are operations of agentRuntime
// (agent_runtime.h); this file holds what they share and the summaries they answer.
//
// Every run takes one of two roads: the engine's own job when the engine has a market store
// and the turn's market is not 1 (0 counts as 1), else the same job on the remote engine
// service at the turn's "engine_url". A tool waits for its job at most 45 s, polling every
// 800 ms, and then answers the job as it stands, with a hint to ask again; the job goes on.
// Answers are compact summaries, which also become the scratch's "last_backtest" or
// "last_screen".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/backtest/sdl_types.h"
#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/common/timeutil.h"
#include "engine/localengine/backtest.h"
#include "engine/localengine/jobs.h"
#include "engine/localengine/screening.h"

namespace tamor::news {
class Collector;
}

namespace tamor::localengine {

// How a tool waits for a job and tells the date, and the collector get_news asks; tests pass a
// clock and a sleep that only count, so no test waits 45 s.
struct AgentJobWait {
  std::chrono::milliseconds limit{45000};
  std::chrono::milliseconds every{800};
  // Empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now{};
  // Waits d or until the context ends, then false. Empty: the context's own sleep.
  std::function<bool(const Context&, std::chrono::milliseconds)> sleep{};
};
struct agentToolSeams {
  AgentJobWait wait{};
  // The wall clock of the default dates and of the trade-date fallback; empty: the system's.
  std::function<SysSeconds()> clock{};
  // None: a collector over the shipped addresses.
  const news::Collector* news = nullptr;
};

inline constexpr std::string_view kBacktestHint = "仍在运行，请调用 get_backtest_job 查询";
inline constexpr std::string_view kScreenHint = "仍在运行，请调用 get_screening_job 查询";

// The remote service's envelope {"code", "message", "data"}; data is an object (absent or null:
// empty). A body that is no JSON, or data of another type, fails with "decode response: ...".
struct RemoteEnvelope {
  int64_t code = 0;
  std::string message{};
  Json data = Json::object();
};
Result<RemoteEnvelope> DecodeRemoteEnvelope(std::string_view body);
// The envelope's message as an error; the fallback when the service gave none.
Error RemoteRefusal(const RemoteEnvelope& e, std::string_view fallback);

// ---- Summaries ----------------------------------------------------------------------------------

// The eight buckets of the edges -20, -10, -5, 0, 5, 10, 20 (percent) over the rows without
// error that traded: [{"hi", "n"}, {"hi", "lo", "n"} x 6, {"lo", "n"}].
Json returnHist(const BatchResult& r);
// The compact batch summary of a job: "status", "job_id", "error" and, with a result, its
// figures, the per-symbol statistics, the histogram and the first five rows.
Json compactBatch(const BatchJobStatus& s);
// "status", "job_id", "error" and, with a result, "hit_count", "scanned" and the first 20 hits.
Json compactScreen(const JobStatus<ScreeningResult>& s);
// The remote job data read as a batch status record and compacted; the data unchanged when it
// does not read as one or has no id.
Json compactRemoteBatch(const Json& data);

// The document as the engine's strategy definition; a definition whose entry signal names no
// trigger fails with unbound (the tools' "SDL 入场信号未绑定，无法…").
Result<backtest::SDLStrategyDef> toSDLDef(const Json& doc, std::string_view unbound);

}  // namespace tamor::localengine
