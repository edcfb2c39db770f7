import { describe, expect, it, vi } from 'vitest'
import { defaultLimitUpConfig, limitUpFigures, limitUpRequest, minuteReasons, PRESETS, readLimitUpConfig } from './config'
import { boardLevels, countsByLargest, limitUpTrades, money, monthlyCells, timeBuckets } from './report'
import { useLimitUpRun } from './run'
import { barDoubleClicks, dailyWindowTrades, minuteWindowTrades, useKlineWindows } from './windows'

describe('limit-up request', () => {
  const base = defaultLimitUpConfig(new Date(2026, 2, 15))

  it('converts the rates and probabilities and switches the index filter off as 0', () => {
    const body = limitUpRequest({ ...base, indexDropOn: false, indexDrop: 3.5 })
    expect(body).toMatchObject({
      market_id: 1, symbols: [], start_date: '2025-03-15', end_date: '2026-03-15', limit_up_pct: 9.5,
      commission_pct: 0.025, stamp_tax_pct: 0.1, gap_fill_prob: 0.2, seal_fill_prob: 1, position_ratio: 0.2,
      index_drop_filter_pct: 0, random_seed: 42, minute_freq: '1min',
    })
    expect(body).not.toHaveProperty('filter_query')
    expect(limitUpRequest(base).index_drop_filter_pct).toBe(2)
    expect(limitUpRequest({ ...base, symbolScope: 'favorites' }, ['600000.SH']).symbols).toEqual(['600000.SH'])
  })

  it('asks for minute bars only when a rule needs them', () => {
    const daily = { ...base, ...PRESETS.aggressive }
    expect(minuteReasons(daily)).toEqual([])
    expect(limitUpRequest({ ...daily, timeFilter: 'no_gap' }).minute_freq).toBe('none')
    expect(minuteReasons({ ...daily, boardType: 'D', timeFilter: 'pm', zhaStop: 2, timeClose: '14:50' }).map((r) => r.key)).toEqual([
      'limitUp.reasonPattern', 'limitUp.reasonSealTime', 'limitUp.reasonZhaStop', 'limitUp.reasonTimeClose',
    ])
    expect(minuteReasons(base)[0].values).toEqual({ type: '纯封板' })
  })

  it('reads the stored copy over the defaults and an older symbol list as the favorites', () => {
    const now = new Date(2026, 2, 15)
    expect(readLimitUpConfig(JSON.stringify({ selectedSymbols: ['600000.SH'], stopLoss: 6, holdDays: '9' }), now)).toMatchObject({ symbolScope: 'favorites', stopLoss: 6, holdDays: 10 })
    expect(readLimitUpConfig(JSON.stringify({ selectedSymbols: ['600000.SH'], filterConditions: [] }), now).symbolScope).toBe('all')
    expect(readLimitUpConfig('{oops', now)).toEqual(defaultLimitUpConfig(now))
  })
})

describe('limit-up figures', () => {
  it('takes the total return from the curve when the summary lacks it, and weights the seal rate by trades', () => {
    const f = limitUpFigures({
      summary: { win_rate_pct: 55 },
      results: [{ total_trades: 3, seal_rate_pct: 80 }, { total_trades: 1, seal_rate_pct: 40 }],
      equity_curve: [{ date: '2024-01-02', equity: 100000 }, { date: '2024-06-28', equity: 106000 }, { date: '2024-12-31', equity: 112000 }],
    })
    expect(f.totalReturn?.toFixed(2)).toBe('12.00')
    expect(f.sealRate).toBe(70)
    expect(f.trades).toBe(4)
    expect(f.winRate).toBe(55)
    expect(limitUpFigures({ summary: { total_return_pct: 3 }, equity_curve: [{ equity: 1 }, { equity: 2 }] }).totalReturn).toBe(3)
  })
})

