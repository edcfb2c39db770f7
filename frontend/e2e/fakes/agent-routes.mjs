// The assistant page's routes on the fake remote engine service: batch backtest jobs whose
// results take their average return from a list, one per job in order (the last repeats), each
// running for one read before it is done; and a statistics query whose columns are Chinese, so
// that the assistant publishes it as a table.
import { batchResult } from './backtest-routes.mjs'

const ROUTE = '/api/v2/batch-backtest'
export const STATS_ROWS = [['2024-03-08 00:00:00', 56]]

const ok = (data) => [200, { code: 0, message: 'ok', data }]

export function agentRoutes({ averages = [4.65] } = {}) {
  const jobs = new Map()
  const submitted = []
  let next = 1
  const resultFor = (avg) => {
    const r = batchResult(true)
    r.avg_return_pct = avg
    r.traded_avg_return_pct = avg
    r.results[0].total_return_pct = avg * 2 + 3.2
    return r
  }
  const route = (method, path, query, body) => {
    if (method === 'POST' && path === ROUTE) {
      const id = `agent-job-${next++}`
      const avg = averages[Math.min(submitted.length, averages.length - 1)]
      submitted.push(body)
      jobs.set(id, { reads: 0, avg })
      return ok({ job_id: id })
    }
    if (method === 'GET' && path.startsWith(`${ROUTE}/`)) {
      const id = decodeURIComponent(path.slice(ROUTE.length + 1))
      const job = jobs.get(id)
      if (!job) return [404, { code: 404, message: 'job not found' }]
      job.reads++
      if (job.reads < 2) return ok({ id, status: 'running', progress: 0.5, message: '回测中' })
      return ok({ id, status: 'done', progress: 1, message: '完成', batch_result: resultFor(job.avg) })
    }
    if (method === 'POST' && path === '/api/v2/market/query' && /涨停家数/.test(body?.sql ?? '')) {
      return ok({ db: 'main', kind: 'select', columns: ['交易日', '涨停家数'], rows: STATS_ROWS, row_count: STATS_ROWS.length, elapsed_ms: 3 })
    }
    return undefined
  }
  return { routes: [route], submitted }
}
