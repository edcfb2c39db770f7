// The toolkit's own indicators ("ATR", "EQUITY") and the indicator panes of a chart: main-pane
// indicators on the candles, every other one in a pane of its own.
import type { Chart, IndicatorTemplate, KLineData } from 'klinecharts'
import { isMainIndicator } from './tables'

const CANDLE_PANE = 'candle_pane'
const SUB_PANE = { height: 90, minHeight: 50 }
const EQUITY_PANE = { id: 'pane_EQUITY', height: 110, minHeight: 60 }

// Average true range with Wilder's smoothing: the first value (at bar n) is the mean of the
// first n true ranges.
export function averageTrueRange(bars: readonly Pick<KLineData, 'high' | 'low' | 'close'>[], n: number): (number | undefined)[] {
  const out: (number | undefined)[] = new Array(bars.length).fill(undefined)
  if (!(n >= 1)) return out
  let sum = 0
  let atr = 0
  for (let i = 0; i < bars.length; i++) {
    const b = bars[i]
    const tr = i === 0 ? b.high - b.low : Math.max(b.high - b.low, Math.abs(b.high - bars[i - 1].close), Math.abs(b.low - bars[i - 1].close))
    if (i < n) {
      sum += tr
      if (i === n - 1) out[i] = atr = sum / n
    } else {
      out[i] = atr = (atr * (n - 1) + tr) / n
    }
  }
  return out
}

export const atrIndicator: IndicatorTemplate<{ atr?: number }, number> = {
  name: 'ATR',
  shortName: 'ATR',
  calcParams: [14],
  precision: 3,
  figures: [{ key: 'atr', title: 'ATR: ', type: 'line' }],
  calc: (list, indicator) => averageTrueRange(list, indicator.calcParams[0] ?? 14).map((atr) => ({ atr })),
}

export const equityIndicator: IndicatorTemplate<{ equity?: number }, number> = {
  name: 'EQUITY',
  shortName: '资金曲线',
  precision: 0,
  figures: [{ key: 'equity', title: '资金曲线: ', type: 'line' }],
  calc: (list) => list.map((b) => ({ equity: typeof b.equity === 'number' ? b.equity : undefined })),
}

const paneOf = (name: string) => (isMainIndicator(name) ? CANDLE_PANE : `pane_${name}`)

export interface ChartIndicators {
  sync(names: readonly string[], params?: Record<string, readonly number[] | undefined>): void
  reset(): void
  setEquity(on: boolean): void
}

// Keeps a chart's indicators in step with a list of names and their parameters, touching only
// what changed. `chart` is read on each call, so the chart may be mounted later.
export function useChartIndicators(chart: () => Chart | null | undefined): ChartIndicators {
  let shown = new Map<string, string>() // name -> parameters as JSON ("" for the defaults)

  const remove = (c: Chart, name: string) => c.removeIndicator({ paneId: paneOf(name), name })
  const add = (c: Chart, name: string, params?: readonly number[]) => {
    const paneId = paneOf(name)
    c.createIndicator({ name, paneId, ...(params?.length ? { calcParams: [...params] } : {}) }, paneId === CANDLE_PANE)
    if (paneId !== CANDLE_PANE) c.setPaneOptions({ id: paneId, ...SUB_PANE })
  }

  return {
    sync(names, params = {}) {
      const c = chart()
      if (!c) return
      const next = new Map(names.map((n) => [n, params[n]?.length ? JSON.stringify(params[n]) : '']))
      for (const [name, key] of shown) if (next.get(name) !== key) remove(c, name)
      for (const [name, key] of next) if (shown.get(name) !== key) add(c, name, params[name])
      shown = next
    },
    reset() {
      const c = chart()
      if (c) for (const name of shown.keys()) remove(c, name)
      shown = new Map()
    },
    setEquity(on) {
      const c = chart()
      if (!c) return
      c.removeIndicator({ paneId: EQUITY_PANE.id })
      if (on) {
        c.createIndicator({ name: 'EQUITY', paneId: EQUITY_PANE.id })
        c.setPaneOptions(EQUITY_PANE)
      }
    },
  }
}

// An indicator's parameter text ("5, 10，20") as integers; null when any part is not one,
// so the caller keeps the parameters it had.
export function parseIndicatorParams(text: string): number[] | null {
  const parts = text.split(/[,，]/).map((p) => p.trim())
  if (!parts.length || parts.some((p) => !/^-?\d+$/.test(p))) return null
  return parts.map(Number)
}
