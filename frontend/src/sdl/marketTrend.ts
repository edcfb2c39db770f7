// The market-trend (index) setting of the web views and its three JSON forms: the document's
// "market_trend", the same object kept in browser storage, and a job request's "market_filter".
import { jsonCopy } from './parameters'
import { isObject } from '../json'

export type TrendPreset = 'close_ma' | 'ma_cross' | 'ma_slope' | 'momentum' | 'macd' | 'drop_pause' | 'custom'

export interface MarketTrendSetting {
  enabled: boolean
  indexSymbols: string[]
  combine: 'all' | 'any'
  preset: TrendPreset
  params: Record<string, number | string>
  components?: unknown
}

// Texts of presets, parameters and options are the catalogue's "marketTrend" keys.
export interface PresetParam {
  name: string
  type: 'int' | 'float' | 'enum'
  default: number | string
  min?: number
  options?: string[]
}

// Each preset's parameters as the gate reads them, with the editor's defaults ("close_ma" takes
// a 20-day window here; the engine's own default of 250 applies only when none is written).
export const TREND_PRESETS: Record<TrendPreset, { params: PresetParam[] }> = {
  close_ma: {
    params: [
      { name: 'ma_window', type: 'int', default: 20, min: 1 },
      { name: 'direction', type: 'enum', default: 'above', options: ['above', 'below'] },
    ],
  },
  ma_cross: {
    params: [
      { name: 'fast', type: 'int', default: 20, min: 1 },
      { name: 'slow', type: 'int', default: 60, min: 1 },
    ],
  },
  ma_slope: {
    params: [
      { name: 'ma_window', type: 'int', default: 20, min: 1 },
      { name: 'lookback', type: 'int', default: 5, min: 1 },
    ],
  },
  momentum: {
    params: [
      { name: 'lookback', type: 'int', default: 20, min: 1 },
      { name: 'min_pct', type: 'float', default: 0, min: -100 },
    ],
  },
  macd: {
    params: [
      { name: 'fast', type: 'int', default: 12, min: 1 },
      { name: 'slow', type: 'int', default: 26, min: 1 },
      { name: 'signal', type: 'int', default: 9, min: 1 },
      { name: 'mode', type: 'enum', default: 'dif_dea', options: ['dif_dea', 'dif_zero'] },
    ],
  },
  drop_pause: {
    params: [
      { name: 'drop_pct', type: 'float', default: 2, min: 0.01 },
      { name: 'pause_days', type: 'int', default: 3, min: 1 },
    ],
  },
  custom: { params: [] },
}

export const DEFAULT_INDEX: Record<number, string> = { 1: '000300.SH', 3: 'BTCUSDT' }

const isPreset = (p: string): p is TrendPreset => p in TREND_PRESETS

// Off, the market's index, all of them, the close above its 20-day average.
export function defaultMarketTrend(marketId: number): MarketTrendSetting {
  return {
    enabled: false,
    indexSymbols: [DEFAULT_INDEX[marketId] ?? DEFAULT_INDEX[1]],
    combine: 'all',
    preset: 'close_ma',
    params: { ma_window: 20, direction: 'above' },
  }
}

function readParam(spec: PresetParam, raw: unknown): number | string {
  if (spec.type === 'enum') {
    const v = typeof raw === 'string' ? raw.trim().toLowerCase() : ''
    return spec.options?.includes(v) ? v : spec.default
  }
  const n = typeof raw === 'number' ? raw : typeof raw === 'string' && raw.trim() !== '' ? Number(raw) : NaN
  if (!Number.isFinite(n)) return spec.default
  const v = spec.type === 'int' ? Math.trunc(n) : n
  return spec.min !== undefined && v < spec.min ? spec.default : v
}

export function presetParams(preset: TrendPreset, given: Record<string, unknown> = {}): Record<string, number | string> {
  const out: Record<string, number | string> = {}
  for (const spec of TREND_PRESETS[preset].params) out[spec.name] = readParam(spec, given[spec.name])
  return out
}

function indexCodes(o: Record<string, unknown>): string[] {
  const codes: string[] = []
  if (Array.isArray(o.index_symbols)) {
    for (const c of o.index_symbols) {
      const code = typeof c === 'string' ? c.trim() : ''
      if (code && !codes.includes(code)) codes.push(code)
    }
  }
  if (!codes.length && typeof o.index_symbol === 'string' && o.index_symbol.trim()) codes.push(o.index_symbol.trim())
  return codes
}

const hasComponents = (v: unknown) => v !== undefined && v !== null

// A stored or document "market_trend" object as a setting; a definition the engine would not
// apply (switched off, or without an index) reads as off.
export function readMarketTrend(value: unknown, marketId: number): MarketTrendSetting {
  const base = defaultMarketTrend(marketId)
  if (!isObject(value)) return base
  const given = typeof value.preset === 'string' ? value.preset.trim().toLowerCase() : ''
  const preset: TrendPreset = isPreset(given) ? given : hasComponents(value.components) ? 'custom' : 'close_ma'
  const params: Record<string, unknown> = { ...(isObject(value.params) ? value.params : {}) }
  // The definition's own window and direction stand in where the parameters have none.
  if (!(Number(params.ma_window) > 0) && Number(value.ma_window) > 0) params.ma_window = value.ma_window
  if (!(typeof params.direction === 'string' && params.direction.trim()) && typeof value.direction === 'string') {
    params.direction = value.direction
  }
  const codes = indexCodes(value)
  const setting: MarketTrendSetting = {
    enabled: value.enabled !== false && codes.length > 0,
    indexSymbols: codes.length ? codes : base.indexSymbols,
    combine: typeof value.combine === 'string' && value.combine.trim().toLowerCase() === 'any' ? 'any' : 'all',
    preset,
    params: presetParams(preset, params),
  }
  if (preset === 'custom') setting.components = jsonCopy(value.components ?? null)
  return setting
}

function activeCodes(setting: MarketTrendSetting): string[] {
  return [...new Set(setting.indexSymbols.map((c) => c.trim()).filter(Boolean))]
}

function definition(setting: MarketTrendSetting): Record<string, unknown> {
  const codes = activeCodes(setting)
  const out: Record<string, unknown> = { enabled: true }
  if (codes.length === 1) out.index_symbol = codes[0]
  else {
    out.index_symbols = codes
    out.combine = setting.combine
  }
  out.preset = setting.preset
  out.params = presetParams(setting.preset, setting.params)
  if (setting.preset === 'custom') out.components = jsonCopy(setting.components ?? null)
  return out
}

const isOn = (setting: MarketTrendSetting) => setting.enabled && activeCodes(setting).length > 0

// The document's "market_trend" object; none when the setting is off.
export function toDocumentTrend(setting: MarketTrendSetting): Record<string, unknown> | undefined {
  return isOn(setting) ? definition(setting) : undefined
}

// Writes the setting into a document (in place): set when on, removed when off.
export function applyMarketTrend(doc: Record<string, unknown>, setting: MarketTrendSetting): void {
  const trend = toDocumentTrend(setting)
  if (trend) doc.market_trend = trend
  else delete doc.market_trend
}

// A job request's "market_filter": {"enabled": false} when off, so that the request switches
// off the strategy's own definition too.
export function toMarketFilter(setting: MarketTrendSetting): Record<string, unknown> {
  return isOn(setting) ? definition(setting) : { enabled: false }
}

export const sdlMarketTrend = {
  TREND_PRESETS,
  defaultMarketTrend,
  readMarketTrend,
  toDocumentTrend,
  applyMarketTrend,
  toMarketFilter,
}
