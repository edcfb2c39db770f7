// The client of the maker's public strategy market, always at the built-in website address.
import { isObject, type Json } from '../json'
import { WEBSITE_URL } from '../settings/build'

export const STRATEGY_MARKET_BASE = `${WEBSITE_URL.replace(/\/+$/, '')}/wp-json/tamor-strategy/v1`

export class StrategyMarketError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'StrategyMarketError'
  }
}

async function marketGet(path: string): Promise<Json> {
  const res = await fetch(STRATEGY_MARKET_BASE + path, { cache: 'no-store' })
  let body: unknown = {}
  try {
    body = await res.json()
  } catch {
    body = {}
  }
  const o = isObject(body) ? body : {}
  if (!res.ok || o.success === false) {
    throw new StrategyMarketError(typeof o.message === 'string' && o.message ? o.message : `HTTP ${res.status}`)
  }
  return o
}

const BACKTEST_FIGURES = ['annual_return', 'best_return', 'avg_return', 'win_rate', 'max_drawdown', 'sharpe', 'backtest_at']

export interface MarketStrategyRecord {
  name: string
  description: string
  sdl_json: string
  backtest: Json | null
}

export const strategyMarketApi = {
  async list(page = 1, perPage = 10): Promise<Json> {
    const reply = await marketGet(`/strategies?page=${encodeURIComponent(page)}&per_page=${encodeURIComponent(perPage)}`)
    const items = (Array.isArray(reply.items) ? reply.items : []).filter(isObject).map((item) => {
      if (!isObject(item.backtest)) return item
      const bt = item.backtest
      const out: Json = { ...item }
      for (const k of BACKTEST_FIGURES) if (out[k] === undefined && bt[k] !== undefined) out[k] = bt[k]
      return out
    })
    return { ...reply, items }
  },
  async download(id: number | string): Promise<MarketStrategyRecord> {
    const reply = await marketGet(`/strategies/${encodeURIComponent(String(id))}/download`)
    const rec = isObject(reply.data) && ('sdl_json' in reply.data || 'name' in reply.data) ? (reply.data as Json) : reply
    return {
      name: typeof rec.name === 'string' ? rec.name : '',
      description: typeof rec.description === 'string' ? rec.description : '',
      sdl_json: typeof rec.sdl_json === 'string' ? rec.sdl_json : '',
      backtest: isObject(rec.backtest) ? rec.backtest : null,
    }
  },
}
