// The cloud strategies of the maker's website as the cloud panel reads them: the figures of a
// list item with their fallbacks, an item's document (fetched singly when the list leaves it
// out), and the local copy of an item, found by its cloud id or created once.
import { cloudStrategyDocument, cloudStrategyItems, websiteApi } from '../../account/website'
import { backtestAtSeconds } from '../../deeplink/importShared'
import { cloudIdOf, markCloudSynced, strategyStore, type Strategy } from '../../sdl/strategyStore'
import type { CardFigures } from './figures'
import { isObject, type Json } from '../../json'

export const COPY_FAILED = '复制到云端失败'

export interface CloudItemFigures extends CardFigures {
  annualReturn?: number
  winRate?: number
  bestReturn?: number
  maxDrawdown?: number
  sharpe?: number
  lastBacktestAt?: unknown
}

function numberOf(v: unknown): number | undefined {
  if (typeof v === 'number') return Number.isFinite(v) ? v : undefined
  if (typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v))) return Number(v)
  return undefined
}

// The first present value of the paths, each "key" on the item or "object.key".
function firstOf(item: Json, paths: string[]): unknown {
  for (const path of paths) {
    const [a, b] = path.split('.')
    const holder = b === undefined ? item : isObject(item[a]) ? (item[a] as Json) : undefined
    const v = holder?.[b ?? a]
    if (v !== undefined && v !== null && v !== '') return v
  }
  return undefined
}

const chain = (key: string) => [`metrics.${key}`, `backtest.${key}`, key]

export function cloudItemFigures(item: Json): CloudItemFigures {
  const num = (paths: string[]) => numberOf(firstOf(item, paths))
  return {
    annualReturn: num(['bt_annual', ...chain('annual_return')]) ?? num(chain('avg_return')),
    winRate: num(['bt_winrate', ...chain('win_rate')]),
    bestReturn: num(['bt_best', 'metrics.max_return', 'metrics.best_return', 'backtest.max_return', 'backtest.best_return', 'max_return', 'best_return']),
    maxDrawdown: num(['bt_drawdown', ...chain('max_drawdown')]),
    sharpe: num(['bt_sharpe', ...chain('sharpe')]),
    lastBacktestAt: firstOf(item, ['updated_at', 'created_at', 'metrics.backtest_at', 'backtest.backtest_at']),
  }
}

export const cloudItemId = (item: Json): string => {
  const id = item.id ?? item.strategy_id ?? item.strategyId
  return id == null ? '' : String(id).trim()
}

export const cloudItemWatched = (item: Json) => item.cloud_watch === true || item.cloud_watch === 1

export interface CloudDeps {
  list(): Promise<unknown>
  get(id: string): Promise<unknown>
  update(id: string, body: unknown): Promise<unknown>
  remove(id: string): Promise<unknown>
  store: Pick<typeof strategyStore, 'create' | 'update' | 'get' | 'writeStats'>
}

export const defaultCloudDeps = (): CloudDeps => ({
  list: () => websiteApi.cloudStrategies(),
  get: (id) => websiteApi.cloudStrategy(id),
  update: (id, body) => websiteApi.updateCloudStrategy(id, body),
  remove: (id) => websiteApi.deleteCloudStrategy(id),
  store: strategyStore,
})

export async function listCloudStrategies(deps: CloudDeps): Promise<Json[]> {
  return cloudStrategyItems(await deps.list())
}

// The item's document, else the single strategy's (its data or the reply itself).
export async function cloudDocumentOf(item: Json, deps: CloudDeps): Promise<{ doc: Json; record: Json }> {
  const own = cloudStrategyDocument(item)
  if (own) return { doc: own, record: item }
  const reply = await deps.get(cloudItemId(item))
  const record = isObject(reply) && isObject(reply.data) ? reply.data : isObject(reply) ? reply : {}
  const doc = cloudStrategyDocument(record)
  if (!doc) throw new Error(COPY_FAILED)
  return { doc, record }
}

export const localCopyOf = (item: Json, locals: readonly Strategy[]): Strategy | undefined => {
  const id = cloudItemId(item)
  return id ? locals.find((s) => cloudIdOf(s) === id) : undefined
}

// The local copy of the item: the local strategy with its cloud id, else a new one made from
// the item's document marked synchronised, with the item's figures as its statistics.
export async function ensureLocalCopy(item: Json, locals: readonly Strategy[], deps: CloudDeps): Promise<{ copy: Strategy; created: boolean }> {
  const found = localCopyOf(item, locals)
  if (found) return { copy: found, created: false }
  const { doc, record } = await cloudDocumentOf(item, deps)
  const text = (v: unknown) => (typeof v === 'string' ? v : '')
  const name = text(record.name) || text(item.name) || '云端策略'
  const description = text(record.description) || text(item.description)
  const id = await deps.store.create({ name, description, sdl: markCloudSynced(doc, cloudItemId(item)) }, { track: true, source: 'cloud' })
  const f = cloudItemFigures(item)
  await deps.store.writeStats(id, {
    lastBacktestAt: backtestAtSeconds(f.lastBacktestAt),
    annualReturn: f.annualReturn ?? 0,
    avgReturn: f.annualReturn ?? 0,
    winRate: f.winRate ?? 0,
    maxReturn: f.bestReturn ?? 0,
    maxDrawdown: f.maxDrawdown ?? 0,
    sharpe: f.sharpe ?? 0,
  })
  const copy = await deps.store.get(id)
  if (!copy) throw new Error(COPY_FAILED)
  return { copy, created: true }
}
