#include "engine/backtest/linear_engine.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <unordered_set>
#include <utility>

#include <sys/mman.h>

#include <fmt/format.h>

#include "engine/backtest/linear_addon.h"
#include "engine/backtest/market_trend.h"
#include "engine/backtest/position.h"
#include "engine/backtest/quality.h"
#include "engine/backtest/report.h"
#include "engine/backtest/sdl_evaluator.h"
#include "engine/common/worker_pool.h"

namespace tamor::backtest {
namespace {

constexpr char kNoSymbolData[] = "所有标的均无可用数据";
constexpr char kNoTradingDates[] = "无有效交易日期";
constexpr char kUniverseMismatch[] = "linear universe loaded for another run";

// "1h" hourly, "1m" minute, anything else daily.
data::BarKind TimeframeKind(std::string_view tf) {
  if (tf == "1h") return data::BarKind::kHourly;
  if (tf == "1m") return data::BarKind::kMinute;
  return data::BarKind::kDaily;
}

int64_t KindSeconds(data::BarKind k) {
  switch (k) {
    case data::BarKind::kHourly: return 3600;
    case data::BarKind::kMinute: return 60;
    case data::BarKind::kDaily: break;
  }
  return 86400;
}

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Length of one date key: a day at daily precision, a minute ("YYYY-MM-DDTHH:MM") otherwise.
int64_t DateKeySeconds(data::BarKind precision) { return precision == data::BarKind::kDaily ? 86400 : 60; }

LinearBar Compact(const data::BarPoint& b) {
  return {ToUnix(b.time), b.open, b.high, b.low, b.close, b.volume, b.amount, b.adj_factor};
}

// The bar as the evaluators read it; its factor is never marked missing.
data::BarPoint Point(const LinearBar& b) {
  data::BarPoint p;
  p.time = FromUnix(b.time);
  p.open = b.open;
  p.high = b.high;
  p.low = b.low;
  p.close = b.close;
  p.volume = b.volume;
  p.amount = b.amount;
  p.adj_factor = b.adj_factor;
  return p;
}

// The bar as the fill rules read it, with no market or symbol.
data::Bar Expand(const LinearBar& b) { return data::MakeBar(0, {}, Point(b)); }

}  // namespace

// The rows of a universe, in large blocks: a whole market's rows come to about a gigabyte, and
// the first touch of fresh memory costs a fault per page, most of a load's time with 4 KiB
// pages. Blocks of this size the kernel backs with 2 MiB pages when asked.
class LinearRowArena {
 public:
  LinearRowArena() = default;
  LinearRowArena(const LinearRowArena&) = delete;
  LinearRowArena& operator=(const LinearRowArena&) = delete;
  ~LinearRowArena() {
    for (const auto& [start, bytes] : blocks_) ::munmap(start, bytes);
  }

  // Room for n rows, not yet constructed. Safe to call from several threads.
  std::span<LinearBar> Allocate(size_t n) {
    if (n == 0) return {};
    std::lock_guard lk(mu_);
    if (n > left_) NewBlock(n);
    const std::span<LinearBar> out(next_, n);
    next_ += n;
    left_ -= n;
    return out;
  }

 private:
  static constexpr size_t kHugePage = size_t{2} << 20;
  static constexpr size_t kBlockBytes = size_t{32} << 20;

  void NewBlock(size_t n) {
    const size_t need = n * sizeof(LinearBar);
    const size_t bytes = std::max(kBlockBytes, (need + kHugePage - 1) / kHugePage * kHugePage);
    // Mapped with a huge page's slack, then trimmed to start on a huge page boundary.
    void* raw = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (at + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > at) ::munmap(raw, aligned - at);
    if (const size_t tail = at + bytes + kHugePage - (aligned + bytes); tail > 0) {
      ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    }
    void* start = reinterpret_cast<void*>(aligned);
    ::madvise(start, bytes, MADV_HUGEPAGE);  // a hint: without it the block is still usable
    blocks_.emplace_back(start, bytes);
    next_ = static_cast<LinearBar*>(start);
    left_ = bytes / sizeof(LinearBar);
  }

  std::mutex mu_;
  std::vector<std::pair<void*, size_t>> blocks_;
  LinearBar* next_ = nullptr;
  size_t left_ = 0;
};

namespace {

// The loaded columns as the rows the bar loop reads: a date reads the bars of all symbols side
// by side, so each bar is one short row rather than a value in each of nine columns.
std::span<LinearBar> CompactSorted(const data::BarSeries& in, LinearRowArena& arena) {
  const std::span<LinearBar> out = arena.Allocate(in.size());
  for (size_t i = 0; i < in.size(); ++i) std::construct_at(&out[i], Compact(in.At(i)));
  auto by_time = [](const LinearBar& a, const LinearBar& b) { return a.time < b.time; };
  if (!std::is_sorted(out.begin(), out.end(), by_time)) std::stable_sort(out.begin(), out.end(), by_time);
  return out;
}

// The traded bars with one bar per date key, the latest of each.
std::span<LinearBar> CompactTraded(const data::BarSeries& in, int64_t key_seconds, LinearRowArena& arena) {
  const std::span<LinearBar> bars = CompactSorted(in, arena);
  size_t keep = 0;
  for (size_t i = 0; i < bars.size(); ++i) {
    const bool same_key = keep > 0 && FloorDiv(bars[keep - 1].time, key_seconds) == FloorDiv(bars[i].time, key_seconds);
    if (same_key) {
      bars[keep - 1] = bars[i];
    } else {
      bars[keep++] = bars[i];
    }
  }
  return bars.first(keep);
}

// Series the loading workers fill and give back, so that a load reuses the columns of an
// earlier one instead of faulting in fresh pages.
class SeriesPool {
 public:
  data::BarSeries Take() {
    std::lock_guard lk(mu_);
    if (free_.empty()) return {};
    data::BarSeries s = std::move(free_.back());
    free_.pop_back();
    return s;
  }
  void Give(data::BarSeries s) {
    std::lock_guard lk(mu_);
    free_.push_back(std::move(s));
  }

