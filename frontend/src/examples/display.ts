// What the strategy cards show of a record: its display metadata and statistics, which fall back
// on the example it is a copy of, and the date and percent texts of the cards.
import type { StrategyStats } from '../sdl/strategyStore'
import { toDateKey } from '../stores/dates'
import { displayOverlay, exampleOf } from './catalogue'
import { isObject, type Json } from '../json'

const metaOf = (sdl: unknown): Json | undefined => (isObject(sdl) && isObject(sdl.meta) ? sdl.meta : undefined)

export interface CardRecord extends StrategyStats {
  name: string
  sdl?: unknown
}

// The example's meta, then the overlay of the name, then the record's own meta; a "titleKey" or
// "descKey" names the catalogue text shown in place of the record's name or description.
export function displayMeta(record: CardRecord): Json | undefined {
  const example = exampleOf(record)
  const fromExample = example ? metaOf(example.sdl) : undefined
  const overlay = displayOverlay(record.name)
  const own = metaOf(record.sdl)
  if (!own && !fromExample && !overlay) return undefined
  return { ...fromExample, ...overlay, ...own }
}

export type DisplayStats = StrategyStats & { lastBacktestAt: number }

const hasStats = (r: CardRecord) =>
  !!r.lastBacktestAt || [r.winRate, r.avgReturn, r.annualReturn, r.maxReturn, r.maxDrawdown, r.sharpe].some((v) => v != null)

export function displayStats(record: CardRecord): DisplayStats | undefined {
  const example = exampleOf(record)?.stats
  if (!example && !hasStats(record)) return undefined
  return {
    lastBacktestAt: record.lastBacktestAt || example?.lastBacktestAt || 0,
    winRate: record.winRate ?? example?.winRate,
    avgReturn: record.avgReturn ?? example?.avgReturn,
    maxReturn: record.maxReturn ?? example?.maxReturn,
    maxDrawdown: record.maxDrawdown ?? example?.maxDrawdown,
    sharpe: record.sharpe ?? example?.sharpe,
    annualReturn: record.annualReturn ?? record.avgReturn ?? example?.annualReturn,
  }
}

// ---- Card formats ---------------------------------------------------------------------------

// Seconds below 10^12, else milliseconds.
function timeOf(value: number): Date {
  return new Date(value < 1e12 ? value * 1000 : value)
}

function monthDay(d: Date): string {
  return Number.isNaN(d.getTime()) ? '' : `${d.getMonth() + 1}/${d.getDate()}`
}

export function cardShortDate(value: unknown): string {
  if (value == null || value === '' || value === 0) return ''
  if (typeof value === 'number') return Number.isFinite(value) ? monthDay(timeOf(value)) : ''
  if (typeof value !== 'string') return ''
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(value)
  if (m) return `${Number(m[2])}/${Number(m[3])}`
  return monthDay(new Date(value))
}

export function cardFullDate(value: unknown): string {
  if (typeof value !== 'number' || !Number.isFinite(value) || value === 0) return ''
  const d = timeOf(value)
  return Number.isNaN(d.getTime()) ? '' : toDateKey(d)
}

const numeric = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

export function cardSignedPercent(value: unknown): string {
  if (!numeric(value)) return '—'
  const text = value.toFixed(1)
  if (Number(text) === 0) return '0.0%'
  return `${value > 0 ? '+' : ''}${text}%`
}

// A drawdown reads as a loss whichever sign it was stored with.
export function cardDrawdownPercent(value: unknown): string {
  if (!numeric(value)) return '—'
  const text = Math.abs(value).toFixed(1)
  return text === '0.0' ? '0.0%' : `-${text}%`
}

export function cardColourClass(text: string): string {
  if (!text || text === '—') return ''
  return text.startsWith('-') ? 'hq-dn' : 'hq-up'
}