describe('limit-up run', () => {
  type Job = { status: string; progress?: number; message?: string; error?: string; limit_up_result?: unknown }
  // A road whose job answers the given records one read after another (the last one repeats).
  function road(records: Job[], { favorites = [] as string[], submitError = '' } = {}) {
    const calls: string[] = []
    let reads = 0
    return {
      calls,
      road: {
        submit: async (body: unknown) => {
          calls.push(`submit ${JSON.stringify((body as { symbols: string[] }).symbols)}`)
          if (submitError) throw new Error(submitError)
          return { job_id: 'j1' }
        },
        get: async () => records[Math.min(reads++, records.length - 1)],
        cancel: async (id: string) => {
          calls.push(`cancel ${id}`)
        },
        favorites: async () => favorites,
      },
    }
  }
  const cfg = defaultLimitUpConfig(new Date(2026, 2, 15))
  const settle = () => new Promise((r) => setTimeout(r, 30))
  const texts = (log: string[]) => log.map((l) => l.replace(/^\[\d\d:\d\d:\d\d\] /, ''))

  it('follows the job to its result with one log line per new message', async () => {
    const r = road([
      { status: 'running', progress: 0.254, message: '解析标的' },
      { status: 'running', progress: 0.5, message: '解析标的' },
      { status: 'done', progress: 1, message: '完成', limit_up_result: { summary: { total_trades: 3 } } },
    ])
    const run = useLimitUpRun(r.road, { intervalMs: 1 })
    await run.start(cfg, 4321)
    expect(run.symbolCount.value).toBe(4321)
    await vi.waitFor(() => expect(run.running.value).toBe(false))
    expect(run.result.value).toEqual({ summary: { total_trades: 3 } })
    expect(run.error.value).toBe('')
    expect(texts(run.log.value)).toEqual(['正在解析标的列表…', '提交任务...', 'Job j1', '解析标的', '完成', '回测完成'])
    expect(run.log.value[0]).toMatch(/^\[\d\d:\d\d:\d\d\] /)
  })

  it('keeps the last 50 log lines', async () => {
    const records = Array.from({ length: 60 }, (_, i) => ({ status: 'running', progress: i / 60, message: `第 ${i} 步` }))
    const run = useLimitUpRun(road([...records, { status: 'done' }]).road, { intervalMs: 1 })
    await run.start(cfg, null)
    await vi.waitFor(() => expect(run.running.value).toBe(false))
    expect(run.log.value).toHaveLength(50)
    expect(texts(run.log.value).at(-1)).toBe('回测完成')
    expect(run.symbolCount.value).toBe(0)
  })

  it('shows failures, with its own advice for a filter that leaves no symbols', async () => {
    const cases: [Job[], string, string][] = [
      [[{ status: 'failed', error: 'No Symbols matched the filter' }], '', '未找到符合条件的股票，请调整筛选条件'],
      [[{ status: 'failed', error: 'engine overloaded' }], '', 'engine overloaded'],
      [[{ status: 'running' }], 'submit refused: quota', 'submit refused: quota'],
      [[{ status: 'failed', error: 'Job Cancelled by server' }], '', ''],
    ]
    for (const [records, submitError, shown] of cases) {
      const run = useLimitUpRun(road(records, { submitError }).road, { intervalMs: 1 })
      await run.start(cfg, 10)
      await vi.waitFor(() => expect(run.running.value).toBe(false))
      expect(run.error.value).toBe(shown)
      expect(texts(run.log.value).includes(`ERR: ${shown}`)).toBe(shown !== '')
    }
  })

  it('sends the favorites and refuses an empty list without submitting', async () => {
    const fav = road([{ status: 'done', limit_up_result: {} }], { favorites: ['600000.SH', '000001.SZ'] })
    const run = useLimitUpRun(fav.road, { intervalMs: 1 })
    await run.start({ ...cfg, symbolScope: 'favorites' }, 4321)
    await vi.waitFor(() => expect(run.running.value).toBe(false))
    expect(fav.calls).toEqual(['submit ["600000.SH","000001.SZ"]'])
    expect(texts(run.log.value)[0]).toBe('已加载 2 只股票')
    expect(run.symbolCount.value).toBe(2)

    const empty = road([{ status: 'done' }])
    const none = useLimitUpRun(empty.road, { intervalMs: 1 })
    await none.start({ ...cfg, symbolScope: 'favorites' }, 4321)
    expect(none.error.value).toBe('自选股为空，请先在行情页添加收藏')
    expect(none.running.value).toBe(false)
    expect(empty.calls).toEqual([])
  })

  it('cancels quietly: the job is deleted, a late answer is dropped and no error shows', async () => {
    const r = road([{ status: 'running', progress: 0.3, message: '运行' }, { status: 'failed', error: 'boom' }])
    const run = useLimitUpRun(r.road, { intervalMs: 5 })
    await run.start(cfg, 1)
    await vi.waitFor(() => expect(run.message.value).toBe('运行'))
    run.cancel()
    await settle()
    expect(r.calls).toEqual(['submit []', 'cancel j1'])
    expect(run.running.value).toBe(false)
    expect(run.error.value).toBe('')
    expect(run.cancelled.value).toBe(true)
    expect(texts(run.log.value).at(-1)).toBe('已取消')
  })

  it('deletes a job whose submit answers after the cancel', async () => {
    let answer: (v: { job_id: string }) => void = () => {}
    const calls: string[] = []
    const run = useLimitUpRun(
      { submit: () => new Promise((r) => (answer = r)), get: async () => ({ status: 'running' }), cancel: async (id) => void calls.push(id), favorites: async () => [] },
      { intervalMs: 1 },
    )
    const started = run.start(cfg, 1)
    await settle()
    run.cancel()
    answer({ job_id: 'late' })
    await started
    await settle()
    expect(calls).toEqual(['late'])
    expect(run.jobId.value).toBe('')
  })
})

