/*
 * Keeps each monitor task's holdings child in step with its parent, and derives scan symbols and
 * pyramid "add" hits from open holdings. EnsureHoldingsMonitor takes the parent's family lock,
 * re-reads the parent, and then either creates the child or copies the parent's settings onto the
 * existing one and starts it. DeleteHoldingsChildren stops each child and deletes it under its
 * scan lock. Holdings are always looked up under HitPersistTaskID, so a child and its parent read
 * the same open holdings. Database failures are swallowed: no change, an empty symbol list or no
 * adds.
 */
#include "engine/localengine/monitor_holdings.h"

#include <set>

#include "engine/backtest/position_add.h"
#include "engine/backtest/sdl_position.h"
#include "engine/data/filter.h"
#include "engine/data/sqlite/holdings.h"
#include "engine/data/sqlite/monitor.h"
#include "engine/localengine/engine.h"
#include "engine/localengine/notification.h"

namespace tamor::localengine {

using data::TrimSpace;

// Only the blank check trims; the parent id is returned as stored. A blank parent id falls back to
// the task's own id.
std::string HitPersistTaskID(const data::MonitorTask& task) {
  if (IsHoldingsTask(task) && !TrimSpace(task.parent_task_id).empty()) return task.parent_task_id;
  return task.id;
}

// The fallback is used when the parent's name trims to empty.
std::string HoldingsMonitorName(std::string_view parent_name) {
  std::string_view name = TrimSpace(parent_name);
  return "持仓出场 · " + std::string(name.empty() ? std::string_view("策略") : name);
}

// Unsaved tasks (empty id) and holdings tasks get no child, so a child never gets one of its own.
// The lock is keyed by the parent's id.
void Engine::EnsureHoldingsMonitor(const Context& ctx, const data::MonitorTask& task) {
  if (task.id.empty() || IsHoldingsTask(task)) return;
  auto family = family_locks_.Get(task.id);
  std::lock_guard lk(*family);
  EnsureHoldingsMonitorLocked(ctx, task);
}

void Engine::EnsureHoldingsMonitorLocked(const Context& ctx, const data::MonitorTask& task) {
  // The parent as stored now: a delete that got the family lock first leaves no parent to
  // give a child to, and the settings copied are the latest.
  auto fresh = sqlite::GetMonitorTask(*user_db_, ctx, task.id);
  if (!fresh || !*fresh) return;
  const data::MonitorTask& parent = **fresh;
  // A failed listing creates nothing: the child may well exist, and two would report twice.
  auto children = sqlite::ListHoldingsMonitorsByParent(*user_db_, ctx, parent.id);
  if (!children) return;

  // No child yet: it is created from the parent's settings, marked to start at once, and linked by
  // parent_task_id.
  if (children->empty()) {
    MonitorCreateRequest req{
        .name = HoldingsMonitorName(parent.name),
        .target_mode = std::string(kTargetHoldings),
        .market_id = parent.market_id,
        .strategy_id = parent.strategy_id,
        .interval_sec = parent.interval_sec,
        .warmup_days = parent.warmup_days,
        .timeframe = parent.timeframe,
        .server_url = parent.server_url,
        .action_type = parent.action_type,
        .notification_channels = ParseNotificationChannels(parent.notification_channels_json),
        .auto_start = true,
        .parent_task_id = parent.id,
    };
    // A parent without a stored strategy carries its SDL inline. If that fails to decode, the
    // request's default strategy is left in place.
    if (parent.strategy_id == 0) {
      backtest::SDLStrategyDef own;
      if (backtest::DecodeSDLStrategy(parent.sdl_json, own)) req.sdl_strategy = std::move(own);
    }
    (void)CreateMonitorTask(ctx, req);  // tried again at the next call when it fails
    return;
  }

  // Only the first child listed is updated.
  data::MonitorTask child = children->front();
  // With a stored strategy, the child's inline SDL is cleared to an empty object; otherwise the
  // parent's inline SDL is copied over.
  child.sdl_json = parent.strategy_id > 0 ? std::string("{}") : parent.sdl_json;
  child.server_url = parent.server_url;
  child.notification_channels_json = parent.notification_channels_json;
  child.warmup_days = parent.warmup_days;
  child.timeframe = parent.timeframe;
  child.interval_sec = parent.interval_sec;
  child.strategy_id = parent.strategy_id;
  child.market_id = parent.market_id;
  (void)sqlite::UpdateMonitorTask(*user_db_, ctx, child);
  // Also a child stored running whose loop is gone gets one.
  if (child.status != kMonitorRunning || !monitor_runner_.IsRunning(child.id)) {
    (void)StartMonitorTask(ctx, child.id);
  }
}

// The child's loop is stopped first. Taking its scan lock then waits for a scan in progress before
// the task is deleted.
void Engine::DeleteHoldingsChildren(const Context& ctx, std::string_view parent_id) {
  if (parent_id.empty()) return;
  auto children = sqlite::ListHoldingsMonitorsByParent(*user_db_, ctx, parent_id);
  if (!children) return;
  for (const auto& child : *children) {
    monitor_runner_.Stop(child.id);
    auto scan = monitor_runner_.ScanLock(child.id);
    std::lock_guard lk(*scan);
    (void)sqlite::DeleteMonitorTask(*user_db_, ctx, child.id);
  }
}

// Skips blank and repeated symbols and stops at kMaxHoldingsSymbols, in the order the holdings are
// listed. A failed listing gives an empty list.
std::vector<std::string> Engine::ResolveHoldingsSymbols(const Context& ctx, const data::MonitorTask& task) {
  auto holdings = sqlite::ListOpenHoldingsByTask(*user_db_, ctx, HitPersistTaskID(task));
  std::vector<std::string> out;
  if (!holdings) return out;
  std::set<std::string, std::less<>> seen;
  for (const auto& h : *holdings) {
    if (out.size() >= kMaxHoldingsSymbols) break;
    if (TrimSpace(h.symbol).empty() || !seen.insert(h.symbol).second) continue;
    out.push_back(h.symbol);
  }
  return out;
}

// Only holdings tasks with a pyramid position type get adds. Each open holding is priced by the
// last hit of its symbol with a positive price, whatever the signal, or else by its state's
// last_price; a holding with no price is skipped. CheckPositionAdd then decides from the level,
// entry price and price.
std::vector<backtest::MonitorScanHit> Engine::CollectPyramidAdds(sqlite::Conn& c, const Context& ctx,
                                                                 const std::vector<backtest::MonitorScanHit>& hits,
                                                                 const backtest::SymbolSignalStates& next_states,
                                                                 const data::MonitorTask& task,
                                                                 const backtest::SDLStrategyDef& sdl) {
  std::vector<backtest::MonitorScanHit> adds;
  const backtest::SDLPositionDef& pos = sdl.position;
  if (!IsHoldingsTask(task) || !backtest::IsPyramidPositionType(pos.type)) return adds;
  auto holdings = sqlite::ListOpenHoldingsByTask(c, ctx, HitPersistTaskID(task));
  if (!holdings) return adds;

  for (const auto& h : *holdings) {
    const auto state = next_states.find(h.symbol);
    double price = 0;
    // Searching from the end makes the last hit count, and hits priced 0 are passed over.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
      if (it->symbol == h.symbol && it->price > 0) {
        price = it->price;
        break;
      }
    }
    if (price <= 0 && state != next_states.end() && state->second.last_price > 0) price = state->second.last_price;
    if (price <= 0) continue;

    // A stored level of 0 or less counts as level 1.
    const int64_t level = h.pyramid_level <= 0 ? 1 : h.pyramid_level;
    const backtest::PositionAdd add = backtest::CheckPositionAdd(pos.type, pos.params, level, h.entry_price, price);
    if (!add.add || add.fraction <= 0) continue;

    std::string time;
    if (state != next_states.end() && !state->second.last_bar_time.empty()) {
      time = state->second.last_bar_time;
    } else {
      // With no bar time in the state, the holding's entry date is used: " 2024-05-20 00:00:00"
      // trims and cuts to "2024-05-20".
      time = std::string(TrimSpace(h.entry_time).substr(0, 10));
    }
    // add_mult is the add fraction over the first fraction. For example, 0.036 / 0.1 = 0.36, and
    // it is 0 when the first fraction is not positive. add_level is the level being reached, one
    // above the held level.
    const double first = backtest::PositionFirstFraction(pos.type, pos.params);
    adds.push_back(backtest::MonitorScanHit{
        .symbol = h.symbol,
        .signal = "add",
        .price = price,
        .time = std::move(time),
        .indicator_values = {{"add_frac", add.fraction},
                             {"add_level", static_cast<double>(level + 1)},
                             {"first_frac", first},
                             {"add_mult", add.fraction > 0 && first > 0 ? add.fraction / first : 0}},
    });
  }
  return adds;
}

}  // namespace tamor::localengine
