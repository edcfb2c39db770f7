// Importing a strategy of the public market into the local strategy list, with its backtest
// figures written as the strategy's statistics.
import { analytics, AnalyticsEvent } from '../analytics'
import { isObject, type Json } from '../json'
import { CreateStrategy, UpdateStrategyBacktestStats } from '../bridge/methods'
import type { StrategyInput, StrategyStatsInput } from '../bridge/strategies'
import { normalizeStrategyParameters } from '../sdl/parameters'
import { strategyMarketApi, type MarketStrategyRecord } from './strategyMarket'

export const ERR_INVALID_SDL_JSON = 'invalid sdl json'
export const ERR_INVALID_SDL_STRUCTURE = 'invalid sdl structure'

// A refusal of the shared document itself, as opposed to a failed download or save.
export class InvalidSharedStrategy extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'InvalidSharedStrategy'
  }
}

export interface ImportDeps {
  download(id: number): Promise<MarketStrategyRecord>
  createStrategy(input: StrategyInput): Promise<number>
  updateStats(id: number, stats: StrategyStatsInput): Promise<unknown>
}

const defaultDeps = (): ImportDeps => ({
  download: (id) => strategyMarketApi.download(id),
  createStrategy: (input) => CreateStrategy(input),
  updateStats: (id, stats) => UpdateStrategyBacktestStats(id, stats),
})

// "backtest_at" in whole Unix seconds: milliseconds above 10^12, seconds below, a date text
// parsed; else 0.
export function backtestAtSeconds(v: unknown): number {
  if (typeof v === 'number' && Number.isFinite(v)) return Math.floor(v > 1e12 ? v / 1000 : v)
  if (typeof v === 'string' && v.trim() !== '') {
    const t = Date.parse(v)
    if (Number.isFinite(t)) return Math.floor(t / 1000)
  }
  return 0
}

const figure = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)

export function statsFromBacktest(bt: Json): StrategyStatsInput {
  const annual = bt.annual_return !== undefined && bt.annual_return !== null ? bt.annual_return : bt.avg_return
  return {
    last_backtest_at: backtestAtSeconds(bt.backtest_at),
    win_rate: figure(bt.win_rate),
    annual_return: figure(annual),
    avg_return: figure(annual),
    max_return: figure(bt.best_return),
    max_drawdown: figure(bt.max_drawdown),
    sharpe: figure(bt.sharpe),
  }
}

export async function importSharedStrategy(
  id: number,
  deps: ImportDeps = defaultDeps(),
): Promise<{ newId: number; name: string }> {
  const rec = await deps.download(id)
  let doc: unknown
  try {
    doc = JSON.parse(rec.sdl_json.trim() === '' ? '{}' : rec.sdl_json)
  } catch {
    throw new InvalidSharedStrategy(ERR_INVALID_SDL_JSON)
  }
  if (!isObject(doc)) throw new InvalidSharedStrategy(ERR_INVALID_SDL_STRUCTURE)
  if (isObject(doc.meta)) {
    const meta: Json = { ...doc.meta }
    delete meta.cloud_id
    delete meta.cloud_sync_status
    delete meta.cloud_sync_at
    if (Object.keys(meta).length === 0) delete doc.meta
    else doc.meta = meta
  }
  const comps = isObject(doc.components) ? doc.components : {}
  if (!Array.isArray(comps.indicators) || comps.indicators.length === 0) {
    throw new InvalidSharedStrategy(ERR_INVALID_SDL_STRUCTURE)
  }
  const newId = await deps.createStrategy({
    name: rec.name,
    description: rec.description ?? '',
    sdl_json: JSON.stringify(normalizeStrategyParameters(doc)),
  })
  analytics.capture(AnalyticsEvent.StrategyCreated, { source: 'market' })
  if (rec.backtest) await deps.updateStats(newId, statsFromBacktest(rec.backtest))
  return { newId, name: rec.name }
}
