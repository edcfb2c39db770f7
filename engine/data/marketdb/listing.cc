// Listings of the market store: pages of symbols through the symbol filter, quote rows of
// given codes, and names.
#include <limits>
#include <set>

#include <fmt/format.h>

#include "engine/common/gofmt.h"
#include "engine/data/marketdb/internal.h"
#include "engine/data/marketdb/market_db.h"
#include "engine/data/marketdb/pool.h"
#include "engine/data/symbol_match.h"

namespace tamor::marketdb {
namespace {

// Reads the values of one symbol on one date through one read connection.
class ValuesReader {
 public:
  // date: "" for the latest bar, else YYYY-MM-DD or YYYYMMDD.
  static Result<ValuesReader> Make(Connection& c, std::string_view date) {
    // With no date the bound is the largest int64, so `bar_time < ?3` admits every bar and the
    // query yields the symbol's two most recent bars.
    int64_t before = std::numeric_limits<int64_t>::max();
    if (!date.empty()) {
      auto day = ParseDateUTC(data::NormalizeListingDate(date));
      if (!day) return Failf("invalid filter date {}", Quote(date));
      // The bound is midnight UTC at the start of the following day, so bars stamped on the filter
      // date itself still count as "on or before" it.
      before = ToUnix(*day + std::chrono::days(1));
    }
    // DESC with LIMIT 2 gives the last bar first and the bar before it second; the second row only
    // feeds change_pct. Column 8 (trade_date) is the text key that daily_basic is matched on.
    TAMOR_ASSIGN(Stmt bars, c.Prepare("SELECT bar_time, open, high, low, close, volume, amount, adj_factor, trade_date "
                                      "FROM main.daily_bars WHERE market_id = ?1 AND symbol = ?2 AND bar_time < ?3 "
                                      "ORDER BY bar_time DESC LIMIT 2"));
    // Both statements are prepared once here, so each Of call only rebinds and steps them on the
    // same connection.
    TAMOR_ASSIGN(Stmt basic, c.Prepare("SELECT total_mv, circ_mv FROM main.daily_basic WHERE market_id = ?1 AND "
                                       "symbol = ?2 AND trade_date = ?3"));
    return ValuesReader(c, before, std::move(bars), std::move(basic));
  }

  // The values, or none when the symbol has no bar on or before the date.
  Result<std::optional<data::ListingValues>> Of(int64_t market_id, const std::string& code) {
    // The reset is needed because an earlier Of may have returned at the no-row exit without
    // resetting; binding to a statement that has not been reset fails.
    sqlite3_reset(bars_);
    sqlite3_bind_int64(bars_, 1, market_id);
    BindText(bars_, 2, code);
    sqlite3_bind_int64(bars_, 3, before_);
    int rc = sqlite3_step(bars_);
    TAMOR_TRY(StepError(c_, rc));
    // Once errors are ruled out, anything but a row means DONE: the symbol has no bar before the
    // bound, so the caller gets no values rather than an error.
    if (rc != SQLITE_ROW) return std::nullopt;
    const data::Bar last = ReadBar(bars_, market_id, code);
    // ReadBar has already multiplied the close by the effective factor; dividing by the same
    // factor recovers the stored price. A missing factor was never applied, so it divides by 1.
    data::ListingValues v{.date = ColumnText(bars_, 8),
                          .price = last.close,
                          .raw_price = last.close / (last.adj_factor_missing ? 1 : data::EffectiveAdjFactor(last.adj_factor)),
                          .volume = last.volume,
                          .amount = last.amount};
    // The second row is the previous bar, and both closes carry the same adjustment, so the ratio
    // is comparable: closes 10.5 over 10 give change_pct (1.05 - 1) * 100 = 5.
    rc = sqlite3_step(bars_);
    TAMOR_TRY(StepError(c_, rc));
    if (rc == SQLITE_ROW) {
      const double prev = ReadBar(bars_, market_id, code).close;
      // A zero previous close leaves change_pct unset instead of dividing by zero.
      if (prev != 0) v.change_pct = (last.close / prev - 1) * 100;
    }
    // bars_ is reset before basic_ runs so it holds no open read. v.date was already copied out by
    // ColumnText, so the reset does not invalidate it.
    sqlite3_reset(bars_);
    sqlite3_reset(basic_);
    sqlite3_bind_int64(basic_, 1, market_id);
    BindText(basic_, 2, code);
    // BindText does not copy, and v.date is safe to bind because v outlives the step and the reset
    // below.
    BindText(basic_, 3, v.date);
    rc = sqlite3_step(basic_);
    TAMOR_TRY(StepError(c_, rc));
    if (rc == SQLITE_ROW) {
      // A NULL market value leaves the optional empty rather than storing 0.
      if (sqlite3_column_type(basic_, 0) != SQLITE_NULL) v.total_mv = sqlite3_column_double(basic_, 0);
      if (sqlite3_column_type(basic_, 1) != SQLITE_NULL) v.circ_mv = sqlite3_column_double(basic_, 1);
    }
    sqlite3_reset(basic_);
    return v;
  }

