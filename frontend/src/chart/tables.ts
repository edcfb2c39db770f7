// The toolkit's tables: periods with their preset ranges, price modes, indicators, drawing
// tools, colours and limits.
import type { Period } from 'klinecharts'
import type { PriceMode } from './types'

export type PeriodValue = '1d' | '1h' | '1m'
export type RangeKey = 'd5' | 'd10' | 'd20' | 'm3' | 'y1' | 'y3' | 'y5' | 'custom'

export interface PeriodRow {
  value: PeriodValue
  label: string
  chart: Period
  ranges: { key: RangeKey; days: number }[]
}

export const PERIODS: readonly PeriodRow[] = [
  { value: '1d', label: '日K', chart: { type: 'day', span: 1 }, ranges: [{ key: 'y1', days: 365 }, { key: 'y3', days: 1095 }, { key: 'y5', days: 1825 }] },
  { value: '1h', label: '小时K', chart: { type: 'hour', span: 1 }, ranges: [{ key: 'm3', days: 92 }, { key: 'y1', days: 365 }, { key: 'y3', days: 1095 }] },
  { value: '1m', label: '分钟K', chart: { type: 'minute', span: 1 }, ranges: [{ key: 'd5', days: 7 }, { key: 'd10', days: 14 }, { key: 'd20', days: 28 }] },
]

export const RANGE_LABELS: Record<RangeKey, string> = {
  d5: '近5日',
  d10: '近10日',
  d20: '近20日',
  m3: '近3月',
  y1: '近1年',
  y3: '近3年',
  y5: '近5年',
  custom: '自定义',
}

export function periodRow(value: string): PeriodRow {
  return PERIODS.find((p) => p.value === value) ?? PERIODS[0]
}

const utcDay = (ms: number) => new Date(ms).toISOString().slice(0, 10)

// A preset range of n days: today − n days to today, as UTC dates.
export function presetRange(days: number, now = Date.now()): { start: string; end: string } {
  return { start: utcDay(now - days * 86_400_000), end: utcDay(now) }
}

export const PRICE_MODES: readonly { value: PriceMode; label: string }[] = [
  { value: 'hfq', label: '后复权' },
  { value: 'none', label: '不复权' },
]
export const DEFAULT_PRICE_MODE: PriceMode = 'hfq'

export type IndicatorName = 'MA' | 'EMA' | 'BOLL' | 'VOL' | 'MACD' | 'RSI' | 'KDJ' | 'ATR'

export interface IndicatorRow {
  name: IndicatorName
  label: string
  main: boolean // drawn on the candle pane
  params: readonly number[]
}

export const INDICATORS: readonly IndicatorRow[] = [
  { name: 'MA', label: '均线 MA', main: true, params: [5, 10, 20, 60] },
  { name: 'EMA', label: '指数均线 EMA', main: true, params: [12, 26] },
  { name: 'BOLL', label: '布林带 BOLL', main: true, params: [20, 2] },
  { name: 'VOL', label: '成交量 VOL', main: false, params: [5, 10, 20] },
  { name: 'MACD', label: 'MACD', main: false, params: [12, 26, 9] },
  { name: 'RSI', label: 'RSI', main: false, params: [6, 12, 24] },
  { name: 'KDJ', label: 'KDJ', main: false, params: [9, 3, 3] },
  { name: 'ATR', label: '真实波幅 ATR', main: false, params: [14] },
]
export const INDICATOR_GROUPS = { main: '主图', sub: '副图' } as const

export const isMainIndicator = (name: string) => INDICATORS.some((r) => r.name === name && r.main)

export function defaultIndicatorParams(): Record<string, number[]> {
  return Object.fromEntries(INDICATORS.map((r) => [r.name, [...r.params]]))
}

export const DRAWING_TOOLS: readonly { name: string; label: string }[] = [
  { name: 'segment', label: '线段' },
  { name: 'rayLine', label: '射线' },
  { name: 'straightLine', label: '直线' },
  { name: 'horizontalStraightLine', label: '水平线' },
  { name: 'verticalStraightLine', label: '垂直线' },
  { name: 'priceLine', label: '价格线' },
  { name: 'parallelStraightLine', label: '平行通道' },
  { name: 'fibonacciLine', label: '斐波那契' },
  { name: 'rect', label: '矩形' },
  { name: 'simpleAnnotation', label: '文字标注' },
]

export const COLORS = {
  up: '#E5484D',
  down: '#12A37F',
  primary: '#2563EB',
  purple: '#7C3AED',
  unknown: '#64748B',
  holding: 'rgba(37,99,235,0.08)',
} as const

export const LIMITS = { patternMinBars: 3, patternMaxBars: 120, truncatedBars: 5000 } as const

// The default name of a saved chart picture: the symbol with every character other than ASCII
// letters, digits, ".", "_" and "-" turned into "_", so a name never leaves the chosen folder.
export function pictureName(symbol: string, suffix: string): string {
  return symbol.replace(/[^A-Za-z0-9._-]/g, '_') + suffix
}
