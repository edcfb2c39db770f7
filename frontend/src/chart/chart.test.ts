// The controller, the indicator panes and the trade marks against a fake chart object that
// records what it is asked to do.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { ChartBar, ChartTrade } from './types'

interface FakeChart {
  calls: [string, ...unknown[]][]
  width: number
  loader?: { getBars: (p: { callback: (d: unknown[], more?: boolean) => void }) => void; subscribeBar?: (p: { callback: (b: unknown) => void }) => void }
  received: unknown[][]
  overlays: { name: string; groupId?: string; points: { dataIndex: number; value: number }[]; extendData?: { side?: string; label?: string; color?: string; tradeId?: string }; onClick?: () => void }[]
  [k: string]: unknown
}

const fake = vi.hoisted(() => ({ chart: null as unknown as FakeChart, registered: [] as string[] }))

vi.mock('klinecharts', () => {
  const make = (): FakeChart => {
    const c: FakeChart = { calls: [], width: 872, received: [], overlays: [] }
    const rec = (name: string) => (...args: unknown[]) => void c.calls.push([name, ...args])
    Object.assign(c, {
      setDataLoader: (l: FakeChart['loader']) => (c.loader = l),
      setSymbol: (s: unknown) => {
        c.calls.push(['setSymbol', s])
        c.loader?.getBars({ callback: (d) => c.received.push(d) })
        c.loader?.subscribeBar?.({ callback: (b) => c.received.push([b]) })
      },
      setPeriod: rec('setPeriod'),
      getSize: () => ({ width: c.width, height: 400 }),
      setBarSpace: rec('setBarSpace'),
      setOffsetRightDistance: rec('setOffsetRightDistance'),
      scrollToRealTime: rec('scrollToRealTime'),
      scrollToTimestamp: rec('scrollToTimestamp'),
      setStyles: rec('setStyles'),
      createIndicator: (v: unknown, stack: unknown) => void c.calls.push(['createIndicator', v, stack]),
      removeIndicator: rec('removeIndicator'),
      setPaneOptions: rec('setPaneOptions'),
      getConvertPictureUrl: (...a: unknown[]) => (c.calls.push(['picture', ...a]), 'data:image/png;base64,x'),
      createOverlay: (list: FakeChart['overlays']) => (c.overlays.push(...list), list.map((_, i) => String(i))),
      removeOverlay: (f: { groupId: string }) => {
        c.calls.push(['removeOverlay', f])
        c.overlays = c.overlays.filter((o) => o.groupId !== f.groupId)
      },
    })
    return c
  }
  return {
    init: () => (fake.chart = make()),
    dispose: () => {},
    registerIndicator: (t: { name: string }) => fake.registered.push(t.name),
    registerOverlay: (t: { name: string }) => fake.registered.push(t.name),
  }
})

const { useCandleChart, fitBarSpace } = await import('./useCandleChart')
const { useChartIndicators, averageTrueRange, parseIndicatorParams } = await import('./indicators')
const { useTradeMarks, planTradeMarks, barIndexAt } = await import('./marks')
const { formatAmount } = await import('./format')

const DAY = 86_400_000
const day0 = new Date(2024, 2, 1).getTime()
const bars = (n: number, start = day0): ChartBar[] =>
  Array.from({ length: n }, (_, i) => ({ timestamp: start + i * DAY, open: 10, high: 11, low: 9, close: 10, volume: 1, turnover: 0, adjFactor: 2 }))

