// The backtest view's routes for the fake remote engine service: batch and linear jobs whose
// outcome follows the strategy document's name ("slow" keeps running until cancelled, "low"
// fails for too many signals, "plain" has no reality check), serving small hand-made runs,
// and a symbol search over three listings.
const DAY = 86400000

const LISTINGS = [
  { symbol: '600000.SH', name: '浦发银行' },
  { symbol: '600036.SH', name: '招商银行' },
  { symbol: '000001.SZ', name: '平安银行' },
]

const time = (day) => `${day}T00:00:00+08:00`
const dayAfter = (day, n) => new Date(Date.parse(`${day}T00:00:00Z`) + n * DAY).toISOString().slice(0, 10)

// 40 daily equity points from 100000 rising to 112000 with a dip in the middle.
function curve(start, from = 100000, to = 112000) {
  return Array.from({ length: 40 }, (_, i) => ({ time: time(dayAfter(start, i)), equity: from + ((to - from) * i) / 39 - (i > 15 && i < 25 ? 3000 : 0) }))
}

function trade(symbol, entry, exit, price, shares, pnl, fills) {
  const cost = price * shares
  return {
    symbol, entry_time: time(entry), exit_time: time(exit), entry_price: price * 2, exit_price: (price + pnl / shares) * 2,
    entry_raw_price: price, exit_raw_price: price + pnl / shares, entry_adj_factor: 2, exit_adj_factor: 2, shares: shares / 2,
    entry_raw_shares: shares, exit_raw_shares: shares, cost, pnl, pnl_pct: pnl / cost, buy_count: fills?.length ?? 1, ...(fills ? { fills } : {}),
  }
}

export function batchResult(withRealityCheck) {
  const fills = [
    { time: time('2024-01-08'), price: 20, raw_price: 10, adj_factor: 2, shares: 500, raw_shares: 1000, cost: 10000, is_add: false, reason: 'entry' },
    { time: time('2024-01-15'), price: 21, raw_price: 10.5, adj_factor: 2, shares: 500, raw_shares: 1000, cost: 10500, is_add: true, reason: '加仓Level1' },
  ]
  const rows = [
    { symbol: '600000.SH', total_return_pct: 12.5, max_drawdown_pct: 4.2, sharpe_ratio: 1.8, trade_count: 2, win_rate_pct: 100, final_equity: 112500, annual_return_pct: 26.1, avg_pnl: 6250, max_pnl: 8000, min_pnl: 4500,
      trades: [trade('600000.SH', '2024-01-08', '2024-02-05', 10, 2000, 8000, fills), trade('600000.SH', '2024-03-04', '2024-03-15', 11, 1000, 4500)],
      equity_curve: curve('2024-01-02', 100000, 112500) },
    { symbol: '000001.SZ', total_return_pct: -3.2, max_drawdown_pct: 6.8, sharpe_ratio: -0.4, trade_count: 1, win_rate_pct: 0, final_equity: 96800, annual_return_pct: -6.4, avg_pnl: -3200, max_pnl: -3200, min_pnl: -3200,
      trades: [trade('000001.SZ', '2024-02-01', '2024-02-20', 12, 2000, -3200)], equity_curve: curve('2024-01-02', 100000, 96800) },
    { symbol: '600036.SH', total_return_pct: 0, max_drawdown_pct: 0, sharpe_ratio: 0, trade_count: 0, win_rate_pct: 0, error: 'no data', final_equity: 0, annual_return_pct: 0, avg_pnl: 0, max_pnl: 0, min_pnl: 0 },
  ]
  return {
    total_symbols: 3, success_count: 2, failed_count: 1, results: rows, best_symbol: '600000.SH', worst_symbol: '000001.SZ',
    avg_return_pct: 4.65, traded_count: 2, traded_avg_return_pct: 4.65, traded_win_rate_pct: 50, traded_min_return_pct: -3.2, traded_max_return_pct: 12.5,
    traded_trades: 3, traded_sharpe: 0.7, elapsed_ms: 2345, detail_kept: 2, detail_limit: 10000,
    ...(withRealityCheck ? { reality_check: {
      grade: 'B', grade_desc: '截面表现较好，具备一定统计支持', n_total: 2, n_positive: 1, win_rate: 50, binomial_p: 0.75, mean_return: 4.65, ret_t: 0.83, ret_p: 0.28,
      distribution: { p5: -2.6, p25: 0.7, median: 4.65, p75: 8.6, p95: 11.8 }, tail_risk: -3.2,
    } } : {}),
  }
}

