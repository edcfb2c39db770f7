// The symbol search of the single mode: market 3 asks the program's own listings, every other
// market the remote engine service; the first 20 matches.
import { engineApi } from '../../api/engine'
import { ListMarketSymbols } from '../../bridge/methods'
import { isObject, type Json } from '../../json'

export interface SymbolMatch {
  symbol: string
  name: string
}

const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '')

export function matchesOf(data: unknown): SymbolMatch[] {
  const d = isObject(data) ? data : {}
  const rows = Array.isArray(d.symbols) ? d.symbols : Array.isArray(d.data) ? d.data : Array.isArray(data) ? data : []
  return rows
    .filter(isObject)
    .map((r) => ({ symbol: text(r.symbol) || text(r.code), name: text(r.name) || text(r.display_name) }))
    .filter((r) => r.symbol !== '')
    .slice(0, 20)
}

export async function searchSymbols(marketId: number, query: string): Promise<SymbolMatch[]> {
  const q = query.trim()
  if (marketId === 3) return matchesOf(await ListMarketSymbols(1, 20, '', `keyword=${encodeURIComponent(q)}`))
  const params = new URLSearchParams({ market_id: String(marketId), page: '1', page_size: '20', keyword: q })
  return matchesOf(await engineApi.get(`/api/v2/market/symbols?${params.toString()}`))
}
