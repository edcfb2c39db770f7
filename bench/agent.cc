// Costs of the assistant's result handling, per MB of tool result: CompactJSON and
// ObservationForModel of a screening table, shrinkOldObservations over a turn of 200 tool
// messages of 20 KB (the copy made when old results are cut, and the pass over a list with
// nothing to cut), and the event-stream reader in MB/s fed in 16 KiB pieces. Beside the reader,
// a plain loop that only finds the newlines of the same bytes, as a floor.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/ai/agent/artifact.h"
#include "engine/ai/agent/chat_model.h"
#include "engine/ai/agent/runner.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tamor;
using namespace tamor::ai::agent;

template <class F>
double Seconds(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A screening result of about the given size: rows of symbols with Chinese names and numbers.
Json ScreenResult(size_t bytes) {
  Json rows = Json::array();
  size_t size = 0;
  for (int i = 0; size < bytes; ++i) {
    Json row = {{"symbol", std::to_string(600000 + i)}, {"name", "浦发银行"}, {"close", 10.5 + i * 0.01},
                {"pct_change", 1.25}, {"signal", "买入"}, {"volume", 123456789}};
    size += row.dump().size() + 1;
    rows.push_back(std::move(row));
  }
  return Json{{"results", rows}, {"total", rows.size()}, {"job_id", "j1"}, {"status", "done"}};
}

std::string EventStream(size_t bytes) {
  std::string s;
  const std::string event =
      R"(data: {"id":"c","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"均线金叉后放量突破，)"
      R"(回测胜率较高。"},"finish_reason":null}]})"
      "\n\n";
  while (s.size() < bytes) s += event;
  return s + "data: [DONE]\n\n";
}

}  // namespace

int main() {
  for (size_t mib : {1, 4}) {
    const Json result = ScreenResult(mib << 20);
    const std::string text = result.dump();
    const double mb = static_cast<double>(text.size()) / 1e6;
    std::string compact;
    const double c = Seconds([&] { compact = CompactJSON(result, 12000); });
    std::printf("CompactJSON %.1f MB result: %.1f ms, %.1f ms/MB\n", mb, c * 1e3, c * 1e3 / mb);
    std::string obs;
    const double o = Seconds([&] { obs = ObservationForModel("screen", text); });
    std::printf("ObservationForModel screen %.1f MB: %.2f ms, %.2f ms/MB\n", mb, o * 1e3, o * 1e3 / mb);
    const std::string doc = Json{{"id", "d"}, {"title", "挖掘过程"}, {"body_md", text}, {"version", 3}}.dump();
    const double d = Seconds([&] { obs = ObservationForModel("create_doc", doc); });
    std::printf("ObservationForModel create_doc %.1f MB: %.1f ms, %.1f ms/MB\n", mb, d * 1e3, d * 1e3 / mb);
  }

  std::vector<Message> turn = {{.role = "system", .content = "p"}, {.role = "user", .content = "q"}};
  for (int i = 0; i < 200; ++i) {
    turn.push_back({.role = "assistant", .content = "a"});
    turn.push_back({.role = "tool", .content = std::string(20 << 10, 'x')});
  }
  const double total_mb = 200.0 * (20 << 10) / 1e6;
  std::optional<std::vector<Message>> out;
  const double s = Seconds([&] { out = shrinkOldObservations(Context::Background(), turn); });
  std::printf("shrinkOldObservations 200 x 20 KB (194 cut, %.1f MB): %.2f ms\n", total_mb, s * 1e3);
  for (auto& m : turn) {
    if (m.role == "tool") m.content.resize(1000);
  }
  const double n = Seconds([&] { out = shrinkOldObservations(Context::Background(), turn); });
  std::printf("shrinkOldObservations 200 x 1 KB (nothing cut, no copy %d): %.3f ms\n", out ? 0 : 1, n * 1e3);

  const std::string stream = EventStream(64u << 20);
  constexpr size_t kPiece = 16 << 10;
  size_t events = 0;
  EventStreamReader reader(kMaxEventBytes, stream.size() + 1);
  const double r = Seconds([&] {
    for (size_t i = 0; i < stream.size(); i += kPiece) {
      (void)reader.Feed(std::string_view(stream).substr(i, kPiece), [&](std::string_view) {
        ++events;
        return Ok();
      });
    }
  });
  size_t lines = 0;
  const double p = Seconds([&] {
    for (char ch : stream) lines += ch == '\n';
  });
  const double smb = static_cast<double>(stream.size()) / 1e6;
  std::printf("event-stream reader %.0f MB: %.0f MB/s (%zu events)\n", smb, smb / r, events);
  std::printf("plain newline count %.0f MB: %.0f MB/s (%zu lines)\n", smb, smb / p, lines);
  const std::string one = stream.substr(0, stream.find("\n\n") + 2);
  size_t decoded = 0;
  const size_t reps = 20000;
  const double dc = Seconds([&] {
    for (size_t i = 0; i < reps; ++i) decoded += DecodeChunk(std::string_view(one).substr(6, one.size() - 8)).has_value();
  });
  std::printf("DecodeChunk of one text chunk (%zu bytes): %.2f us (%zu ok)\n", one.size(), dc * 1e6 / reps, decoded);
}