 private:
  std::mutex mu_;
  std::vector<data::BarSeries> free_;
};

std::vector<int64_t> CollectDates(const std::vector<LinearSymbolBars>& symbols, int64_t key_seconds) {
  std::vector<int64_t> dates, keys, merged;
  for (const LinearSymbolBars& s : symbols) {
    keys.clear();
    for (const LinearBar& b : s.bars) keys.push_back(FloorDiv(b.time, key_seconds));
    merged.clear();
    std::set_union(dates.begin(), dates.end(), keys.begin(), keys.end(), std::back_inserter(merged));
    dates.swap(merged);
  }
  dates.shrink_to_fit();
  return dates;
}

void ReportProgress(const LinearProgressFn& progress, const std::string& message, double fraction) {
  if (progress) progress(message, fraction);
}

// The warm-up bars of one symbol for a run that needs `need` of them.
Status LoadWarmup(const Context& ctx, data::BarRepository& repo, data::BarKind granularity, data::BarQuery q,
                  int64_t need, data::BarSeries& out) {
  if (granularity == data::BarKind::kDaily) {
    return repo.LoadWarmupSeries(ctx, q, static_cast<int>(std::clamp<int64_t>(need, 0, std::numeric_limits<int>::max())),
                                 out);
  }
  const int64_t unit = KindSeconds(granularity);
  const SysSeconds start = q.start;
  q.start = start - std::chrono::seconds((need + 10) * unit);
  q.end = start - std::chrono::seconds(1);
  return repo.LoadSeries(ctx, granularity, q, out);
}

// One symbol's bars, each load straight into a series and from it into the rows; false when
// it has no traded bar (or they cannot be loaded). A warm-up or granularity load that fails
// leaves those rows empty.
bool LoadSymbol(const Context& ctx, data::BarRepository& repo, const LinearUniverse& u, const data::BarQuery& q,
                data::BarSeries& series, LinearSymbolBars& s) {
  s.symbol = q.symbol;
  if (LoadWarmup(ctx, repo, u.granularity, q, u.warmup_bars, series)) s.warmup = CompactSorted(series, *u.rows);
  if (!repo.LoadSeries(ctx, u.precision, q, series) || series.empty()) return false;
  s.bars = CompactTraded(series, DateKeySeconds(u.precision), *u.rows);
  if (u.granularity != u.precision) {
    if (repo.LoadSeries(ctx, u.granularity, q, series)) s.granularity_bars = CompactSorted(series, *u.rows);
  }
  return true;
}

// Workers that load symbols at once (the store's readers serve them side by side), and that
// build and run the symbols' evaluators.
constexpr int kWorkers = 8;

// Test use only: see UseSerialLinearSignalsForTesting.
std::atomic<bool> serial_signals_for_testing{false};

// Set by LinearSignalsOnThisThread.
thread_local bool signals_on_this_thread = false;

// Loads the symbols into u on a few workers; fails only when the context ends. The loading
// messages name every 20th configured symbol (and the last) that was loaded, in the
// configured order and on the calling thread: the workers mark what they have finished and
// the caller reports, between its own loads, every finished symbol up to the first one not
// yet finished.
Status LoadSymbols(const Context& ctx, data::BarRepository& repo, const LinearRunConfig& cfg, const DateRange& range,
                   const LinearProgressFn& progress, LinearUniverse& u) {
  const size_t n = cfg.symbols.size();
  std::unordered_set<std::string_view> seen;
  std::vector<size_t> todo;  // configured positions of the symbols to load, repeats dropped
  for (size_t i = 0; i < n; ++i) {
    if (seen.insert(cfg.symbols[i]).second) todo.push_back(i);
  }
  std::vector<LinearSymbolBars> loaded(todo.size());
  std::unique_ptr<std::atomic<uint8_t>[]> state(new std::atomic<uint8_t>[todo.size()]);  // 0 busy, 1 empty, 2 loaded
  for (size_t k = 0; k < todo.size(); ++k) state[k].store(0, std::memory_order_relaxed);
  size_t reported = 0;  // todo entries reported so far; only the calling thread touches it
  const auto report_finished = [&] {
    for (; reported < todo.size(); ++reported) {
      const uint8_t st = state[reported].load(std::memory_order_acquire);
      if (st == 0) break;
      const size_t index = todo[reported] + 1;
      if (st == 2 && (index % 20 == 0 || index == n)) {
        ReportProgress(progress, fmt::format("加载数据 {}/{}: {}", index, n, cfg.symbols[index - 1]),
                       0.02 + 0.4 * static_cast<double>(index) / static_cast<double>(n));
      }
    }
  };
  const std::thread::id caller = std::this_thread::get_id();
  SeriesPool spares;
  ForEachIndex(
      todo.size(), kWorkers, [&] { return ctx.Done(); },
      [&](size_t k) {
        const data::BarQuery q{.market_id = cfg.market_id, .symbol = cfg.symbols[todo[k]], .start = range.start,
                               .end = range.end};
        data::BarSeries series = spares.Take();
        const bool ok = LoadSymbol(ctx, repo, u, q, series, loaded[k]);
        spares.Give(std::move(series));
        if (!ok) loaded[k] = LinearSymbolBars{};
        state[k].store(ok ? 2 : 1, std::memory_order_release);
        if (std::this_thread::get_id() == caller) report_finished();
      });
  TAMOR_TRY(ctx.Check());
  report_finished();
  for (size_t k = 0; k < todo.size(); ++k) {
    if (state[k].load(std::memory_order_relaxed) == 2) u.symbols.push_back(std::move(loaded[k]));
  }
  std::sort(u.symbols.begin(), u.symbols.end(),
            [](const LinearSymbolBars& a, const LinearSymbolBars& b) { return a.symbol < b.symbol; });
  u.date_keys = CollectDates(u.symbols, DateKeySeconds(u.precision));
  return Ok();
}

std::shared_ptr<LinearUniverse> NewUniverse(const LinearRunConfig& cfg, int64_t warmup_bars) {
  auto u = std::make_shared<LinearUniverse>();
  u->market_id = cfg.market_id;
  u->configured_symbols = cfg.symbols;
  u->start_date = cfg.start_date;
  u->end_date = cfg.end_date;
  u->precision = TimeframeKind(cfg.precision);
  u->granularity = cfg.granularity.empty() ? u->precision : TimeframeKind(cfg.granularity);
  u->warmup_bars = warmup_bars;
  u->rows = std::make_shared<LinearRowArena>();
  return u;
}

void ReportLoadStart(const LinearProgressFn& progress, const LinearRunConfig& cfg) {
  ReportProgress(progress, fmt::format("开始加载 {} 个标的数据...", cfg.symbols.size()), 0.02);
}
void ReportLoadDone(const LinearProgressFn& progress, size_t loaded) {
  ReportProgress(progress, fmt::format("数据加载完成，共 {} 个有效标的", loaded), 0.42);
}

// A number of the position parameters, 0 when absent or not a number.
double ParamOrZero(const Json& params, const char* key) {
  if (!params.is_object()) return 0;
  auto it = params.find(key);
  return it != params.end() && it->is_number() ? it->get<double>() : 0;
}

enum SellReason : uint8_t { kNoSell = 0, kStopLoss, kTakeProfit, kSignalExit };

const char* SellReasonText(uint8_t r) {
  switch (r) {
    case kStopLoss: return "stop_loss";
    case kTakeProfit: return "take_profit";
    default: return "exit";
  }
}

// Sorts the ids, drops repeats and the ids whose order was cancelled since they were queued.
template <class Live>
void NormalizeQueue(std::vector<int32_t>& q, Live live) {
  std::sort(q.begin(), q.end());
  q.erase(std::unique(q.begin(), q.end()), q.end());
  std::erase_if(q, [&](int32_t id) { return !live(id); });
}

// One run over a loaded universe. All of its state lives here and dies with it.
class LinearSimulation {
 public:
  LinearSimulation(const LinearRunConfig& cfg, const DateRange& range, const LinearUniverse& u,
                   const MarketTrendGate* gate, const LinearProgressFn& progress)
      : cfg_(cfg),
        u_(u),
        start_(ToUnix(range.start)),
        gate_(gate),
        progress_(progress),
        sizing_(ReadLinearSizing(cfg.sdl_strategy.position.type, cfg.sdl_strategy.position.params)),
        commission_(std::max(cfg.commission, 0.0)),
        stop_pct_(ParamOrZero(cfg.sdl_strategy.position.params, "stop_loss_pct")),
        take_pct_(ParamOrZero(cfg.sdl_strategy.position.params, "take_profit_pct")),
        next_close_buys_(cfg.fill_rules.Normalized().buy_timing == kFillNextClose),
        serial_(serial_signals_for_testing.load(std::memory_order_relaxed)),
        one_thread_(signals_on_this_thread),
        bucket_seconds_(KindSeconds(u.granularity)),
        key_seconds_(DateKeySeconds(u.precision)),
        cash_(cfg.initial_capital),
        syms_(u.symbols.size()),
        tracks_(u.symbols.size()),
        in_top_(u.symbols.size(), 0) {
    for (size_t i = 0; i < syms_.size(); ++i) syms_[i].data = &u.symbols[i];
  }