describe('chart controller', () => {
  let ctl: ReturnType<typeof useCandleChart>
  beforeEach(() => {
    ctl = useCandleChart()
    ctl.mount(document.createElement('div'), { dark: true })
  })

  it('registers the custom indicators and overlays once for the application', () => {
    useCandleChart().mount(document.createElement('div'))
    expect([...fake.registered].sort()).toEqual(['ATR', 'EQUITY', 'holdingRange', 'patternBox', 'rect', 'tradeLink', 'tradeMarker'])
  })

  it('hands the bars over in one piece under a new ticker each time, and resolves once they are taken', async () => {
    await ctl.setData(bars(3), { symbol: '600000.SH', period: '1d' })
    await ctl.setData(bars(2), { symbol: '600000.SH', period: '1d' })
    const symbols = fake.chart.calls.filter((c) => c[0] === 'setSymbol').map((c) => (c[1] as { ticker: string }).ticker)
    expect(symbols).toEqual(['600000.SH#1', '600000.SH#2'])
    expect(fake.chart.calls.filter((c) => c[0] === 'setPeriod')).toEqual([['setPeriod', { type: 'day', span: 1 }]])
    expect(fake.chart.received.filter((d) => d.length > 1).map((d) => d.length)).toEqual([3, 2])
    expect(ctl.appendBar(bars(1, day0 + 9 * DAY)[0])).toBe(true)
    expect(ctl.getBars()).toHaveLength(3)
  })

  it('gives a chart mounted anew the period again', async () => {
    await ctl.setData(bars(3), { symbol: 'A', period: '1h' })
    ctl.mount(document.createElement('div'))
    await ctl.setData(bars(3), { symbol: 'A', period: '1h' })
    expect(fake.chart.calls.filter((c) => c[0] === 'setPeriod')).toEqual([['setPeriod', { type: 'hour', span: 1 }]])
    expect(fake.chart.received.at(-1)).toHaveLength(3)
  })

  it('fits the bars: spacing 10 (the cap) for 40 bars in 872 px, 2 for 2000, nothing under 80 px', () => {
    expect(fitBarSpace(872, 40)).toBe(10)
    expect(fitBarSpace(872, 2000)).toBe(2)
    expect(fitBarSpace(872, 200)).toBe(4)
    expect(fitBarSpace(79, 10)).toBeNull()
    void ctl.setData(bars(40), { symbol: 'A' })
    ctl.fitAllBars()
    expect(fake.chart.calls.filter((c) => ['setBarSpace', 'setOffsetRightDistance', 'scrollToRealTime'].includes(c[0]))).toEqual([['setBarSpace', 10], ['setOffsetRightDistance', 8], ['scrollToRealTime']])
    fake.chart.width = 60
    fake.chart.calls = []
    ctl.fitAllBars()
    expect(fake.chart.calls).toEqual([])
  })

  it('takes its picture as PNG on the theme\'s background', () => {
    ctl.screenshot(true)
    ctl.screenshot(false)
    expect(fake.chart.calls.filter((c) => c[0] === 'picture')).toEqual([['picture', true, 'png', '#111827'], ['picture', true, 'png', '#ffffff']])
  })
})

