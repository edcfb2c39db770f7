// The assistant's tools that run the session's current strategy: a per-symbol batch backtest,
// a screening, the two job queries for runs that outlast a call, and the small parameter grid
// that backtests variants of the document.
//
// Every run takes one of two roads: the engine's own job when the engine has a market store
// and the turn's market is not 1 (0 counts as 1), else the same job on the remote engine
// service at the turn's "engine_url". A tool waits for its job at most 45 s, polling every
// 800 ms, and then answers the job as it stands, with a hint to ask again; the job goes on.
// Answers are compact summaries, which also become the scratch's "last_backtest" or
// "last_screen".
//
// Handlers have the shape of an agent tool's function once bound to their turn:
//   reg.Add(std::make_shared<ai::agent::FuncTool>("backtest", desc, schema,
//       [&env](const ai::agent::ToolContext& c, std::string_view a) { return backtest(env, c, a); }));
// The environment and its scratch must outlive the tools. Several calls of one model reply may
// run at once: they share the scratch under its lock, which no handler holds while it waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ai/agent/tool.h"
#include "engine/backtest/sdl_types.h"
#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/common/timeutil.h"
#include "engine/localengine/backtest.h"
#include "engine/localengine/screening.h"

namespace tamor::news {
class Collector;
}

namespace tamor::localengine {

class Engine;

using ai::agent::ToolContext;

// The turn's working state as the tools see it: named JSON members ("sdl", "last_backtest",
// "last_screen", "last_query", "exported_sql", ...) under one lock. With runs the caller's
// function on the members (an object) under the lock, for a read-modify-write that must not
// interleave with another call's.
class AgentToolScratch {
 public:
  AgentToolScratch() = default;
  explicit AgentToolScratch(Json members);
  AgentToolScratch(const AgentToolScratch&) = delete;
  AgentToolScratch& operator=(const AgentToolScratch&) = delete;

  // Nothing for an absent or null member.
  std::optional<Json> Get(std::string_view key) const;
  void Set(std::string_view key, Json value);
  Json Members() const;

  template <class F>
  decltype(auto) With(F&& fn) {
    std::lock_guard lk(mu_);
    return fn(members_);
  }

 private:
  mutable std::mutex mu_;
  Json members_ = Json::object();
};

// How long a tool waits for a job and how it tells time; tests pass a clock and a sleep that
// only count, so no test waits 45 s.
struct AgentJobWait {
  std::chrono::milliseconds limit{45000};
  std::chrono::milliseconds every{800};
  // Empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now{};
  // Waits d or until the context ends, then false. Empty: the context's own sleep.
  std::function<bool(const Context&, std::chrono::milliseconds)> sleep{};
};

// What the handlers know of their turn. market_id is the turn's as requested (0 counts as 1).
struct AgentToolEnv {
  Engine* engine = nullptr;
  int64_t market_id = 0;
  std::string engine_url{};
  AgentToolScratch* scratch = nullptr;
  AgentJobWait wait{};
  // The wall clock of the default dates and of the trade-date fallback; empty: the system's.
  std::function<SysSeconds()> clock{};
  // The news collector of get_news; none: one over the shipped addresses.
  const news::Collector* news = nullptr;
};

// The turn's market with 0 taken as 1.
int64_t AgentMarket(const AgentToolEnv& env);
// Whether the engine's own store serves the turn: a store, and a market other than 1.
bool AgentLocalRoad(const AgentToolEnv& env);

inline constexpr size_t kMaxRemoteReplyBytes = 32u << 20;
inline constexpr int kJobToolCut = 12000;

inline constexpr std::string_view kErrNoEngineURL = "engine_url required for server-side tools";
inline constexpr std::string_view kBacktestHint = "仍在运行，请调用 get_backtest_job 查询";
inline constexpr std::string_view kScreenHint = "仍在运行，请调用 get_screening_job 查询";

// One request to the remote engine service: base = engine_url without trailing "/" (empty:
// "engine_url required for server-side tools"), the body as JSON when given, "Content-Type:
// application/json" always and the account's bearer token when there is one. The reply body
// whatever its status, read up to 32 MiB (a longer one fails); transport errors unchanged.
Result<std::string> remoteJSON(const AgentToolEnv& env, const Context& ctx, std::string_view method,
                               std::string_view path, const Json* body);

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

// A call's arguments as an object ({} for text that is no JSON object), and one text member
// of them ("" when absent or not text): members that do not decode keep their zero value.
Json ToolArgs(std::string_view text);
std::string ToolText(const Json& args, std::string_view key);

// ---- Waiting for jobs ---------------------------------------------------------------------------

// Polls the local batch job until it is "done" or "failed" or the wait's limit has passed,
// reporting {"kind": "job", "progress", "message"} between polls; then its last snapshot. A
// read error or the turn's end stops it with that error.
Result<BatchJobStatus> waitBatch(const AgentToolEnv& env, const ToolContext& ctx, std::string_view id);

// The same for a remote job route: the envelope's data once its "status" is "done" or
// "failed"; a non-zero "code" fails with the envelope's "message"; at the limit the last data.
Result<Json> waitRemoteJob(const AgentToolEnv& env, const ToolContext& ctx, std::string_view route);

// One read of a remote job route: the data, or the envelope's "message" for a non-zero code.
Result<Json> getRemoteJob(const AgentToolEnv& env, const Context& ctx, std::string_view route);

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

// ---- The strategy a run uses ----------------------------------------------------------------------

// The document checked (and brought into its canonical spelling): none: "no SDL; translate
// first"; a failed check: "SDL 无法回测：<problem>". The scratch's "sdl" takes the canonical form
// when it still holds the document that was checked.
Result<Json> ensureSDL(const AgentToolEnv& env, const std::optional<Json>& doc);
// The document as the engine's strategy definition; a definition whose entry signal names no
// trigger fails with unbound (the tools' "SDL 入场信号未绑定，无法…").
Result<backtest::SDLStrategyDef> toSDLDef(const Json& doc, std::string_view unbound);

// ---- The handlers (results cut at 12000 code points) -------------------------------------------

Result<std::string> backtest(const AgentToolEnv& env, const ToolContext& ctx, std::string_view args);
Result<std::string> screen(const AgentToolEnv& env, const ToolContext& ctx, std::string_view args);
Result<std::string> getBacktestJob(const AgentToolEnv& env, const ToolContext& ctx, std::string_view args);
Result<std::string> getScreeningJob(const AgentToolEnv& env, const ToolContext& ctx, std::string_view args);
// The parameter grid: each variant becomes the scratch's document and is backtested with the
// call's own arguments; at the end the best variant stays the document and its summary the
// "last_backtest". The answer is the ranking.
Result<std::string> mine(const AgentToolEnv& env, const ToolContext& ctx, std::string_view args);

// The backtest's summary before it is cut, for a given document (mine's variants) or, with
// none, the scratch's.
Result<Json> runBacktest(const AgentToolEnv& env, const ToolContext& ctx, std::string_view args,
                         const std::optional<Json>& doc);

}  // namespace tamor::localengine
