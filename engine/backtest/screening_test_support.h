// Fixtures shared by the screening and monitor-scan tests: bar series of given closes, a
// strategy on the close, and a repository that runs a hook after each bar load.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/backtest/sdl_types.h"
#include "engine/data/market_store.h"
#include "engine/indicators/indicator_def.h"

namespace tamor::backtest::scantest {

inline const SysSeconds kT0 = SysSeconds(std::chrono::seconds(1704067200));  // 2024-01-01T00:00:00Z

inline SysSeconds Day(int i) { return kT0 + std::chrono::days(i); }
inline SysSeconds Hour(int i) { return kT0 + std::chrono::hours(i); }

// One bar per close, flat (open = high = low = close), at first + i x step.
inline std::vector<data::Bar> Bars(std::string_view symbol, const std::vector<double>& closes,
                                   SysSeconds first = kT0, std::chrono::seconds step = std::chrono::days(1),
                                   int64_t market_id = data::kMarketCrypto) {
  std::vector<data::Bar> out;
  for (size_t i = 0; i < closes.size(); ++i) {
    const double c = closes[i];
    out.push_back(data::Bar{.market_id = market_id, .symbol = std::string(symbol),
                            .time = first + step * static_cast<int64_t>(i), .open = c, .high = c, .low = c,
                            .close = c, .volume = 1000, .amount = 1000 * c, .adj_factor = 1});
  }
  return out;
}

// n closes of `base` with the given (index, close) changes.
inline std::vector<double> Closes(int n, double base, std::initializer_list<std::pair<int, double>> changes = {}) {
  std::vector<double> c(static_cast<size_t>(n), base);
  for (const auto& [i, v] : changes) c[static_cast<size_t>(i)] = v;
  return c;
}

inline SDLConditionDef CompareField(std::string id, std::string field, std::string op, double value) {
  return {.id = std::move(id), .type = "compare", .left_type = std::move(field), .op = std::move(op),
          .right_type = "value", .right_val = value};
}

// Entry when the bar field is above entry_above, exit when the close is below exit_below; one
// SMA(3) "sma_1" for the snapshot.
inline SDLStrategyDef FieldStrategy(std::string field, double entry_above, double exit_below) {
  SDLStrategyDef d;
  d.name = "test";
  d.indicators = {{"sma_1", indicators::IndicatorDef{.type = "SMA", .period = 3}}};
  d.conditions = {CompareField("c_entry", std::move(field), ">", entry_above),
                  CompareField("c_exit", "close", "<", exit_below)};
  d.signals.entry.trigger_id = "c_entry";
  d.signals.exit.trigger_id = "c_exit";
  return d;
}
inline SDLStrategyDef CloseStrategy(double entry_above, double exit_below) {
  return FieldStrategy("close", entry_above, exit_below);
}

// Delegates to another repository and calls after(operation, symbol) once each bar load has
// returned, before its result reaches the caller.
class HookedRepo final : public data::BarRepository {
 public:
  using Hook = std::function<void(std::string_view operation, std::string_view symbol)>;
  HookedRepo(data::BarRepository& inner, Hook after) : inner_(inner), after_(std::move(after)) {}

  Status Close(const Context& ctx) override { return inner_.Close(ctx); }
  Result<std::optional<data::DateBounds>> DailyDateBounds(const Context& ctx, int64_t m,
                                                          std::string_view s) override {
    return inner_.DailyDateBounds(ctx, m, s);
  }
  Result<std::optional<SysSeconds>> LastDailyDate(const Context& ctx, int64_t m) override {
    return inner_.LastDailyDate(ctx, m);
  }
  Result<std::vector<data::Bar>> LoadDailyBars(const Context& ctx, const data::BarQuery& q) override {
    return Then("LoadDailyBars", q, inner_.LoadDailyBars(ctx, q));
  }
  Result<std::vector<data::Bar>> LoadHourlyBars(const Context& ctx, const data::BarQuery& q) override {
    return Then("LoadHourlyBars", q, inner_.LoadHourlyBars(ctx, q));
  }
  Result<std::vector<data::Bar>> LoadMinuteBars(const Context& ctx, const data::BarQuery& q) override {
    return Then("LoadMinuteBars", q, inner_.LoadMinuteBars(ctx, q));
  }
  Result<std::vector<data::Bar>> LoadWarmupBars(const Context& ctx, const data::BarQuery& q, int n) override {
    return Then("LoadWarmupBars", q, inner_.LoadWarmupBars(ctx, q, n));
  }

  // Every bar query seen, in order; read once the calls have returned.
  std::vector<std::pair<std::string, data::BarQuery>> queries;

 private:
  Result<std::vector<data::Bar>> Then(const char* op, const data::BarQuery& q, Result<std::vector<data::Bar>> r) {
    std::lock_guard lock(mu_);  // the monitor scan loads from several workers
    queries.emplace_back(op, q);
    if (after_) after_(op, q.symbol);
    return r;
  }

  data::BarRepository& inner_;
  Hook after_;
  std::mutex mu_;
};

}  // namespace tamor::backtest::scantest
