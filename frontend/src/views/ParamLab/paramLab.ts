// The parameter lab's rules that need no page: the parameter rows of a strategy, the
// combination estimate, the requests and the stored experiment, the recommendation and its
// apply into the document, the sorted results, the heat map and the formats of the figures.
import type {
  ParamComboRecord,
  ParamExperimentSaveRequest,
  ParamLabScanRequest,
  ParamLabScanResult,
  ParamLabWFORequest,
  ParamLabWFOResult,
  ParamRange,
  StrategyDocument,
} from '../../bridge'
import { isStrategyLowQualityError } from '../../components/workbench/lowQuality'
import { findComponent, findIndicator, jsonCopy, normalizeStrategyParameters, parametersObject } from '../../sdl'
import { isObject, type Json } from '../../json'

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

export type Section = 'indicator' | 'condition' | 'position'
export type SearchMode = 'grid' | 'random' | 'bayesian'
export type Metric = 'total_return' | 'sharpe' | 'max_drawdown' | 'win_rate'

export interface ParamRow {
  enabled: boolean
  name: string
  label: string
  section: Section
  min: number
  max: number
  step: number
  current: number
}

export const GRID_CAP = 2000
export const ASIDE_WIDTH_KEY = 'wb-param-lab-aside-width'
export const DRAFT_KEY = 'paramLabDraft'

const SECTIONS: [string, Section][] = [
  ['indicators', 'indicator'],
  ['conditions', 'condition'],
  ['position_strategies', 'position'],
]

// Money and cost settings are not what a scan should vary unless the user asks.
const UNTICKED_WORDS = ['capital', 'cash', 'fund', 'money', 'budget', 'commission_rate', 'slippage_rate']

const round1 = (x: number) => Math.round(x * 10) / 10

function catalogueLabel(section: Section, type: unknown, key: string): string {
  const t = typeof type === 'string' ? type : ''
  const params = section === 'indicator' ? findIndicator(t)?.parameters : findComponent(t)?.parameters
  return params?.find((p) => p.name === key)?.label ?? key
}

// One row per numeric parameter of the indicators, then the conditions, then the position
// strategies; a name seen before is skipped. A value of 0 or less gets its bounds in order
// and starts unticked: the engine would otherwise scan the lower bound alone, a value the
// strategy does not hold.
export function extractRows(doc: unknown): ParamRow[] {
  const components = isObject(doc) && isObject(doc.components) ? doc.components : null
  if (!components) return []
  const rows: ParamRow[] = []
  const taken = new Set<string>()
  for (const [list, section] of SECTIONS) {
    const items = Array.isArray(components[list]) ? (components[list] as unknown[]) : []
    for (const item of items) {
      if (!isObject(item) || typeof item.id !== 'string' || !item.id) continue
      const params = parametersObject(item.parameters)
      for (const [key, v] of Object.entries(params)) {
        if (!isNumber(v)) continue
        const name = `${item.id}.${key}`
        if (taken.has(name)) continue
        taken.add(name)
        let min: number
        let max: number
        let step: number
        if (Number.isInteger(v)) {
          min = Math.max(1, Math.floor(v * 0.5))
          max = Math.ceil(v * 2)
          step = 1
        } else {
          min = round1(v * 0.5)
          max = round1(v * 2)
          step = 0.1
        }
        if (min > max) [min, max] = [max, min]
        const lower = name.toLowerCase()
        const enabled = v > 0 && Math.abs(v) < 1000 && !UNTICKED_WORDS.some((w) => lower.includes(w))
        const owner = typeof item.name === 'string' && item.name ? item.name : item.id
        rows.push({ enabled, name, label: `${owner} · ${catalogueLabel(section, item.type, key)}`, section, min, max, step, current: v })
      }
    }
  }
  return rows
}

// ---- Combination estimate ----

export function valueCount(row: Pick<ParamRow, 'min' | 'max' | 'step'>): number {
  const { min, max, step } = row
  if (!(step > 0) || !Number.isFinite(min) || !Number.isFinite(max)) return 1
  if (max + 1e-9 < min) return 1
  return Math.max(1, Math.floor((max + 1e-9 - min) / step) + 1)
}

const activeRows = (rows: readonly ParamRow[]) => rows.filter((r) => r.enabled && r.name)

export function gridTotal(rows: readonly ParamRow[]): { total: number; over: boolean } {
  let product = 1
  for (const r of activeRows(rows)) {
    product *= valueCount(r)
    if (product > GRID_CAP) return { total: GRID_CAP, over: true }
  }
  return { total: product, over: false }
}