describe('indicators', () => {
  it('ATR: the mean of the first n true ranges, then Wilder\'s smoothing', () => {
    const b = [
      { high: 10, low: 8, close: 9 },
      { high: 11, low: 9, close: 10 },
      { high: 12, low: 9, close: 11 },
      { high: 11, low: 10, close: 10.5 },
    ]
    expect(averageTrueRange(b, 2)).toEqual([undefined, 2, 2.5, 1.75])
  })

  it.each([
    ['5,10,20', [5, 10, 20]],
    [' 5，10 , 30 ', [5, 10, 30]],
    ['5，10,2.5', null],
    ['5,,10', null],
    ['MA', null],
  ])('parameter text %j', (text, want) => expect(parseIndicatorParams(text)).toEqual(want))

  it('adds and removes only what changed, main ones on the candle pane and the rest in panes of their own', () => {
    const ctl = useCandleChart()
    ctl.mount(document.createElement('div'))
    const ind = useChartIndicators(() => ctl.chart.value)
    ind.sync(['MA', 'VOL'], { MA: [5, 10, 20] })
    ind.sync(['MA', 'VOL', 'ATR'], { MA: [5, 10, 20] })
    ind.sync(['MA', 'ATR'], { MA: [5, 10], ATR: [14] })
    const log = fake.chart.calls.filter((c) => /Indicator|PaneOptions/.test(c[0]))
    expect(log).toEqual([
      ['createIndicator', { name: 'MA', paneId: 'candle_pane', calcParams: [5, 10, 20] }, true],
      ['createIndicator', { name: 'VOL', paneId: 'pane_VOL' }, false],
      ['setPaneOptions', { id: 'pane_VOL', height: 90, minHeight: 50 }],
      ['createIndicator', { name: 'ATR', paneId: 'pane_ATR' }, false],
      ['setPaneOptions', { id: 'pane_ATR', height: 90, minHeight: 50 }],
      ['removeIndicator', { paneId: 'candle_pane', name: 'MA' }],
      ['removeIndicator', { paneId: 'pane_VOL', name: 'VOL' }],
      ['removeIndicator', { paneId: 'pane_ATR', name: 'ATR' }],
      ['createIndicator', { name: 'MA', paneId: 'candle_pane', calcParams: [5, 10] }, true],
      ['createIndicator', { name: 'ATR', paneId: 'pane_ATR', calcParams: [14] }, false],
      ['setPaneOptions', { id: 'pane_ATR', height: 90, minHeight: 50 }],
    ])
    fake.chart.calls = []
    ind.setEquity(true)
    ind.setEquity(false)
    expect(fake.chart.calls).toEqual([
      ['removeIndicator', { paneId: 'pane_EQUITY' }],
      ['createIndicator', { name: 'EQUITY', paneId: 'pane_EQUITY' }, undefined],
      ['setPaneOptions', { id: 'pane_EQUITY', height: 110, minHeight: 60 }],
      ['removeIndicator', { paneId: 'pane_EQUITY' }],
    ])
  })
})

