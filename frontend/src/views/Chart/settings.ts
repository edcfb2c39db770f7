// The chart page's settings: one record under "chart_analysis" in the settings file, filled once
// from the older browser storage of the replay page, and saved 600 ms after the last change
// through the application's one settings writer (which leaves every other key as it stands).
import { GetConfig } from '../../bridge'
import { clampDateRange } from '../../components/workbench'
import { updateSettingsFile } from '../../stores/settingsFile'
import { readStorage, removeStorage } from '../../storage/keys'
import { isObject, type Json } from '../../json'

export const LEGACY_KEY = 'visualBacktest:config'
export const SETTINGS_KEY = 'chart_analysis'
export const SAVE_DELAY_MS = 600

export interface ChartSettings {
  symbol: string
  symbolName: string
  period: string
  rangeKey: string
  customStart: string
  customEnd: string
  adjMode: 'hfq' | 'none'
  indicators: string[]
  indicatorParams: Record<string, number[]>
  showMarkers: boolean
  showRanges: boolean
  showLinks: boolean
  strategyId: number | null
  buyTiming: string
  sellTiming: string
  initialCapital: number
  guideDismissed: boolean
}

export function defaultChartSettings(): ChartSettings {
  return {
    symbol: '',
    symbolName: '',
    period: '1d',
    rangeKey: 'y1',
    customStart: '',
    customEnd: '',
    adjMode: 'hfq',
    indicators: ['MA', 'VOL', 'MACD'],
    indicatorParams: {},
    showMarkers: true,
    showRanges: true,
    showLinks: false,
    strategyId: null,
    buyTiming: 'next_open',
    sellTiming: 'next_open',
    initialCapital: 100000,
    guideDismissed: false,
  }
}

// The defaults overlaid by the members found that have the right kind of value.
export function normaliseSettings(found: unknown): ChartSettings {
  const out = defaultChartSettings()
  if (!isObject(found)) return out
  const o = out as unknown as Json
  for (const [k, def] of Object.entries(defaultChartSettings())) {
    const v = found[k]
    if (v === undefined) continue
    if (k === 'strategyId') o[k] = typeof v === 'number' && Number.isFinite(v) ? v : null
    else if (Array.isArray(def)) o[k] = Array.isArray(v) ? v.filter((x) => typeof x === 'string') : def
    else if (isObject(def)) o[k] = isObject(v) ? v : def
    else if (typeof v === typeof def && (typeof v !== 'number' || Number.isFinite(v))) o[k] = v
  }
  if (out.adjMode !== 'hfq' && out.adjMode !== 'none') out.adjMode = 'hfq'
  if (!(out.initialCapital >= 1)) out.initialCapital = 100000
  if (out.rangeKey === 'custom') {
    const r = clampDateRange(out.customStart || null, out.customEnd || null)
    out.customStart = r.startDate
    out.customEnd = r.endDate
  }
  return out
}

// The older page's record, as far as it maps onto these settings.
function legacySettings(text: string | null): Json | null {
  if (text === null) return null
  let v: unknown
  try {
    v = JSON.parse(text)
  } catch {
    return {}
  }
  if (!isObject(v)) return {}
  const out: Json = {}
  if (typeof v.selectedSymbol === 'string') out.symbol = v.selectedSymbol
  if (typeof v.selectedSymbolName === 'string') out.symbolName = v.selectedSymbolName
  for (const k of ['strategyId', 'buyTiming', 'sellTiming', 'initialCapital']) if (v[k] !== undefined) out[k] = v[k]
  return out
}

export async function saveChartSettings(s: ChartSettings): Promise<void> {
  await updateSettingsFile((config) => {
    config.chart_analysis = JSON.parse(JSON.stringify(s))
  })
}

// Reads the settings file; without a chart record, takes the legacy storage once, deletes it and
// saves at once. A failed read is the defaults.
export async function loadChartSettings(): Promise<ChartSettings> {
  let stored: unknown
  try {
    stored = (await GetConfig())?.chart_analysis
  } catch {
    stored = undefined
  }
  if (isObject(stored)) return normaliseSettings(stored)
  const legacy = legacySettings(readStorage(LEGACY_KEY))
  const settings = normaliseSettings(legacy ?? {})
  if (legacy !== null) {
    removeStorage(LEGACY_KEY)
    await saveChartSettings(settings).catch(() => undefined)
  }
  return settings
}

// Calls `save` once, `delay` ms after the last of a run of changes.
export function debounced(save: () => void, delay = SAVE_DELAY_MS) {
  let timer: ReturnType<typeof setTimeout> | undefined
  return {
    schedule() {
      if (timer !== undefined) clearTimeout(timer)
      timer = setTimeout(() => {
        timer = undefined
        save()
      }, delay)
    },
    cancel() {
      if (timer !== undefined) clearTimeout(timer)
      timer = undefined
    },
  }
}
