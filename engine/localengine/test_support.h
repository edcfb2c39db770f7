// Test fixtures of the local engine: a market store that can hold a symbol's bar load back
// until the test lets it go (or the caller's context ends), a temporary data folder, an engine
// in such a folder, and the strategy the job tests run.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/backtest/sdl_types.h"
#include "engine/data/market_store.h"
#include "engine/data/sqlite/secret_store.h"
#include "engine/localengine/engine.h"
#include "engine/testing/memory_market_store.h"

namespace tamor::localengine {

class HeldStore final : public data::MarketStore {
 public:
  testing::MemoryMarketStore mem;

  // Daily loads of the symbol wait until Release (or the caller's context ends, which fails
  // the load with the context's error).
  void Hold(const std::string& symbol) {
    std::lock_guard lk(mu_);
    held_.insert(symbol);
  }
  void Release(const std::string& symbol) {
    std::lock_guard lk(mu_);
    held_.erase(symbol);
    cv_.notify_all();
  }
  // Waits until n daily loads have started; false after 10 s.
  bool WaitForLoads(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return loads_.size() >= n; });
  }
  std::vector<std::string> Loads() const {
    std::lock_guard lk(mu_);
    return loads_;
  }
  bool closed() const { return closed_; }

  Status Close(const Context& ctx) override {
    closed_ = true;
    return mem.Close(ctx);
  }
  Result<std::optional<data::DateBounds>> DailyDateBounds(const Context& ctx, int64_t m, std::string_view s) override {
    return mem.DailyDateBounds(ctx, m, s);
  }
  Result<std::optional<SysSeconds>> LastDailyDate(const Context& ctx, int64_t m) override {
    return mem.LastDailyDate(ctx, m);
  }
  Result<std::vector<data::Bar>> LoadDailyBars(const Context& ctx, const data::BarQuery& q) override {
    std::unique_lock lk(mu_);
    loads_.push_back(q.symbol);
    cv_.notify_all();
    while (held_.count(q.symbol) && !ctx.Done()) cv_.wait_for(lk, std::chrono::milliseconds(5));
    lk.unlock();
    if (auto err = ctx.Err()) return std::unexpected(*err);
    return mem.LoadDailyBars(ctx, q);
  }
  Result<std::vector<data::Bar>> LoadHourlyBars(const Context& ctx, const data::BarQuery& q) override {
    return mem.LoadHourlyBars(ctx, q);
  }
  Result<std::vector<data::Bar>> LoadMinuteBars(const Context& ctx, const data::BarQuery& q) override {
    return mem.LoadMinuteBars(ctx, q);
  }
  Result<std::vector<data::Bar>> LoadWarmupBars(const Context& ctx, const data::BarQuery& q, int n) override {
    return mem.LoadWarmupBars(ctx, q, n);
  }
  Result<std::optional<SysSeconds>> LastBarForSymbol(const Context& ctx, data::BarKind k, int64_t m,
                                                     std::string_view c) override {
    return mem.LastBarForSymbol(ctx, k, m, c);
  }
  Result<std::map<std::string, SysSeconds>> LastBarsForAllSymbols(const Context& ctx, data::BarKind k,
                                                                  int64_t m) override {
    return mem.LastBarsForAllSymbols(ctx, k, m);
  }
  Result<std::vector<data::Symbol>> ListCryptoSymbols(const Context& ctx, int64_t m) override {
    return mem.ListCryptoSymbols(ctx, m);
  }
  Status UpsertDailyBars(const Context& ctx, std::span<const data::Bar> b) override { return mem.UpsertDailyBars(ctx, b); }
  Status UpsertHourlyBars(const Context& ctx, std::span<const data::Bar> b) override { return mem.UpsertHourlyBars(ctx, b); }
  Status UpsertMinuteBars(const Context& ctx, std::span<const data::Bar> b) override { return mem.UpsertMinuteBars(ctx, b); }
  Status UpsertSymbols(const Context& ctx, std::span<const data::Symbol> s) override { return mem.UpsertSymbols(ctx, s); }
  Result<std::string> GetSetting(const Context& ctx, std::string_view k, std::string_view d) override {
    return mem.GetSetting(ctx, k, d);
  }
  Status SetSetting(const Context& ctx, std::string_view k, std::string_view v) override {
    return mem.SetSetting(ctx, k, v);
  }
  Result<std::vector<data::SymbolInfo>> ListIndices(const Context& ctx, int64_t m,
                                                    std::span<const std::string> c) override {
    return mem.ListIndices(ctx, m, c);
  }
  Result<data::SymbolPage> ListSymbols(const Context& ctx, int64_t m, int64_t page, int64_t size,
                                       const data::SymbolFilter& f) override {
    return mem.ListSymbols(ctx, m, page, size, f);
  }
  Result<std::map<std::string, std::string>> LookupSymbolNames(const Context& ctx, int64_t m,
                                                               std::span<const std::string> c) override {
    return mem.LookupSymbolNames(ctx, m, c);
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> held_;
  std::vector<std::string> loads_;
  std::atomic<bool> closed_{false};
};

class TempDir {
 public:
  TempDir() {
    std::error_code ec;
    auto base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                               : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "tamor-engine-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An engine over a new user database in dir, its keys in dir/keys unless the options name a
// store; null (and a test failure) when it cannot be made.
inline std::shared_ptr<Engine> OpenTestEngine(const std::filesystem::path& dir, EngineOptions o = {}) {
  if (!o.user_db.secrets) o.user_db.secrets = std::make_shared<sqlite::FileKeyStore>(dir / "keys");
  auto e = Engine::New((dir / "user.db").string(), std::move(o));
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().message());
  return e ? *e : nullptr;
}

// Entry on a bar whose volume is 2, exit on a bar whose amount is 1: a bar's fields say
// exactly when the strategy trades.
inline backtest::SDLStrategyDef SignalStrategy() {
  backtest::SDLStrategyDef d;
  d.name = "signals";
  d.conditions = {
      {.id = "entry_c", .type = "compare", .left_type = "volume", .op = "==", .right_type = "value", .right_val = 2},
      {.id = "exit_c", .type = "compare", .left_type = "amount", .op = "==", .right_type = "value", .right_val = 1},
  };
  d.signals.entry.trigger_id = "entry_c";
  d.signals.exit.trigger_id = "exit_c";
  return d;
}

}  // namespace tamor::localengine
