/*
 * Sends one streaming chat request to the gateway and turns its server-sent events into chunks for
 * the caller. Stream builds the request, and DoStream passes body bytes to a callback that feeds
 * an EventStreamReader. The reader splits lines, joins the data lines of each event and hands each
 * event's data to DecodeChunk, whose ChatChunk goes to on_chunk. The reader's partial line,
 * pending event data and done flag persist across Feed calls, and Finish must follow the last Feed
 * so that a final event without its blank line is still delivered. Non-2xx replies, and 2xx bodies
 * with no events, are explained through RefusalText from the first bytes kept.
 */
#include "engine/ai/agent/chat_model.h"

#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "engine/ai/agent/text.h"
#include "engine/backtest/sdl_types.h"
#include "engine/common/http_client.h"
#include "engine/common/json.h"
#include "engine/remote/request.h"

namespace tamor::ai::agent {

using backtest::TrimSpace;

// ---- Merging tool calls -----------------------------------------------------------------------

std::vector<ToolCall> MergeToolCalls(const std::vector<ChatChunk>& chunks) {
  std::vector<ToolCall> calls;
  // Maps a delta's index to its slot in calls, so calls keep the order in which each index first
  // appeared: indexes 5 then 0 put the call for 5 in calls[0].
  std::map<int64_t, size_t> slot;
  for (const ChatChunk& c : chunks) {
    for (const ToolCallDelta& d : c.tool_calls) {
      // try_emplace inserts only on first sight, using the position the new call is about to take.
      auto [it, fresh] = slot.try_emplace(d.index, calls.size());
      if (fresh) calls.emplace_back();
      ToolCall& call = calls[it->second];
      // Empty pieces leave earlier values, so the last non-empty id, type and name win. Arguments
      // are appended because they arrive as fragments of one JSON text, for example "{\"sym" then
      // "bol\":…".
      if (!d.id.empty()) call.id = d.id;
      if (!d.type.empty()) call.type = d.type;
      if (!d.name.empty()) call.function_name = d.name;
      call.function_arguments += d.arguments;
    }
  }
  return calls;
}

// ---- Event stream -----------------------------------------------------------------------------

namespace {

Error EventTooLarge(size_t limit) { return Error(fmt::format("chat stream: event exceeds {} bytes", limit)); }

}  // namespace

Status EventStreamReader::Feed(std::string_view bytes, const DataFn& on_data) {
  // After [DONE], later bytes are ignored and not counted.
  if (done_) return Ok();
  total_ += bytes.size();
  // Every byte fed counts, including comments and blank lines. With a bound of 40, feeds of 18 and
  // 27 bytes fail on the second one at 45.
  if (total_ > max_total_) return Failf("chat stream: reply exceeds {} bytes", max_total_);
  buf_.append(bytes);
  size_t pos = 0;
  // Only complete lines are handled. pos marks the start of the unread rest, and the views point
  // into buf_, which is not changed inside this loop.
  for (size_t nl; (nl = buf_.find('\n', pos)) != std::string::npos;) {
    std::string_view line(buf_.data() + pos, nl - pos);
    pos = nl + 1;
    // Drops the \r of a CRLF line ending.
    if (line.ends_with('\r')) line.remove_suffix(1);
    TAMOR_TRY(Line(line, on_data));
    // Stops at [DONE] and discards the rest of the buffer, so events after it are never delivered.
    if (done_) {
      buf_.clear();
      return Ok();
    }
  }
  // Keeps only the unfinished last line for the next Feed.
  buf_.erase(0, pos);
  // Counting the unfinished line with the pending event data makes a line that never ends fail
  // before its newline arrives, instead of growing buf_ without limit.
  if (buf_.size() + data_.size() > max_event_) return Fail(EventTooLarge(max_event_));
  return Ok();
}

Status EventStreamReader::Finish(const DataFn& on_data) {
  if (done_) return Ok();
  // A last line without a newline is still parsed; it is moved out so buf_ is empty whatever Line
  // returns.
  if (!buf_.empty()) {
    std::string last = std::move(buf_);
    buf_.clear();
    std::string_view line(last);
    if (line.ends_with('\r')) line.remove_suffix(1);
    TAMOR_TRY(Line(line, on_data));
  }
  // Hands on an event that the body ended before closing with a blank line.
  if (!done_) return Dispatch(on_data);
  return Ok();
}

Status EventStreamReader::Line(std::string_view line, const DataFn& on_data) {
  // A blank line closes the current event.
  if (line.empty()) return Dispatch(on_data);
  if (line.front() == ':') return Ok();  // a comment, as keep-alives are sent
  // A line without a colon is a field name with an empty value.
  const size_t colon = line.find(':');
  std::string_view field = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
  // Only one leading space is removed, so "data:  x" keeps " x".
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field != "data") return Ok();
  // "[DONE]" as an event's first data line ends the stream at once, without waiting for the blank
  // line; as a later line it is ordinary data.
  if (!has_data_ && value == "[DONE]") {
    done_ = true;
    return Ok();
  }
  // Data lines of one event are joined with "\n": "data: l1" and "data: l2" give "l1\nl2".
  if (has_data_) data_ += '\n';
  data_.append(value);
  has_data_ = true;
  // Checked on every line, so one event cannot pass max_event_ by spreading over many lines.
  if (data_.size() > max_event_) return Fail(EventTooLarge(max_event_));
  return Ok();
}

