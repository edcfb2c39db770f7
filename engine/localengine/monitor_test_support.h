// Fixtures of the monitor tests: an engine whose loop starts are only recorded
// (MonitorFixture), one whose loops run for real on a fake clock with a fake scan
// (LoopFixture), so schedules run without waiting, and one that runs the real scan over a
// memory market store and a fake remote engine service (ScanFixture).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/data/sqlite/monitor.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/test_support.h"
#include "engine/testing/memory_market_store.h"
#include "tests/fakes/fake_engine_service.h"

namespace tamor::localengine {

inline constexpr int64_t kT0 = 1'717'000'000;  // 2024-05-29 16:26:40 UTC, a Wednesday

inline MonitorCreateRequest SymbolsRequest(std::vector<std::string> symbols) {
  MonitorCreateRequest r;
  r.market_id = 3;
  r.symbols = std::move(symbols);
  return r;
}

class MonitorBase : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override { (void)engine_->Close(); }

  virtual void Configure(EngineOptions& o) = 0;
  void Open() {
    EngineOptions o;
    o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(dir_.path() / "keys");
    o.user_db.clock = [this] { return FromUnix(clock_.load()); };
    o.monitor_clock = [this] { return FromUnix(clock_.load()); };
    Configure(o);
    auto e = Engine::New((dir_.path() / "user.db").string(), std::move(o));
    ASSERT_TRUE(e.has_value()) << e.error().message();
    engine_ = *e;
    ready_ = engine_.get();
  }
  // A new engine over the same file.
  void Reopen() {
    (void)engine_->Close();
    ready_ = nullptr;
    engine_.reset();
    Open();
  }

  int64_t Count(std::string_view sql, sqlite::Args args = {}) {
    auto n = engine_->UserDB().QueryOne(ctx_, sql, args, [](const sqlite::Row& r) { return r.Int(0); });
    EXPECT_TRUE(n.has_value());
    return n && *n ? **n : -1;
  }
  data::MonitorTask Task(const std::string& id) {
    auto t = sqlite::GetMonitorTask(engine_->UserDB(), ctx_, id);
    EXPECT_TRUE(t && *t) << id;
    return t && *t ? **t : data::MonitorTask{};
  }
  data::MonitorTask OnlyChild(const std::string& parent) {
    auto kids = sqlite::ListHoldingsMonitorsByParent(engine_->UserDB(), ctx_, parent);
    EXPECT_TRUE(kids && kids->size() == 1) << parent;
    return kids && !kids->empty() ? kids->front() : data::MonitorTask{};
  }

  TempDir dir_;
  std::atomic<int64_t> clock_{kT0};
  std::shared_ptr<Engine> engine_;
  // engine_ once New has returned: the loops that New restores may scan before.
  std::atomic<Engine*> ready_{nullptr};
  const Context ctx_ = Context::Background();
};

class MonitorFixture : public MonitorBase {
 protected:
  void SetUp() override {
    MonitorBase::SetUp();
    engine_->SetMonitorLoopStarter([this](const data::MonitorTask& t) {
      std::lock_guard lk(mu_);
      started_.push_back(t.id);
    });
  }
  // Loops never start here; scans are only what a test does itself.
  void Configure(EngineOptions& o) override {
    o.monitor_scan = [](const Context&, const data::MonitorTask&) -> Result<int64_t> { return 0; };
  }
  std::vector<std::string> Started() {
    std::lock_guard lk(mu_);
    return started_;
  }
  void ClearStarted() {
    std::lock_guard lk(mu_);
    started_.clear();
  }

  std::mutex mu_;
  std::vector<std::string> started_;
};

