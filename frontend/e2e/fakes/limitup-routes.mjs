// The limit-up page's routes for the fake remote engine service: the limit-up job (submit,
// three reads of progress with changing messages, the result; a job submitted while `hold`
// is set keeps running until cancelled), the market-1 symbol list the preview asks for, and
// minute K-lines cut from the daily fixture (the daily ones are the shared fake's own).
import { KLINE_PATH, klineSeries } from './kline-data.mjs'

export const LISTINGS = [
  { symbol: '600000.SH', name: '浦发银行' },
  { symbol: '600036.SH', name: '招商银行' },
  { symbol: '000001.SZ', name: '平安银行' },
  { symbol: '600519.SH', name: '贵州茅台' },
  { symbol: '601318.SH', name: '中国平安' },
]
export const LISTED_TOTAL = 4321

const round = (v, d = 2) => Math.round(v * 10 ** d) / 10 ** d

function dailyBar(symbol, day) {
  const s = klineSeries({ symbol, precision: '1d', start: day, end: day })
  return s?.bars[0] ?? null
}

// 240 minute bars of a trading day, from its open to its close through its high and low.
export function minuteBars(symbol, day) {
  const b = dailyBar(symbol, day)
  if (!b) return []
  const times = []
  for (const [h0, m0, n] of [[9, 31, 120], [13, 1, 120]]) {
    for (let k = 0; k < n; k++) {
      const mins = h0 * 60 + m0 + k
      times.push(`${day} ${String(Math.floor(mins / 60)).padStart(2, '0')}:${String(mins % 60).padStart(2, '0')}:00`)
    }
  }
  // The path: open → high by the 60th minute → low by the 150th → close.
  const knots = [[0, b.open_raw], [60, b.high_raw], [150, b.low_raw], [239, b.close_raw]]
  const at = (i) => {
    let j = 0
    while (j < knots.length - 2 && i > knots[j + 1][0]) j++
    const [i0, v0] = knots[j]
    const [i1, v1] = knots[j + 1]
    return v0 + ((v1 - v0) * (i - i0)) / (i1 - i0) + 0.02 * Math.sin(i / 3)
  }
  const f = b.adj_factor || 1
  return times.map((time, i) => {
    const open = round(i === 0 ? b.open_raw : at(i - 1))
    const close = round(at(i))
    const high = round(Math.max(open, close) + 0.01)
    const low = round(Math.min(open, close) - 0.01)
    const volume = Math.round(b.volume / 240 * (1 + 0.5 * Math.sin(i / 7)))
    return { time, open_raw: open, high_raw: high, low_raw: low, close_raw: close, open_adj: round(open * f, 4), high_adj: round(high * f, 4), low_adj: round(low * f, 4), close_adj: round(close * f, 4), volume, amount: round(volume * close), adj_factor: f }
  })
}

const close = (symbol, day) => dailyBar(symbol, day)?.close_raw ?? 10

