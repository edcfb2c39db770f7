import { describe, expect, it } from 'vitest'
import type { ParamComboRecord, ParamLabScanResult } from '../../bridge'
import {
  applyParams,
  bestResult,
  buildHeatMap,
  cellColor,
  elapsedText,
  estimate,
  extractRows,
  failureKind,
  heatColor,
  mergeRowsWithGrid,
  metricText,
  recommendation,
  sortResults,
  type ParamRow,
} from './paramLab'
import { readDraft } from './store'

const doc = {
  components: {
    indicators: [
      { id: 'ma1', type: 'MA', name: '快线', parameters: { period: 20 } },
      { id: 'k1', type: 'KDJ', name: 'KDJ', parameters: [{ name: 'period', value: 9 }] },
    ],
    conditions: [{ id: 'c1', type: 'compare', name: '放量', parameters: { op: '>', right_multiplier: 0.5, left: 'Volume', right: 'ma1' } }],
    position_strategies: [
      { id: 'p1', type: 'position_fixed', name: '固定仓位', parameters: { initial_capital: 100000, offset: 0, shift: -5, trailing_stop: false } },
    ],
    signals: { entry: { id: 's1', type: 'signal_entry', parameters: { trigger_condition: 'c1' } } },
  },
}

const row = (name: string, min: number, max: number, step: number, enabled = true): ParamRow => ({ enabled, name, label: name, section: 'indicator', min, max, step, current: min })

describe('rows of a strategy', () => {
  const rows = extractRows(doc)
  const byName = Object.fromEntries(rows.map((r) => [r.name, r]))

  it('takes every numeric parameter in section order with its range', () => {
    expect(rows.map((r) => r.name)).toEqual(['ma1.period', 'k1.period', 'c1.right_multiplier', 'p1.initial_capital', 'p1.offset', 'p1.shift'])
    expect(byName['ma1.period']).toMatchObject({ min: 10, max: 40, step: 1, enabled: true, current: 20, section: 'indicator', label: '快线 · 周期' })
    expect(byName['c1.right_multiplier']).toMatchObject({ min: 0.3, max: 1, step: 0.1, enabled: true, section: 'condition' })
  })

  it('leaves money settings, large values and values of 0 or less unticked, with ordered bounds', () => {
    expect(byName['p1.initial_capital'].enabled).toBe(false)
    expect(byName['p1.offset']).toMatchObject({ min: 0, max: 1, enabled: false })
    expect(byName['p1.shift']).toMatchObject({ min: -10, max: 1, enabled: false })
  })

  it('finds no rows without components', () => {
    expect(extractRows({ indicators: [] })).toEqual([])
  })
})

describe('combination badge', () => {
  it.each([
    ['grid over two rows', [row('a', 10, 40, 1), row('b', 5, 20, 1)], 'grid', 30, { kind: 'ok', combos: 496, runs: 497 }],
    ['three rows of 20 values', [row('a', 1, 20, 1), row('b', 1, 20, 1), row('c', 1, 20, 1)], 'grid', 30, { kind: 'over' }],
    ['random within a grid of 12', [row('a', 1, 3, 1), row('b', 0.1, 0.4, 0.1)], 'random', 30, { kind: 'ok', combos: 12, runs: 13 }],
    ['bayesian with no trials', [row('a', 1, 20, 1), row('b', 1, 20, 1), row('c', 1, 20, 1)], 'bayesian', 0, { kind: 'ok', combos: 30, runs: 31 }],
    ['a zero step counts once', [row('a', 1, 9, 0), row('b', 1, 3, 1)], 'grid', 30, { kind: 'ok', combos: 3, runs: 4 }],
    ['nothing ticked', [row('a', 1, 9, 1, false)], 'grid', 30, { kind: 'none' }],
  ] as const)('%s', (_, rows, mode, trials, want) => {
    expect(estimate(rows as unknown as ParamRow[], mode, trials)).toEqual(want)
  })
})

const combo = (params: Record<string, number>, total_return: number, total_trades: number, error?: string): ParamComboRecord => ({
  params,
  total_return,
  sharpe: total_return / 10,
  max_drawdown: -total_return / 2,
  win_rate: 50,
  total_trades,
  ...(error ? { error } : {}),
})

const scanOf = (results: ParamComboRecord[], best: Record<string, number>): ParamLabScanResult => ({
  experiment_type: 'grid',
  metric: 'total_return',
  param_grid: {},
  results,
  best_params: best,
  best_metric_value: 12,
  elapsed_ms: 1500,
})

describe('recommendation', () => {
  it('prefers the walk-forward median, else the scan best when some run traded, else nothing', () => {
    const traded = scanOf([combo({ 'ma1.period': 10 }, 0, 0), combo({ 'ma1.period': 20 }, 12, 4)], { 'ma1.period': 20 })
    expect(bestResult(traded)?.params).toEqual({ 'ma1.period': 20 })
    expect(recommendation(traded, null)).toEqual({ source: 'scan', values: { 'ma1.period': 20 } })
    const wfo = { windows: [], summary: { recommended_params: { 'ma1.period': 15 } } } as never
    expect(recommendation(traded, wfo)).toEqual({ source: 'wfo', values: { 'ma1.period': 15 } })
    const idle = scanOf([combo({ a: 1 }, 0, 0), combo({ a: 2 }, 5, 3, 'no data')], { a: 1 })
    expect(recommendation(idle, null)).toBeNull()
  })
})

