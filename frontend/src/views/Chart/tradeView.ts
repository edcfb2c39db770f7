// What the side panel shows of a run's trades: the filter and sort of the list, the dates in
// the period's form, the sale reasons and the return buckets of the closed trades.
import type { ChartTrade } from '../../chart'

export type TradeFilter = 'all' | 'won' | 'lost'
export type TradeSort = 'time' | 'return' | 'hold'

export const isWon = (t: ChartTrade) => (t.pnlPct ?? 0) > 0

export function filterTrades(trades: readonly ChartTrade[], f: TradeFilter): ChartTrade[] {
  if (f === 'won') return trades.filter(isWon)
  if (f === 'lost') return trades.filter((t) => !isWon(t))
  return [...trades]
}

export function sortTrades(trades: readonly ChartTrade[], s: TradeSort): ChartTrade[] {
  const out = [...trades]
  if (s === 'time') out.sort((a, b) => a.entryTime - b.entryTime)
  else if (s === 'return') out.sort((a, b) => (b.pnlPct ?? -Infinity) - (a.pnlPct ?? -Infinity))
  else out.sort((a, b) => (b.holdBars ?? 0) - (a.holdBars ?? 0))
  return out
}

const pad = (n: number) => String(n).padStart(2, '0')

// "YYYY-MM-DD" for daily bars, "YYYY-MM-DD hh:mm" otherwise; the short forms drop the century
// or the year. A missing time shows "—".
export function tradeDate(ms: number | undefined, period: string, short = false): string {
  if (!ms) return '—'
  const d = new Date(ms)
  const y = String(d.getFullYear())
  const md = `${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
  const hm = `${pad(d.getHours())}:${pad(d.getMinutes())}`
  if (period === '1d') return short ? `${y.slice(2)}-${md}` : `${y}-${md}`
  return short ? `${md} ${hm}` : `${y}-${md} ${hm}`
}

export const signedPct = (v: number | null | undefined) =>
  typeof v === 'number' && Number.isFinite(v) ? `${v > 0 ? '+' : ''}${v.toFixed(2)}%` : '—'

export const isStopReason = (reason: string | undefined) => !!reason && /止损|stop/i.test(reason)

// Closed trades by sale reason, most frequent first.
export function reasonCounts(trades: readonly ChartTrade[]): { reason: string; count: number }[] {
  const m = new Map<string, number>()
  for (const t of trades) if (!t.open) m.set(t.sellReason || '—', (m.get(t.sellReason || '—') ?? 0) + 1)
  return [...m].map(([reason, count]) => ({ reason, count })).sort((a, b) => b.count - a.count)
}

export const RETURN_BUCKETS = ['> +10%', '0 ~ +10%', '-10% ~ 0', '< -10%'] as const

// The closed trades in the four return buckets, each with its share in percent.
export function returnBuckets(trades: readonly ChartTrade[]): { label: string; count: number; share: number }[] {
  const closed = trades.filter((t) => !t.open)
  const counts = [0, 0, 0, 0]
  for (const t of closed) {
    const p = t.pnlPct ?? 0
    counts[p > 10 ? 0 : p > 0 ? 1 : p >= -10 ? 2 : 3]++
  }
  return RETURN_BUCKETS.map((label, i) => ({ label, count: counts[i], share: closed.length ? (counts[i] / closed.length) * 100 : 0 }))
}
