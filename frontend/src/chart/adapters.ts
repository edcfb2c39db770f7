// Adapters from the engine's and the kline service's records to what the chart draws: bars,
// trades from the fills of a visual run, the equity curve and the run summary.
import type { VisualBacktestResult, VisualBarDetail, VisualSignalEvent } from '../bridge/jobs'
import type { ChartBar, ChartFill, ChartTrade, KlineBar, PriceMode } from './types'

const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/

// Milliseconds of a bar or fill time: a number is already milliseconds; a text is read as an
// ISO date-time (its first blank taken for "T"), a date alone as local midnight. Unreadable: 0.
export function parseChartTime(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0
  if (typeof value !== 'string') return 0
  let text = value.trim().replace(' ', 'T')
  if (DATE_ONLY.test(text)) text += 'T00:00:00'
  const ms = Date.parse(text)
  return Number.isFinite(ms) ? ms : 0
}

export const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined)
const positive = (v: unknown): number | undefined => {
  const n = num(v)
  return n !== undefined && n > 0 ? n : undefined
}

// The as-traded and back-adjusted prices of a fill or exit from whichever of the raw price,
// the (adjusted) price and the factor are known.
export function pricePair(rawPrice: unknown, price: unknown, factor: unknown): { raw?: number; adj?: number } {
  const r = positive(rawPrice)
  const p = positive(price)
  const f = positive(factor)
  return {
    raw: r ?? (p !== undefined && f !== undefined ? p / f : undefined),
    adj: p ?? (r !== undefined && f !== undefined ? r * f : undefined),
  }
}

export function toChartBars(bars: readonly KlineBar[], mode: PriceMode): ChartBar[] {
  const raw = mode === 'none'
  const pick = (a: unknown, b: unknown) => num(raw ? a : b) ?? num(raw ? b : a) ?? 0
  return bars.map((b) => ({
    timestamp: parseChartTime(b.time),
    open: pick(b.open_raw, b.open_adj),
    high: pick(b.high_raw, b.high_adj),
    low: pick(b.low_raw, b.low_adj),
    close: pick(b.close_raw, b.close_adj),
    volume: num(b.volume) ?? 0,
    turnover: num(b.amount) ?? 0,
    adjFactor: positive(b.adj_factor) ?? 1,
  }))
}

export function visualToChartBars(bars: readonly VisualBarDetail[]): ChartBar[] {
  return bars.map((b) => ({
    timestamp: parseChartTime(b.time),
    open: b.open,
    high: b.high,
    low: b.low,
    close: b.close,
    volume: b.volume,
    turnover: 0,
    adjFactor: 1,
    portfolio: b.portfolio_value,
  }))
}

// The first bar at or after t, else the last bar.
function indexAtOrAfter(bars: readonly ChartBar[], t: number): number {
  let lo = 0
  let hi = bars.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (bars[mid].timestamp < t) lo = mid + 1
    else hi = mid
  }
  return Math.min(lo, bars.length - 1)
}

interface OpenTrade {
  fills: ChartFill[]
  shares: number // as the engine counts them (raw shares when given)
  buyReason?: string
}

// The trades of a visual run from its fills: buys open or add to the held trade, a sell
// closes it, and a trade still held at the end is closed at the last close and stays open.
// A fill's amount is the cash that changed hands (raw price × raw shares when both are known),
// so it does not depend on the price mode the chart shows.
export function tradesFromVisualSignals(signals: readonly VisualSignalEvent[], bars: readonly ChartBar[], mode: PriceMode): ChartTrade[] {
  const sorted = signals
    .map((s, i) => ({ s, t: parseChartTime(s.time), i }))
    .sort((a, b) => a.t - b.t || a.i - b.i)
  const trades: ChartTrade[] = []
  let open: OpenTrade | null = null

  const shownPrice = (s: VisualSignalEvent) => (mode === 'none' && positive(s.raw_price) !== undefined ? s.raw_price : s.price)
  const cash = (s: VisualSignalEvent, price: number, shares: number) => {
    const r = positive(s.raw_price)
    const rs = positive(s.raw_shares)
    if (r !== undefined && rs !== undefined) return r * rs
    return price > 0 && shares > 0 ? price * shares : undefined
  }

  const finish = (o: OpenTrade, exit: { time: number; price: number; raw?: number; adj?: number; amount?: number; pnl?: number; pnlPct?: number; reason?: string } | null) => {
    const weighted = o.fills.reduce((a, f) => a + f.price * (f.shares ?? 0), 0)
    const entryPrice = o.shares > 0 ? weighted / o.shares : o.fills[0].price
    const entryTime = o.fills[0].timestamp
    const exitTime = exit ? exit.time : (bars.at(-1)?.timestamp ?? entryTime)
    const entryIndex = bars.length ? indexAtOrAfter(bars, entryTime) : undefined
    const exitIndex = bars.length ? indexAtOrAfter(bars, exitTime) : undefined
    const lastClose = bars.at(-1)?.close
    const exitPrice = exit ? exit.price : lastClose
    const trade: ChartTrade = {
      id: String(trades.length + 1),
      open: !exit,
      entryTime,
      exitTime,
      entryIndex,
      exitIndex,
      entryPrice,
      exitPrice,
      exitRaw: exit?.raw,
      exitAdj: exit?.adj,
      shares: o.shares,
      pnl: exit?.pnl,
      pnlPct: exit ? (exit.pnlPct ?? 0) : entryPrice > 0 && lastClose !== undefined ? (lastClose / entryPrice - 1) * 100 : 0,
      holdBars: entryIndex !== undefined && exitIndex !== undefined ? Math.max(0, exitIndex - entryIndex) : 0,
      sellAmount: exit ? (exit.amount ?? (exitPrice !== undefined && o.shares > 0 ? exitPrice * o.shares : undefined)) : undefined,
      buyReason: o.buyReason,
      sellReason: exit?.reason,
      fills: o.fills,
    }
    if (entryIndex !== undefined && exitIndex !== undefined && entryPrice > 0) {
      let hi = -Infinity
      let lo = Infinity
      for (let i = entryIndex; i <= exitIndex; i++) {
        hi = Math.max(hi, bars[i].high)
        lo = Math.min(lo, bars[i].low)
      }
      trade.mfe = (hi / entryPrice - 1) * 100
      trade.mae = (lo / entryPrice - 1) * 100
    }
    trades.push(trade)
  }

  for (const { s, t } of sorted) {
    const type = String(s.type).toLowerCase()
    const price = shownPrice(s)
    const pair = pricePair(s.raw_price, s.price, s.adj_factor)
    if (type === 'buy') {
      const shares = positive(s.raw_shares) ?? num(s.shares) ?? 0
      const fill: ChartFill = { timestamp: t, price, ...pair, shares, amount: cash(s, price, shares), reason: s.reason }
      if (!open) open = { fills: [], shares: 0, buyReason: s.reason }
      open.fills.push(fill)
      open.shares += shares
    } else if (type === 'sell' && open) {
      // The engine writes a fill's "pnl_pct" as a fraction.
      const pct = num(s.pnl_pct)
      finish(open, {
        time: t,
        price,
        ...pair,
        amount: cash(s, price, positive(s.raw_shares) ?? num(s.shares) ?? 0),
        pnl: num(s.pnl),
        pnlPct: pct === undefined ? undefined : pct * 100,
        reason: s.reason,
      })
      open = null
    }
  }
  if (open) finish(open, null)
  return trades
}

