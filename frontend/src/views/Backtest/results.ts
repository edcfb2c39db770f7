// Readings of the batch and linear results shared by the panes and the report: the batch
// summary with its fallbacks, the reality-check texts, the linear trade rows (reasons, times,
// sorting, the drawing cap) and the number forms.
import type { BatchResult, LinearResult, LinearTrade, SymbolResult, Trade } from '../../bridge/jobs'
import type { Json } from '../../json'

export const TRADE_ROW_CAP = 500

export const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined)

// ---- Number forms -----------------------------------------------------------------------------

export const fixed = (v: unknown, digits = 2) => {
  const n = num(v)
  return n === undefined ? '-' : n.toFixed(digits)
}
export const signed = (v: unknown, digits = 2) => {
  const n = num(v)
  return n === undefined ? '-' : `${n > 0 ? '+' : ''}${n.toFixed(digits)}`
}
export const pct = (v: unknown, digits = 2) => (num(v) === undefined ? '-' : `${fixed(v, digits)}%`)
export const signedPct = (v: unknown, digits = 2) => (num(v) === undefined ? '-' : `${signed(v, digits)}%`)

const yuan0 = new Intl.NumberFormat('zh-CN', { style: 'currency', currency: 'CNY', maximumFractionDigits: 0, minimumFractionDigits: 0 })
const yuan2 = new Intl.NumberFormat('zh-CN', { style: 'currency', currency: 'CNY', maximumFractionDigits: 2, minimumFractionDigits: 2 })

// Yuan without decimals (the panes) or with two (the report).
export const money = (v: unknown) => (num(v) === undefined ? '-' : yuan0.format(num(v)!))
export const money2 = (v: unknown) => (num(v) === undefined ? '-' : yuan2.format(num(v)!))
export const signedMoney = (v: unknown, two = false) => {
  const n = num(v)
  if (n === undefined) return '-'
  return `${n > 0 ? '+' : ''}${(two ? yuan2 : yuan0).format(n)}`
}

// ---- Batch summary ----------------------------------------------------------------------------

export interface BatchSummary {
  total: number
  success: number
  failed: number
  traded: number
  noTrade: number
  avgReturn: number | undefined
  winRate: number | undefined
  minReturn: number | undefined
  maxReturn: number | undefined
  profitable: number
  losing: number
  best: string
  worst: string
  elapsed: string
  detailKept?: number
  detailLimit?: number
}

const rowsOf = (r: Partial<BatchResult> | null | undefined): SymbolResult[] => (Array.isArray(r?.results) ? r!.results : [])

// Rows without error and with trades: the rows the table lists and the fallbacks count.
export function tradedRows(r: Partial<BatchResult> | null | undefined): SymbolResult[] {
  return rowsOf(r).filter((row) => !row.error && (row.trade_count ?? 0) > 0)
}

const mean = (xs: number[]) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : undefined)

// Each figure from the result's own key when present, else from the traded rows.
export function batchSummary(r: Partial<BatchResult> | null | undefined): BatchSummary {
  const rows = rowsOf(r)
  const traded = tradedRows(r)
  const returns = traded.map((x) => num(x.total_return_pct) ?? 0)
  const profitable = returns.filter((x) => x > 0).length
  const success = num(r?.success_count) ?? rows.filter((x) => !x.error).length
  const tradedCount = num(r?.traded_count) ?? traded.length
  return {
    total: num(r?.total_symbols) ?? rows.length,
    success,
    failed: num(r?.failed_count) ?? rows.filter((x) => !!x.error).length,
    traded: tradedCount,
    noTrade: Math.max(0, success - tradedCount),
    avgReturn: num(r?.traded_avg_return_pct) ?? mean(returns),
    winRate: num(r?.traded_win_rate_pct) ?? (returns.length ? (profitable / returns.length) * 100 : undefined),
    minReturn: num(r?.traded_min_return_pct) ?? (returns.length ? Math.min(...returns) : undefined),
    maxReturn: num(r?.traded_max_return_pct) ?? (returns.length ? Math.max(...returns) : undefined),
    profitable,
    losing: returns.length - profitable,
    best: r?.best_symbol || '-',
    worst: r?.worst_symbol || '-',
    elapsed: ((num(r?.elapsed_ms) ?? 0) / 1000).toFixed(1),
    detailKept: num(r?.detail_kept),
    detailLimit: num(r?.detail_limit),
  }
}

// ---- Reality check ----------------------------------------------------------------------------

