// The market store's contract: instruments, daily, hourly and minute bars (indices too) and a
// few settings of its own. The engines read bars through BarRepository, the crypto
// synchroniser writes through LocalBarDB, and the engine service holds a MarketStore, which is
// both plus listings and settings. How a store keeps its data is its own business; what
// callers rely on is written here.
//
// Every operation takes the caller's context first, returns a Result, and may be called from
// many threads at once: implementations do their own locking. A store whose context has
// ended should fail the operation with the context's error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/data/bar.h"
#include "engine/data/bar_series.h"
#include "engine/data/records.h"

namespace tamor::data {

// First and last daily bar times of one symbol.
struct DateBounds {
  SysSeconds first{};
  SysSeconds last{};

  friend bool operator==(const DateBounds&, const DateBounds&) = default;
};

// Where the engines read bars. Bars come ascending by time, with back-adjusted prices and
// AdjFactor / AdjFactorMissing set.
class BarRepository {
 public:
  virtual ~BarRepository() = default;
  BarRepository(const BarRepository&) = delete;
  BarRepository& operator=(const BarRepository&) = delete;

  // Releases the store; later calls may fail.
  virtual Status Close(const Context& ctx) = 0;
  // The symbol's first and last daily bar, or nothing when it has none.
  virtual Result<std::optional<DateBounds>> DailyDateBounds(const Context& ctx, int64_t market_id,
                                                            std::string_view symbol) = 0;
  // Time of the latest daily bar of any symbol of the market, or nothing when there is none.
  virtual Result<std::optional<SysSeconds>> LastDailyDate(const Context& ctx, int64_t market_id) = 0;

  // The symbol's bars with Start <= time <= End, both ends inclusive (callers pass the end
  // day's 23:59:59). Start after End gives no bars. Index codes load as daily bars.
  virtual Result<std::vector<Bar>> LoadDailyBars(const Context& ctx, const BarQuery& q) = 0;
  virtual Result<std::vector<Bar>> LoadHourlyBars(const Context& ctx, const BarQuery& q) = 0;
  virtual Result<std::vector<Bar>> LoadMinuteBars(const Context& ctx, const BarQuery& q) = 0;
  // Up to n of the latest daily bars strictly before q.start, ascending. q.end is ignored
  // (callers may pass an end before the start). n <= 0 gives none.
  virtual Result<std::vector<Bar>> LoadWarmupBars(const Context& ctx, const BarQuery& q, int n) = 0;

  // The bars the loader of kind (or LoadWarmupBars) gives for q, into out in place of its
  // bars, with out's symbol set to theirs (to q's when there are none). The engines load
  // this way; a store fills the columns from its rows with no records in between, and fails
  // as the record loader would (the same errors, the same faults). The defaults go through
  // the records.
  virtual Status LoadSeries(const Context& ctx, BarKind kind, const BarQuery& q, BarSeries& out);
  virtual Status LoadWarmupSeries(const Context& ctx, const BarQuery& q, int n, BarSeries& out);

 protected:
  BarRepository() = default;
};

// The loader of one bar size.
Result<std::vector<Bar>> LoadBars(BarRepository& repo, const Context& ctx, BarKind kind, const BarQuery& q);

// What the crypto synchroniser reads and writes. Its data-type texts "daily", "hourly",
// "minute" map to BarKind through ParseBarKind.
class LocalBarDB {
 public:
  virtual ~LocalBarDB() = default;
  LocalBarDB(const LocalBarDB&) = delete;
  LocalBarDB& operator=(const LocalBarDB&) = delete;

  // Open time of the symbol's latest stored bar of that size, or nothing.
  virtual Result<std::optional<SysSeconds>> LastBarForSymbol(const Context& ctx, BarKind kind, int64_t market_id,
                                                             std::string_view code) = 0;
  // Code -> open time of its latest stored bar of that size, for every symbol with one.
  virtual Result<std::map<std::string, SysSeconds>> LastBarsForAllSymbols(const Context& ctx, BarKind kind,
                                                                          int64_t market_id) = 0;
  // The stored symbols of the market.
  virtual Result<std::vector<Symbol>> ListCryptoSymbols(const Context& ctx, int64_t market_id) = 0;

  // Insert or replace by (market id, symbol, time): writing the same bar twice leaves one.
  // A failed call stores none of the given bars.
  virtual Status UpsertDailyBars(const Context& ctx, std::span<const Bar> bars) = 0;
  virtual Status UpsertHourlyBars(const Context& ctx, std::span<const Bar> bars) = 0;
  virtual Status UpsertMinuteBars(const Context& ctx, std::span<const Bar> bars) = 0;
  // Insert or replace by (market id, code).
  virtual Status UpsertSymbols(const Context& ctx, std::span<const Symbol> symbols) = 0;

 protected:
  LocalBarDB() = default;
};

// One page of a symbol listing and the number of rows that pass the filter.
struct SymbolPage {
  std::vector<SymbolInfo> rows;
  int64_t total = 0;
};

// The store the engine service holds.
class MarketStore : public BarRepository, public LocalBarDB {
 public:
  // The stored value of key, or default_value when it has none.
  virtual Result<std::string> GetSetting(const Context& ctx, std::string_view key,
                                         std::string_view default_value) = 0;
  virtual Status SetSetting(const Context& ctx, std::string_view key, std::string_view value) = 0;

  // Quote rows of the given codes (indices, or any stored symbol), in any order; unknown
  // codes are missing.
  virtual Result<std::vector<SymbolInfo>> ListIndices(const Context& ctx, int64_t market_id,
                                                      std::span<const std::string> codes) = 0;
  // Page `page` (from 1) of `page_size` rows of the market's symbols that pass the filter, in
  // one fixed order without repeats, and the total that pass. A page past the end is empty.
  // Callers page until a page is empty or they hold the total.
  //
  // Filter fields: exclude_st drops names beginning "*ST"; exchanges and market_types keep
  // those exchanges and boards (an A-share's board follows from its code: 300/301 "创业板",
  // 688 "科创板", 4/8 "北交所", else "主板"); quote_currencies keep pairs quoted in those
  // currencies (from the code's suffix or the name); keyword matches codes and names; the
  // bounds are inclusive and refer to the daily values of filter.date (price: A-shares the
  // unadjusted close, crypto the current price; market values in 100 million yuan); a symbol
  // without the value a bound needs does not pass it; list_date_before keeps symbols listed
  // strictly before that date.
  virtual Result<SymbolPage> ListSymbols(const Context& ctx, int64_t market_id, int64_t page, int64_t page_size,
                                         const SymbolFilter& filter) = 0;
  // Code -> name for the known codes; unknown codes are missing.
  virtual Result<std::map<std::string, std::string>> LookupSymbolNames(const Context& ctx, int64_t market_id,
                                                                       std::span<const std::string> codes) = 0;
};

// An optional extra of a market store: callers test for it with AsSQLReadQuerier.
class SQLReadQuerier {
 public:
  virtual ~SQLReadQuerier() = default;

  // Refuses the request with the read-only SQL guard's error first; then runs it read-only on
  // the market databases alone, returning at most req.limit rows in the statement's column
  // order, "truncated" when cut.
  virtual Result<SQLExecResult> QueryReadOnly(const Context& ctx, const SQLExecRequest& req) = 0;
};

// The store's read-only query capability, or null when it has none.
inline SQLReadQuerier* AsSQLReadQuerier(MarketStore* store) { return dynamic_cast<SQLReadQuerier*>(store); }

}  // namespace tamor::data
