/*
 * Keeps an in-memory market store for tests: symbols, indices, per-kind bar series, dated daily
 * values, settings and injected faults. One mutex guards all of it; reads take it shared, writes
 * exclusive. Every store operation calls Enter while holding the lock. Enter fails on a cancelled
 * context, after Close, or when an injected fault matches the operation name and symbol, which
 * lets tests make chosen calls fail. AddSymbol(s), AddIndex, AddBars, SetDailyValues and
 * InjectFault seed state without Enter, so they work after Close and ignore faults. Range loads
 * find an index span in one series, then copy it out as bars or as a BarSeries.
 */
#include "engine/testing/memory_market_store.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "engine/common/json.h"

namespace tamor::testing {
namespace {

using data::BarKind;

std::string NormalizeDate(std::string_view d) { return data::NormalizeListingDate(d); }

// Rejects the whole batch at the first bar without a symbol, naming its index, so Upsert writes
// nothing from a failing batch.
Status CheckBars(std::span<const data::Bar> bars) {
  for (size_t i = 0; i < bars.size(); ++i) {
    if (bars[i].symbol.empty()) return Failf("bar {} has an empty symbol", i);
  }
  return Ok();
}

// The first empty code fails the batch before UpsertSymbols stores any of it.
Status CheckSymbols(std::span<const data::Symbol> symbols) {
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (symbols[i].code.empty()) return Failf("symbol {} has an empty code", i);
  }
  return Ok();
}

}  // namespace

void MemoryMarketStore::AddSymbol(data::Symbol s) { AddSymbols(std::span<const data::Symbol>(&s, 1)); }

// Seeding path: symbols with an empty code are dropped silently rather than failing, and a later
// symbol with the same market and code replaces the earlier one.
void MemoryMarketStore::AddSymbols(std::span<const data::Symbol> symbols) {
  std::unique_lock lock(mu_);
  for (const auto& s : symbols)
    if (!s.code.empty()) symbols_[{s.market_id, s.code}] = s;
}

// Indices are kept apart from symbols: ListIndices prefers them, and LookupSymbolNames falls back
// to them.
void MemoryMarketStore::AddIndex(data::Symbol s) {
  if (s.code.empty()) return;
  std::unique_lock lock(mu_);
  Key key{s.market_id, s.code};
  indices_[key] = std::move(s);
}

void MemoryMarketStore::AddBars(BarKind kind, std::span<const data::Bar> bars) {
  std::unique_lock lock(mu_);
  PutBarsLocked(kind, bars);
}

// The caller holds mu_ exclusively. The series array is indexed by the kind's integer value. A
// series for a market and symbol is created on its first bar, and bars without a symbol are
// skipped.
void MemoryMarketStore::PutBarsLocked(BarKind kind, std::span<const data::Bar> bars) {
  auto& series = bars_[static_cast<int>(kind)];
  for (const auto& b : bars) {
    if (b.symbol.empty()) continue;
    Key key{b.market_id, b.symbol};
    auto it = series.find(key);
    if (it == series.end()) it = series.emplace(key, Series(b.market_id, b.symbol)).first;
    it->second.Put(b);
  }
}

// Dates are normalized before they become keys, so two spellings of one day land on the same entry
// and the later value in the batch wins.
void MemoryMarketStore::SetDailyValues(int64_t market_id, std::string_view code, std::span<const DailyValues> values) {
  std::unique_lock lock(mu_);
  auto& days = values_[{market_id, std::string(code)}];
  for (DailyValues v : values) {
    v.date = NormalizeDate(v.date);
    days[v.date] = std::move(v);
  }
}

// Faults stay in insertion order until ClearFaults. An empty symbol matches every symbol, and
// Enter fails with the first match.
void MemoryMarketStore::InjectFault(std::string operation, std::string symbol, Error err) {
  std::unique_lock lock(mu_);
  faults_.push_back({std::move(operation), std::move(symbol), std::move(err)});
}

void MemoryMarketStore::ClearFaults() {
  std::unique_lock lock(mu_);
  faults_.clear();
}

size_t MemoryMarketStore::BarCount(BarKind kind) const {
  std::shared_lock lock(mu_);
  size_t n = 0;
  for (const auto& [key, series] : SeriesOf(kind)) n += series.size();
  return n;
}

// The caller holds mu_. The context check comes first, so a cancelled context wins over a closed
// store or a fault. Faults match only the exact operation name each public method passes.
Status MemoryMarketStore::Enter(const Context& ctx, std::string_view operation, std::string_view symbol) const {
  TAMOR_TRY(ctx.Check());
  if (closed_) return Fail("market store closed");
  for (const auto& f : faults_) {
    if (f.operation == operation && (f.symbol.empty() || f.symbol == symbol)) return Fail(f.err);
  }
  return Ok();
}

