import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setTransport, type HoldingView, type MonitorTaskView } from '../../bridge'
import { fakeTransport } from '../../bridge/fake'
import { createAppI18n } from '../../i18n'
import { resetFavorites } from '../../stores/favorites'
import { resetHoldings } from '../../stores/holdings'
import { resetMarketSelection, useMarketSelection } from '../../stores/market'
import type { DigestEntry, DigestHit } from '../../stores/strategySubscribe'
import { glanceFromRows, hasLimit, indexQuotes, limitPrices, limitRate } from './glance'
import { agentPrompt, bannerTexts, buildHitRows, frequencyLabel, heroTexts, prependFavorites, watchedRows, type WatchedRow } from './home'
import { resetHomeStore, useHomeStore } from './homeStore'
import { pickerDate, pickerFilter } from './picker'

vi.mock('../../examples/seed', () => ({ seedDefaultStrategiesIfNeeded: vi.fn(async () => ({ seeded: 0, skipped: true })) }))

const t = createAppI18n('zh').global.t as (key: string, params?: Record<string, unknown>) => string
const DAY = '2026-03-10'

const hit = (id: number, symbol: string, signal: string, status = 'confirmed', extra: Partial<DigestHit> = {}): DigestHit => ({
  id,
  task_id: '',
  symbol,
  signal,
  time: `${DAY} 00:00:00`,
  price: 20,
  status,
  indicator_values: {},
  ...extra,
})

const watched = (strategyId: number, name: string): WatchedRow => ({
  strategyId,
  taskId: `t${strategyId}`,
  name,
  titleKey: '',
  trades: null,
  winRate: '—',
  annualReturn: '—',
  range: '—',
  bestTrade: undefined,
  runCount: 0,
})

// Held: 600010.SH under t1 at level 1, 600020.SH under t1 at level 2.
const held: Record<string, Partial<HoldingView>> = {
  't1\u0000600010.SH': { pyramid_level: 1 },
  't1\u0000600020.SH': { pyramid_level: 2 },
}
const holdings = {
  isOpen: (task: string, symbol: string) => `${task}\u0000${symbol}` in held,
  holdingOf: (task: string, symbol: string) => held[`${task}\u0000${symbol}`] as HoldingView | undefined,
  // 600001.SH has a factor of 2 on the day: its stored 20 is a raw 10.
  factorOf: (symbol: string, date: unknown) => (symbol === '600001.SH' && date === DAY ? 2 : 0),
}

function digest(): DigestEntry[] {
  return [
    {
      taskId: 't1',
      strategyId: 1,
      name: 'task one',
      status: 'running',
      hits: [
        hit(1, '600003.SH', 'entry', 'expired'),
        hit(2, '600001.SH', 'entry'),
        hit(3, '600002.SH', 'entry', 'preview'),
        hit(4, '600009.SH', 'exit'), // not held: left out
        hit(5, '600010.SH', 'exit'),
        hit(6, '600010.SH', 'add', 'confirmed', { indicator_values: { add_level: 2 } }),
        hit(7, '600020.SH', 'add'), // level 2 already, target 2: left out
        hit(8, '600010.SH', 'add', 'applied', { indicator_values: { add_level: 3 } }), // applied: left out
        hit(9, '600010.SH', 'entry'), // held: shows the holding
        hit(10, '600004.SH', 'entry', 'confirmed', { time: '2026-03-09 00:00:00' }), // older bar
      ],
    },
    { taskId: 't2', strategyId: 2, name: '', status: 'running', hits: [hit(11, '000002.SZ', 'entry'), hit(12, '600001.SH', 'entry', 'preview')] },
    { taskId: 't9', strategyId: 9, name: 'not watched', status: 'running', hits: [hit(13, '000001.SZ', 'entry')] },
  ]
}

const W = [watched(1, '均线'), watched(2, 'RSI')]
const rowsOf = (latestDate = DAY) => buildHitRows({ digest: digest(), watched: W, latestDate, names: new Map([['600001.SH', '浦发']]), holdings })

describe('hit rows', () => {
  it('lists the latest bar of watched strategies, exits and adds only where they apply, by phase then symbol', () => {
    const rows = rowsOf()
    expect(rows.map((r) => [r.id, r.phase, r.action])).toEqual([
      [12, 'preview', 'wait'],
      [3, 'preview', 'wait'],
      [11, 'confirmed', 'buy'],
      [2, 'confirmed', 'buy'],
      [5, 'confirmed', 'sell'],
      [6, 'confirmed', 'add'],
      [9, 'confirmed', 'held'],
      [1, 'expired', 'none'],
    ])
    const first = rows.find((r) => r.id === 2)!
    expect([first.name, first.code, first.strategy, first.priceText, first.rawPrice, first.adjPrice, first.taskId]).toEqual(['浦发', '600001', '均线', '10.00 (20.00)', 10, 20, 't1'])
    expect(rows.find((r) => r.id === 11)!.strategy).toBe('RSI')
    expect(rows.find((r) => r.id === 6)!.addLevel).toBe(2)
    expect(rows.find((r) => r.id === 3)!.priceText).toBe('20.00')
  })

  it('shows nothing without a latest bar date', () => {
    expect(rowsOf('')).toEqual([])
  })
})

