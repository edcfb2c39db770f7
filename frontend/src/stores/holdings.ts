// The holdings store, one for the whole application: the holdings ledger split into open and
// closed holdings, the latest quotes and adjustment factors of their symbols, and the price
// arithmetic between raw prices (what the user sees and trades) and back-adjusted prices
// (what scans and the ledger store). Market-1 quotes and factors come from read-only SQL on
// the remote engine service; market 3 reads its local listing and has no adjustment.
import { computed, shallowRef } from 'vue'
import { analytics, AnalyticsEvent } from '../analytics'
import {
  ClearHoldings,
  ConfirmAdd,
  ConfirmBuy,
  ConfirmSell,
  ListHoldings,
  ListMarketSymbols,
  UpdateHoldingCost,
  type HoldingView,
} from '../bridge'
import { normalizeDateKey } from './dates'
import { MARKET_CRYPTO, useMarketSelection } from './market'
import { num, queryRows, sqlList, str } from './marketQuery'

export interface Quote {
  symbol: string
  name: string
  close: number
  adj_factor: number
  adj_close: number
  trade_date: string
}

export interface BuyInput {
  hitId?: number
  taskId?: string
  symbol?: string
  name?: string
  source?: 'paper' | 'live' | string
  price: number
  marketId?: number
  strategyId?: number
}

const QUOTE_LIMIT = 80
const FACTOR_LIMIT = 8000
const DATE = /^\d{4}-\d{2}-\d{2}$/

// raw = price ÷ factor when the factor is known; a price that is not positive gives nothing.
export function toRawPrice(price: unknown, factor: number): number | undefined {
  const p = typeof price === 'number' && Number.isFinite(price) ? price : NaN
  if (!(p > 0)) return undefined
  return factor > 0 ? p / factor : p
}

const open = shallowRef<HoldingView[]>([])
const closed = shallowRef<HoldingView[]>([])
const quotes = shallowRef<Map<string, Quote>>(new Map())
// symbol -> date -> factor; kept as a map of maps so that "the latest date not after" is a
// walk over one symbol's dates.
const factors = shallowRef<Map<string, Map<string, number>>>(new Map())
const loading = shallowRef(false)

const marketId = () => useMarketSelection().marketId.value
const heldKey = (taskId: string, symbol: string) => `${taskId}\u0000${symbol}`
const openIndex = computed(() => new Map(open.value.map((h) => [heldKey(h.task_id, h.symbol), h])))

// Records into `into` (a fresh copy the caller publishes afterwards).
function recordFactor(symbol: string, date: string, factor: number, into: Map<string, Map<string, number>>) {
  if (!symbol || !DATE.test(date) || !(factor > 0)) return into
  const days = new Map(into.get(symbol) ?? [])
  days.set(date, factor)
  into.set(symbol, days)
  return into
}

function quoteOf(symbol: string): Quote | undefined {
  const q = quotes.value.get(symbol)
  if (q) return q
  const dot = symbol.lastIndexOf('.')
  return dot > 0 ? quotes.value.get(symbol.slice(0, dot)) : undefined
}

function factorOf(symbol: string, date: unknown): number {
  const day = normalizeDateKey(date)
  const days = factors.value.get(symbol)
  if (!days || !day) return 0
  const exact = days.get(day)
  if (exact && exact > 0) return exact
  let best = ''
  let factor = 0
  for (const [d, f] of days) {
    if (d <= day && d > best && f > 0) {
      best = d
      factor = f
    }
  }
  return factor
}

const rawEntry = (h: HoldingView) => toRawPrice(h.entry_price, factorOf(h.symbol, h.entry_time))
const rawExit = (h: HoldingView) => toRawPrice(h.exit_price, factorOf(h.symbol, h.exit_time))

function rawLast(symbol: string): number {
  const c = quoteOf(symbol)?.close ?? 0
  return c > 0 ? c : 0
}

// Without a factor for the entry date the stored entry is back-adjusted as it stands, so the
// last price must be the back-adjusted close too.
function rawLastOf(h: HoldingView): number {
  const q = quoteOf(h.symbol)
  if (!(factorOf(h.symbol, h.entry_time) > 0) && q && q.adj_close > 0) return q.adj_close
  const last = rawLast(h.symbol)
  if (last > 0) return last
  return rawEntry(h) ?? 0
}

