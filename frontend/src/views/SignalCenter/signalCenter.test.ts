import { describe, expect, it } from 'vitest'
import { createAppI18n } from '../../i18n'
import type { Quote } from '../../stores/holdings'
import type { DigestEntry, DigestHit } from '../../stores/strategySubscribe'
import { buildInboxRows, inboxMeta, type InboxRange } from './inbox'
import { posterName, scoreCard, shareText } from './scorecard'
import { parseCodes, readNotifyStatus, toggledChannels } from './watchSettings'

const t = createAppI18n('zh').global.t as (k: string, p?: Record<string, unknown>) => string

const LATEST = '2024-03-08'
const hit = (id: number, symbol: string, signal: string, day: string, extra: Partial<DigestHit> = {}): DigestHit => ({
  id, task_id: 't1', symbol, signal, time: `${day} 00:00:00`, price: 35.2, status: 'confirmed', indicator_values: {}, ...extra,
})

// Held: H at level 1 and L3 at level 3 under task t1.
const holdings = {
  isOpen: (task: string, symbol: string) => task === 't1' && (symbol === 'H' || symbol === 'L3'),
  holdingOf: (task: string, symbol: string) => (task === 't1' && symbol === 'H' ? { pyramid_level: 1 } : task === 't1' && symbol === 'L3' ? { pyramid_level: 3 } : undefined) as never,
  factorOf: (symbol: string, date: unknown) => (symbol === 'A' && date === LATEST ? 3.52 : 0),
  quoteOf: (symbol: string): Quote | undefined => (symbol === 'A' ? { symbol, name: '甲', close: 11, adj_factor: 3.52, adj_close: 38.72, trade_date: LATEST } : undefined),
}

const digest: DigestEntry[] = [
  {
    taskId: 't1',
    strategyId: 7,
    name: '',
    status: 'running',
    hits: [
      hit(1, 'A', 'entry', LATEST),
      hit(2, 'B', 'entry', LATEST, { status: 'preview' }),
      hit(3, 'N', 'exit', LATEST), // not held
      hit(4, 'H', 'exit', LATEST),
      hit(5, 'H', 'add', LATEST, { indicator_values: { add_level: 2, add_mult: 0.6 } }),
      hit(6, 'L3', 'add', LATEST, { indicator_values: { add_level: 3 } }), // already at level 3
      hit(7, 'C', 'entry', LATEST, { status: 'applied' }),
      hit(8, 'D', 'entry', '2024-03-05', { status: 'expired' }),
      hit(9, 'E', 'entry', '2024-02-10'),
      hit(10, 'H', 'entry', LATEST),
    ],
  },
]

const rows = (range: InboxRange) =>
  buildInboxRows({ digest, range, latestDate: LATEST, names: new Map([['B', '乙']]), strategyNames: new Map([[7, '均线']]), holdings }, t)

describe('inbox', () => {
  it('lists in range "latest" only what can still be acted on, previews first', () => {
    const got = rows('latest').map((r) => [r.id, r.kind, r.phase, r.actionable])
    expect(got).toEqual([
      [2, 'entry', 'preview', false],
      [1, 'entry', 'confirmed', true],
      [4, 'exit', 'confirmed', true],
      [5, 'add', 'confirmed', true],
      [10, 'held', 'confirmed', true],
    ])
  })

  it('lists a week newest first, with exits of symbols not held and without actions', () => {
    const week = rows('week')
    expect(week.map((r) => r.id)).toEqual([2, 1, 4, 5, 10, 6, 3, 8])
    expect(week.every((r) => !r.actionable)).toBe(true)
    expect(rows('month').map((r) => r.id)).toContain(9)
  })

  it('shows raw prices with the back-adjusted one in brackets, the change and the reasons', () => {
    const [b, a, , add] = rows('latest')
    expect(a).toMatchObject({ name: '甲', code: 'A', strategy: '均线', triggerText: '10.00 (35.20)', lastText: '11.00 (38.72)', changeText: '+10.0%' })
    expect(a.reason).toBe('收盘价已确认，与回测同一口径')
    expect(b).toMatchObject({ name: '乙', triggerText: '35.20', lastText: '—', changeText: '—' })
    expect(b.reason).toBe('盘中按 35.20 触发，收盘后将再确认')
    expect(add.reason).toBe('从建仓价已达第 2 层，建议加仓约为首仓的 0.6 倍')
    expect(inboxMeta(t, 'latest', rows('latest'), 3, LATEST)).toBe('盯盘 3 个 · 日K 3月8日 · 4 条确认 · 1 条预警 · 括号内后复权')
    expect(inboxMeta(t, 'week', rows('week'), 3, LATEST)).toBe('盯盘 3 个 · 8 条 · 括号内后复权')
  })
})

