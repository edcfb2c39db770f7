#include "engine/backtest/sdl_engine.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/backtest/portfolio.h"
#include "engine/backtest/position.h"
#include "engine/backtest/sdl_evaluator.h"
#include "engine/backtest/sdl_position.h"
#include "engine/common/gofmt.h"

namespace tamor::backtest {

namespace {

using data::Bar;
using data::BarPoint;
using data::BarSeries;

constexpr int64_t kSecondsPerDay = 86400;

constexpr std::string_view kReasonSignalExit = "信号出场";
constexpr std::string_view kReasonPositionExit = "仓位规则出场";
constexpr std::string_view kReasonEndOfRange = "区间结束平仓";

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The UTC calendar day of a time, as days since 1970-01-01.
int64_t DayOf(SysSeconds t) { return FloorDiv(ToUnix(t), kSecondsPerDay); }

// Length in seconds of one granularity bucket.
int64_t BucketSeconds(std::string_view granularity) {
  if (granularity == "1h") return 3600;
  if (granularity == "1m") return 60;
  return kSecondsPerDay;
}

// A time's bucket: its Unix seconds truncated to a whole number of bucket lengths (one of the
// three above; spelled out so that each division is by a constant).
int64_t BucketOf(SysSeconds t, int64_t len) {
  const int64_t s = ToUnix(t);
  switch (len) {
    case 60: return FloorDiv(s, 60) * 60;
    case 3600: return FloorDiv(s, 3600) * 3600;
    default: return FloorDiv(s, kSecondsPerDay) * kSecondsPerDay;
  }
}

void Emit(const SDLProgressFn& progress, std::string_view message, double fraction) {
  if (progress) progress(message, fraction);
}

Status SetDefaults(SDLRunRequest& req) {
  if (req.initial_capital <= 0) req.initial_capital = 100000;
  if (req.commission <= 0) req.commission = 0.0003;
  if (req.slippage <= 0) req.slippage = 0.001;
  TAMOR_ASSIGN(req.granularity, NormalizeRunTimeframe(req.granularity, "granularity", "1d"));
  TAMOR_ASSIGN(req.precision, NormalizeRunTimeframe(req.precision, "precision", req.granularity));
  if (req.position_size > 0 && req.position_size < 1) {
    ApplyPositionSizeOverride(&req.sdl_strategy, req.position_size);
  }
  return Ok();
}

// The bars of a timeframe over [q.start, q.end].
Status LoadTimeframe(data::BarRepository& repo, const Context& ctx, std::string_view timeframe,
                     const data::BarQuery& q, BarSeries& out) {
  return repo.LoadSeries(ctx, data::PrecisionKind(timeframe), q, out);
}

// Finished bars before the range: hourly and minute runs take the n + 10 bar lengths before
// the start, daily runs the n latest daily bars.
Status LoadWarmup(data::BarRepository& repo, const Context& ctx, const SDLRunRequest& req, const DateRange& range,
                  int64_t n, BarSeries& out) {
  const data::BarQuery q{req.market_id, req.symbol, range.start, range.end};
  const auto before = [&](std::chrono::seconds len) {
    return data::BarQuery{req.market_id, req.symbol, range.start - len * (n + 10), range.start - std::chrono::seconds(1)};
  };
  if (req.granularity == "1h") return repo.LoadSeries(ctx, data::BarKind::kHourly, before(std::chrono::hours(1)), out);
  if (req.granularity == "1m") return repo.LoadSeries(ctx, data::BarKind::kMinute, before(std::chrono::minutes(1)), out);
  return repo.LoadWarmupSeries(ctx, q, static_cast<int>(n), out);
}

// The loop's bars, each paired with the granularity bar that closes its bucket.
struct BucketPlan {
  BarSeries bars;
  // Per loop bar: index of its bucket's bar in the closers. Empty: every bar closes its own
  // bucket (bar j is closed by bar j).
  std::vector<int32_t> closer;
};

// Pairs every precision bar with its bucket's granularity bar (a later bar of a bucket replaces
// an earlier one). A bar whose bucket has no granularity bar is dropped, with one data issue
// per such bucket: it would be evaluated against a day that never closes (a suspension). This
// holds even when no granularity bar exists at all. closers null: the bars are their own
// granularity bars.
BucketPlan AlignBuckets(BarSeries bars, const BarSeries* closers, int64_t bucket_len,
                        const std::string& symbol, std::vector<DataIssue>& issues) {
  if (!closers) {
    // Own granularity bars in strictly ascending buckets (the usual case) each close their
    // own bucket: no table to build.
    bool distinct = true;
    int64_t last = bars.empty() ? 0 : BucketOf(bars.Time(0), bucket_len);
    for (size_t i = 1; i < bars.size() && distinct; ++i) {
      const int64_t bucket = BucketOf(bars.Time(i), bucket_len);
      distinct = last < bucket;
      last = bucket;
    }
    if (distinct) {
      BucketPlan plan;
      plan.bars = std::move(bars);
      return plan;
    }
  }
  const BarSeries& gran = closers ? *closers : bars;
  // (bucket, index) ascending by bucket, the last bar of each bucket kept. Stores return bars
  // ascending, which makes the sort a single check.
  std::vector<std::pair<int64_t, int32_t>> table;
  table.reserve(gran.size());
  for (size_t i = 0; i < gran.size(); ++i) table.emplace_back(BucketOf(gran.Time(i), bucket_len), static_cast<int32_t>(i));
  const auto by_bucket = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(table.begin(), table.end(), by_bucket)) std::stable_sort(table.begin(), table.end(), by_bucket);
  size_t kept = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    if (kept > 0 && table[kept - 1].first == table[i].first) {
      table[kept - 1] = table[i];
    } else {
      table[kept++] = table[i];
    }
  }
  table.resize(kept);

