// The strategy subscription ("watching" a strategy): one monitor task per watched strategy of
// the shell's market, their recent hits gathered into a digest, and the signal centre's badge.
// Every view that deals with signals makes its own store; the holdings store beside it
// (./holdings) is one for the whole application.
import { computed, getCurrentScope, shallowRef, watch } from 'vue'
import { analytics, AnalyticsEvent } from '../analytics'
import { engineBaseUrl } from '../api/engine'
import {
  ClearMonitorHits,
  CreateMonitorTask,
  DeleteMonitorTask,
  GetMonitorHits,
  ListMonitorTasks,
  RunMonitorOnce,
  SyncMarketFavorites,
  type MonitorHitView,
  type MonitorTaskView,
} from '../bridge'
import { documentUniverse } from '../sdl/universe'
import { daysBetween, normalizeDateKey, toDateKey } from './dates'
import { favoritesOf, loadFavorites } from './favorites'
import { useHoldings } from './holdings'
import { MARKET_CRYPTO, useMarketSelection } from './market'
import { latestTradeDay, setMonitorBadgeCount } from './monitorBadge'
import { countActionable, type Hit } from './signals'

export interface DigestHit extends Hit {
  id: number
  task_id: string
  symbol: string
  signal: string
  time: string
  price: number
  status: string
  indicator_values: Record<string, number>
}

export interface DigestEntry {
  taskId: string
  strategyId: number
  name: string
  status: string
  hits: DigestHit[]
}

export interface SubscribeResult {
  ok: boolean
  code?: 'no-strategy' | 'exists' | 'empty-favorites' | 'failed' | 'no-task'
  error?: string
  hits?: number
}

export interface SubscribableStrategy {
  id: number
  name: string
  document: Record<string, unknown> | null | undefined
}

export interface SubscribeOptions {
  poolMode?: 'all' | 'favorites' | string
  title?: string
}

// A hit as GetMonitorHits answers it, read without trusting every member.
type StoredHit = Partial<MonitorHitView>

const DIGEST_DAYS = 30
const MIN_WARMUP = 120
const DEFAULT_INTERVAL = 86400

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err))

// One subscription at a time per market and strategy, for every store instance: a second
// call waits for the first and then runs its own steps, so a double click makes one task.
const subscribeLocks = new Map<string, Promise<unknown>>()
function serialised<T>(key: string, op: () => Promise<T>): Promise<T> {
  const before = subscribeLocks.get(key) ?? Promise.resolve()
  const run = before.then(op, op)
  const tail = run.catch(() => undefined)
  subscribeLocks.set(key, tail)
  void tail.then(() => {
    if (subscribeLocks.get(key) === tail) subscribeLocks.delete(key)
  })
  return run
}

function periodOf(params: unknown): number {
  if (Array.isArray(params)) {
    const p = params.find((x) => x && typeof x === 'object' && (x as Record<string, unknown>).name === 'period') as Record<string, unknown> | undefined
    return Number(p?.value ?? p?.default) || 0
  }
  if (params && typeof params === 'object') return Number((params as Record<string, unknown>).period) || 0
  return 0
}

// 3 × the longest indicator period of an editor-form document, at least 120 bars.
export function warmupDays(doc: unknown): number {
  const components = doc && typeof doc === 'object' ? (doc as Record<string, unknown>).components : undefined
  const list = components && typeof components === 'object' ? (components as Record<string, unknown>).indicators : undefined
  if (!Array.isArray(list) || list.length === 0) return MIN_WARMUP
  let longest = 0
  for (const ind of list) longest = Math.max(longest, periodOf(ind && typeof ind === 'object' ? (ind as Record<string, unknown>).parameters : undefined))
  return Math.max(3 * longest, MIN_WARMUP)
}

// The hits of the last 30 days, each symbol, signal and time once.
export function digestHits(stored: readonly StoredHit[], taskId: string, today: string = toDateKey()): DigestHit[] {
  const seen = new Set<string>()
  const out: DigestHit[] = []
  for (const h of stored) {
    const day = normalizeDateKey(h.time)
    if (!day || daysBetween(day, today) > DIGEST_DAYS) continue
    const key = `${h.symbol}\u0000${h.signal}\u0000${h.time}`
    if (seen.has(key)) continue
    seen.add(key)
    out.push({
      id: Number(h.id) || 0,
      task_id: h.task_id || taskId,
      symbol: h.symbol ?? '',
      signal: h.signal ?? '',
      time: h.time ?? '',
      price: Number(h.price) || 0,
      status: h.status || 'confirmed',
      indicator_values: h.indicator_values ?? {},
    })
  }
  return out
}