  // Builds and warms up one evaluator per symbol, on a few workers; fails when the document is
  // rejected.
  Status BuildEvaluators() {
    const size_t n = syms_.size();
    std::vector<std::optional<SDLEvaluator>> built(n);
    ForEachIndex(n, serial_ || one_thread_ ? 1 : kWorkers, [] { return false; },
                 [&](size_t i) {
                   auto ev = NewSDLEvaluator(cfg_.sdl_strategy);
                   if (!ev) return;
                   for (const LinearBar& w : WarmupOf(*syms_[i].data, ev->WarmupNeeded())) ev->WarmupBar(Point(w));
                   built[i].emplace(std::move(*ev));
                 });
    evaluators_.reserve(n);
    for (auto& ev : built) {
      if (!ev) return Fail(kNoSymbolData);
      evaluators_.push_back(std::move(*ev));
    }
    return Ok();
  }

  Result<LinearResult> Simulate(const Context& ctx) {
    if (u_.date_keys.empty()) return Fail(kNoTradingDates);
    const size_t total = u_.date_keys.size();
    // Dates whose signals one round of the workers evaluates: about a quarter of a million
    // symbol-dates, so that the round outweighs starting its threads, and at most 512, so
    // that the run still answers a cancel soon.
    const size_t chunk = std::clamp<size_t>(262144 / std::max<size_t>(syms_.size(), 1), 32, 512);
    size_t evaluated = 0;  // dates whose signals are known
    for (size_t d = 0; d < total; ++d) {
      TAMOR_TRY(ctx.Check());
      if (d == evaluated) {
        evaluated = std::min(total, d + chunk);
        if (serial_) evaluated = d + 1;
        EvaluateAhead(ctx, d, evaluated);
        TAMOR_TRY(ctx.Check());
      }
      CollectToday(d);
      ExecutePendingSells();
      ExecutePendingBuys();
      ExecutePendingAdds();
      DetectRiskExits();
      DropExitsOfUnheld();
      if (!entries_.empty()) TAMOR_TRY(budget_.Add(static_cast<int64_t>(entries_.size())));
      if (cfg_.amount_rank_top_n && *cfg_.amount_rank_top_n > 0) FilterByAmountRank(*cfg_.amount_rank_top_n);
      CheckPyramids();
      QueueOrders();
      RecordEquity();
      const size_t done = d + 1;
      if (done % 30 == 0 || done == total) {
        ReportProgress(progress_, fmt::format("回测进度 {}/{} 天，持仓 {} 只", done, total, held_.size()),
               0.42 + 0.55 * static_cast<double>(done) / static_cast<double>(total));
      }
    }
    LiquidatePositions();
    return BuildResult();
  }

 private:
  struct Sym {
    const LinearSymbolBars* data = nullptr;
    // Where the symbol stands, brought up to the current date only when something asks
    // (Sync): a date looks at the symbols it has orders, positions or signals for, not at all.
    size_t synced = SIZE_MAX;  // the date the three below are for
    size_t cursor = 0;         // first traded bar of that date or later
    int32_t today = -1;        // index of that date's bar, or -1
    int32_t yesterday = -1;    // index of the previous date's bar, or -1

    uint8_t pending_sell = kNoSell;
    bool pending_buy = false;
    int64_t pending_add = 0;  // target level, 0 for none

    bool held = false;
    bool ever_bought = false;
    LinearPosition pos;
    // The latest close above 0 of the position held now, from its entry bar on: what it is
    // worth when its symbol has no usable close. Cleared when the position is closed.
    double last_close = 0;
    int64_t last_close_time = 0;
    double last_close_factor = 0;
  };

  // The warm-up bars a load for `need` of them would have given: the universe may hold more
  // than this document needs.
  std::span<const LinearBar> WarmupOf(const LinearSymbolBars& s, int64_t need) const {
    std::span<const LinearBar> w(s.warmup);
    if (u_.granularity == data::BarKind::kDaily) {
      const size_t n = need <= 0 ? 0 : static_cast<size_t>(std::min<int64_t>(need, static_cast<int64_t>(w.size())));
      return w.last(n);
    }
    const int64_t from = start_ - (need + 10) * bucket_seconds_;
    auto it = std::lower_bound(w.begin(), w.end(), from, [](const LinearBar& b, int64_t t) { return b.time < t; });
    return w.subspan(static_cast<size_t>(it - w.begin()));
  }

