// The review view's rules that need no page: the review day, the chart data of a query result
// with the geometry of its drawings, the column labels and the formats of KPI tiles and table
// cells, and the list order after a drag.
import type { ReviewModuleInput, ReviewModuleView } from '../../bridge'

export const MAX_MODULES = 10
export const QUERY_LIMIT = 200
export const TRADE_DATE_SQL = 'SELECT CAST(MAX(trade_date) AS VARCHAR) AS trade_date FROM daily_bars WHERE market_id = 1'
export const AGENT_PROMPT = '帮我做一个复盘模块并保存到我的复盘。先说明你想统计什么（例如涨停家数、炸板名单、某行业涨幅）。'
export const PALETTE = ['#2563eb', '#e11d48', '#15803d', '#d97706', '#7c3aed', '#0891b2', '#db2777', '#65a30d']

const DATE = /^\d{4}-\d{2}-\d{2}$/
const DATE_START = /^\d{4}-\d{2}-\d{2}/

// Only a real YYYY-MM-DD text is a review day; anything else counts as none.
export function isReviewDate(v: unknown): v is string {
  if (typeof v !== 'string' || !DATE.test(v)) return false
  const d = new Date(`${v}T00:00:00Z`)
  return !Number.isNaN(d.getTime()) && d.toISOString().slice(0, 10) === v
}

// The first cell of the trade-date query, cut to ten characters, when it is a date.
export function tradeDateOf(rows: unknown[][] | null | undefined): string {
  const cell = rows?.[0]?.[0]
  const text = typeof cell === 'string' ? cell.slice(0, 10) : ''
  return isReviewDate(text) ? text : ''
}

const pad = (n: number) => String(n).padStart(2, '0')

// Yesterday, stepped back over Saturday and Sunday, on the local calendar.
export function lastWeekday(today: Date = new Date()): string {
  const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1)
  while (d.getDay() === 0 || d.getDay() === 6) d.setDate(d.getDate() - 1)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

export const fillTradeDate = (sql: string, date: string) => sql.split('{{trade_date}}').join(date)

// ---- Chart data ----

export type ColumnKind = 'date' | 'num' | 'cat'

export function toNumber(v: unknown): number {
  if (typeof v === 'number') return Number.isFinite(v) ? v : NaN
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v)
    return Number.isFinite(n) ? n : NaN
  }
  return NaN
}

export function columnKinds(columns: readonly string[], rows: readonly unknown[][]): ColumnKind[] {
  const sample = rows.slice(0, 12)
  const need = Math.max(1, sample.length - 1)
  return columns.map((_, i) => {
    const values = sample.map((r) => r?.[i])
    if (values.filter((v) => typeof v === 'string' && DATE_START.test(v)).length >= need) return 'date'
    if (values.filter((v) => Number.isFinite(toNumber(v))).length >= need) return 'num'
    return 'cat'
  })
}

export interface ChartItem {
  label: string
  value: number
  color: string
}

export type ChartData = { kind: 'line'; points: { x: string; y: number }[] } | { kind: 'items'; items: ChartItem[] }

const text = (v: unknown) => (v == null ? '' : String(v))

// What a bar, line or pie chart draws from a result; none when the result cannot be drawn,
// and the card then shows a table.
export function chartData(viz: string, columns: readonly string[], rows: readonly unknown[][]): ChartData | null {
  if (viz !== 'bar' && viz !== 'line' && viz !== 'pie') return null
  const kinds = columnKinds(columns, rows)
  const dateCol = columns.findIndex((c, i) => kinds[i] === 'date' || /date|日期|日/i.test(c))
  const catCol = kinds.indexOf('cat')
  const valueCol = kinds.indexOf('num')
  if (valueCol < 0 || !rows.length) return null
  if (viz === 'line') {
    const x = dateCol >= 0 ? dateCol : catCol
    if (x < 0) return null
    return { kind: 'line', points: rows.map((r) => ({ x: text(r[x]), y: toNumber(r[valueCol]) || 0 })) }
  }
  const label = catCol >= 0 ? catCol : dateCol
  if (label < 0) return null
  return {
    kind: 'items',
    items: rows.slice(0, 16).map((r, i) => ({ label: text(r[label]), value: toNumber(r[valueCol]) || 0, color: PALETTE[i % PALETTE.length] })),
  }
}

