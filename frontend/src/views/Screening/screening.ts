// The screening view's rules that need no page: the custom pool, the warm-up, the request, the
// intraday hint, the figures of a result, the indicator values of a hit and the CSV export.
import type { MarketTrendDef, ScreeningHit, ScreeningRequest, StrategyDocument } from '../../bridge'
import { parametersObject } from '../../sdl'
import { encodeFilterQuery, type FilterCondition } from '../../universe'
import { isObject } from '../../json'

export type PoolMode = 'all' | 'favorites' | 'custom'
export type SignalMode = 'last_bar' | 'any_bar'

// What the view keeps per market in browser storage.
export interface SavedConfig {
  selectedStrategyId: number | null
  poolMode: PoolMode
  manualSymbols: string
  signalMode: SignalMode
  startDate: string
  endDate: string
}

export const configKey = (marketId: number) => `screening-config-${marketId}`
export const ASIDE_WIDTH_KEY = 'wb-screening-aside-width'

// A stored record read leniently: what is missing or of the wrong kind is left out. A saved
// pool "filter" (an older choice) reads as the whole market.
export function readSavedConfig(text: string | null): Partial<SavedConfig> {
  if (!text) return {}
  let v: unknown
  try {
    v = JSON.parse(text)
  } catch {
    return {}
  }
  if (!isObject(v)) return {}
  const out: Partial<SavedConfig> = {}
  if (typeof v.selectedStrategyId === 'number' || v.selectedStrategyId === null) out.selectedStrategyId = v.selectedStrategyId as number | null
  if (v.poolMode === 'all' || v.poolMode === 'favorites' || v.poolMode === 'custom') out.poolMode = v.poolMode
  else if (v.poolMode === 'filter') out.poolMode = 'all'
  if (typeof v.manualSymbols === 'string') out.manualSymbols = v.manualSymbols
  if (v.signalMode === 'last_bar' || v.signalMode === 'any_bar') out.signalMode = v.signalMode
  if (typeof v.startDate === 'string') out.startDate = v.startDate
  if (typeof v.endDate === 'string') out.endDate = v.endDate
  return out
}

// The custom pool's text split at line breaks, commas (also "，") and white space.
export function parseSymbols(text: string): string[] {
  return text
    .split(/[\s,，]+/)
    .map((s) => s.trim())
    .filter(Boolean)
}

// Three times the largest indicator "period", at least 120 days.
export function warmupDays(doc: unknown): number {
  const components = isObject(doc) && isObject(doc.components) ? doc.components : {}
  const indicators = Array.isArray(components.indicators) ? components.indicators : []
  let largest = 0
  for (const ind of indicators) {
    if (!isObject(ind)) continue
    const p = Number(parametersObject(ind.parameters).period)
    if (Number.isFinite(p) && p > largest) largest = p
  }
  return Math.max(120, Math.ceil(largest * 3))
}

export interface RequestInput {
  symbols: string[]
  marketId: number
  conditions: readonly FilterCondition[]
  signalMode: SignalMode
  startDate: string
  endDate: string
  today: string // the local date
  doc: StrategyDocument
  marketFilter: MarketTrendDef
}

// In mode "last_bar" the reference day is today whatever the date fields hold.
export function buildScreeningRequest(input: RequestInput): ScreeningRequest {
  const ref = input.signalMode === 'last_bar' ? input.today : input.endDate
  const req: ScreeningRequest = {
    symbols: input.symbols,
    market_id: input.marketId,
    start_date: ref,
    end_date: ref,
    ref_date: ref,
    timeframe: '1d',
    signal_mode: input.signalMode,
    warmup_days: warmupDays(input.doc),
    sdl_strategy: input.doc,
    market_filter: input.marketFilter,
  }
  const query = encodeFilterQuery(input.conditions)
  if (query) req.filter_query = query
  return req
}

const SHANGHAI = new Intl.DateTimeFormat('en-US', {
  timeZone: 'Asia/Shanghai',
  weekday: 'short',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
})

// Monday to Friday from 09:15 until before 15:00 on the exchange's clock: today's bar is still
// forming.
export function isIntradayNow(now: Date = new Date()): boolean {
  const parts = Object.fromEntries(SHANGHAI.formatToParts(now).map((p) => [p.type, p.value]))
  if (parts.weekday === 'Sat' || parts.weekday === 'Sun') return false
  const minutes = Number(parts.hour) * 60 + Number(parts.minute)
  return minutes >= 9 * 60 + 15 && minutes < 15 * 60
}

// "-" when absent, below a second in ms, else seconds with one decimal.
export function elapsedText(ms: number | null | undefined): string {
  if (ms == null || !Number.isFinite(ms)) return '-'
  if (ms < 1000) return `${ms}ms`
  return `${(ms / 1000).toFixed(1)}s`
}

const PRICE_KEYS = ['open', 'high', 'low', 'close', 'volume']

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

// The numeric indicator values of a hit, by name; a lower-case price key is left out when its
// capitalised twin is there.
export function indicatorEntries(values: Record<string, number | null> | null | undefined): [string, number][] {
  const v = values ?? {}
  return Object.keys(v)
    .filter((k) => isNumber(v[k]))
    .filter((k) => !(PRICE_KEYS.includes(k) && (k[0].toUpperCase() + k.slice(1)) in v))
    .sort()
    .map((k) => [k, v[k] as number])
}

export function indicatorLines(values: Record<string, number | null> | null | undefined): string[] {
  return indicatorEntries(values).map(([k, n]) => `${k}: ${n.toFixed(4)}`)
}

export function filterHits(hits: readonly ScreeningHit[], search: string): ScreeningHit[] {
  const q = search.trim().toLowerCase()
  if (!q) return [...hits]
  return hits.filter((h) => h.symbol.toLowerCase().includes(q) || (h.name ?? '').toLowerCase().includes(q))
}

// A text cell as a spreadsheet reads it safely: a leading "=", "+", "-" or "@" would start a
// formula, so such a text gets a leading "'"; a comma, quote or line break is quoted (RFC 4180).
function textCell(value: string): string {
  const guarded = /^[=+\-@]/.test(value) ? `'${value}` : value
  return /[",\r\n]/.test(guarded) ? `"${guarded.replace(/"/g, '""')}"` : guarded
}

export function exportCsv(hits: readonly ScreeningHit[], headers: { symbol: string; name: string; date: string }): string {
  const names: string[] = []
  const seen = new Set<string>()
  for (const h of hits) {
    for (const k of Object.keys(h.indicator_values ?? {})) {
      if (!seen.has(k)) {
        seen.add(k)
        names.push(k)
      }
    }
  }
  const lines = [[headers.symbol, headers.name, headers.date, ...names].map(textCell).join(',')]
  for (const h of hits) {
    const values = names.map((k) => {
      const v = h.indicator_values?.[k]
      return isNumber(v) ? v.toFixed(4) : ''
    })
    lines.push([textCell(h.symbol), textCell(h.name ?? ''), textCell(h.matched_date ?? ''), ...values].join(','))
  }
  return '\ufeff' + lines.join('\n')
}

export const exportFileName = (endDate: string) => `screening_${endDate || 'export'}.csv`
