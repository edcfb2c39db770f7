// The parameter-lab routes of the fake remote engine service for the lab view's test: a scan
// over two moving-average periods (12 hand-made combinations, one failed), a walk-forward run
// of two windows, the two walk-forward failures (in-sample months of 24 or more: too short a
// range; 99 trials per window: every window failed), a job that runs until cancelled (symbol
// "SLOW.SH"), and the symbol search.
const A = [10, 20, 30, 40] // ma1.period
const B = [40, 50, 60] // ma2.period

// The return peaks at 20 / 50: 20 − |a − 20| / 2 − |b − 50| / 5.
export function scanResult() {
  const results = []
  for (const a of A) {
    for (const b of B) {
      const params = { 'ma1.period': a, 'ma2.period': b }
      if (a === 40 && b === 60) {
        results.push({ params, total_return: null, sharpe: null, max_drawdown: null, win_rate: null, total_trades: 0, error: 'no data for 000001.SZ' })
        continue
      }
      const r = 20 - Math.abs(a - 20) / 2 - Math.abs(b - 50) / 5
      results.push({ params, total_return: r, sharpe: r / 10, max_drawdown: 30 - r, win_rate: 40 + r, total_trades: 5 + a / 10 })
    }
  }
  // best first, as the engine hands them; failed runs last
  results.sort((x, y) => (y.total_return ?? -Infinity) - (x.total_return ?? -Infinity))
  return {
    experiment_type: 'grid',
    metric: 'total_return',
    param_grid: { 'ma1.period': { min: 10, max: 40, step: 10 }, 'ma2.period': { min: 40, max: 60, step: 10 } },
    results,
    best_params: { 'ma1.period': 20, 'ma2.period': 50 },
    best_metric_value: 20,
    default_metrics: { params: {}, total_return: 8, sharpe: 0.5, max_drawdown: 12, win_rate: 45, total_trades: 6 },
    elapsed_ms: 2345,
  }
}

export const WFO_RESULT = {
  windows: [
    { window: 1, in_start: '2023-01-03', out_end: '2023-12-29', best_params: { 'ma1.period': 20, 'ma2.period': 50 }, in_return: 15.2, out_return: 6.1, out_metric: 6.1, out_sharpe: 0.9, out_max_drawdown: 7.5, out_win_rate: 55 },
    { window: 2, in_start: '2023-04-03', out_end: '2024-03-29', best_params: { 'ma1.period': 20, 'ma2.period': 40 }, in_return: 11.8, out_return: 4, out_metric: 4, out_sharpe: 0.6, out_max_drawdown: 9.25, out_win_rate: 50 },
  ],
  summary: {
    windows: 2,
    avg_out_return: 5.05,
    avg_out_sharpe: 0.75,
    avg_out_max_drawdown: 8.375,
    avg_out_win_rate: 52.5,
    positive_windows: 2,
    positive_ratio: 1,
    overfit_windows: [2],
    overfit_ratio: 0.5,
    stability_score: 0.82,
    recommended_params: { 'ma1.period': 20, 'ma2.period': 45 },
  },
}

const SYMBOLS = [
  { symbol: '000001.SZ', name: '平安银行' },
  { symbol: '601318.SH', name: '中国平安' },
  { symbol: '600519.SH', name: '贵州茅台' },
]

export function paramLabRoutes() {
  const jobs = new Map()
  const submitted = []
  let next = 1
  const ok = (data) => [200, { code: 0, message: 'ok', data }]
  const route = (method, path, query, body) => {
    if (method === 'GET' && path === '/api/v2/market/symbols' && query.get('keyword') !== null) {
      const q = query.get('keyword') ?? ''
      const symbols = SYMBOLS.filter((s) => s.symbol.includes(q) || s.name.includes(q))
      return ok({ symbols, total: symbols.length })
    }
    if (method === 'POST' && (path === '/api/v2/param-lab/scan' || path === '/api/v2/param-lab/wfo')) {
      const kind = path.endsWith('wfo') ? 'wfo' : 'scan'
      const id = `lab-${next++}`
      submitted.push({ kind, body })
      let failure = ''
      if (kind === 'wfo' && body.in_sample_months >= 24) failure = 'walk-forward: insufficient date range for WFO (need 27 months, have 12)'
      else if (kind === 'wfo' && body.wfo_trials === 99) failure = 'all WFO windows failed'
      const slow = (body?.symbols ?? []).includes('SLOW.SH')
      jobs.set(id, { kind, slow, failure, reads: 0, record: { id, status: 'pending', progress: 0, message: '' } })
      return ok({ job_id: id })
    }
    const m = /^\/api\/v2\/param-lab\/([^/]+)$/.exec(path)
    if (!m || m[1] === 'scan' || m[1] === 'wfo') return undefined
    const job = jobs.get(decodeURIComponent(m[1]))
    if (!job) return [404, { code: 404, message: 'job not found' }]
    const r = job.record
    if (method === 'DELETE') {
      Object.assign(r, { status: 'failed', error: 'cancelled' })
      return ok({ cancelled: true })
    }
    if (method !== 'GET') return undefined
    job.reads++
    if (r.status === 'pending' || r.status === 'running') {
      if (job.slow || job.reads < 2) Object.assign(r, { status: 'running', progress: 0.25, message: `组合 3/12` })
      else if (job.failure) Object.assign(r, { status: 'failed', error: job.failure })
      else if (job.kind === 'scan') Object.assign(r, { status: 'done', progress: 1, message: '完成', param_lab_result: scanResult() })
      else Object.assign(r, { status: 'done', progress: 1, message: '完成', param_lab_wfo_result: WFO_RESULT })
    }
    return ok(r)
  }
  return { route, submitted }
}