describe('apply into the editor form', () => {
  it('sets "id.key" on that component and a plain name on its one holder or the entry signal', () => {
    const out = applyParams(doc, { 'ma1.period': 25, 'k1.period': 12, right_multiplier: 0.8, lookback: 7 }) as typeof doc
    const c = out.components
    expect(c.indicators[0].parameters).toEqual({ period: 25 })
    expect(c.indicators[1].parameters).toEqual({ period: 12 }) // the list form became an object
    expect(c.conditions[0].parameters.right_multiplier).toBe(0.8)
    expect(c.signals.entry.parameters).toEqual({ trigger_condition: 'c1', lookback: 7 })
    expect(doc.components.indicators[0].parameters).toEqual({ period: 20 }) // the original stays
  })
})

describe('results and heat map', () => {
  const results = [combo({ a: 1, b: 1 }, 5, 1), combo({ a: 2, b: 1 }, 15, 2), combo({ a: 1, b: 2 }, -5, 1), combo({ a: 2, b: 2 }, 15, 3)]

  it('sorts highest first, reversed on request, ties in scan order', () => {
    expect(sortResults(results, { kind: 'metric', key: 'total_return' }).map((r) => r.total_trades)).toEqual([2, 3, 1, 1])
    expect(sortResults(results, { kind: 'param', name: 'a' }, true).map((r) => r.params)).toEqual([{ a: 1, b: 1 }, { a: 1, b: 2 }, { a: 2, b: 1 }, { a: 2, b: 2 }])
  })

  it('colours green to amber to red from worse to better, inverted for drawdown', () => {
    expect([heatColor(0), heatColor(0.25), heatColor(0.5), heatColor(1)]).toEqual([
      'rgb(34, 197, 94)',
      'rgb(134, 188, 51)',
      'rgb(234, 179, 8)',
      'rgb(239, 68, 68)',
    ])
    const map = buildHeatMap(results, 'a', 'b', 'total_return')
    expect([map.xs, map.ys, map.cells, map.lo, map.hi]).toEqual([[1, 2], [1, 2], [[5, 15], [-5, 15]], -5, 15])
    expect(cellColor(15, map, 'total_return')).toBe('rgb(239, 68, 68)')
    expect(cellColor(15, map, 'max_drawdown')).toBe('rgb(34, 197, 94)')
    const flat = buildHeatMap([combo({ a: 1, b: 1 }, 3, 1)], 'a', 'b', 'total_return')
    expect([flat.lo, flat.hi]).toEqual([2, 4])
    // a failed run leaves its pair empty but counts as 0 on the scale; a later twin does not fill it
    const failed = { ...combo({ a: 1, b: 1 }, 0, 0, 'no data'), total_return: null }
    const withFailure = buildHeatMap([combo({ a: 2, b: 1 }, 6, 1), failed, combo({ a: 1, b: 1 }, 9, 1)], 'a', 'b', 'total_return')
    expect([withFailure.cells, withFailure.lo, withFailure.hi]).toEqual([[[null, 6]], 0, 9])
  })
})

describe('formats and failures', () => {
  it('writes metrics and elapsed times', () => {
    expect([metricText('sharpe', 1.234), metricText('max_drawdown', -8.5), metricText('total_return', 12)]).toEqual(['1.23', '8.50%', '12.00%'])
    expect([elapsedText(850), elapsedText(12345), elapsedText(150000)]).toEqual(['850 ms', '12.3 s', '2.5 min'])
  })

  it('tells the walk-forward failures apart', () => {
    expect(['cancelled', 'run: insufficient date range for WFO', 'All WFO windows failed', 'STRATEGY_LOW_QUALITY', 'boom'].map(failureKind)).toEqual([
      'cancelled',
      'wfoTooShort',
      'wfoAllFailed',
      'lowQuality',
      'other',
    ])
  })
})

describe('loaded experiments and the draft', () => {
  it('merges the stored grid into the strategy rows', () => {
    const rows = [row('ma1.period', 10, 40, 1), row('k1.period', 4, 18, 1)]
    const merged = mergeRowsWithGrid(rows, { 'ma1.period': { min: 15, max: 25, step: 5 }, 'x.gone': { min: 1, max: 2, step: 1 } }, { 'ma1.period': 20 }, { 'x.gone': '旧参数' })
    expect(merged.map((r) => [r.name, r.enabled, r.min, r.max, r.step, r.current, r.label])).toEqual([
      ['ma1.period', true, 15, 25, 5, 20, 'ma1.period'],
      ['k1.period', false, 4, 18, 1, 4, 'k1.period'],
      ['x.gone', true, 1, 2, 1, 1, '旧参数'],
    ])
  })

  it('restores a draft, dropping rows without a name', () => {
    const { draft, restoredRows } = readDraft(JSON.stringify({ searchMode: 'random', nTrials: 12, paramRows: [{ name: '' }, { name: 'a.b', enabled: true, min: 1, max: 2, step: 1 }] }))
    expect([draft.searchMode, draft.nTrials, draft.paramRows.map((r) => r.name), restoredRows, draft.activeTab]).toEqual(['random', 12, ['a.b'], true, 'summary'])
    expect(readDraft('{').draft.searchMode).toBe('grid')
  })
})