export function linearResult() {
  const rows = []
  const pair = (symbol, buy, sell, price, size, pnl, reason) => {
    rows.push({ symbol, datetime: time(buy), action: 'BUY', price: price * 2, raw_price: price, size: size / 2, raw_size: size, value: price * size, pnl: 0, pnl_pct: 0, entry_price: 0, reason: 'entry', adj_factor: 2 })
    const exit = price + pnl / size
    rows.push({ symbol, datetime: time(sell), action: 'SELL', price: exit * 2, raw_price: exit, size: size / 2, raw_size: size, value: exit * size, pnl, pnl_pct: (pnl / (price * size)) * 100, entry_price: price * 2, reason, adj_factor: 2 })
  }
  pair('600000.SH', '2024-01-08', '2024-02-05', 10, 1000, 1500, 'take_profit')
  pair('000001.SZ', '2024-01-10', '2024-01-30', 12, 800, -600, 'stop_loss')
  pair('600036.SH', '2024-02-06', '2024-03-01', 30, 300, 900, 'exit')
  return {
    strategy_name: '趋势突破', start_date: '2024-01-02', end_date: '2024-03-31', total_symbols: 3, initial_cash: 100000, final_value: 101800,
    total_return_pct: 1.8, total_profit: 1800, total_invested: 28600, total_gain: 2400, total_loss: -600, traded_symbols: 3,
    winning_trades: 2, losing_trades: 1, total_trades: 3, win_rate_pct: 66.67, max_drawdown_pct: 2.1, sharpe_ratio: 1.35,
    skipped_signals: 4, market_filter_blocked_signals: 0, equity_curve: curve('2024-01-02', 100000, 101800), trades: rows,
  }
}

export function backtestRoutes() {
  const jobs = new Map()
  const log = []
  let next = 1
  const ok = (data) => [200, { code: 0, message: 'ok', data }]
  const KINDS = { '/api/v2/batch-backtest': 'batch_result', '/api/v2/linear-backtest': 'linear_result' }

  const handler = (method, path, query, body) => {
    if (method === 'GET' && path === '/api/v2/market/symbols') {
      const q = (query.get('keyword') ?? '').toLowerCase()
      const symbols = LISTINGS.filter((l) => !q || l.symbol.toLowerCase().includes(q) || l.name.includes(q))
      log.push({ method, path, query: Object.fromEntries(query) })
      return ok({ symbols, total: symbols.length })
    }
    if (method === 'POST' && KINDS[path]) {
      const id = `bt-${next++}`
      const name = String(body?.sdl_strategy?.name ?? '')
      jobs.set(id, { route: path, name, reads: 0, body, record: { id, status: 'pending', progress: 0, message: '' } })
      log.push({ method, path, id, body })
      return ok({ job_id: id })
    }
    const m = /^(\/api\/v2\/(?:batch|linear)-backtest)\/([^/]+)$/.exec(path)
    if (!m || !jobs.has(m[2])) return undefined
    const job = jobs.get(m[2])
    log.push({ method, path, id: m[2] })
    if (method === 'DELETE') {
      Object.assign(job.record, { status: 'failed', error: 'cancelled' })
      return ok({ cancelled: true })
    }
    job.reads++
    const r = job.record
    if (r.status === 'failed' || r.status === 'done') return ok(r)
    if (job.name.includes('slow')) Object.assign(r, { status: 'running', progress: 0.3, message: '回测中' })
    else if (job.name.includes('low') && job.reads >= 2) Object.assign(r, { status: 'failed', error: 'STRATEGY_LOW_QUALITY: 命中信号过多 (9120 > 8000)' })
    else if (job.reads >= 3) {
      const result = KINDS[job.route] === 'batch_result' ? batchResult(!job.name.includes('plain')) : linearResult()
      Object.assign(r, { status: 'done', progress: 1, message: '完成', [KINDS[job.route]]: result })
    } else Object.assign(r, { status: 'running', progress: job.reads / 3, message: '回测中' })
    return ok(r)
  }
  return { handler, jobs, log }
}