// ---- Drawing geometry ----

export const barHeight = (value: number, items: readonly ChartItem[]) =>
  Math.abs(value) / Math.max(1, ...items.map((i) => Math.abs(i.value)))

// The points of the line in its 240 × 90 box.
export function linePoints(values: readonly number[]): [number, number][] {
  const n = values.length
  if (!n) return []
  const high = Math.max(1, ...values.map((v) => Math.abs(v)))
  const low = Math.min(0, ...values)
  const span = high - low || 1
  return values.map((v, i) => [n === 1 ? 120 : 5 + (230 * i) / (n - 1), 80 - (70 * (v - low)) / span])
}

export interface PieSlice {
  path: string
  color: string
}

const round3 = (x: number) => Math.round(x * 1000) / 1000

// Ring slices in the 140 × 140 box, clockwise from 12 o'clock, in proportion to |value|.
export function pieSlices(items: readonly ChartItem[], cx = 70, cy = 70, outer = 67, innerShare = 0.62): PieSlice[] {
  const total = items.reduce((a, i) => a + Math.abs(i.value), 0)
  if (!(total > 0)) return []
  const inner = outer * innerShare
  const at = (r: number, a: number) => `${round3(cx + r * Math.sin(a))} ${round3(cy - r * Math.cos(a))}`
  const slices: PieSlice[] = []
  let start = 0
  for (const item of items) {
    const share = Math.abs(item.value) / total
    if (share === 0) continue
    // a slice of the whole ring stops just short of a full turn: an arc cannot end where it starts
    const end = share >= 1 ? start + 2 * Math.PI - 1e-6 : start + share * 2 * Math.PI
    const large = end - start > Math.PI ? 1 : 0
    slices.push({
      path: `M ${at(outer, start)} A ${outer} ${outer} 0 ${large} 1 ${at(outer, end)} L ${at(inner, end)} A ${round3(inner)} ${round3(inner)} 0 ${large} 0 ${at(inner, start)} Z`,
      color: item.color,
    })
    start = end
  }
  return slices
}

// ---- Labels and formats ----

const LABELS: [string, string[]][] = [
  ['涨停家数', ['zt_cnt', 'zt', 'limit_up', 'limit_up_cnt', 'limit_up_count']],
  ['炸板家数', ['zb_cnt', 'zb', 'broken_cnt', 'fail_board_cnt', 'blown_cnt']],
  ['跌停家数', ['dt_cnt', 'dt', 'limit_down', 'limit_down_cnt', 'limit_down_count']],
  ['封板率', ['seal_rate', 'seal_rate_pct', 'seal_pct', 'fb_rate', 'fb_rate_pct']],
  ['炸板率', ['zb_rate', 'zb_rate_pct', 'break_rate', 'blow_rate']],
  ['触及涨停', ['touch_up', 'touch_zt', 'touch_cnt']],
  ['连板家数', ['lb_cnt', 'consecutive_cnt', 'boards_cnt']],
  ['最高连板', ['max_boards', 'max_lb']],
  ['涨跌幅', ['pct_chg', 'change_pct', 'ret', 'return_pct']],
  ['代码', ['symbol', 'ts_code', 'code']],
  ['名称', ['name', 'display_name', 'stock_name']],
  ['行业', ['industry']],
  ['收盘价', ['close']],
  ['成交量', ['volume', 'vol']],
  ['成交额', ['amount']],
  ['日期', ['trade_date', 'date']],
]
const LABEL_OF = new Map(LABELS.flatMap(([label, names]) => names.map((n) => [n, label] as const)))

export function columnLabel(name: string): string {
  if (/[\u4e00-\u9fff]/.test(name)) return name
  return LABEL_OF.get(name.toLowerCase()) ?? name
}

const has = (label: string, words: string[]) => words.some((w) => label.includes(w))
const isEmpty = (v: unknown) => v === null || v === undefined || (typeof v === 'string' && v.trim() === '')

