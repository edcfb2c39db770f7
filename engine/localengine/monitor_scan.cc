// One scan of a monitor task, as its loop and a manual run call it.
#include "engine/localengine/monitor_scan.h"

#include <fmt/format.h>

#include "engine/backtest/quality.h"
#include "engine/common/strings.h"
#include "engine/data/sqlite/monitor.h"
#include "engine/data/sqlite/strategies.h"
#include "engine/localengine/backtest.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/monitor_holdings.h"
#include "engine/remote/endpoints.h"

namespace tamor::localengine {

namespace {

// Market id served by the local market store. Symbol lists for every other id come from the task's
// server URL, and market 1 is also scanned by the remote service.
constexpr int64_t kLocalMarket = 3;

// Keeps at most kMaxMonitorSymbols names and leaves their order unchanged. A stored list of 620
// becomes its first 500, as the test expects, and a shorter list passes through untouched.
std::vector<std::string> FirstOf(std::vector<std::string> symbols) {
  if (symbols.size() > kMaxMonitorSymbols) symbols.resize(kMaxMonitorSymbols);
  return symbols;
}

// An absent list stays absent rather than becoming empty. For market 1 that absence is what lets
// the service resolve the universe from the filter query.
std::optional<std::vector<std::string>> FirstOf(std::optional<std::vector<std::string>> symbols) {
  if (symbols) *symbols = FirstOf(std::move(*symbols));
  return symbols;
}

// Conditions that fail to decode count as no conditions, not as an error. So a task whose
// filter_conditions_json is "not json" scans with an empty filter.
data::SymbolFilter TaskFilter(const data::MonitorTask& task) {
  return MonitorSymbolFilter(
      DecodeMonitorConditions(task.filter_conditions_json).value_or(std::vector<MonitorFilterCondition>{}));
}

// The symbols of the market store's first page of market 3 under the filter.
Result<std::vector<std::string>> LocalFirstPage(const Context& ctx, data::MarketStore& store,
                                                const data::SymbolFilter& filter) {
  // Asks for page 1 with a page size equal to the cap, so a local universe never spans more than
  // one page of the store.
  TAMOR_ASSIGN(data::SymbolPage page,
               store.ListSymbols(ctx, kLocalMarket, 1, static_cast<int64_t>(kMaxMonitorSymbols), filter));
  std::vector<std::string> out;
  out.reserve(page.rows.size());
  // Rows with an empty symbol are dropped. The cap is applied again in case the store returns more
  // rows than were asked for.
  for (auto& row : page.rows)
    if (!row.symbol.empty()) out.push_back(std::move(row.symbol));
  return FirstOf(std::move(out));
}

}  // namespace

// ---- Universe ----

Result<std::vector<std::string>> Engine::ResolveAllSymbols(const Context& ctx, const data::MonitorTask& task) {
  // For the local market, "all" means the first page of the store with no filter.
  if (task.market_id == kLocalMarket) {
    TAMOR_ASSIGN(data::MarketStore * store, RequireLocalMarketStore());
    return LocalFirstPage(ctx, *store, data::SymbolFilter{});
  }
  // Other markets ask the server for the whole list (empty query), bounded by the monitor's HTTP
  // timeout.
  return FetchRemoteSymbols(ctx, task.server_url, task.market_id, "", MonitorHTTPTimeout());
}

Result<std::vector<std::string>> Engine::ResolveFilteredSymbols(const Context& ctx, const data::MonitorTask& task) {
  // The filter is decoded once. It is used directly as a store filter for the local market, or
  // turned into a query string for the server.
  const data::SymbolFilter filter = TaskFilter(task);
  if (task.market_id == kLocalMarket) {
    TAMOR_ASSIGN(data::MarketStore * store, RequireLocalMarketStore());
    return LocalFirstPage(ctx, *store, filter);
  }
  return FetchRemoteSymbols(ctx, task.server_url, task.market_id, SymbolFilterQuery(filter), MonitorHTTPTimeout());
}

// Keeps the order ListFavorites gives (newest first in the test) and skips empty symbols. There is
// no cap here, because the caller applies it.
Result<std::vector<std::string>> Engine::ResolveFavoriteSymbols(const Context& ctx, int64_t market_id) {
  TAMOR_ASSIGN(auto favorites, sqlite::ListFavorites(*user_db_, ctx, market_id));
  std::vector<std::string> out;
  out.reserve(favorites.size());
  for (auto& f : favorites)
    if (!f.symbol.empty()) out.push_back(std::move(f.symbol));
  return out;
}

// Two steps run before the mode is looked at, and either can fail the whole resolution. First the
// stored list is decoded, so an unreadable symbols_json fails even in modes that ignore it. Then
// the strategy is resolved, which gives "strategy not found" for a missing strategy. An empty
// target_mode counts as "symbols".
Result<MonitorUniverse> Engine::ResolveMonitorTask(const Context& ctx, const data::MonitorTask& task) {
  TAMOR_ASSIGN(auto stored, DecodeMonitorSymbols(task.symbols_json));
  MonitorUniverse u;
  TAMOR_ASSIGN(u.sdl, ResolveMonitorSDL(*user_db_, ctx, task));
  const std::string mode = task.target_mode.empty() ? std::string("symbols") : task.target_mode;
  const bool remote = task.market_id == 1;

  // Holdings resolution returns symbols directly and cannot fail here. An empty result is handled
  // by ExecuteMonitorScan as a clean run.
  if (mode == kTargetHoldings) {
    u.symbols = ResolveHoldingsSymbols(ctx, task);
  } else if (mode == "favorites") {
    TAMOR_ASSIGN(auto favorites, ResolveFavoriteSymbols(ctx, remote ? 1 : task.market_id));
    // With no favourites the stored list is used instead, and that list may itself be null or
    // empty. For example, a market-2 task with symbols_json "null" ends in "no symbols to scan".
    u.symbols = favorites.empty() ? std::move(stored) : std::optional(std::move(favorites));
  } else if (remote) {
    // The service resolves these universes itself, from the query.
    u.symbols = std::move(stored);
    // "all" sends no query, and the symbols stay whatever was stored, which is absent if the task
    // never had a list.
    if (mode == "filter") u.filter_query = SymbolFilterQuery(TaskFilter(task));
    // A target_random_n of 20 becomes the query "random_n=20".
    if (mode == "random") u.filter_query = fmt::format("random_n={}", task.target_random_n);
  } else if (mode == "all") {
    TAMOR_ASSIGN(u.symbols, ResolveAllSymbols(ctx, task));
  } else if (mode == "filter") {
    TAMOR_ASSIGN(u.symbols, ResolveFilteredSymbols(ctx, task));
  } else if (mode == "random") {
    TAMOR_ASSIGN(auto all, ResolveAllSymbols(ctx, task));
    // Samples from the same first page that "all" reads, so a random universe is never larger than
    // that page.
    u.symbols = SampleSymbols(std::move(all), task.target_random_n);
  } else {
    // "symbols" and any unrecognised mode scan the stored list.
    u.symbols = std::move(stored);
  }
  // The cap applies on every path, including favourites and holdings.
  u.symbols = FirstOf(std::move(u.symbols));
  return u;
}

// ---- The scan ----

std::chrono::milliseconds Engine::MonitorHTTPTimeout() const {
  // Only a positive option overrides the service default. Zero or a negative value falls back to
  // remote::kMonitorScanTimeout.
  return options_.monitor_http_timeout > std::chrono::milliseconds(0) ? options_.monitor_http_timeout
                                                                      : remote::kMonitorScanTimeout;
}

// A failed read and a missing row both report "task not found", and no run is recorded. The scan
// itself runs under a background context, so the caller's ctx only bounds the lookup.
Result<int64_t> Engine::RunMonitorOnce(const Context& ctx, std::string_view id) {
  auto got = sqlite::GetMonitorTask(*user_db_, ctx, id);
  if (!got || !*got) return Fail("task not found");
  return ExecuteMonitorScan(Context::Background(), **got);
}

Result<int64_t> Engine::ExecuteMonitorScan(const Context& ctx, const data::MonitorTask& given) {
  // The per-task scan lock serializes scans of one task with each other and with anything else
  // that takes the same lock, such as a delete. The test shows a delete waiting for it.
  auto scan_mu = monitor_runner_.ScanLock(given.id);
  std::lock_guard scan_lk(*scan_mu);
  // One instant serves two purposes: it is the recorded run time, and it is the "as of" time of a
  // local scan.
  const SysSeconds started = MonitorNow();
  const int64_t run_at = ToUnix(started);

  // The copy the caller read may be older than a delete or an update that held the lock.
  data::MonitorTask task = given;
  // If the re-read itself fails, the caller's copy is used. If it finds no row, the task was
  // deleted, so the scan fails without recording a run.
  if (auto fresh = sqlite::GetMonitorTask(*user_db_, ctx, given.id)) {
    if (!*fresh) return Fail("task not found");
    task = std::move(**fresh);
  }
  // Records the run with zero hits and the error text, ignores any failure of that write, and
  // returns the original error.
  auto failed = [&](const Error& e) -> Result<int64_t> {
    (void)sqlite::FinishMonitorScan(*user_db_, ctx, task.id, 0, run_at, e.message());
    return std::unexpected(e);
  };

  auto universe = ResolveMonitorTask(ctx, task);
  if (!universe) return failed(universe.error());
  const bool empty = !universe->symbols || universe->symbols->empty();
  // A holdings task that holds nothing is a successful run. It records an empty error, which
  // clears any earlier one.
  if (IsHoldingsTask(task) && empty) {
    (void)sqlite::FinishMonitorScan(*user_db_, ctx, task.id, 0, run_at, "");
    return 0;
  }
  // Market 1 may scan with no symbols, because the service resolves them from the filter query.
  if (task.market_id != 1 && empty) return failed(Error(std::string(kErrNoSymbolsToScan)));

  // If the stored states cannot be read, prev stays empty and every symbol is compared as if it
  // were being scanned for the first time.
  backtest::SymbolSignalStates prev;
  if (auto stored = sqlite::ListMonitorSymbolStates(*user_db_, ctx, task.id))
    prev = backtest::SymbolStatesFromDB(*stored);

  backtest::MonitorScanRequest req{.market_id = task.market_id,
                                   .symbols = universe->symbols.value_or(std::vector<std::string>{}),
                                   .warmup_days = task.warmup_days,
                                   .timeframe = task.timeframe,
                                   .sdl_strategy = universe->sdl};
  std::vector<backtest::MonitorScanHit> hits;
  backtest::SymbolSignalStates next;
  // The remote path sends the previous states with the request and takes both hits and next states
  // from the reply.
  if (task.market_id == 1) {
    RemoteMonitorScanRequest remote_req{.filter_query = universe->filter_query,
                                        .market_id = task.market_id,
                                        .prev_states = prev,
                                        .sdl_strategy = universe->sdl,
                                        .symbols = universe->symbols,
                                        .timeframe = task.timeframe,
                                        .warmup_days = task.warmup_days};
    auto scanned = RemoteMonitorScanWithEdge(ctx, task.server_url, remote_req, MonitorHTTPTimeout());
    if (!scanned) return failed(scanned.error());
    hits = std::move(scanned->hits);
    next = std::move(scanned->next_states);
  } else {
    auto store = RequireLocalMarketStore();
    if (!store) return failed(store.error());
    // Each local scan gets a fresh signal budget.
    auto budget = backtest::NewSignalBudget();
    backtest::MonitorScanResult scanned =
        backtest::ScanMonitorWithEdgeAt(ctx, *store, &prev, budget.get(), req, started);
    if (!scanned.status) return failed(scanned.status.error());
    hits = std::move(scanned.hits);
    // With no states in the result, next stays empty and no symbol state is written.
    if (scanned.states) next = std::move(*scanned.states);
  }
  // A stopped scan may come back with part of its symbols: none of it is kept.
  if (auto err = ctx.Err()) return std::unexpected(*err);

  // A holdings task reports only exits. Its entry hits are dropped before gating.
  if (IsHoldingsTask(task)) std::erase_if(hits, [](const backtest::MonitorScanHit& h) { return h.signal != "exit"; });

  CommittedHits committed;
  const SysSeconds now = MonitorNow();
  Status tx = user_db_->InWriteTx(ctx, [&](sqlite::Tx& t) -> Status {
    // Gating and pyramid adds both read the same raw hits and next states. The adds are appended
    // after the gated hits, and the two are committed together.
    std::vector<backtest::MonitorScanHit> gated = GateMonitorHits(t, ctx, hits, next, task, universe->sdl, now);
    std::vector<backtest::MonitorScanHit> adds = CollectPyramidAdds(t, ctx, hits, next, task, universe->sdl);
    gated.insert(gated.end(), std::make_move_iterator(adds.begin()), std::make_move_iterator(adds.end()));
    committed = CommitMonitorHits(t, ctx, HitPersistTaskID(task), gated, next, task, run_at, now);
    for (const auto& s : backtest::SymbolStatesToDB(task.id, next)) (void)sqlite::UpsertMonitorSymbolState(t, ctx, s);
    (void)sqlite::FinishMonitorScan(t, ctx, task.id, committed.Total(), run_at, "");
    // The statements above swallow their errors; a stop meanwhile must not commit half.
    return ctx.Check();
  });
  // A transaction that failed is recorded through failed(), outside the transaction that did not
  // commit.
  if (!tx) return failed(tx.error());

  // Only preview or confirmed hits can trigger the daily digest.
  if (committed.preview.size() + committed.confirmed.size() > 0) {
    // A failed digest leaves the hits committed. It stores its message as last_error and returns
    // that error instead of the count.
    Status digest = MaybeNotifyDailyDigest(ctx, task);
    if (!digest) {
      (void)sqlite::SetMonitorTaskLastError(*user_db_, ctx, task.id, digest.error().message());
      return std::unexpected(digest.error());
    }
  }
  return committed.Total();
}

}  // namespace tamor::localengine
