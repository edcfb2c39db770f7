#include "tests/fakes/fake_ai_gateway.h"

#include <utility>

namespace tamor::fakes {
namespace {

void Write(httplib::Response& res, const FakeAIGateway::Reply& r) {
  res.status = r.status;
  res.set_content(r.body, "application/json");
}

FakeAIGateway::Reply ErrorReply(int status, const std::string& code, const std::string& message) {
  return {status, Json{{"error", Json{{"code", code}, {"message", message}}}}.dump()};
}

}  // namespace

FakeAIGateway::FakeAIGateway(std::string api_key) : api_key_(std::move(api_key)) {
  server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded()) body = nullptr;
    {
      std::lock_guard lk(mu_);
      chat_requests_.push_back(body);
    }
    if (!Authorized(req, res)) return;
    if (!body.is_object() || body.value("model", "") != "tamor-reasoning") {
      Write(res, ErrorReply(400, "model_not_found", "unknown model"));
      return;
    }
    Reply reply = ErrorReply(500, "script_exhausted", "no scripted reply left");
    {
      std::lock_guard lk(mu_);
      if (!script_.empty()) {
        reply = std::move(script_.front());
        script_.pop_front();
      }
    }
    Write(res, reply);
  });
  server_.Get("/api/usage/token", [this](const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    {
      std::lock_guard lk(mu_);
      ++usage_requests_;
      reply = usage_;
    }
    if (Authorized(req, res)) Write(res, reply);
  });
}

FakeAIGateway::Reply FakeAIGateway::Content(const std::string& text) {
  Json body = {{"id", "chatcmpl-1"},
               {"object", "chat.completion"},
               {"choices", Json::array({Json{{"index", 0},
                                             {"message", Json{{"role", "assistant"}, {"content", text}}},
                                             {"finish_reason", "stop"}}})}};
  return {200, body.dump()};
}

bool FakeAIGateway::Authorized(const httplib::Request& req, httplib::Response& res) const {
  if (req.get_header_value("Authorization") == "Bearer " + api_key_) return true;
  Write(res, ErrorReply(401, "invalid_api_key", "invalid token"));
  return false;
}

void FakeAIGateway::ScriptChat(std::vector<Reply> replies) {
  std::lock_guard lk(mu_);
  script_.assign(std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
}

void FakeAIGateway::SetUsage(Reply reply) {
  std::lock_guard lk(mu_);
  usage_ = std::move(reply);
}

std::vector<Json> FakeAIGateway::ChatRequests() const {
  std::lock_guard lk(mu_);
  return chat_requests_;
}

size_t FakeAIGateway::UsageRequests() const {
  std::lock_guard lk(mu_);
  return usage_requests_;
}

}  // namespace tamor::fakes