const positive = (v: number) => (v > 0 ? v : undefined)
const adjEntry = (h: HoldingView) => positive(h.entry_price)
const adjExit = (h: HoldingView) => positive(h.exit_price)
function adjLast(h: HoldingView): number {
  const a = quoteOf(h.symbol)?.adj_close ?? 0
  return a > 0 ? a : h.entry_price
}

// A raw price as the ledger stores it: the quote's back-adjusted close when the raw price is
// its close, else raw × the quote's factor, else the fallback, else the raw price itself.
function priceToStore(symbol: string, raw: number, fallback?: number): number {
  const q = quoteOf(symbol)
  if (q && Math.abs(q.close - raw) <= 0.005 + 1e-9 && q.adj_close > 0) return q.adj_close
  if (q && q.adj_factor > 0) return raw * q.adj_factor
  if (fallback !== undefined && fallback > 0) return fallback
  return raw
}

function pnlPct(h: HoldingView): number {
  const entry = rawEntry(h)
  const last = h.status === 'closed' ? rawExit(h) : rawLastOf(h)
  if (!entry || !last) return 0
  // Entry and last reach here through different factors: noise below 1e-8 % is no gain.
  return Math.round(((last - entry) / entry) * 1e10) / 1e8
}

function sellDue(h: HoldingView): boolean {
  if (h.status === 'closed') return false
  if (h.exit_pending) return true
  const entry = rawEntry(h) ?? 0
  const last = rawLastOf(h)
  if (entry > 0 && last > 0) {
    if (h.take_profit_pct > 0 && last >= entry * (1 + h.take_profit_pct / 100)) return true
    if (h.stop_loss_pct > 0 && last <= entry * (1 - h.stop_loss_pct / 100)) return true
  }
  return h.max_hold_bars > 0 && h.hold_days >= h.max_hold_bars
}

async function enrichQuotes(symbols: readonly string[]): Promise<void> {
  const list = sqlList(symbols)
  if (!list) return
  try {
    let rows: Quote[]
    if (marketId() === MARKET_CRYPTO) {
      const wanted = new Set(symbols)
      const page = await ListMarketSymbols(1, 500, '', '')
      rows = (page?.symbols ?? [])
        .filter((s) => wanted.has(s.symbol))
        .map((s) => ({ symbol: s.symbol, name: s.name, close: num(s.price), adj_factor: 1, adj_close: num(s.price), trade_date: str(s.trade_date) }))
    } else {
      const sql =
        'SELECT b.symbol AS symbol, s.display_name AS name, b.close AS close, b.adj_factor AS adj_factor, ' +
        'b.close * (CASE WHEN b.adj_factor > 0 THEN b.adj_factor ELSE 1 END) AS adj_close, CAST(b.trade_date AS VARCHAR) AS trade_date ' +
        'FROM daily_bars b JOIN symbols s ON s.market_id = b.market_id AND s.symbol = b.symbol ' +
        'WHERE b.market_id = 1 AND b.trade_date = (SELECT MAX(trade_date) FROM daily_bars WHERE market_id = 1) ' +
        `AND b.symbol IN (${list})`
      rows = (await queryRows(sql, QUOTE_LIMIT)).map((r) => ({
        symbol: str(r.symbol),
        name: str(r.name),
        close: num(r.close),
        adj_factor: num(r.adj_factor),
        adj_close: num(r.adj_close),
        trade_date: normalizeDateKey(r.trade_date),
      }))
    }
    const nextQuotes = new Map(quotes.value)
    const nextFactors = new Map(factors.value)
    for (const q of rows) {
      if (!q.symbol) continue
      nextQuotes.set(q.symbol, q)
      recordFactor(q.symbol, q.trade_date, q.adj_factor, nextFactors)
    }
    quotes.value = nextQuotes
    factors.value = nextFactors
  } catch {
    // quotes stay as they were
  }
}