  // What a symbol's evaluator has seen and what it answered. Its signals depend on its own bars
  // alone, never on the book, so a worker may run them ahead of the dates; each track belongs
  // to one worker at a time.
  struct SignalTrack {
    size_t next = 0;  // first traded bar not yet evaluated
    size_t granularity_cursor = 0;
    bool has_bucket = false;
    int64_t bucket = 0;  // bucket of the last evaluated bar
  };
  // What one worker found for a block of symbols over the dates of a round, by date: the
  // symbols whose signals fired (ascending) and the earliest time of their bars.
  struct SignalBlock {
    std::vector<std::vector<std::pair<int32_t, uint8_t>>> fired;
    std::vector<int64_t> first_time;
  };
  static constexpr size_t kBlocksPerWorker = 4;
  static constexpr uint8_t kEntryFired = 1;
  static constexpr uint8_t kExitFired = 2;

  // The symbol's bars of the current date and the one before, found from where it stood.
  Sym& Sync(int32_t id) {
    Sym& s = syms_[id];
    if (s.synced == date_) return s;
    const std::span<const LinearBar> bars = s.data->bars;
    const int64_t from = u_.date_keys[date_] * key_seconds_;
    s.cursor = static_cast<size_t>(std::partition_point(bars.begin() + static_cast<ptrdiff_t>(s.cursor), bars.end(),
                                                        [&](const LinearBar& b) { return b.time < from; }) -
                                   bars.begin());
    s.today = s.cursor < bars.size() && bars[s.cursor].time < from + key_seconds_ ? static_cast<int32_t>(s.cursor) : -1;
    s.yesterday = date_ > 0 && s.cursor > 0 && FloorDiv(bars[s.cursor - 1].time, key_seconds_) == u_.date_keys[date_ - 1]
                      ? static_cast<int32_t>(s.cursor - 1)
                      : -1;
    s.synced = date_;
    return s;
  }
  int32_t Today(int32_t id) { return Sync(id).today; }
  const LinearBar& TodayBar(int32_t id) { return Sync(id).data->bars[syms_[id].today]; }

  // The date's signals and the earliest time of its bars, as the workers left them.
  void CollectToday(size_t d) {
    date_ = d;
    entries_.clear();
    exits_.clear();
    today_time_ = std::numeric_limits<int64_t>::max();
    const size_t at = d - round_from_;
    for (const SignalBlock& b : blocks_) {
      today_time_ = std::min(today_time_, b.first_time[at]);
      for (const auto& [id, fired] : b.fired[at]) {
        if (fired & kEntryFired) entries_.push_back(id);
        if (fired & kExitFired) exits_.push_back(id);
      }
    }
  }

  void ExecutePendingSells() {
    NormalizeQueue(pending_sells_, [&](int32_t id) { return syms_[id].pending_sell != kNoSell; });
    std::erase_if(pending_sells_, [&](int32_t id) {
      Sym& s = syms_[id];
      if (Today(id) < 0) return false;
      const uint8_t reason = s.pending_sell;
      s.pending_sell = kNoSell;
      SellAtBar(id, reason);
      return true;
    });
  }

  void SellAtBar(int32_t id, uint8_t reason) {
    Sym& s = syms_[id];
    if (!s.held) return;
    const LinearBar& bar = TodayBar(id);
    const double price = cfg_.fill_rules.SellPrice(Expand(bar)) * (1 - cfg_.slippage);
    if (!(price > 0)) return;  // no usable price: the position stays open
    ClosePosition(id, SellReasonText(reason), price, bar.time, bar.adj_factor);
  }

  // Sells the whole position at price (no slippage applied here) and books the trade.
  void ClosePosition(int32_t id, const char* reason, double price, int64_t time, double factor) {
    Sym& s = syms_[id];
    const LinearPosition& p = s.pos;
    const double value = price * p.size;
    const double proceeds = value - commission_ * value;
    const double pnl = proceeds - p.cost;
    const double pnl_pct = p.cost > 0 ? pnl / p.cost * 100 : 0;
    cash_ += proceeds;
    ReleaseReserve(reserves_, id);
    if (pnl > 0) {
      gain_ += pnl;
    } else {
      loss_ += std::abs(pnl);
    }
    trades_.push_back(LinearTrade{.symbol = s.data->symbol,
                                  .date_time = FromUnix(time),
                                  .action = "SELL",
                                  .price = price,
                                  .size = p.size,
                                  .value = value,
                                  .pnl = pnl,
                                  .pnl_pct = pnl_pct,
                                  .entry_price = p.entry_price,
                                  .reason = reason}
                          .WithRaw(factor));
    Forget(s);
    held_.erase(std::lower_bound(held_.begin(), held_.end(), id));
  }

  // Drops the closed position and what was seen of it.
  static void Forget(Sym& s) {
    s.held = false;
    s.pos = {};
    s.last_close = 0;
    s.last_close_time = 0;
    s.last_close_factor = 0;
  }

  // The symbol's bar of the previous date, or a zero bar.
  data::Bar PrevBar(int32_t id) {
    const Sym& s = Sync(id);
    return s.yesterday >= 0 ? Expand(s.data->bars[s.yesterday]) : data::Bar{};
  }

  bool SkipLimitUp(int32_t id) {
    return ShouldSkipLimitUpBuy(cfg_.fill_rules, cfg_.market_id, cfg_.precision, Expand(TodayBar(id)), PrevBar(id),
                                syms_[id].data->symbol);
  }

  // Takes out of queue the ids whose symbol has a bar today, ascending; the rest stay.
  template <class Live, class Clear>
  void TakeDue(std::vector<int32_t>& queue, Live live, Clear clear) {
    NormalizeQueue(queue, live);
    due_.clear();
    std::erase_if(queue, [&](int32_t id) {
      if (Today(id) < 0) return false;
      due_.push_back({id, clear(id)});
      return true;
    });
  }

  void ExecutePendingBuys() {
    TakeDue(
        pending_buys_, [&](int32_t id) { return syms_[id].pending_buy; },
        [&](int32_t id) {
          syms_[id].pending_buy = false;
          return int64_t{0};
        });
    const bool limited = cfg_.max_holding_stocks && *cfg_.max_holding_stocks >= 1;
    for (const auto& [id, unused] : due_) {
      if (limited && static_cast<int64_t>(held_.size()) >= *cfg_.max_holding_stocks) {
        ++skipped_;
        continue;
      }
      if (syms_[id].held) continue;
      if (SkipLimitUp(id)) {
        ++skipped_;
        continue;
      }
      if (!Buy(id)) ++skipped_;
    }
  }

