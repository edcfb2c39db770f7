// The market glance of market 1 (index quotes, breadth with the price-limit rules, the strong
// names and the extremes of the day) and the watchlist's latest prices: the read-only
// statements sent to the remote engine service and the arithmetic over their rows.
import { codeOf } from './home'
import { num, type Row, sqlList, str } from '../../stores/marketQuery'
import { normalizeDateKey } from '../../stores/dates'
import statements from './statements.json'

export const INDEX_CODES = ['000001.SH', '399001.SZ', '399006.SZ'] as const
const INDEX_LABEL_KEYS: Record<string, string> = { '000001.SH': 'home.indexSh', '399001.SZ': 'home.indexSz', '399006.SZ': 'home.indexCyb' }

// ST names keep the 5 % band until the exchanges' rule change takes effect.
export const ST_LIMIT_UNTIL = '2026-07-06'
const TOLERANCE = 0.0001
export const GLANCE_LIMIT = 8000
export const WATCH_LIMIT = 50

// ---- Price limits ----------------------------------------------------------------------------

export function limitRate(symbol: string, name: string, latestDate: string): number {
  if (symbol.endsWith('.BJ')) return 0.3
  if (/^(300|301|302|688|689)/.test(codeOf(symbol))) return 0.2
  if (name.includes('ST') && normalizeDateKey(latestDate) < ST_LIMIT_UNTIL) return 0.05
  return 0.1
}

// A date key from "YYYY-MM-DD…" or the compact "YYYYMMDD" a listing date may be stored as.
function dayOf(v: unknown): string {
  const m = /^(\d{4})(\d{2})(\d{2})$/.exec(String(v ?? '').trim())
  return m ? `${m[1]}-${m[2]}-${m[3]}` : normalizeDateKey(v)
}

// A name listed on or after the fifth-latest trade date trades without a band (not on ".BJ").
export function hasLimit(symbol: string, listDate: string, fifthDate: string): boolean {
  if (symbol.endsWith('.BJ')) return true
  const listed = dayOf(listDate)
  const fifth = dayOf(fifthDate)
  return !(listed && fifth && listed >= fifth)
}

// Half up to cents; the small offset keeps 11.055 from reading as 11.054999….
export const roundCents = (v: number): number => Math.round(v * 100 + 1e-7) / 100

export function limitPrices(prevClose: number, rate: number): { up: number; down: number } {
  return { up: roundCents(prevClose * (1 + rate)), down: roundCents(prevClose * (1 - rate)) }
}

// ---- The glance ------------------------------------------------------------------------------

export interface IndexQuote {
  code: string
  labelKey: string
  price: string
  change: string
  changeValue: number | null
}

export interface GlanceName {
  symbol: string
  name: string
  value: string
  change: number
  locked?: boolean
}

export interface Extreme {
  key: string
  labelKey: string
  symbol: string
  name: string
  value: string
}

export interface Glance {
  indices: IndexQuote[]
  up: number
  down: number
  limitUp: number
  limitDown: number
  strong: number
  teaser: GlanceName[]
  extremes: Extreme[]
}

export const emptyGlance = (): Glance => ({ indices: [], up: 0, down: 0, limitUp: 0, limitDown: 0, strong: 0, teaser: [], extremes: [] })

const signed = (v: number, digits: number) => `${v > 0 ? '+' : ''}${v.toFixed(digits)}%`

// The index route's rows: price from "price", "latest_price" or "close"; change from
// "change_pct" or "change_percent"; only the three indices, in their order.
export function indexQuotes(reply: unknown): IndexQuote[] {
  const o = reply && typeof reply === 'object' ? (reply as Record<string, unknown>) : {}
  const list = Array.isArray(o.indices) ? o.indices : Array.isArray(reply) ? reply : []
  const byCode = new Map<string, Row>()
  for (const r of list) {
    if (!r || typeof r !== 'object') continue
    const row = r as Row
    const code = str(row.code) || str(row.symbol) || str(row.ts_code)
    if (code) byCode.set(code, row)
  }
  const out: IndexQuote[] = []
  for (const code of INDEX_CODES) {
    const r = byCode.get(code)
    if (!r) continue
    const price = [r.price, r.latest_price, r.close].map((v) => (v == null || v === '' ? NaN : Number(v))).find((v) => Number.isFinite(v))
    const change = [r.change_pct, r.change_percent].map((v) => (v == null || v === '' ? NaN : Number(v))).find((v) => Number.isFinite(v))
    out.push({
      code,
      labelKey: INDEX_LABEL_KEYS[code],
      price: price === undefined ? '—' : price.toFixed(2),
      change: change === undefined ? '—' : signed(change, 2),
      changeValue: change ?? null,
    })
  }
  return out
}

// One row per active market-1 stock for the latest trade date: its raw close and factor, the
// previous bar's and the last bar's at least 8 days back as back-adjusted closes, the day's
// amount, volume ratio and turnover, its listing date and the fifth-latest trade date.
export const GLANCE_SQL = statements.glance

interface Stock {
  symbol: string
  name: string
  close: number
  factor: number
  prevAdj: number
  baseAdj: number
  gain: number | null
  gain5: number | null
  amount: number
  volumeRatio: number
  turnover: number
  limited: boolean
  rate: number
}

