import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setTransport, type HoldingView, type MonitorCreateRequest, type MonitorTaskView } from '../bridge'
import { fakeTransport } from '../bridge/fake'
import { toDateKey } from './dates'
import { resetFavorites } from './favorites'
import { resetHoldings, toRawPrice, useHoldings } from './holdings'
import { resetMarketSelection, useMarketSelection } from './market'
import { useMonitorBadge } from './monitorBadge'
import { digestHits, useStrategySubscribe, warmupDays } from './strategySubscribe'

const TABS = [
  { id: 1, label: 'A股', icon: '' },
  { id: 3, label: '加密', icon: '' },
]

// The program as the stores see it: monitor tasks made by CreateMonitorTask, hits per task,
// holdings and a crypto listing; `slowCreate` makes a creation take a while.
function fakeProgram(opts: { hits?: Record<string, unknown[]>; holdings?: Partial<HoldingView>[]; slowCreate?: boolean } = {}) {
  const tasks: MonitorTaskView[] = []
  const created: MonitorCreateRequest[] = []
  const calls: string[] = []
  setTransport(
    fakeTransport(async (method, args) => {
      calls.push(method)
      switch (method) {
        case 'ListMonitorTasks':
          return tasks.map((t) => ({ ...t }))
        case 'CreateMonitorTask': {
          const req = args[0] as MonitorCreateRequest
          if (opts.slowCreate) await new Promise((r) => setTimeout(r, 20))
          created.push(req)
          const id = `t${tasks.length + 1}`
          tasks.push({ ...(req as unknown as MonitorTaskView), id, status: 'running', notification_channels: req.notification_channels ?? [] })
          return id
        }
        case 'GetMonitorHits':
          return opts.hits?.[args[0] as string] ?? []
        case 'ListHoldings':
          return opts.holdings ?? []
        case 'SyncMarketFavorites':
        case 'ReplaceFavorites':
          return null
        case 'ListFavorites':
          return []
        case 'ListMarketSymbols':
          return { symbols: [{ symbol: 'BTCUSDT', name: 'Bitcoin', price: 42000.5, change_pct: 1, volume: 1, amount: 1, trade_date: '2024-03-08' }], total: 1, page: 1, page_size: 500 }
        default:
          throw new Error(`unexpected ${method}`)
      }
    }),
  )
  return { tasks, created, calls }
}

// The remote service's read-only SQL: every statement is kept; answers by what it selects.
function fakeRemote(answer: (sql: string) => { columns: string[]; rows: unknown[][] }) {
  const sqls: string[] = []
  vi.stubGlobal(
    'fetch',
    vi.fn(async (_url: string, init: { body: string }) => {
      const { sql } = JSON.parse(init.body)
      sqls.push(sql)
      return new Response(JSON.stringify({ code: 0, data: answer(sql) }), { status: 200 })
    }),
  )
  return sqls
}

const strategy = (id: number, universe?: unknown[]) => ({
  id,
  name: `策略${id}`,
  document: { components: { indicators: [{ id: 'i1', type: 'MA', parameters: { period: 60 } }] }, ...(universe ? { universe } : {}) },
})

beforeEach(() => {
  resetMarketSelection(TABS)
  resetFavorites()
  resetHoldings()
  localStorage.setItem('engineURL', 'http://engine.test')
})

afterEach(() => {
  setTransport(undefined)
  vi.unstubAllGlobals()
  localStorage.clear()
})