describe('trade marks', () => {
  const b = bars(10) // 1 … 10 March, factor 2
  const fill = (i: number, amount = 12000) => ({ timestamp: day0 + i * DAY + 10 * 3_600_000, price: 10, raw: 10, adj: 20, amount })
  const trade = (id: string, entry: number, exit?: number, extra: Partial<ChartTrade> = {}): ChartTrade => ({
    id,
    open: exit === undefined,
    entryTime: day0 + entry * DAY,
    exitTime: exit === undefined ? undefined : day0 + exit * DAY,
    exitRaw: 11,
    fills: [fill(entry)],
    pnl: 500,
    pnlPct: 4.1666,
    sellAmount: 12500,
    ...extra,
  })

  it('finds the bar of a time: the same day, the last bar within 4 days, none beyond', () => {
    const gap = [...bars(2), ...bars(1, day0 + 9 * DAY)] // 1, 2 and 10 March
    expect(barIndexAt(gap, day0 + 1 * DAY + 3_600_000)).toBe(1)
    expect(barIndexAt(gap, day0 + 5 * DAY)).toBe(1)
    expect(barIndexAt(gap, day0 + 6 * DAY)).toBe(-1)
    expect(barIndexAt(gap, day0 - DAY)).toBe(-1)
    expect(barIndexAt(gap, day0 + 9 * DAY + 7_200_000)).toBe(2)
  })

  it('draws a band, a buy and a sell marker and a link per trade, priced in the chosen mode', () => {
    const plan = planTradeMarks([trade('t1', 1, 4)], b, { adjMode: 'hfq' })
    expect(plan.map((p) => p.name)).toEqual(['holdingRange', 'tradeMarker', 'tradeMarker', 'tradeLink'])
    const [band, buy, sell, link] = plan as never as { points: { index: number; value: number }[]; data: { label: string; color: string; side: string } }[]
    expect(band.points.map((p) => p.index)).toEqual([1, 4])
    expect(buy.data).toMatchObject({ side: 'buy', label: '1.20万', color: '#2563EB' })
    expect(buy.points[0].value).toBe(9) // under the low
    expect(sell.data).toMatchObject({ side: 'sell', label: '1.25万  +500  +4.17%', color: '#E5484D' })
    expect(sell.points[0].value).toBe(11) // over the high
    expect(link.points.map((p) => p.value)).toEqual([20, 22]) // adjusted, the exit raw price × the bar's factor
    const raw = planTradeMarks([trade('t1', 1, 4)], b, { adjMode: 'none' }).at(-1) as never as { points: { value: number }[] }
    expect(raw.points.map((p) => p.value)).toEqual([10, 11])
  })

  it('stops at the first trade after the replay cut-off and keeps a trade open up to the cut-off', () => {
    const trades = [trade('late', 7, 8), trade('held', 2, 6), trade('first', 0, 1, { pnl: -20, pnlPct: -1 })]
    const plan = planTradeMarks(trades, b, { until: day0 + 4 * DAY + 3_600_000, links: false })
    expect(plan.some((p) => 'tradeId' in p && p.tradeId === 'late') || plan.some((p) => p.name === 'tradeMarker' && p.data.tradeId === 'late')).toBe(false)
    const held = plan.filter((p) => (p.name === 'tradeMarker' ? p.data.tradeId : p.tradeId) === 'held')
    expect(held.map((p) => p.name)).toEqual(['holdingRange', 'tradeMarker']) // no sell: its exit is after the cut-off
    expect(held[0].points.map((p) => p.index)).toEqual([2, 4])
    const lost = plan.find((p) => p.name === 'tradeMarker' && p.data.side === 'sell')
    expect(lost?.name === 'tradeMarker' && lost.data.color).toBe('#12A37F')
  })

  it('leaves out bands of mark-only trades, colours a sell of unknown result grey and draws nothing without bars', () => {
    const mark = planTradeMarks([trade('m', 3, 3, { markOnly: true, fills: [], pnl: undefined, pnlPct: undefined, sellAmount: undefined })], b)
    expect(mark).toEqual([expect.objectContaining({ name: 'tradeMarker', data: expect.objectContaining({ side: 'sell', label: '', color: '#64748B' }) })])
    expect(planTradeMarks([trade('t', 1, 2)], [])).toEqual([])
  })

  it('puts the marks in one group of three overlays, clears it before drawing and reports the trade of a clicked marker', () => {
    const ctl = useCandleChart()
    ctl.mount(document.createElement('div'))
    const picked: string[] = []
    const marks = useTradeMarks(() => ctl.chart.value, { onSelect: (id) => picked.push(id) })
    marks.draw([trade('a', 1, 3)], b)
    marks.draw([trade('b', 1, 3), trade('c', 5, 7)], b)
    expect(fake.chart.overlays.map((o) => o.name)).toEqual(['holdingRange', 'tradeLink', 'tradeMarker'])
    expect(new Set(fake.chart.overlays.map((o) => o.groupId))).toEqual(new Set(['trade-marks']))
    const [bands, links, markers] = fake.chart.overlays as never as { points: { dataIndex: number }[]; extendData: { paths?: { from: number; to: number }[]; marks?: { tradeId: string; side: string }[] }; onClick: (e: unknown) => void }[]
    expect(bands.points.map((p) => p.dataIndex)).toEqual([1, 3, 5, 7])
    expect(links.extendData.paths?.map((p) => [p.from, p.to])).toEqual([[0, 2], [2, 4]])
    expect(markers.extendData.marks?.map((m) => `${m.tradeId}:${m.side}`)).toEqual(['b:buy', 'b:sell', 'c:buy', 'c:sell'])
    markers.onClick({ figure: { key: 'mark:2' } })
    markers.onClick({ figure: { key: 'other' } })
    expect(picked).toEqual(['c'])
    marks.focus({ entryTime: 123 })
    expect(fake.chart.calls.at(-1)).toEqual(['scrollToTimestamp', 123, 200])
  })

  it.each([
    [123456789, 'zh', '1.23亿'],
    [-25000, 'zh', '-2.50万'],
    [9999, 'zh', '9999'],
    [99.5, 'zh', '99.50'],
    [2500000, 'en', '2.5m'],
    [1500, 'en', '1.5k'],
    [0, 'zh', ''],
    [Number.NaN, 'en', ''],
  ] as const)('amount %s in %s is %j', (v, lang, want) => expect(formatAmount(v, lang)).toBe(want))
})