export function useStrategySubscribe() {
  const { marketId } = useMarketSelection()
  const holdings = useHoldings()
  const tasks = shallowRef<MonitorTaskView[]>([])
  const digest = shallowRef<DigestEntry[]>([])
  const latestBarDate = shallowRef('')
  const loading = shallowRef(false)
  const busyId = shallowRef<number | null>(null)

  const marketTasks = computed(() => tasks.value.filter((t) => t.market_id === marketId.value && t.target_mode !== 'holdings'))
  const taskFor = (strategyId: number) => marketTasks.value.find((t) => t.strategy_id === strategyId)
  const inheritedInterval = computed(() => {
    const first = marketTasks.value[0]
    return first && first.interval_sec > 0 ? first.interval_sec : DEFAULT_INTERVAL
  })
  const inheritedChannels = computed(() => {
    const first = marketTasks.value[0]
    return first?.notification_channels?.length ? [...first.notification_channels] : ['desktop']
  })

  const badgeCount = computed(() =>
    countActionable(
      Object.fromEntries(digest.value.map((d) => [d.taskId, d.hits])),
      latestBarDate.value,
      holdings.isOpen,
      holdings.holdingOf,
    ),
  )
  const refreshBadge = () => setMonitorBadgeCount(badgeCount.value)

  async function loadDigest(): Promise<void> {
    const market = marketId.value
    const today = toDateKey()
    // Empty for market 3, whose latest day the hits name.
    const remote = latestTradeDay(market)
    const entries = await Promise.all(
      marketTasks.value.map(async (t): Promise<DigestEntry> => {
        let stored: StoredHit[] = []
        try {
          stored = (await GetMonitorHits(t.id, 0)) ?? []
        } catch {
          stored = []
        }
        return { taskId: t.id, strategyId: t.strategy_id, name: t.name, status: t.status, hits: digestHits(stored, t.id, today) }
      }),
    )
    let latest = await remote
    if (!latest) {
      for (const e of entries) for (const h of e.hits) latest = normalizeDateKey(h.time) > latest ? normalizeDateKey(h.time) : latest
    }
    if (market !== marketId.value) return // the market changed meanwhile; its own reload follows
    digest.value = entries
    latestBarDate.value = latest
    refreshBadge()
  }

  async function readTasks(): Promise<boolean> {
    try {
      tasks.value = (await ListMonitorTasks()) ?? []
      return true
    } catch {
      return false
    }
  }

  async function reload(): Promise<void> {
    loading.value = true
    try {
      if (!(await readTasks())) tasks.value = []
      await loadDigest()
    } finally {
      loading.value = false
    }
  }

  function subscribe(strategy: SubscribableStrategy, options: SubscribeOptions = {}): Promise<SubscribeResult> {
    const market = marketId.value
    return serialised(`${market}:${strategy?.id}`, async (): Promise<SubscribeResult> => {
      if (!strategy?.id || !strategy.document) return { ok: false, code: 'no-strategy' }
      busyId.value = strategy.id
      try {
        await readTasks()
        if (taskFor(strategy.id)) return { ok: true, code: 'exists' }
        const universe = documentUniverse(strategy.document, market)
        const mode = options.poolMode === 'favorites' ? 'favorites' : universe.length ? 'filter' : 'all'
        let favorites: string[] = []
        if (mode === 'favorites') {
          let list = favoritesOf(market)
          if (!list.length) list = await loadFavorites(market)
          favorites = list.map((f) => f.symbol)
          if (!favorites.length) return { ok: false, code: 'empty-favorites' }
          await SyncMarketFavorites(market, favorites).catch(() => undefined)
        }
        await CreateMonitorTask({
          name: options.title || strategy.name,
          symbols: mode === 'favorites' ? favorites : [],
          target_mode: mode,
          target_random_n: 10,
          filter_conditions: mode === 'filter' ? universe : [],
          market_id: market,
          strategy_id: strategy.id,
          sdl_strategy: strategy.document,
          interval_sec: inheritedInterval.value,
          warmup_days: warmupDays(strategy.document),
          timeframe: '1d',
          action_type: 'notify',
          notification_channels: inheritedChannels.value,
          auto_start: true,
          server_url: market === MARKET_CRYPTO ? '' : engineBaseUrl(),
        })
        await reload()
        analytics.capture(AnalyticsEvent.RuleSubscribed, { pool: mode })
        return { ok: true }
      } catch (err) {
        return { ok: false, code: 'failed', error: errorText(err) }
      } finally {
        busyId.value = null
      }
    })
  }

  async function unsubscribe(strategyId: number): Promise<SubscribeResult> {
    const task = taskFor(strategyId)
    if (!task) return { ok: true }
    busyId.value = strategyId
    try {
      await DeleteMonitorTask(task.id)
      await reload()
      analytics.capture(AnalyticsEvent.RuleUnsubscribed)
      return { ok: true }
    } catch (err) {
      return { ok: false, code: 'failed', error: errorText(err) }
    } finally {
      busyId.value = null
    }
  }

  async function scanOnce(strategyId: number): Promise<SubscribeResult> {
    const task = taskFor(strategyId)
    if (!task) return { ok: false, code: 'no-task' }
    busyId.value = strategyId
    try {
      const n = await RunMonitorOnce(task.id)
      await reload()
      return { ok: true, hits: Number(n) || 0 }
    } catch (err) {
      return { ok: false, code: 'failed', error: errorText(err) }
    } finally {
      busyId.value = null
    }
  }

  async function clearHits(): Promise<SubscribeResult> {
    try {
      const n = await ClearMonitorHits(marketId.value)
      await reload()
      return { ok: true, hits: Number(n) || 0 }
    } catch (err) {
      return { ok: false, code: 'failed', error: errorText(err) }
    }
  }

  // Inside a component the store follows the shell's market (and stops with the component).
  if (getCurrentScope()) watch(marketId, () => void reload())

  return {
    marketId,
    tasks,
    digest,
    latestBarDate,
    loading,
    busyId,
    marketTasks,
    subscribedCount: computed(() => marketTasks.value.length),
    isSubscribed: (strategyId: number) => !!taskFor(strategyId),
    taskFor,
    inheritedInterval,
    inheritedChannels,
    badgeCount,
    refreshBadge,
    reload,
    subscribe,
    unsubscribe,
    scanOnce,
    clearHits,
  }
}

export type StrategySubscribe = ReturnType<typeof useStrategySubscribe>
