/*
 * Runs an agent's backtest, screening and mining tools for an SDL strategy document, either on the
 * local engine or through a remote HTTP service. Each tool takes the document from the shared
 * scratch, checks it with CheckSDL and turns it into a strategy definition. It then submits a job
 * and polls it until the job finishes or a deadline passes, and compacts the job status into a
 * small JSON summary. That summary is written back into the scratch and returned as compact text.
 * LocalRoad picks the path for every call, and waits go through injectable clock and sleep seams
 * so a cancelled turn ends them early.
 */
#include "engine/localengine/agent_tools.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/ai/agent/artifact.h"
#include "engine/ai/agent/sweep.h"
#include "engine/ai/agent/universe.h"
#include "engine/ai/sdl_check.h"
#include "engine/common/http_client.h"
#include "engine/common/strings.h"
#include "engine/localengine/agent_runtime.h"
#include "engine/localengine/engine.h"
#include "engine/remote/request.h"

namespace tamor::localengine {

namespace agent = ai::agent;
using ai::agent::ToolContext;

// Any JSON parse or field-read failure becomes a BadResponse error. An absent or null "data"
// leaves env.data at its default, while data of any non-object type is rejected and named by its
// JSON type.
Result<RemoteEnvelope> DecodeRemoteEnvelope(std::string_view body) {
  auto parsed = ParseJson(body);
  if (!parsed) return Fail(remote::BadResponse(parsed.error()));
  RemoteEnvelope env;
  ObjectReader r(*parsed, "envelope");
  r("code", env.code)("message", env.message);
  if (!r.ok()) return Fail(remote::BadResponse(r.status().error()));
  if (const Json* d = r.Find("data"); d && !d->is_null()) {
    if (!d->is_object()) {
      return Fail(remote::BadResponse(Error("data is " + std::string(JsonTypeName(*d)) + ", not an object")));
    }
    env.data = *d;
  }
  return env;
}

// The service's own message wins, and the fallback is used only when that message is empty.
Error RemoteRefusal(const RemoteEnvelope& e, std::string_view fallback) {
  return Error(e.message.empty() ? std::string(fallback) : e.message);
}

namespace {

constexpr std::string_view kRouteBatch = "/api/v2/batch-backtest";
constexpr std::string_view kRouteScreening = "/api/v2/screening";

// Only done and failed are final; any other status, including an empty one, counts as still
// running.
bool Finished(std::string_view status) { return status == kJobDone || status == kJobFailed; }

// Uses the injected clock when one is set, so tests can move time without sleeping.
std::chrono::steady_clock::time_point WaitNow(const AgentJobWait& w) {
  return w.now ? w.now() : std::chrono::steady_clock::now();
}

// Waits one poll interval; the turn's end fails the wait with its error.
Status WaitPoll(const AgentJobWait& w, const Context& ctx) {
  // The sleep seam reports whether the whole interval elapsed. A short sleep or a finished context
  // fails with the context's error, or with kErrCancelled when it has none.
  const bool full = w.sleep ? w.sleep(ctx, w.every) : ctx.SleepFor(w.every);
  if (full && !ctx.Done()) return Ok();
  if (auto err = ctx.Err()) return Fail(*err);
  return Fail(std::string(kErrCancelled));
}

// Any decimals other than 2 rounds to four places. For example, 12.3456 with 2 gives
// round(1234.56) / 100 = 12.35.
double Round(double v, int decimals) {
  const double scale = decimals == 2 ? 100.0 : 10000.0;
  return std::round(v * scale) / scale;
}

std::string LocalDate(SysSeconds t) { return FormatInZone(t, TimeZone::Local(), "%Y-%m-%d"); }

// Two calendar years before the local date t, as Go's AddDate(-2, 0, 0) counts: a 29 February
// without its counterpart becomes 1 March.
std::string TwoYearsBefore(SysSeconds t) {
  using namespace std::chrono;
  const auto local = floor<days>(TimeZone::Local().ToLocal(t));
  const year_month_day ymd{local};
  const year_month_day back{ymd.year() - years(2), ymd.month(), ymd.day()};
  // sys_days of the rebuilt local date is midnight UTC of that day, so formatting it as a UTC key
  // keeps the local calendar day.
  const sys_days d = back.ok() ? sys_days(back) : sys_days(back.year() / back.month() / last) + days(1);
  return UTCDateKey(SysSeconds(d));
}

// The id is escaped so it stays a single path segment under the route.
std::string JobRoute(std::string_view route, std::string_view id) {
  return std::string(route) + "/" + PathEscape(id);
}

}  // namespace

// The local path needs a market database and any market other than 1; market 1 always goes to the
// remote service.
bool agentRuntime::LocalRoad() const { return engine_.MarketDB() != nullptr && MarketID() != 1; }

SysSeconds agentRuntime::WallNow() const { return seams_.clock ? seams_.clock() : NowSeconds(); }

// ---- Waits --------------------------------------------------------------------------------------

Result<BatchJobStatus> agentRuntime::waitBatch(const ToolContext& ctx, std::string_view id) {
  const AgentJobWait& w = seams_.wait;
  // The deadline is fixed once, and the do-while polls at least once even when the limit is zero.
  const auto deadline = WaitNow(w) + w.limit;
  std::optional<BatchJobStatus> last;
  do {
    TAMOR_ASSIGN(BatchJobStatus snap, engine_.GetBatchBacktestJob(id));
    if (Finished(snap.status)) return snap;
    agent::ReportProgress(ctx, Json{{"kind", "job"}, {"progress", snap.progress}, {"message", snap.message}});
    last = std::move(snap);
    TAMOR_TRY(WaitPoll(w, ctx));
  } while (WaitNow(w) < deadline);
  // Reached only after at least one non-final snapshot was stored, so last is always set here; the
  // caller gets the unfinished status.
  return *last;
}

// A single GET with no waiting; a non-zero envelope code fails with the service message or "code
// N".
Result<Json> agentRuntime::getRemoteJob(const Context& ctx, std::string_view route) {
  TAMOR_ASSIGN(std::string body, remoteJSON(ctx, "GET", route));
  TAMOR_ASSIGN(RemoteEnvelope e, DecodeRemoteEnvelope(body));
  if (e.code != 0) return Fail(RemoteRefusal(e, fmt::format("code {}", e.code)));
  return std::move(e.data);
}

// Mirrors waitBatch for service jobs. Missing progress or message fields are reported as 0 and "".
Result<Json> agentRuntime::waitRemoteJob(const ToolContext& ctx, std::string_view route) {
  const AgentJobWait& w = seams_.wait;
  const auto deadline = WaitNow(w) + w.limit;
  Json last = Json::object();
  do {
    TAMOR_ASSIGN(std::string body, remoteJSON(ctx, "GET", route));
    TAMOR_ASSIGN(RemoteEnvelope e, DecodeRemoteEnvelope(body));
    if (e.code != 0) return Fail(RemoteRefusal(e, fmt::format("code {}", e.code)));
    if (Finished(ArgText(e.data, "status"))) return std::move(e.data);
    const Json* progress = FindKey(e.data, "progress");
    const Json* message = FindKey(e.data, "message");
    agent::ReportProgress(ctx, Json{{"kind", "job"},
                                    {"progress", progress ? *progress : Json(0)},
                                    {"message", message ? *message : Json("")}});
    last = std::move(e.data);
    TAMOR_TRY(WaitPoll(w, ctx));
  } while (WaitNow(w) < deadline);
  // On deadline this returns the last unfinished data, which still carries its non-final status.
  return last;
}

// ---- Summaries ----------------------------------------------------------------------------------

namespace {
// Seven edges make eight buckets. A row's bucket index is the count of edges at or below its
// return: 7 passes -20, -10, -5, 0 and 5, so it lands in bucket 5, [5, 10). Exactly 0 lands in [0,
// 5), and -25 lands in the first bucket.
constexpr double kHistEdges[] = {-20, -10, -5, 0, 5, 10, 20};
constexpr size_t kHistBuckets = std::size(kHistEdges) + 1;
constexpr size_t kSummaryRows = 5;
constexpr size_t kSummaryHits = 20;
}  // namespace

Json returnHist(const BatchResult& r) {
  size_t counts[kHistBuckets] = {};
  for (const SymbolResult& row : r.results) {
    // Errored rows and rows without trades are left out of the histogram.
    if (!row.error.empty() || row.trade_count <= 0) continue;
    size_t i = 0;
    for (double edge : kHistEdges) i += edge <= row.total_return_pct ? 1 : 0;
    ++counts[i];
  }
  Json out = Json::array();
  for (size_t i = 0; i < kHistBuckets; ++i) {
    Json b{{"n", counts[i]}};
    // The first bucket has no lower bound and the last has no upper bound.
    if (i > 0) b["lo"] = kHistEdges[i - 1];
    if (i < kHistBuckets - 1) b["hi"] = kHistEdges[i];
    out.push_back(std::move(b));
  }
  return out;
}

// Status, id and error are always present; the remaining fields appear only when a result exists.
Json compactBatch(const BatchJobStatus& s) {
  Json out{{"status", s.status}, {"job_id", s.id}, {"error", s.error}};
  if (!s.result) return out;
  const BatchResult& r = *s.result;
  out["total_symbols"] = r.total_symbols;
  out["success_count"] = r.success_count;
  out["failed_count"] = r.failed_count;
  out["avg_return_pct"] = Round(r.avg_return_pct, 2);
  out["traded_avg_return_pct"] = Round(r.traded_avg_return_pct, 2);
  out["traded_win_rate_pct"] = Round(r.traded_win_rate_pct, 2);
  out["traded_min_return_pct"] = Round(r.traded_min_return_pct, 2);
  out["traded_max_return_pct"] = Round(r.traded_max_return_pct, 2);
  out["traded_trades"] = r.traded_trades;
  out["traded_sharpe"] = Round(r.traded_sharpe, 2);

  // These aggregates are recomputed over error-free rows. Win rate counts positive returns among
  // all such rows, even untraded ones: returns 5, -2 and 0 give 1 of 3, so 33.33.
  size_t ok = 0, winners = 0, traded = 0, sharpe_n = 0;
  double max_dd = 0, sharpe_sum = 0;
  const SymbolResult* best = nullptr;
  for (const SymbolResult& row : r.results) {
    if (!row.error.empty()) continue;
    ++ok;
    if (row.total_return_pct > 0) ++winners;
    // On equal returns the earlier row stays best.
    if (!best || row.total_return_pct > best->total_return_pct) best = &row;
    // Drawdown is compared as an absolute value, so negative and positive spellings agree.
    max_dd = std::max(max_dd, std::fabs(row.max_drawdown_pct));
    if (row.trade_count > 0) {
      ++traded;
      // Sharpe is averaged only over traded rows whose ratio is finite; when none qualify,
      // "sharpe" is left out.
      if (std::isfinite(row.sharpe_ratio)) {
        sharpe_sum += row.sharpe_ratio;
        ++sharpe_n;
      }
    }
  }
  if (ok > 0) out["win_rate_pct"] = Round(100.0 * static_cast<double>(winners) / static_cast<double>(ok), 2);
  if (best) {
    out["best_return_pct"] = Round(best->total_return_pct, 2);
    out["best_symbol"] = best->symbol;
  } else {
    // With no error-free row, the result's own best_symbol is passed on and best_return_pct is
    // omitted.
    out["best_symbol"] = r.best_symbol;
  }
  out["max_drawdown_pct"] = Round(max_dd, 2);
  out["traded_count"] = traded;
  if (sharpe_n > 0) out["sharpe"] = Round(sharpe_sum / static_cast<double>(sharpe_n), 2);
  out["return_hist"] = returnHist(r);

  Json rows = Json::array();
  // These are the first five rows in the result's own order, errored ones included.
  for (size_t i = 0; i < r.results.size() && i < kSummaryRows; ++i) {
    const SymbolResult& row = r.results[i];
    rows.push_back(Json{{"symbol", row.symbol},
                        {"total_return_pct", Round(row.total_return_pct, 2)},
                        {"max_drawdown_pct", Round(row.max_drawdown_pct, 2)},
                        {"sharpe", Round(row.sharpe_ratio, 2)},
                        {"trade_count", row.trade_count}});
  }
  out["results"] = std::move(rows);

  // binomial_p and ret_p fall back to 0 when missing or not numeric; sharpe_p appears only when
  // numeric.
  if (r.reality_check && r.reality_check->is_object()) {
    const Json& rc = *r.reality_check;
    auto num = [&](std::string_view key) -> std::optional<double> {
      const Json* v = FindKey(rc, key);
      if (!v || !v->is_number()) return std::nullopt;
      return v->get<double>();
    };
    Json card{{"grade", ArgText(rc, "grade")}, {"desc", ArgText(rc, "grade_desc")},
              {"binomial_p", Round(num("binomial_p").value_or(0), 4)}, {"ret_p", Round(num("ret_p").value_or(0), 4)}};
    if (auto sp = num("sharpe_p")) card["sharpe_p"] = Round(*sp, 4);
    out["reality_check"] = std::move(card);
  }
  return out;
}

// Keeps at most the first twenty hits, with symbol and name only.
Json compactScreen(const ScreeningJobStatus& s) {
  Json out{{"status", s.status}, {"job_id", s.id}, {"error", s.error}};
  if (!s.result) return out;
  const ScreeningResult& r = *s.result;
  out["hit_count"] = r.hit_count;
  out["scanned"] = r.total_scanned;
  Json hits = Json::array();
  for (size_t i = 0; i < r.hits.size() && i < kSummaryHits; ++i) {
    hits.push_back(Json{{"symbol", r.hits[i].symbol}, {"name", r.hits[i].name}});
  }
  out["hits"] = std::move(hits);
  return out;
}

// If the fields fail to read, batch_result does not convert, or the id is empty, the service data
// is returned untouched, so a summary may be raw service data.
Json compactRemoteBatch(const Json& data) {
  BatchJobStatus s;
  ObjectReader r(data, "BatchJobStatus");
  r("id", s.id)("status", s.status)("progress", s.progress)("message", s.message)("error", s.error);
  if (!r.ok()) return data;
  if (const Json* res = r.Find("batch_result"); res && !res->is_null()) {
    auto result = std::make_shared<BatchResult>();
    if (!FromJson(*res, *result)) return data;
    s.result = std::move(result);
  }
  if (s.id.empty()) return data;
  return compactBatch(s);
}

// ---- The strategy ---------------------------------------------------------------------------------

Result<Json> agentRuntime::ensureSDL(const std::optional<Json>& doc) {
  // A missing or null document fails. CheckSDL works on a copy and may rewrite it into its
  // canonical form.
  if (!doc || doc->is_null()) return Fail("no SDL; translate first");
  Json checked = *doc;
  ai::SDLProblem p = ai::CheckSDL(checked);
  if (!p.ok) return Fail("SDL 无法回测：" + p.problem);
  // The canonical spelling goes back only while the scratch still holds the document checked.
  if (checked != *doc) {
    WithScratch([&](agentScratch& s) {
      if (s.sdl && *s.sdl == *doc) s.sdl = checked;
    });
  }
  return checked;
}

// A definition whose entry has no trigger id fails with the caller's message.
Result<backtest::SDLStrategyDef> toSDLDef(const Json& doc, std::string_view unbound) {
  backtest::SDLStrategyDef def;
  TAMOR_TRY(FromJson(doc, def));
  if (def.signals.entry.trigger_id.empty()) return Fail(std::string(unbound));
  return def;
}

// ---- Backtest -------------------------------------------------------------------------------------

namespace {

// The universe of a call: its arguments, the document's own range, the market.
agent::UniverseArgs CallUniverse(int64_t market, std::string_view args, const std::optional<Json>& doc) {
  // With no document, a null Json is merged, so only the parsed arguments and the market shape the
  // universe.
  const agent::UniverseArgs parsed = agent::ParseUniverseArgsText(args);
  return agent::MergeSDLUniverse(doc.value_or(Json()), parsed).ForMarket(market);
}

// The hint to ask again for a job that has not finished. A backtest summary without a status
// gets none; screening data without one does (the service's data is passed on as it came).
void AddHint(Json& summary, std::string_view hint, bool needs_status) {
  // A status that is not a string reads as empty, which is unfinished, so the hint is added.
  const Json* st = FindKey(summary, "status");
  if (!st && needs_status) return;
  if (!Finished(st && st->is_string() ? st->get_ref<const std::string&>() : "")) summary["hint"] = hint;
}

// The bar period and dates a backtest or screening call names; the period is daily when
// not given, the dates may stay empty.
struct RunWindow {
  std::string timeframe, start, end;
};

// The call arguments are read for the period and dates; only the period gets a default here.
RunWindow ReadRunWindow(const Json& call) {
  RunWindow w;
  ReadArg(call, "timeframe", w.timeframe);
  ReadArg(call, "start_date", w.start);
  ReadArg(call, "end_date", w.end);
  if (w.timeframe.empty()) w.timeframe = "1d";
  return w;
}

}  // namespace

Result<Json> agentRuntime::runBacktest(const ToolContext& ctx, std::string_view args,
                                       const std::optional<Json>& given) {
  // A given document, as passed by mining, overrides the scratch one.
  const std::optional<Json> doc = given ? given : WithScratch([](const agentScratch& s) { return s.sdl; });
  const agent::UniverseArgs universe = CallUniverse(MarketID(), args, doc);
  // The universe is resolved before the document is checked, so universe errors are reported
  // first.
  TAMOR_ASSIGN(agent::ResolvedUniverse resolved, agent::ResolveUniverse(universe));
  TAMOR_ASSIGN(Json checked, ensureSDL(doc));
  TAMOR_ASSIGN(backtest::SDLStrategyDef def, toSDLDef(checked, "SDL 入场信号未绑定，无法回测"));

  auto [timeframe, start, end] = ReadRunWindow(DecodeToolArgs(args));
  const SysSeconds now = WallNow();
  // Missing dates default to two years before today and today, both in local time.
  if (start.empty()) start = TwoYearsBefore(now);
  if (end.empty()) end = LocalDate(now);
  const int64_t market = MarketID();

  Json summary;
  if (LocalRoad()) {
    // The symbols come from the call's universe, while mode, count, filter and summary come from
    // the resolved one. Capital, costs, position size and next-open fills are fixed, and precision
    // equals the bar period.
    BatchRequest req{.symbols = universe.symbols,
                     .symbol_mode = resolved.symbol_mode,
                     .random_count = resolved.random_count,
                     .market_id = market,
                     .filter_query = resolved.filter_query,
                     .start_date = start,
                     .end_date = end,
                     .granularity = timeframe,
                     .precision = timeframe,
                     .initial_capital = 100000,
                     .commission = 0.0003,
                     .slippage = 0,
                     .position_size = 1,
                     .sdl_strategy = def,
                     .fill_rules = {.skip_limit_up_open = false, .buy_timing = "next_open", .sell_timing = "next_open"},
                     .summary = resolved.summary};
    TAMOR_ASSIGN(std::string id, engine_.SubmitBatchBacktest(req));
    TAMOR_ASSIGN(BatchJobStatus st, waitBatch(ctx, id));
    summary = compactBatch(st);
  } else {
    // The service's batch request without the local-only market filter and fill rules.
    OJson body = OJson::object();
    body["symbols"] = universe.symbols;
    body["symbol_mode"] = resolved.symbol_mode;
    body["random_count"] = resolved.random_count;
    body["market_id"] = market;
    body["filter_query"] = resolved.filter_query;
    body["start_date"] = start;
    body["end_date"] = end;
    body["granularity"] = timeframe;
    body["precision"] = timeframe;
    body["sdl_strategy"] = ToJson(def);
    body["initial_capital"] = 100000;
    body["commission"] = 0.0003;
    body["slippage"] = 0;
    body["position_size"] = 1;
    body["summary"] = resolved.summary;
    TAMOR_ASSIGN(std::string reply, remoteJSON(ctx, "POST", kRouteBatch, &body));
    TAMOR_ASSIGN(RemoteEnvelope e, DecodeRemoteEnvelope(reply));
    const std::string id = ArgText(e.data, "job_id");
    // A failed code or a missing job_id fails; the fallback is used when the service gives no
    // message.
    if (e.code != 0 || id.empty()) return Fail(RemoteRefusal(e, "batch backtest not accepted: no job_id in reply"));
    TAMOR_ASSIGN(Json data, waitRemoteJob(ctx, JobRoute(kRouteBatch, id)));
    summary = compactRemoteBatch(data);
  }
  // A backtest summary is stored as last_backtest even when its job is still running.
  AddHint(summary, kBacktestHint, true);
  summary["start_date"] = start;
  summary["end_date"] = end;
  summary["timeframe"] = timeframe;
  WithScratch([&](agentScratch& s) { s.last_backtest = summary; });
  return summary;
}

Result<std::string> agentRuntime::backtest(const ToolContext& ctx, std::string_view args) {
  // Uses the scratch document, since no document is given.
  TAMOR_ASSIGN(Json summary, runBacktest(ctx, args, std::nullopt));
  return agent::CompactJSON(summary, kCutSDL);
}

// ---- Screening ------------------------------------------------------------------------------------

Result<std::string> agentRuntime::screen(const ToolContext& ctx, std::string_view args) {
  const std::optional<Json> doc = WithScratch([](const agentScratch& s) { return s.sdl; });
  // Screening builds only a filter query from the universe; it does not resolve the universe.
  const std::string filter = agent::BuildSymbolFilterQuery(CallUniverse(MarketID(), args, doc));
  TAMOR_ASSIGN(Json checked, ensureSDL(doc));
  TAMOR_ASSIGN(backtest::SDLStrategyDef def, toSDLDef(checked, "SDL 入场信号未绑定，无法筛选"));
  // Unlike the backtest, empty start and end dates are passed on as they are.
  auto [timeframe, start, end] = ReadRunWindow(DecodeToolArgs(args));
  const int64_t market = MarketID();

  Json result;
  if (LocalRoad()) {
    ScreeningRequest req{.market_id = market,
                         .filter_query = filter,
                         .start_date = start,
                         .end_date = end,
                         .timeframe = timeframe,
                         .sdl_strategy = def};
    TAMOR_ASSIGN(std::string id, engine_.SubmitScreening(req));
    const AgentJobWait& w = seams_.wait;
    const auto deadline = WaitNow(w) + w.limit;
    // The running stub stays as the result when the deadline passes first, so the caller gets the
    // job id and a hint.
    result = Json{{"job_id", id}, {"status", kJobRunning}};
    // A plain while loop, so a zero limit submits the job without polling it.
    while (WaitNow(w) < deadline) {
      TAMOR_ASSIGN(ScreeningJobStatus st, engine_.GetScreeningJob(id));
      if (Finished(st.status)) {
        result = compactScreen(st);
        break;
      }
      TAMOR_TRY(WaitPoll(w, ctx));
    }
  } else {
    OJson body = OJson::object();
    body["market_id"] = market;
    body["filter_query"] = filter;
    body["start_date"] = start;
    body["end_date"] = end;
    body["timeframe"] = timeframe;
    body["sdl_strategy"] = ToJson(def);
    TAMOR_ASSIGN(std::string reply, remoteJSON(ctx, "POST", kRouteScreening, &body));
    // The reply is read as far as it goes: a job id is all that matters here.
    auto e = DecodeRemoteEnvelope(reply);
    const std::string id = e ? ArgText(e->data, "job_id") : std::string();
    if (id.empty()) {
      // A reply that failed to decode fails with its decode error. A decoded envelope with a job
      // id goes on whatever its code.
      return Fail(e ? RemoteRefusal(*e, "screening not accepted: no job_id in reply") : e.error());
    }
    // Service data is kept as it came, not compacted.
    TAMOR_ASSIGN(result, waitRemoteJob(ctx, JobRoute(kRouteScreening, id)));
  }
  AddHint(result, kScreenHint, false);
  WithScratch([&](agentScratch& s) { s.last_screen = result; });
  return agent::CompactJSON(result, kCutSDL);
}

// ---- Job queries ----------------------------------------------------------------------------------

namespace {
// Surrounding whitespace is trimmed, and a blank id is an error.
Result<std::string> JobIdArg(std::string_view args) {
  std::string id(TrimSpace(ArgText(DecodeToolArgs(args), "job_id")));
  if (id.empty()) return Fail("job_id required");
  return id;
}
}  // namespace

// A single lookup with no waiting; the summary still replaces last_backtest.
Result<std::string> agentRuntime::getBacktestJob(const ToolContext& ctx, std::string_view args) {
  TAMOR_ASSIGN(std::string id, JobIdArg(args));
  Json summary;
  if (LocalRoad()) {
    TAMOR_ASSIGN(BatchJobStatus st, engine_.GetBatchBacktestJob(id));
    summary = compactBatch(st);
  } else {
    TAMOR_ASSIGN(Json data, getRemoteJob(ctx, JobRoute(kRouteBatch, id)));
    summary = compactRemoteBatch(data);
  }
  AddHint(summary, kBacktestHint, true);
  WithScratch([&](agentScratch& s) { s.last_backtest = summary; });
  return agent::CompactJSON(summary, kCutSDL);
}

// A single lookup, like getBacktestJob; its result replaces last_screen.
Result<std::string> agentRuntime::getScreeningJob(const ToolContext& ctx, std::string_view args) {
  TAMOR_ASSIGN(std::string id, JobIdArg(args));
  Json result;
  if (LocalRoad()) {
    TAMOR_ASSIGN(ScreeningJobStatus st, engine_.GetScreeningJob(id));
    result = compactScreen(st);
  } else {
    TAMOR_ASSIGN(result, getRemoteJob(ctx, JobRoute(kRouteScreening, id)));
  }
  AddHint(result, kScreenHint, false);
  WithScratch([&](agentScratch& s) { s.last_screen = result; });
  return agent::CompactJSON(result, kCutSDL);
}

// ---- Mining ---------------------------------------------------------------------------------------

Result<std::string> agentRuntime::mine(const ToolContext& ctx, std::string_view args) {
  // The scratch document is checked once before any variant runs.
  TAMOR_ASSIGN(Json doc, ensureSDL(WithScratch([](const agentScratch& s) { return s.sdl; })));
  const std::string call_args(args);
  // RunMineCtx calls this once per variant; each call runs a full backtest and returns its compact
  // summary.
  agent::MineOutcome out = agent::RunMineCtx(ctx, doc, [&](const Json& variant) -> Result<std::string> {
    // The variant becomes the document and is read back in one step, so a parallel call of
    // the turn cannot slip another document under this run.
    const std::optional<Json> current = WithScratch([&](agentScratch& s) {
      s.sdl = variant;
      return s.sdl;
    });
    // Passing current makes runBacktest use this variant rather than read the scratch again.
    TAMOR_ASSIGN(Json summary, runBacktest(ctx, call_args, current));
    return agent::CompactJSON(summary, kCutSDL);
  });
  // After mining, the scratch gets the outcome's document, replacing the last variant left there,
  // and the best summary when there is one.
  WithScratch([&](agentScratch& s) {
    s.sdl = out.doc;
    if (out.best) s.last_backtest = *out.best;
  });
  return std::move(out.ranking);
}

}  // namespace tamor::localengine
