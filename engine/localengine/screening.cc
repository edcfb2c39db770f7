/*
 * Converts screening hits and results to and from JSON, and runs screening jobs on the engine.
 * SubmitScreening checks the market database, copies the request, fills in its defaults and hands
 * a job to the screening store. RunScreeningJob then resolves the symbol universe, fixes the
 * reference and start times, loads the optional market-trend gate and screens the symbols on
 * kScreeningWorkers workers. Each worker screens outside the job lock and takes job.mu only to
 * append a hit and update the finished count, progress and message, so hits keep finishing order.
 * Cancellation or timeout ends the job without a result.
 */
#include "engine/localengine/screening.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "engine/backtest/screening_eval.h"
#include "engine/data/filter.h"
#include "engine/localengine/backtest.h"
#include "engine/localengine/engine.h"

namespace tamor::localengine {

// The name key is dropped when empty, and the indicator values become an object keyed by indicator
// name.
OJson ToJson(const ScreeningHit& h) {
  OJson j = OJson::object();
  j["symbol"] = h.symbol;
  PutOmitEmpty(j, "name", h.name);
  j["matched_date"] = h.matched_date;
  OJson values = OJson::object();
  for (const auto& [name, v] : h.indicator_values) values[name] = v;
  j["indicator_values"] = std::move(values);
  return j;
}

OJson ToJson(const ScreeningResult& r) {
  OJson j = OJson::object();
  j["total_scanned"] = r.total_scanned;
  j["hit_count"] = r.hit_count;
  // An empty hit list is written as null rather than an empty array. A missing market trend leaves
  // its key out entirely.
  if (r.hits.empty()) {
    j["hits"] = nullptr;
  } else {
    OJson hits = OJson::array();
    for (const auto& h : r.hits) hits.push_back(ToJson(h));
    j["hits"] = std::move(hits);
  }
  j["elapsed_ms"] = r.elapsed_ms;
  if (r.market_trend) j["market_trend"] = backtest::ToJson(*r.market_trend);
  return j;
}

// Fills a local copy and assigns it only after every field is read, so on a bad document out keeps
// its previous value.
Status FromJson(const Json& j, ScreeningHit& out) {
  ScreeningHit h;
  ObjectReader r(j, "ScreeningHit");
  r("symbol", h.symbol)("name", h.name)("matched_date", h.matched_date)("indicator_values", h.indicator_values);
  TAMOR_TRY(r.status());
  out = std::move(h);
  return Ok();
}

Status FromJson(const Json& j, ScreeningResult& out) {
  ScreeningResult s;
  ObjectReader r(j, "ScreeningResult");
  r("total_scanned", s.total_scanned)("hit_count", s.hit_count)("hits", s.hits)("elapsed_ms", s.elapsed_ms);
  TAMOR_TRY(r.status());
  // A missing or null market_trend leaves the optional empty, the same way ToJson leaves it out.
  if (const Json* mt = r.Find("market_trend"); mt != nullptr && !mt->is_null()) {
    backtest::MarketTrendState state;
    TAMOR_TRY(backtest::FromJson(*mt, state));
    s.market_trend = std::move(state);
  }
  out = std::move(s);
  return Ok();
}

OJson ToJson(const JobStatus<ScreeningResult>& s) {
  OJson j = StatusHead(s);
  if (s.result) j["screening_result"] = ToJson(*s.result);
  return j;
}

// Per the tests, MarketOrCrypto maps market 0 to 3 and leaves 1 alone. The filter is checked only
// when no symbols are listed, because the job ignores it otherwise, so a bad filter next to a
// symbol list passes.
Status PrepareScreeningRequest(ScreeningRequest& req) {
  if (req.warmup_days <= 0) req.warmup_days = kDefaultScreeningWarmup;
  if (req.signal_mode.empty()) req.signal_mode = "last_bar";
  req.market_id = MarketOrCrypto(req.market_id);
  if (req.symbols.empty()) TAMOR_TRY(CheckFilterQuery(req.filter_query));
  return Ok();
}

// A non-empty end_date wins even when it does not parse, giving now instead of falling back to
// ref_date. ref_date is used only when end_date is empty.
SysSeconds ScreeningRefTime(const ScreeningRequest& req, SysSeconds now) {
  const std::string& text = req.end_date.empty() ? req.ref_date : req.end_date;
  if (text.empty()) return now;
  auto day = ParseDateUTC(text);
  return day ? *day : now;
}

// Only any_bar screenings get a start; last_bar looks only at the last bar up to the reference
// time.
std::optional<SysSeconds> ScreeningStartTime(const ScreeningRequest& req) {
  if (req.signal_mode != "any_bar") return std::nullopt;
  auto day = ParseDateUTC(req.start_date);
  if (!day) return std::nullopt;
  return *day;
}

// The market database is checked before anything else, so without it even an unreadable filter
// reports the missing store. The request is copied because the defaults change it, and the job,
// which runs after this returns, owns its copy.
Result<std::string> Engine::SubmitScreening(const ScreeningRequest& in) {
  TAMOR_TRY(RequireMarketDB());
  ScreeningRequest req = in;
  TAMOR_TRY(PrepareScreeningRequest(req));
  return Launch<ScreeningResult>(screening_store_, options_.job_timeouts.screening, kJobPending,
                                 [this, req = std::move(req)](Job<ScreeningResult>& job) { RunScreeningJob(job, req); });
}

namespace {

struct ScreeningUniverse {
  std::vector<std::string> symbols;
  std::map<std::string, std::string, std::less<>> names;
};

// The request's list with the names the store knows (none when the lookup fails), or the
// market's symbols under the filter with their listed names.
Result<ScreeningUniverse> ScreeningSymbols(const Context& ctx, data::MarketStore& store, const ScreeningRequest& req) {
  ScreeningUniverse u;
  if (!req.symbols.empty()) {
    u.symbols = req.symbols;
    // A failed name lookup is not an error: the symbols are still screened, only without names.
    if (auto names = store.LookupSymbolNames(ctx, req.market_id, u.symbols)) {
      u.names.insert(names->begin(), names->end());
    }
    return u;
  }
  // A listing failure propagates out of TAMOR_ASSIGN and fails the job with the store's own
  // message.
  const data::SymbolFilter filter = data::ParseSymbolFilterQuery("", req.filter_query);
  TAMOR_ASSIGN(auto rows, ListMarketSymbols(ctx, store, req.market_id, filter));
  u.symbols.reserve(rows.size());
  for (auto& row : rows) {
    // Symbols with an empty name get no entry, so their hits carry an empty name.
    if (!row.name.empty()) u.names[row.symbol] = row.name;
    u.symbols.push_back(std::move(row.symbol));
  }
  return u;
}

}  // namespace

// Returns at once when BeginJob refuses the job. The clock starts before the universe lookup, so
// elapsed_ms includes the listing and the gate loading.
void Engine::RunScreeningJob(Job<ScreeningResult>& job, const ScreeningRequest& req) {
  if (!BeginJob(job)) return;
  const auto start = std::chrono::steady_clock::now();
  data::MarketStore& store = *market_db_;

  auto universe = ScreeningSymbols(job.ctx, store, req);
  if (!universe) return FailJob(job, universe.error().message());

  backtest::ScreenSymbolRequest screen{
      .sdl_strategy = req.sdl_strategy,
      .timeframe = req.timeframe,
      .warmup_days = req.warmup_days,
      .ref_time = ScreeningRefTime(req, NowSeconds()),
      .start_time = ScreeningStartTime(req),
  };
  // ResolveMarketTrend chooses between the request's market_filter and the strategy's own trend. A
  // gate that cannot load, as with an unknown index symbol in the tests, fails the whole job
  // before any symbol is screened.
  const auto& def = backtest::ResolveMarketTrend(req.market_filter, req.sdl_strategy.market_trend);
  auto gate = backtest::LoadScreeningMarketGate(job.ctx, store, def, req.market_id, screen.ref_time,
                                                screen.start_time, req.timeframe);
  if (!gate) return FailJob(job, gate.error().message());
  screen.market_trend_gate = *gate;

  const std::vector<std::string>& symbols = universe->symbols;
  const size_t total = symbols.size();
  std::vector<ScreeningHit> hits;  // guarded by job.mu, with the count and the progress it drives
  size_t finished = 0;
  // Runs the body for each index on kScreeningWorkers threads, with the job context's done state
  // as the stop condition.
  ForEachIndex(
      total, kScreeningWorkers, [&] { return job.ctx.Done(); },
      [&](size_t i) {
        const std::string& symbol = symbols[i];
        // Screening runs outside the lock, so the workers' store reads overlap. A symbol without a
        // hit still counts as finished.
        auto hit = backtest::ScreenSymbol(job.ctx, store, req.market_id, symbol, req.signal_mode, screen);
        std::optional<ScreeningHit> row;
        if (hit) {
          auto name = universe->names.find(symbol);
          row = ScreeningHit{.symbol = symbol,
                             .name = name == universe->names.end() ? std::string() : name->second,
                             .matched_date = std::move(hit->matched_date),
                             .indicator_values = std::move(hit->indicator_values)};
        }
        std::lock_guard lk(job.mu);
        ++finished;
        if (row) hits.push_back(std::move(*row));
        // Progress stays below 0.98 until the job ends; with 2 of 5 finished it is 2/5 × 0.98 =
        // 0.392. With no symbols the body never runs, so there is no division by zero and the
        // message stays empty.
        job.progress = static_cast<double>(finished) / static_cast<double>(total) * 0.98;
        job.message = fmt::format("{}/{}: {}", finished, total, symbol);
      });
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  // A cancelled or timed-out job ends without a result, even if some symbols already had hits.
  if (job.ctx.Done()) return EndFanOutJob<ScreeningResult>(job, nullptr, std::nullopt);
  auto result = std::make_shared<ScreeningResult>();
  result->total_scanned = static_cast<int64_t>(total);
  result->hit_count = static_cast<int64_t>(hits.size());
  result->hits = std::move(hits);
  result->elapsed_ms = elapsed.count();
  // The load has already succeeded at this point. *gate is empty when no trend is active, and only
  // then does market_trend stay unset; otherwise it holds the gate's state at the reference time.
  if (*gate) result->market_trend = (*gate)->StateAt(screen.ref_time);
  EndFanOutJob<ScreeningResult>(job, std::move(result), std::nullopt);
}

}  // namespace tamor::localengine
