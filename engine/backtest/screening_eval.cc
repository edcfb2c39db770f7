#include "engine/backtest/screening_eval.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <utility>

#include "engine/data/records.h"

namespace tamor::backtest {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Fewer tail bars than this cannot carry a decision.
constexpr size_t kMinTailBars = 5;
constexpr int64_t kDefaultWarmup = 60;
constexpr int64_t kMinWarmup = 120;
constexpr int64_t kMaxMinuteWarmup = 500;
// No store holds more bars of one symbol than this; keeps n + 1 and the windows in range.
constexpr int64_t kMaxScreeningBars = std::numeric_limits<int>::max() - 1;

// The repository's ranges include their end; a range "up to" a bound stops one second short.
SysSeconds Before(SysSeconds t) { return t - seconds(1); }

// Keeps the last n bars.
void TrimTailBars(std::vector<data::Bar>& bars, int64_t n) {
  const auto keep = static_cast<size_t>(std::max<int64_t>(n, 0));
  if (bars.size() > keep) bars.erase(bars.begin(), bars.end() - static_cast<ptrdiff_t>(keep));
}

// Whether a context has ended, answered without its lock. The symbols screened at once share
// the job's context, and taking its lock on every scan bar queued the workers behind each
// other. An end by cancel sets the flag through OnDone; a deadline is read once and compared.
class EndWatch {
 public:
  explicit EndWatch(const Context& ctx)
      : deadline_(ctx.Deadline()),
        ended_(std::make_shared<std::atomic<bool>>(false)),
        // The flag is shared: a callback already taken by the ending context may still run
        // after this watch is gone.
        registration_(ctx.OnDone([flag = ended_] { flag->store(true, std::memory_order_relaxed); })) {}

  bool Ended() const {
    return ended_->load(std::memory_order_relaxed) || (deadline_ && Context::Clock::now() >= *deadline_);
  }

 private:
  std::optional<Context::Clock::time_point> deadline_;
  std::shared_ptr<std::atomic<bool>> ended_;
  Context::Registration registration_;
};

ScreeningHitResult MakeHit(std::string_view symbol, std::string_view timeframe, const data::Bar& bar,
                           const SDLEvaluator& ev) {
  return ScreeningHitResult{.symbol = std::string(symbol),
                            .name = {},
                            .matched_date = FormatScreeningMatchedDate(timeframe, bar.time),
                            .indicator_values = ev.IndicatorSnapshot()};
}

// The latest bar up to the reference day, evaluated live and never committed.
std::optional<ScreeningHitResult> ScreenLastBar(const Context& ctx, data::BarRepository& repo, int64_t market_id,
                                                std::string_view symbol, const ScreenSymbolRequest& req) {
  auto ev = NewSDLEvaluator(req.sdl_strategy);
  if (!ev) return std::nullopt;
  const std::string_view tf = NormalizeTimeframe(req.timeframe);
  const int64_t count = ScreeningWarmupCount(req.warmup_days, tf, *ev);
  auto bars = LoadScreeningTailBars(ctx, repo, market_id, symbol, tf, count + 1, req.ref_time);
  if (!bars || bars->size() < kMinTailBars) return std::nullopt;

  for (size_t i = 0; i + 1 < bars->size(); ++i) ev->WarmupBar((*bars)[i]);
  const data::Bar& last = bars->back();
  const SDLSignalsFired fired = ev->EvalBar(last);
  if (!fired.entry || !Allow(req.market_trend_gate.get(), last.time)) return std::nullopt;
  return MakeHit(symbol, tf, last, *ev);
}

// The earliest bar of [start, reference day] on which the gated entry fires.
std::optional<ScreeningHitResult> ScreenAnyBar(const Context& ctx, data::BarRepository& repo, int64_t market_id,
                                               std::string_view symbol, const ScreenSymbolRequest& req) {
  auto ev = NewSDLEvaluator(req.sdl_strategy);
  if (!ev) return std::nullopt;
  const std::string_view tf = NormalizeTimeframe(req.timeframe);
  const int64_t n = ScreeningWarmupCount(req.warmup_days, tf, *ev);
  const EndWatch watch(ctx);
  auto bars = LoadScreeningWarmupAndScan(ctx, repo, market_id, symbol, tf, n, *req.start_time, req.ref_time);
  if (!bars || bars->scan.empty()) return std::nullopt;

  for (const data::Bar& b : bars->warmup) ev->WarmupBar(b);
  for (const data::Bar& b : bars->scan) {
    if (watch.Ended()) return std::nullopt;
    const SDLSignalsFired fired = ev->EvalBar(b);
    ev->DailyClose(b);
    if (fired.entry && Allow(req.market_trend_gate.get(), b.time)) return MakeHit(symbol, tf, b, *ev);
  }
  return std::nullopt;
}

}  // namespace

std::string_view NormalizeTimeframe(std::string_view timeframe) {
  switch (data::PrecisionKind(timeframe)) {
    case data::BarKind::kHourly:
      return "1h";
    case data::BarKind::kMinute:
      return "1m";
    case data::BarKind::kDaily:
      break;
  }
  return "1d";
}