// Only sets the flag; stored data stays, and every later call through Enter fails.
Status MemoryMarketStore::Close(const Context& ctx) {
  TAMOR_TRY(ctx.Check());
  std::unique_lock lock(mu_);
  closed_ = true;
  return Ok();
}

// Returns the first and last times of the daily series. A symbol with no bars gives an empty
// optional, not an error.
Result<std::optional<data::DateBounds>> MemoryMarketStore::DailyDateBounds(const Context& ctx, int64_t market_id,
                                                                           std::string_view symbol) {
  std::shared_lock lock(mu_);
  TAMOR_TRY(Enter(ctx, "DailyDateBounds", symbol));
  const auto& all = SeriesOf(BarKind::kDaily);
  auto it = all.find({market_id, std::string(symbol)});
  if (it == all.end() || it->second.empty()) return std::nullopt;
  return data::DateBounds{it->second.Time(0), it->second.Time(it->second.size() - 1)};
}

// Returns the latest last-bar time over all daily series of the market, or an empty optional when
// none has bars.
Result<std::optional<SysSeconds>> MemoryMarketStore::LastDailyDate(const Context& ctx, int64_t market_id) {
  std::shared_lock lock(mu_);
  TAMOR_TRY(Enter(ctx, "LastDailyDate"));
  std::optional<SysSeconds> last;
  for (const auto& [key, series] : SeriesOf(BarKind::kDaily)) {
    if (key.first != market_id || series.empty()) continue;
    const SysSeconds t = series.Time(series.size() - 1);
    if (!last || t > *last) last = t;
  }
  return last;
}

// The caller holds mu_. An unknown symbol, or a start after the end, gives an empty Span, which
// the copy helpers turn into no bars.
Result<MemoryMarketStore::Span> MemoryMarketStore::RangeLocked(const Context& ctx, BarKind kind,
                                                               std::string_view operation,
                                                               const data::BarQuery& q) const {
  TAMOR_TRY(Enter(ctx, operation, q.symbol));
  const auto& all = SeriesOf(kind);
  auto it = all.find({q.market_id, q.symbol});
  if (it == all.end() || q.start > q.end) return Span{};
  return Span{&it->second, it->second.LowerBound(q.start), it->second.UpperBound(q.end)};
}

// Takes up to n daily bars ending just before the first bar at or after q.start, ignoring q.end.
// With LowerBound at 5 and n = 3 the span is [2, 5); with LowerBound at 2 it is [0, 2). The min
// keeps the start from going below zero.
Result<MemoryMarketStore::Span> MemoryMarketStore::WarmupLocked(const Context& ctx, const data::BarQuery& q,
                                                                int n) const {
  TAMOR_TRY(Enter(ctx, "LoadWarmupBars", q.symbol));
  const auto& all = SeriesOf(BarKind::kDaily);
  auto it = all.find({q.market_id, q.symbol});
  if (it == all.end() || n <= 0) return Span{};
  const size_t end = it->second.LowerBound(q.start);
  return Span{&it->second, end - std::min(end, static_cast<size_t>(n)), end};
}

namespace {

// A null series, from an empty Span, gives an empty vector.
std::vector<data::Bar> RecordsOf(const data::BarSeries* s, size_t first, size_t last) {
  std::vector<data::Bar> out;
  if (!s) return out;
  out.reserve(last - first);
  for (size_t i = first; i < last; ++i) out.push_back(s->RecordAt(i));
  return out;
}

// The result always carries the query's market and symbol, even when no series matched. It is
// built aside and moved into out only at the end.
void CopySpan(const data::BarSeries* s, size_t first, size_t last, const data::BarQuery& q, data::BarSeries& out) {
  data::BarSeries copy(q.market_id, q.symbol);
  if (s) {
    copy.Reserve(last - first);
    copy.AppendRange(*s, first, last);
  }
  out = std::move(copy);
}

}  // namespace

Result<std::vector<data::Bar>> MemoryMarketStore::LoadRange(const Context& ctx, BarKind kind,
                                                            std::string_view operation,
                                                            const data::BarQuery& q) const {
  std::shared_lock lock(mu_);
  TAMOR_ASSIGN(const Span sp, RangeLocked(ctx, kind, operation, q));
  return RecordsOf(sp.series, sp.first, sp.last);
}

Result<std::vector<data::Bar>> MemoryMarketStore::LoadDailyBars(const Context& ctx, const data::BarQuery& q) {
  return LoadRange(ctx, BarKind::kDaily, "LoadDailyBars", q);
}

Result<std::vector<data::Bar>> MemoryMarketStore::LoadHourlyBars(const Context& ctx, const data::BarQuery& q) {
  return LoadRange(ctx, BarKind::kHourly, "LoadHourlyBars", q);
}

