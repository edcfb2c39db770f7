/*
 * Runs a visual backtest as a background job and turns the finished report into the result the
 * chart draws from. SubmitVisualBacktest checks the market database and the symbol, then launches
 * a job whose task builds the run with VisualRunRequest, runs the single-symbol engine while
 * reporting progress, and passes the report to MakeVisualResult. MakeVisualResult moves the
 * per-bar and per-fill records out of the report into records with text times, passing every
 * number through SanitizeF. The JSON writers give each result type a fixed key order, and each
 * reader decodes into a temporary before writing its output.
 */
#include "engine/localengine/visual.h"

#include <utility>

#include "engine/common/timeutil.h"
#include "engine/localengine/engine.h"

namespace tamor::localengine {
namespace {

using backtest::SanitizeF;

// Bar and fill times are written in UTC as "YYYY-MM-DD hh:mm:ss", with no zone suffix.
std::string VisualTime(SysSeconds t) { return FormatInZone(t, TimeZone::UTC(), "%Y-%m-%d %H:%M:%S"); }

template <class T>
OJson ListJson(const std::vector<T>& items) {
  OJson a = OJson::array();
  for (const auto& item : items) a.push_back(ToJson(item));
  return a;
}

}  // namespace

OJson ToJson(const VisualBarDetail& b) {
  OJson j = OJson::object();
  j["time"] = b.time;
  j["open"] = b.open;
  j["high"] = b.high;
  j["low"] = b.low;
  j["close"] = b.close;
  j["volume"] = b.volume;
  OJson values = OJson::object();
  // The indicator map becomes a nested object, filled in the map's sorted name order.
  for (const auto& [name, v] : b.indicator_values) values[name] = v;
  j["indicator_values"] = std::move(values);
  j["entry_signal"] = b.entry_signal;
  j["exit_signal"] = b.exit_signal;
  j["in_position"] = b.in_position;
  j["portfolio_value"] = b.portfolio_value;
  return j;
}

OJson ToJson(const VisualSignalEvent& s) {
  OJson j = OJson::object();
  j["time"] = s.time;
  j["type"] = s.type;
  j["price"] = s.price;
  j["raw_price"] = s.raw_price;
  j["adj_factor"] = s.adj_factor;
  j["shares"] = s.shares;
  j["raw_shares"] = s.raw_shares;
  // These three go through PutOmitEmpty, unlike the fields above, which are always written.
  PutOmitEmpty(j, "pnl", s.pnl);
  PutOmitEmpty(j, "pnl_pct", s.pnl_pct);
  PutOmitEmpty(j, "reason", s.reason);
  return j;
}

OJson ToJson(const VisualBacktestResult& r) {
  OJson j = OJson::object();
  j["report"] = backtest::ToJson(r.report);
  j["bars"] = ListJson(r.bars);
  j["signals"] = ListJson(r.signals);
  return j;
}

// Decodes into a local and assigns to out only after the reader reports success, so a failed read
// leaves the caller's value untouched; the other two readers follow the same pattern.
Status FromJson(const Json& j, VisualBarDetail& out) {
  VisualBarDetail b;
  ObjectReader r(j, "VisualBarDetail");
  r("time", b.time)("open", b.open)("high", b.high)("low", b.low)("close", b.close)("volume", b.volume)(
      "indicator_values", b.indicator_values)("entry_signal", b.entry_signal)("exit_signal", b.exit_signal)(
      "in_position", b.in_position)("portfolio_value", b.portfolio_value);
  TAMOR_TRY(r.status());
  out = std::move(b);
  return Ok();
}

Status FromJson(const Json& j, VisualSignalEvent& out) {
  VisualSignalEvent s;
  ObjectReader r(j, "VisualSignalEvent");
  r("time", s.time)("type", s.type)("price", s.price)("raw_price", s.raw_price)("adj_factor", s.adj_factor)(
      "shares", s.shares)("raw_shares", s.raw_shares)("pnl", s.pnl)("pnl_pct", s.pnl_pct)("reason", s.reason);
  TAMOR_TRY(r.status());
  out = std::move(s);
  return Ok();
}

Status FromJson(const Json& j, VisualBacktestResult& out) {
  VisualBacktestResult v;
  ObjectReader r(j, "VisualBacktestResult");
  r("report", v.report)("bars", v.bars)("signals", v.signals);
  TAMOR_TRY(r.status());
  out = std::move(v);
  return Ok();
}

// "visual_result" is added only once the job holds a result, so a pending or failed job has only
// the common head fields.
OJson ToJson(const JobStatus<VisualBacktestResult>& s) {
  OJson j = StatusHead(s);
  if (s.result) j["visual_result"] = ToJson(*s.result);
  return j;
}

// Only the symbol is checked here; dates, capital and the strategy reach the run as given.
Status ValidateVisualRequest(const VisualRequest& req) {
  if (req.symbol.empty()) return Fail("symbol is required");
  return Ok();
}

backtest::SDLRunRequest VisualRunRequest(const VisualRequest& req) {
  // With both empty the run is 1d/1d; precision "1h" with no granularity gives 1h/1h, since
  // granularity falls back to the resolved precision.
  const std::string precision = req.precision.empty() ? "1d" : req.precision;
  return backtest::SDLRunRequest{
      .market_id = req.market_id,
      .symbol = req.symbol,
      .start_date = req.start_date,
      .end_date = req.end_date,
      .granularity = req.granularity.empty() ? precision : req.granularity,
      .precision = precision,
      .initial_capital = req.initial_capital,
      .commission = req.commission,
      .slippage = req.slippage,
      .fill_rules = req.fill_rules,
      .sdl_strategy = req.sdl_strategy,
      .include_visuals = true,
  };
}

std::vector<VisualBarDetail> ConvertVisualBars(const std::vector<backtest::VisualBar>& bars) {
  std::vector<VisualBarDetail> out;
  out.reserve(bars.size());
  for (const auto& v : bars) {
    VisualBarDetail d{
        .time = VisualTime(v.bar.time),
        .open = SanitizeF(v.bar.open),
        .high = SanitizeF(v.bar.high),
        .low = SanitizeF(v.bar.low),
        .close = SanitizeF(v.bar.close),
        .volume = SanitizeF(v.bar.volume),
        .indicator_values = v.indicator_values,
        .entry_signal = v.entry_signal,
        .exit_signal = v.exit_signal,
        .in_position = v.in_position,
        .portfolio_value = SanitizeF(v.portfolio_value),
    };
    // The map is copied whole first, then each value is cleaned in place.
    for (auto& [name, value] : d.indicator_values) value = SanitizeF(value);
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<VisualSignalEvent> ConvertVisualSignals(const std::vector<backtest::VisualSignal>& signals) {
  std::vector<VisualSignalEvent> out;
  out.reserve(signals.size());
  for (const auto& s : signals) {
    out.push_back(VisualSignalEvent{
        .time = VisualTime(s.time),
        .type = s.type,
        .price = SanitizeF(s.price),
        .raw_price = SanitizeF(s.raw_price),
        .adj_factor = SanitizeF(s.adj_factor),
        .shares = SanitizeF(s.shares),
        .raw_shares = SanitizeF(s.raw_shares),
        .pnl = SanitizeF(s.pnl),
        .pnl_pct = SanitizeF(s.pnl_pct),
        .reason = s.reason,
    });
  }
  return out;
}

void SanitizeReportSlices(backtest::Report& report) {
  for (auto& t : report.trades) {
    // Pointers to the five fields let one loop clean them without repeating the call for each.
    for (double* f : {&t.entry_price, &t.exit_price, &t.shares, &t.pnl, &t.pnl_pct}) *f = SanitizeF(*f);
  }
  for (auto& p : report.equity_curve) p.equity = SanitizeF(p.equity);
}

VisualBacktestResult MakeVisualResult(backtest::Report report) {
  VisualBacktestResult out;
  out.bars = ConvertVisualBars(report.visual_bars);
  out.signals = ConvertVisualSignals(report.visual_signals);
  // Emptied after conversion so the result holds these records only once, in bars and signals, and
  // the report is encoded without them.
  report.visual_bars = {};
  report.visual_signals = {};
  SanitizeReportSlices(report);
  out.report = std::move(report);
  return out;
}

Result<std::string> Engine::SubmitVisualBacktest(const VisualRequest& req) {
  // Both checks fail before Launch is reached, so a missing market database or an empty symbol is
  // returned to the caller and no job is created.
  TAMOR_TRY(RequireMarketDB());
  TAMOR_TRY(ValidateVisualRequest(req));
  return Launch<VisualBacktestResult>(
      visual_store_, options_.job_timeouts.visual, kJobPending,
      [this, req](Job<VisualBacktestResult>& job) { RunVisualJob(job, req); });
}

void Engine::RunVisualJob(Job<VisualBacktestResult>& job, const VisualRequest& req) {
  // When BeginJob returns false the task stops at once, without running the engine or ending the
  // job here.
  if (!BeginJob(job)) return;
  backtest::SDLRunRequest run = VisualRunRequest(req);
  const backtest::SDLEngine engine(*market_db_);
  auto report = engine.Run(job.ctx, run, [&job](std::string_view message, double fraction) {
    // The run's fraction is scaled into 0 to 0.9: halfway through the run, 0.5, shows as 0.45, so
    // the run alone never reports more than 0.9.
    SetJobProgress(job, 0.9 * fraction, message);
  });
  // A failed run ends the job with the run's own error, and no conversion happens.
  if (!report) return EndVisualJob<VisualBacktestResult>(job, std::unexpected(report.error()));
  // Converted outside the job's lock: a long run's records take a while.
  EndVisualJob(job, ShareOutcome(Result<VisualBacktestResult>(MakeVisualResult(std::move(*report)))));
}

}  // namespace tamor::localengine
