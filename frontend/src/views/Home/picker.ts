// The watchlist's symbol picker: one page of symbols of the market for a date, keyword and
// filter — market 1 through the remote symbol list, market 3 through the bound listing.
import { engineApi } from '../../api/engine'
import { ListMarketSymbols } from '../../bridge'
import { MARKET_CRYPTO } from '../../stores/market'
import { num, str } from '../../stores/marketQuery'
import { encodeFilterQuery, type FilterCondition } from '../../universe'
import { isObject, type Json } from '../../json'

export const PAGE_SIZES: readonly number[] = [10, 20, 50, 100]
export const PICKER_MIN_DATE = '2011-01-01'

export interface PickerQuery {
  marketId: number
  page: number
  pageSize: number
  date: string // YYYY-MM-DD or empty for the latest
  keyword: string
  conditions: readonly FilterCondition[]
}

export interface PickerRow {
  symbol: string
  name: string
  price: number | null
  change: number | null
}

export interface PickerPage {
  rows: PickerRow[]
  total: number
}

// The date as the routes take it ("YYYYMMDD"), never before the first date with data.
export function pickerDate(date: string): string {
  const d = /^\d{4}-\d{2}-\d{2}$/.test(date) ? (date < PICKER_MIN_DATE ? PICKER_MIN_DATE : date) : ''
  return d.replace(/-/g, '')
}

// The filter's query text with the keyword added (both listings read "keyword").
export function pickerFilter(q: Pick<PickerQuery, 'keyword' | 'conditions'>): string {
  const params = new URLSearchParams(encodeFilterQuery(q.conditions))
  const keyword = q.keyword.trim()
  if (keyword) params.set('keyword', keyword)
  return params.toString()
}

export const isFiltered = (q: Pick<PickerQuery, 'keyword' | 'conditions'>): boolean => pickerFilter(q) !== ''

const orNull = (v: unknown) => (v == null || v === '' ? null : num(v))

export async function loadPickerPage(q: PickerQuery): Promise<PickerPage> {
  const size = PAGE_SIZES.includes(q.pageSize) ? q.pageSize : 20
  const page = Math.max(1, Math.floor(q.page) || 1)
  const date = pickerDate(q.date)
  const filter = pickerFilter(q)
  if (q.marketId === MARKET_CRYPTO) {
    const res = await ListMarketSymbols(page, size, date, filter)
    const rows = (res?.symbols ?? []).map((s) => ({ symbol: s.symbol, name: s.name, price: s.price, change: s.change_pct }))
    return { rows, total: Number(res?.total) || rows.length }
  }
  const params = new URLSearchParams({ market_id: String(q.marketId), page: String(page), page_size: String(size) })
  if (date) params.set('trade_date', date)
  const path = `/api/v2/market/symbols?${params.toString()}${filter ? `&${filter}` : ''}`
  const data = await engineApi.get<unknown>(path)
  const d = isObject(data) ? data : {}
  const list = Array.isArray(d.symbols) ? d.symbols : Array.isArray(d.data) ? d.data : []
  const rows = list
    .filter(isObject)
    .map((r) => ({ symbol: str(r.symbol) || str(r.code), name: str(r.name) || str(r.display_name), price: orNull(r.price ?? r.close), change: orNull(r.change_pct) }))
    .filter((r) => r.symbol !== '')
  const total = typeof d.total === 'number' ? d.total : typeof d.total_count === 'number' ? d.total_count : rows.length
  return { rows, total }
}