  // The entry of one candidate; false when it counts as skipped.
  bool Buy(int32_t id) {
    Sym& s = syms_[id];
    const LinearBar& bar = TodayBar(id);
    const double price = cfg_.fill_rules.BuyPrice(Expand(bar)) * (1 + cfg_.slippage);
    if (!(price > 0)) return true;  // no price to buy at: dropped, not counted
    const double available = AvailableCash(cash_, reserves_);
    const LinearBuyPlan plan = CalculateLinearBuyAndReserve(sizing_, available, cfg_.position_size);
    if (!(plan.buy > 0)) return false;
    const LinearLot lot = LinearLotSize(cfg_.market_id, plan.buy / (1 + commission_), price, bar.adj_factor);
    if (!lot.ok) return false;
    const double value = lot.size * price;
    const double total = value + commission_ * value;
    // A full-cash buy rebuilds its total from size x price and can land a rounding error above
    // the cash; that much slack on both checks keeps such a buy, and it spends the cash to 0.
    const double slack = std::max(0.000000001, 1e-12 * cash_);
    if (total + plan.reserve > available + slack) return false;
    if (total > cash_ + slack) return false;

    cash_ = total > cash_ ? 0 : cash_ - total;
    invested_ += total;
    if (!s.ever_bought) {
      s.ever_bought = true;
      ++traded_symbols_;
    }
    if (plan.reserve > 0) reserves_.Set(id, plan.reserve);
    s.held = true;
    s.pos = LinearPosition{.entry_time = FromUnix(bar.time),
                           .entry_price = price,
                           .first_entry_price = price,
                           .size = lot.size,
                           .cost = total,
                           .level = 1};
    NoteClose(s, bar);
    held_.insert(std::lower_bound(held_.begin(), held_.end(), id), id);
    trades_.push_back(LinearTrade{.symbol = s.data->symbol,
                                  .date_time = FromUnix(bar.time),
                                  .action = "BUY",
                                  .price = price,
                                  .size = lot.size,
                                  .value = value,
                                  .entry_price = price,
                                  .reason = "entry"}
                          .WithRaw(bar.adj_factor));
    return true;
  }

  static void NoteClose(Sym& s, const LinearBar& bar) {
    if (bar.close > 0) {
      s.last_close = bar.close;
      s.last_close_time = bar.time;
      s.last_close_factor = bar.adj_factor;
    }
  }

  void ExecutePendingAdds() {
    TakeDue(
        pending_adds_, [&](int32_t id) { return syms_[id].pending_add > 0; },
        [&](int32_t id) { return std::exchange(syms_[id].pending_add, 0); });
    for (const auto& [id, target] : due_) Add(id, target);
  }

  // One pyramid add; dropped without counting at the first step that fails.
  void Add(int32_t id, int64_t target) {
    Sym& s = syms_[id];
    if (!s.held || s.pos.level >= target) return;
    if (SkipLimitUp(id)) return;
    const double reserve = reserves_.Get(id);
    if (!(reserve > 0)) return;
    const LinearBar& bar = TodayBar(id);
    const double price = cfg_.fill_rules.BuyPrice(Expand(bar)) * (1 + cfg_.slippage);
    if (!(price > 0)) return;
    double amount = CalculateLinearAddonAmount(target, sizing_, reserve);
    if (!(amount > 0)) return;
    amount = std::min(amount, reserve);
    const LinearLot lot = LinearLotSize(cfg_.market_id, amount / (1 + commission_), price, bar.adj_factor);
    if (!lot.ok) return;
    const double value = lot.size * price;
    const double total = value + commission_ * value;
    if (!(total <= reserve + 0.000000001 && total <= cash_)) return;

    cash_ -= total;
    invested_ += total;
    LinearPosition& p = s.pos;
    const double new_size = p.size + lot.size;
    p.entry_price = (p.entry_price * p.size + value) / new_size;
    p.size = new_size;
    p.cost += total;
    p.level = target;
    if (reserve - total > 0.000001) {
      reserves_.Set(id, reserve - total);
    } else {
      reserves_.Remove(id);
    }
    trades_.push_back(LinearTrade{.symbol = s.data->symbol,
                                  .date_time = FromUnix(bar.time),
                                  .action = "BUY",
                                  .price = price,
                                  .size = lot.size,
                                  .value = value,
                                  .entry_price = p.first_entry_price,
                                  .reason = fmt::format("加仓Level{}", target)}
                          .WithRaw(bar.adj_factor));
  }

  void DetectRiskExits() {
    risk_exits_.clear();
    if (stop_pct_ <= 0 && take_pct_ <= 0) return;
    for (int32_t id : held_) {
      const Sym& s = Sync(id);
      if (s.today < 0) continue;
      const LinearBar& bar = TodayBar(id);
      // A buy filled at this bar's close came after its high and low.
      if (next_close_buys_ && ToUnix(s.pos.entry_time) == bar.time) continue;
      const double entry = s.pos.entry_price;
      if (stop_pct_ > 0 && (1 - stop_pct_ / 100) * entry >= bar.low) {
        risk_exits_.push_back({id, kStopLoss});
      } else if (take_pct_ > 0 && bar.high >= (1 + take_pct_ / 100) * entry) {
        risk_exits_.push_back({id, kTakeProfit});
      }
    }
  }

  // Runs every symbol's evaluator over its traded bars of the dates [from, to), on a few
  // workers, each taking a block of symbols; returns early when the context ends (the caller
  // checks it).
  void EvaluateAhead(const Context& ctx, size_t from, size_t to) {
    round_from_ = from;
    const size_t n = syms_.size();
    const size_t dates = to - from;
    // Few bars in all do not pay for the threads.
    const int workers = serial_ || one_thread_ || dates * n < 4096 ? 1 : kWorkers;
    const size_t per_block = std::max<size_t>(1, (n + kBlocksPerWorker * kWorkers - 1) / (kBlocksPerWorker * kWorkers));
    blocks_.resize((n + per_block - 1) / per_block);
    ForEachIndex(blocks_.size(), workers, [&] { return ctx.Done(); }, [&](size_t b) {
      SignalBlock& block = blocks_[b];
      block.first_time.assign(dates, std::numeric_limits<int64_t>::max());
      block.fired.resize(dates);
      for (auto& f : block.fired) f.clear();
      const size_t end = std::min(n, (b + 1) * per_block);
      for (size_t id = b * per_block; id < end; ++id) EvaluateSymbol(id, from, to, block);
    });
  }

