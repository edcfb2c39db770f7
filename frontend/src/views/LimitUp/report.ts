// The report of a limit-up run as the result step lists it: amounts, the distributions and
// tables, the monthly cells and the trades, each read leniently from the job's result.
import { isObject, type Json } from '../../json'
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined)
const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '')

// Fixed decimals, "-" for what is no number.
export const fixed = (v: unknown, digits: number) => (num(v) === undefined ? '-' : num(v)!.toFixed(digits))
export const pct = (v: unknown, digits = 2) => (num(v) === undefined ? '-' : `${num(v)!.toFixed(digits)}%`)
export const signClass = (v: unknown) => (num(v) === undefined || num(v) === 0 ? '' : num(v)! > 0 ? 'lu-up' : 'lu-down')

// 10000 and more in 万 with one decimal, less in 元 with thousands separators.
export function money(v: unknown): string {
  const n = num(v)
  if (n === undefined) return '-'
  if (Math.abs(n) >= 10000) return `${(n / 10000).toFixed(1)}万`
  return `${n.toLocaleString('zh-CN', { maximumFractionDigits: 2 })}元`
}

export interface Count {
  key: string
  count: number
}

// {reason: count} as a list, largest first (ties in key order); `limit` keeps the first ones.
export function countsByLargest(o: unknown, limit = Infinity): Count[] {
  if (!isObject(o)) return []
  return Object.entries(o)
    .map(([key, v]) => ({ key, count: num(v) ?? 0 }))
    .sort((a, b) => b.count - a.count || a.key.localeCompare(b.key))
    .slice(0, limit)
}

// Time buckets in ascending order of their text ("09:30" before "10:00").
export function timeBuckets(o: unknown): Count[] {
  if (!isObject(o)) return []
  return Object.entries(o)
    .map(([key, v]) => ({ key, count: num(v) ?? 0 }))
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0))
}

export interface BoardLevelRow {
  level: string
  label: string
  count?: number
  winRate?: number
  avgPnl?: number
}

export function boardLevels(o: unknown): BoardLevelRow[] {
  if (!isObject(o)) return []
  const order = (k: string) => (Number.isFinite(Number(k)) ? Number(k) : Infinity)
  return Object.entries(o)
    .filter(([, v]) => isObject(v))
    .sort(([a], [b]) => order(a) - order(b) || a.localeCompare(b))
    .map(([level, v]) => {
      const r = v as Json
      return { level, label: text(r.label) || level, count: num(r.count), winRate: num(r.win_rate), avgPnl: num(r.avg_pnl_pct) }
    })
}

export interface GapRow {
  kind: 'gap' | 'normal'
  count?: number
  winRate?: number
  avgPnl?: number
}

export function gapVsNormal(o: unknown): GapRow[] {
  if (!isObject(o)) return []
  return (['gap', 'normal'] as const)
    .filter((k) => isObject(o[k]))
    .map((kind) => {
      const r = o[kind] as Json
      return { kind, count: num(r.count), winRate: num(r.win_rate), avgPnl: num(r.avg_pnl) }
    })
}

export interface MonthCell {
  key: string // YYYY-MM
  value: number
}

// The 24 latest year-month cells, newest first.
export function monthlyCells(o: unknown, limit = 24): MonthCell[] {
  if (!isObject(o)) return []
  const cells: MonthCell[] = []
  for (const [year, months] of Object.entries(o)) {
    if (!isObject(months)) continue
    for (const [month, v] of Object.entries(months)) {
      const value = num(v)
      if (value === undefined) continue
      cells.push({ key: `${year}-${month.padStart(2, '0')}`, value })
    }
  }
  return cells.sort((a, b) => (a.key < b.key ? 1 : a.key > b.key ? -1 : 0)).slice(0, limit)
}

export interface LimitUpTrade {
  symbol: string
  entryDate: string
  exitDate: string
  holdDays?: number
  pnlPct?: number
  exitReason: string
  sealTime: string
  entryPrice?: number
  exitPrice?: number
}

// The trades by exit date, newest first (text order; trades still open last).
export function limitUpTrades(result: unknown): LimitUpTrade[] {
  const list = isObject(result) && Array.isArray(result.trades) ? result.trades : []
  return list
    .filter(isObject)
    .map((t) => ({
      symbol: text(t.symbol),
      entryDate: text(t.entry_date).slice(0, 10),
      exitDate: text(t.exit_date).slice(0, 10),
      holdDays: num(t.hold_days),
      pnlPct: num(t.pnl_pct),
      exitReason: text(t.exit_reason),
      sealTime: text(t.board_seal_time),
      entryPrice: num(t.entry_price),
      exitPrice: num(t.exit_price),
    }))
    .filter((t) => t.symbol !== '')
    .sort((a, b) => (a.exitDate < b.exitDate ? 1 : a.exitDate > b.exitDate ? -1 : 0))
}

export interface CurvePoint {
  time: string
  equity: number
}

export function equityPoints(result: unknown): CurvePoint[] {
  const list = isObject(result) && Array.isArray(result.equity_curve) ? result.equity_curve : []
  return list
    .filter(isObject)
    .map((p) => ({ time: text(p.date), equity: num(p.equity) }))
    .filter((p): p is CurvePoint => p.equity !== undefined)
}

// The two ends under the curve: the first date with the initial capital, the last with the
// final value (the summary's figures, else the curve's own ends).
export function curveEnds(result: unknown, points: readonly CurvePoint[]) {
  const s = isObject(result) && isObject(result.summary) ? result.summary : {}
  const first = points[0]
  const last = points[points.length - 1]
  return {
    startDate: first?.time ?? '',
    initial: num(s.initial_capital) ?? first?.equity,
    endDate: last?.time ?? '',
    final: num(s.final_value) ?? last?.equity,
  }
}
