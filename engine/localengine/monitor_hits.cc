/*
 * Handles what a monitor scan found. GateMonitorHits checks hits against the task's open holdings:
 * it marks exits as pending and adds exits from the risk rules. CommitMonitorHits stores hits as
 * preview, confirmed or expired, and reconciles the records stored for the settled day with the
 * current scan. MaybeNotifyDailyDigest sends at most one signal digest per local day. For that it
 * uses an in-memory claim guarded by digest_mu_ together with a stored setting. The views and the
 * Engine readers turn stored hit records into what the web application shows.
 */
#include "engine/localengine/monitor_hits.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "engine/backtest/holding_exit.h"
#include "engine/common/strings.h"
#include "engine/data/sqlite/holdings.h"
#include "engine/data/sqlite/monitor.h"
#include "engine/data/sqlite/settings.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/holdings.h"
#include "engine/localengine/monitor_holdings.h"
#include "engine/localengine/notification.h"

namespace tamor::localengine {

using backtest::MonitorScanHit;
using backtest::SymbolSignalStates;

// ---- Views ----

OJson ToJson(const MonitorHitView& v) {
  OJson j = OJson::object();
  j["id"] = v.id;
  j["task_id"] = v.task_id;
  j["symbol"] = v.symbol;
  j["signal"] = v.signal;
  j["price"] = v.price;
  j["time"] = v.time;
  j["status"] = v.status;
  OJson values = OJson::object();
  // Indicator values are written as a nested object keyed by indicator name.
  for (const auto& [k, x] : v.indicator_values) values[k] = x;
  j["indicator_values"] = std::move(values);
  return j;
}

MonitorHitView MakeMonitorHitView(const data::MonitorHitRecord& r) {
  // A stored record without a status is shown as confirmed.
  MonitorHitView v{.id = r.id,
                   .task_id = r.task_id,
                   .symbol = r.symbol,
                   .signal = r.signal,
                   .price = r.price,
                   .time = r.hit_time,
                   .status = r.status.empty() ? std::string(kHitConfirmed) : r.status};
  // Stored by this program, yet read defensively: a bad text shows as no values.
  auto j = ParseJsonLimited(r.indicator_values_json, 8);
  // The text is parsed with a depth limit of 8; non-object documents and non-numeric entries are
  // dropped, so the view carries only numbers.
  if (j && j->is_object()) {
    for (auto it = j->begin(); it != j->end(); ++it)
      if (it->is_number()) v.indicator_values[it.key()] = it->get<double>();
  }
  return v;
}

// ---- Gating ----

namespace {

// The price a holding's risk is judged at: its symbol's last hit with a price, else its last
// price in the next states; 0 when neither has one.
double PriceOf(std::string_view symbol, const std::vector<MonitorScanHit>& hits, const SymbolSignalStates& next) {
  // Scans from the end so the latest priced hit of the symbol wins; hits priced 0 are skipped.
  for (auto it = hits.rbegin(); it != hits.rend(); ++it)
    if (it->symbol == symbol && it->price > 0) return it->price;
  if (auto s = next.find(std::string(symbol)); s != next.end() && s->second.last_price > 0) return s->second.last_price;
  return 0;
}

}  // namespace

std::vector<MonitorScanHit> GateMonitorHits(sqlite::Conn& c, const Context& ctx,
                                            const std::vector<MonitorScanHit>& hits,
                                            const SymbolSignalStates& next_states, const data::MonitorTask& task,
                                            const backtest::SDLStrategyDef& sdl, SysSeconds now,
                                            const TimeZone& local) {
  const bool holdings_task = IsHoldingsTask(task);
  // Holdings are looked up under the task's persist id; if the lookup fails, every hit passes
  // through ungated.
  auto open = sqlite::ListOpenHoldingsByTask(c, ctx, HitPersistTaskID(task));
  if (!open) return hits;

  std::vector<MonitorScanHit> kept;
  std::set<std::string, std::less<>> exited;
  for (const auto& h : hits) {
    // An exit hit is kept only for a symbol with an open holding, and only the first matching
    // holding is marked pending; the store's answer is ignored.
    if (h.signal == "exit") {
      auto held =
          std::find_if(open->begin(), open->end(), [&](const data::UserHolding& u) { return u.symbol == h.symbol; });
      if (held == open->end()) continue;
      (void)sqlite::MarkHoldingExitPending(c, ctx, held->id, kExitSignalReason);
      exited.insert(h.symbol);
      kept.push_back(h);
    } else if (!holdings_task) {
      kept.push_back(h);
    }
  }

  for (const auto& u : *open) {
    // Symbols that got an exit hit this scan are skipped for all of their holdings, and so are
    // holdings already pending exit, so no holding is marked twice.
    if (exited.contains(u.symbol) || u.exit_pending) continue;
    const double price = PriceOf(u.symbol, hits, next_states);
    if (price <= 0) continue;
    const int64_t days = HoldSpan(u.entry_time, "", u.created_at, now, local);
    const backtest::HoldingExit risk = backtest::HoldingRiskExit(days, u.entry_price, price, sdl);
    // When the strategy's risk rules call for an exit, the holding is marked pending and an exit
    // hit dated by the local day is added.
    if (!risk.exit) continue;
    (void)sqlite::MarkHoldingExitPending(c, ctx, u.id, risk.reason);
    kept.push_back(
        MonitorScanHit{.symbol = u.symbol, .signal = "exit", .price = price, .time = LocalDateKey(now, local)});
  }
  return kept;
}

// ---- Commitment ----

namespace {

std::string HitKey(std::string_view symbol, std::string_view signal) {
  return std::string(symbol) + "|" + std::string(signal);
}

// The first ten characters after trimming, which is the date part of a time written as YYYY-MM-DD
// followed by a clock.
std::string DayOf(std::string_view time) { return std::string(TrimSpace(time).substr(0, 10)); }

// Stores the hit with the status; false when the store refused it.
bool SaveHit(sqlite::Conn& c, const Context& ctx, std::string_view persist_id, const MonitorScanHit& h,
             std::string_view status, int64_t run_at) {
  // Takes the indicator values from the hit's own JSON form, so they are stored in the same shape
  // the hit serialises.
  OJson values = backtest::ToJson(h)["indicator_values"];
  data::MonitorHitRecord rec{.task_id = std::string(persist_id),
                             .symbol = h.symbol,
                             .signal = h.signal,
                             .price = h.price,
                             .hit_time = h.time,
                             .status = std::string(status),
                             .indicator_values_json = DumpJson(values),
                             .created_at = run_at};
  return sqlite::SaveMonitorHit(c, ctx, rec).has_value();
}

// No stored hit of the key on the day, or the latest one was applied: a new hit may be saved.
bool MaySave(sqlite::Conn& c, const Context& ctx, std::string_view persist_id, const MonitorScanHit& h,
             std::string_view day) {
  auto latest = sqlite::GetMonitorHitOnDay(c, ctx, persist_id, h.symbol, h.signal, day);
  // Saving is allowed when the lookup fails, when no record exists, or when the day's latest
  // record of that symbol and signal was applied. A confirmed, preview or expired record blocks a
  // duplicate.
  return !latest || !*latest || (*latest)->status == kHitApplied;
}

MonitorScanHit WithStatus(MonitorScanHit h, std::string_view status) {
  h.status = std::string(status);
  return h;
}

}  // namespace

CommittedHits CommitMonitorHits(sqlite::Conn& c, const Context& ctx, std::string_view persist_id,
                                const std::vector<MonitorScanHit>& hits, const SymbolSignalStates& next_states,
                                const data::MonitorTask& task, int64_t run_at, SysSeconds now,
                                const TimeZone& exchange) {
  CommittedHits out;
  // In the preview phase each hit is only saved as a preview, keyed on its own date; stored
  // records are not reconciled until a later scan outside that phase.
  if (MonitorScanPhase(task.market_id, task.timeframe, now, exchange) == kPhasePreview) {
    for (const auto& h : hits) {
      if (!MaySave(c, ctx, persist_id, h, DayOf(h.time))) continue;
      if (SaveHit(c, ctx, persist_id, h, kHitPreview, run_at)) out.preview.push_back(WithStatus(h, kHitPreview));
    }
    return out;
  }

  std::vector<std::string> times;
  times.reserve(hits.size() + next_states.size());
  for (const auto& h : hits) times.push_back(h.time);
  for (const auto& [sym, s] : next_states) times.push_back(s.last_bar_time);
  // The settle day is chosen from the hits' times plus each symbol's last bar time, so a scan
  // without hits still settles the day its bars belong to.
  const std::string day = SettleDay(times, now, exchange);

  std::unordered_map<std::string, const MonitorScanHit*> by_key;
  // When two hits share a symbol and signal, the later one in the list is the one matched.
  for (const auto& h : hits) by_key[HitKey(h.symbol, h.signal)] = &h;
  std::set<std::string, std::less<>> handled;

  auto stored = sqlite::ListMonitorHitsOnDay(c, ctx, persist_id, day);
  // A failed listing is treated as no stored records, so every current hit falls through to
  // MaySave.
  for (const auto& s : stored ? *stored : std::vector<data::MonitorHitRecord>{}) {
    if (s.status == kHitApplied) continue;
    const std::string key = HitKey(s.symbol, s.signal);
    std::optional<MonitorScanHit> match;
    if (auto it = by_key.find(key); it != by_key.end()) {
      match = *it->second;
    } else if (s.signal != "add") {
      if (auto st = next_states.find(s.symbol); st != next_states.end()) {
        const bool flag = s.signal == "exit" ? st->second.exit_active : st->second.entry_active;
        if (flag) match = MonitorScanHit{.symbol = s.symbol, .signal = s.signal, .price = s.price, .time = s.hit_time};
      }
    }
    const std::string status = s.status.empty() ? std::string(kHitConfirmed) : s.status;
    // A matched preview becomes confirmed. A fresh hit's missing price or time is filled from the
    // stored record.
    if (status == kHitPreview && match) {
      (void)sqlite::UpdateMonitorHitStatus(c, ctx, s.id, kHitConfirmed);
      if (match->price == 0) match->price = s.price;
      if (match->time.empty()) match->time = s.hit_time;
      out.confirmed.push_back(WithStatus(std::move(*match), kHitConfirmed));
    } else if (status == kHitPreview) {
      (void)sqlite::UpdateMonitorHitStatus(c, ctx, s.id, kHitExpired);
      out.expired.push_back(MonitorScanHit{.symbol = s.symbol,
                                           .signal = s.signal,
                                           .price = s.price,
                                           .time = s.hit_time,
                                           .status = std::string(kHitExpired)});
    } else if (status == kHitExpired && match) {
      (void)sqlite::UpdateMonitorHitStatus(c, ctx, s.id, kHitConfirmed);
      out.confirmed.push_back(WithStatus(std::move(*match), kHitConfirmed));
    } else {
      // Confirmed records and unmatched expired ones are left as they are and not marked handled.
      // A current hit for such a key then meets MaySave, which refuses it because the latest
      // record was not applied.
      continue;
    }
    handled.insert(key);
  }

  for (const auto& h : hits) {
    // Keys already settled above are skipped, so a preview confirmed in this scan is not saved a
    // second time.
    if (handled.contains(HitKey(h.symbol, h.signal))) continue;
    if (!MaySave(c, ctx, persist_id, h, day)) continue;
    if (SaveHit(c, ctx, persist_id, h, kHitConfirmed, run_at)) out.confirmed.push_back(WithStatus(h, kHitConfirmed));
  }
  return out;
}

// ---- Daily digest ----

std::pair<int64_t, int64_t> Engine::TodaySignalDigestStats(const Context& ctx) {
  // Counts running tasks other than holdings tasks and sums hit counts on the store's latest day;
  // a failed listing counts as zero.
  int64_t running = 0;
  if (auto tasks = sqlite::ListMonitorTasks(*user_db_, ctx)) {
    for (const auto& t : *tasks)
      if (t.status == kMonitorRunning && !IsHoldingsTask(t)) ++running;
  }
  int64_t signals = 0;
  if (auto counts = sqlite::CountMonitorHitsOnLatestDay(*user_db_, ctx)) {
    for (const auto& [id, n] : *counts) signals += n;
  }
  return {running, signals};
}

Status Engine::MaybeNotifyDailyDigest(const Context& ctx, const data::MonitorTask& task) {
  // Only tasks whose action includes notifying take part; the webhook channels and the WeChat
  // channel are collected separately.
  if (task.action_type != "notify" && task.action_type != "both") return Ok();
  std::vector<std::string> hooks;
  bool wechat = false;
  for (const auto& ch : ParseNotificationChannels(task.notification_channels_json)) {
    if (ch == "feishu" || ch == "dingtalk") hooks.push_back(ch);
    if (ch == kWeChatChannel) wechat = true;
  }
  if (hooks.empty() && !wechat) return Ok();

  // One digest a day for the whole program: the first task to get here claims the day and
  // sends without the lock; a failed send gives the day back to the next committing scan.
  const std::string today = LocalDateKey(MonitorNow());
  {
    std::lock_guard lk(digest_mu_);
    // Both the in-memory claim and the stored day are checked under the lock, so two tasks
    // committing at once send a single digest.
    if (digest_claim_ == today) return Ok();
    auto sent = sqlite::GetSetting(*user_db_, ctx, kMonitorDigestDayKey, "");
    if (sent && *sent == today) return Ok();
    digest_claim_ = today;
  }
  auto release = [&] {
    std::lock_guard lk(digest_mu_);
    if (digest_claim_ == today) digest_claim_.clear();
  };

  const auto [running, signals] = TodaySignalDigestStats(ctx);
  // With no signals the claim is released, so a later scan of the same day can still send once
  // signals exist.
  if (signals <= 0) {
    release();
    return Ok();
  }
  Status result = Ok();
  if (!hooks.empty()) {
    auto set = LoadMonitorNotificationConfig(ctx);
    // Failing to load the notification settings becomes the result, yet the WeChat send below is
    // still tried.
    result = set ? notify::SendSignalDigest(ctx, hooks, notify::kDefaultSource, running, signals, *set, NotifyOptions())
                 : Status(std::unexpected(set.error()));
  }
  if (wechat) {
    Status w = SendWechatSignalDigest(ctx, running, signals);
    // The first failure is kept as the result; the WeChat error replaces it only when the webhook
    // step succeeded.
    if (result && !w) result = w;
  }
  // The day is stored only after every send succeeded. The in-memory claim is then released, so a
  // failed day is retried by the next commit, while a stored day blocks every later send that day.
  if (result) (void)sqlite::SetSetting(*user_db_, ctx, kMonitorDigestDayKey, today);
  release();
  return result;
}

// ---- Stored hits ----

Result<std::vector<MonitorHitView>> Engine::GetMonitorHits(const Context& ctx, std::string_view task_id,
                                                           int64_t after_id) {
  // Returns stored hits of the task after after_id, at most the store's default limit per call; a
  // failed read is returned as the error.
  TAMOR_ASSIGN(auto rows, sqlite::ListMonitorHits(*user_db_, ctx, task_id, after_id, sqlite::kMonitorHitsDefaultLimit));
  std::vector<MonitorHitView> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(MakeMonitorHitView(r));
  return out;
}

Result<int64_t> Engine::ClearMonitorHits(const Context& ctx, int64_t market_id) {
  // Removes stored hits for the market and returns the store's count.
  return sqlite::ClearMonitorHits(*user_db_, ctx, market_id);
}

}  // namespace tamor::localengine