describe('hero, banner and the assistant prompt', () => {
  it('counts the live hits, the pending entries per strategy and the exits', () => {
    const rows = rowsOf()
    // Live: all but the expired one (7). Pending entries: 2 of 均线 (600001, 600002), 2 of RSI.
    expect(heroTexts(t, rows, W)).toEqual({
      meta: '盯盘中 2 个策略 · 最新K线命中 7 只',
      title: '最新K线有 4 个买入信号待处理',
      lead: '均线 2 只、RSI 2 只，另有 1 个出场。',
      panelCaption: '策略「均线」· 近1年回测',
      panelWinRate: '—',
      panelAnnual: '—',
    })
    const banner = bannerTexts(t, rows, W, new Date(2026, 2, 10, 15, 7))
    expect(banner).toEqual({ title: '岚桉量化 · 收盘战报 · 今天 15:07', count: '最新K线命中 7 只', detail: '均线×2 · RSI×2，另有 1 个出场信号待处理' })
    expect(agentPrompt(t, rows)).toBe(
      '最新K线买入信号：浦发（RSI）、600002（均线）、000002（RSI）、浦发（均线）、600010（均线）。请对每只标的做专业综合分析：规则在日K上如何成立、行业与基本面、近期量价与资金特征，并归纳主要机会',
    )
  })

  it('reads exits alone, nothing at all, and one strategy as a split', () => {
    const exitOnly = rowsOf().filter((r) => r.signal === 'exit')
    expect([heroTexts(t, exitOnly, W).title, heroTexts(t, exitOnly, W).lead]).toEqual(['最新K线暂无新买入信号', '有 1 个出场信号。'])
    expect(bannerTexts(t, exitOnly, W, new Date(2026, 2, 10, 9, 5))?.detail).toBe('其中 0 个买入、1 个出场信号待处理')
    expect(agentPrompt(t, exitOnly)).toBe('')
    expect(heroTexts(t, [], W).lead).toBe('暂无新的交易信号')
    expect(bannerTexts(t, [], W)).toBeNull()
    const expired = rowsOf().filter((r) => r.phase === 'expired')
    expect(bannerTexts(t, expired, W)).toBeNull()
  })

  it('labels the watch frequency by the first task', () => {
    expect(
      [[900], [60], [901], [0], []].map((iv) => frequencyLabel(t, 3, iv.map((interval_sec) => ({ interval_sec })))),
    ).toEqual(['3 个 · 盘中预警', '3 个 · 盘中预警', '3 个 · 收盘确认', '3 个 · 收盘确认', '3 个 · 收盘确认'])
  })
})

describe('watched rows', () => {
  it('follows task order, each local strategy once, with the best trade and statistics', () => {
    const task = (id: string, strategy_id: number, run_count = 0) => ({ id, strategy_id, run_count }) as MonitorTaskView
    const s = (id: number, extra = {}) => ({ id, name: `S${id}`, description: '', sdl: {}, createdAt: 0, updatedAt: 0, lastBacktestAt: 0, ...extra })
    const rows = watchedRows(
      [task('a', 2, 5), task('b', 1), task('c', 2), task('d', 7)],
      [s(1), s(2, { winRate: 57.6, annualReturn: 12.34, bestTrade: { trades: 14, start_date: '2024-01-05', end_date: '20251230' } })],
    )
    expect(rows.map((r) => [r.strategyId, r.taskId, r.trades, r.winRate, r.annualReturn, r.range, r.runCount])).toEqual([
      [2, 'a', 14, '58%', '+12.3%', '2024-01 ~ 2025-12', 5],
      [1, 'b', null, '—', '—', '—', 0],
    ])
  })
})

