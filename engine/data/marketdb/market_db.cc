/*
 * Implements the market store on SQLite: one writer connection, a pool of read connections and a
 * pool of query connections, all opened over the same main, minute and hourly files. Open
 * configures the library and the writer, migrates the schema and builds information_schema before
 * opening any reader, so readers only see the migrated files. Each operation acquires a connection
 * from a pool, fetches a cached prepared statement, opens a Scope so ctx can interrupt it, steps
 * it and ends through StepError. Writes divide prices by the effective adjustment factor and reads
 * multiply them back, so the files hold raw prices while callers see adjusted ones.
 */
#include "engine/data/marketdb/market_db.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "engine/common/gofmt.h"
#include "engine/common/json.h"
#include "engine/data/filter.h"
#include "engine/data/marketdb/connection.h"
#include "engine/data/marketdb/internal.h"
#include "engine/data/marketdb/pool.h"
#include "engine/data/marketdb/schema.h"

namespace tamor::marketdb {

using data::Bar;
using data::BarKind;

std::string NormalizeCode(int64_t market_id, std::string_view code) {
  // Only crypto codes are normalized, by trimming and ASCII upper-casing: " btcusdt " becomes
  // "BTCUSDT". Codes of other markets pass through untouched, spaces included.
  if (market_id != data::kMarketCrypto) return std::string(code);
  std::string out(data::TrimSpace(code));
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Daily, and any value not listed, maps to the main daily table.
std::string_view BarTable(BarKind kind) {
  switch (kind) {
    case BarKind::kHourly: return "hourly.hourly_bars";
    case BarKind::kMinute: return "minute.minute_bars";
    case BarKind::kDaily: break;
  }
  return "main.daily_bars";
}

namespace {

// One row as the bar's values: prices back-adjusted by the factor, a NULL factor marked missing.
// Columns: bar_time, open, high, low, close, volume, amount, adj_factor.
data::BarPoint ReadPoint(sqlite3_stmt* s) {
  data::BarPoint p;
  p.time = FromUnix(sqlite3_column_int64(s, 0));
  // k stays 1 when the factor is NULL, so the prices come back exactly as stored.
  double k = 1;
  if (sqlite3_column_type(s, 7) == SQLITE_NULL) {
    p.adj_factor_missing = true;
  } else {
    p.adj_factor = sqlite3_column_double(s, 7);
    k = data::EffectiveAdjFactor(p.adj_factor);
  }
  p.open = sqlite3_column_double(s, 1) * k;
  p.high = sqlite3_column_double(s, 2) * k;
  p.low = sqlite3_column_double(s, 3) * k;
  p.close = sqlite3_column_double(s, 4) * k;
  // Volume and amount are never adjusted, only the four prices.
  p.volume = sqlite3_column_double(s, 5);
  p.amount = sqlite3_column_double(s, 6);
  return p;
}

}  // namespace

Bar ReadBar(sqlite3_stmt* s, int64_t market_id, const std::string& symbol) {
  return data::MakeBar(market_id, symbol, ReadPoint(s));
}

namespace {

constexpr std::string_view kClosed = "market store closed";

// Rows a range load reserves at most before the rows are there.
constexpr size_t kMaxReserve = 1 << 16;

// Only used to estimate how many rows a range can hold.
std::chrono::seconds Step(BarKind kind) {
  switch (kind) {
    case BarKind::kHourly: return std::chrono::hours(1);
    case BarKind::kMinute: return std::chrono::minutes(1);
    case BarKind::kDaily: break;
  }
  return std::chrono::hours(24);
}

// Why a bar cannot be stored, or nothing.
std::optional<std::string> BadBar(const Bar& b, size_t i) {
  // The index i names the bar when its symbol is blank, since there is no symbol to name it by.
  if (data::TrimSpace(b.symbol).empty()) return fmt::format("bar {} has an empty symbol", i);
  // adj_factor is checked even when it is marked missing, so an unused factor that is NaN still
  // rejects the bar.
  const std::pair<const char*, double> fields[] = {{"open", b.open},     {"high", b.high},     {"low", b.low},
                                                   {"close", b.close},   {"volume", b.volume}, {"amount", b.amount},
                                                   {"adj_factor", b.adj_factor}};
  for (auto [name, v] : fields) {
    if (!std::isfinite(v)) {
      return fmt::format("bar {} at {} has a non-finite {} ({})", b.symbol, FormatRFC3339(b.time), name, FormatG(v));
    }
  }
  return std::nullopt;
}

// Keys of Symbol::metadata that are columns of their own.
constexpr std::string_view kAssetType = "asset_type", kStatus = "status", kDelistDate = "delist_date";
constexpr std::string_view kDefaultAssetType = "stock";

// When the key is absent, the fallback is returned; it defaults to the empty string.
std::string MetaValue(const data::Symbol& s, std::string_view key, std::string_view fallback = {}) {
  auto it = s.metadata.find(std::string(key));
  return it == s.metadata.end() ? std::string(fallback) : it->second;
}

// Metadata keys that have their own columns are left out. Everything else is stored as one JSON
// object, and ReadSymbol restores only its string values.
std::string ExtraData(const data::Symbol& s) {
  Json extra = Json::object();
  for (const auto& [k, v] : s.metadata) {
    if (k != kAssetType && k != kStatus && k != kDelistDate) extra[k] = v;
  }
  return DumpJson(extra);
}

Status Rollback(Connection& c, Status st) {
  (void)c.Exec("ROLLBACK");
  return st;
}

}  // namespace

// Columns read: market_id, symbol, display_name, exchange, market_type, list_date, industry,
// area, is_hs, asset_type, status, delist_date, extra_data.
const std::string_view kSymbolColumns =
    "market_id, symbol, display_name, exchange, market_type, list_date, industry, area, is_hs, asset_type, status, "
    "delist_date, extra_data";

data::Symbol ReadSymbol(sqlite3_stmt* s) {
  data::Symbol out{.market_id = sqlite3_column_int64(s, 0), .code = ColumnText(s, 1), .name = ColumnText(s, 2),
                   .exchange = ColumnText(s, 3), .market_type = ColumnText(s, 4), .list_date = ColumnText(s, 5),
                   .industry = ColumnText(s, 6), .area = ColumnText(s, 7), .is_hs = ColumnText(s, 8)};
  // extra_data is applied first so the dedicated columns below overwrite any same-named keys.
  // Invalid JSON, or JSON that is not an object, is ignored.
  if (auto extra = ParseJson(ColumnText(s, 12)); extra && extra->is_object()) {
    for (const auto& [k, v] : extra->items())
      if (v.is_string()) out.metadata[k] = v.get<std::string>();
  }
  // The default asset type "stock" is left out of metadata, mirroring UpsertSymbols, which stores
  // "stock" when the key is absent. Empty status and delist_date are omitted the same way.
  if (std::string t = ColumnText(s, 9); t != kDefaultAssetType) out.metadata[std::string(kAssetType)] = t;
  if (std::string t = ColumnText(s, 10); !t.empty()) out.metadata[std::string(kStatus)] = t;
  if (std::string t = ColumnText(s, 11); !t.empty()) out.metadata[std::string(kDelistDate)] = t;
  return out;
}

MarketDB::Paths MarketDB::Paths::InFolder(const std::filesystem::path& dir) {
  return {(dir / kMainFileName).string(), (dir / kMinuteFileName).string(), (dir / kHourlyFileName).string()};
}

MarketDB::MarketDB() = default;

Result<std::unique_ptr<MarketDB>> MarketDB::Open(const Paths& paths) { return Open(paths, Options{}); }

// The destructor closes the pools with a background context and discards the status.
MarketDB::~MarketDB() { (void)Close(Context::Background()); }

Result<std::unique_ptr<MarketDB>> MarketDB::Open(const Paths& paths, Options options) {
  auto fail = [](const Error& e) { return WrapErr(e, "open market store"); };
  // SQLite's memory statistics take one process-wide lock on every allocation, which makes
  // eight readers queue on each other. They can only be turned off before the library's
  // first use; when something else used it first, they stay on.
  static std::once_flag memstatus;
  // call_once makes only the first Open try to change the setting; later calls would have no
  // effect anyway once the library is in use.
  std::call_once(memstatus, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  auto writer = Connection::Open(paths.main, paths.minute, paths.hourly, false);
  if (!writer) return fail(writer.error());
  Connection& w = **writer;
  // Write-ahead logging lets the readers run while the writer commits; NORMAL syncing keeps
  // every commit atomic and durable across a crash of the program (a power loss may lose the
  // last commits, never corrupt the files).
  for (std::string_view db : {"main", "minute", "hourly"}) {
    // journal_mode and synchronous are per database file, so they are set on main and on both
    // attached files.
    auto st = w.Exec(fmt::format("PRAGMA {0}.journal_mode = WAL; PRAGMA {0}.synchronous = NORMAL;", db));
    if (!st) return fail(st.error());
  }
  // A negative cache_size is in KiB, so -65536 gives the writer a 64 MiB page cache. Like
  // temp_store, it applies to this connection only.
  if (auto st = w.Exec("PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY"); !st) return fail(st.error());
  // Migration runs before information_schema is built, so the image and the query connections
  // describe the migrated tables.
  if (auto st = Migrate(w); !st) return fail(st.error());
  auto info = BuildInformationSchema(w);
  if (!info) return fail(info.error());

  // The store only takes ownership of pools once every connection has opened; an early return
  // drops the connections opened so far.
  std::unique_ptr<MarketDB> store(new MarketDB());
  std::vector<std::unique_ptr<Connection>> readers, queriers;
  // At least one connection is opened for each pool, even when the option is 0 or negative.
  for (int i = 0; i < std::max(1, options.readers); ++i) {
    auto r = Connection::Open(paths.main, paths.minute, paths.hourly, true);
    if (!r) return fail(r.error());
    readers.push_back(std::move(*r));
  }
  for (int i = 0; i < std::max(1, options.query_readers); ++i) {
    auto r = OpenQueryConnection(paths, *info);
    if (!r) return fail(r.error());
    queriers.push_back(std::move(*r));
  }
  std::vector<std::unique_ptr<Connection>> writers;
  writers.push_back(std::move(*writer));
  // A pool of one writer connection serializes all writes through Acquire.
  store->writer_ = std::make_unique<Pool>(std::move(writers));
  store->readers_ = std::make_unique<Pool>(std::move(readers));
  store->queriers_ = std::make_unique<Pool>(std::move(queriers));
  return store;
}

// Pools close in order: query connections, then readers, then the writer. ctx is not used.
Status MarketDB::Close(const Context& /*ctx*/) {
  // Waiting for the calls in progress is bounded by their own contexts.
  if (queriers_) queriers_->Close();
  if (readers_) readers_->Close();
  if (writer_) writer_->Close();
  return Ok();
}

namespace {

// Where the rows of a load go: records, or the columns of a series.
struct RecordSink {
  // The sink holds pointers, so out and symbol must outlive the load. The callers keep both as
  // locals for the whole call.
  std::vector<Bar>* out;
  int64_t market_id;
  const std::string* symbol;
  void Reserve(size_t n) { out->reserve(n); }
  void Add(sqlite3_stmt* s) { out->push_back(ReadBar(s, market_id, *symbol)); }
  void Reverse() { std::reverse(out->begin(), out->end()); }
};

struct SeriesSink {
  data::BarSeries* out;
  void Reserve(size_t n) { out->Reserve(n); }
  void Add(sqlite3_stmt* s) { out->Append(ReadPoint(s)); }
  void Reverse() { out->Reverse(); }
};

template <class Sink>
Status ReadRange(Pool& readers, const Context& ctx, BarKind kind, const data::BarQuery& q, const std::string& symbol,
                 Sink sink) {
  // A reversed range is not an error; it loads nothing.
  if (q.start > q.end) return Ok();
  TAMOR_ASSIGN(auto conn, readers.Acquire(ctx));
  TAMOR_ASSIGN(Stmt s,
               conn->Prepare(fmt::format("SELECT bar_time, open, high, low, close, volume, amount, adj_factor FROM {} "
                                         "WHERE market_id = ?1 AND symbol = ?2 AND bar_time BETWEEN ?3 AND ?4 "
                                         "ORDER BY bar_time",
                                         BarTable(kind))));
  Connection::Scope scope(*conn, ctx);
  sqlite3_bind_int64(s, 1, q.market_id);
  BindText(s, 2, symbol);
  sqlite3_bind_int64(s, 3, ToUnix(q.start));
  sqlite3_bind_int64(s, 4, ToUnix(q.end));
  // span is the count of steps in the range inclusive of both ends: a daily range from day 1 to
  // day 11 gives 10 + 1 = 11.
  const auto span = (q.end - q.start) / Step(kind) + 1;
  sink.Reserve(static_cast<size_t>(std::clamp<int64_t>(span, 0, kMaxReserve)));
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) sink.Add(s);
  return StepError(*conn, rc);
}

// Warm-up always reads daily bars, whatever kind the caller loads afterwards: the n most recent
// bars strictly before q.start.
template <class Sink>
Status ReadWarmup(Pool& readers, const Context& ctx, const data::BarQuery& q, int n, const std::string& symbol,
                  Sink sink) {
  // A non-positive count loads nothing and takes no connection.
  if (n <= 0) return Ok();
  TAMOR_ASSIGN(auto conn, readers.Acquire(ctx));
  TAMOR_ASSIGN(Stmt s,
               conn->Prepare("SELECT bar_time, open, high, low, close, volume, amount, adj_factor FROM main.daily_bars "
                             "WHERE market_id = ?1 AND symbol = ?2 AND bar_time < ?3 ORDER BY bar_time DESC LIMIT ?4"));
  Connection::Scope scope(*conn, ctx);
  sqlite3_bind_int64(s, 1, q.market_id);
  BindText(s, 2, symbol);
  sqlite3_bind_int64(s, 3, ToUnix(q.start));
  sqlite3_bind_int64(s, 4, n);
  sink.Reserve(static_cast<size_t>(std::min<int64_t>(n, kMaxReserve)));
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) sink.Add(s);
  TAMOR_TRY(StepError(*conn, rc));
  sink.Reverse();
  return Ok();
}

}  // namespace

Result<std::vector<Bar>> MarketDB::LoadRange(const Context& ctx, BarKind kind, const data::BarQuery& q) {
  std::vector<Bar> out;
  // symbol is a local because RecordSink keeps a pointer to it and BindText binds it without
  // copying.
  const std::string symbol = NormalizeCode(q.market_id, q.symbol);
  TAMOR_TRY(ReadRange(*readers_, ctx, kind, q, symbol, RecordSink{&out, q.market_id, &symbol}));
  return out;
}

Result<std::vector<Bar>> MarketDB::LoadDailyBars(const Context& ctx, const data::BarQuery& q) {
  return LoadRange(ctx, BarKind::kDaily, q);
}

Result<std::vector<Bar>> MarketDB::LoadHourlyBars(const Context& ctx, const data::BarQuery& q) {
  return LoadRange(ctx, BarKind::kHourly, q);
}

Result<std::vector<Bar>> MarketDB::LoadMinuteBars(const Context& ctx, const data::BarQuery& q) {
  return LoadRange(ctx, BarKind::kMinute, q);
}

Result<std::vector<Bar>> MarketDB::LoadWarmupBars(const Context& ctx, const data::BarQuery& q, int n) {
  std::vector<Bar> out;
  const std::string symbol = NormalizeCode(q.market_id, q.symbol);
  TAMOR_TRY(ReadWarmup(*readers_, ctx, q, n, symbol, RecordSink{&out, q.market_id, &symbol}));
  return out;
}

// The series loads fill out's own columns, so that a caller loading symbol after symbol into
// one series reuses its memory; a failed load leaves it empty.
Status MarketDB::LoadSeries(const Context& ctx, BarKind kind, const data::BarQuery& q, data::BarSeries& out) {
  out.SetSymbol(q.market_id, NormalizeCode(q.market_id, q.symbol));
  out.Clear();
  Status st = ReadRange(*readers_, ctx, kind, q, out.symbol(), SeriesSink{&out});
  // A failed or interrupted read may leave some rows appended, so the series is cleared again.
  if (!st) out.Clear();
  return st;
}

Status MarketDB::LoadWarmupSeries(const Context& ctx, const data::BarQuery& q, int n, data::BarSeries& out) {
  out.SetSymbol(q.market_id, NormalizeCode(q.market_id, q.symbol));
  out.Clear();
  Status st = ReadWarmup(*readers_, ctx, q, n, out.symbol(), SeriesSink{&out});
  if (!st) out.Clear();
  return st;
}

Result<std::optional<data::DateBounds>> MarketDB::DailyDateBounds(const Context& ctx, int64_t market_id,
                                                                  std::string_view symbol) {
  TAMOR_ASSIGN(auto conn, readers_->Acquire(ctx));
  std::string code = NormalizeCode(market_id, symbol);
  TAMOR_ASSIGN(Stmt s, conn->Prepare("SELECT MIN(bar_time), MAX(bar_time) FROM main.daily_bars "
                                               "WHERE market_id = ?1 AND symbol = ?2"));
  Connection::Scope scope(*conn, ctx);
  sqlite3_bind_int64(s, 1, market_id);
  BindText(s, 2, code);
  int rc = sqlite3_step(s);
  TAMOR_TRY(StepError(*conn, rc));
  // MIN and MAX always return one row; a NULL means the symbol has no daily bars, reported as no
  // bounds.
  if (rc != SQLITE_ROW || sqlite3_column_type(s, 0) == SQLITE_NULL) return std::nullopt;
  return data::DateBounds{FromUnix(sqlite3_column_int64(s, 0)), FromUnix(sqlite3_column_int64(s, 1))};
}

Result<std::map<std::string, SysSeconds>> MarketDB::LastBarsForAllSymbols(const Context& ctx, BarKind kind,
                                                                          int64_t market_id) {
  TAMOR_ASSIGN(auto conn, readers_->Acquire(ctx));
  // Jumps from symbol to symbol through the primary key instead of reading every bar.
  TAMOR_ASSIGN(Stmt s,
               conn->Prepare(fmt::format(
                   "WITH RECURSIVE syms(sym) AS ("
                   " SELECT (SELECT MIN(symbol) FROM {0} WHERE market_id = ?1)"
                   " UNION ALL SELECT (SELECT MIN(symbol) FROM {0} WHERE market_id = ?1 AND symbol > sym)"
                   " FROM syms WHERE sym IS NOT NULL) "
                   "SELECT sym, (SELECT MAX(bar_time) FROM {0} WHERE market_id = ?1 AND symbol = sym) "
                   "FROM syms WHERE sym IS NOT NULL",
                   BarTable(kind))));
  // Each recursive step finds the next larger symbol. The recursion ends when the subquery yields
  // NULL, and every symbol gets its MAX(bar_time) through the index.
  Connection::Scope scope(*conn, ctx);
  sqlite3_bind_int64(s, 1, market_id);
  std::map<std::string, SysSeconds> out;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.emplace(ColumnText(s, 0), FromUnix(sqlite3_column_int64(s, 1)));
  TAMOR_TRY(StepError(*conn, rc));
  return out;
}

Result<std::optional<SysSeconds>> MarketDB::LastDailyDate(const Context& ctx, int64_t market_id) {
  TAMOR_ASSIGN(auto all, LastBarsForAllSymbols(ctx, BarKind::kDaily, market_id));
  std::optional<SysSeconds> last;
  for (const auto& [code, t] : all)
    if (!last || t > *last) last = t;
  return last;
}

Result<std::optional<SysSeconds>> MarketDB::LastBarForSymbol(const Context& ctx, BarKind kind, int64_t market_id,
                                                             std::string_view code) {
  TAMOR_ASSIGN(auto conn, readers_->Acquire(ctx));
  std::string symbol = NormalizeCode(market_id, code);
  TAMOR_ASSIGN(Stmt s, conn->Prepare(fmt::format(
                                     "SELECT MAX(bar_time) FROM {} WHERE market_id = ?1 AND symbol = ?2", BarTable(kind))));
  Connection::Scope scope(*conn, ctx);
  sqlite3_bind_int64(s, 1, market_id);
  BindText(s, 2, symbol);
  int rc = sqlite3_step(s);
  TAMOR_TRY(StepError(*conn, rc));
  if (rc != SQLITE_ROW || sqlite3_column_type(s, 0) == SQLITE_NULL) return std::nullopt;
  return FromUnix(sqlite3_column_int64(s, 0));
}

Result<std::vector<data::Symbol>> MarketDB::ListCryptoSymbols(const Context& ctx, int64_t market_id) {
  TAMOR_ASSIGN(auto conn, readers_->Acquire(ctx));
  // Selects the non-index symbols of market_id in symbol order; the market is whatever the caller
  // passes.
  TAMOR_ASSIGN(Stmt s, conn->Prepare(fmt::format("SELECT {} FROM main.symbols WHERE market_id = ?1 AND "
                                                           "asset_type <> 'index' ORDER BY symbol",
                                                           kSymbolColumns)));
  Connection::Scope scope(*conn, ctx);
  sqlite3_bind_int64(s, 1, market_id);
  std::vector<data::Symbol> out;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.push_back(ReadSymbol(s));
  TAMOR_TRY(StepError(*conn, rc));
  return out;
}

Status MarketDB::Upsert(const Context& ctx, BarKind kind, std::span<const Bar> bars) {
  auto fail = [kind](const Error& e) { return WrapErr(e, fmt::format("upsert {} bars", data::BarKindName(kind))); };
  // Every bar is validated before a connection is taken, so one bad bar writes nothing.
  for (size_t i = 0; i < bars.size(); ++i) {
    if (auto why = BadBar(bars[i], i)) return fail(Error(*why));
  }
  // An empty batch still reports an ended context.
  if (bars.empty()) return ctx.Check();
  auto conn = writer_->Acquire(ctx);
  if (!conn) return fail(conn.error());
  Connection& c = **conn;
  const bool daily = kind == BarKind::kDaily;
  auto stmt = c.Prepare(fmt::format(
      "INSERT INTO {} (market_id, symbol, bar_time, open, high, low, close, volume, amount, adj_factor{}) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10{}) ON CONFLICT (market_id, symbol, bar_time) DO UPDATE SET "
      "open = excluded.open, high = excluded.high, low = excluded.low, close = excluded.close, "
      "volume = excluded.volume, amount = excluded.amount, adj_factor = excluded.adj_factor{}",
      BarTable(kind), daily ? ", trade_date" : "", daily ? ", ?11" : "", daily ? ", trade_date = excluded.trade_date" : ""));
  if (!stmt) return fail(stmt.error());
  Stmt s = std::move(*stmt);
  Connection::Scope scope(c, ctx);
  // IMMEDIATE takes the write lock up front. All bars go into one transaction, so a failure rolls
  // back every row of the batch.
  if (auto st = c.Exec("BEGIN IMMEDIATE"); !st) return fail(st.error());
  std::string code, date;
  for (const Bar& b : bars) {
    code = NormalizeCode(b.market_id, b.symbol);
    // Prices are stored divided by the effective factor; ReadPoint multiplies them back. An
    // adjusted close of 20 with k = 2 is stored as 10 and read as 20 again.
    const double k = b.adj_factor_missing ? 1 : data::EffectiveAdjFactor(b.adj_factor);
    sqlite3_bind_int64(s, 1, b.market_id);
    BindText(s, 2, code);
    sqlite3_bind_int64(s, 3, ToUnix(b.time));
    sqlite3_bind_double(s, 4, b.open / k);
    sqlite3_bind_double(s, 5, b.high / k);
    sqlite3_bind_double(s, 6, b.low / k);
    sqlite3_bind_double(s, 7, b.close / k);
    sqlite3_bind_double(s, 8, b.volume);
    sqlite3_bind_double(s, 9, b.amount);
    // A missing factor is stored as NULL, which ReadPoint turns back into adj_factor_missing.
    if (b.adj_factor_missing) {
      sqlite3_bind_null(s, 10);
    } else {
      sqlite3_bind_double(s, 10, b.adj_factor);
    }
    if (daily) {
      // date lives outside the loop because BindText does not copy; it must hold the text until
      // the step below. Only the daily table has trade_date, as parameter 11.
      date = UTCDateKey(b.time);
      BindText(s, 11, date);
    }
    int rc = sqlite3_step(s);
    // rc is kept before the reset so the statement is ready for the next bar and the failing code
    // from the step is preserved.
    sqlite3_reset(s);
    // StepError turns an interrupt into the context's error; the transaction is then rolled back.
    if (rc != SQLITE_DONE) return Rollback(c, fail(StepError(c, rc).error()));
  }
  // A failed COMMIT leaves the transaction open, so it is rolled back explicitly.
  if (auto st = c.Exec("COMMIT"); !st) return Rollback(c, fail(st.error()));
  return Ok();
}

Status MarketDB::UpsertDailyBars(const Context& ctx, std::span<const Bar> bars) {
  return Upsert(ctx, BarKind::kDaily, bars);
}

Status MarketDB::UpsertHourlyBars(const Context& ctx, std::span<const Bar> bars) {
  return Upsert(ctx, BarKind::kHourly, bars);
}

Status MarketDB::UpsertMinuteBars(const Context& ctx, std::span<const Bar> bars) {
  return Upsert(ctx, BarKind::kMinute, bars);
}

Status MarketDB::UpsertSymbols(const Context& ctx, std::span<const data::Symbol> symbols) {
  auto fail = [](const Error& e) { return WrapErr(e, "upsert symbols"); };
  for (size_t i = 0; i < symbols.size(); ++i) {
    // Only an empty code rejects a symbol; other fields may be empty.
    if (data::TrimSpace(symbols[i].code).empty()) return fail(Error(fmt::format("symbol {} has an empty code", i)));
  }
  if (symbols.empty()) return ctx.Check();
  auto conn = writer_->Acquire(ctx);
  if (!conn) return fail(conn.error());
  Connection& c = **conn;
  auto stmt = c.Prepare(
      "INSERT INTO main.symbols (market_id, symbol, display_name, exchange, market_type, list_date, industry, area, "
      "is_hs, asset_type, status, delist_date, extra_data) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
      "?13) ON CONFLICT (market_id, symbol) DO UPDATE SET display_name = excluded.display_name, "
      "exchange = excluded.exchange, market_type = excluded.market_type, list_date = excluded.list_date, "
      "industry = excluded.industry, area = excluded.area, is_hs = excluded.is_hs, asset_type = excluded.asset_type, "
      "status = excluded.status, delist_date = excluded.delist_date, extra_data = excluded.extra_data");
  if (!stmt) return fail(stmt.error());
  Stmt s = std::move(*stmt);
  Connection::Scope scope(c, ctx);
  if (auto st = c.Exec("BEGIN IMMEDIATE"); !st) return fail(st.error());
  for (const data::Symbol& sym : symbols) {
    const std::string code = NormalizeCode(sym.market_id, sym.code);
    // The array keeps all twelve texts alive through the step, since BindText binds them without
    // copying. asset_type falls back to "stock".
    const std::string texts[] = {code,
                                 sym.name,
                                 sym.exchange,
                                 sym.market_type,
                                 sym.list_date,
                                 sym.industry,
                                 sym.area,
                                 sym.is_hs,
                                 MetaValue(sym, kAssetType, kDefaultAssetType),
                                 MetaValue(sym, kStatus),
                                 MetaValue(sym, kDelistDate),
                                 ExtraData(sym)};
    sqlite3_bind_int64(s, 1, sym.market_id);
    // The texts fill parameters 2 through 13, in the column order of the INSERT.
    for (int i = 0; i < 12; ++i) BindText(s, i + 2, texts[i]);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) return Rollback(c, fail(StepError(c, rc).error()));
  }
  if (auto st = c.Exec("COMMIT"); !st) return Rollback(c, fail(st.error()));
  return Ok();
}