describe('limit-up report', () => {
  it('formats amounts in 万 from 10000 and in 元 below', () => {
    expect([money(112000), money(10000), money(9999.5), money(-25000), money(undefined)]).toEqual(['11.2万', '1.0万', '9,999.5元', '-2.5万', '-'])
  })

  it('orders the distributions, the board levels, the months and the trades', () => {
    expect(countsByLargest({ a: 1, b: 5, c: 3, d: 5 }, 3).map((c) => c.key)).toEqual(['b', 'd', 'c'])
    expect(timeBuckets({ '13:00': 1, '09:30': 2, '10:00': 3 }).map((c) => c.key)).toEqual(['09:30', '10:00', '13:00'])
    expect(boardLevels({ 10: { label: '十板' }, 2: { label: '二板' }, 1: { count: 4 } }).map((l) => l.label)).toEqual(['1', '二板', '十板'])
    const monthly: Record<string, Record<string, number>> = {}
    for (const y of [2022, 2023, 2024]) monthly[y] = Object.fromEntries(Array.from({ length: 12 }, (_, m) => [String(m + 1), m]))
    const cells = monthlyCells(monthly)
    expect(cells).toHaveLength(24)
    expect([cells[0].key, cells[23].key]).toEqual(['2024-12', '2023-01'])
    const trades = limitUpTrades({ trades: [{ symbol: 'A', exit_date: '2024-01-05' }, { symbol: 'B', exit_date: '2024-03-01' }, { symbol: 'C' }, { exit_date: '2025-01-01' }] })
    expect(trades.map((t) => t.symbol)).toEqual(['B', 'A', 'C'])
  })
})

describe('limit-up K-line windows', () => {
  const vp = () => ({ width: 1280, height: 800 })

  it('opens one daily window per symbol and one minute window per day, the newest on top', () => {
    const w = useKlineWindows(vp)
    const a = w.openDaily('600000.SH', '2024-01-02', '2024-06-28', '2024-03-05')
    expect([a.start, a.end]).toEqual(['2023-12-03', '2024-06-28'])
    w.openMinute('600000.SH', '2024-03-05')
    w.openMinute('600000.SH', '2024-03-06')
    expect(w.openDaily('600000.SH', '2024-01-02', '2024-06-28').id).toBe(a.id)
    w.openMinute('600000.SH', '2024-03-05')
    expect(w.windows.value.map((x) => x.id)).toEqual(['d:600000.SH', 'm:600000.SH:2024-03-05', 'm:600000.SH:2024-03-06'])
    const zs = Object.fromEntries(w.windows.value.map((x) => [x.id, x.z]))
    expect(zs['m:600000.SH:2024-03-05']).toBeGreaterThan(zs['d:600000.SH'])
    expect(zs['d:600000.SH']).toBeGreaterThan(zs['m:600000.SH:2024-03-06'])
    w.move(a.id, 5000, -300)
    expect([a.x, a.y]).toEqual([1160, 0])
  })

  it('counts two clicks on the same bar within 450 ms as a double click', () => {
    let now = 0
    const seen: number[] = []
    const click = barDoubleClicks((i) => seen.push(i), () => now)
    click(3)
    now = 400
    click(4) // another bar
    now = 700
    click(4)
    now = 1300
    click(4) // 600 ms later
    now = 1400
    click(4)
    expect(seen).toEqual([4, 4])
  })

  it('marks the trades of a minute window at the seal time and 15:00, open when held past the day', () => {
    const trades = limitUpTrades({
      trades: [
        { symbol: 'S', entry_date: '2024-03-05', exit_date: '2024-03-07', board_seal_time: '10:12', entry_price: 10, exit_price: 11, pnl_pct: 10 },
        { symbol: 'S', entry_date: '2024-03-01', exit_date: '2024-03-05', board_seal_time: '9:45', entry_price: 9, exit_price: 9.5 },
        { symbol: 'S', entry_date: '2024-04-01', exit_date: '2024-04-02' },
        { symbol: 'T', entry_date: '2024-03-05', exit_date: '2024-03-06' },
      ],
    })
    const at = (s: string) => new Date(s).getTime()
    const m = minuteWindowTrades(trades, 'S', '2024-03-05')
    expect(m.map((t) => [t.entryTime, t.open, t.exitTime])).toEqual([
      [at('2024-03-05T10:12:00'), true, undefined],
      [at('2024-03-01T09:45:00'), false, at('2024-03-05T15:00:00')],
    ])
    const d = dailyWindowTrades(trades, 'S', '2024-02-01', '2024-03-31')
    expect(d.map((t) => [t.entryTime, t.exitTime, t.fills[0].raw])).toEqual([
      [at('2024-03-05T00:00:00'), at('2024-03-07T00:00:00'), 10],
      [at('2024-03-01T00:00:00'), at('2024-03-05T00:00:00'), 9],
    ])
  })
})