function amountText(yuan: number): string {
  return yuan >= 1e8 ? `${(yuan / 1e8).toFixed(2)}亿` : `${Math.round(yuan / 1e4)}万`
}

function top(list: readonly Stock[], value: (s: Stock) => number | null, lowest = false): Stock | undefined {
  let best: Stock | undefined
  let bestV = 0
  for (const s of list) {
    const v = value(s)
    if (v === null || !Number.isFinite(v)) continue
    if (!best || (lowest ? v < bestV : v > bestV)) {
      best = s
      bestV = v
    }
  }
  return best
}

// Breadth, strong names and extremes from the glance statement's rows. The band is taken on
// the exchange's reference price: the previous close in today's price terms (its back-adjusted
// close over today's factor), so an ex-dividend day is not read as a limit move.
export function glanceFromRows(rows: readonly Row[]): Omit<Glance, 'indices'> {
  const stocks: Stock[] = []
  let up = 0
  let down = 0
  let limitUp = 0
  let limitDown = 0
  for (const r of rows) {
    const symbol = str(r.symbol)
    const close = num(r.close)
    if (!symbol || !(close > 0)) continue
    const name = str(r.name)
    const factor = num(r.adj_factor) > 0 ? num(r.adj_factor) : 1
    const prevAdj = num(r.prev_adj_close)
    const baseAdj = num(r.base_adj_close)
    const adj = close * factor
    const latest = normalizeDateKey(r.latest_date)
    const rate = limitRate(symbol, name, latest)
    const limited = hasLimit(symbol, str(r.list_date), str(r.fifth_date))
    const s: Stock = {
      symbol,
      name,
      close,
      factor,
      prevAdj,
      baseAdj,
      gain: prevAdj > 0 ? (adj / prevAdj - 1) * 100 : null,
      gain5: baseAdj > 0 ? (adj / baseAdj - 1) * 100 : null,
      amount: num(r.amount),
      volumeRatio: num(r.volume_ratio),
      turnover: num(r.turnover_rate),
      limited,
      rate,
    }
    stocks.push(s)
    if (!(prevAdj > 0)) continue
    if (adj > prevAdj + TOLERANCE) up++
    else if (adj < prevAdj - TOLERANCE) down++
    if (!limited) continue
    const band = limitPrices(prevAdj / factor, rate)
    if (close >= band.up - TOLERANCE) limitUp++
    else if (close <= band.down + TOLERANCE) limitDown++
  }
  const rising = stocks.filter((s) => s.gain !== null).sort((a, b) => (b.gain ?? 0) - (a.gain ?? 0) || a.symbol.localeCompare(b.symbol))
  const strong = rising.filter((s) => (s.gain ?? 0) > 3)
  const teaser = strong.slice(0, 4).map((s, i) => ({ symbol: s.symbol, name: s.name || codeOf(s.symbol), value: signed(s.gain ?? 0, 2), change: s.gain ?? 0, locked: i >= 2 }))

  const plain = stocks.filter((s) => !s.name.includes('ST'))
  const extremes: Extreme[] = []
  const add = (key: string, s: Stock | undefined, value: (s: Stock) => string) => {
    if (s) extremes.push({ key, labelKey: `home.extreme.${key}`, symbol: s.symbol, name: s.name || codeOf(s.symbol), value: value(s) })
  }
  add('volumeRatio', top(plain, (s) => (s.volumeRatio > 0 ? s.volumeRatio : null)), (s) => `${s.volumeRatio.toFixed(1)}x`)
  add('dayGain', top(plain, (s) => s.gain), (s) => signed(s.gain ?? 0, 2))
  add('gain5', top(plain, (s) => s.gain5), (s) => signed(s.gain5 ?? 0, 2))
  add('turnover', top(plain, (s) => (s.turnover > 0 ? s.turnover : null)), (s) => `${s.turnover.toFixed(2)}%`)
  add('amount', top(plain, (s) => (s.amount > 0 ? s.amount : null)), (s) => amountText(s.amount))
  add('dayDrop', top(plain, (s) => s.gain, true), (s) => signed(s.gain ?? 0, 2))
  return { up, down, limitUp, limitDown, strong: strong.length, teaser, extremes }
}

// ---- Watchlist prices ------------------------------------------------------------------------

export interface WatchPrice {
  close: number
  change: number | null
}

// The latest daily bar of each symbol with the back-adjusted close of the bar before it; the
// symbols lose their single quotes on the way into the statement.
export function watchlistSql(symbols: readonly string[]): string {
  const list = sqlList(symbols, 'remove')
  if (!list) return ''
  return statements.watchlist.replace('{{symbols}}', () => list)
}

export function watchPrices(rows: readonly Row[]): Map<string, WatchPrice> {
  const out = new Map<string, WatchPrice>()
  for (const r of rows) {
    const symbol = str(r.symbol)
    const close = num(r.close)
    if (!symbol || !(close > 0)) continue
    const adj = num(r.adj_close) || close
    const prev = num(r.prev_adj_close)
    out.set(symbol, { close, change: prev > 0 ? (adj / prev - 1) * 100 : null })
  }
  return out
}

export const closeText = (p: WatchPrice | undefined): string => (p && p.close > 0 ? p.close.toFixed(2) : '—')
export const changeText = (p: WatchPrice | undefined): string => (p && p.change !== null ? signed(p.change, 1) : '—')