Result<std::string> MarketDB::GetSetting(const Context& ctx, std::string_view key, std::string_view default_value) {
  TAMOR_ASSIGN(auto conn, readers_->Acquire(ctx));
  TAMOR_ASSIGN(Stmt s, conn->Prepare("SELECT value FROM main.settings WHERE key = ?1"));
  Connection::Scope scope(*conn, ctx);
  BindText(s, 1, key);
  int rc = sqlite3_step(s);
  TAMOR_TRY(StepError(*conn, rc));
  // A missing key returns default_value; a stored empty value is returned as empty.
  if (rc != SQLITE_ROW) return std::string(default_value);
  return ColumnText(s, 0);
}

Status MarketDB::SetSetting(const Context& ctx, std::string_view key, std::string_view value) {
  TAMOR_ASSIGN(auto conn, writer_->Acquire(ctx));
  TAMOR_ASSIGN(Stmt s, conn->Prepare("INSERT INTO main.settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
                                               "ON CONFLICT (key) DO UPDATE SET value = excluded.value, "
                                               "updated_at = excluded.updated_at"));
  // A single statement with no explicit transaction, so SQLite commits it on its own. updated_at
  // is the current time in Unix seconds.
  Connection::Scope scope(*conn, ctx);
  BindText(s, 1, key);
  BindText(s, 2, value);
  sqlite3_bind_int64(s, 3, ToUnix(NowSeconds()));
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return StepError(*conn, rc);
}

}  // namespace tamor::marketdb