  BucketPlan plan;
  plan.closer.reserve(bars.size());
  size_t cursor = 0;  // lower bound of the previous bar's bucket: ascending bars walk forward
  std::optional<int64_t> last_skipped;
  size_t out = 0;
  for (size_t j = 0; j < bars.size(); ++j) {
    const int64_t bucket = BucketOf(bars.Time(j), bucket_len);
    if (cursor > 0 && table[cursor - 1].first >= bucket) {
      cursor = static_cast<size_t>(
          std::lower_bound(table.begin(), table.end(), std::pair<int64_t, int32_t>(bucket, 0), by_bucket) -
          table.begin());
    }
    while (cursor < table.size() && table[cursor].first < bucket) ++cursor;
    if (cursor < table.size() && table[cursor].first == bucket) {
      plan.closer.push_back(table[cursor].second);
      if (out != j) bars.MoveBar(j, out);
      ++out;
      continue;
    }
    if (last_skipped != bucket) {
      issues.push_back(DataIssue{symbol, bars.Time(j), "intraday_skipped_no_granularity_bar",
                                 "该时间桶粒度K线（如日K）缺失（常见于停牌），已跳过精度K线在该桶内的全部数据，不参与信号评估与成交"});
      last_skipped = bucket;
    }
  }
  bars.Truncate(out);
  plan.bars = std::move(bars);
  return plan;
}

// Periodic investment follows its own trigger node in place of the entry signal: the
// position's "trigger_condition" text, else the document's entry trigger. Empty: no override.
std::string PositionTriggerOverride(const SDLStrategyDef& doc) {
  const std::string type = NormalizePositionType(doc.position.type);
  if (type != "position_dca" && type != "dca") return "";
  // Keys of a parameter table are matched exactly, as the position strategies read them.
  const Json& params = doc.position.params;
  if (const auto it = params.find("trigger_condition");
      it != params.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    return it->get<std::string>();
  }
  return doc.signals.entry.trigger_id;
}