describe('score card', () => {
  const trades = (pnls: number[]) => pnls.map((pnl, i) => ({ pnl, date: `2024-03-0${i + 1}` }))

  it('reads "无亏损" for three wins', () => {
    const card = scoreCard(trades([5, 2.5, 10]), t)
    expect(card).toMatchObject({ trades: 3, wins: 3, losses: 0, winRate: '100%', avg: '+5.8%', ratio: '无亏损', streak: 3, best: '+10.0%', range: '2024-03-01 ~ 2024-03-03' })
    expect(posterName(card)).toBe('lanquant-score-2024-03-03.png')
  })

  it('counts the longest run of gains in list order and the profit-loss ratio', () => {
    const card = scoreCard(trades([4, -2, 3, 3, 1, -6]), t)
    // gains 11, losses 8 → 1.375
    expect(card).toMatchObject({ winRate: '67%', ratio: '1.4', streak: 3, worst: '-6.0%', avg: '+0.5%' })
    expect(shareText(card, t)).toContain('已平仓胜率 67%（4 胜 2 负）')
    const none = scoreCard([], t)
    expect(none).toMatchObject({ winRate: '—', ratio: '—', range: '—' })
    expect(posterName(none)).toBe('lanquant-score-card.png')
  })
})

describe('watch settings', () => {
  it('keep "desktop" as the last channel and read codes and the WeChat status', () => {
    expect(toggledChannels(['desktop'], 'desktop')).toEqual(['desktop'])
    expect(toggledChannels(['feishu'], 'feishu')).toEqual(['desktop'])
    expect(toggledChannels(['desktop', 'wecom'], 'dingtalk')).toEqual(['desktop', 'dingtalk'])
    expect(toggledChannels(['desktop', 'dingtalk'], 'desktop')).toEqual(['dingtalk'])
    expect(parseCodes('600519.SH, 000001.SZ；300750.SZ\n\n688981.SH')).toEqual(['600519.SH', '000001.SZ', '300750.SZ', '688981.SH'])
    expect(readNotifyStatus({ data: { notify: { subscribed: '1', bind_url: 'https://b' } } })).toEqual({ subscribed: true, qrUrl: '', bindUrl: 'https://b' })
    expect(readNotifyStatus({ subscribed: 0, qr_url: 'https://q' })).toEqual({ subscribed: false, qrUrl: 'https://q', bindUrl: '' })
  })
})

describe('applying watch settings', () => {
  const task = (id: string, extra = {}) => ({
    id, name: id, market_id: 1, strategy_id: 1, target_mode: 'all', target_random_n: 0, interval_sec: 86400, warmup_days: 120, server_url: 'http://e',
    notification_channels: ['desktop'], symbols: [], sdl_strategy: {}, timeframe: '1d', status: 'running', ...extra,
  })

  async function setup(stored: Record<string, unknown> = {}) {
    const { setTransport } = await import('../../bridge')
    const { fakeTransport } = await import('../../bridge/fake')
    const { resetMarketSelection } = await import('../../stores/market')
    const { useStrategySubscribe } = await import('../../stores/strategySubscribe')
    const { useWatchSettings } = await import('./watchSettings')
    resetMarketSelection()
    const updates: Record<string, unknown>[] = []
    const saved: Record<string, unknown>[] = []
    setTransport(
      fakeTransport(async (m, a) => {
        if (m === 'ListMonitorTasks') return [task('t1'), task('t2', { interval_sec: 900 }), task('h1', { target_mode: 'holdings' })]
        if (m === 'GetMonitorHits' || m === 'ListHoldings' || m === 'ListFavorites') return []
        if (m === 'GetMonitorNotificationConfig') return { feishu: { enabled: false }, dingtalk: { enabled: false }, wecom: { enabled: false }, watch: { pool: '', interval: '', channels: [], symbols: '' }, ...stored }
        if (m === 'SaveMonitorNotificationConfig') return void saved.push(a[0] as Record<string, unknown>)
        if (m === 'UpdateMonitorTask') return void updates.push(a[0] as Record<string, unknown>)
        if (m === 'SetAccountSession') return null
        throw new Error(`unexpected ${m}`)
      }),
    )
    const sub = useStrategySubscribe()
    await sub.reload()
    const s = useWatchSettings({ sub, strategies: () => [], builtInQr: () => 'qr', t })
    await s.load()
    return { s, updates, saved, done: () => setTransport(undefined) }
  }

  it('take the first watched task\'s frequency and move every task to 900 s', async () => {
    const { s, updates, saved, done } = await setup()
    expect([s.state.pool, s.state.frequency, s.state.channels]).toEqual(['all', 'close', ['desktop']])
    s.state.frequency = '15m'
    expect(await s.apply()).toEqual({ ok: true, text: '盯盘设置已更新' })
    expect(updates.map((u) => [u.id, u.interval_sec, u.target_mode, u.notification_channels])).toEqual([
      ['t1', 900, 'all', ['desktop']],
      ['t2', 900, 'all', ['desktop']],
    ])
    expect(saved.at(-1)).toMatchObject({ wecom: { enabled: false, webhook_url: '' }, watch: { pool: 'all', interval: '15m', channels: ['desktop'] } })
    done()
  })

  it('refuse DingTalk without an address and change no task', async () => {
    const { s, updates, done } = await setup({ watch: { pool: 'symbols', interval: 'close', channels: ['desktop'], symbols: '600519.SH' } })
    expect(s.state.pool).toBe('symbols')
    await s.toggleChannel('dingtalk')
    expect(await s.apply()).toEqual({ ok: false, text: '请先填写钉钉机器人地址' })
    s.state.symbolText = ' ;, '
    expect(await s.apply()).toEqual({ ok: false, text: '请填写指定标的' })
    expect(updates).toEqual([])
    done()
  })
})
