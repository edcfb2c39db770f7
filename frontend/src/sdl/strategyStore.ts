// The strategy store of the web application, over the bound strategy methods: records with
// their decoded documents and statistics, create/update/delete, the statistics write, and the
// cloud bookkeeping kept in a document's "meta".
import { CreateStrategy, DeleteStrategy, GetStrategy, ListStrategies, UpdateStrategy, UpdateStrategyBacktestStats } from '../bridge'
import type { StrategyRecord } from '../bridge'
import { analytics, AnalyticsEvent } from '../analytics'
import { jsonCopy, normalizeStrategyParameters } from './parameters'
import { isObject, type Json } from '../json'

export interface Strategy {
  id: number
  name: string
  description: string
  sdl: Json
  createdAt: number // ms
  updatedAt: number // ms
  lastBacktestAt: number // s
  winRate?: number
  avgReturn?: number
  maxReturn?: number
  annualReturn?: number
  maxDrawdown?: number
  sharpe?: number
  bestTrade?: Json
}

export interface StrategyStats {
  lastBacktestAt?: number
  winRate?: number
  avgReturn?: number
  annualReturn?: number
  maxReturn?: number
  maxDrawdown?: number
  sharpe?: number
}

function parseObject(text: string | undefined): Json | undefined {
  if (!text) return undefined
  try {
    const v: unknown = JSON.parse(text)
    return isObject(v) ? v : undefined
  } catch {
    return undefined
  }
}

export function toStrategy(r: StrategyRecord): Strategy {
  return {
    id: r.id,
    name: r.name,
    description: r.description ?? '',
    sdl: parseObject(r.sdl_json) ?? {},
    createdAt: (r.created_at ?? 0) * 1000,
    updatedAt: (r.updated_at ?? 0) * 1000,
    lastBacktestAt: r.last_backtest_at ?? 0,
    winRate: r.win_rate,
    avgReturn: r.avg_return,
    maxReturn: r.max_return,
    annualReturn: r.annual_return,
    maxDrawdown: r.max_drawdown,
    sharpe: r.sharpe,
    bestTrade: parseObject(r.best_trade),
  }
}

const sdlText = (sdl: unknown) => JSON.stringify(normalizeStrategyParameters(isObject(sdl) ? sdl : {}))

export const strategyStore = {
  async list(): Promise<Strategy[]> {
    return ((await ListStrategies()) ?? []).map(toStrategy)
  },
  async get(id: number): Promise<Strategy | null> {
    const r = await GetStrategy(id)
    return r ? toStrategy(r) : null
  },
  // options.track records "strategy_created" with its source (the editor, the assistant, ...).
  async create(input: { name: string; description?: string; sdl?: unknown }, options: { track?: boolean; source?: string } = {}): Promise<number> {
    const id = await CreateStrategy({ name: input.name, description: input.description ?? '', sdl_json: sdlText(input.sdl) })
    if (options.track) analytics.capture(AnalyticsEvent.StrategyCreated, { source: options.source ?? 'local' })
    return id
  },
  update(input: { id: number; name: string; description?: string; sdl?: unknown }): Promise<null> {
    return UpdateStrategy({ id: input.id, name: input.name, description: input.description ?? '', sdl_json: sdlText(input.sdl) })
  },
  delete: (id: number) => DeleteStrategy(id),
  writeStats(id: number, s: StrategyStats): Promise<null> {
    return UpdateStrategyBacktestStats(id, {
      last_backtest_at: s.lastBacktestAt ?? 0,
      win_rate: s.winRate ?? 0,
      avg_return: s.avgReturn ?? 0,
      annual_return: s.annualReturn ?? 0,
      max_return: s.maxReturn ?? 0,
      max_drawdown: s.maxDrawdown ?? 0,
      sharpe: s.sharpe ?? 0,
    })
  },
}

// ---- Cloud bookkeeping in the document's "meta" -------------------------------------------------

const metaOf = (sdl: unknown): Json => (isObject(sdl) && isObject(sdl.meta) ? sdl.meta : {})

// The cloud id of a record's document: meta "cloud_id", trimmed; "" and "0" mean none.
export function cloudIdOf(s: { sdl: unknown }): string {
  const raw = metaOf(s.sdl).cloud_id
  const id = raw == null ? '' : String(raw).trim()
  return id === '0' ? '' : id
}

export type CloudSyncStatus = 'ok' | 'fail' | 'pending'

export function cloudSyncStatusOf(s: { sdl: unknown }): CloudSyncStatus | undefined {
  const v = metaOf(s.sdl).cloud_sync_status
  return v === 'ok' || v === 'fail' || v === 'pending' ? v : undefined
}

const CLOUD_KEYS = ['cloud_id', 'cloud_sync_status', 'cloud_sync_at']

// A copy of the document without the cloud bookkeeping; an emptied "meta" is removed.
export function withoutCloudMeta(sdl: unknown): Json {
  const copy: Json = isObject(sdl) ? jsonCopy(sdl) : {}
  if (!isObject(copy.meta)) return copy
  for (const k of CLOUD_KEYS) delete copy.meta[k]
  if (Object.keys(copy.meta).length === 0) delete copy.meta
  return copy
}

// A copy of the document marked as synchronised with the given cloud strategy now.
export function markCloudSynced(sdl: unknown, cloudId: string | number, status: CloudSyncStatus = 'ok'): Json {
  const copy: Json = isObject(sdl) ? jsonCopy(sdl) : {}
  copy.meta = { ...metaOf(copy), cloud_id: String(cloudId), cloud_sync_status: status, cloud_sync_at: Date.now() }
  return copy
}