// The factor of the bar at a time (the last bar of a time wins), 0 for a time without a bar.
// Bars are ascending; times asked in ascending order are found by galloping forward over the
// time column from the previous answer, so a run with many trades never searches the whole
// series for each.
class FactorByTime {
 public:
  explicit FactorByTime(const BarSeries& bars) : bars_(bars), times_(bars.Times()) {}

  double At(SysSeconds t) {
    const size_t n = times_.size();
    if (next_ > 0 && times_[next_ - 1] > t) next_ = 0;  // asked out of order: from the start
    size_t step = 1;
    while (next_ + step < n && times_[next_ + step - 1] <= t) step *= 2;
    const auto first = times_.begin() + static_cast<ptrdiff_t>(next_);
    const auto last = times_.begin() + static_cast<ptrdiff_t>(std::min(n, next_ + step));
    next_ = static_cast<size_t>(std::upper_bound(first, last, t) - times_.begin());
    return next_ > 0 && times_[next_ - 1] == t ? bars_.AdjFactor(next_ - 1) : 0;
  }

 private:
  const BarSeries& bars_;
  std::span<const SysSeconds> times_;
  size_t next_ = 0;  // the first bar after the last time asked
};

double RawFromAdj(double price, double factor) { return factor > 0 ? price / factor : price; }

// The factor of the bar a fill happened on, by the fill's position in the bars: the run records
// the bar of every buy and every sale, in the order the trades ask for them (a trade's buys,
// then its sale). Without positions, or with a position whose bar is not the only one of its
// time, the search by time above answers, as it always did.
class FactorOfFill {
 public:
  FactorOfFill(const BarSeries& bars, const std::vector<uint32_t>* positions)
      : bars_(bars), search_(bars), positions_(positions) {}

  // The factor of the next recorded fill, which happened at time t.
  double Next(SysSeconds t) {
    if (!positions_) return search_.At(t);
    const size_t j = (*positions_)[next_++];
    const bool alone = j < bars_.size() && bars_.Time(j) == t && (j + 1 == bars_.size() || bars_.Time(j + 1) != t);
    return alone ? bars_.AdjFactor(j) : search_.At(t);
  }
  // The entry's factor: the one of the trade's first buy, which the next Next answers.
  double Entry(SysSeconds t) {
    if (!positions_) return search_.At(t);
    const size_t keep = next_;
    const double f = Next(t);
    next_ = keep;
    return f;
  }

 private:
  const BarSeries& bars_;
  FactorByTime search_;
  const std::vector<uint32_t>* positions_;  // null: search every time
  size_t next_ = 0;
};

// positions: the bar of every buy and sale in trade order (see FactorOfFill); null, or not one
// per fill and sale, to search by time.
void EnrichTradesWithRawPrices(std::vector<Trade>& trades, const BarSeries& bars,
                               const std::vector<uint32_t>* positions = nullptr) {
  if (trades.empty() || bars.empty()) return;
  if (positions) {
    size_t asked = 0;
    bool first_is_entry = true;
    for (const Trade& t : trades) {
      asked += t.fills.size() + 1;
      first_is_entry &= !t.fills.empty() && t.fills.front().time == t.entry_time;
    }
    if (asked != positions->size() || !first_is_entry) positions = nullptr;
  }
  FactorOfFill factor(bars, positions);
  for (Trade& t : trades) {
    // In time order: the entry, the fills, the exit.
    t.entry_adj_factor = factor.Entry(t.entry_time);
    double raw_sum = 0;
    for (TradeFill& f : t.fills) {
      f.adj_factor = factor.Next(f.time);
      f.raw_price = RawFromAdj(f.price, f.adj_factor);
      f.raw_shares = RawShares(f.shares, f.adj_factor);
      raw_sum += f.raw_shares;
    }
    t.exit_adj_factor = factor.Next(t.exit_time);
    t.entry_raw_price = RawFromAdj(t.entry_price, t.entry_adj_factor);
    t.exit_raw_price = RawFromAdj(t.exit_price, t.exit_adj_factor);
    t.exit_raw_shares = RawShares(t.shares, t.exit_adj_factor);
    t.entry_raw_shares = t.fills.empty() ? RawShares(t.shares, t.entry_adj_factor) : raw_sum;
    if (t.buy_count == 0) t.buy_count = t.fills.empty() ? 1 : static_cast<int64_t>(t.fills.size());
  }
}