  // One symbol's evaluator over its traded bars of the dates [from, to), in order: each bar
  // that opens a bucket first commits the last bar of the bucket before it, then the bar is
  // evaluated live. What fired goes into the block by date, with each date's earliest time.
  void EvaluateSymbol(size_t id, size_t from, size_t to, SignalBlock& block) {
    const LinearSymbolBars& data = *syms_[id].data;
    SignalTrack& t = tracks_[id];
    SDLEvaluator& ev = evaluators_[id];
    const auto& gbars = u_.granularity != u_.precision ? data.granularity_bars : data.bars;
    const int64_t until = (u_.date_keys[to - 1] + 1) * key_seconds_;
    size_t d = from;  // the date of the bar, found by walking the dates forward
    for (; t.next < data.bars.size() && data.bars[t.next].time < until; ++t.next) {
      const LinearBar& bar = data.bars[t.next];
      const int64_t key = FloorDiv(bar.time, key_seconds_);
      while (u_.date_keys[d] < key) ++d;
      const int64_t bucket = FloorDiv(bar.time, bucket_seconds_) * bucket_seconds_;
      if (!t.has_bucket || bucket != t.bucket) {
        if (t.has_bucket) {
          if (const LinearBar* done = LastBarOfBucket(gbars, t.granularity_cursor, t.bucket)) ev.DailyClose(Point(*done));
        }
        t.bucket = bucket;
        t.has_bucket = true;
      }
      const SDLSignalsFired fired = ev.EvalBar(Point(bar));
      int64_t& first = block.first_time[d - from];
      first = std::min(first, bar.time);
      if (fired.entry || fired.exit) {
        block.fired[d - from].emplace_back(static_cast<int32_t>(id),
                                           static_cast<uint8_t>((fired.entry ? kEntryFired : 0) | (fired.exit ? kExitFired : 0)));
      }
    }
  }

  // The workers' exits fired for every symbol; only a held one's counts.
  void DropExitsOfUnheld() {
    std::erase_if(exits_, [&](int32_t id) { return !syms_[id].held; });
  }

  // The last granularity bar of the bucket, or null. Buckets only move forward, so the cursor
  // does too.
  const LinearBar* LastBarOfBucket(std::span<const LinearBar> gbars, size_t& cursor, int64_t bucket) const {
    const int64_t end = bucket + bucket_seconds_;
    while (cursor < gbars.size() && gbars[cursor].time < end) ++cursor;
    if (cursor == 0) return nullptr;
    const LinearBar& last = gbars[cursor - 1];
    return FloorDiv(last.time, bucket_seconds_) * bucket_seconds_ == bucket ? &last : nullptr;
  }

  void FilterByAmountRank(int64_t n) {
    if (entries_.empty()) return;
    rank_.clear();
    for (int32_t id = 0; id < static_cast<int32_t>(syms_.size()); ++id) {
      if (Today(id) < 0) continue;
      const LinearBar& bar = TodayBar(id);
      double amount = bar.amount == 0 ? bar.volume : bar.amount;
      if (std::isnan(amount)) amount = -std::numeric_limits<double>::infinity();
      rank_.push_back({amount, id});
    }
    const size_t top = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(rank_.size())));
    // Largest first; equal amounts in symbol order, so the cut is the same on every run.
    std::nth_element(rank_.begin(), rank_.begin() + static_cast<ptrdiff_t>(top), rank_.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
    for (size_t i = 0; i < top; ++i) in_top_[rank_[i].second] = 1;
    std::erase_if(entries_, [&](int32_t id) { return !in_top_[id]; });
    for (size_t i = 0; i < top; ++i) in_top_[rank_[i].second] = 0;
  }

  void CheckPyramids() {
    if (!sizing_.pyramid) return;
    for (int32_t id : held_) {
      Sym& s = Sync(id);
      if (s.today < 0 || s.pending_sell != kNoSell || s.pending_add > 0) continue;
      const LinearAddonCheck c = CheckLinearAddon(&s.pos, sizing_, TodayBar(id).close);
      if (!c.add) continue;
      s.pending_add = c.target_level;
      pending_adds_.push_back(id);
    }
  }

  void QueueSell(int32_t id, uint8_t reason) {
    Sym& s = syms_[id];
    if (s.pending_sell == kNoSell) pending_sells_.push_back(id);
    s.pending_sell = reason;
    s.pending_add = 0;
  }

  void QueueOrders() {
    for (const auto& [id, reason] : risk_exits_) {
      if (syms_[id].held) QueueSell(id, reason);
    }
    for (int32_t id : exits_) {
      if (syms_[id].held && syms_[id].pending_sell == kNoSell) QueueSell(id, kSignalExit);
    }
    for (int32_t id : entries_) {
      Sym& s = Sync(id);
      if (s.pending_sell != kNoSell || s.held || s.today < 0) continue;
      if (Allow(gate_, FromUnix(TodayBar(id).time))) {
        if (!s.pending_buy) pending_buys_.push_back(id);
        s.pending_buy = true;
      } else {
        ++blocked_;
      }
    }
  }

  // What a held position is worth now: today's close, else the latest close seen, else what
  // was paid for it.
  double PositionValue(int32_t id) {
    Sym& s = Sync(id);
    if (s.today >= 0) NoteClose(s, s.data->bars[s.today]);
    const LinearPosition& p = s.pos;
    double price = s.last_close;
    if (!(price > 0)) price = p.entry_price > 0 ? p.entry_price : (p.size > 0 ? p.cost / p.size : 0);
    if (!(price > 0)) return p.cost > 0 ? p.cost : 0;
    return p.size * price;
  }

  void RecordEquity() {
    double value = 0;
    for (int32_t id : held_) value += PositionValue(id);
    curve_.push_back(EquityPoint{FromUnix(today_time_), cash_ + value});
  }

  void LiquidatePositions() {
    const std::vector<int32_t> held = held_;
    for (int32_t id : held) {
      Sym& s = syms_[id];
      const LinearBar& bar = s.data->bars.back();
      double price = bar.close;
      int64_t time = bar.time;
      double factor = bar.adj_factor;
      if (!(price > 0) && s.last_close > 0) {
        price = s.last_close;
        time = s.last_close_time;
        factor = s.last_close_factor;
      }
      if (!(price > 0)) price = s.pos.entry_price;
      if (!(price > 0)) {
        // Nothing to value it by: its cost comes back.
        ReleaseReserve(reserves_, id);
        cash_ += s.pos.cost;
        Forget(s);
        held_.erase(std::lower_bound(held_.begin(), held_.end(), id));
        continue;
      }
      ClosePosition(id, "liquidation", price, time, factor);
    }
  }

