// The screening job routes of the fake remote engine service for the screening view's test: a
// job runs over two reads to its hits; a request naming "SLOW.SH" keeps running until it is
// cancelled. The submitted requests are kept for the test to check.
// A strategy of two moving averages (periods 20 and 60) crossing, for the views' tests.
export const SCREEN_DOC = {
  strategy_type: 'quant',
  version: '3.0.0',
  components: {
    indicators: [
      { id: 'ma1', type: 'MA', name: '20日均线', parameters: { period: 20 } },
      { id: 'ma2', type: 'MA', name: '60日均线', parameters: { period: 60 } },
    ],
    conditions: [{ id: 'c1', type: 'cross_above', name: '金叉', parameters: { fast: 'ma1', slow: 'ma2' } }],
    logics: [],
    signals: { entry: { id: 's1', type: 'signal_entry', name: '入场信号', parameters: { trigger_condition: 'c1', direction: 'long' } } },
    position_strategies: [],
  },
}

export const SCREENING_HITS = [
  { symbol: '600519.SH', name: '贵州茅台', matched_date: '2024-06-28', indicator_values: { ma20: 1523.456789, rsi14: 61.2, Close: 1550, close: 1550 } },
  { symbol: '000001.SZ', name: '平安银行', matched_date: '2024-06-28', indicator_values: { ma20: 10.1, rsi14: 38.5 } },
  { symbol: '300750.SZ', name: '宁德时代,创业板', matched_date: '2024-06-27', indicator_values: { ma20: 180.25 } },
]

export function screeningRoutes() {
  const jobs = new Map()
  const submitted = []
  let next = 1
  const ok = (data) => [200, { code: 0, message: 'ok', data }]
  const route = (method, path, query, body) => {
    if (method === 'POST' && path === '/api/v2/screening') {
      const id = `scr-${next++}`
      submitted.push(body)
      const slow = (body?.symbols ?? []).includes('SLOW.SH')
      jobs.set(id, { slow, reads: 0, record: { id, status: 'pending', progress: 0, message: '' } })
      return ok({ job_id: id })
    }
    const m = /^\/api\/v2\/screening\/([^/]+)$/.exec(path)
    if (!m) return undefined
    const job = jobs.get(decodeURIComponent(m[1]))
    if (!job) return [404, { code: 404, message: 'job not found' }]
    const r = job.record
    if (method === 'DELETE') {
      if (r.status !== 'done') Object.assign(r, { status: 'failed', error: 'cancelled', message: '' })
      return ok({ cancelled: true })
    }
    if (method !== 'GET') return undefined
    job.reads++
    if (r.status === 'pending' || r.status === 'running') {
      if (job.slow || job.reads < 3) {
        Object.assign(r, { status: 'running', progress: job.slow ? 0.4 : 0.5, message: `扫描 ${job.reads}/3` })
      } else {
        Object.assign(r, {
          status: 'done',
          progress: 1,
          message: '完成',
          screening_result: {
            total_scanned: 3,
            hit_count: SCREENING_HITS.length,
            hits: SCREENING_HITS,
            elapsed_ms: 1234,
            market_trend: { date: '2024-06-28', known: true, allowed: true, rule: '沪深300 收盘价站上20日均线' },
          },
        })
      }
    }
    return ok(r)
  }
  return { route, submitted }
}