std::vector<VisualSignal> VisualSignalsFromTrades(const std::vector<Trade>& trades) {
  std::vector<VisualSignal> out;
  for (const Trade& t : trades) {
    if (t.fills.empty()) {
      out.push_back(VisualSignal{.time = t.entry_time, .type = "buy", .price = t.entry_price,
                                 .raw_price = t.entry_raw_price, .adj_factor = t.entry_adj_factor,
                                 .shares = t.shares, .raw_shares = t.entry_raw_shares, .reason = {}});
    }
    for (const TradeFill& f : t.fills) {
      out.push_back(VisualSignal{.time = f.time, .type = "buy", .price = f.price, .raw_price = f.raw_price,
                                 .adj_factor = f.adj_factor, .shares = f.shares, .raw_shares = f.raw_shares,
                                 .reason = f.reason});
    }
    out.push_back(VisualSignal{.time = t.exit_time, .type = "sell", .price = t.exit_price,
                               .raw_price = t.exit_raw_price, .adj_factor = t.exit_adj_factor, .shares = t.shares,
                               .raw_shares = t.exit_raw_shares, .pnl = t.pnl, .pnl_pct = t.pnl_pct,
                               .reason = t.exit_reason});
  }
  return out;
}

// One run over the loop's bars: the books, the pending orders and everything else the bar
// loop carries from one bar to the next.
class SingleSymbolRun {
 public:
  // closers: the granularity bars the plan points into; none: the loop's bars themselves.
  SingleSymbolRun(const SDLRunRequest& req, BucketPlan plan, std::optional<BarSeries> closers, SDLEvaluator& ev,
                  PositionStrategy& strategy, SignalBudget* budget, std::vector<DataIssue> issues)
      : req_(req),
        rules_(req.fill_rules),
        bars_(std::move(plan.bars)),
        closer_of_(std::move(plan.closer)),
        closers_(std::move(closers)),
        bucket_len_(BucketSeconds(req.granularity)),
        ev_(ev),
        strategy_(strategy),
        gate_(req.market_trend_gate.get()),
        budget_(budget),
        trigger_override_(PositionTriggerOverride(req.sdl_strategy)),
        trigger_slot_(ev.TriggerSlot(trigger_override_)),
        stop_loss_reason_("止损(" + FormatFixed(req.stop_loss_pct * 100, 0) + "%)"),
        take_profit_reason_("止盈(" + FormatFixed(req.take_profit_pct * 100, 0) + "%)"),
        portfolio_(req.initial_capital),
        book_(req.commission, req.slippage, req.market_id),
        issues_(std::move(issues)) {
    portfolio_.ReserveEquityCurve(bars_.size());
    if (req.include_visuals) visual_bars_.reserve(bars_.size());
  }

  // The bar loop. Decisions made on a bar fill on the next one: pending sells first, then
  // pending buys; then the bar is evaluated, exits are decided before entries, and the bar's
  // equity is marked.
  Status Loop(const Context& ctx, const SDLProgressFn& progress) {
    const size_t n = bars_.size();
    const size_t progress_step = n / 20;  // none below 20 bars
    size_t next_report = 0;
    for (size_t j = 0; j < n; ++j) {
      BarPoint b = bars_.At(j);
      TAMOR_TRY(ctx.Check());
      CountTradingDay(b);
      CommitBucketOnChange(j);
      FillPendingSell(j, b);
      FillPendingBuy(j, b);

      const double scale = PriceScale(b);
      RefreshPositionContext(j, b, scale);
      const SDLSignalsFired fired = ev_.EvalBar(b);
      if (fired.entry) TAMOR_TRY(AddSignals(budget_, 1));
      bool entry = ResolvePositionTrigger(fired.entry);

      if (!DecideExit(b, scale, fired.exit)) entry = DecideEntry(b, entry);

      portfolio_.UpdateEquity(b.time, PositionValue(b, scale));
      if (req_.include_visuals) RecordVisualBar(j, entry, fired.exit);
      if (progress_step > 0 && j == next_report) {
        Emit(progress, fmt::format("回测中 {}/{}", j + 1, n),
             0.3 + 0.65 * static_cast<double>(j) / static_cast<double>(n));
        next_report += progress_step;
      }
    }
    CloseAtEndOfRange();
    return Ok();
  }

