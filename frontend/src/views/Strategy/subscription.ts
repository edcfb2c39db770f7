// Watching a strategy: one daily monitor task per watched strategy of the shell's market,
// over the bound monitor-task methods. Kept small for this page; the signal views' store of
// the same rules takes its place once it is shared.
import { computed, ref, watch } from 'vue'
import { analytics, AnalyticsEvent } from '../../analytics'
import { engineBaseUrl } from '../../api/engine'
import { CreateMonitorTask, DeleteMonitorTask, ListMonitorTasks } from '../../bridge/methods'
import type { MonitorTaskView } from '../../bridge/monitor'
import { activeConditions } from '../../sdl/universe'
import { useMarketSelection } from '../../stores/market'

type Json = Record<string, unknown>

export interface SubscribeResult {
  ok: boolean
  code?: 'exists' | 'no-strategy' | 'failed'
  error?: string
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e))

// Three times the longest indicator period, at least 120 bars.
export function warmupDays(doc: unknown): number {
  const comps = doc && typeof doc === 'object' ? ((doc as Json).components as Json | undefined) : undefined
  const indicators = Array.isArray(comps?.indicators) ? (comps.indicators as Json[]) : []
  let longest = 0
  for (const i of indicators) {
    const p = i && typeof i === 'object' ? (i.parameters as Json | undefined) : undefined
    const period = Number(p?.period)
    if (Number.isFinite(period)) longest = Math.max(longest, period)
  }
  return Math.max(3 * longest, 120)
}

export function useStrategyWatch() {
  const { marketId } = useMarketSelection()
  const tasks = ref<MonitorTaskView[]>([])
  const busyId = ref<number | null>(null)
  const marketTasks = computed(() => tasks.value.filter((t) => t.market_id === marketId.value && t.target_mode !== 'holdings'))

  async function reload() {
    try {
      tasks.value = (await ListMonitorTasks()) ?? []
    } catch {
      tasks.value = []
    }
  }

  const taskFor = (strategyId: number) => marketTasks.value.find((t) => t.strategy_id === strategyId)
  const isSubscribed = (strategyId: number) => !!taskFor(strategyId)

  async function subscribe(strategy: { id: number; name: string; sdl: Json }, options: { title?: string } = {}): Promise<SubscribeResult> {
    if (!strategy.id || !strategy.sdl) return { ok: false, code: 'no-strategy' }
    busyId.value = strategy.id
    try {
      await reload()
      if (isSubscribed(strategy.id)) return { ok: true, code: 'exists' }
      const market = marketId.value
      const conditions = activeConditions(strategy.sdl.universe, market)
      const mode = conditions.length ? 'filter' : 'all'
      const first = marketTasks.value[0]
      await CreateMonitorTask({
        name: options.title || strategy.name,
        symbols: [],
        target_mode: mode,
        target_random_n: 10,
        filter_conditions: mode === 'filter' ? conditions : [],
        market_id: market,
        strategy_id: strategy.id,
        sdl_strategy: strategy.sdl,
        interval_sec: first && first.interval_sec > 0 ? first.interval_sec : 86400,
        warmup_days: warmupDays(strategy.sdl),
        timeframe: '1d',
        action_type: 'notify',
        notification_channels: first?.notification_channels?.length ? first.notification_channels : ['desktop'],
        auto_start: true,
        server_url: market === 1 ? engineBaseUrl() : '',
      })
      await reload()
      analytics.capture(AnalyticsEvent.RuleSubscribed, { mode })
      return { ok: true }
    } catch (e) {
      return { ok: false, code: 'failed', error: errorText(e) }
    } finally {
      busyId.value = null
    }
  }

  async function unsubscribe(strategyId: number): Promise<SubscribeResult> {
    const task = taskFor(strategyId)
    if (!task) return { ok: true }
    busyId.value = strategyId
    try {
      await DeleteMonitorTask(task.id)
      await reload()
      analytics.capture(AnalyticsEvent.RuleUnsubscribed, {})
      return { ok: true }
    } catch (e) {
      return { ok: false, code: 'failed', error: errorText(e) }
    } finally {
      busyId.value = null
    }
  }

  watch(marketId, () => void reload())

  return { tasks, marketTasks, busyId, reload, isSubscribed, taskFor, subscribe, unsubscribe }
}