Status EventStreamReader::Dispatch(const DataFn& on_data) {
  if (!has_data_) return Ok();
  // Data is moved out and the state reset before on_data runs, so the next event starts empty even
  // if on_data fails.
  std::string data = std::move(data_);
  data_.clear();
  has_data_ = false;
  if (data == "[DONE]") {
    done_ = true;
    return Ok();
  }
  return on_data(data);
}

// ---- Chunks -----------------------------------------------------------------------------------

namespace {

// A code the gateway may write as text or as a number.
std::string CodeText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  // A numeric code is dumped as JSON text, so 402 reads as "402".
  return DumpJson(v);
}

Status DecodeToolCalls(const Json& list, std::vector<ToolCallDelta>& out) {
  if (list.is_null()) return Ok();
  if (!list.is_array()) return TypeMismatch(list, "chatChunk.choices.delta.tool_calls", "array");
  for (size_t i = 0; i < list.size(); ++i) {
    // The array position is the default index, used when a piece carries no "index" of its own.
    ToolCallDelta d{.index = static_cast<int64_t>(i)};
    Json fn;
    ObjectReader r(list[i], "chatChunk.choices.delta.tool_calls");
    r("index", d.index)("id", d.id)("type", d.type)("function", fn);
    TAMOR_TRY(r.status());
    ObjectReader rf(fn, "chatChunk.choices.delta.tool_calls.function");
    rf("name", d.name)("arguments", d.arguments);
    TAMOR_TRY(rf.status());
    out.push_back(std::move(d));
  }
  return Ok();
}

}  // namespace

Result<ChatChunk> DecodeChunk(std::string_view data) {
  // The depth limit bounds how deeply one event may nest.
  auto parsed = ParseJsonLimited(data, kMaxReplyDepth);
  if (!parsed) return WrapErr(parsed.error(), "chat stream: parse event");
  const Json& body = *parsed;
  ObjectReader r(body, "chatChunk");
  TAMOR_TRY(r.status());
  // An error object fails the whole stream with the gateway's code and message, for example "api
  // error 402: 余额不足".
  if (const Json* err = r.Find("error"); err != nullptr && !err->is_null()) {
    std::string message;
    Json code;
    ObjectReader re(*err, "chatChunk.error");
    re("message", message)("code", code);
    TAMOR_TRY(re.status());
    return Failf("api error {}: {}", CodeText(code), message);
  }
  ChatChunk chunk;
  const Json* choices = r.Find("choices");
  // A chunk without choices, such as a final usage chunk, is an empty chunk, not an error.
  if (choices == nullptr || choices->is_null()) return chunk;
  if (!choices->is_array()) return WrapErr(TypeMismatch(*choices, "chatChunk.choices", "array").error(), "chat stream");
  if (choices->empty()) return chunk;
  // Only the first choice is asked for (no "n"), so only it is read.
  Json delta;
  ObjectReader rc((*choices)[0], "chatChunk.choices");
  rc("delta", delta)("finish_reason", chunk.finish_reason);
  // A field of the wrong type, for example numeric content, fails with the "chat stream" prefix.
  if (!rc.ok()) return WrapErr(rc.status().error(), "chat stream");
  Json calls;
  ObjectReader rd(delta, "chatChunk.choices.delta");
  rd("content", chunk.content)("tool_calls", calls);
  if (!rd.ok()) return WrapErr(rd.status().error(), "chat stream");
  if (auto st = DecodeToolCalls(calls, chunk.tool_calls); !st) return WrapErr(st.error(), "chat stream");
  return chunk;
}

// ---- The client -------------------------------------------------------------------------------

