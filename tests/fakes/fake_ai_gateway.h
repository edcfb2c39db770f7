// A fake of the AI gateway on 127.0.0.1: the chat-completions route answers from a script of
// replies, one per request in order, and the usage route with one set reply. Both refuse a
// request without "Authorization: Bearer <key>" (HTTP 401 with an error object), and a chat
// request for any model but "tamor-reasoning" is refused with HTTP 400.
//
//   FakeAIGateway gw("key-1");
//   gw.ScriptChat({FakeAIGateway::Content("```json\n{...}\n```"), {500, R"({"error":...})"}});
//   gw.SetUsage({200, R"({"total_available": 25000})"});
//   ... the code under test calls gw.BaseURL() ...
//   gw.ChatRequests()  // the request bodies received, parsed
//
// Streamed replies (server-sent events, as the agent's chat client reads them) are scripted
// the same way: StreamText, StreamToolCalls and StreamEvents build them; a streamed reply may
// end with "data: [DONE]", stall (keep the connection open, sending only keep-alive comments,
// until the client goes or the server stops) or break (the connection is dropped mid-body).
// RepeatChat answers every request after the script with one reply, for endless chains.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/json.h"
#include "tests/fakes/fake_http_server.h"

namespace tamor::fakes {

class FakeAIGateway {
 public:
  // How a streamed reply ends; kNone is a plain reply.
  enum class StreamEnd { kNone, kDone, kStall, kBreak };

  struct Reply {
    int status = 200;
    std::string body{};  // sent as is, JSON or not
    // A streamed reply's events, each sent as "data: <event>\n\n" in a write of its own.
    std::vector<std::string> events{};
    StreamEnd end = StreamEnd::kNone;
  };

  // One tool call of a streamed reply.
  struct Call {
    std::string id;
    std::string name;
    std::string arguments;  // JSON text, sent in two pieces
  };

  explicit FakeAIGateway(std::string api_key);

  FakeHttpServer& server() { return server_; }
  std::string BaseURL() const { return server_.BaseURL(); }

  // HTTP 200 with one choice whose message content is the text.
  static Reply Content(const std::string& text);
  // A refusal: {"error": {"code", "message"}} with the status.
  static Reply Refusal(int status, const std::string& code, const std::string& message);

  // One streamed chunk: a text delta, or tool-call deltas, with a finish reason when given.
  static std::string TextEvent(const std::string& text, const std::string& finish_reason = "");
  // The pieces as text deltas, a last chunk with finish reason "stop", then [DONE].
  static Reply StreamText(const std::vector<std::string>& pieces);
  // The text (when not empty) as one delta, then each call in two deltas (id and name with the
  // first half of the arguments, then the rest), finish reason "tool_calls", then [DONE].
  static Reply StreamToolCalls(const std::string& text, const std::vector<Call>& calls);
  static Reply StreamEvents(std::vector<std::string> events, StreamEnd end);

  // Replaces the script. A chat request after the last reply is answered HTTP 500 with the
  // error code "script_exhausted".
  void ScriptChat(std::vector<Reply> replies);
  void SetUsage(Reply reply);
  // The reply to every chat request after the script; nothing restores the refusal.
  void RepeatChat(std::optional<Reply> reply);

  // The chat request bodies received (null for one that was not JSON), in order.
  std::vector<Json> ChatRequests() const;
  size_t UsageRequests() const;

 private:
  bool Authorized(const httplib::Request& req, httplib::Response& res) const;
  void Write(httplib::Response& res, const Reply& r) const;

  const std::string api_key_;
  mutable std::mutex mu_;
  std::deque<Reply> script_;
  std::optional<Reply> repeat_;
  Reply usage_{200, R"({"total_available": 50000000})"};
  std::vector<Json> chat_requests_;
  size_t usage_requests_ = 0;
  // Last, so that it stops (and its handlers end) before the state they use goes.
  FakeHttpServer server_;
};

}  // namespace tamor::fakes