describe('price limits', () => {
  it.each([
    ['830799.BJ', '北交甲', '2026-03-10', 0.3],
    ['300750.SZ', '创业甲', '2026-03-10', 0.2],
    ['301001.SZ', '创业乙', '2026-03-10', 0.2],
    ['302132.SZ', '创业丙', '2026-03-10', 0.2],
    ['688981.SH', '科创甲', '2026-03-10', 0.2],
    ['689009.SH', '科创乙', '2026-03-10', 0.2],
    ['300001.SZ', 'ST创业', '2026-03-10', 0.2],
    ['600001.SH', '*ST甲', '2026-07-03', 0.05],
    ['600001.SH', 'ST甲', '2026-07-06', 0.1],
    ['603001.SH', '主板甲', '2026-03-10', 0.1],
    ['303001.SZ', '主板乙', '2026-03-10', 0.1],
  ])('%s %s on %s: %f', (symbol, name, day, rate) => {
    expect(limitRate(symbol, name, day)).toBe(rate)
  })

  it('leaves new listings without a band, except on the Beijing exchange', () => {
    expect(hasLimit('688001.SH', '2026-03-04', '2026-03-04')).toBe(false)
    expect(hasLimit('688001.SH', '2026-03-03', '2026-03-04')).toBe(true)
    expect(hasLimit('688001.SH', '20260305', '2026-03-04')).toBe(false)
    expect(hasLimit('830001.BJ', '2026-03-09', '2026-03-04')).toBe(true)
    expect(hasLimit('600001.SH', '', '2026-03-04')).toBe(true)
  })

  it('rounds the band half up to cents', () => {
    expect(limitPrices(17.15, 0.1)).toEqual({ up: 18.87, down: 15.44 })
    expect(limitPrices(1.15, 0.1)).toEqual({ up: 1.27, down: 1.04 })
  })
})

describe('market glance', () => {
  const base = { latest_date: '2026-06-30', fifth_date: '2026-06-24', list_date: '2010-01-01', adj_factor: 1, prev_adj_close: 10, amount: 5e7 }
  const rows = [
    { ...base, symbol: '600001.SH', name: '甲', close: 11, volume_ratio: 2.5, turnover_rate: 12.3, base_adj_close: 8 }, // limit up, 5-day +37.5 %
    { ...base, symbol: '300001.SZ', name: '乙', close: 11, volume_ratio: 3.14 }, // +10 % under a 20 % band
    { ...base, symbol: '600002.SH', name: 'ST丙', close: 10.5, volume_ratio: 9, base_adj_close: 5 }, // ST band 5 %: limit up
    { ...base, symbol: '830001.BJ', name: '丁', close: 7 }, // -30 %: limit down
    { ...base, symbol: '688001.SH', name: '戊', close: 15, list_date: '2026-06-24' }, // new: no band
    { ...base, symbol: '600003.SH', name: '己', close: 10 }, // flat
    { ...base, symbol: '600004.SH', name: '庚', close: 5.5, adj_factor: 2 }, // ex-dividend: reference 5.00, limit up
    { ...base, symbol: '000001.SZ', name: '辛', close: 18.86, prev_adj_close: 17.15, amount: 123456789 }, // band 18.87: not up
    { ...base, symbol: '600005.SH', name: '壬', close: 0 }, // no price: skipped
  ]

  it('counts breadth and limit moves, lists the strong names and the extremes', () => {
    const g = glanceFromRows(rows)
    expect([g.up, g.down, g.limitUp, g.limitDown, g.strong]).toEqual([6, 1, 3, 1, 6])
    expect(g.teaser.map((r) => [r.symbol, r.value, !!r.locked])).toEqual([
      ['688001.SH', '+50.00%', false],
      ['300001.SZ', '+10.00%', false],
      ['600001.SH', '+10.00%', true],
      ['600004.SH', '+10.00%', true],
    ])
    expect(g.extremes.map((e) => [e.key, e.symbol, e.value])).toEqual([
      ['volumeRatio', '300001.SZ', '3.1x'],
      ['dayGain', '688001.SH', '+50.00%'],
      ['gain5', '600001.SH', '+37.50%'],
      ['turnover', '600001.SH', '12.30%'],
      ['amount', '000001.SZ', '1.23亿'],
      ['dayDrop', '830001.BJ', '-30.00%'],
    ])
  })

  it('reads the three indices from any of the price and change names', () => {
    const q = indexQuotes({
      indices: [
        { code: '399006.SZ', close: 2100.5, change_percent: -1.234 },
        { code: '000001.SH', price: 3300, change_pct: 0.5 },
        { symbol: '399001.SZ', latest_price: '10500.1' },
        { code: '000300.SH', price: 4000 },
      ],
    })
    expect(q.map((i) => [i.code, i.price, i.change])).toEqual([
      ['000001.SH', '3300.00', '+0.50%'],
      ['399001.SZ', '10500.10', '—'],
      ['399006.SZ', '2100.50', '-1.23%'],
    ])
  })
})

