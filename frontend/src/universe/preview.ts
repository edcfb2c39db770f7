// How many market-1 symbols a filter or the favorites give, with a few samples.
import { engineApi } from '../api/engine'
import { ListFavorites } from '../bridge'
import { encodeFilterQuery, type FilterCondition } from './filterQuery'
import { isObject, type Json } from '../json'

export const MARKET_A_SHARES = 1
export const MARKET_CRYPTO = 3

export interface SymbolSample {
  symbol: string
  name: string
}

export interface UniversePreview {
  total: number
  samples: SymbolSample[]
}

const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '')

export async function previewFilteredSymbols(conditions: readonly FilterCondition[] | null | undefined, n = 10): Promise<UniversePreview> {
  const filter = encodeFilterQuery(conditions)
  const path = `/api/v2/market/symbols?market_id=${MARKET_A_SHARES}&page=1&page_size=${n}` + (filter ? `&${filter}` : '')
  const data = await engineApi.get<unknown>(path)
  const d = isObject(data) ? data : {}
  const rows = Array.isArray(d.symbols) ? d.symbols : Array.isArray(d.data) ? d.data : []
  const samples = rows
    .filter(isObject)
    .map((r) => ({ symbol: text(r.symbol) || text(r.code), name: text(r.name) || text(r.display_name) }))
    .filter((r) => r.symbol !== '')
  const total = typeof d.total === 'number' ? d.total : typeof d.total_count === 'number' ? d.total_count : rows.length
  return { total, samples }
}

// The favorites of market 1 as the program keeps them. The shell's favorites store reads the
// same list; until the views share it, this reads it directly.
async function marketOneFavorites() {
  const list = await ListFavorites(MARKET_A_SHARES)
  return (list ?? []).filter((f) => f?.symbol && (f.market_id === undefined || f.market_id === MARKET_A_SHARES))
}

export async function favoriteSymbols(): Promise<string[]> {
  return (await marketOneFavorites()).map((f) => f.symbol)
}

// {0, []} when the favorites cannot be read.
export async function previewFavoriteSymbols(n = 10): Promise<UniversePreview> {
  try {
    const rows = await marketOneFavorites()
    return { total: rows.length, samples: rows.slice(0, n).map((f) => ({ symbol: f.symbol, name: f.name ?? '' })) }
  } catch {
    return { total: 0, samples: [] }
  }
}
