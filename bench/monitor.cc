// Monitor scans end to end through Engine::ExecuteMonitorScan: a local scan of 500 market-3
// symbols over the SQLite market store, whose strategy fires on every symbol, so that gating
// and one commit of 500 hits follow; and a remote scan of 500 symbols answered by the fake
// engine service with 500 hits. Each scan runs on a task of its own (no edge state yet), so
// every one commits all its hits. Prints milliseconds per scan and user-database statements
// per scan (the commit's transaction plus 2 reads before the scan: the task and its states).
#include "engine/data/sqlite/monitor.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/data/marketdb/market_db.h"
#include "engine/data/sqlite/secret_store.h"
#include "engine/localengine/engine.h"
#include "engine/testing/synthetic_bars.h"
#include "tests/fakes/fake_engine_service.h"

namespace {

using namespace tamor;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Five scans of each kind are averaged. Every symbol gets 150 daily bars, which covers the 60
// warm-up days the task asks for.
constexpr int kSymbols = 500, kBars = 150, kScans = 5;
const SysSeconds kFirstDay = FromUnix(1704067200);                                         // 2024-01-01
// kBars - 1 days after the first bar is the day of the last synthetic bar, so the fixed clock
// falls on the day the bars end.
const SysSeconds kNow = kFirstDay + std::chrono::days(kBars - 1) + std::chrono::hours(9);  // 17:00 in Shanghai
const Context kCtx = Context::Background();

// Any failed setup step or scan ends the bench with exit status 1, so no partial figures are
// printed.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Zero-padded to six digits: 7 gives "000007.SZ". Bars, symbols and task lists all use this
// function, so the codes match.
std::string Code(int i) { return fmt::format("{:06d}.SZ", i); }

// The entry condition holds on any bar with a positive close, and the exit condition on any bar
// with a negative close.
backtest::SDLStrategyDef AlwaysEntry() {
  backtest::SDLStrategyDef d;
  d.name = "always";
  d.conditions = {
      {.id = "up", .type = "compare", .left_type = "close", .op = ">", .right_type = "value", .right_val = 0},
      {.id = "down", .type = "compare", .left_type = "close", .op = "<", .right_type = "value", .right_val = 0},
  };
  d.signals.entry.trigger_id = "up";
  d.signals.exit.trigger_id = "down";
  return d;
}

struct Figures {
  double ms = 0;
  double statements = 0;
  int64_t hits = 0;
};

// Each pass copies the base task under a new id, "local-0" to "local-4", and saves it before
// scanning. Every scan therefore starts from a task with no prior state.
Figures RunScans(localengine::Engine& engine, data::MonitorTask base, int n) {
  Figures f;
  for (int i = 0; i < n; ++i) {
    data::MonitorTask t = base;
    t.id = fmt::format("{}-{}", base.id, i);
    if (auto st = sqlite::SaveMonitorTask(engine.UserDB(), kCtx, t); !st) Die(st.error().message());
    // The counter is read after the save, so only the scan's own statements are counted.
    const uint64_t before = engine.UserDB().StatementsRun();
    const auto t0 = Clock::now();
    auto r = engine.ExecuteMonitorScan(kCtx, t);
    const auto t1 = Clock::now();
    if (!r) Die("scan: " + r.error().message());
    f.ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    // The counter difference is unsigned, and the count only grows, so it cannot wrap here.
    f.statements += static_cast<double>(engine.UserDB().StatementsRun() - before);
    f.hits += *r;
  }
  // All three are averages per scan. The hit count uses integer division: 5 scans of 500 hits give
  // 2500 / 5 = 500.
  f.ms /= n;
  f.statements /= n;
  f.hits /= n;
  return f;
}

}  // namespace

int main() {
  // The process id in the folder name keeps concurrent runs of the bench from sharing files.
  const fs::path dir = fs::temp_directory_path() / fmt::format("tamor-bench-monitor-{}", ::getpid());
  fs::create_directories(dir / "market");

  auto opened = marketdb::MarketDB::Open(marketdb::MarketDB::Paths::InFolder(dir / "market"));
  if (!opened) Die("market store: " + opened.error().message());
  std::shared_ptr<marketdb::MarketDB> store = std::move(*opened);
  std::vector<data::Symbol> symbols;
  std::vector<std::string> codes;
  for (int i = 0; i < kSymbols; ++i) {
    testing::SyntheticBarsOptions o{
        .market_id = 3, .symbol = Code(i), .start = kFirstDay, .count = kBars, .seed = static_cast<uint64_t>(i) + 1};
    auto bars = testing::SyntheticBars(o);
    if (auto st = store->UpsertDailyBars(kCtx, bars); !st) Die(st.error().message());
    symbols.push_back({.market_id = 3, .code = Code(i), .name = Code(i)});
    codes.push_back(Code(i));
  }
  if (auto st = store->UpsertSymbols(kCtx, symbols); !st) Die(st.error().message());

  fakes::FakeEngineService svc;
  svc.ServeMonitorScan();
  Json hits = Json::array();
  // One entry hit per code, so the fake service's reply holds 500 hits for the remote scan.
  for (const auto& c : codes)
    hits.push_back(Json{{"symbol", c},
                        {"signal", "entry"},
                        {"price", 10.5},
                        {"time", "2024-05-29 00:00:00"},
                        {"indicator_values", {{"rsi_14", 55.5}}}});
  svc.SetMonitorScanReply(200, fakes::FakeEngineService::MonitorScanReply(0, hits, Json::object()));

  localengine::EngineOptions o;
  o.market_store = store;
  o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(dir / "keys");
  // A fixed clock makes every scan see the same moment, whatever the real time.
  o.monitor_clock = [] { return kNow; };
  auto made = localengine::Engine::New((dir / "user.db").string(), std::move(o));
  if (!made) Die("engine: " + made.error().message());
  auto engine = *made;
  // The loop starter is replaced by a lambda that does nothing, so no monitor loop of the engine
  // runs beside the timed scans.
  engine->SetMonitorLoopStarter([](const data::MonitorTask&) {});

  data::MonitorTask base{.id = "local",
                         .name = "local",
                         .market_id = 3,
                         .symbols_json = Json(codes).dump(),
                         .target_mode = "symbols",
                         .filter_conditions_json = "null",
                         .sdl_json = *backtest::EncodeSDLStrategy(AlwaysEntry()),
                         .interval_sec = 900,
                         .warmup_days = 60,
                         .timeframe = "1d",
                         .action_type = "notify",
                         .notification_channels_json = R"(["wecom"])",
                         .status = "running",
                         .created_at = ToUnix(kNow)};
  const Figures local = RunScans(*engine, base, kScans);
  // Setting server_url sends these scans to the fake service. The ids become "remote-0" to
  // "remote-4".
  base.id = "remote";
  base.market_id = 1;
  base.server_url = svc.BaseURL();
  const Figures remote = RunScans(*engine, base, kScans);

  std::printf("local scan of %d symbols, %lld hits committed: %.1f ms per scan\n", kSymbols,
              static_cast<long long>(local.hits), local.ms);
  std::printf("local scan: %.0f statements per scan\n", local.statements);
  std::printf("remote scan of %d symbols, %lld hits committed: %.1f ms per scan\n", kSymbols,
              static_cast<long long>(remote.hits), remote.ms);
  std::printf("remote scan: %.0f statements per scan\n", remote.statements);

  (void)engine->Close();
  engine.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