describe('strategy subscription', () => {
  it('creates "all" and "filter" tasks with the inherited interval and channels, and answers "exists" for a watched one', async () => {
    const program = fakeProgram()
    fakeRemote(() => ({ columns: ['d'], rows: [['2024-03-08']] }))
    const sub = useStrategySubscribe()
    expect(await sub.subscribe(strategy(1))).toEqual({ ok: true })
    expect(program.created[0]).toMatchObject({
      target_mode: 'all',
      filter_conditions: [],
      symbols: [],
      interval_sec: 86400,
      notification_channels: ['desktop'],
      warmup_days: 180,
      market_id: 1,
      strategy_id: 1,
      server_url: 'http://engine.test',
      timeframe: '1d',
      action_type: 'notify',
      auto_start: true,
      target_random_n: 10,
    })

    // The first watched task sets what later ones inherit.
    program.tasks[0].interval_sec = 900
    program.tasks[0].notification_channels = ['desktop', 'feishu']
    const price = { field_id: 'price', params: { min: 5 } }
    const idle = { field_id: 'exclude_st', params: { enabled: false } }
    expect(await sub.subscribe(strategy(2, [price, idle]))).toEqual({ ok: true })
    expect(program.created[1]).toMatchObject({ target_mode: 'filter', filter_conditions: [price], interval_sec: 900, notification_channels: ['desktop', 'feishu'] })

    expect(await sub.subscribe(strategy(1))).toEqual({ ok: true, code: 'exists' })
    expect(await sub.subscribe({ id: 3, name: 'x', document: null })).toEqual({ ok: false, code: 'no-strategy' })
    expect(await sub.subscribe(strategy(4), { poolMode: 'favorites' })).toEqual({ ok: false, code: 'empty-favorites' })
    expect(program.created).toHaveLength(2)
    expect(sub.subscribedCount.value).toBe(2)
  })

  it('makes one task of two subscriptions at once, from any store', async () => {
    const program = fakeProgram({ slowCreate: true })
    fakeRemote(() => ({ columns: ['d'], rows: [['2024-03-08']] }))
    const [a, b] = await Promise.all([useStrategySubscribe().subscribe(strategy(1)), useStrategySubscribe().subscribe(strategy(1))])
    expect([a, b]).toEqual([{ ok: true }, { ok: true, code: 'exists' }])
    expect(program.created).toHaveLength(1)
  })

  it('gives market-3 tasks no server address and sends no SQL for them', async () => {
    const program = fakeProgram()
    const sqls = fakeRemote(() => ({ columns: ['d'], rows: [['2024-03-08']] }))
    useMarketSelection().setMarketId(3)
    const sub = useStrategySubscribe()
    await sub.subscribe(strategy(1, [{ field_id: 'total_market_cap', params: { min: 1 } }]))
    expect(program.created[0]).toMatchObject({ market_id: 3, server_url: '', target_mode: 'all' })
    await useHoldings().enrichQuotes(['BTCUSDT'])
    await useHoldings().loadFactors([{ symbol: 'BTCUSDT', date: '2024-03-08' }])
    expect(useHoldings().quoteOf('BTCUSDT')).toMatchObject({ close: 42000.5, adj_close: 42000.5 })
    expect(sqls).toEqual([])
  })

  it('keeps 30 days of hits, each symbol, signal and time once, and counts the badge on the latest bar date', async () => {
    const today = toDateKey()
    const old = toDateKey(new Date(Date.now() - 31 * 86_400_000))
    const hit = (id: number, symbol: string, signal: string, time: string, status?: string) => ({ id, task_id: 't1', symbol, signal, price: 10, time, status, indicator_values: {} })
    const stored = [
      hit(5, 'A', 'entry', `${today} 00:00:00`),
      hit(4, 'A', 'entry', `${today} 00:00:00`),
      hit(3, 'H', 'exit', `${today} 00:00:00`),
      hit(2, 'B', 'entry', `${today} 00:00:00`, 'preview'),
      hit(1, 'C', 'entry', `${old} 00:00:00`),
    ]
    expect(digestHits(stored, 't1', today).map((h) => [h.id, h.status])).toEqual([
      [5, 'confirmed'],
      [3, 'confirmed'],
      [2, 'preview'],
    ])

    const program = fakeProgram({ hits: { t1: stored }, holdings: [{ id: 1, task_id: 't1', symbol: 'H', status: 'open', entry_price: 10, entry_time: today }] })
    const sqls = fakeRemote((sql) => (/MAX\(trade_date\)/.test(sql) ? { columns: ['d'], rows: [[today]] } : { columns: [], rows: [] }))
    await useStrategySubscribe().subscribe(strategy(1))
    expect(program.tasks[0].id).toBe('t1')
    await useHoldings().reload()
    const sub = useStrategySubscribe()
    await sub.reload()
    expect(sub.latestBarDate.value).toBe(today)
    expect(sub.digest.value[0].hits).toHaveLength(3)
    expect(sub.badgeCount.value).toBe(2) // the entry of A and the exit of the held H
    expect(useMonitorBadge().count.value).toBe(2)
    expect(sqls.some((s) => s.includes("IN ('H')"))).toBe(true)
  })
})