async function loadFactors(pairs: readonly { symbol: string; date: unknown }[]): Promise<void> {
  const symbols = new Set<string>()
  const dates = new Set<string>()
  for (const p of pairs) {
    const day = str(p.date).trim().slice(0, 10)
    if (!p.symbol || !DATE.test(day)) continue
    symbols.add(p.symbol)
    dates.add(day)
  }
  if (!symbols.size) return
  if (marketId() === MARKET_CRYPTO) {
    // No adjustment in the crypto listings: every factor is 1.
    const next = new Map(factors.value)
    for (const p of pairs) recordFactor(p.symbol, str(p.date).slice(0, 10), 1, next)
    factors.value = next
    return
  }
  const sorted = [...dates].sort()
  const sql =
    'SELECT symbol, CAST(trade_date AS VARCHAR) AS trade_date, adj_factor FROM daily_bars ' +
    `WHERE market_id = 1 AND symbol IN (${sqlList([...symbols])}) ` +
    `AND trade_date BETWEEN '${sorted[0]}' AND '${sorted[sorted.length - 1]}'`
  try {
    const next = new Map(factors.value)
    for (const r of await queryRows(sql, FACTOR_LIMIT)) recordFactor(str(r.symbol), normalizeDateKey(r.trade_date), num(r.adj_factor), next)
    factors.value = next
  } catch {
    // factors stay as they were
  }
}

async function reload(): Promise<void> {
  loading.value = true
  try {
    const all = (await ListHoldings('')) ?? []
    open.value = all.filter((h) => h.status !== 'closed')
    closed.value = all.filter((h) => h.status === 'closed')
  } catch {
    open.value = []
    closed.value = []
  } finally {
    loading.value = false
  }
  await enrichQuotes(open.value.map((h) => h.symbol))
}

async function confirmBuy(b: BuyInput): Promise<HoldingView> {
  const source = b.source || 'paper'
  const view = await ConfirmBuy({
    hit_id: b.hitId,
    task_id: b.taskId,
    symbol: b.symbol,
    name: b.name,
    source,
    price: b.price,
    market_id: b.marketId,
    strategy_id: b.strategyId,
  })
  await reload()
  // Live buys have an event name of their own that is never recorded.
  if (source !== 'live') analytics.capture(AnalyticsEvent.PaperBuy)
  return view
}

async function confirmAdd(a: { hitId: number; price: number }): Promise<HoldingView> {
  const view = await ConfirmAdd({ hit_id: a.hitId, price: a.price })
  await reload()
  return view
}

async function updateCost(holdingId: number, price: number): Promise<HoldingView> {
  const view = await UpdateHoldingCost({ holding_id: holdingId, price })
  await reload()
  return view
}

async function confirmSell(holdingId: number, price: number): Promise<HoldingView> {
  const view = await ConfirmSell({ holding_id: holdingId, price })
  await reload()
  analytics.capture(AnalyticsEvent.HoldingSell)
  return view
}

async function clearHoldings(status: 'open' | 'closed'): Promise<number> {
  const n = await ClearHoldings(status)
  await reload()
  return n
}

const store = {
  open,
  closed,
  quotes,
  factors,
  loading,
  holdingOf: (taskId: string, symbol: string) => openIndex.value.get(heldKey(taskId, symbol)),
  isOpen: (taskId: string, symbol: string) => openIndex.value.has(heldKey(taskId, symbol)),
  quoteOf,
  factorOf,
  rawEntry,
  rawExit,
  rawLast,
  rawLastOf,
  lastPrice: rawLastOf,
  adjEntry,
  adjExit,
  adjLast,
  priceToStore,
  pnlPct,
  sellDue,
  reload,
  enrichQuotes,
  loadFactors,
  confirmBuy,
  confirmAdd,
  updateCost,
  confirmSell,
  clearHoldings,
}

export type HoldingsStore = typeof store

export function useHoldings(): HoldingsStore {
  return store
}

// Tests start from an empty store.
export function resetHoldings(): void {
  open.value = []
  closed.value = []
  quotes.value = new Map()
  factors.value = new Map()
  loading.value = false
}
