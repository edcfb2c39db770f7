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
#include "engine/localengine/agent.h"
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

// Every row in the table's order: the twelve tools of a mining turn, then the three of a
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

 private:
  Engine& engine_;
  const AgentChatRequest req_;
  std::shared_ptr<ScratchCell> cell_;
};

// The arguments text as a JSON value; anything that does not decode is null.
Json DecodeToolArgs(std::string_view args);


}  // namespace tamor::localengine