  Report Finish() {
    Report r = BuildReport(ReportRun{req_.symbol, req_.market_id, req_.start_date, req_.end_date, req_.strategy_name,
                                     req_.precision},
                           std::move(portfolio_), trading_days_);
    // The straightforward paths (a differential test's reference) search every factor by time.
    EnrichTradesWithRawPrices(r.trades, bars_, PlainEvaluatorsForTesting() ? nullptr : &fill_bars_);
    r.data_issues = std::move(issues_);
    r.market_trend_blocked_signals = gate_refusals_;
    if (req_.include_visuals) {
      r.visual_bars = std::move(visual_bars_);
      r.visual_signals = VisualSignalsFromTrades(r.trades);
    }
    return r;
  }

 private:
  void CountTradingDay(const BarPoint& b) {
    const int64_t day = DayOf(b.time);
    if (!last_day_ || *last_day_ != day) ++trading_days_;
    last_day_ = day;
  }

  // A new bucket commits the finished granularity bar of the one before.
  void CommitBucketOnChange(size_t j) {
    const int64_t bucket = BucketOf(bars_.Time(j), bucket_len_);
    if (current_bucket_ && *current_bucket_ == bucket) return;
    if (current_bucket_) ev_.DailyClose(Closer(current_closer_));
    current_bucket_ = bucket;
    current_closer_ = closer_of_.empty() ? static_cast<int32_t>(j) : closer_of_[j];
  }

  BarPoint Closer(int32_t i) const {
    return closers_ ? closers_->At(static_cast<size_t>(i)) : bars_.At(static_cast<size_t>(i));
  }

  // A-shares bought on a day may be sold from the next day on.
  bool MaySellOn(const BarPoint& b) const {
    return req_.market_id != data::kMarketAShare || !entry_day_ || DayOf(b.time) > *entry_day_;
  }

  void FillPendingSell(size_t j, BarPoint& b) {
    if (!sell_pending_) return;
    if (!MaySellOn(b)) return;  // waits with its reason and any pending buy
    if (book_.HasPosition()) {
      double price = rules_.SellPrice(b);
      if (b.adj_factor_missing && entry_factor_ > 0) {
        price = ReuseEntryFactor(j, b, price, "卖出日缺复权因子");
      }
      SellPosition(j, b.time, price, sell_reason_);
      strategy_.OnSell(pos_);
      strategy_.Reset(pos_);
      pos_.position_shares = 0;
      pos_.avg_price = 0;
      pos_.highest_price = 0;
      pos_.holding_bars = 0;
      entry_factor_ = 0;
      entry_day_.reset();
    }
    sell_pending_ = false;
    sell_reason_.clear();
    buy_pending_ = false;
    buy_fraction_ = 0;
    buy_reason_.clear();
  }

  // A bar without factor carries unadjusted prices: the sale converts them with the factor of
  // the entry, and the bar takes that factor for the trade's raw fields.
  double ReuseEntryFactor(size_t j, BarPoint& b, double raw, std::string_view what) {
    const double converted = raw * entry_factor_;
    b.adj_factor = entry_factor_;
    bars_.SetAdjFactor(j, entry_factor_);
    issues_.push_back(DataIssue{req_.symbol, b.time, "sell_reused_entry_adj",
                                fmt::format("{}，复用建仓复权因子 {} 将真实价 {} 换算为 {}", what,
                                            FormatFixed(entry_factor_, 4), FormatFixed(raw, 4),
                                            FormatFixed(converted, 4))});
    return converted;
  }