describe('watchlist and picker', () => {
  it('puts added symbols first and keeps listed ones in place', () => {
    const now = [{ symbol: 'A', name: 'a' }, { symbol: 'B', name: 'b' }]
    expect(prependFavorites(now, [{ symbol: 'C', name: 'c' }, { symbol: 'A', name: 'x' }, { symbol: ' D ', name: 'd' }])).toEqual({
      list: [{ symbol: 'C', name: 'c' }, { symbol: 'D', name: 'd' }, ...now],
      added: 2,
    })
  })

  it('sends the date as YYYYMMDD from 2011 on and the keyword with the filter', () => {
    expect([pickerDate('2024-05-06'), pickerDate('2009-01-01'), pickerDate('')]).toEqual(['20240506', '20110101', ''])
    expect(pickerFilter({ keyword: ' 银行 ', conditions: [{ field_id: 'exclude_st', params: { enabled: true } }] })).toBe('exclude_st=1&keyword=%E9%93%B6%E8%A1%8C')
    expect(pickerFilter({ keyword: '', conditions: [] })).toBe('')
  })
})

// ---- The store against a fake program and remote service ---------------------------------------

const TABS = [
  { id: 1, label: 'A股', icon: '' },
  { id: 3, label: '加密', icon: '' },
]

function fakeProgram(tasks: Partial<MonitorTaskView>[], favorites: { symbol: string; name: string }[]) {
  setTransport(
    fakeTransport(async (method) => {
      switch (method) {
        case 'ListStrategies':
          return [{ id: 1, name: '均线', sdl_json: '{}', created_at: 1, updated_at: 1 }]
        case 'ListMonitorTasks':
          return tasks
        case 'GetMonitorHits':
        case 'ListHoldings':
          return []
        case 'ListFavorites':
          return favorites
        case 'ListMarketSymbols':
          return { symbols: [{ symbol: 'BTCUSDT', name: 'Bitcoin', price: 42000.5, change_pct: 1.25, volume: 1, amount: 1 }], total: 1, page: 1, page_size: 500 }
        default:
          throw new Error(`unexpected ${method}`)
      }
    }),
  )
}

function fakeRemote() {
  const sent: { url: string; sql?: string }[] = []
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: { body?: string }) => {
      const sql = init?.body ? JSON.parse(init.body).sql : undefined
      sent.push({ url, sql })
      if (String(url).includes('/market/indices')) return new Response(JSON.stringify({ code: 0, data: { indices: [{ code: '000001.SH', price: 3300, change_pct: 0.5 }] } }))
      return new Response(JSON.stringify({ code: 0, data: { columns: ['d'], rows: [] } }))
    }),
  )
  return sent
}

describe('home store', () => {
  beforeEach(() => {
    resetMarketSelection(TABS)
    resetFavorites()
    resetHoldings()
    resetHomeStore()
    localStorage.setItem('engineURL', 'http://engine.test')
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    localStorage.clear()
  })

  it('with market 3 sends no SQL, leaves the glance empty and watches nothing of market 1', async () => {
    useMarketSelection().setMarketId(3)
    fakeProgram([{ id: 't1', market_id: 1, strategy_id: 1, target_mode: 'all', interval_sec: 86400 }], [{ symbol: 'BTCUSDT', name: 'Bitcoin' }])
    const sent = fakeRemote()
    const home = useHomeStore()
    await home.reload()
    expect(sent.filter((s) => s.sql !== undefined)).toEqual([])
    expect(sent.filter((s) => s.url.includes('/market/indices'))).toEqual([])
    expect(home.watched.value).toEqual([])
    expect(home.glance.value.indices).toEqual([])
    expect(home.prices.value.get('BTCUSDT')).toEqual({ close: 42000.5, change: 1.25 })
  })

  it('with market 1 inlines the watchlist without quotes and keeps the glance for 60 s', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    try {
      fakeProgram([{ id: 't1', market_id: 1, strategy_id: 1, target_mode: 'all', interval_sec: 900 }], [{ symbol: "600'000.SH", name: '浦发' }])
      const sent = fakeRemote()
      const home = useHomeStore()
      await home.reload()
      expect(home.watched.value.map((w) => w.strategyId)).toEqual([1])
      const watch = sent.find((s) => s.sql?.includes('LEAD('))?.sql ?? ''
      expect(watch).toContain("symbol IN ('600000.SH')")
      const glances = () => sent.filter((s) => s.sql?.includes('daily_basic')).length
      expect(glances()).toBe(1)
      expect(home.glance.value.indices.map((i) => i.code)).toEqual(['000001.SH'])
      vi.setSystemTime(Date.now() + 59_000)
      await home.reload()
      expect(glances()).toBe(1)
      vi.setSystemTime(Date.now() + 2_000)
      await home.reload()
      expect(glances()).toBe(2)
    } finally {
      vi.useRealTimers()
    }
  })
})
