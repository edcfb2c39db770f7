// The engine's assistant tools: the state one turn hands its tool handlers, the adapter that
// makes a handler a tool of the agent, the table of tools per mode with each tool's
// description and argument schema as the model sees them, and the request the handlers use
// to reach the remote engine service.
//
// A handler takes the turn's runtime, the call's context and the arguments as the model wrote
// them, and answers the compact JSON text of its result (CompactJSON, cut to the tool's limit)
// or an error the model sees as {"error": message}; the turn goes on either way. Handlers of
// one model reply may run at the same time: every read and write of the scratch, and every
// read-modify-write sequence on it, goes through WithScratch, which holds the turn's one lock;
// it is never held while waiting on a job, the remote service or the AI gateway. Arguments are
// decoded leniently: a member that does not decode keeps its zero value.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ai/agent/tool.h"
#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/data/records.h"
#include "engine/localengine/agent.h"
#include "engine/localengine/agent_tools.h"
#include "engine/localengine/strategies.h"

namespace tamor::localengine {

class Engine;
class agentRuntime;

// The result cuts, in code points.
inline constexpr int kCutSDL = 12000;  // documents and job results
inline constexpr int kCutQuote = 3500;  // quotes and news
inline constexpr int kCutList = 2500;  // the strategy list
inline constexpr int kCutConfirm = 500;
inline constexpr int kCutHint = 400;

// Replies of the remote engine service are read up to this size.
inline constexpr size_t kMaxRemoteReplyBytes = 32u << 20;
inline constexpr std::chrono::milliseconds kDefaultRemoteTimeout{120'000};
inline constexpr std::string_view kErrNoEngineURL = "engine_url required for server-side tools";

using agentHandler =
    std::function<Result<std::string>(agentRuntime&, const ai::agent::ToolContext&, std::string_view args)>;

// One row of the tool table. A row whose handler is empty is not offered.
struct agentToolRow {
  std::string_view name;
  std::string_view desc;
  std::string (*params)(int64_t market_id);  // the argument schema's text
  agentHandler handler;
};

// Every row in the table's order: the twelve tools of a mining turn, then the two of a
// watching turn that are not among them.
const std::vector<agentToolRow>& agentToolRows();
// The tool names of a mode (after NormalizeMode), handled or not, in registration order.
std::vector<std::string> agentToolNames(std::string_view mode);

// The range arguments of backtest, screen and mine_strategies: the crypto schema for market 3,
// the A-share schema for every other market id. Indented by two spaces, one property a line.
std::string UniverseSchema(int64_t market_id);

// A handler bound to its turn, as a tool of the agent.
class fnTool final : public ai::agent::Tool {
 public:
  using Fn = std::function<Result<std::string>(const ai::agent::ToolContext&, std::string_view)>;
  fnTool(std::string name, std::string desc, std::string params, Fn fn)
      : name_(std::move(name)), desc_(std::move(desc)), params_(std::move(params)), fn_(std::move(fn)) {}
  std::string Name() const override { return name_; }
  std::string Description() const override { return desc_; }
  std::string Parameters() const override { return params_; }
  // A handler that throws is answered with "agent panic: <what>" as its error.
  Result<std::string> Run(const ai::agent::ToolContext& ctx, std::string_view args) const override;

 private:
  std::string name_, desc_, params_;
  Fn fn_;
};

// One turn's state for its tool handlers; made by the turn, which outlives every tool call.
class agentRuntime {
 public:
  agentRuntime(Engine& engine, AgentChatRequest req, std::shared_ptr<ScratchCell> cell)
      : engine_(engine), req_(std::move(req)), cell_(std::move(cell)) {}
  agentRuntime(const agentRuntime&) = delete;
  agentRuntime& operator=(const agentRuntime&) = delete;

  Engine& engine() const { return engine_; }
  const AgentChatRequest& req() const { return req_; }
  // The request's market, 0 read as 1.
  int64_t MarketID() const { return req_.market_id == 0 ? 1 : req_.market_id; }

  // Runs fn on the turn's scratch under the turn's lock and answers what fn answers.
  template <class F>
  decltype(auto) WithScratch(F&& fn) {
    std::lock_guard lk(cell_->mu);
    return std::forward<F>(fn)(cell_->scratch);
  }
  // A copy taken under the lock.
  agentScratch ScratchCopy() {
    return WithScratch([](const agentScratch& s) { return s; });
  }
  const std::shared_ptr<ScratchCell>& cell() const { return cell_; }

  // The waits, clocks and news collector of the job and market tools; a turn keeps the
  // defaults, tests change them before any tool runs.
  agentToolSeams& toolSeams() { return seams_; }

  // The table's handled rows for the turn's mode, each bound to this runtime.
  std::vector<std::shared_ptr<const ai::agent::Tool>> tools();

  // A request to the remote engine service: base = "engine_url" without trailing "/" ("engine_url
  // required for server-side tools" when empty), the body encoded as JSON when given, the
  // header "Content-Type: application/json" always and the account's session as bearer token
  // when there is one. The body is answered whatever the HTTP status (the caller reads the
  // service's envelope); transport errors as they come, and they never hold the token. The
  // call ends with the context, at the engine's remote time-out, or past kMaxRemoteReplyBytes.
  Result<std::string> remoteJSON(const Context& ctx, std::string_view method, std::string_view path,
                                 const OJson* body = nullptr);

  // ---- The strategy tools (agent_strategy_tools.cc) ----
  Result<std::string> translate(const ai::agent::ToolContext& ctx, std::string_view args);
  Result<std::string> refine(const ai::agent::ToolContext& ctx, std::string_view args);
  Result<std::string> validate(const ai::agent::ToolContext& ctx, std::string_view args);
  Result<std::string> listStrategies(const ai::agent::ToolContext& ctx, std::string_view args);
  Result<std::string> getStrategy(const ai::agent::ToolContext& ctx, std::string_view args);
  Result<std::string> proposeSave(const ai::agent::ToolContext& ctx, std::string_view args);
  // The stored strategy of the id (above 0), else of the name: the exact name first, else the
  // most recently updated of those whose name holds it or is held by it.
  Result<StrategyRecord> resolveStrategy(const Context& ctx, int64_t id, std::string_view name);

  // ---- The job tools (agent_tools.cc) ----
  Result<std::string> backtest(const ai::agent::ToolContext& ctx, std::string_view args);
  Result<std::string> screen(const ai::agent::ToolContext& ctx, std::string_view args);
  Result<std::string> getBacktestJob(const ai::agent::ToolContext& ctx, std::string_view args);
  Result<std::string> getScreeningJob(const ai::agent::ToolContext& ctx, std::string_view args);
  // The parameter grid: each variant becomes the scratch's document and is backtested with the
  // call's own arguments; at the end the grid's chosen document stays the document and its
  // summary the "last_backtest". The answer is the ranking.
  Result<std::string> mine(const ai::agent::ToolContext& ctx, std::string_view args);

  // Whether the engine's own store serves the turn's runs: a store, and a market other than 1.
  bool LocalRoad() const;
  // The backtest's summary before it is cut, for a given document (mine's variants) or, with
  // none, the scratch's.
  Result<Json> runBacktest(const ai::agent::ToolContext& ctx, std::string_view args, const std::optional<Json>& doc);
  // The document checked (and brought into its canonical spelling): none: "no SDL; translate
  // first"; a failed check: "SDL 无法回测：<problem>". The scratch's "sdl" takes the canonical
  // form when it still holds the document that was checked.
  Result<Json> ensureSDL(const std::optional<Json>& doc);
  // Polls the local batch job until it is "done" or "failed" or the wait's limit has passed,
  // reporting {"kind": "job", "progress", "message"} between polls; then its last snapshot. A
  // read error or the turn's end stops it with that error.
  Result<BatchJobStatus> waitBatch(const ai::agent::ToolContext& ctx, std::string_view id);
  // The same for a remote job route: the envelope's data once its "status" is "done" or
  // "failed"; a non-zero "code" fails with the envelope's "message"; at the limit the last data.
  Result<Json> waitRemoteJob(const ai::agent::ToolContext& ctx, std::string_view route);
  // One read of a remote job route: the data, or the envelope's "message" for a non-zero code.
  Result<Json> getRemoteJob(const Context& ctx, std::string_view route);

  // ---- The market tools (agent_news.cc) ----
  // get_quote {"query", "days"}: the symbol looked up, its last days of daily bars (1 to 60, 20
  // when below 1) and the range's figures.
  Result<std::string> getQuote(const ai::agent::ToolContext& ctx, std::string_view args);
  // query_stats {"sql", "db"}: the statement without trailing ";" and blanks, "{{trade_date}}"
  // bound to the latest trade date, run with 50 rows. The answer becomes "last_query", and also
  // "exported_sql" (titled "统计表") when its columns make a publishable table.
  Result<std::string> queryStats(const ai::agent::ToolContext& ctx, std::string_view args);
  // get_news {"query", "limit"}: the collector's items with the sources that answered.
  Result<std::string> getNews(const ai::agent::ToolContext& ctx, std::string_view args);

  // The read-only road. Locally (a store offering read-only queries, a market other than 1) the
  // read-only guard judges the statement for its database first (its refusal is the error);
  // remotely POST "/api/v2/market/query" {"db", "sql", "limit"}, a non-zero code failing with
  // the envelope's "message".
  Result<data::SQLExecResult> execReadOnly(const Context& ctx, std::string_view db, std::string_view sql,
                                           int64_t limit);
  Result<data::SQLExecResult> remoteQuery(const Context& ctx, std::string_view db, std::string_view sql,
                                          int64_t limit);
  // The newest "YYYY-MM-DD" with traded bars of market 1, by the read-only road; when that
  // fails or answers nothing like a date, yesterday in the local calendar, moved back past a
  // weekend.
  std::string latestReviewTradeDate(const Context& ctx);

 private:
  // The wall clock of the default dates and of the trade-date fallback.
  SysSeconds WallNow() const;

  Engine& engine_;
  const AgentChatRequest req_;
  std::shared_ptr<ScratchCell> cell_;
  agentToolSeams seams_;
};

// The arguments text as a JSON value; anything that does not decode is null.
Json DecodeToolArgs(std::string_view args);

}  // namespace tamor::localengine
