// The engine's side of the assistant: the records of a turn and of the operations on a stored
// session, the session's working state (the scratch) and the table of the scratches of the
// turns now running.
//
// A turn works on its own copy of the session's scratch, read at its start and written whole
// at its end. Its tool handlers share that copy under the cell's lock (agent_runtime.h). A
// confirmation or a document save that arrives while a turn of the session runs is applied to
// the stored scratch and, through LiveScratches, to the running turn's cell as well, so the
// turn's final write keeps it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ai/agent/artifact.h"
#include "engine/ai/agent/doc.h"
#include "engine/ai/agent/step_log.h"
#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::localengine {

inline constexpr std::string_view kDefaultSessionTitle = "新对话";
inline constexpr size_t kAutoTitleLimit = 24;
inline constexpr std::string_view kMsgCancelled = "已取消";
inline constexpr std::string_view kMsgToolsUnsupported =
    "当前模型不支持工具调用。请更换支持 function calling 的模型，或在设置中检查 AI 网关。";
inline constexpr std::string_view kMsgCreditShort =
    "岚桉币余额不足，本次回答没能完成。充值后发送「继续」，我会接着刚才的进度往下做。";
inline constexpr std::string_view kNoteHeading = "当前会话工件摘要：";

// One turn's request. market_id 0 counts as 1 wherever a market is needed; 3 is crypto.
struct AgentChatRequest {
  std::string session_id{};
  std::string message{};
  std::string mode{};
  int64_t market_id = 0;
  std::string engine_url{};  // the remote engine service as the web application knows it
  std::string api_key{};     // the account's AI token, put in by the bound call
};
Status FromJson(const Json& j, AgentChatRequest& r);

// "final", "steps", "scratch" (raw JSON) and "artifacts" are left out when empty.
struct AgentChatResult {
  bool success = false;
  std::string message{};
  std::string final{};
  std::vector<ai::agent::StepEvent> steps{};
  std::string scratch{};
  std::vector<ai::agent::Artifact> artifacts{};
};
OJson ToJson(const AgentChatResult& r);

// A strategy a tool proposed to save, waiting for the user's confirmation.
struct pendingSave {
  std::string id{};
  std::string name{};
  std::string sdl_json{};

  friend bool operator==(const pendingSave&, const pendingSave&) = default;
};

// A review module waiting for confirmation (no tool of this build proposes one).
struct pendingReview {
  std::string id{};
  std::string title{};
  std::string note{};
  std::string sql{};
  std::string viz{};

  friend bool operator==(const pendingReview&, const pendingReview&) = default;
};

// The session's working state, stored as its "scratch_json". Every member is left out when
// empty; a stored value is read back member by member, and a member that does not read stays
// empty.
struct agentScratch {
  std::optional<Json> sdl{};  // the current strategy document
  int64_t strategy_id = 0;    // the stored strategy "sdl" came from or was saved as
  std::optional<Json> last_backtest{};
  std::optional<Json> last_screen{};
  std::optional<Json> last_sql{};  // carried through as stored
  std::optional<Json> last_query{};
  std::optional<Json> exported_sql{};
  std::optional<pendingSave> pending_save{};
  std::optional<pendingReview> pending_review{};
  std::vector<ai::agent::Doc> docs{};

  friend bool operator==(const agentScratch&, const agentScratch&) = default;
};
OJson ToJson(const agentScratch& s);
// Never fails: an empty or undecodable text gives the empty scratch.
agentScratch DecodeScratch(std::string_view text);
// The stored text: compact JSON in the member order above; "{}" when empty.
std::string EncodeScratch(const agentScratch& s);

// The lines on the scratch that the system prompt carries; "" when there is nothing to say.
std::string scratchNote(const agentScratch& s);

// What a note of the runner means.
bool toolsUnsupported(std::string_view text);
bool quotaExhausted(std::string_view text);

// The stored content of a "tool" message: {"v": 2, then the step's members}.
std::string AgentStepRecord(const ai::agent::StepEvent& step);

// The running turn's state that other operations may reach: the scratch under the cell's
// lock, and the turn's research documents (the turn puts them into the scratch at its end).
struct ScratchCell {
  std::mutex mu;
  agentScratch scratch;
  std::shared_ptr<ai::agent::DocStore> docs = std::make_shared<ai::agent::DocStore>();
};

// The cells of the turns now running, by session. A session may have more than one for a
// moment (a turn being cancelled by a newer one is still ending).
class LiveScratches {
 public:
  class Registration {
   public:
    Registration(LiveScratches* owner, std::string session, std::shared_ptr<ScratchCell> cell)
        : owner_(owner), session_(std::move(session)), cell_(std::move(cell)) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { owner_->Remove(session_, cell_); }

   private:
    LiveScratches* owner_;
    std::string session_;
    std::shared_ptr<ScratchCell> cell_;
  };

  [[nodiscard]] std::unique_ptr<Registration> Add(const std::string& session, std::shared_ptr<ScratchCell> cell);
  // Calls fn on every running cell of the session, holding the cell's lock.
  void ForEach(std::string_view session, const std::function<void(ScratchCell&)>& fn);

 private:
  void Remove(const std::string& session, const std::shared_ptr<ScratchCell>& cell);

  std::mutex mu_;
  std::multimap<std::string, std::shared_ptr<ScratchCell>, std::less<>> cells_;
};

// Reads one member of an object leniently, as tool arguments and stored scratches are read: a
// member of the wrong type (or absent) leaves out as it was, and the other members still read.
template <class T>
void ReadArg(const Json& obj, std::string_view key, T& out) {
  if (!obj.is_object()) return;
  const Json* v = FindKey(obj, key);
  if (v == nullptr) return;
  T tmp{};
  if (ReadJsonValue(*v, tmp, key)) out = std::move(tmp);
}
// One text member read so; "" when absent or not text.
inline std::string ArgText(const Json& obj, std::string_view key) {
  std::string out;
  ReadArg(obj, key, out);
  return out;
}

// ---- Operations on a stored scratch between turns ----

struct AgentConfirmSaveRequest {
  std::string session_id{};
  std::string name{};
};
Status FromJson(const Json& j, AgentConfirmSaveRequest& r);

struct AgentConfirmReviewRequest {
  std::string session_id{};
  std::string title{};
  int64_t dashboard_id = 0;
};
Status FromJson(const Json& j, AgentConfirmReviewRequest& r);

struct AgentSaveDocRequest {
  std::string session_id{};
  std::string id{};
  std::string title{};
  std::string body_md{};
};
Status FromJson(const Json& j, AgentSaveDocRequest& r);

inline constexpr std::string_view kDefaultAgentStrategyName = "Agent 策略";
inline constexpr std::string_view kAgentStrategyDescription = "saved from 岚桉 Agent";

// ---- The engine's AI operations ----

struct AITranslateRequest {
  std::string api_key{};
  std::string description{};
  Json current_sdl{};
  std::string instruction{};
};
Status FromJson(const Json& j, AITranslateRequest& r);

}  // namespace tamor::localengine
