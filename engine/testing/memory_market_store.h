// An in-memory market store for tests and benchmarks. It keeps symbols, indices, bars per
// (market, symbol, bar size), per-day quote values and settings, and answers every operation
// of data::MarketStore (not the optional read-only SQL). Safe from many threads: reads share
// one lock, writes take it alone.
//
//   testing::MemoryMarketStore store;
//   store.AddSymbol({.market_id = 1, .code = "600000.SH", .name = "浦发银行", .exchange = "SSE"});
//   store.AddBars(data::BarKind::kDaily, testing::SyntheticBars({.symbol = "600000.SH"}));
//
// Listing rules of the store's own choosing: symbols are listed by code; a row's values are
// those of the latest day on or before filter.date (the latest day when no date is given);
// dates are compared as YYYY-MM-DD (YYYYMMDD is accepted wherever a date is taken); the price
// bounds use raw_price, or price where raw_price is absent; exchanges, boards and quote
// currencies match exactly; the keyword matches codes and names ignoring ASCII case.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/data/market_store.h"
#include "engine/data/symbol_match.h"

namespace tamor::testing {

// The quote values of one symbol on one trade date: what ListSymbols shows and bounds by.
using DailyValues = data::ListingValues;
using data::AShareBoard;
using data::QuoteCurrencyOf;

class MemoryMarketStore final : public data::MarketStore {
 public:
  MemoryMarketStore() = default;

  // Setup without a context; the same as the upserts, and equally all-or-nothing. A bad
  // record (empty code or symbol) is skipped by these and refused by the upserts.
  void AddSymbol(data::Symbol s);
  void AddSymbols(std::span<const data::Symbol> symbols);
  // An index: found by ListIndices, LookupSymbolNames and the bar loads, never listed by
  // ListSymbols or ListCryptoSymbols.
  void AddIndex(data::Symbol s);
  void AddBars(data::BarKind kind, std::span<const data::Bar> bars);
  // Sets (replaces) the values of their dates.
  void SetDailyValues(int64_t market_id, std::string_view code, std::span<const DailyValues> values);
  void SetDailyValues(int64_t market_id, std::string_view code, const DailyValues& v) {
    SetDailyValues(market_id, code, std::span<const DailyValues>(&v, 1));
  }

  // Every later call of the named operation ("LoadDailyBars", "ListSymbols", ...) fails with
  // err; a non-empty symbol limits that to calls about that symbol. Lasts until ClearFaults.
  void InjectFault(std::string operation, std::string symbol, Error err);
  void ClearFaults();

  // Number of bars stored of a size, over all symbols.
  size_t BarCount(data::BarKind kind) const;

  // data::BarRepository
  Status Close(const Context& ctx) override;
  Result<std::optional<data::DateBounds>> DailyDateBounds(const Context& ctx, int64_t market_id,
                                                          std::string_view symbol) override;
  Result<std::optional<SysSeconds>> LastDailyDate(const Context& ctx, int64_t market_id) override;
  Result<std::vector<data::Bar>> LoadDailyBars(const Context& ctx, const data::BarQuery& q) override;
  Result<std::vector<data::Bar>> LoadHourlyBars(const Context& ctx, const data::BarQuery& q) override;
  Result<std::vector<data::Bar>> LoadMinuteBars(const Context& ctx, const data::BarQuery& q) override;
  Result<std::vector<data::Bar>> LoadWarmupBars(const Context& ctx, const data::BarQuery& q, int n) override;
  Status LoadSeries(const Context& ctx, data::BarKind kind, const data::BarQuery& q, data::BarSeries& out) override;
  Status LoadWarmupSeries(const Context& ctx, const data::BarQuery& q, int n, data::BarSeries& out) override;

  // data::LocalBarDB
  Result<std::optional<SysSeconds>> LastBarForSymbol(const Context& ctx, data::BarKind kind, int64_t market_id,
                                                     std::string_view code) override;
  Result<std::map<std::string, SysSeconds>> LastBarsForAllSymbols(const Context& ctx, data::BarKind kind,
                                                                  int64_t market_id) override;
  Result<std::vector<data::Symbol>> ListCryptoSymbols(const Context& ctx, int64_t market_id) override;
  Status UpsertDailyBars(const Context& ctx, std::span<const data::Bar> bars) override;
  Status UpsertHourlyBars(const Context& ctx, std::span<const data::Bar> bars) override;
  Status UpsertMinuteBars(const Context& ctx, std::span<const data::Bar> bars) override;
  Status UpsertSymbols(const Context& ctx, std::span<const data::Symbol> symbols) override;

  // data::MarketStore
  Result<std::string> GetSetting(const Context& ctx, std::string_view key, std::string_view default_value) override;
  Status SetSetting(const Context& ctx, std::string_view key, std::string_view value) override;
  Result<std::vector<data::SymbolInfo>> ListIndices(const Context& ctx, int64_t market_id,
                                                    std::span<const std::string> codes) override;
  Result<data::SymbolPage> ListSymbols(const Context& ctx, int64_t market_id, int64_t page, int64_t page_size,
                                       const data::SymbolFilter& filter) override;
  Result<std::map<std::string, std::string>> LookupSymbolNames(const Context& ctx, int64_t market_id,
                                                               std::span<const std::string> codes) override;

 private:
  using Key = std::pair<int64_t, std::string>;
  // A symbol's bars of one size, ascending with distinct times.
  using Series = data::BarSeries;
  struct Fault {
    std::string operation;
    std::string symbol;
    Error err;
  };

  // Fails when the context ended, the store is closed or a fault matches. Needs mu_ held.
  Status Enter(const Context& ctx, std::string_view operation, std::string_view symbol = {}) const;
  // The series of q and the positions [first, last) of its bars in q's range; null when the
  // store has no such series. Needs mu_ held.
  struct Span {
    const Series* series = nullptr;
    size_t first = 0;
    size_t last = 0;
  };
  Result<Span> RangeLocked(const Context& ctx, data::BarKind kind, std::string_view operation,
                           const data::BarQuery& q) const;
  Result<Span> WarmupLocked(const Context& ctx, const data::BarQuery& q, int n) const;
  Result<std::vector<data::Bar>> LoadRange(const Context& ctx, data::BarKind kind, std::string_view operation,
                                           const data::BarQuery& q) const;
  Status Upsert(const Context& ctx, data::BarKind kind, std::string_view operation, std::span<const data::Bar> bars);
  void PutBarsLocked(data::BarKind kind, std::span<const data::Bar> bars);
  // The values of the latest day on or before date (any day when date is empty), or null.
  const DailyValues* ValuesLocked(const Key& key, std::string_view date) const;
  data::SymbolInfo RowLocked(const data::Symbol& s, std::string_view date) const;
  const std::map<Key, Series>& SeriesOf(data::BarKind kind) const { return bars_[static_cast<int>(kind)]; }

  mutable std::shared_mutex mu_;
  bool closed_ = false;
  std::map<Key, data::Symbol> symbols_;
  std::map<Key, data::Symbol> indices_;
  std::map<Key, Series> bars_[3];
  std::map<Key, std::map<std::string, DailyValues>> values_;  // by YYYY-MM-DD
  std::map<std::string, std::string, std::less<>> settings_;
  std::vector<Fault> faults_;
};

}  // namespace tamor::testing
