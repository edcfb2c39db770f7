import { describe, expect, it } from 'vitest'
import type { VisualSignalEvent } from '../bridge/jobs'
import { parseChartTime, runSummary, toChartBars, tradesFromVisualSignals, visualEquityCurve, withEquity } from './adapters'
import type { ChartBar } from './types'

const local = (y: number, m: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, m - 1, d, h, mi, s).getTime()

describe('parseChartTime', () => {
  it.each([
    ['2024-03-01', local(2024, 3, 1)],
    ['2024-03-01 09:31:00', local(2024, 3, 1, 9, 31)],
    [' 2024-03-01T15:00:00 ', local(2024, 3, 1, 15)],
    ['2024-03-01T01:00:00Z', Date.UTC(2024, 2, 1, 1)],
    ['2024-03-01T09:00:00+08:00', Date.UTC(2024, 2, 1, 1)],
    [1709251200000, 1709251200000],
    ['yesterday', 0],
    ['', 0],
    [null, 0],
    [Number.NaN, 0],
  ])('%j', (value, want) => expect(parseChartTime(value)).toBe(want))
})

const bar = (day: number, o: number, h: number, l: number, c: number): ChartBar => ({
  timestamp: local(2024, 3, day),
  open: o,
  high: h,
  low: l,
  close: c,
  volume: 100,
  turnover: 0,
  adjFactor: 2,
})

const sig = (day: number, type: string, extra: Partial<VisualSignalEvent> = {}): VisualSignalEvent => ({
  time: `2024-03-${String(day).padStart(2, '0')} 00:00:00`,
  type,
  price: 20,
  raw_price: 10,
  adj_factor: 2,
  shares: 50,
  raw_shares: 100,
  ...extra,
})

describe('toChartBars', () => {
  const k = [{ time: '2024-03-01', open_raw: 1, high_raw: 2, low_raw: 0.5, close_raw: 1.5, open_adj: 3, high_adj: 6, low_adj: 1.5, close_adj: 4.5, volume: 7, amount: 8 }]
  it('takes the raw prices for "none", the adjusted ones otherwise, and a factor of 1 when missing', () => {
    expect(toChartBars(k, 'none')[0]).toMatchObject({ timestamp: local(2024, 3, 1), open: 1, high: 2, low: 0.5, close: 1.5, volume: 7, turnover: 8, adjFactor: 1 })
    expect(toChartBars(k, 'hfq')[0]).toMatchObject({ open: 3, high: 6, low: 1.5, close: 4.5 })
  })
})

describe('tradesFromVisualSignals', () => {
  const bars = [bar(1, 20, 21, 19, 20), bar(4, 20, 24, 18, 22), bar(5, 22, 26, 21, 25), bar(6, 25, 27, 23, 24), bar(7, 24, 25, 22, 23)]

  it('closes a last buy that is never sold at the last close and keeps it open', () => {
    const trades = tradesFromVisualSignals([sig(1, 'buy'), sig(4, 'sell', { price: 22, raw_price: 11, pnl: 100, pnl_pct: 0.1 }), sig(5, 'buy', { price: 25 })], bars, 'hfq')
    expect(trades).toHaveLength(2)
    const last = trades[1]
    expect(last).toMatchObject({ id: '2', open: true, exitPrice: 23, entryIndex: 2, exitIndex: 4, holdBars: 2, pnl: undefined, sellAmount: undefined })
    expect(last.pnlPct).toBeCloseTo((23 / 25 - 1) * 100)
    // Held from bar 2 to bar 4: highs 26, 27, 25 and lows 21, 23, 22 against the entry of 25.
    expect(last.mfe).toBeCloseTo(8)
    expect(last.mae).toBeCloseTo(-16)
  })

  it('reads a sell fill\'s "pnl_pct" as a fraction: 0.05 is 5 %, 1.5 is 150 %', () => {
    for (const [pct, want] of [[0.05, 5], [1.5, 150], [-0.2, -20]]) {
      const [t] = tradesFromVisualSignals([sig(1, 'buy'), sig(4, 'sell', { pnl_pct: pct })], bars, 'hfq')
      expect(t.pnlPct).toBeCloseTo(want)
    }
    const [none] = tradesFromVisualSignals([sig(1, 'buy'), sig(4, 'sell')], bars, 'hfq')
    expect(none.pnlPct).toBe(0)
  })

  it('averages the fill prices by shares, takes raw prices in "none" mode and counts cash as raw price × raw shares', () => {
    const fills = [sig(4, 'buy', { price: 30, raw_price: 15, raw_shares: 300 }), sig(1, 'buy'), sig(6, 'sell', { price: 24, raw_price: 12 })]
    const [hfq] = tradesFromVisualSignals(fills, bars, 'hfq')
    expect(hfq.entryTime).toBe(local(2024, 3, 1)) // sorted by time
    expect(hfq.entryPrice).toBeCloseTo((20 * 100 + 30 * 300) / 400)
    expect(hfq.fills.map((f) => f.amount)).toEqual([1000, 4500])
    expect(hfq).toMatchObject({ open: false, shares: 400, entryIndex: 0, exitIndex: 3, holdBars: 3, sellAmount: 1200, exitRaw: 12, exitAdj: 24 })
    const [raw] = tradesFromVisualSignals(fills, bars, 'none')
    expect(raw.entryPrice).toBeCloseTo((10 * 100 + 15 * 300) / 400)
    expect(raw.exitPrice).toBe(12)
  })
})