function signedPct(n: number): string {
  const sign = n > 0 ? '+' : n < 0 ? '-' : ''
  const a = Math.abs(n)
  return `${sign}${a.toFixed(a >= 10 ? 1 : 2)}%`
}
const plain = (n: number) => (Number.isInteger(n) ? String(n) : String(Math.round(n * 100) / 100))

export function kpiValue(label: string, v: unknown): string {
  if (isEmpty(v)) return '—'
  const n = toNumber(v)
  if (!Number.isFinite(n)) return text(v)
  if (has(label, ['涨跌幅', '涨幅', '跌幅'])) return signedPct(n)
  if (label.includes('率')) return `${Number.isInteger(n) ? n : n.toFixed(1)}%`
  return plain(n)
}

export type KpiTone = 'down' | 'up' | 'rate' | ''

export function kpiTone(label: string): KpiTone {
  if (has(label, ['跌停', '炸板', '回撤', '亏损', '下跌'])) return 'down'
  if (has(label, ['涨停', '连板', '最高', '上涨']) && !label.includes('触及')) return 'up'
  if (label.includes('率')) return 'rate'
  return ''
}

export type CellKind = 'pct' | 'code' | 'name' | 'num' | ''

export function cellKind(label: string, name: string = label): CellKind {
  const raw = name.toLowerCase()
  if (has(label, ['涨跌', '涨幅', '跌幅', '回报', '收益率'])) return 'pct'
  if (has(label, ['代码', '标的']) || raw.includes('symbol')) return 'code'
  if (has(label, ['名称', '行业']) || raw.includes('name') || raw.includes('industry')) return 'name'
  if (has(label, ['家数', '连板', '数量', '收盘', '成交']) || raw.includes('count') || raw.endsWith('n')) return 'num'
  return ''
}

export interface Cell {
  text: string
  tone: 'up' | 'down' | ''
}

export function cellOf(kind: CellKind, v: unknown): Cell {
  if (isEmpty(v)) return { text: '', tone: '' }
  const n = toNumber(v)
  if (kind === 'pct' && Number.isFinite(n)) return { text: signedPct(n), tone: n > 0 ? 'up' : n < 0 ? 'down' : '' }
  if (typeof v === 'number' && Number.isFinite(v)) return { text: plain(v), tone: '' }
  const s = text(v)
  if (s.length >= 10 && DATE_START.test(s)) return { text: s.slice(0, 10), tone: '' }
  return { text: s, tone: '' }
}

// ---- Layout ----

export const spanOf = (m: Pick<ReviewModuleView, 'w' | 'h'>) => ({
  w: m.w > 0 ? Math.min(12, m.w) : 4,
  h: m.h > 0 ? Math.min(3, m.h) : 1,
})

// The list after the dragged module takes the target's place, with sorts 10, 20, ...
export function reorder<T extends { id: number; sort: number }>(list: readonly T[], fromId: number, toId: number): T[] {
  const from = list.findIndex((m) => m.id === fromId)
  const to = list.findIndex((m) => m.id === toId)
  if (from < 0 || to < 0 || from === to) return list.map((m) => ({ ...m }))
  const next = [...list]
  const [moved] = next.splice(from, 1)
  next.splice(to, 0, moved)
  return next.map((m, i) => ({ ...m, sort: (i + 1) * 10 }))
}

// The new span of a card dragged by its corner.
export function resized(start: { w: number; h: number }, dx: number, dy: number, columnWidth: number): { w: number; h: number } {
  const w = start.w + Math.round(dx / Math.max(1, columnWidth))
  const h = start.h + Math.round(dy / 132)
  return { w: Math.min(12, Math.max(1, w)), h: Math.min(3, Math.max(1, h)) }
}

// Every update sends the whole module.
export function moduleInput(m: ReviewModuleView, currentDashboard: number, change: Partial<ReviewModuleInput> = {}): ReviewModuleInput {
  return {
    id: m.id,
    dashboard_id: m.dashboard_id || currentDashboard,
    title: m.title,
    note: m.note,
    sql_text: m.sql_text,
    viz: m.viz,
    col: m.col,
    row: m.row,
    w: m.w,
    h: m.h,
    sort: m.sort,
    ...change,
  }
}
