// The K-line and drawings loaders. K-lines come from the remote engine service through the
// program, which signs the request; the page names only the service and what it wants.
import { engineBaseUrl } from '../api/engine'
import { GetChartDrawings, GetKline, SaveChartDrawings } from '../bridge'
import type { KlineBar, KlineSeries } from './types'
import { isObject, type Json } from '../json'

export interface KlineQuery {
  symbol: string
  precision: string
  start: string
  end: string
}

// Missing members become the asked symbol and precision, no name, not cut, no bars.
export async function loadKline(q: KlineQuery): Promise<KlineSeries> {
  const data = await GetKline({ engine_url: engineBaseUrl(), symbol: q.symbol, precision: q.precision, start: q.start, end: q.end })
  const d = isObject(data) ? data : {}
  return {
    symbol: typeof d.symbol === 'string' && d.symbol ? d.symbol : q.symbol,
    name: typeof d.name === 'string' ? d.name : '',
    precision: typeof d.precision === 'string' && d.precision ? d.precision : q.precision,
    truncated: d.truncated === true,
    bars: Array.isArray(d.bars) ? (d.bars.filter(isObject) as unknown as KlineBar[]) : [],
  }
}

// The drawings of a symbol and period; anything unreadable is no drawings.
export async function loadDrawings(symbol: string, period: string): Promise<unknown[]> {
  try {
    const text = await GetChartDrawings(symbol, period)
    const list = typeof text === 'string' ? JSON.parse(text) : text
    return Array.isArray(list) ? list : []
  } catch {
    return []
  }
}

export async function saveDrawings(symbol: string, period: string, items: readonly unknown[] | null | undefined): Promise<void> {
  await SaveChartDrawings(symbol, period, items?.length ? JSON.stringify(items) : '[]')
}
