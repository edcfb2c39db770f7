// The contract of an assistant tool, the registry of a turn's tools, the progress channel from
// a running tool to the user interface, the "intent" argument every call carries, and the
// wallet that sums tool costs.
//
// A tool is registered once per turn and then only read; the runner may run several calls of
// one model reply at the same time, each on its own thread, so Run must be safe to call
// concurrently (a tool that shares state across calls guards it itself).
//
//   Registry reg;
//   reg.Add(std::make_shared<FuncTool>(
//       "get_quote", "...", R"({"type":"object","properties":{...}})",
//       [](const ToolContext& ctx, std::string_view args) -> Result<std::string> {...}));
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::ai::agent {

// Receives one progress object of a running tool ({"kind": "job", ...}); called from the
// tool's thread.
using ProgressFunc = std::function<void(const Json&)>;

// What a tool call runs under: the turn's context (cancelled with the turn) and the step's
// progress function, which may be called only while Run runs. Converts to the Context, so a
// tool hands it on to anything that waits.
struct ToolContext {
  Context ctx = Context::Background();
  ProgressFunc progress{};

  operator const Context&() const { return ctx; }  // NOLINT(google-explicit-constructor)
};

// Hands the object to the call's progress function when there is one; otherwise nothing.
void ReportProgress(const ToolContext& ctx, const Json& progress);

class Tool {
 public:
  virtual ~Tool() = default;
  virtual std::string Description() const = 0;
  virtual std::string Name() const = 0;
  // A JSON Schema of the arguments object, as text.
  virtual std::string Parameters() const = 0;
  // One call with the arguments the model wrote ("intent" already removed): the result text
  // for the model, or an error that the model sees as {"error": message}.
  virtual Result<std::string> Run(const ToolContext& ctx, std::string_view args) const = 0;
};

using ToolFunc = std::function<Result<std::string>(const ToolContext&, std::string_view)>;

// A tool made of its four parts.
struct FuncTool final : Tool {
  std::string N;  // name
  std::string D;  // description
  std::string P;  // parameter schema, JSON text
  ToolFunc F;

  FuncTool(std::string n, std::string d, std::string p, ToolFunc f)
      : N(std::move(n)), D(std::move(d)), P(std::move(p)), F(std::move(f)) {}
  std::string Description() const override { return D; }
  std::string Name() const override { return N; }
  std::string Parameters() const override { return P; }
  Result<std::string> Run(const ToolContext& ctx, std::string_view args) const override;
};

// The tools of one turn in registration order. Built before the turn, then only read.
class Registry {
 public:
  // Adds the tool under its name; a null tool is skipped. A second tool of a name takes the
  // first one's place (names are unique within a turn, so this only guards a slip).
  void Add(std::shared_ptr<const Tool> tool);

  std::shared_ptr<const Tool> Find(std::string_view name) const;
  const std::vector<std::string>& order() const { return order_; }
  // The tools in registration order.
  std::vector<std::shared_ptr<const Tool>> Tools() const;
  size_t size() const { return order_.size(); }

 private:
  std::map<std::string, std::shared_ptr<const Tool>, std::less<>> tools_;
  std::vector<std::string> order_;
};

Registry NewRegistry(const std::vector<std::shared_ptr<const Tool>>& tools);

// Sums the costs of a turn's calls. Safe from many threads.
class Wallet {
 public:
  // Adds a cost above 0; always succeeds.
  Status Reserve(double cost);
  double Spent() const;

 private:
  mutable std::mutex mu_;
  double spent_ = 0;
};

// {"compute": spent}, {"compute": 0} without a wallet.
Json Breakdown(const Wallet* wallet);

// ---- The "intent" argument --------------------------------------------------------------------

inline constexpr std::string_view kIntentDescription =
    "给用户看的一句话：这一步要做什么、为什么（中文，30字内）。如「先用 RSI 超卖+缩量搭一个回调买点」";
inline constexpr size_t kIntentLimit = 60;

// The schema with the "intent" property added (an empty, unreadable or null schema becomes an
// object schema holding only it); a schema that has one already comes back unchanged.
std::string withIntentParam(std::string_view schema);

struct SplitArgs {
  std::string intent{};                // trimmed, at most 60 code points plus "…"; "" when none
  std::string tool_args{};             // the arguments without "intent"
  std::optional<std::string> shown{};  // displayArgs of them
};
// Splits a call's arguments; text that is not a JSON object reaches the tool unchanged.
SplitArgs splitIntent(std::string_view args);

// The arguments as the step card shows them: no documents ("sdl", "sdl_strategy") and no
// objects, lists of more than 20 items cut with "…共 N 项", texts cut to 600; nothing when
// nothing is left.
std::optional<std::string> displayArgs(const Json& args);

}  // namespace tamor::ai::agent
