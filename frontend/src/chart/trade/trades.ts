// Chart trades from the views' own records (report and batch trades, linear rows, monitor
// hits, holdings) and the K-line window the trade dialog loads around them.
import type { LinearTrade, Trade, TradeFill } from '../../bridge/jobs'
import { num, parseChartTime, pricePair } from '../adapters'
import type { ChartFill, ChartTrade } from '../types'

const DAY = 86_400_000

// "YYYY-MM-DD" of a date in local time; "" for an invalid date.
export function formatLocalDate(date: Date): string {
  if (!(date instanceof Date) || Number.isNaN(date.getTime())) return ''
  const p = (n: number) => String(n).padStart(2, '0')
  return `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}`
}

function localDay(text: unknown): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text ?? '').slice(0, 10))
  if (!m) return null
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
  return d.getMonth() === Number(m[2]) - 1 ? d : null
}

const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n)

// The K-line window around a trade: `before` days ahead of its start, `after` days past its
// end but never past today.
export function tradeWindow(start: unknown, end: unknown, before = 30, after = 15, now = new Date()): { start: string; end: string } {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate())
  const s = localDay(start) ?? addDays(today, -180)
  const e = localDay(end) ?? today
  let ws = addDays(s, -before)
  let we = addDays(e, after)
  if (we > today) we = today
  if (ws > we) ws = addDays(we, -180)
  return { start: formatLocalDate(ws), end: formatLocalDate(we) }
}

type ReportTrade = Omit<Partial<Trade>, 'fills'> & { fills?: Partial<TradeFill>[] | null }

// Trades from engine trade records (a report's trades or a batch's trade rows). Their
// "pnl_pct" is a fraction; the percent shown is P&L ÷ cost where the cost is known.
export function tradesFromReport(records: readonly ReportTrade[] | null | undefined): ChartTrade[] {
  const out: ChartTrade[] = []
  ;(records ?? []).forEach((r, i) => {
    const cost = num(r.cost)
    const fills: ChartFill[] = []
    for (const f of r.fills ?? []) {
      const t = parseChartTime(f.time)
      if (!t) continue
      const pair = pricePair(f.raw_price, f.price, f.adj_factor)
      const rawShares = num(f.raw_shares)
      const amount = num(f.cost) ?? (pair.raw !== undefined && rawShares !== undefined ? pair.raw * rawShares : undefined)
      fills.push({ timestamp: t, price: pair.raw ?? pair.adj ?? 0, ...pair, shares: rawShares ?? num(f.shares), amount, reason: f.reason })
    }
    const entryTime = parseChartTime(r.entry_time) || fills[0]?.timestamp || 0
    if (!entryTime) return
    const entry = pricePair(r.entry_raw_price, r.entry_price, r.entry_adj_factor)
    if (!fills.length) fills.push({ timestamp: entryTime, price: entry.raw ?? entry.adj ?? 0, ...entry, shares: num(r.entry_raw_shares) ?? num(r.shares), amount: cost })
    const exitTime = parseChartTime(r.exit_time) || undefined
    const exit = pricePair(r.exit_raw_price, r.exit_price, r.exit_adj_factor)
    const pnl = num(r.pnl)
    const fraction = num(r.pnl_pct)
    out.push({
      id: `${r.symbol ?? ''}-${r.entry_time || i + 1}`,
      open: exitTime === undefined,
      entryTime,
      exitTime,
      entryPrice: entry.raw,
      exitPrice: exit.raw ?? exit.adj,
      exitRaw: exit.raw,
      exitAdj: exit.adj,
      shares: num(r.entry_raw_shares) ?? num(r.shares),
      pnl,
      pnlPct: cost !== undefined && cost > 0 && pnl !== undefined ? (pnl / cost) * 100 : fraction !== undefined ? fraction * 100 : undefined,
      sellAmount: exitTime !== undefined && cost !== undefined && pnl !== undefined ? cost + pnl : undefined,
      sellReason: r.exit_reason,
      fills,
    })
  })
  return out
}

