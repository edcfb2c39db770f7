#include "engine/localengine/agent_tools.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/ai/agent/artifact.h"
#include "engine/ai/agent/sweep.h"
#include "engine/ai/agent/universe.h"
#include "engine/ai/sdl_check.h"
#include "engine/common/http_client.h"
#include "engine/common/strings.h"
#include "engine/localengine/engine.h"
#include "engine/remote/request.h"

namespace tamor::localengine {

namespace agent = ai::agent;

// ---- Scratch ------------------------------------------------------------------------------------

AgentToolScratch::AgentToolScratch(Json members)
    : members_(members.is_object() ? std::move(members) : Json::object()) {}

std::optional<Json> AgentToolScratch::Get(std::string_view key) const {
  std::lock_guard lk(mu_);
  auto it = members_.find(key);
  if (it == members_.end() || it->is_null()) return std::nullopt;
  return *it;
}

void AgentToolScratch::Set(std::string_view key, Json value) {
  std::lock_guard lk(mu_);
  members_[std::string(key)] = std::move(value);
}

Json AgentToolScratch::Members() const {
  std::lock_guard lk(mu_);
  return members_;
}

// ---- Roads ----------------------------------------------------------------------------------------

int64_t AgentMarket(const AgentToolEnv& env) { return env.market_id == 0 ? 1 : env.market_id; }

bool AgentLocalRoad(const AgentToolEnv& env) {
  return env.engine != nullptr && env.engine->MarketDB() != nullptr && AgentMarket(env) != 1;
}

Result<std::string> remoteJSON(const AgentToolEnv& env, const Context& ctx, std::string_view method,
                               std::string_view path, const Json* body) {
  std::string_view base = env.engine_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return Fail(std::string(kErrNoEngineURL));
  HttpRequest req;
  req.method = std::string(method);
  req.url = std::string(base) + std::string(path);
  if (body) {
    TAMOR_ASSIGN(req.body, DumpJsonStrict(*body));
  }
  req.headers.emplace_back("Content-Type", "application/json");
  if (env.engine) {
    if (std::string token = env.engine->AccountSessionToken(ctx); !token.empty()) {
      req.headers.emplace_back("Authorization", "Bearer " + token);
    }
  }
  req.max_body_bytes = kMaxRemoteReplyBytes;
  TAMOR_ASSIGN(HttpResponse res, Do(ctx, req));
  return std::move(res.body);
}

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

Json ToolArgs(std::string_view text) {
  auto parsed = ParseJson(text);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

std::string ToolText(const Json& args, std::string_view key) {
  const Json* v = FindKey(args, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

Error RemoteRefusal(const RemoteEnvelope& e, std::string_view fallback) {
  return Error(e.message.empty() ? std::string(fallback) : e.message);
}

namespace {

constexpr std::string_view kRouteBatch = "/api/v2/batch-backtest";
constexpr std::string_view kRouteScreening = "/api/v2/screening";

bool Finished(std::string_view status) { return status == kJobDone || status == kJobFailed; }

std::chrono::steady_clock::time_point WaitNow(const AgentJobWait& w) {
  return w.now ? w.now() : std::chrono::steady_clock::now();
}

// Waits one poll interval; the turn's end fails the wait with its error.
Status WaitPoll(const AgentJobWait& w, const Context& ctx) {
  const bool full = w.sleep ? w.sleep(ctx, w.every) : ctx.SleepFor(w.every);
  if (full && !ctx.Done()) return Ok();
  if (auto err = ctx.Err()) return Fail(*err);
  return Fail(std::string(kErrCancelled));
}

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
  const sys_days d = back.ok() ? sys_days(back) : sys_days(back.year() / back.month() / last) + days(1);
  return UTCDateKey(SysSeconds(d));
}

SysSeconds WallNow(const AgentToolEnv& env) { return env.clock ? env.clock() : NowSeconds(); }

}  // namespace

// ---- Waits --------------------------------------------------------------------------------------

Result<BatchJobStatus> waitBatch(const AgentToolEnv& env, const ToolContext& ctx, std::string_view id) {
  const auto deadline = WaitNow(env.wait) + env.wait.limit;
  std::optional<BatchJobStatus> last;
  do {
    TAMOR_ASSIGN(BatchJobStatus snap, env.engine->GetBatchBacktestJob(id));
    if (Finished(snap.status)) return snap;
    agent::ReportProgress(ctx, Json{{"kind", "job"}, {"progress", snap.progress}, {"message", snap.message}});
    last = std::move(snap);
    TAMOR_TRY(WaitPoll(env.wait, ctx));
  } while (WaitNow(env.wait) < deadline);
  return *last;
}

Result<Json> getRemoteJob(const AgentToolEnv& env, const Context& ctx, std::string_view route) {
  TAMOR_ASSIGN(std::string body, remoteJSON(env, ctx, "GET", route, nullptr));
  TAMOR_ASSIGN(RemoteEnvelope e, DecodeRemoteEnvelope(body));
  if (e.code != 0) return Fail(RemoteRefusal(e, fmt::format("code {}", e.code)));
  return std::move(e.data);
}

Result<Json> waitRemoteJob(const AgentToolEnv& env, const ToolContext& ctx, std::string_view route) {
  const auto deadline = WaitNow(env.wait) + env.wait.limit;
  Json last = Json::object();
  do {
    TAMOR_ASSIGN(std::string body, remoteJSON(env, ctx, "GET", route, nullptr));
    TAMOR_ASSIGN(RemoteEnvelope e, DecodeRemoteEnvelope(body));
    if (e.code != 0) return Fail(RemoteRefusal(e, fmt::format("code {}", e.code)));
    if (Finished(ToolText(e.data, "status"))) return std::move(e.data);
    const Json* progress = FindKey(e.data, "progress");
    const Json* message = FindKey(e.data, "message");
    agent::ReportProgress(ctx, Json{{"kind", "job"},
                                    {"progress", progress ? *progress : Json(0)},
                                    {"message", message ? *message : Json("")}});
    last = std::move(e.data);
    TAMOR_TRY(WaitPoll(env.wait, ctx));
  } while (WaitNow(env.wait) < deadline);
  return last;
}

// ---- Summaries ----------------------------------------------------------------------------------

namespace {
constexpr double kHistEdges[] = {-20, -10, -5, 0, 5, 10, 20};
constexpr size_t kHistBuckets = std::size(kHistEdges) + 1;
constexpr size_t kSummaryRows = 5;
constexpr size_t kSummaryHits = 20;
}  // namespace

Json returnHist(const BatchResult& r) {
  size_t counts[kHistBuckets] = {};
  for (const SymbolResult& row : r.results) {
    if (!row.error.empty() || row.trade_count <= 0) continue;
    size_t i = 0;
    for (double edge : kHistEdges) i += edge <= row.total_return_pct ? 1 : 0;
    ++counts[i];
  }
  Json out = Json::array();
  for (size_t i = 0; i < kHistBuckets; ++i) {
    Json b{{"n", counts[i]}};
    if (i > 0) b["lo"] = kHistEdges[i - 1];
    if (i < kHistBuckets - 1) b["hi"] = kHistEdges[i];
    out.push_back(std::move(b));
  }
  return out;
}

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

  size_t ok = 0, winners = 0, traded = 0, sharpe_n = 0;
  double max_dd = 0, sharpe_sum = 0;
  const SymbolResult* best = nullptr;
  for (const SymbolResult& row : r.results) {
    if (!row.error.empty()) continue;
    ++ok;
    if (row.total_return_pct > 0) ++winners;
    if (!best || row.total_return_pct > best->total_return_pct) best = &row;
    max_dd = std::max(max_dd, std::fabs(row.max_drawdown_pct));
    if (row.trade_count > 0) {
      ++traded;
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
    out["best_symbol"] = r.best_symbol;
  }
  out["max_drawdown_pct"] = Round(max_dd, 2);
  out["traded_count"] = traded;
  if (sharpe_n > 0) out["sharpe"] = Round(sharpe_sum / static_cast<double>(sharpe_n), 2);
  out["return_hist"] = returnHist(r);

  Json rows = Json::array();
  for (size_t i = 0; i < r.results.size() && i < kSummaryRows; ++i) {
    const SymbolResult& row = r.results[i];
    rows.push_back(Json{{"symbol", row.symbol},
                        {"total_return_pct", Round(row.total_return_pct, 2)},
                        {"max_drawdown_pct", Round(row.max_drawdown_pct, 2)},
                        {"sharpe", Round(row.sharpe_ratio, 2)},
                        {"trade_count", row.trade_count}});
  }
  out["results"] = std::move(rows);

  if (r.reality_check && r.reality_check->is_object()) {
    const Json& rc = *r.reality_check;
    auto num = [&](std::string_view key) -> std::optional<double> {
      const Json* v = FindKey(rc, key);
      if (!v || !v->is_number()) return std::nullopt;
      return v->get<double>();
    };
    Json card{{"grade", ToolText(rc, "grade")}, {"desc", ToolText(rc, "grade_desc")},
              {"binomial_p", Round(num("binomial_p").value_or(0), 4)}, {"ret_p", Round(num("ret_p").value_or(0), 4)}};
    if (auto sp = num("sharpe_p")) card["sharpe_p"] = Round(*sp, 4);
    out["reality_check"] = std::move(card);
  }
  return out;
}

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

Result<Json> ensureSDL(const AgentToolEnv& env, const std::optional<Json>& doc) {
  if (!doc || doc->is_null()) return Fail("no SDL; translate first");
  Json checked = *doc;
  ai::SDLProblem p = ai::CheckSDL(checked);
  if (!p.ok) return Fail("SDL 无法回测：" + p.problem);
  if (env.scratch && checked != *doc) {
    env.scratch->With([&](Json& m) {
      auto it = m.find("sdl");
      if (it != m.end() && *it == *doc) *it = checked;
    });
  }
  return checked;
}

Result<backtest::SDLStrategyDef> toSDLDef(const Json& doc, std::string_view unbound) {
  backtest::SDLStrategyDef def;
  TAMOR_TRY(FromJson(doc, def));
  if (def.signals.entry.trigger_id.empty()) return Fail(std::string(unbound));
  return def;
}

// ---- Backtest -------------------------------------------------------------------------------------

namespace {

std::optional<Json> ScratchDoc(const AgentToolEnv& env) {
  return env.scratch ? env.scratch->Get("sdl") : std::nullopt;
}

void ScratchSet(const AgentToolEnv& env, std::string_view key, const Json& value) {
  if (env.scratch) env.scratch->Set(key, value);
}

// The universe of a call: its arguments, the document's own range, the market.
agent::UniverseArgs CallUniverse(const AgentToolEnv& env, std::string_view args, const std::optional<Json>& doc) {
  const agent::UniverseArgs parsed = agent::ParseUniverseArgsText(args);
  return agent::MergeSDLUniverse(doc.value_or(Json()), parsed).ForMarket(AgentMarket(env));
}

Result<Json> RemoteBacktest(const AgentToolEnv& env, const ToolContext& ctx, const Json& body) {
  TAMOR_ASSIGN(std::string reply, remoteJSON(env, ctx, "POST", kRouteBatch, &body));
  TAMOR_ASSIGN(RemoteEnvelope e, DecodeRemoteEnvelope(reply));
  const std::string id = ToolText(e.data, "job_id");
  if (e.code != 0 || id.empty()) return Fail(RemoteRefusal(e, "batch backtest not accepted: no job_id in reply"));
  TAMOR_ASSIGN(Json data, waitRemoteJob(env, ctx, std::string(kRouteBatch) + "/" + PathEscape(id)));
  return compactRemoteBatch(data);
}

// The hint to ask again for a job that has not finished. A backtest summary without a status
// gets none; screening data without one does (the service's data is passed on as it came).
void AddHint(Json& summary, std::string_view hint, bool needs_status) {
  const Json* st = FindKey(summary, "status");
  if (!st && needs_status) return;
  if (!Finished(st && st->is_string() ? st->get_ref<const std::string&>() : "")) summary["hint"] = hint;
}

}  // namespace

Result<Json> runBacktest(const AgentToolEnv& env, const ToolContext& ctx, std::string_view args,
                         const std::optional<Json>& given) {
  const std::optional<Json> doc = given ? given : ScratchDoc(env);
  const agent::UniverseArgs universe = CallUniverse(env, args, doc);
  TAMOR_ASSIGN(agent::ResolvedUniverse resolved, agent::ResolveUniverse(universe));
  TAMOR_ASSIGN(Json checked, ensureSDL(env, doc));
  TAMOR_ASSIGN(backtest::SDLStrategyDef def, toSDLDef(checked, "SDL 入场信号未绑定，无法回测"));

  const Json call = ToolArgs(args);
  std::string timeframe = ToolText(call, "timeframe");
  std::string start = ToolText(call, "start_date");
  std::string end = ToolText(call, "end_date");
  if (timeframe.empty()) timeframe = "1d";
  const SysSeconds now = WallNow(env);
  if (start.empty()) start = TwoYearsBefore(now);
  if (end.empty()) end = LocalDate(now);
  const int64_t market = AgentMarket(env);

  Json summary;
  if (AgentLocalRoad(env)) {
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
    TAMOR_ASSIGN(std::string id, env.engine->SubmitBatchBacktest(req));
    TAMOR_ASSIGN(BatchJobStatus st, waitBatch(env, ctx, id));
    summary = compactBatch(st);
  } else {
    // The service's batch request without the local-only market filter and fill rules.
    Json body{{"symbols", universe.symbols},
              {"symbol_mode", resolved.symbol_mode},
              {"random_count", resolved.random_count},
              {"market_id", market},
              {"filter_query", resolved.filter_query},
              {"start_date", start},
              {"end_date", end},
              {"granularity", timeframe},
              {"precision", timeframe},
              {"sdl_strategy", Json(ToJson(def))},
              {"initial_capital", 100000},
              {"commission", 0.0003},
              {"slippage", 0},
              {"position_size", 1},
              {"summary", resolved.summary}};
    TAMOR_ASSIGN(summary, RemoteBacktest(env, ctx, body));
  }
  AddHint(summary, kBacktestHint, true);
  summary["start_date"] = start;
  summary["end_date"] = end;
  summary["timeframe"] = timeframe;
  ScratchSet(env, "last_backtest", summary);
  return summary;
}

Result<std::string> backtest(const AgentToolEnv& env, const ToolContext& ctx, std::string_view args) {
  TAMOR_ASSIGN(Json summary, runBacktest(env, ctx, args, std::nullopt));
  return agent::CompactJSON(summary, kJobToolCut);
}

// ---- Screening ------------------------------------------------------------------------------------

Result<std::string> screen(const AgentToolEnv& env, const ToolContext& ctx, std::string_view args) {
  const std::optional<Json> doc = ScratchDoc(env);
  const std::string filter = agent::BuildSymbolFilterQuery(CallUniverse(env, args, doc));
  TAMOR_ASSIGN(Json checked, ensureSDL(env, doc));
  TAMOR_ASSIGN(backtest::SDLStrategyDef def, toSDLDef(checked, "SDL 入场信号未绑定，无法筛选"));
  const Json call = ToolArgs(args);
  std::string timeframe = ToolText(call, "timeframe");
  if (timeframe.empty()) timeframe = "1d";
  const std::string start = ToolText(call, "start_date");
  const std::string end = ToolText(call, "end_date");
  const int64_t market = AgentMarket(env);

  Json result;
  if (AgentLocalRoad(env)) {
    ScreeningRequest req{.market_id = market,
                         .filter_query = filter,
                         .start_date = start,
                         .end_date = end,
                         .timeframe = timeframe,
                         .sdl_strategy = def};
    TAMOR_ASSIGN(std::string id, env.engine->SubmitScreening(req));
    const auto deadline = WaitNow(env.wait) + env.wait.limit;
    result = Json{{"job_id", id}, {"status", kJobRunning}};
    while (WaitNow(env.wait) < deadline) {
      TAMOR_ASSIGN(ScreeningJobStatus st, env.engine->GetScreeningJob(id));
      if (Finished(st.status)) {
        result = compactScreen(st);
        break;
      }
      TAMOR_TRY(WaitPoll(env.wait, ctx));
    }
  } else {
    Json body{{"market_id", market},   {"filter_query", filter}, {"start_date", start},
              {"end_date", end},       {"timeframe", timeframe}, {"sdl_strategy", Json(ToJson(def))}};
    TAMOR_ASSIGN(std::string reply, remoteJSON(env, ctx, "POST", kRouteScreening, &body));
    // The reply is read as far as it goes: a job id is all that matters here.
    auto e = DecodeRemoteEnvelope(reply);
    const std::string id = e ? ToolText(e->data, "job_id") : std::string();
    if (id.empty()) {
      return Fail(e ? RemoteRefusal(*e, "screening not accepted: no job_id in reply") : e.error());
    }
    TAMOR_ASSIGN(result, waitRemoteJob(env, ctx, std::string(kRouteScreening) + "/" + PathEscape(id)));
  }
  AddHint(result, kScreenHint, false);
  ScratchSet(env, "last_screen", result);
  return agent::CompactJSON(result, kJobToolCut);
}

// ---- Job queries ----------------------------------------------------------------------------------

namespace {
Result<std::string> JobIdArg(std::string_view args) {
  std::string id(TrimSpace(ToolText(ToolArgs(args), "job_id")));
  if (id.empty()) return Fail("job_id required");
  return id;
}
}  // namespace

Result<std::string> getBacktestJob(const AgentToolEnv& env, const ToolContext& ctx, std::string_view args) {
  TAMOR_ASSIGN(std::string id, JobIdArg(args));
  Json summary;
  if (AgentLocalRoad(env)) {
    TAMOR_ASSIGN(BatchJobStatus st, env.engine->GetBatchBacktestJob(id));
    summary = compactBatch(st);
  } else {
    TAMOR_ASSIGN(Json data, getRemoteJob(env, ctx, std::string(kRouteBatch) + "/" + PathEscape(id)));
    summary = compactRemoteBatch(data);
  }
  AddHint(summary, kBacktestHint, true);
  ScratchSet(env, "last_backtest", summary);
  return agent::CompactJSON(summary, kJobToolCut);
}

Result<std::string> getScreeningJob(const AgentToolEnv& env, const ToolContext& ctx, std::string_view args) {
  TAMOR_ASSIGN(std::string id, JobIdArg(args));
  Json result;
  if (AgentLocalRoad(env)) {
    TAMOR_ASSIGN(ScreeningJobStatus st, env.engine->GetScreeningJob(id));
    result = compactScreen(st);
  } else {
    TAMOR_ASSIGN(result, getRemoteJob(env, ctx, std::string(kRouteScreening) + "/" + PathEscape(id)));
  }
  AddHint(result, kScreenHint, false);
  ScratchSet(env, "last_screen", result);
  return agent::CompactJSON(result, kJobToolCut);
}

// ---- Mining ---------------------------------------------------------------------------------------

Result<std::string> mine(const AgentToolEnv& env, const ToolContext& ctx, std::string_view args) {
  TAMOR_ASSIGN(Json doc, ensureSDL(env, ScratchDoc(env)));
  const std::string call_args(args);
  agent::MineOutcome out = agent::RunMineCtx(ctx, doc, [&](const Json& variant) -> Result<std::string> {
    // The variant becomes the document and is read back in one step, so a parallel call of
    // the turn cannot slip another document under this run.
    std::optional<Json> current = variant;
    if (env.scratch) {
      current = env.scratch->With([&](Json& m) {
        m["sdl"] = variant;
        return std::optional<Json>(m["sdl"]);
      });
    }
    TAMOR_ASSIGN(Json summary, runBacktest(env, ctx, call_args, current));
    return agent::CompactJSON(summary, kJobToolCut);
  });
  if (env.scratch) {
    env.scratch->With([&](Json& m) {
      m["sdl"] = out.doc;
      if (out.best) m["last_backtest"] = *out.best;
    });
  }
  return std::move(out.ranking);
}

}  // namespace tamor::localengine