Result<std::vector<data::Bar>> MemoryMarketStore::LoadMinuteBars(const Context& ctx, const data::BarQuery& q) {
  return LoadRange(ctx, BarKind::kMinute, "LoadMinuteBars", q);
}

Result<std::vector<data::Bar>> MemoryMarketStore::LoadWarmupBars(const Context& ctx, const data::BarQuery& q, int n) {
  std::shared_lock lock(mu_);
  TAMOR_ASSIGN(const Span sp, WarmupLocked(ctx, q, n));
  return RecordsOf(sp.series, sp.first, sp.last);
}

// The names are indexed by the kind's integer value, so their order must follow BarKind's. They
// must also match the Load*Bars operation names that faults are injected under.
Status MemoryMarketStore::LoadSeries(const Context& ctx, BarKind kind, const data::BarQuery& q,
                                     data::BarSeries& out) {
  constexpr std::string_view kOperation[] = {"LoadDailyBars", "LoadHourlyBars", "LoadMinuteBars"};
  std::shared_lock lock(mu_);
  TAMOR_ASSIGN(const Span sp, RangeLocked(ctx, kind, kOperation[static_cast<int>(kind)], q));
  CopySpan(sp.series, sp.first, sp.last, q, out);
  return Ok();
}

Status MemoryMarketStore::LoadWarmupSeries(const Context& ctx, const data::BarQuery& q, int n, data::BarSeries& out) {
  std::shared_lock lock(mu_);
  TAMOR_ASSIGN(const Span sp, WarmupLocked(ctx, q, n));
  CopySpan(sp.series, sp.first, sp.last, q, out);
  return Ok();
}

Result<std::optional<SysSeconds>> MemoryMarketStore::LastBarForSymbol(const Context& ctx, BarKind kind,
                                                                      int64_t market_id, std::string_view code) {
  std::shared_lock lock(mu_);
  TAMOR_TRY(Enter(ctx, "LastBarForSymbol", code));
  const auto& all = SeriesOf(kind);
  auto it = all.find({market_id, std::string(code)});
  if (it == all.end() || it->second.empty()) return std::nullopt;
  return it->second.Time(it->second.size() - 1);
}

// Maps each symbol of the market that has bars to its last bar time; symbols without bars are left
// out.
Result<std::map<std::string, SysSeconds>> MemoryMarketStore::LastBarsForAllSymbols(const Context& ctx, BarKind kind,
                                                                                    int64_t market_id) {
  std::shared_lock lock(mu_);
  TAMOR_TRY(Enter(ctx, "LastBarsForAllSymbols"));
  std::map<std::string, SysSeconds> out;
  for (const auto& [key, series] : SeriesOf(kind)) {
    if (key.first == market_id && !series.empty()) out[key.second] = series.Time(series.size() - 1);
  }
  return out;
}

// Walks the map from the market's first key while keys stay in that market, so symbols come back
// in code order.
Result<std::vector<data::Symbol>> MemoryMarketStore::ListCryptoSymbols(const Context& ctx, int64_t market_id) {
  std::shared_lock lock(mu_);
  TAMOR_TRY(Enter(ctx, "ListCryptoSymbols"));
  std::vector<data::Symbol> out;
  for (auto it = symbols_.lower_bound({market_id, ""}); it != symbols_.end() && it->first.first == market_id; ++it) {
    out.push_back(it->second);
  }
  return out;
}

// Checks the whole batch before writing, under the exclusive lock, so readers never see part of a
// batch. The error is wrapped with the kind's name.
Status MemoryMarketStore::Upsert(const Context& ctx, BarKind kind, std::string_view operation,
                                 std::span<const data::Bar> bars) {
  std::unique_lock lock(mu_);
  TAMOR_TRY(Enter(ctx, operation));
  if (auto ok = CheckBars(bars); !ok) return WrapErr(ok.error(), fmt::format("upsert {} bars", BarKindName(kind)));
  PutBarsLocked(kind, bars);
  return Ok();
}

Status MemoryMarketStore::UpsertDailyBars(const Context& ctx, std::span<const data::Bar> bars) {
  return Upsert(ctx, BarKind::kDaily, "UpsertDailyBars", bars);
}

Status MemoryMarketStore::UpsertHourlyBars(const Context& ctx, std::span<const data::Bar> bars) {
  return Upsert(ctx, BarKind::kHourly, "UpsertHourlyBars", bars);
}

Status MemoryMarketStore::UpsertMinuteBars(const Context& ctx, std::span<const data::Bar> bars) {
  return Upsert(ctx, BarKind::kMinute, "UpsertMinuteBars", bars);
}

