import { describe, expect, it } from 'vitest'
import { pictureName } from '../tables'
import { formatLocalDate, tradesFromHit, tradesFromHolding, tradesFromLinear, tradesFromReport, tradeWindow } from './trades'

const local = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h).getTime()

describe('tradeWindow', () => {
  it('runs 30 days before the start to 15 days after the end, never past today', () => {
    expect(tradeWindow('2024-03-01', '2024-03-20', 30, 15, new Date(2025, 0, 1))).toEqual({ start: '2024-01-31', end: '2024-04-04' })
    expect(tradeWindow('2024-03-01 10:00:00', '2024-03-20T15:00:00+08:00', undefined, undefined, new Date(2024, 2, 25, 13))).toEqual({ start: '2024-01-31', end: '2024-03-25' })
  })
  it('takes today − 180 days for an unreadable start, today for an unreadable end, and keeps the start before the end', () => {
    const now = new Date(2024, 5, 30)
    expect(tradeWindow('', 'x', 30, 15, now)).toEqual({ start: '2023-12-03', end: '2024-06-30' })
    // A start after today: the window ends today and starts 180 days earlier.
    expect(tradeWindow('2024-09-01', '2024-09-02', 30, 15, now)).toEqual({ start: '2024-01-02', end: '2024-06-30' })
  })
  it('formatLocalDate gives "" for an invalid date', () => {
    expect(formatLocalDate(new Date('nope'))).toBe('')
    expect(formatLocalDate(new Date(2024, 0, 5, 23, 59))).toBe('2024-01-05')
  })
})

describe('tradesFromReport', () => {
  const base = { symbol: '600000.SH', entry_time: '2024-03-01T00:00:00+08:00', exit_time: '2024-03-10T00:00:00+08:00', entry_price: 20, entry_raw_price: 10, entry_adj_factor: 2, exit_price: 22, exit_raw_price: 0, exit_adj_factor: 2, pnl: 500 }
  it('shows P&L ÷ cost when the cost is known, else the fraction "pnl_pct" × 100', () => {
    const [withCost] = tradesFromReport([{ ...base, cost: 10000, pnl_pct: 0.9 }])
    expect(withCost.pnlPct).toBeCloseTo(5)
    expect(withCost).toMatchObject({ id: '600000.SH-2024-03-01T00:00:00+08:00', open: false, entryPrice: 10, exitRaw: 11, exitAdj: 22, sellAmount: 10500 })
    // No fills: one at the entry with the cost as its amount.
    expect(withCost.fills).toEqual([expect.objectContaining({ timestamp: Date.parse(base.entry_time), raw: 10, adj: 20, amount: 10000 })])
    const [noCost] = tradesFromReport([{ ...base, cost: 0, pnl_pct: 0.05 }])
    expect(noCost.pnlPct).toBeCloseTo(5)
    expect(noCost.sellAmount).toBe(500)
    expect(tradesFromReport([{ ...base, pnl: undefined, pnl_pct: undefined }])[0].pnlPct).toBeUndefined()
  })
  it('keeps fills with a time, takes the entry from the first fill and drops records without an entry', () => {
    const fills = [
      { time: '2024-03-02 00:00:00', price: 20, raw_price: 10, adj_factor: 2, raw_shares: 100 },
      { time: '', price: 21 },
      { time: '2024-03-03 00:00:00', price: 24, adj_factor: 2, raw_shares: 100, cost: 1300 },
    ]
    const trades = tradesFromReport([{ symbol: 'A', exit_time: '', fills }, { symbol: 'B' }])
    expect(trades).toHaveLength(1)
    expect(trades[0]).toMatchObject({ id: 'A-1', open: true, entryTime: local(2024, 3, 2) })
    expect(trades[0].fills.map((f) => [f.raw, f.amount])).toEqual([[10, 1000], [12, 1300]])
  })
})

describe('tradesFromLinear', () => {
  const row = (datetime: string, action: string, extra = {}) => ({ symbol: 'X', datetime, action, price: 20, raw_price: 10, adj_factor: 2, value: 1000, ...extra })
  it('turns BUY, BUY, SELL, BUY into a closed trade of two fills and an open one', () => {
    const rows = [row('2024-03-05 00:00:00', 'SELL', { pnl: 120, pnl_pct: 12, value: 2120 }), row('2024-03-01 00:00:00', 'buy'), row('2024-03-08 00:00:00', 'BUY'), row('2024-03-02 00:00:00', 'BUY'), { ...row('2024-03-03 00:00:00', 'BUY'), symbol: 'Y' }]
    const trades = tradesFromLinear(rows, 'X')
    expect(trades).toHaveLength(2)
    expect(trades[0]).toMatchObject({ id: 'X-2024-03-01 00:00:00-1', open: false, entryTime: local(2024, 3, 1), exitTime: local(2024, 3, 5), entryPrice: 10, pnl: 120, pnlPct: 12, sellAmount: 2120, exitRaw: 10, exitAdj: 20 })
    expect(trades[0].fills).toHaveLength(2)
    expect(trades[1]).toMatchObject({ open: true, exitTime: undefined, entryTime: local(2024, 3, 8) })
  })
  it('keeps a linear row\'s "pnl_pct" as the percent it already is', () => {
    for (const pct of [12, 0.5]) {
      const [t] = tradesFromLinear([row('2024-03-01', 'BUY'), row('2024-03-02', 'SELL', { pnl_pct: pct })], 'X')
      expect(t.pnlPct).toBe(pct)
    }
  })
})

describe('hits and holdings', () => {
  it('an exit hit is a marker-only sell on its day, another hit a marker-only open buy', () => {
    const [exit] = tradesFromHit({ id: 7, kind: 'exit', day: '2024-03-04', raw: 10, adj: 20 })
    expect(exit).toMatchObject({ id: '7', markOnly: true, open: false, entryTime: local(2024, 3, 4), exitTime: local(2024, 3, 4), exitRaw: 10, exitAdj: 20, fills: [] })
    const [entry] = tradesFromHit({ id: 8, kind: 'entry', day: '2024-03-04', raw: 10, adj: 20 })
    expect(entry).toMatchObject({ markOnly: true, open: true, fills: [expect.objectContaining({ raw: 10, adj: 20 })] })
  })
  it('a closed holding has its sell amount, P&L and percent; an open one has none; one without entry is none', () => {
    const h = { id: 3, entry_time: '2024-03-01', exit_time: '2024-03-09', qty: 200 }
    const [closed] = tradesFromHolding(h, { entry: 10, exit: 12, entryAdj: 20, exitAdj: 24, closed: true })
    expect(closed).toMatchObject({ open: false, exitTime: local(2024, 3, 9), sellAmount: 2400, pnl: 400, pnlPct: 20, fills: [expect.objectContaining({ amount: 2000, raw: 10, adj: 20 })] })
    const [open] = tradesFromHolding(h, { entry: 10, exit: 12 })
    expect(open).toMatchObject({ open: true, exitTime: undefined, sellAmount: undefined, pnl: undefined, pnlPct: undefined })
    expect(tradesFromHolding({ qty: 1 }, { entry: 1 })).toEqual([])
  })
})

describe('pictureName', () => {
  it.each([
    ['600000.SH', '600000.SH-1d.png'],
    ['../../etc/x', '.._.._etc_x-1d.png'],
    ['BTC/USDT 现货', 'BTC_USDT___-1d.png'],
  ])('%s', (symbol, want) => expect(pictureName(symbol, '-1d.png')).toBe(want))
})