export type Estimate = { kind: 'none' } | { kind: 'over' } | { kind: 'ok'; combos: number; runs: number }

export function estimate(rows: readonly ParamRow[], mode: SearchMode, trials: number): Estimate {
  if (!activeRows(rows).length) return { kind: 'none' }
  const grid = gridTotal(rows)
  if (mode === 'grid' && grid.over) return { kind: 'over' }
  const n = trials > 0 ? Math.floor(trials) : 30
  const combos = mode === 'grid' ? grid.total : mode === 'random' ? Math.min(n, grid.total) : n
  return { kind: 'ok', combos, runs: combos + 1 }
}

export function paramRanges(rows: readonly ParamRow[]): Record<string, ParamRange> {
  const out: Record<string, ParamRange> = {}
  for (const r of activeRows(rows)) out[r.name] = { min: r.min, max: r.max, step: r.step }
  return out
}

export const splitSymbols = (text: string) => text.split(/[\s,]+/).map((s) => s.trim()).filter(Boolean)

// ---- Requests and the stored experiment ----

export interface LabForm {
  symbols: string
  startDate: string
  endDate: string
  initialCapital: number
  searchMode: SearchMode
  nTrials: number
  optimizeMetric: Metric
  wfoEnabled: boolean
  wfoInMonths: number
  wfoOutMonths: number
  wfoTrials: number
}

export function buildScanRequest(
  form: LabForm,
  rows: readonly ParamRow[],
  strategy: { id: number; name: string; sdl: StrategyDocument },
  marketId: number,
): ParamLabScanRequest {
  return {
    symbols: splitSymbols(form.symbols),
    market_id: marketId,
    start_date: form.startDate,
    end_date: form.endDate,
    initial_capital: form.initialCapital,
    commission: 0.001,
    slippage: 0,
    position_size: 1,
    sdl_strategy: strategy.sdl,
    param_ranges: paramRanges(rows),
    search_mode: form.searchMode,
    n_trials: form.nTrials,
    metric: form.optimizeMetric,
    strategy_id: strategy.id,
    strategy_name: strategy.name,
  }
}

export function buildWfoRequest(scan: ParamLabScanRequest, form: LabForm, result: ParamLabScanResult): ParamLabWFORequest {
  return {
    ...scan,
    best_params: result.best_params ?? {},
    in_sample_months: form.wfoInMonths,
    out_sample_months: form.wfoOutMonths,
    wfo_trials: form.wfoTrials,
  }
}

export function buildExperiment(input: {
  strategy: { id: number; name: string } | null
  marketId: number
  form: LabForm
  rows: readonly ParamRow[]
  scan: ParamLabScanResult
  wfo: ParamLabWFOResult | null
}): ParamExperimentSaveRequest {
  const { form, scan, wfo, rows } = input
  const labels: Record<string, string> = {}
  for (const r of rows) if (r.name) labels[r.name] = r.label || r.name
  const windows = wfo?.windows ?? []
  const req: ParamExperimentSaveRequest = {
    strategy_id: input.strategy?.id ?? 0,
    strategy_name: input.strategy?.name ?? '',
    market_id: input.marketId,
    experiment_type: form.searchMode,
    param_grid: scan.param_grid && Object.keys(scan.param_grid).length ? scan.param_grid : paramRanges(rows),
    results: scan.results ?? [],
    best_params: scan.best_params ?? {},
    best_metric_value: isNumber(scan.best_metric_value) ? scan.best_metric_value : 0,
    best_metric_name: form.optimizeMetric,
    wfo_windows: windows,
    config: {
      symbols: splitSymbols(form.symbols),
      start_date: form.startDate,
      end_date: form.endDate,
      initial_capital: form.initialCapital,
      search_mode: form.searchMode,
      n_trials: form.nTrials,
      wfo_enabled: windows.length > 0,
      wfo_in_months: form.wfoInMonths,
      wfo_out_months: form.wfoOutMonths,
      wfo_trials: form.wfoTrials,
      default_metrics: scan.default_metrics ?? null,
      param_labels: labels,
    },
  }
  if (wfo?.summary) req.wfo_summary = wfo.summary
  return req
}