export interface RealityCheck {
  grade?: string
  grade_desc?: string
  n_total?: number
  n_positive?: number
  win_rate?: number
  binomial_p?: number
  mean_return?: number
  ret_t?: number
  ret_p?: number
  mean_sharpe?: number
  sharpe_t?: number
  sharpe_p?: number
  distribution?: { p5?: number; p25?: number; median?: number; p75?: number; p95?: number }
  tail_risk?: number
}

export const GRADE_COLOURS: Record<string, string> = { A: '#15803d', B: '#1d4ed8', C: '#c2410c', D: '#b91c1c' }
export const gradeColour = (g: unknown) => GRADE_COLOURS[String(g ?? '')] ?? '#6b7280'

export function realityCheckOf(r: Partial<BatchResult> | null | undefined): RealityCheck | null {
  const rc = r?.reality_check
  return rc && typeof rc === 'object' && !Array.isArray(rc) ? (rc as RealityCheck) : null
}

export function pValue(p: unknown): string {
  const n = num(p)
  if (n === undefined) return '-'
  return n < 0.0001 ? 'p < 0.0001' : `p = ${n.toFixed(4)}`
}

// The catalogue keys of the three tests' conclusions.
export function rcConclusions(rc: RealityCheck) {
  const sig = (p: unknown) => num(p) !== undefined && num(p)! < 0.05
  const sharpeKnown = num(rc.sharpe_p) !== undefined
  return {
    binomial: sig(rc.binomial_p) ? 'realityCheck.binomialYes' : 'realityCheck.binomialNo',
    meanReturn: sig(rc.ret_p) ? 'realityCheck.meanReturnYes' : 'realityCheck.meanReturnNo',
    sharpe: !sharpeKnown ? 'realityCheck.sharpeNone' : sig(rc.sharpe_p) ? 'realityCheck.sharpeYes' : 'realityCheck.sharpeNo',
    sharpeKnown,
  }
}

// ---- Batch rows -------------------------------------------------------------------------------

export type BatchSortKey = 'symbol' | 'total_return_pct' | 'sharpe_ratio' | 'max_drawdown_pct' | 'win_rate_pct' | 'trade_count'

export function filterBatchRows(rows: readonly SymbolResult[], text: string): SymbolResult[] {
  const q = text.trim().toLowerCase()
  return q ? rows.filter((r) => r.symbol.toLowerCase().includes(q)) : [...rows]
}

export function sortBatchRows(rows: readonly SymbolResult[], key: BatchSortKey, desc: boolean): SymbolResult[] {
  const value = (r: SymbolResult) => (key === 'symbol' ? r.symbol : num(r[key]) ?? -Infinity)
  return [...rows].sort((a, b) => {
    const x = value(a)
    const y = value(b)
    const c = x < y ? -1 : x > y ? 1 : 0
    return desc ? -c : c
  })
}

// Clicking the sorted column reverses it; another column starts descending.
export function nextSort<K extends string>(current: { key: K; desc: boolean }, key: K): { key: K; desc: boolean } {
  return current.key === key ? { key, desc: !current.desc } : { key, desc: true }
}

export const hasDetail = (r: SymbolResult) => (r.trades?.length ?? 0) > 0 || (r.equity_curve?.length ?? 0) > 0
export const hasEntryTimes = (r: SymbolResult) => (r.trades ?? []).some((t) => !!t.entry_time)

// ---- Linear trades ----------------------------------------------------------------------------

// The reason of a linear trade row in the words of the panes.
export function reasonLabel(reason: unknown, t: (key: string, values?: Json) => string): string {
  const r = typeof reason === 'string' ? reason : ''
  const fixedReasons: Record<string, string> = {
    entry: 'backtest.reasonEntry',
    exit: 'backtest.reasonExit',
    liquidation: 'backtest.reasonLiquidation',
    stop_loss: 'backtest.reasonStopLoss',
    take_profit: 'backtest.reasonTakeProfit',
  }
  if (fixedReasons[r]) return t(fixedReasons[r])
  const m = /^加仓Level(\d+)$/i.exec(r) ?? /^addon_?L(\d+)$/i.exec(r)
  if (m) return t('backtest.reasonAddon', { n: m[1] })
  return r
}

const isSell = (row: Partial<LinearTrade>) => String(row.action ?? '').toUpperCase() === 'SELL'
export { isSell }

