// The count on the signal centre's navigation entry: the actionable hits of the latest trade day
// of the current market. The root component refreshes it at mount and on a market change; the
// signal views set it from what they have loaded.
import { ref } from 'vue'
import { engineApi } from '../api/engine'
import { GetMonitorHits, ListHoldings, ListMonitorTasks, type HoldingView } from '../bridge'
import { normalizeDateKey } from './dates'
import { MARKET_CRYPTO, useMarketSelection } from './market'
import { countActionable, type GetHolding, type Hit, type HitGroups, type IsHeld } from './signals'

interface QueryResult {
  rows?: unknown[][]
}

const count = ref(0)
let generation = 0

export function setMonitorBadgeCount(n: number): void {
  generation++
  count.value = Number.isFinite(n) ? Math.max(0, Math.floor(n)) : 0
}

export function setMonitorBadgeFromLatestHits(groups: HitGroups, latestDate: string, isHeld: IsHeld, getHolding: GetHolding): void {
  setMonitorBadgeCount(countActionable(groups, latestDate, isHeld, getHolding))
}

// Kept for the views that report their task list; the count comes from the hits.
export function setMonitorBadgeFromTasks(): void {}

// The remote service holds A-share bars only: for market 3 the newest hit day stands in.
export async function latestTradeDay(marketId: number): Promise<string> {
  if (marketId === MARKET_CRYPTO) return ''
  try {
    const sql = `SELECT CAST(MAX(trade_date) AS VARCHAR) AS d FROM daily_bars WHERE market_id = ${marketId || 1}`
    const res = await engineApi.queryMarket<QueryResult>({ db: 'main', sql, limit: 1 })
    return normalizeDateKey(res?.rows?.[0]?.[0])
  } catch {
    return ''
  }
}

const heldKey = (taskId: string, symbol: string) => `${taskId}\u0000${symbol}`

export async function refreshMonitorBadge(): Promise<void> {
  const mine = ++generation
  const marketId = useMarketSelection().marketId.value
  let n = 0
  try {
    const tasks = ((await ListMonitorTasks()) ?? []).filter(
      (t) => t.target_mode !== 'holdings' && (t.market_id ?? 1) === marketId,
    )
    const latest = await latestTradeDay(marketId)
    const rows = await ListHoldings('').catch(() => [] as HoldingView[])
    const holdings = new Map<string, HoldingView>()
    for (const h of rows ?? []) {
      if ((h.status ?? 'open') === 'open' && h.task_id && h.symbol) holdings.set(heldKey(h.task_id, h.symbol), h)
    }
    const groups: Record<string, Hit[]> = {}
    for (const t of tasks) groups[t.id] = (await GetMonitorHits(t.id, 0).catch(() => [])) ?? []
    n = countActionable(
      groups,
      latest,
      (task, symbol) => holdings.has(heldKey(task, symbol)),
      (task, symbol) => holdings.get(heldKey(task, symbol)),
    )
  } catch {
    n = 0
  }
  // A newer refresh, or a view that set the count meanwhile, wins.
  if (mine === generation) count.value = n
}

export function useMonitorBadge() {
  return { count, refreshMonitorBadge, setMonitorBadgeCount, setMonitorBadgeFromLatestHits, setMonitorBadgeFromTasks }
}