  LinearResult BuildResult() {
    LinearResult r;
    r.strategy_name = cfg_.sdl_strategy.name;
    r.initial_cash = cfg_.initial_capital;
    r.final_value = cash_;
    r.total_profit = cash_ - cfg_.initial_capital;
    r.total_return_pct = cfg_.initial_capital > 0 ? r.total_profit / cfg_.initial_capital * 100 : 0;
    r.total_invested = invested_;
    r.total_gain = gain_;
    r.total_loss = loss_;
    r.max_drawdown_pct = MaxDrawdownPct(curve_);
    r.sharpe_ratio = SharpeRatio(curve_, 252);
    for (const LinearTrade& t : trades_) {
      if (t.action != "SELL") continue;
      ++r.total_trades;
      if (t.pnl > 0) {
        ++r.winning_trades;
      } else {
        ++r.losing_trades;
      }
    }
    r.win_rate_pct = r.total_trades > 0
                         ? static_cast<double>(r.winning_trades) / static_cast<double>(r.total_trades) * 100
                         : 0;
    r.skipped_signals = skipped_;
    r.market_filter_blocked_signals = blocked_;
    r.traded_symbols = traded_symbols_;
    r.total_symbols = static_cast<int64_t>(cfg_.symbols.size());
    r.start_date = cfg_.start_date;
    r.end_date = cfg_.end_date;
    r.equity_curve = std::move(curve_);
    r.trades = std::move(trades_);
    return r;
  }

  static double MaxDrawdownPct(const std::vector<EquityPoint>& curve) {
    if (curve.empty()) return 0;
    double peak = curve.front().equity;
    double worst = 0;
    for (const EquityPoint& p : curve) {
      peak = std::max(peak, p.equity);
      if (peak > 0) worst = std::max(worst, (peak - p.equity) / peak * 100);
    }
    return worst;
  }

  const LinearRunConfig& cfg_;
  const LinearUniverse& u_;
  const int64_t start_;
  const MarketTrendGate* gate_;
  const LinearProgressFn& progress_;
  const LinearSizing sizing_;
  const double commission_;
  const double stop_pct_;
  const double take_pct_;
  const bool next_close_buys_;
  const bool serial_;  // the evaluators on the calling thread, one date at a time
  const bool one_thread_;  // rounds ahead as usual, but on the calling thread only
  const int64_t bucket_seconds_;
  const int64_t key_seconds_;

  double cash_;
  double invested_ = 0;
  double gain_ = 0;
  double loss_ = 0;
  int64_t skipped_ = 0;
  int64_t blocked_ = 0;
  int64_t traded_symbols_ = 0;
  SignalBudget budget_;
  LinearReserves reserves_;

  std::vector<Sym> syms_;
  std::vector<SignalTrack> tracks_;  // beside syms_: the workers write these, never syms_
  std::vector<SDLEvaluator> evaluators_;
  std::vector<int32_t> held_;  // ascending
  std::vector<int32_t> pending_sells_, pending_buys_, pending_adds_;
  std::vector<std::pair<int32_t, int64_t>> due_;

  // Per-date scratch, reused so that a date allocates nothing once the run has warmed up.
  std::vector<SignalBlock> blocks_;
  size_t round_from_ = 0;  // the first date of the workers' last round
  size_t date_ = 0;        // the current date
  int64_t today_time_ = 0;
  std::vector<int32_t> entries_, exits_;
  std::vector<std::pair<int32_t, uint8_t>> risk_exits_;
  std::vector<std::pair<double, int32_t>> rank_;
  std::vector<uint8_t> in_top_;

  std::vector<EquityPoint> curve_;
  std::vector<LinearTrade> trades_;
};

bool SameRun(const LinearRunConfig& cfg, const LinearUniverse& u) {
  const data::BarKind precision = TimeframeKind(cfg.precision);
  const data::BarKind granularity = cfg.granularity.empty() ? precision : TimeframeKind(cfg.granularity);
  return u.market_id == cfg.market_id && u.start_date == cfg.start_date && u.end_date == cfg.end_date &&
         u.precision == precision && u.granularity == granularity && u.configured_symbols == cfg.symbols;
}

// The backtest over a loaded universe, cfg's defaults already applied.
Result<LinearResult> RunOver(const Context& ctx, data::BarRepository& repo, const LinearRunConfig& cfg,
                             const DateRange& range, const LinearUniverse& u, const LinearProgressFn& progress) {
  if (u.symbols.empty()) return Fail(kNoSymbolData);
  const auto& trend = ResolveMarketTrend(cfg.market_filter, cfg.sdl_strategy.market_trend);
  TAMOR_ASSIGN(MarketTrendGatePtr gate, LoadMarketTrendGate(ctx, repo, trend ? &*trend : nullptr, cfg.market_id,
                                                            range.start, range.end, cfg.precision));
  LinearSimulation sim(cfg, range, u, gate.get(), progress);
  TAMOR_TRY(sim.BuildEvaluators());
  TAMOR_ASSIGN(LinearResult result, sim.Simulate(ctx));
  result.market_trend_rule = std::string(Rule(gate.get()));
  ReportProgress(progress, "线性回测完成", 1);
  return result;
}

}  // namespace

LinearSignalsOnThisThread::LinearSignalsOnThisThread() : was_(signals_on_this_thread) { signals_on_this_thread = true; }
LinearSignalsOnThisThread::~LinearSignalsOnThisThread() { signals_on_this_thread = was_; }

void UseSerialLinearSignalsForTesting(bool on) { serial_signals_for_testing.store(on, std::memory_order_relaxed); }

void ApplyLinearDefaults(LinearRunConfig& cfg) {
  if (cfg.initial_capital <= 0) cfg.initial_capital = 100000;
  if (cfg.commission <= 0) cfg.commission = 0.0003;
  if (cfg.slippage < 0) cfg.slippage = 0;
  if (cfg.position_size > 0 && cfg.position_size <= 1) {
    ApplyPositionSizeOverride(&cfg.sdl_strategy, cfg.position_size);
  } else {
    const double pct = ParamOrZero(cfg.sdl_strategy.position.params, "position_pct");
    cfg.position_size = pct > 0 && pct <= 1 ? pct : 0.1;
  }
  cfg.fill_rules = cfg.fill_rules.Normalized();
}