// True when every time is midnight UTC: the table then shows dates only.
export function datesOnly(times: readonly unknown[]): boolean {
  return times.every((x) => {
    const ms = Date.parse(String(x ?? ''))
    return Number.isFinite(ms) && ms % 86_400_000 === 0
  })
}

const pad = (n: number) => String(n).padStart(2, '0')

// A trade time as the tables show it: the date, or the local date with hours and minutes.
export function tradeTimeText(value: unknown, dateOnly: boolean): string {
  const text = String(value ?? '')
  const ms = Date.parse(text)
  if (!Number.isFinite(ms)) return text || '-'
  if (dateOnly) return new Date(ms).toISOString().slice(0, 10)
  const d = new Date(ms)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`
}

export type LinearSortKey = 'datetime' | 'price' | 'pnl'

export function sortLinearRows(rows: readonly LinearTrade[], key: LinearSortKey, desc: boolean): LinearTrade[] {
  const value = (r: LinearTrade) =>
    key === 'datetime' ? Date.parse(r.datetime) || 0 : key === 'price' ? num(r.raw_price) || num(r.price) || 0 : isSell(r) ? num(r.pnl) ?? -Infinity : -Infinity
  return [...rows].sort((a, b) => {
    const x = value(a)
    const y = value(b)
    const c = x < y ? -1 : x > y ? 1 : 0
    return desc ? -c : c
  })
}

export function filterLinearRows(rows: readonly LinearTrade[], symbol: string): LinearTrade[] {
  const q = symbol.trim().toLowerCase()
  return q ? rows.filter((r) => String(r.symbol ?? '').toLowerCase().includes(q)) : [...rows]
}

// The rows drawn: at most the cap.
export function cappedRows<T>(rows: readonly T[]): { shown: T[]; total: number; capped: boolean } {
  return { shown: rows.slice(0, TRADE_ROW_CAP), total: rows.length, capped: rows.length > TRADE_ROW_CAP }
}

export const linearPrice = (r: Partial<LinearTrade>) => fixed(num(r.raw_price) || num(r.price), 4)
export const linearSize = (r: Partial<LinearTrade>) => {
  const n = num(r.raw_size) || num(r.size)
  return n === undefined ? '-' : String(n)
}

export function linearCounts(rows: readonly Partial<LinearTrade>[]) {
  const sells = rows.filter(isSell).length
  return { total: rows.length, buys: rows.length - sells, sells }
}

export const linearOf = (r: unknown): Partial<LinearResult> => (r && typeof r === 'object' ? (r as Partial<LinearResult>) : {})

// ---- Single-symbol trades ---------------------------------------------------------------------

// "raw(adjusted)": the adjusted price alone when the raw one is missing, not positive or equal.
export function rawAdjPrice(raw: unknown, adj: unknown): string {
  const a = num(adj)
  const r = num(raw)
  if (r === undefined || r <= 0 || (a !== undefined && r.toFixed(4) === a.toFixed(4))) return fixed(a, 4)
  return a === undefined ? fixed(r, 4) : `${r.toFixed(4)}(${a.toFixed(4)})`
}

export const buyCountOf = (t: Partial<Trade>) => num(t.buy_count) || t.fills?.length || 1
export const showsFills = (t: Partial<Trade>) => buyCountOf(t) > 1 || (t.fills?.length ?? 0) > 0

// Mean win over the absolute mean loss; "-" without losses.
export function profitFactor(trades: readonly Partial<Trade>[]): string {
  const wins = trades.map((t) => num(t.pnl) ?? 0).filter((p) => p > 0)
  const losses = trades.map((t) => num(t.pnl) ?? 0).filter((p) => p < 0)
  if (!losses.length) return '-'
  const w = wins.length ? wins.reduce((a, b) => a + b, 0) / wins.length : 0
  const l = Math.abs(losses.reduce((a, b) => a + b, 0) / losses.length)
  return l > 0 ? (w / l).toFixed(2) : '-'
}

export function winLoss(trades: readonly Partial<Trade>[]) {
  const wins = trades.filter((t) => (num(t.pnl) ?? 0) > 0).length
  return { wins, losses: trades.length - wins }
}

// Whole days between two dates YYYY-MM-DD.
export function daysBetweenDates(a: string, b: string): number | undefined {
  const x = Date.parse(`${a.slice(0, 10)}T00:00:00Z`)
  const y = Date.parse(`${b.slice(0, 10)}T00:00:00Z`)
  return Number.isFinite(x) && Number.isFinite(y) ? Math.round((y - x) / 86_400_000) : undefined
}