// A finished run over the first half of 2024: the summary lacks the total return, which the
// page takes from the curve (100000 to 112000: 12.00 %).
export function limitUpResult() {
  const trade = (symbol, entry, exit, hold, pnl, reason, seal) => ({
    symbol, entry_date: entry, exit_date: exit, hold_days: hold, pnl_pct: pnl, exit_reason: reason, board_seal_time: seal,
    entry_price: close(symbol, entry), exit_price: exit ? close(symbol, exit) : undefined,
  })
  const trades = [
    trade('600000.SH', '2024-03-05', '2024-03-07', 2, 6.35, '次日未涨停', '10:12'),
    trade('600000.SH', '2024-04-10', '2024-04-16', 4, -3.8, '止损', '13:45'),
    trade('000001.SZ', '2024-02-06', '2024-02-08', 2, 4.2, '次日未涨停', '09:42'),
    trade('600519.SH', '2024-05-14', '2024-05-20', 4, 8.9, '移动止盈', '14:05'),
    trade('600000.SH', '2024-06-20', '2024-06-25', 3, -1.2, '滞涨', '11:02'),
  ]
  const days = []
  for (let t = Date.UTC(2024, 0, 2); t <= Date.UTC(2024, 5, 28); t += 86400000) {
    const d = new Date(t)
    if (d.getUTCDay() !== 0 && d.getUTCDay() !== 6) days.push(d.toISOString().slice(0, 10))
  }
  const equity_curve = days.map((date, i) => ({ date, equity: round(100000 + (12000 * i) / (days.length - 1) - (i > 40 && i < 70 ? 2500 * Math.sin(((i - 40) / 30) * Math.PI) : 0)) }))
  return {
    summary: { total_trades: 5, win_rate_pct: 60, avg_return_pct: 2.89, max_drawdown_pct: 3.4, profit_factor: 3.89, initial_capital: 100000, final_value: 112000 },
    results: [{ symbol: '600000.SH', total_trades: 3, seal_rate_pct: 70 }, { symbol: '000001.SZ', total_trades: 1, seal_rate_pct: 50 }, { symbol: '600519.SH', total_trades: 1, seal_rate_pct: 90 }],
    equity_curve,
    monthly_returns: { 2024: { 1: 1.2, 2: 3.4, 3: -0.8, 4: 2.1, 5: 4.6, 6: 1.1 } },
    skip_stats: { 指数大跌过滤: 12, 一字板: 31, 仓位已满: 7 },
    special_stats: {
      board_level_stats: { 2: { label: '二板', count: 1, win_rate: 100, avg_pnl_pct: 8.9 }, 1: { label: '首板', count: 4, win_rate: 50, avg_pnl_pct: 1.39 } },
      time_of_day_dist: { '13:00-14:00': 1, '09:30-10:00': 1, '10:00-11:30': 2, '14:00-15:00': 1 },
      gap_vs_normal: { gap: { count: 0, win_rate: 0, avg_pnl: 0 }, normal: { count: 5, win_rate: 60, avg_pnl: 2.89 } },
      exit_reason_dist: { 次日未涨停: 2, 止损: 1, 移动止盈: 1, 滞涨: 1 },
    },
    trades,
  }
}

export function limitUpRoutes({ result = limitUpResult } = {}) {
  const jobs = new Map()
  const log = []
  let next = 1
  const state = { hold: false }
  const ok = (data) => [200, { code: 0, message: 'ok', data }]
  const STEPS = [
    { status: 'running', progress: 0.25, message: '解析标的：4321 只' },
    { status: 'running', progress: 0.7, message: '逐日模拟打板交易' },
  ]

  const handler = (method, path, query, body, headers) => {
    if (method === 'GET' && path === '/api/v2/market/symbols' && query.get('market_id') === '1' && !query.get('keyword')) {
      log.push({ method, path, query: Object.fromEntries(query) })
      const size = Number(query.get('page_size') ?? 10)
      return ok({ symbols: LISTINGS.slice(0, size), total: LISTED_TOTAL })
    }
    if (method === 'POST' && path === KLINE_PATH && body?.precision === '1m') {
      // The shared fake checks the signature of the daily requests; a minute one must be signed too.
      if (!headers['x-sign']) return [401, { code: 401, message: 'unsigned' }]
      log.push({ method, path, body })
      const bars = minuteBars(String(body.symbol), String(body.start).slice(0, 10))
      const daily = klineSeries({ symbol: body.symbol, precision: '1d', start: '', end: '' })
      return ok({ symbol: body.symbol, name: daily?.name ?? '', precision: '1m', truncated: false, bars })
    }
    if (method === 'POST' && path === '/api/v2/limit-up') {
      const id = `lu-${next++}`
      jobs.set(id, { reads: 0, held: state.hold, record: { id, status: 'pending', progress: 0, message: '' } })
      log.push({ method, path, id, body })
      return ok({ job_id: id })
    }
    const m = /^\/api\/v2\/limit-up\/([^/]+)$/.exec(path)
    if (!m) return undefined
    const job = jobs.get(decodeURIComponent(m[1]))
    if (!job) return [404, { code: 404, message: 'job not found' }]
    log.push({ method, path, id: m[1] })
    if (method === 'DELETE') {
      if (job.record.status !== 'done') Object.assign(job.record, { status: 'failed', error: 'job cancelled' })
      return ok({ cancelled: true })
    }
    if (method !== 'GET') return undefined
    const r = job.record
    if (r.status === 'done' || r.status === 'failed') return ok(r)
    job.reads++
    if (job.held) Object.assign(r, STEPS[0])
    else if (job.reads <= STEPS.length) Object.assign(r, STEPS[job.reads - 1])
    else Object.assign(r, { status: 'done', progress: 1, message: '完成', limit_up_result: result() })
    return ok(r)
  }
  return { handler, jobs, log, state }
}