  void SellPosition(size_t j, SysSeconds time, double price, std::string_view reason) {
    std::optional<Trade> trade = book_.Close(time, price);
    if (!trade) return;
    fill_bars_.push_back(static_cast<uint32_t>(j));
    trade->exit_reason = std::string(reason);
    portfolio_.OnClose(std::move(*trade));
  }

  void FillPendingBuy(size_t j, const BarPoint& b) {
    if (!buy_pending_) return;
    const double fraction = buy_fraction_;
    buy_pending_ = false;
    buy_fraction_ = 0;
    // A sell waiting for T+1 drops the buy: adding to a position that is being closed.
    if (sell_pending_ || fraction <= 0) return;
    const BarPoint prev = j > 0 ? bars_.At(j - 1) : BarPoint{};
    if (ShouldSkipLimitUpBuy(rules_, req_.market_id, req_.precision, b, prev, req_.symbol)) return;
    if (b.adj_factor_missing) {
      issues_.push_back(DataIssue{req_.symbol, b.time, "buy_skipped_missing_adj",
                                  "买入日缺复权因子，已放弃本次买入以避免用未复权价建仓"});
      return;
    }
    const double price = rules_.BuyPrice(b);
    const double amount = std::min(fraction, 1.0) * portfolio_.AvailableCapital();
    if (amount <= 0) return;
    book_.SetAdjFactor(b.adj_factor);
    const PositionManager::BuyResult r = book_.BuyWithReason(req_.symbol, kSideLong, b.time, buy_reason_, price, amount);
    if (r.shares <= 0) return;
    fill_bars_.push_back(static_cast<uint32_t>(j));
    portfolio_.OnOpen(r.cost);
    strategy_.OnBuy(pos_, price, r.shares, amount);
    pos_.position_shares = book_.position()->shares;
    pos_.avg_price = book_.position()->entry_price;
    pos_.highest_price = std::max(pos_.highest_price, price);
    entry_factor_ = data::EffectiveAdjFactor(b.adj_factor);
    entry_day_ = DayOf(b.time);
  }

  // Prices of a bar without factor are unadjusted; while a position is held they are read with
  // the entry's factor, as its sale would be, so stops and equity see adjusted prices.
  double PriceScale(const BarPoint& b) const {
    return b.adj_factor_missing && entry_factor_ > 0 && book_.HasPosition() ? entry_factor_ : 1.0;
  }

  void RefreshPositionContext(size_t j, const BarPoint& b, double scale) {
    const double close = b.close * scale;
    pos_.current_price = close;
    pos_.bar_high = b.high * scale;
    pos_.bar_low = b.low * scale;
    pos_.current_bar = static_cast<int64_t>(j);
    pos_.broker_cash = portfolio_.Cash();
    if (const Position* p = book_.position()) {
      pos_.broker_value = portfolio_.Cash() + close * p->shares;
      pos_.position_shares = p->shares;
      pos_.avg_price = p->entry_price;
      pos_.holding_bars += 1;
      pos_.highest_price = std::max(pos_.highest_price, pos_.bar_high);
    } else {
      pos_.broker_value = portfolio_.Cash();
      pos_.position_shares = 0;
    }
  }

  bool ResolvePositionTrigger(bool entry) const {
    return trigger_override_.empty() ? entry : ev_.TriggerFiredAt(trigger_slot_);
  }