std::string_view TimeframePrecision(std::string_view timeframe) { return NormalizeTimeframe(timeframe); }

SysSeconds DayStart(SysSeconds t) { return std::chrono::floor<days>(t); }
SysSeconds DayEndExclusive(SysSeconds t) { return DayStart(t) + days(1); }

std::optional<ScreeningHitResult> ScreenSymbol(const Context& ctx, data::BarRepository& repo, int64_t market_id,
                                               std::string_view symbol, std::string_view signal_mode,
                                               const ScreenSymbolRequest& req) {
  if (signal_mode == "any_bar" && req.start_time) return ScreenAnyBar(ctx, repo, market_id, symbol, req);
  return ScreenLastBar(ctx, repo, market_id, symbol, req);
}

Result<MarketTrendGatePtr> LoadScreeningMarketGate(const Context& ctx, data::BarRepository& repo,
                                                   const MarketTrendDef* def, int64_t market_id, SysSeconds ref_time,
                                                   std::optional<SysSeconds> start_time, std::string_view timeframe) {
  SysSeconds from = DayStart(ref_time);
  if (start_time && *start_time < from) from = DayStart(*start_time);
  return LoadMarketTrendGate(ctx, repo, def, market_id, from, DayEndExclusive(ref_time),
                             TimeframePrecision(timeframe));
}

int64_t ScreeningWarmupCount(int64_t requested, std::string_view timeframe, const SDLEvaluator& ev) {
  const bool minute = NormalizeTimeframe(timeframe) == "1m";
  int64_t count = requested <= 0 ? kDefaultWarmup : requested;
  count = std::max(count, kMinWarmup);
  if (minute) count = std::min(count, kMaxMinuteWarmup);
  const int64_t need = ev.WarmupNeeded();
  if (need > count && !minute) count = need;
  return std::min(count, kMaxScreeningBars);
}

Result<std::vector<data::Bar>> LoadScreeningTailBars(const Context& ctx, data::BarRepository& repo,
                                                     int64_t market_id, std::string_view symbol,
                                                     std::string_view timeframe, int64_t n, SysSeconds ref_time) {
  const std::string_view tf = NormalizeTimeframe(timeframe);
  n = std::clamp<int64_t>(n, 0, kMaxScreeningBars);
  const SysSeconds end = DayEndExclusive(ref_time);
  data::BarQuery q{.market_id = market_id, .symbol = std::string(symbol), .start = {}, .end = Before(end)};
  if (tf == "1h" || tf == "1m") {
    const bool hourly = tf == "1h";
    q.start = hourly ? end - hours(n + 24) : end - minutes(n + 60);
    auto bars = hourly ? repo.LoadHourlyBars(ctx, q) : repo.LoadMinuteBars(ctx, q);
    if (!bars) return bars;
    TrimTailBars(*bars, n);
    return bars;
  }
  // The warm-up load returns the latest n daily bars strictly before its start, so starting
  // at the next midnight ends the tail with the reference day's own bar whatever the time of
  // day of ref_time. Its end is not read.
  q.start = end;
  q.end = ref_time;
  return repo.LoadWarmupBars(ctx, q, static_cast<int>(n));
}

Result<ScreeningBars> LoadScreeningWarmupAndScan(const Context& ctx, data::BarRepository& repo, int64_t market_id,
                                                 std::string_view symbol, std::string_view timeframe, int64_t n,
                                                 SysSeconds start_time, SysSeconds ref_time) {
  const std::string_view tf = NormalizeTimeframe(timeframe);
  n = std::clamp<int64_t>(n, 0, kMaxScreeningBars);
  ScreeningBars out;
  data::BarQuery q{.market_id = market_id, .symbol = std::string(symbol), .start = {}, .end = {}};
  if (tf == "1h" || tf == "1m") {
    const bool hourly = tf == "1h";
    auto load = [&](const data::BarQuery& range) {
      return hourly ? repo.LoadHourlyBars(ctx, range) : repo.LoadMinuteBars(ctx, range);
    };
    q.start = hourly ? start_time - hours(n + 10) : start_time - minutes(n + 10);
    q.end = Before(start_time);
    TAMOR_ASSIGN(out.warmup, load(q));
    q.start = start_time;
    q.end = Before(DayEndExclusive(ref_time));
    TAMOR_ASSIGN(out.scan, load(q));
    return out;
  }
  q.start = start_time;
  q.end = ref_time;
  TAMOR_ASSIGN(out.warmup, repo.LoadWarmupBars(ctx, q, static_cast<int>(n)));
  TAMOR_ASSIGN(out.scan, repo.LoadDailyBars(ctx, q));
  return out;
}

std::string FormatScreeningMatchedDate(std::string_view timeframe, SysSeconds bar_time) {
  const std::string_view tf = NormalizeTimeframe(timeframe);
  const char* layout = (tf == "1h" || tf == "1m") ? "%Y-%m-%d %H:%M" : "%Y-%m-%d";
  return FormatInZone(bar_time, TimeZone::UTC(), layout);
}

}  // namespace tamor::backtest
