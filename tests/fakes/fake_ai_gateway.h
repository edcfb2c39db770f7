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
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "engine/common/json.h"
#include "tests/fakes/fake_http_server.h"

namespace tamor::fakes {

class FakeAIGateway {
 public:
  struct Reply {
    int status = 200;
    std::string body;  // sent as is, JSON or not
  };

  explicit FakeAIGateway(std::string api_key);

  FakeHttpServer& server() { return server_; }
  std::string BaseURL() const { return server_.BaseURL(); }

  // HTTP 200 with one choice whose message content is the text.
  static Reply Content(const std::string& text);

  // Replaces the script. A chat request after the last reply is answered HTTP 500 with the
  // error code "script_exhausted".
  void ScriptChat(std::vector<Reply> replies);
  void SetUsage(Reply reply);

  // The chat request bodies received (null for one that was not JSON), in order.
  std::vector<Json> ChatRequests() const;
  size_t UsageRequests() const;

 private:
  bool Authorized(const httplib::Request& req, httplib::Response& res) const;

  const std::string api_key_;
  mutable std::mutex mu_;
  std::deque<Reply> script_;
  Reply usage_{200, R"({"total_available": 50000000})"};
  std::vector<Json> chat_requests_;
  size_t usage_requests_ = 0;
  // Last, so that it stops (and its handlers end) before the state they use goes.
  FakeHttpServer server_;
};

}  // namespace tamor::fakes