  // Sets the pending sell when an exit fires on a held position: stop loss, take profit, the
  // position strategy's own rule, then the exit signal. A sell already waiting keeps its reason.
  bool DecideExit(const BarPoint& b, double scale, bool exit_signal) {
    const Position* p = book_.position();
    if (p == nullptr) return false;
    const double side = p->side;
    std::string_view reason;
    std::string strategy_reason;
    if (req_.stop_loss_pct > 0 && (b.low * scale - p->entry_price) / p->entry_price * side <= -req_.stop_loss_pct) {
      reason = stop_loss_reason_;
    } else if (req_.take_profit_pct > 0 &&
               (b.high * scale - p->entry_price) / p->entry_price * side >= req_.take_profit_pct) {
      reason = take_profit_reason_;
    } else if (PositionStrategy::ExitDecision d = strategy_.CheckExit(pos_); d.sell) {
      strategy_reason = std::move(d.reason);
      reason = strategy_reason.empty() ? kReasonPositionExit : std::string_view(strategy_reason);
    } else if (strategy_.UsesSignalExit() && exit_signal) {
      reason = kReasonSignalExit;
    } else {
      return false;
    }
    if (!sell_pending_) {
      sell_pending_ = true;
      sell_reason_ = std::string(reason);
    }
    return true;
  }

  // New entries pass the market-trend gate; the position strategy then decides on every bar
  // whether to buy (a first entry or an add). Returns the entry flag after the gate.
  bool DecideEntry(const BarPoint& b, bool entry) {
    if (entry && !book_.HasPosition() && !Allow(gate_, b.time)) {
      ++gate_refusals_;
      entry = false;
    }
    PositionStrategy::EntryDecision d = strategy_.CheckEntry(pos_, entry);
    if (d.buy && d.fraction > 0) {
      buy_pending_ = true;
      buy_fraction_ = d.fraction;
      buy_reason_ = std::move(d.reason);
    }
    return entry;
  }

  double PositionValue(const BarPoint& b, double scale) const {
    const Position* p = book_.position();
    return p ? b.close * scale * p->shares : 0;
  }

  void RecordVisualBar(size_t j, bool entry, bool exit) {
    visual_bars_.push_back(VisualBar{.bar = bars_.RecordAt(j),
                                     .indicator_values = ev_.IndicatorSnapshot(),
                                     .entry_signal = entry,
                                     .exit_signal = exit,
                                     .in_position = book_.HasPosition(),
                                     .portfolio_value = portfolio_.FinalEquity()});
  }

  // A position still open after the last bar is sold at its close, whatever the timing rules.
  // The equity is not marked again: the report's final equity is the last bar's.
  void CloseAtEndOfRange() {
    if (bars_.empty() || !book_.HasPosition()) return;
    const size_t j = bars_.size() - 1;
    BarPoint last = bars_.At(j);
    double price = last.close;
    if (last.adj_factor_missing && entry_factor_ > 0) {
      price = ReuseEntryFactor(j, last, price, "区间末尾强制平仓当日缺复权因子");
    }
    SellPosition(j, last.time, price, kReasonEndOfRange);
  }

  const SDLRunRequest& req_;
  const FillRules rules_;
  BarSeries bars_;
  std::vector<int32_t> closer_of_;
  std::optional<BarSeries> closers_;  // none: the bars close their own buckets
  const int64_t bucket_len_;
  SDLEvaluator& ev_;
  PositionStrategy& strategy_;
  const MarketTrendGate* gate_;
  SignalBudget* budget_;
  const std::string trigger_override_;
  const int32_t trigger_slot_;  // trigger_override_ resolved once; asked on every bar
  const std::string stop_loss_reason_;
  const std::string take_profit_reason_;

  Portfolio portfolio_;
  PositionManager book_;
  PosCtx pos_;
  bool sell_pending_ = false;
  std::string sell_reason_;
  bool buy_pending_ = false;
  double buy_fraction_ = 0;
  std::string buy_reason_;
  double entry_factor_ = 0;  // factor of the last buy's bar; 0 when flat
  std::optional<int64_t> entry_day_;
  std::optional<int64_t> current_bucket_;
  int32_t current_closer_ = 0;
  std::optional<int64_t> last_day_;
  int64_t trading_days_ = 0;
  int64_t gate_refusals_ = 0;
  std::vector<DataIssue> issues_;
  std::vector<VisualBar> visual_bars_;
  // The bar of every buy and every sale, in order: where the trades' factors are read.
  std::vector<uint32_t> fill_bars_;
};

}  // namespace