describe('equity curve', () => {
  it('takes the bars\' portfolio values, else the report\'s curve, and gives each bar the last value at or before it', () => {
    const curve = visualEquityCurve({ bars: [], signals: [], report: { equity_curve: [{ time: '2024-03-04', equity: 110 }, { time: '2024-03-01', equity: 100 }] } as never })
    expect(curve).toHaveLength(2)
    const bars = withEquity([bar(1, 1, 1, 1, 1), bar(2, 1, 1, 1, 1), bar(5, 1, 1, 1, 1)], curve)
    expect(bars.map((b) => b.equity)).toEqual([100, 100, 110])
    expect(withEquity([bar(1, 1, 1, 1, 1)], [{ time: local(2024, 3, 2), equity: 5 }])[0].equity).toBeUndefined()
    expect(visualEquityCurve(null)).toEqual([])
  })
})

describe('runSummary', () => {
  const t = (pnlPct: number, holdBars: number, open = false) => ({ id: '', open, entryTime: 1, fills: [], pnlPct, pnl: open ? undefined : pnlPct, holdBars })
  it('reads the report in its units and works the trade figures out of the closed trades', () => {
    const report = { total_return_pct: 12.5, annual_return: 0.08, max_drawdown_pct: 7, win_rate_pct: 50, sharpe_ratio: 1.2, total_trades: 4, initial_capital: 100000, final_equity: 112500 }
    const trades = [t(10, 2), t(-4, 1), t(0, 0), t(6, 3), t(-2, 1), t(3, 5, true)]
    const s = runSummary({ report } as never, trades, 20)
    expect(s).toMatchObject({ totalReturnPct: 12.5, maxDrawdownPct: 7, winRatePct: 50, sharpe: 1.2, profitFactor: null, tradeCount: 4, initialCapital: 100000, finalEquity: 112500 })
    expect(s.annualReturnPct).toBeCloseTo(8)
    expect(s.avgWinPct).toBeCloseTo(8)
    expect(s.avgLossPct).toBeCloseTo(-2)
    expect(s.avgHoldBars).toBeCloseTo(7 / 5)
    expect(s).toMatchObject({ largestWinPct: 10, largestLossPct: -4, maxLosingStreak: 2 })
    expect(s.exposurePct).toBeCloseTo(((2 + 1 + 0 + 3 + 1 + 5 + 6) / 20) * 100)
    expect(runSummary({ report } as never, trades, 5).exposurePct).toBe(100)
  })
  it('counts the closed trades when the report has no count, and never goes below 0 or above 0 for the extremes', () => {
    const s = runSummary(null, [t(-3, 1), t(-1, 1)], 0)
    expect(s).toMatchObject({ tradeCount: 2, largestWinPct: 0, largestLossPct: -3, exposurePct: 0, totalReturnPct: null, avgWinPct: null })
  })
})