// Trades of one symbol from the rows of a linear run: buys gather, the next other row closes
// them. A linear row's "pnl_pct" is already a percent.
export function tradesFromLinear(rows: readonly Partial<LinearTrade>[] | null | undefined, symbol: string): ChartTrade[] {
  const mine = (rows ?? [])
    .filter((r) => r.symbol === symbol)
    .map((r, i) => ({ r, i }))
    .sort((a, b) => (String(a.r.datetime ?? '') < String(b.r.datetime ?? '') ? -1 : String(a.r.datetime ?? '') > String(b.r.datetime ?? '') ? 1 : a.i - b.i))
    .map((x) => x.r)
  const trades: ChartTrade[] = []
  let pending: { fill: ChartFill; text: string }[] = []
  const fillOf = (r: Partial<LinearTrade>): ChartFill => {
    const pair = pricePair(r.raw_price, r.price, r.adj_factor)
    return { timestamp: parseChartTime(r.datetime), price: pair.raw ?? pair.adj ?? 0, ...pair, shares: num(r.raw_size) ?? num(r.size), amount: num(r.value), reason: r.reason }
  }
  const close = (exit: Partial<LinearTrade> | null) => {
    const first = pending[0]
    const pair = exit ? pricePair(exit.raw_price, exit.price, exit.adj_factor) : {}
    trades.push({
      id: `${symbol}-${first.text}-${trades.length + 1}`,
      open: !exit,
      entryTime: first.fill.timestamp,
      exitTime: exit ? parseChartTime(exit.datetime) || undefined : undefined,
      entryPrice: first.fill.raw,
      exitPrice: pair.raw ?? pair.adj,
      exitRaw: pair.raw,
      exitAdj: pair.adj,
      shares: pending.reduce((a, p) => a + (p.fill.shares ?? 0), 0),
      pnl: exit ? num(exit.pnl) : undefined,
      pnlPct: exit ? num(exit.pnl_pct) : undefined,
      sellAmount: exit ? num(exit.value) : undefined,
      buyReason: first.fill.reason,
      sellReason: exit?.reason,
      fills: pending.map((p) => p.fill),
    })
    pending = []
  }
  for (const r of mine) {
    if (String(r.action ?? '').toUpperCase() === 'BUY') pending.push({ fill: fillOf(r), text: String(r.datetime ?? '') })
    else if (pending.length) close(r)
  }
  if (pending.length) close(null)
  return trades
}

export interface HitMark {
  id: string | number
  kind: string
  day: string
  raw?: number
  adj?: number
}

// A monitor hit as a marker-only trade: an exit hit is a sell mark, any other a buy mark.
export function tradesFromHit(hit: HitMark): ChartTrade[] {
  const t = parseChartTime(hit.day)
  if (!t) return []
  const price = hit.raw ?? hit.adj ?? 0
  if (hit.kind === 'exit') {
    return [{ id: String(hit.id), open: false, markOnly: true, entryTime: t, exitTime: t, exitPrice: price, exitRaw: hit.raw, exitAdj: hit.adj, fills: [] }]
  }
  return [{ id: String(hit.id), open: true, markOnly: true, entryTime: t, entryPrice: hit.raw, fills: [{ timestamp: t, price, raw: hit.raw, adj: hit.adj }] }]
}

export interface HoldingRecord {
  id?: string | number
  symbol?: string
  entry_time?: string
  exit_time?: string
  qty?: number
}

export interface HoldingPrices {
  entry?: number
  exit?: number
  entryAdj?: number
  exitAdj?: number
  closed?: boolean
}

// One trade for a holding of the ledger, with the prices the caller looked up.
export function tradesFromHolding(h: HoldingRecord, p: HoldingPrices): ChartTrade[] {
  const entryTime = parseChartTime(h.entry_time)
  if (!entryTime) return []
  const exitTime = p.closed ? parseChartTime(h.exit_time) || undefined : undefined
  const qty = num(h.qty)
  const buy = qty !== undefined && p.entry !== undefined ? qty * p.entry : undefined
  const sell = p.closed && qty !== undefined && p.exit !== undefined ? qty * p.exit : undefined
  return [
    {
      id: String(h.id ?? `${h.symbol ?? ''}-${h.entry_time}`),
      open: !(p.closed && exitTime !== undefined),
      entryTime,
      exitTime,
      entryPrice: p.entry,
      exitPrice: p.exit,
      exitRaw: p.exit,
      exitAdj: p.exitAdj,
      shares: qty,
      sellAmount: sell,
      pnl: buy !== undefined && sell !== undefined ? sell - buy : undefined,
      pnlPct: p.closed && p.entry !== undefined && p.exit !== undefined && p.entry > 0 && p.exit > 0 ? ((p.exit - p.entry) / p.entry) * 100 : undefined,
      fills: [{ timestamp: entryTime, price: p.entry ?? p.entryAdj ?? 0, raw: p.entry, adj: p.entryAdj, shares: qty, amount: buy }],
    },
  ]
}