Result<std::string> NormalizeRunTimeframe(std::string_view text, std::string_view field, std::string_view fallback) {
  if (text.empty()) return std::string(fallback);
  if (text == "1d") return std::string("1d");
  if (text == "1h" || text == "hour" || text == "hourly") return std::string("1h");
  if (text == "1m" || text == "min" || text == "minute") return std::string("1m");
  return Failf("invalid {}: {} (want 1d, 1h or 1m)", field, Quote(text));
}

Result<Report> SDLEngine::Run(const Context& ctx, SDLRunRequest& req, const SDLProgressFn& progress) const {
  Emit(progress, "解析SDL请求", 0.02);
  TAMOR_ASSIGN(const DateRange range, ParseDateRange(req.start_date, req.end_date));
  TAMOR_TRY(SetDefaults(req));

  auto ev = NewSDLEvaluator(req.sdl_strategy);
  if (!ev) return WrapErr(ev.error(), "build sdl evaluator");

  if (!req.market_trend_gate) {
    const MarketTrendDef* def = req.sdl_strategy.market_trend ? &*req.sdl_strategy.market_trend : nullptr;
    TAMOR_ASSIGN(req.market_trend_gate,
                 LoadMarketTrendGate(ctx, *repo_, def, req.market_id, range.start, range.end, req.precision));
  }

  const int64_t n = ev->WarmupNeeded();
  Emit(progress, fmt::format("指标预热 {} 根", n), 0.05);
  {
    BarSeries warmup;
    if (auto ok = LoadWarmup(*repo_, ctx, req, range, n, warmup); !ok) return WrapErr(ok.error(), "load warmup bars");
    for (size_t i = 0; i < warmup.size(); ++i) ev->WarmupBar(warmup.At(i));
    Emit(progress, fmt::format("预热完成 {} 根", warmup.size()), 0.2);
  }

  const data::BarQuery q{req.market_id, req.symbol, range.start, range.end};
  BarSeries bars;
  if (auto ok = LoadTimeframe(*repo_, ctx, req.precision, q, bars); !ok) return WrapErr(ok.error(), "load bars");
  if (bars.empty()) return Failf("no data for {} in [{}, {}]", req.symbol, req.start_date, req.end_date);
  Emit(progress, fmt::format("加载 {} 根 {} bar", bars.size(), req.precision), 0.3);

  std::optional<BarSeries> closers;  // none: the bars are their own granularity bars
  if (req.precision != req.granularity) {
    closers.emplace();
    if (auto ok = LoadTimeframe(*repo_, ctx, req.granularity, q, *closers); !ok) {
      return WrapErr(ok.error(), "load granularity bars");
    }
  }

  const std::string& position_type = req.sdl_strategy.position.type;
  auto strategy = NewPositionStrategy(position_type.empty() ? "position_fixed" : position_type,
                                      req.sdl_strategy.position.params);
  if (!strategy) return WrapErr(strategy.error(), "build position strategy");

  std::vector<DataIssue> issues;
  BucketPlan plan = AlignBuckets(std::move(bars), closers ? &*closers : nullptr, BucketSeconds(req.granularity),
                                 req.symbol, issues);
  std::shared_ptr<SignalBudget> budget = req.signal_budget ? req.signal_budget : NewSignalBudget();
  req.fill_rules = req.fill_rules.Normalized();

  SingleSymbolRun run(req, std::move(plan), std::move(closers), *ev, **strategy, budget.get(), std::move(issues));
  TAMOR_TRY(run.Loop(ctx, progress));
  Report report = run.Finish();
  Emit(progress, "完成", 1.0);
  return report;
}

}  // namespace tamor::backtest
