// The signed kline service with a reply of about 10 MB from the fake remote engine service on
// 127.0.0.1: GetKline alone, and the bound method up to the reply text the web application
// receives. Beside them, in process without HTTP, the scan that finds the data's text (the
// road taken) and a plain decode of the reply with the data encoded again (the road avoided),
// to show that the data is handed on without being decoded and encoded.
//
//   bench_kline [rounds] [MB]     (default 10 rounds of 10 MB)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "desktop/shell/bind.h"
#include "engine/data/sqlite/secret_store.h"
#include "engine/localengine/engine.h"
#include "tests/fakes/fake_engine_service.h"

namespace {

using namespace tamor;
using Clock = std::chrono::steady_clock;

// About 10 MB of K-line data: bars of [time, open, high, low, close, volume].
std::string BigData(size_t bytes) {
  std::string s = R"({"symbol":"600000.SH","precision":"1m","bars":[)";
  for (int i = 0; s.size() < bytes; ++i) {
    if (i > 0) s += ',';
    s += fmt::format("[{},{:.2f},{:.2f},{:.2f},{:.2f},{}]", 1'700'000'000 + i * 60, 10.0 + i % 97 * 0.01,
                     10.5 + i % 89 * 0.01, 9.5 + i % 83 * 0.01, 10.1 + i % 79 * 0.01, 100000 + i % 1000);
  }
  return s + "]}";
}

template <class F>
void Report(const char* what, int rounds, size_t bytes, F run) {
  run();  // warm: the key fetch, connections, caches
  const auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) run();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("%s: %.1f MB/s (%.1f ms per reply)\n", what, static_cast<double>(bytes) * rounds / s / 1e6,
              s * 1000 / rounds);
}

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const double mb = argc > 2 ? std::atof(argv[2]) : 10.0;
  const std::string data = BigData(static_cast<size_t>(mb * 1e6));
  const std::string reply = R"({"code":0,"message":"ok","data":)" + data + "}";
  std::printf("kline data: %.2f MB\n", data.size() / 1e6);

  fakes::FakeEngineService svc;
  svc.ServeKline(data);
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("bench-kline-{}", ::getpid());
  localengine::EngineOptions o;
  o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(dir / "keys");
  auto engine = localengine::Engine::New((dir / "user.db").string(), std::move(o));
  Check(engine.has_value(), "engine");
  Check((*engine)->SetAccountSession("bench-session").has_value(), "session");
  const localengine::KlineRequest req{.engine_url = svc.BaseURL(), .symbol = "600000.sh", .precision = "1m"};
  const Context ctx = Context::Background();

  Report("GetKline (HTTP from the fake, signed)", rounds, data.size(), [&] {
    auto got = (*engine)->GetKline(ctx, req);
    if (!got) std::fprintf(stderr, "GetKline: %s\n", got.error().message().c_str());
    Check(got && got->text.size() == data.size(), "GetKline");
  });

  desktop::shell::MethodTable table;
  desktop::shell::Bind(table, "GetKline", [&](const localengine::KlineRequest& r) { return (*engine)->GetKline(ctx, r); });
  const OJson args = OJson::array({{{"engine_url", req.engine_url}, {"symbol", req.symbol}, {"precision", "1m"}}});
  Report("bound GetKline up to the reply text", rounds, data.size(), [&] {
    const std::string out = desktop::shell::EncodeReply({{"id", 1}}, table.Call("GetKline", args));
    Check(out.size() > data.size(), "bound GetKline");
  });

  // In process, without HTTP: the road taken and the road avoided, side by side.
  Report("in process: scan for the data's text", rounds, data.size(), [&] {
    auto members = ScanJsonObject(reply);
    Check(members && FindRawMember(*members, "data")->value.size() == data.size(), "scan");
  });
  Report("in process: decode the reply and encode the data again", rounds, data.size(), [&] {
    auto parsed = ParseJson(reply);
    Check(parsed && DumpJson(parsed->at("data")).size() > 0, "decode");
  });

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