class LoopFixture : public MonitorBase {
 protected:
  void Configure(EngineOptions& o) override {
    // Each scan is recorded at the fake time and writes its run as a real scan does; the calls
    // in fail_on_ (1-based, per task) fail.
    o.monitor_scan = [this](const Context& ctx, const data::MonitorTask& t) -> Result<int64_t> {
      const int64_t now = clock_.load();
      size_t n;
      {
        std::lock_guard lk(mu_);
        scans_[t.id].push_back(now);
        n = scans_[t.id].size();
      }
      const bool fail = fail_on_.count(n) > 0;
      while (ready_.load() == nullptr && !ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (Engine* e = ready_.load()) (void)sqlite::FinishMonitorScan(e->UserDB(), ctx, t.id, 0, now, fail ? "scan failed" : "");
      if (fail) return Fail("scan failed");
      return 0;
    };
    // A wait passes its time on the fake clock at once (sleep jump_on_sleep_ also an hour more)
    // and yields for a moment.
    o.monitor_sleep = [this](const Context& ctx, std::chrono::seconds d) {
      const int n = ++sleeps_;
      int64_t seen = max_sleep_.load();
      while (d.count() > seen && !max_sleep_.compare_exchange_weak(seen, d.count())) {
      }
      clock_ += d.count() + (n == jump_on_sleep_ ? 3600 : 0);
      return ctx.SleepFor(std::chrono::milliseconds(1));
    };
  }
  int64_t MaxSleep() const { return max_sleep_.load(); }
  std::vector<int64_t> ScanTimes(const std::string& id) {
    std::lock_guard lk(mu_);
    return scans_[id];
  }
  bool WaitScans(const std::string& id, size_t n) {
    for (int i = 0; i < 20000 && ScanTimes(id).size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ScanTimes(id).size() >= n;
  }
  bool WaitNotRunning(const std::string& id) {
    for (int i = 0; i < 20000 && engine_->Monitors().IsRunning(id); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !engine_->Monitors().IsRunning(id);
  }
  // A running market-3 task stored directly, without a holdings monitor.
  data::MonitorTask PutTask(const std::string& id, int64_t interval) {
    data::MonitorTask t{.id = id, .name = id, .market_id = 3, .symbols_json = R"(["BTCUSDT"])",
                        .target_mode = "symbols", .sdl_json = "{}", .interval_sec = interval,
                        .warmup_days = 60, .timeframe = "1d", .status = "running", .created_at = kT0};
    EXPECT_TRUE(sqlite::SaveMonitorTask(engine_->UserDB(), ctx_, t).has_value());
    return t;
  }

  std::mutex mu_;
  std::map<std::string, std::vector<int64_t>> scans_;
  std::set<size_t> fail_on_;
  std::atomic<int> sleeps_{0};
  std::atomic<int64_t> max_sleep_{0};
  int jump_on_sleep_ = 0;
};

// The real scan: market 3 over a memory store (none when WithStore says so), market 1 over
// the fake service with a short time-out, robots allowed on 127.0.0.1. Loops never start.
class ScanFixture : public MonitorBase {
 protected:
  void SetUp() override {
    svc_.ServeMonitorScan();
    MonitorBase::SetUp();
    engine_->SetMonitorLoopStarter([](const data::MonitorTask&) {});
  }
  virtual bool WithStore() const { return true; }
  void Configure(EngineOptions& o) override {
    if (WithStore()) o.market_store = store_;
    o.allow_loopback_webhooks = true;
    o.monitor_http_timeout = std::chrono::milliseconds(1500);
  }
  // A running task stored as given (no holdings monitor), with the defaults a created one has.
  data::MonitorTask Put(data::MonitorTask t) {
    if (t.name.empty()) t.name = t.id;
    if (t.symbols_json.empty()) t.symbols_json = "null";
    if (t.filter_conditions_json.empty()) t.filter_conditions_json = "null";
    if (t.target_mode.empty()) t.target_mode = "symbols";
    if (t.sdl_json.empty()) t.sdl_json = backtest::EncodeSDLStrategy(SignalStrategy()).value_or("{}");
    if (t.interval_sec == 0) t.interval_sec = 900;
    if (t.warmup_days == 0) t.warmup_days = 60;
    if (t.timeframe.empty()) t.timeframe = "1d";
    if (t.market_id == 1 && t.server_url.empty()) t.server_url = svc_.BaseURL() + "/";
    if (t.action_type.empty()) t.action_type = "notify";
    // No digest unless a test asks for one ("wecom" takes no part in it).
    if (t.notification_channels_json.empty()) t.notification_channels_json = R"(["wecom"])";
    if (t.status.empty()) t.status = "running";
    if (t.created_at == 0) t.created_at = kT0;
    EXPECT_TRUE(sqlite::SaveMonitorTask(engine_->UserDB(), ctx_, t).has_value());
    return t;
  }
  std::vector<data::MonitorHitRecord> Hits(const std::string& task_id) {
    auto h = sqlite::ListMonitorHits(engine_->UserDB(), ctx_, task_id, 0, 1000);
    EXPECT_TRUE(h.has_value());
    return h ? *h : std::vector<data::MonitorHitRecord>{};
  }

  std::shared_ptr<testing::MemoryMarketStore> store_ = std::make_shared<testing::MemoryMarketStore>();
  fakes::FakeEngineService svc_;
};

}  // namespace tamor::localengine
