// The chart page's routes on the fake remote engine service: the symbol search, and visual
// backtest jobs that run over the fixture K-lines of the request (a buy every 20 bars, sold 8
// bars later at its close) and end after two reads. A strategy named "失败策略" fails.
import { klineSeries } from './kline-data.mjs'

const ROUTE = '/api/v2/visual-backtest'
export const FAILED_STRATEGY = '失败策略'
export const FAILURE_TEXT = '策略执行失败：指标参数无效'

const ok = (data) => ({ code: 0, message: 'ok', data })
const SYMBOLS = [
  { symbol: '600519.SH', name: '贵州茅台' },
  { symbol: '600000.SH', name: '浦发银行' },
]

const round = (v) => Math.round(v * 100) / 100
const isoTime = (t) => (t.length === 10 ? `${t}T00:00:00+08:00` : `${t.replace(' ', 'T')}+08:00`)

// The visual result of a small run over the request's bars (or the given series), a trade
// opened every `every` bars.
export function visualResult(req, { series = null, every = 20 } = {}) {
  series ??= klineSeries({ symbol: req.symbol, precision: req.precision ?? '1d', start: req.start_date, end: req.end_date })
  const bars = series?.bars ?? []
  const capital = Number(req.initial_capital) || 100000
  let cash = capital
  let shares = 0
  let cost = 0
  const signals = []
  const out = []
  let wins = 0
  let closed = 0
  bars.forEach((b, i) => {
    const price = b.close_adj
    if (i % every === 5 && shares === 0 && i + 8 < bars.length) {
      shares = Math.floor((cash * 0.3) / price / 100) * 100 || 100
      cost = shares * price
      cash -= cost
      signals.push({ time: isoTime(b.time), type: 'buy', price, raw_price: b.close_raw, adj_factor: b.adj_factor, shares, raw_shares: shares, reason: '收盘站上均线' })
    } else if (shares > 0 && i % every === 13) {
      const value = shares * price
      const pnl = value - cost
      closed++
      if (pnl > 0) wins++
      signals.push({ time: isoTime(b.time), type: 'sell', price, raw_price: b.close_raw, adj_factor: b.adj_factor, shares, raw_shares: shares, pnl: round(pnl), pnl_pct: pnl / cost, reason: closed % 3 === 0 ? '止损' : '持有到期' })
      cash += value
      shares = 0
    }
    out.push({ time: isoTime(b.time), open: b.open_adj, high: b.high_adj, low: b.low_adj, close: price, volume: b.volume, indicator_values: {}, entry_signal: false, exit_signal: false, in_position: shares > 0, portfolio_value: round(cash + shares * price) })
  })
  const final = out.at(-1)?.portfolio_value ?? capital
  return {
    report: {
      total_return_pct: round((final / capital - 1) * 100),
      annual_return: (final / capital - 1) * 0.9,
      max_drawdown_pct: 4.2,
      win_rate_pct: closed ? round((wins / closed) * 100) : 0,
      sharpe_ratio: 1.12,
      profit_factor: 1.8,
      total_trades: closed,
      initial_capital: capital,
      final_equity: final,
    },
    bars: out,
    signals,
  }
}

// `result` makes the visual result of a job from its request.
export function chartRoutes({ result = (req) => visualResult(req) } = {}) {
  const state = { submitted: [], cancelled: [] }
  const jobs = new Map()
  let next = 1
  const route = (method, path, query, body) => {
    if (method === 'GET' && path === '/api/v2/market/symbols') {
      const kw = String(query.get('keyword') ?? '').toUpperCase()
      const symbols = SYMBOLS.filter((s) => !kw || s.symbol.includes(kw) || s.name.includes(kw))
      return [200, ok({ symbols, total: symbols.length })]
    }
    if (method === 'POST' && path === ROUTE) {
      const id = `vis-${next++}`
      state.submitted.push(body)
      jobs.set(id, { body, reads: 0, record: { id, status: 'pending', progress: 0, message: '' } })
      return [200, ok({ job_id: id })]
    }
    const m = path.startsWith(`${ROUTE}/`) ? decodeURIComponent(path.slice(ROUTE.length + 1)) : null
    if (m === null) return undefined
    const job = jobs.get(m)
    if (!job) return [404, { code: 404, message: 'job not found' }]
    if (method === 'DELETE') {
      state.cancelled.push(m)
      if (job.record.status !== 'done') Object.assign(job.record, { status: 'failed', error: 'cancelled' })
      return [200, ok({ cancelled: true })]
    }
    job.reads++
    const r = job.record
    if (r.status === 'pending' || r.status === 'running') {
      if (job.reads >= 2) {
        if (job.body?.sdl_strategy?.strategy_name === FAILED_STRATEGY) Object.assign(r, { status: 'failed', progress: 1, error: FAILURE_TEXT })
        else Object.assign(r, { status: 'done', progress: 1, message: '完成', visual_result: result(job.body) })
      } else Object.assign(r, { status: 'running', progress: 0.5, message: '回测中' })
    }
    return [200, ok(r)]
  }
  return { state, routes: [route] }
}