export interface EquityPoint {
  time: number
  equity: number
}

// The equity curve of a visual run: the bars' portfolio values, else the report's curve.
export function visualEquityCurve(result: Partial<VisualBacktestResult> | null | undefined): EquityPoint[] {
  if (result?.bars?.length) return result.bars.map((b) => ({ time: parseChartTime(b.time), equity: b.portfolio_value }))
  const curve = result?.report?.equity_curve
  if (curve?.length) return curve.map((p) => ({ time: parseChartTime(p.time), equity: p.equity }))
  return []
}

// Gives every bar the last equity value at or before its time.
export function withEquity(bars: readonly ChartBar[], curve: readonly EquityPoint[]): ChartBar[] {
  const points = [...curve].sort((a, b) => a.time - b.time)
  let j = -1
  return bars.map((b) => {
    while (j + 1 < points.length && points[j + 1].time <= b.timestamp) j++
    return j >= 0 ? { ...b, equity: points[j].equity } : { ...b }
  })
}

export interface RunSummary {
  totalReturnPct: number | null
  annualReturnPct: number | null
  maxDrawdownPct: number | null
  winRatePct: number | null
  sharpe: number | null
  profitFactor: number | null // the local report has none
  tradeCount: number
  initialCapital: number | null
  finalEquity: number | null
  avgWinPct: number | null
  avgLossPct: number | null
  avgHoldBars: number | null
  largestWinPct: number
  largestLossPct: number
  maxLosingStreak: number
  exposurePct: number
}

const won = (t: ChartTrade) => (t.pnl !== undefined ? t.pnl > 0 : (t.pnlPct ?? 0) > 0)
const mean = (xs: number[]) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : null)

// The figures of a run: the report's totals in their known units ("*_pct" percents,
// "annual_return" a fraction), and what the closed trades show.
export function runSummary(result: Partial<VisualBacktestResult> | null | undefined, trades: readonly ChartTrade[], barCount: number): RunSummary {
  const r = (result?.report ?? {}) as unknown as Record<string, unknown>
  const pct = (pctKey: string, fracKey: string) => num(r[pctKey]) ?? (num(r[fracKey]) !== undefined ? num(r[fracKey])! * 100 : null)
  const closed = trades.filter((t) => !t.open)
  const pcts = closed.map((t) => t.pnlPct ?? 0)
  let streak = 0
  let longest = 0
  for (const t of closed) {
    streak = won(t) ? 0 : streak + 1
    longest = Math.max(longest, streak)
  }
  const held = trades.reduce((a, t) => a + (t.holdBars ?? 0) + 1, 0)
  return {
    totalReturnPct: pct('total_return_pct', 'total_return'),
    annualReturnPct: num(r.annual_return) !== undefined ? num(r.annual_return)! * 100 : (num(r.annual_return_pct) ?? null),
    maxDrawdownPct: pct('max_drawdown_pct', 'max_drawdown'),
    winRatePct: pct('win_rate_pct', 'win_rate'),
    sharpe: num(r.sharpe_ratio) ?? num(r.sharpe) ?? null,
    profitFactor: num(r.profit_factor) ?? null,
    tradeCount: num(r.total_trades) ?? closed.length,
    initialCapital: num(r.initial_capital) ?? null,
    finalEquity: num(r.final_equity) ?? null,
    avgWinPct: mean(closed.filter(won).map((t) => t.pnlPct ?? 0)),
    avgLossPct: mean(closed.filter((t) => !won(t)).map((t) => t.pnlPct ?? 0)),
    avgHoldBars: mean(closed.map((t) => t.holdBars ?? 0)),
    largestWinPct: Math.max(0, ...pcts),
    largestLossPct: Math.min(0, ...pcts),
    maxLosingStreak: longest,
    exposurePct: barCount > 0 ? Math.min(100, (held / barCount) * 100) : 0,
  }
}