// Rows of a loaded experiment: the strategy's rows, those in the stored grid enabled with its
// bounds and the best value as current; grid names without a row added; the others off.
export function mergeRowsWithGrid(
  rows: readonly ParamRow[],
  grid: Record<string, ParamRange> | undefined,
  best: Record<string, number> | undefined,
  labels: Record<string, string> = {},
): ParamRow[] {
  const g = grid ?? {}
  const b = best ?? {}
  const out = rows.map((r) => {
    const range = g[r.name]
    if (!range) return { ...r, enabled: false }
    return { ...r, enabled: true, min: range.min, max: range.max, step: range.step, current: isNumber(b[r.name]) ? b[r.name] : r.current }
  })
  for (const [name, range] of Object.entries(g)) {
    if (out.some((r) => r.name === name)) continue
    out.push({
      enabled: true,
      name,
      label: labels[name] || name,
      section: 'indicator',
      min: range.min,
      max: range.max,
      step: range.step,
      current: isNumber(b[name]) ? b[name] : range.min,
    })
  }
  return out
}

// ---- Recommendation ----

// The first result, in the scan's order, that traded without an error.
export function bestResult(scan: ParamLabScanResult | null | undefined): ParamComboRecord | null {
  return scan?.results?.find((r) => !r.error && r.total_trades > 0) ?? null
}

export type Recommendation = { source: 'wfo' | 'scan'; values: Record<string, number> } | null

export function recommendation(scan: ParamLabScanResult | null | undefined, wfo: ParamLabWFOResult | null | undefined): Recommendation {
  const rec = wfo?.summary?.recommended_params
  if (rec && Object.keys(rec).length) return { source: 'wfo', values: rec }
  const best = scan?.best_params
  if (best && Object.keys(best).length && bestResult(scan)) return { source: 'scan', values: best }
  return null
}

function hasParam(c: unknown, key: string): c is Json {
  return isObject(c) && isObject(c.parameters) && key in c.parameters
}

// A copy of the document with the values set: "id.key" names that key of the indicator,
// condition or position strategy with that id; a plain name the one component that holds it,
// else the entry signal's, else the exit signal's parameters.
export function applyParams(doc: StrategyDocument, values: Record<string, number>): StrategyDocument {
  const copy = normalizeStrategyParameters(jsonCopy(doc)) as Json
  const components = isObject(copy.components) ? copy.components : {}
  const all: Json[] = SECTIONS.flatMap(([list]) => (Array.isArray(components[list]) ? (components[list] as unknown[]) : [])).filter(isObject)
  const signals = isObject(components.signals) ? components.signals : {}
  for (const [name, value] of Object.entries(values)) {
    const dot = name.lastIndexOf('.')
    if (dot > 0) {
      const id = name.slice(0, dot)
      const key = name.slice(dot + 1)
      const target = all.find((c) => c.id === id)
      if (target) {
        if (!isObject(target.parameters)) target.parameters = {}
        ;(target.parameters as Json)[key] = value
        continue
      }
    }
    const holders = all.filter((c) => hasParam(c, name))
    const target = holders.length === 1 ? holders[0] : isObject(signals.entry) ? signals.entry : isObject(signals.exit) ? signals.exit : null
    if (!target) continue
    if (!isObject(target.parameters)) target.parameters = {}
    ;(target.parameters as Json)[name] = value
  }
  return copy
}

// ---- Results table ----

export type SortKey = { kind: 'param'; name: string } | { kind: 'metric'; key: 'total_return' | 'sharpe' | 'max_drawdown' | 'win_rate' | 'total_trades' }

const valueOf = (r: ParamComboRecord, key: SortKey): number => {
  const v = key.kind === 'param' ? r.params?.[key.name] : r[key.key]
  return isNumber(v) ? v : 0
}

// Highest first; `ascending` reverses. Ties keep the scan's order.
export function sortResults(results: readonly ParamComboRecord[], key: SortKey, ascending = false): ParamComboRecord[] {
  const indexed = results.map((r, i) => ({ r, i }))
  indexed.sort((a, b) => {
    const d = valueOf(b.r, key) - valueOf(a.r, key)
    return (ascending ? -d : d) || a.i - b.i
  })
  return indexed.map((x) => x.r)
}

export const sameParams = (a: Record<string, number> | undefined, b: Record<string, number> | undefined) =>
  JSON.stringify(a ?? {}) === JSON.stringify(b ?? {})

// ---- Heat map ----

