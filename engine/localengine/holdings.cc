/*
 * Records the positions a user confirms from monitor signals: opening buys, tiered adds, cost
 * edits, sells, clearing and listing. Each operation returns a HoldingView. Writes go through the
 * sqlite holdings layer and the row is then read again, so the view shows what was stored.
 * MakeHoldingView adds the strategy or task name, risk limits from the task's resolved strategy,
 * and a hold span counted in local days. A second buy of an open task and symbol returns the open
 * holding, and an add hit already marked "applied" adds nothing.
 */
#include "engine/localengine/holdings.h"

#include <algorithm>
#include <map>

#include "engine/backtest/holding_exit.h"
#include "engine/backtest/position_add.h"
#include "engine/data/filter.h"
#include "engine/data/sqlite/holdings.h"
#include "engine/data/sqlite/monitor.h"
#include "engine/data/sqlite/strategies.h"
#include "engine/localengine/engine.h"

namespace tamor::localengine {
namespace {

using data::TrimSpace;

// The two holding statuses; ClearHoldings accepts only these.
constexpr std::string_view kOpen = "open";
constexpr std::string_view kClosed = "closed";

// Reads a level of 0 or below as 1, the level of a holding that has only its first buy.
int64_t LevelOf(const data::UserHolding& h) { return h.pyramid_level <= 0 ? 1 : h.pyramid_level; }

// Returns the calendar day of t in the zone as a sys_days, so it can be subtracted from dates
// parsed as UTC.
std::chrono::sys_days LocalDay(SysSeconds t, const TimeZone& zone) {
  return std::chrono::sys_days(std::chrono::floor<std::chrono::days>(zone.ToLocal(t)).time_since_epoch());
}

// A missing row becomes the error "holding not found", so callers can read a row again after a
// write without a separate check.
Result<data::UserHolding> ReadHolding(sqlite::Conn& c, const Context& ctx, int64_t id) {
  TAMOR_ASSIGN(auto h, sqlite::GetUserHolding(c, ctx, id));
  if (!h) return Fail("holding not found");
  return std::move(*h);
}

}  // namespace

// Fields are read into a fresh request, and r is replaced only when every field reads, so a failed
// read leaves r as it was.
Status FromJson(const Json& j, ConfirmBuyRequest& r) {
  ConfirmBuyRequest tmp;
  ObjectReader rd(j, "ConfirmBuyRequest");
  rd("hit_id", tmp.hit_id)("task_id", tmp.task_id)("symbol", tmp.symbol)("name", tmp.name)("source", tmp.source)(
      "price", tmp.price)("market_id", tmp.market_id)("strategy_id", tmp.strategy_id)("entry_time", tmp.entry_time);
  TAMOR_TRY(rd.status());
  r = std::move(tmp);
  return Ok();
}

// Uses the same pattern: r changes only after a successful read.
Status FromJson(const Json& j, ConfirmAddRequest& r) {
  ConfirmAddRequest tmp;
  ObjectReader rd(j, "ConfirmAddRequest");
  rd("hit_id", tmp.hit_id)("price", tmp.price);
  TAMOR_TRY(rd.status());
  r = tmp;
  return Ok();
}

Status FromJson(const Json& j, HoldingPriceRequest& r) {
  HoldingPriceRequest tmp;
  ObjectReader rd(j, "HoldingPriceRequest");
  rd("holding_id", tmp.holding_id)("price", tmp.price);
  TAMOR_TRY(rd.status());
  r = tmp;
  return Ok();
}

// Every field is written, including empty exit fields, so readers always find each key.
OJson ToJson(const HoldingView& v) {
  OJson j = OJson::object();
  j["id"] = v.id;
  j["market_id"] = v.market_id;
  j["strategy_id"] = v.strategy_id;
  j["strategy_name"] = v.strategy_name;
  j["task_id"] = v.task_id;
  j["symbol"] = v.symbol;
  j["name"] = v.name;
  j["source"] = v.source;
  j["status"] = v.status;
  j["entry_price"] = v.entry_price;
  j["entry_time"] = v.entry_time;
  j["exit_price"] = v.exit_price;
  j["exit_time"] = v.exit_time;
  j["exit_reason"] = v.exit_reason;
  j["exit_pending"] = v.exit_pending;
  j["hold_days"] = v.hold_days;
  j["stop_loss_pct"] = v.stop_loss_pct;
  j["take_profit_pct"] = v.take_profit_pct;
  j["max_hold_bars"] = v.max_hold_bars;
  j["pyramid_level"] = v.pyramid_level;
  return j;
}

// Only the first ten characters after trimming are parsed as a date, so any time after the date is
// ignored. A text shorter than ten characters, such as "20240305", gives nothing.
std::optional<std::chrono::sys_days> ParseHoldDate(std::string_view text) {
  text = TrimSpace(text);
  if (text.size() < 10) return std::nullopt;
  auto t = ParseDateUTC(text.substr(0, 10));
  if (!t) return std::nullopt;
  return std::chrono::floor<std::chrono::days>(*t);
}

// Counts the whole days held: from the entry date, or else the local day of created_at, to the
// exit date, or else today in the zone. With no start at all it returns 0, and an end before the
// start is clamped to 0.
int64_t HoldSpan(std::string_view entry_time, std::string_view exit_time, int64_t created_at, SysSeconds now,
                 const TimeZone& zone) {
  std::optional<std::chrono::sys_days> start = ParseHoldDate(entry_time);
  if (!start) {
    if (created_at <= 0) return 0;
    start = LocalDay(FromUnix(created_at), zone);
  }
  const std::chrono::sys_days end = ParseHoldDate(exit_time).value_or(LocalDay(now, zone));
  return std::max<int64_t>((end - *start).count(), 0);
}

std::string LocalDateKey(SysSeconds t, const TimeZone& zone) { return FormatInZone(t, zone, "%Y-%m-%d"); }

// ---- Views ----

HoldingView Engine::MakeHoldingView(const Context& ctx, const data::UserHolding& h) {
  // The shown entry price is the average cost once fills have set one, and otherwise the first buy
  // price. The exit time counts only for closed holdings, so an open holding counts days up to
  // today.
  HoldingView v{
      .id = h.id,
      .market_id = h.market_id,
      .strategy_id = h.strategy_id,
      .task_id = h.task_id,
      .symbol = h.symbol,
      .name = h.name,
      .source = h.source,
      .status = h.status,
      .entry_price = h.avg_price > 0 ? h.avg_price : h.entry_price,
      .entry_time = h.entry_time,
      .exit_price = h.exit_price,
      .exit_time = h.exit_time,
      .exit_reason = h.exit_reason,
      .exit_pending = h.exit_pending,
      .hold_days = HoldSpan(h.entry_time, h.status == kClosed ? std::string_view(h.exit_time) : std::string_view(),
                            h.created_at, user_db_->Now()),
      .pyramid_level = LevelOf(h),
  };
  // Lookups that fail or find nothing are ignored, and the view is still returned without the name
  // or the limits.
  std::optional<data::MonitorTask> task;
  if (auto t = sqlite::GetMonitorTask(*user_db_, ctx, h.task_id); t && *t) task = std::move(**t);
  if (h.strategy_id > 0) {
    if (auto s = sqlite::GetStrategy(*user_db_, ctx, h.strategy_id); s && *s) v.strategy_name = (*s)->name;
  }
  // The task's name stands in when the holding has no strategy or its strategy is not found.
  if (v.strategy_name.empty() && task) v.strategy_name = task->name;
  if (task) {
    // Stop loss, take profit and maximum hold come from the strategy definition that the task
    // resolves to.
    if (auto sdl = ResolveMonitorSDL(*user_db_, ctx, *task)) {
      const backtest::PositionRisk risk = backtest::PositionRiskParams(*sdl);
      v.stop_loss_pct = risk.stop_loss_pct;
      v.take_profit_pct = risk.take_profit_pct;
      v.max_hold_bars = risk.max_hold_bars;
    }
  }
  return v;
}

// ---- Buy ----

Result<HoldingView> Engine::ConfirmBuy(const Context& ctx, const ConfirmBuyRequest& req) {
  const std::string source = backtest::NormalizeHoldingSource(req.source);
  std::string task_id(TrimSpace(req.task_id));
  std::string symbol(TrimSpace(req.symbol));
  double price = req.price;
  std::string entry_time = req.entry_time;
  int64_t market_id = req.market_id;
  int64_t strategy_id = req.strategy_id;
  std::optional<data::MonitorTask> task;

  // A signal hit replaces the request's task and symbol. The request's price and entry time win
  // when given; otherwise the hit's values are used. Only entry signals can open a holding.
  if (req.hit_id > 0) {
    TAMOR_ASSIGN(auto hit, sqlite::GetMonitorHit(*user_db_, ctx, req.hit_id));
    if (!hit) return Fail("signal not found");
    if (hit->signal != "entry") return Fail("只能从买入信号确认持仓");
    task_id = hit->task_id;
    symbol = hit->symbol;
    if (price <= 0) price = hit->price;
    if (entry_time.empty()) entry_time = hit->hit_time;
  }
  if (!task_id.empty()) {
    if (auto t = sqlite::GetMonitorTask(*user_db_, ctx, task_id); t && *t) task = std::move(**t);
  }
  // Market and strategy are filled from the task only for buys made from a hit, and only where the
  // request left them at 0.
  if (req.hit_id > 0 && task) {
    if (market_id == 0) market_id = task->market_id;
    if (strategy_id == 0) strategy_id = task->strategy_id;
  }
  if (task_id.empty() || symbol.empty()) return Fail("task_id and symbol are required");
  if (price <= 0) return Fail("entry price is required");

  // One open holding per task and symbol: a second buy answers the first.
  auto answer_open = [&](const data::UserHolding& h) -> HoldingView {
    // A repeated buy and a new holding both pass through here, so the task's holdings monitor is
    // ensured either way.
    if (task) EnsureHoldingsMonitor(ctx, *task);
    return MakeHoldingView(ctx, h);
  };
  TAMOR_ASSIGN(auto open, sqlite::GetOpenHolding(*user_db_, ctx, task_id, symbol));
  if (open) return answer_open(*open);

  const SysSeconds now = user_db_->Now();
  // The entry date is the first ten characters of the trimmed time, so "2024-01-02 09:00" gives
  // "2024-01-02". An empty time gives today's local date.
  const std::string_view day = TrimSpace(entry_time).substr(0, 10);
  // A market id of 0 becomes 1. The first buy is one unit at level 1, with the average and entry
  // prices equal. A request without a hit stores entry_hit_id 0.
  data::UserHolding h{
      .market_id = market_id == 0 ? 1 : market_id,
      .strategy_id = strategy_id,
      .task_id = task_id,
      .symbol = symbol,
      .name = std::string(TrimSpace(req.name)),
      .source = source,
      .status = std::string(kOpen),
      .qty = 1,
      .pyramid_level = 1,
      .avg_price = price,
      .entry_price = price,
      .entry_time = day.empty() ? LocalDateKey(now) : std::string(day),
      .entry_hit_id = std::max<int64_t>(req.hit_id, 0),
      .created_at = ToUnix(now),
      .updated_at = ToUnix(now),
  };
  auto id = sqlite::CreateUserHolding(*user_db_, ctx, h);
  if (!id) {
    // A buy that came first holds the symbol.
    auto winner = sqlite::GetOpenHolding(*user_db_, ctx, task_id, symbol);
    if (winner && *winner) return answer_open(**winner);
    // When no open holding is found after a failed insert, the insert's own error is returned.
    return std::unexpected(id.error());
  }
  TAMOR_ASSIGN(auto created, ReadHolding(*user_db_, ctx, *id));
  return answer_open(created);
}

// ---- Add ----

Result<HoldingView> Engine::ConfirmAdd(const Context& ctx, const ConfirmAddRequest& req) {
  if (req.hit_id <= 0) return Fail("hit_id is required");
  int64_t holding_id = 0;
  // The hit's check and its "applied" mark go with the fill, so one hit adds one tier however
  // many confirmations cross.
  TAMOR_TRY(user_db_->InWriteTx(ctx, [&](sqlite::Tx& tx) -> Status {
    TAMOR_ASSIGN(auto hit, sqlite::GetMonitorHit(tx, ctx, req.hit_id));
    if (!hit) return Fail("signal not found");
    if (hit->signal != "add") return Fail("只能从加仓信号确认加仓");
    // A hit still in preview, or expired, cannot be confirmed; the add waits until the close
    // confirms the signal.
    if (hit->status == "preview" || hit->status == "expired") return Fail("收盘确认后再加仓");
    TAMOR_ASSIGN(auto open, sqlite::GetOpenHolding(tx, ctx, hit->task_id, hit->symbol));
    // An add needs an open holding for the hit's task and symbol.
    if (!open) return Fail("请先记入底仓");
    holding_id = open->id;
    // An already applied hit returns Ok with holding_id set, so the current holding is answered
    // and no tier is added again.
    if (hit->status == "applied") return Ok();

    const double price = req.price > 0 ? req.price : hit->price;
    if (price <= 0) return Fail("add price is required");
    // If the task or its strategy cannot be resolved, the position rules of a default-constructed
    // definition are used.
    backtest::SDLStrategyDef sdl;
    if (auto task = sqlite::GetMonitorTask(tx, ctx, hit->task_id); task && *task) {
      if (auto resolved = ResolveMonitorSDL(tx, ctx, **task)) sdl = std::move(*resolved);
    }
    const backtest::SDLPositionDef& pos = sdl.position;
    const int64_t level = LevelOf(*open);
    // The tier is checked at the fill price first and then at the hit's own price, so a fill that
    // misses the tier still counts when the signal price reached it.
    backtest::PositionAdd add = backtest::CheckPositionAdd(pos.type, pos.params, level, open->entry_price, price);
    if (!add.add) add = backtest::CheckPositionAdd(pos.type, pos.params, level, open->entry_price, hit->price);
    if (!add.add || add.fraction <= 0) return Fail("尚未到达下一档加仓");
    const double first = backtest::PositionFirstFraction(pos.type, pos.params);

    // Lots count in units of the first buy; a holding past level 1 adds from a base of one.
    const double q = open->qty;
    // A level-1 holding of quantity 2 adds with base 2, while a holding at level 2 or above adds
    // with base 1. A quantity of 0 falls back to the base.
    const double base = level == 1 && q > 0 ? q : 1;
    const double lot = backtest::PositionAddQty(base, add.fraction, first);
    const double current = q > 0 ? q : base;
    const double cost = open->avg_price > 0 ? open->avg_price : open->entry_price;
    const double qty = current + lot;
    // The new average is the quantity-weighted mean of the old cost and the fill. For example, 1
    // unit at 10 plus a lot of 0.5 at 12 gives (6 + 10) / 1.5 = 10.667.
    const double avg = (lot * price + current * cost) / qty;
    TAMOR_TRY(sqlite::AddHoldingFill(tx, ctx, open->id, qty, avg, level + 1));
    // Marking the hit in the same transaction means a failed fill leaves the hit unapplied, and a
    // later confirmation of an applied hit sees "applied".
    return sqlite::UpdateMonitorHitStatus(tx, ctx, hit->id, "applied");
  }));
  TAMOR_ASSIGN(auto h, ReadHolding(*user_db_, ctx, holding_id));
  return MakeHoldingView(ctx, h);
}

// ---- Cost, sell, clear, list ----

Result<HoldingView> Engine::UpdateHoldingCost(const Context& ctx, const UpdateHoldingCostRequest& req) {
  if (req.holding_id <= 0) return Fail("holding_id is required");
  if (req.price <= 0) return Fail("cost price is required");
  TAMOR_TRY(user_db_->InWriteTx(ctx, [&](sqlite::Tx& tx) -> Status {
    TAMOR_ASSIGN(auto h, ReadHolding(tx, ctx, req.holding_id));
    // Only open holdings can have their cost changed.
    if (h.status != kOpen) return Fail("只能修改持仓中的成本价");
    // Past level 1 the entry price stays: it is the base of the tiers.
    const double entry = LevelOf(h) == 1 ? req.price : h.entry_price;
    return sqlite::UpdateHoldingCost(tx, ctx, h.id, req.price, entry);
  }));
  TAMOR_ASSIGN(auto h, ReadHolding(*user_db_, ctx, req.holding_id));
  return MakeHoldingView(ctx, h);
}

Result<HoldingView> Engine::ConfirmSell(const Context& ctx, const ConfirmSellRequest& req) {
  if (req.holding_id <= 0) return Fail("holding_id is required");
  TAMOR_ASSIGN(auto h, ReadHolding(*user_db_, ctx, req.holding_id));
  // A holding that is already closed is returned as it is, so a repeated sell changes nothing.
  if (h.status != kOpen) return MakeHoldingView(ctx, h);
  // Without a price, the sell is recorded at the first buy price.
  const double price = req.price > 0 ? req.price : h.entry_price;
  // The reason of a pending exit is kept; otherwise the reason is "manual".
  const std::string reason = h.exit_pending && !h.exit_reason.empty() ? h.exit_reason : std::string("manual");
  // The exit date is today's local date.
  TAMOR_TRY(sqlite::CloseUserHolding(*user_db_, ctx, h.id, price, LocalDateKey(user_db_->Now()), 0, reason));
  TAMOR_ASSIGN(auto closed, ReadHolding(*user_db_, ctx, h.id));
  return MakeHoldingView(ctx, closed);
}

Result<int64_t> Engine::ClearHoldings(const Context& ctx, std::string_view status) {
  status = TrimSpace(status);
  // After trimming, only "open" or "closed" is accepted.
  if (status != kOpen && status != kClosed) return Fail("status must be open or closed");
  return sqlite::ClearUserHoldings(*user_db_, ctx, status);
}

Result<std::vector<HoldingView>> Engine::ListHoldings(const Context& ctx, std::string_view status) {
  TAMOR_ASSIGN(auto rows, sqlite::ListUserHoldings(*user_db_, ctx, status));
  std::vector<HoldingView> out;
  out.reserve(rows.size());
  // The status is passed on untrimmed, and each row builds its view with its own task and strategy
  // lookups.
  for (const auto& h : rows) out.push_back(MakeHoldingView(ctx, h));
  return out;
}

}  // namespace tamor::localengine