describe('holdings prices', () => {
  const holding = (extra: Partial<HoldingView>): HoldingView => ({
    id: 1, market_id: 1, strategy_id: 1, strategy_name: '', task_id: 't1', symbol: '600000.SH', name: '', source: 'paper', status: 'open',
    entry_price: 35.21, entry_time: '2024-03-01', exit_price: 0, exit_time: '', exit_reason: '', exit_pending: false, hold_days: 3,
    stop_loss_pct: 0, take_profit_pct: 0, max_hold_bars: 0, pyramid_level: 1, ...extra,
  })

  it('store a raw price at the quote\'s back-adjusted close, else by its factor', async () => {
    fakeProgram()
    const sqls = fakeRemote(() => ({
      columns: ['symbol', 'name', 'close', 'adj_factor', 'adj_close', 'trade_date'],
      rows: [['600000.SH', '浦发银行', 10.003, 3.52, 35.21, '2024-03-08']],
    }))
    const h = useHoldings()
    await h.enrichQuotes(["600000.SH", "O'NEIL"])
    expect(sqls[0]).toContain("IN ('600000.SH', 'O''NEIL')")
    expect(h.priceToStore('600000.SH', 10)).toBe(35.21)
    expect(h.priceToStore('600000.SH', 11, 5)).toBeCloseTo(38.72, 10)
    expect(h.priceToStore('UNKNOWN', 11, 5)).toBe(5)
    expect(h.priceToStore('UNKNOWN', 11)).toBe(11)
    expect(toRawPrice(0, 2)).toBeUndefined()
  })

  it('read entry and last in the same units, P&L and when a sell is due', async () => {
    fakeProgram()
    fakeRemote((sql) =>
      sql.includes('BETWEEN')
        ? { columns: ['symbol', 'trade_date', 'adj_factor'], rows: [['600000.SH', '2024-03-01', 3.5]] }
        : { columns: ['symbol', 'name', 'close', 'adj_factor', 'adj_close', 'trade_date'], rows: [['600000.SH', '浦发银行', 11, 3.52, 38.72, '2024-03-08']] },
    )
    const h = useHoldings()
    await h.enrichQuotes(['600000.SH'])
    const open = holding({ entry_price: 35, entry_time: '2024-03-01' })
    // No factor known for the entry day yet: both sides back-adjusted.
    expect(h.rawLastOf(open)).toBe(38.72)
    expect(h.pnlPct(open)).toBeCloseTo(((38.72 - 35) / 35) * 100, 6)
    await h.loadFactors([{ symbol: '600000.SH', date: '2024-03-01 00:00:00' }, { symbol: '600000.SH', date: 'soon' }])
    expect(h.factorOf('600000.SH', '2024-03-05')).toBe(3.5) // the latest known day before
    expect(h.rawEntry(open)).toBe(10)
    expect(h.pnlPct(open)).toBeCloseTo(10, 6)
    expect(h.adjLast(open)).toBe(38.72)
    expect(h.sellDue(open)).toBe(false)
    expect(h.sellDue({ ...open, take_profit_pct: 10 })).toBe(true)
    expect(h.sellDue({ ...open, stop_loss_pct: 5, entry_price: 42 })).toBe(true) // 12 → 11 is −8.3 %
    expect(h.sellDue({ ...open, max_hold_bars: 3 })).toBe(true)
    expect(h.sellDue({ ...open, exit_pending: true })).toBe(true)
    const sold = holding({ status: 'closed', entry_price: 35, exit_price: 31.5, exit_time: '2024-03-01' })
    expect(h.pnlPct(sold)).toBeCloseTo(-10, 6)
    expect(h.sellDue(sold)).toBe(false)
  })
})

describe('warm-up', () => {
  it.each([
    [{}, 120],
    [{ components: { indicators: [] } }, 120],
    [{ components: { indicators: [{ parameters: { period: 20 } }] } }, 120],
    [{ components: { indicators: [{ parameters: { period: 20 } }, { parameters: [{ name: 'period', value: 50 }] }] } }, 150],
  ])('of %j is %i', (doc, want) => expect(warmupDays(doc)).toBe(want))
})