export function heatColor(t: number): string {
  const x = Math.min(1, Math.max(0, Number.isFinite(t) ? t : 0))
  let rgb: [number, number, number]
  if (x < 0.5) {
    const u = 2 * x
    rgb = [34 + 200 * u, 197 - 18 * u, 94 - 86 * u]
  } else {
    const u = 2 * (x - 0.5)
    rgb = [234 + 5 * u, 179 - 111 * u, 8 + 60 * u]
  }
  return `rgb(${rgb.map((c) => Math.round(c)).join(', ')})`
}

export interface HeatMap {
  xs: number[]
  ys: number[]
  // cells[yi][xi]: the metric of the first result with that pair, or null
  cells: (number | null)[][]
  lo: number
  hi: number
}

const metricOf = (r: ParamComboRecord, metric: Metric): number => {
  const v = r[metric]
  return isNumber(v) ? v : 0
}

export function buildHeatMap(results: readonly ParamComboRecord[], x: string, y: string, metric: Metric): HeatMap {
  const distinct = (name: string) => [...new Set(results.map((r) => r.params?.[name]).filter(isNumber))].sort((a, b) => a - b)
  const xs = distinct(x)
  const ys = distinct(y)
  const xi = new Map(xs.map((v, i) => [v, i]))
  const yi = new Map(ys.map((v, i) => [v, i]))
  const cells: (number | null)[][] = ys.map(() => xs.map(() => null))
  const claimed = new Set<string>()
  let lo = Infinity
  let hi = -Infinity
  for (const r of results) {
    const m = metricOf(r, metric)
    lo = Math.min(lo, m)
    hi = Math.max(hi, m)
    const i = xi.get(r.params?.[x] as number)
    const j = yi.get(r.params?.[y] as number)
    if (i === undefined || j === undefined || claimed.has(`${i},${j}`)) continue
    claimed.add(`${i},${j}`)
    // a failed run has no value to show; its cell stays empty
    cells[j][i] = isNumber(r[metric]) ? m : null
  }
  if (!Number.isFinite(lo)) [lo, hi] = [0, 0]
  if (lo === hi) [lo, hi] = [lo - 1, hi + 1]
  return { xs, ys, cells, lo, hi }
}

// The colour of a value on the map's scale; a smaller drawdown is the better one.
export function cellColor(value: number, map: Pick<HeatMap, 'lo' | 'hi'>, metric: Metric): string {
  let t = (value - map.lo) / (map.hi - map.lo)
  if (metric === 'max_drawdown') t = 1 - t
  return heatColor(t)
}

// ---- Formats ----

const fixed = (v: number | null | undefined, digits: number) => (isNumber(v) ? v.toFixed(digits) : '-')

export function metricText(metric: string, v: number | null | undefined): string {
  if (!isNumber(v)) return '-'
  if (metric === 'sharpe') return v.toFixed(2)
  if (metric === 'max_drawdown') return `${Math.abs(v).toFixed(2)}%`
  return `${v.toFixed(2)}%`
}

export function elapsedText(ms: number | null | undefined): string {
  if (!isNumber(ms)) return '-'
  if (ms < 1000) return `${Math.round(ms)} ms`
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)} s`
  return `${(ms / 60_000).toFixed(1)} min`
}

export const pctText = (v: number | null | undefined, digits = 2) => (isNumber(v) ? `${v.toFixed(digits)}%` : '-')
export const numText = fixed

// The difference of best and default: signed with two decimals, or even.
export function diffText(best: number, def: number): string | null {
  const d = best - def
  if (Math.abs(d) < 1e-9) return null
  return `${d > 0 ? '+' : ''}${d.toFixed(2)}`
}

// A run's failure as the lab shows it: nothing for a cancel, the two walk-forward failures
// explained, any other text as it is.
export type FailureKind = 'cancelled' | 'lowQuality' | 'wfoTooShort' | 'wfoAllFailed' | 'other'

export function failureKind(text: string): FailureKind {
  if (/^cancell?ed$/i.test(text.trim())) return 'cancelled'
  if (isStrategyLowQualityError(text)) return 'lowQuality'
  if (/insufficient date range for wfo/i.test(text)) return 'wfoTooShort'
  if (/all wfo windows failed/i.test(text)) return 'wfoAllFailed'
  return 'other'
}

// The label of a parameter name: the row's, else the part after its last point.
export function shortLabel(name: string, labels: Record<string, string>): string {
  if (labels[name]) return labels[name]
  const dot = name.lastIndexOf('.')
  return dot >= 0 ? name.slice(dot + 1) : name
}

export function valueText(v: number): string {
  return Number.isInteger(v) ? String(v) : String(Math.round(v * 1e6) / 1e6)
}