 private:
  // The constructor is private so a reader only exists with both statements prepared; the Stmt
  // members reset them when the reader goes away.
  ValuesReader(Connection& c, int64_t before, Stmt bars, Stmt basic)
      : c_(c), before_(before), bars_(std::move(bars)), basic_(std::move(basic)) {}
  Connection& c_;
  int64_t before_;
  Stmt bars_, basic_;
};

}  // namespace

Result<data::SymbolPage> MarketDB::ListSymbols(const Context& ctx, int64_t market_id, int64_t page, int64_t page_size,
                                               const data::SymbolFilter& filter) {
  // Rejects a page or size below 1 before any connection is taken, which also keeps the division
  // in the first-row computation from dividing by zero.
  if (page < 1) return Failf("list symbols: page {} is below 1", page);
  if (page_size < 1) return Failf("list symbols: page size {} is below 1", page_size);
  // The Scope ties every statement below, including ValuesReader's, to ctx, so an ended context
  // interrupts whichever one is stepping.
  TAMOR_ASSIGN(auto conn, readers_->Acquire(ctx));
  Connection::Scope scope(*conn, ctx);
  auto values = ValuesReader::Make(*conn, filter.date);
  if (!values) return WrapErr(values.error(), "list symbols");
  // ORDER BY symbol fixes the order that page numbers count over. Index rows are left out here and
  // listed through ListIndices instead.
  TAMOR_ASSIGN(Stmt s, conn->Prepare(fmt::format("SELECT {} FROM main.symbols WHERE market_id = ?1 AND "
                                                 "asset_type <> 'index' ORDER BY symbol",
                                                 kSymbolColumns)));
  sqlite3_bind_int64(s, 1, market_id);
  std::vector<data::Symbol> symbols;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) symbols.push_back(ReadSymbol(s));
  TAMOR_TRY(StepError(*conn, rc));

  // When the filter bounds values, every symbol needs its values to decide whether it passes.
  // Otherwise only symbols landing on the page are read, and the others are judged with null
  // values.
  const bool bounded = data::FilterBoundsValues(filter);
  // first is the index, among passing symbols, of the page's first row (page 3 of size 20 gives
  // 40). If (page - 1) * page_size would overflow, first saturates to INT64_MAX, so the page stays
  // empty while total still counts.
  const int64_t first = (page - 1) > INT64_MAX / page_size ? INT64_MAX : (page - 1) * page_size;
  data::SymbolPage out;
  for (const data::Symbol& sym : symbols) {
    std::optional<data::ListingValues> v;
    // out.total is the number of symbols that passed so far, so in_page asks whether this symbol
    // would be the next passing row inside [first, first + page_size).
    bool in_page = out.total >= first && out.total - first < page_size;
    if (bounded || in_page) {
      TAMOR_ASSIGN(v, values->Of(market_id, sym.code));
    }
    if (!data::SymbolPasses(market_id, sym, v ? &*v : nullptr, filter)) continue;
    if (in_page) out.rows.push_back(data::ListingRow(sym, v ? &*v : nullptr));
    // total counts every passing symbol, including those off the page, so callers get the full
    // match count.
    ++out.total;
  }
  return out;
}

Result<std::vector<data::SymbolInfo>> MarketDB::ListIndices(const Context& ctx, int64_t market_id,
                                                            std::span<const std::string> codes) {
  TAMOR_ASSIGN(auto conn, readers_->Acquire(ctx));
  Connection::Scope scope(*conn, ctx);
  // The empty date selects each index's latest bar.
  TAMOR_ASSIGN(auto values, ValuesReader::Make(*conn, ""));
  TAMOR_ASSIGN(Stmt s, conn->Prepare(fmt::format("SELECT {} FROM main.symbols WHERE market_id = ?1 AND symbol = ?2",
                                                 kSymbolColumns)));
  std::vector<data::SymbolInfo> out;
  std::set<std::string> seen;
  for (const auto& given : codes) {
    std::string code = NormalizeCode(market_id, given);
    // Duplicates are dropped after normalization, so two spellings of one crypto code give one
    // row. Rows keep the order of first appearance in codes.
    if (!seen.insert(code).second) continue;
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, market_id);
    BindText(s, 2, code);
    int rc = sqlite3_step(s);
    TAMOR_TRY(StepError(*conn, rc));
    // Codes with no symbol row are skipped silently.
    if (rc != SQLITE_ROW) continue;
    data::Symbol sym = ReadSymbol(s);
    // ReadSymbol has copied the row, so s is reset before ValuesReader steps its own statements.
    sqlite3_reset(s);
    TAMOR_ASSIGN(auto v, values.Of(market_id, sym.code));
    out.push_back(data::ListingRow(sym, v ? &*v : nullptr));
  }
  return out;
}

Result<std::map<std::string, std::string>> MarketDB::LookupSymbolNames(const Context& ctx, int64_t market_id,
                                                                       std::span<const std::string> codes) {
  TAMOR_ASSIGN(auto conn, readers_->Acquire(ctx));
  Connection::Scope scope(*conn, ctx);
  TAMOR_ASSIGN(Stmt s, conn->Prepare("SELECT display_name FROM main.symbols WHERE market_id = ?1 AND symbol = ?2"));
  std::map<std::string, std::string> out;
  for (const auto& given : codes) {
    std::string code = NormalizeCode(market_id, given);
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, market_id);
    BindText(s, 2, code);
    int rc = sqlite3_step(s);
    TAMOR_TRY(StepError(*conn, rc));
    // The map is keyed by the code as given, not the normalized one, so callers find names under
    // their own spelling. Unknown codes are absent from the map.
    if (rc == SQLITE_ROW) out[given] = ColumnText(s, 0);
  }
  return out;
}

}  // namespace tamor::marketdb
