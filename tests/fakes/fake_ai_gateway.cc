/*
 * Fakes an AI chat-completions and token-usage service for tests on top of FakeHttpServer. The
 * constructor registers both routes. The chat handler records each parsed body, checks the bearer
 * token and the model, then takes its reply under mu_: the next scripted reply, else the repeat
 * reply, else a 500 error. Write sends a Reply as a plain JSON body or as a stream of server-sent
 * events, chosen by its end field. The static builders only make Reply values, and the setters and
 * readers share mu_ with the route handlers.
 */
#include "tests/fakes/fake_ai_gateway.h"

#include <utility>

namespace tamor::fakes {
namespace {

// Builds a non-streamed reply whose end stays kNone, so Write sends it as a plain JSON body with
// the given status.
FakeAIGateway::Reply ErrorReply(int status, const std::string& code, const std::string& message) {
  return {status, Json{{"error", Json{{"code", code}, {"message", message}}}}.dump()};
}

// Wraps one delta as a single-choice chunk. An empty finish_reason leaves it JSON null (still
// streaming); for example, Chunk({}, "tool_calls") gives an empty delta with finish_reason
// "tool_calls".
Json Chunk(Json delta, const std::string& finish_reason) {
  Json choice = {{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", nullptr}};
  if (!finish_reason.empty()) choice["finish_reason"] = finish_reason;
  return {{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"choices", Json::array({choice})}};
}

}  // namespace

// The status is set before the branch, so streamed replies carry it as well.
void FakeAIGateway::Write(httplib::Response& res, const Reply& r) const {
  res.status = r.status;
  if (r.end == StreamEnd::kNone) {
    res.set_content(r.body, "application/json");
    return;
  }
  // The lambda captures the reply by value, so the events outlive this handler call. All events
  // are written in one provider call, and returning false from the provider ends the response
  // without a proper end.
  res.set_chunked_content_provider("text/event-stream", [this, r](size_t, httplib::DataSink& sink) {
    for (const std::string& e : r.events) {
      const std::string frame = "data: " + e + "\n\n";
      // A failed write means the client has gone, so the stream stops there.
      if (!sink.write(frame.data(), frame.size())) return false;
    }
    switch (r.end) {
      case StreamEnd::kDone: {
        const std::string done = "data: [DONE]\n\n";
        // The [DONE] event is followed by sink.done(), which closes the chunked body normally.
        sink.write(done.data(), done.size());
        sink.done();
        return true;
      }
      case StreamEnd::kStall: {
        const std::string ping = ": keep-alive\n\n";
        // Sends an SSE comment line every 20 ms; clients ignore lines starting with ':'. The loop
        // runs until a write fails or WaitOrStop reports that the server is stopping.
        while (server_.WaitOrStop(std::chrono::milliseconds(20))) {
          if (!sink.write(ping.data(), ping.size())) return false;
        }
        return false;
      }
      default:
        return false;  // the connection drops without the body's end
    }
  });
}

FakeAIGateway::FakeAIGateway(std::string api_key) : api_key_(std::move(api_key)) {
  server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
    // Parses without exceptions. A body that is not JSON becomes null, so ChatRequests lists it as
    // null.
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded()) body = nullptr;
    {
      std::lock_guard lk(mu_);
      // Recorded before the auth and model checks, so refused requests are listed too.
      chat_requests_.push_back(body);
    }
    if (!Authorized(req, res)) return;
    // A body that is not an object, or has no "model" field, is refused the same way as a wrong
    // model.
    if (!body.is_object() || body.value("model", "") != "tamor-reasoning") {
      Write(res, ErrorReply(400, "model_not_found", "unknown model"));
      return;
    }
    // This is the reply only when the script is empty and no repeat reply is set.
    Reply reply = ErrorReply(500, "script_exhausted", "no scripted reply left");
    {
      std::lock_guard lk(mu_);
      if (!script_.empty()) {
        // The script takes priority over the repeat reply. The repeat reply is copied rather than
        // moved, so it serves every later request.
        reply = std::move(script_.front());
        script_.pop_front();
      } else if (repeat_) {
        reply = *repeat_;
      }
    }
    Write(res, reply);
  });
  server_.Get("/api/usage/token", [this](const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    {
      std::lock_guard lk(mu_);
      // The count goes up before the auth check, so unauthorized usage fetches are counted too.
      ++usage_requests_;
      reply = usage_;
    }
    // The reply is copied under the lock and written outside it.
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

FakeAIGateway::Reply FakeAIGateway::Refusal(int status, const std::string& code, const std::string& message) {
  return ErrorReply(status, code, message);
}

std::string FakeAIGateway::TextEvent(const std::string& text, const std::string& finish_reason) {
  return Chunk(Json{{"role", "assistant"}, {"content", text}}, finish_reason).dump();
}

// For example, {"Hel", "lo"} gives three events ("Hel", "lo", then an empty delta with "stop"),
// followed by [DONE].
FakeAIGateway::Reply FakeAIGateway::StreamText(const std::vector<std::string>& pieces) {
  std::vector<std::string> events;
  for (const std::string& p : pieces) events.push_back(TextEvent(p));
  events.push_back(TextEvent("", "stop"));
  return StreamEvents(std::move(events), StreamEnd::kDone);
}

FakeAIGateway::Reply FakeAIGateway::StreamToolCalls(const std::string& text, const std::vector<Call>& calls) {
  std::vector<std::string> events;
  if (!text.empty()) events.push_back(TextEvent(text));
  // Both deltas of a call carry the same index i, which is how a client joins the pieces. The loop
  // below steps half back over UTF-8 continuation bytes (10xxxxxx). For example, {"a":1} (7 bytes)
  // splits at 3 into {"a and ":1}.
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    // Split between characters: each piece travels as a JSON string of its own.
    size_t half = c.arguments.size() / 2;
    while (half > 0 && (static_cast<unsigned char>(c.arguments[half]) & 0xC0) == 0x80) --half;
    Json first = {{"index", i},
                  {"id", c.id},
                  {"type", "function"},
                  {"function", {{"name", c.name}, {"arguments", c.arguments.substr(0, half)}}}};
    Json rest = {{"index", i}, {"function", {{"arguments", c.arguments.substr(half)}}}};
    events.push_back(Chunk(Json{{"tool_calls", Json::array({first})}}, "").dump());
    events.push_back(Chunk(Json{{"tool_calls", Json::array({rest})}}, "").dump());
  }
  // A final chunk with an empty delta carries the finish reason for the whole tool-call turn.
  events.push_back(Chunk(Json::object(), "tool_calls").dump());
  return StreamEvents(std::move(events), StreamEnd::kDone);
}

FakeAIGateway::Reply FakeAIGateway::StreamEvents(std::vector<std::string> events, StreamEnd end) {
  // The body stays empty, because Write sends only the events when end is not kNone.
  return Reply{.status = 200, .events = std::move(events), .end = end};
}

void FakeAIGateway::RepeatChat(std::optional<Reply> reply) {
  std::lock_guard lk(mu_);
  repeat_ = std::move(reply);
}

bool FakeAIGateway::Authorized(const httplib::Request& req, httplib::Response& res) const {
  // The comparison is an exact string match, so any other scheme, spacing or casing gets the 401
  // written here.
  if (req.get_header_value("Authorization") == "Bearer " + api_key_) return true;
  Write(res, ErrorReply(401, "invalid_api_key", "invalid token"));
  return false;
}

void FakeAIGateway::ScriptChat(std::vector<Reply> replies) {
  std::lock_guard lk(mu_);
  // Replaces the whole queue, so replies not yet served are dropped rather than appended to.
  script_.assign(std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
}

void FakeAIGateway::SetUsage(Reply reply) {
  std::lock_guard lk(mu_);
  usage_ = std::move(reply);
}

std::vector<Json> FakeAIGateway::ChatRequests() const {
  std::lock_guard lk(mu_);
  // Returns a copy, so callers can read it while requests keep arriving.
  return chat_requests_;
}

size_t FakeAIGateway::UsageRequests() const {
  std::lock_guard lk(mu_);
  return usage_requests_;
}

}  // namespace tamor::fakes