Status MemoryMarketStore::UpsertSymbols(const Context& ctx, std::span<const data::Symbol> symbols) {
  std::unique_lock lock(mu_);
  TAMOR_TRY(Enter(ctx, "UpsertSymbols"));
  if (auto ok = CheckSymbols(symbols); !ok) return WrapErr(ok.error(), "upsert symbols");
  for (const auto& s : symbols) symbols_[{s.market_id, s.code}] = s;
  return Ok();
}

// An absent key gives the default, not an error.
Result<std::string> MemoryMarketStore::GetSetting(const Context& ctx, std::string_view key,
                                                  std::string_view default_value) {
  std::shared_lock lock(mu_);
  TAMOR_TRY(Enter(ctx, "GetSetting"));
  auto it = settings_.find(key);
  return it == settings_.end() ? std::string(default_value) : it->second;
}

Status MemoryMarketStore::SetSetting(const Context& ctx, std::string_view key, std::string_view value) {
  std::unique_lock lock(mu_);
  TAMOR_TRY(Enter(ctx, "SetSetting"));
  settings_.insert_or_assign(std::string(key), std::string(value));
  return Ok();
}

// The caller holds mu_. An empty date gives the latest entry. Otherwise it returns the entry just
// before upper_bound of the normalized date, the last one not after it, or null when every entry
// is later.
const DailyValues* MemoryMarketStore::ValuesLocked(const Key& key, std::string_view date) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->second.empty()) return nullptr;
  const auto& days = it->second;
  if (date.empty()) return &days.rbegin()->second;
  auto after = days.upper_bound(NormalizeDate(date));
  return after == days.begin() ? nullptr : &std::prev(after)->second;
}

data::SymbolInfo MemoryMarketStore::RowLocked(const data::Symbol& s, std::string_view date) const {
  return data::ListingRow(s, ValuesLocked({s.market_id, s.code}, date));
}

// Handles each code once, in the order given. An index entry is preferred over a symbol with the
// same key, and codes found in neither are left out. The seen set holds views into codes, valid
// only for this call.
Result<std::vector<data::SymbolInfo>> MemoryMarketStore::ListIndices(const Context& ctx, int64_t market_id,
                                                                     std::span<const std::string> codes) {
  std::shared_lock lock(mu_);
  TAMOR_TRY(Enter(ctx, "ListIndices"));
  std::vector<data::SymbolInfo> out;
  std::set<std::string_view> seen;
  for (const auto& code : codes) {
    if (!seen.insert(code).second) continue;
    Key key{market_id, code};
    if (auto ix = indices_.find(key); ix != indices_.end()) {
      out.push_back(RowLocked(ix->second, ""));
    } else if (auto it = symbols_.find(key); it != symbols_.end()) {
      out.push_back(RowLocked(it->second, ""));
    }
  }
  return out;
}

// total counts every symbol of the market that passes the filter, but rows are built only for
// passing symbols at positions first to first + page_size - 1. With page 3 and page_size 10, the
// 21st to 30th passing symbols become rows.
Result<data::SymbolPage> MemoryMarketStore::ListSymbols(const Context& ctx, int64_t market_id, int64_t page,
                                                        int64_t page_size, const data::SymbolFilter& filter) {
  std::shared_lock lock(mu_);
  TAMOR_TRY(Enter(ctx, "ListSymbols"));
  if (page < 1) return Failf("list symbols: page {} is below 1", page);
  if (page_size < 1) return Failf("list symbols: page size {} is below 1", page_size);
  data::SymbolPage out;
  // Pages are cut before building rows; the offset cannot overflow for sizes that fit memory.
  const int64_t first = (page - 1) > INT64_MAX / page_size ? INT64_MAX : (page - 1) * page_size;
  for (auto it = symbols_.lower_bound({market_id, ""}); it != symbols_.end() && it->first.first == market_id; ++it) {
    const data::Symbol& s = it->second;
    if (!data::SymbolPasses(market_id, s, ValuesLocked(it->first, filter.date), filter)) continue;
    if (out.total >= first && out.total - first < page_size) out.rows.push_back(RowLocked(s, filter.date));
    ++out.total;
  }
  return out;
}

// Unlike ListIndices, symbols win over indices here. Codes found in neither are absent from the
// map, and a repeated code yields one entry.
Result<std::map<std::string, std::string>> MemoryMarketStore::LookupSymbolNames(const Context& ctx,
                                                                                 int64_t market_id,
                                                                                 std::span<const std::string> codes) {
  std::shared_lock lock(mu_);
  TAMOR_TRY(Enter(ctx, "LookupSymbolNames"));
  std::map<std::string, std::string> out;
  for (const auto& code : codes) {
    Key key{market_id, code};
    if (auto it = symbols_.find(key); it != symbols_.end()) {
      out[code] = it->second.name;
    } else if (auto ix = indices_.find(key); ix != indices_.end()) {
      out[code] = ix->second.name;
    }
  }
  return out;
}

}  // namespace tamor::testing