namespace {

// Up to 64 KiB of the body is kept to explain a refusal.
constexpr size_t kMaxErrorBody = 64u << 10;
// Plain-text refusals are cut to 500 code points.
constexpr size_t kErrorTextLimit = 500;

// The gateway's words for a refused request: its error message, else the body's text.
std::string RefusalText(const std::string& body) {
  // Looks in order at a non-empty string "error", then error.message or msg, then top-level
  // message, msg or detail; otherwise it uses the trimmed body.
  if (auto j = ParseJsonLimited(body, kMaxReplyDepth); j && j->is_object()) {
    if (const Json* err = FindKey(*j, "error"); err != nullptr) {
      if (err->is_string() && !err->get_ref<const std::string&>().empty()) return err->get<std::string>();
      std::string m = remote::FirstText(*err, {"message", "msg"});
      if (!m.empty()) return m;
    }
    std::string m = remote::FirstText(*j, {"message", "msg", "detail"});
    if (!m.empty()) return m;
  }
  return CutRunes(TrimSpace(body), kErrorTextLimit);
}

// Ends a transfer once "[DONE]" has arrived, whatever the server sends after it.
constexpr std::string_view kStreamDone = "agent.stream_done";

}  // namespace

Result<ChatModel> ChatModel::New(ChatModelConfig config) {
  if (config.api_key.empty()) return Fail("no api key configured");
  config.base_url = normalizeGatewayURL(config.base_url);
  if (!config.base_url.starts_with("http://") && !config.base_url.starts_with("https://")) {
    return Failf("invalid gateway address: {}", config.base_url);
  }
  return ChatModel(std::move(config));
}

Status ChatModel::Stream(const Context& ctx, const std::vector<Message>& messages, const std::vector<ToolInfo>& tools,
                         const ChunkFn& on_chunk) const {
  OJson body = ToJson(chatRequest{.model = config_.model,
                                  .messages = messages,
                                  .temperature = config_.temperature,
                                  .max_tokens = config_.max_tokens,
                                  .tools = tools});
  // Set on top of the encoded request, so every request from Stream asks for an event stream.
  body["stream"] = true;
  HttpRequest req = remote::BuildRequest(
      config_.base_url,
      {.method = "POST", .path = kChatRoute, .body = &body, .bearer = config_.api_key, .timeout = config_.timeout});
  // Rewrites an existing Accept header in place instead of adding a second one.
  for (auto& [name, value] : req.headers) {
    if (name == "Accept") value = "text/event-stream";
  }
  // A compressed event stream would arrive in the compressor's blocks, not event by event.
  req.headers.emplace_back("Accept-Encoding", "identity");
  req.max_body_bytes = 0;  // the event reader keeps its own bounds

  EventStreamReader reader;
  // The start of the body, kept while no event has come: a refusal, or a gateway that
  // answered with one JSON object instead of a stream.
  std::string head_bytes;
  // Counts decoded events; while it is zero, head_bytes keeps growing so an eventless body can be
  // explained.
  size_t events = 0;
  bool finished = false;
  auto on_data = [&](std::string_view data) -> Status {
    ++events;
    TAMOR_ASSIGN(ChatChunk chunk, DecodeChunk(data));
    // A finish reason counts as a proper end of the reply even if [DONE] never comes.
    if (!chunk.finish_reason.empty()) finished = true;
    return on_chunk(chunk);
  };
  auto keep_head = [&](std::string_view bytes) {
    // The substr takes only what still fits under kMaxErrorBody.
    if (events == 0 && head_bytes.size() < kMaxErrorBody) {
      head_bytes.append(bytes.substr(0, kMaxErrorBody - head_bytes.size()));
    }
  };
  auto res = DoStream(ctx, req, [&](const HttpResponse& head, std::string_view bytes) -> Status {
    keep_head(bytes);
    // A non-2xx body only fills head_bytes and never reaches the reader, so an error page is not
    // parsed as events.
    if (head.status < 200 || head.status > 299) return Ok();
    TAMOR_TRY(reader.Feed(bytes, on_data));
    // After [DONE], this tagged error aborts the transfer; it is recognised below and treated as a
    // normal end.
    if (reader.done()) return Fail("stream done", std::string(kStreamDone));
    return Ok();
  });
  // Transport errors such as cancellation or a broken connection are returned as they are.
  if (!res && !res.error().Is(kStreamDone)) return std::unexpected(res.error());
  if (res && (res->status < 200 || res->status > 299)) {
    return Failf("chat api status {}: {}", res->status, RefusalText(head_bytes));
  }
  // Runs only when the transfer ended on its own; after an abort on [DONE] the reader is already
  // done.
  if (res) TAMOR_TRY(reader.Finish(on_data));
  if (!reader.done() && !finished) {
    // A 2xx body with no events is reported like a refusal: one object
    // {"error":{"message":"模型不可用"}} with status 200 gives "chat api status 200: 模型不可用".
    if (events == 0) return Failf("chat api status {}: {}", res->status, RefusalText(head_bytes));
    // Events arrived, but neither [DONE] nor a finish reason did, so the reply was cut off.
    return Fail("chat stream: reply ended before [DONE]");
  }
  return Ok();
}

}  // namespace tamor::ai::agent