LinearTrade LinearTrade::WithRaw(double factor) const {
  LinearTrade t = *this;
  t.adj_factor = factor;
  t.raw_price = factor > 0 ? price / factor : price;
  t.raw_size = RawShares(size, factor);
  return t;
}

Result<std::shared_ptr<const LinearUniverse>> LoadLinearUniverse(const Context& ctx, data::BarRepository& repo,
                                                                 const LinearRunConfig& cfg, int64_t warmup_bars,
                                                                 const LinearProgressFn& progress) {
  TAMOR_ASSIGN(const DateRange range, ParseDateRange(cfg.start_date, cfg.end_date));
  ReportLoadStart(progress, cfg);
  auto u = NewUniverse(cfg, warmup_bars);
  TAMOR_TRY(LoadSymbols(ctx, repo, cfg, range, progress, *u));
  ReportLoadDone(progress, u->symbols.size());
  return std::shared_ptr<const LinearUniverse>(std::move(u));
}

Result<LinearResult> LinearEngine::Run(const Context& ctx, LinearRunConfig& cfg,
                                       const LinearProgressFn& progress) const {
  ApplyLinearDefaults(cfg);
  TAMOR_ASSIGN(const DateRange range, ParseDateRange(cfg.start_date, cfg.end_date));
  ReportLoadStart(progress, cfg);
  // Every symbol's evaluator comes from the same document: one that is rejected is rejected
  // for all, and nothing needs loading.
  auto probe = NewSDLEvaluator(cfg.sdl_strategy);
  if (!probe) {
    ReportLoadDone(progress, 0);
    return Fail(kNoSymbolData);
  }
  auto u = NewUniverse(cfg, probe->WarmupNeeded());
  TAMOR_TRY(LoadSymbols(ctx, *repo_, cfg, range, progress, *u));
  ReportLoadDone(progress, u->symbols.size());
  return RunOver(ctx, *repo_, cfg, range, *u, progress);
}

Result<LinearResult> LinearEngine::RunLoaded(const Context& ctx, LinearRunConfig& cfg, const LinearUniverse& universe,
                                             const LinearProgressFn& progress) const {
  ApplyLinearDefaults(cfg);
  TAMOR_ASSIGN(const DateRange range, ParseDateRange(cfg.start_date, cfg.end_date));
  if (!SameRun(cfg, universe)) return Fail(kUniverseMismatch);
  return RunOver(ctx, *repo_, cfg, range, universe, progress);
}

// ---- JSON --------------------------------------------------------------------------------

OJson ToJson(const LinearTrade& t) {
  OJson j = OJson::object();
  j["symbol"] = t.symbol;
  j["datetime"] = FormatRFC3339(t.date_time);
  j["action"] = t.action;
  j["price"] = t.price;
  j["size"] = t.size;
  j["value"] = t.value;
  j["pnl"] = t.pnl;
  j["pnl_pct"] = t.pnl_pct;
  j["entry_price"] = t.entry_price;
  j["reason"] = t.reason;
  j["adj_factor"] = t.adj_factor;
  j["raw_price"] = t.raw_price;
  j["raw_size"] = t.raw_size;
  return j;
}

Status FromJson(const Json& j, LinearTrade& t) {
  LinearTrade out;
  std::string time;
  ObjectReader r(j, "LinearTrade");
  r("symbol", out.symbol)("datetime", time)("action", out.action)("price", out.price)("size", out.size)(
      "value", out.value)("pnl", out.pnl)("pnl_pct", out.pnl_pct)("entry_price", out.entry_price)(
      "reason", out.reason)("adj_factor", out.adj_factor)("raw_price", out.raw_price)("raw_size", out.raw_size);
  TAMOR_TRY(r.status());
  TAMOR_TRY(ReadTimeText(time, out.date_time, "LinearTrade.datetime"));
  t = std::move(out);
  return Ok();
}

OJson ToJson(const LinearResult& r) {
  OJson j = OJson::object();
  j["strategy_name"] = r.strategy_name;
  j["initial_cash"] = r.initial_cash;
  j["final_value"] = r.final_value;
  j["total_return_pct"] = r.total_return_pct;
  j["total_profit"] = r.total_profit;
  j["total_invested"] = r.total_invested;
  j["total_gain"] = r.total_gain;
  j["total_loss"] = r.total_loss;
  j["max_drawdown_pct"] = r.max_drawdown_pct;
  j["sharpe_ratio"] = r.sharpe_ratio;
  j["win_rate_pct"] = r.win_rate_pct;
  j["total_trades"] = r.total_trades;
  j["winning_trades"] = r.winning_trades;
  j["losing_trades"] = r.losing_trades;
  j["skipped_signals"] = r.skipped_signals;
  j["market_filter_blocked_signals"] = r.market_filter_blocked_signals;
  PutOmitEmpty(j, "market_trend_rule", r.market_trend_rule);
  j["traded_symbols"] = r.traded_symbols;
  j["total_symbols"] = r.total_symbols;
  j["start_date"] = r.start_date;
  j["end_date"] = r.end_date;
  OJson curve = OJson::array();
  for (const EquityPoint& p : r.equity_curve) curve.push_back(ToJson(p));
  j["equity_curve"] = std::move(curve);
  OJson trades = OJson::array();
  for (const LinearTrade& t : r.trades) trades.push_back(ToJson(t));
  j["trades"] = std::move(trades);
  return j;
}

Status FromJson(const Json& j, LinearResult& r) {
  LinearResult out;
  ObjectReader rd(j, "LinearResult");
  rd("strategy_name", out.strategy_name)("initial_cash", out.initial_cash)("final_value", out.final_value)(
      "total_return_pct", out.total_return_pct)("total_profit", out.total_profit)(
      "total_invested", out.total_invested)("total_gain", out.total_gain)("total_loss", out.total_loss)(
      "max_drawdown_pct", out.max_drawdown_pct)("sharpe_ratio", out.sharpe_ratio)(
      "win_rate_pct", out.win_rate_pct)("total_trades", out.total_trades)("winning_trades", out.winning_trades)(
      "losing_trades", out.losing_trades)("skipped_signals", out.skipped_signals)(
      "market_filter_blocked_signals", out.market_filter_blocked_signals)("market_trend_rule",
                                                                          out.market_trend_rule)(
      "traded_symbols", out.traded_symbols)("total_symbols", out.total_symbols)("start_date", out.start_date)(
      "end_date", out.end_date)("equity_curve", out.equity_curve)("trades", out.trades);
  TAMOR_TRY(rd.status());
  r = std::move(out);
  return Ok();
}

}  // namespace tamor::backtest
