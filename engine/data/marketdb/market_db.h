// The program's own market store: SQLite files in the data folder, opened together as the
// databases "main" (markets, symbols, daily bars and values, the store's settings), "minute"
// and "hourly" (their bars). It is the MarketStore of the engine (so its BarRepository and
// the crypto synchroniser's LocalBarDB) and a SQLReadQuerier.
//
//   auto store = marketdb::MarketDB::Open(marketdb::MarketDB::Paths::InFolder(data_dir));
//
// Many threads call it at once. The files run in write-ahead-log mode: one writer connection
// takes the upserts one call at a time (each call is one transaction, so a failed call stores
// none of its bars), while a pool of read-only connections serves the loads and listings in
// parallel and never waits for the writer. A statement whose caller's context ends is
// interrupted and fails with the context's error.
//
// Stored forms: bars keep unadjusted prices with their factor (the loads multiply them back;
// a bar without a factor keeps its prices as given and a NULL factor); market-3 codes are
// trimmed and upper-cased on the way in and in every lookup; a symbol's metadata keys
// "asset_type" (default "stock"; "index" marks an index), "status" and "delist_date" are
// columns of their own, the rest JSON in extra_data. A bar with a non-finite price, volume,
// amount or factor is refused, naming its symbol and time.
//
// Listing values of a symbol come from its latest daily bar on or before the filter's date
// (YYYY-MM-DD or YYYYMMDD; the latest bar without one): price the back-adjusted close,
// raw_price the unadjusted close, change_pct against the previous daily bar's back-adjusted
// close, volume and amount that bar's, and the market values (100 million yuan) of daily_basic
// on that date. Symbols list in code order; indices are not listed.
//
// QueryReadOnly: the read-only SQL guard first, then the statement is prepared on a read-only
// connection under an authorizer that lets it read the visible tables of the request's
// database (and information_schema.tables/columns, an in-memory database listing them) and
// do nothing else; at most the request's limit of rows (1000 when it names none, never more
// than 10000), 16 MiB of cells and 30 seconds.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "engine/data/market_store.h"

namespace tamor::marketdb {

inline constexpr std::string_view kMainFileName = "tamor-market.db";
inline constexpr std::string_view kMinuteFileName = "tamor-market-minute.db";
inline constexpr std::string_view kHourlyFileName = "tamor-market-hourly.db";

inline constexpr int64_t kDefaultQueryRows = 1000;
inline constexpr int64_t kMaxQueryRows = 10000;

class Pool;

class MarketDB final : public data::MarketStore, public data::SQLReadQuerier {
 public:
  struct Paths {
    std::string main, minute, hourly;
    // The three files of the store in a folder.
    static Paths InFolder(const std::filesystem::path& dir);
  };
  struct Options {
    int readers = 8;        // connections for loads and listings
    int query_readers = 2;  // connections for QueryReadOnly
  };

  // Opens (creating when missing) the three files and brings their schema up to date.
  // Errors: "open market store: <cause>".
  static Result<std::unique_ptr<MarketDB>> Open(const Paths& paths, Options options);
  static Result<std::unique_ptr<MarketDB>> Open(const Paths& paths);
  ~MarketDB() override;

  // data::BarRepository. Close waits for the calls in progress; later calls fail with
  // "market store closed".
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

  // data::SQLReadQuerier
  Result<data::SQLExecResult> QueryReadOnly(const Context& ctx, const data::SQLExecRequest& req) override;

  // The authorizer's half of QueryReadOnly alone, without the guard; for tests that show
  // what the authorizer refuses by itself. db is a canonical name.
  Result<data::SQLExecResult> QueryAuthorizedOnly(const Context& ctx, std::string_view db, std::string_view sql,
                                                  int64_t limit);

 private:
  MarketDB();
  Result<std::vector<data::Bar>> LoadRange(const Context& ctx, data::BarKind kind, const data::BarQuery& q);
  Status Upsert(const Context& ctx, data::BarKind kind, std::span<const data::Bar> bars);

  std::unique_ptr<Pool> writer_;
  std::unique_ptr<Pool> readers_;
  std::unique_ptr<Pool> queriers_;
};

// A market-3 code as the store keeps it: trimmed and upper-cased; other markets' codes as
// they come.
std::string NormalizeCode(int64_t market_id, std::string_view code);

}  // namespace tamor::marketdb
