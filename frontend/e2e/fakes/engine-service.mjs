// A fake of the maker's remote engine service on 127.0.0.1 for the end-to-end tests: the
// {"code", "message", "data"} envelope, the job routes (submit, status, cancel), the market
// query, symbol list and index routes. A job moves pending -> running -> done over its reads.
// Tests may stage the next answer of a route with `reply`.
import { createServer } from 'node:http'

const JOB_ROUTES = {
  '/api/v2/batch-backtest': 'batch_result',
  '/api/v2/linear-backtest': 'linear_result',
  '/api/v2/visual-backtest': 'visual_result',
  '/api/v2/screening': 'screening_result',
  '/api/v2/limit-up': 'limit_up_result',
  '/api/v2/param-lab': 'param_lab_result',
}
const SUBMIT_ONLY = { '/api/v2/param-lab/scan': '/api/v2/param-lab', '/api/v2/param-lab/wfo': '/api/v2/param-lab' }
const MAX_BODY = 1 << 20

const ok = (data) => ({ code: 0, message: 'ok', data })

export async function startFakeEngineService({ readsToDone = 3, results = {}, latestTradeDate = '2024-03-08' } = {}) {
  const jobs = new Map() // id -> { route, record, reads }
  const requests = []
  const staged = new Map() // "METHOD path" -> [{ status, body }]
  let nextId = 1

  function send(res, status, body) {
    res.writeHead(status, { 'Content-Type': 'application/json' })
    res.end(typeof body === 'string' ? body : JSON.stringify(body))
  }

  function answer(method, path, query, body) {
    const submitTo = SUBMIT_ONLY[path] ?? (JOB_ROUTES[path] ? path : null)
    if (method === 'POST' && submitTo) {
      const id = `job-${nextId++}`
      jobs.set(id, { route: submitTo, reads: 0, request: body, record: { id, status: 'pending', progress: 0, message: '' } })
      return [200, ok({ job_id: id })]
    }
    const m = /^(.*)\/([^/]+)$/.exec(path)
    if (m && JOB_ROUTES[m[1]]) {
      const job = jobs.get(decodeURIComponent(m[2]))
      if (!job || job.route !== m[1]) return [404, { code: 404, message: 'job not found' }]
      if (method === 'DELETE') {
        if (job.record.status !== 'done') Object.assign(job.record, { status: 'failed', error: 'cancelled' })
        return [200, ok({ cancelled: true })]
      }
      if (method === 'GET') {
        job.reads++
        const r = job.record
        if (r.status !== 'done' && r.status !== 'failed') {
          if (job.reads >= readsToDone) {
            Object.assign(r, { status: 'done', progress: 1, message: '完成', [JOB_ROUTES[m[1]]]: results[m[1]] ?? { total: 1 } })
          } else if (job.reads > 1) {
            Object.assign(r, { status: 'running', progress: job.reads / readsToDone, message: '回测中' })
          }
        }
        return [200, ok(r)]
      }
    }
    if (method === 'POST' && path === '/api/v2/market/query') {
      if (!body || typeof body.sql !== 'string') return [400, { code: 400, message: 'sql is required' }]
      // The latest trade day of a market, as the shell's signal count asks for it.
      if (/MAX\(trade_date\)/i.test(body.sql)) {
        return [200, ok({ db: body.db || 'main', kind: 'select', columns: ['d'], rows: [[latestTradeDate]], row_count: 1, elapsed_ms: 1 })]
      }
      return [200, ok({ db: body.db || 'main', kind: 'select', columns: ['symbol', 'close'], rows: [['600000.SH', 10.5]], row_count: 1, elapsed_ms: 1 })]
    }
    if (method === 'GET' && path === '/api/v2/market/symbols') {
      const symbols = [{ symbol: '600000.SH', name: '浦发银行', market_id: Number(query.get('market_id') ?? 1) }]
      return [200, ok({ symbols, total: symbols.length })]
    }
    if (method === 'GET' && path === '/api/v2/market/indices') {
      const codes = (query.get('codes') ?? '000001.SH').split(',').filter(Boolean)
      return [200, ok({ indices: codes.map((code) => ({ code, name: code, close: 3000, change_pct: 0.5 })) })]
    }
    if (method === 'GET' && path === '/api/v2/health') return [200, ok({ status: 'ok' })]
    return [404, { code: 404, message: `no route ${method} ${path}` }]
  }

  const server = createServer((req, res) => {
    // The page calls from another origin (the bridge's, or the program's own scheme).
    res.setHeader('Access-Control-Allow-Origin', '*')
    res.setHeader('Access-Control-Allow-Headers', 'Content-Type, Authorization')
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, DELETE, OPTIONS')
    if (req.method === 'OPTIONS') return void res.writeHead(204).end()
    let size = 0
    const chunks = []
    req.on('data', (d) => {
      size += d.length
      if (size > MAX_BODY) req.destroy()
      else chunks.push(d)
    })
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1')
      const text = Buffer.concat(chunks).toString('utf8')
      let body
      try {
        body = text ? JSON.parse(text) : undefined
      } catch {
        return send(res, 400, { code: 400, message: 'body is not JSON' })
      }
      requests.push({ method: req.method, path: url.pathname, query: url.search, authorization: req.headers.authorization ?? '', body })
      const queue = staged.get(`${req.method} ${url.pathname}`)
      if (queue?.length) {
        const s = queue.shift()
        return send(res, s.status, s.body)
      }
      const [status, out] = answer(req.method, url.pathname, url.searchParams, body)
      send(res, status, out)
    })
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  const url = `http://127.0.0.1:${server.address().port}`
  return {
    url,
    requests,
    jobs,
    // The next answer of METHOD path: a status and a body (an object, or text sent as is).
    reply(method, path, status, body) {
      const key = `${method} ${path}`
      staged.set(key, [...(staged.get(key) ?? []), { status, body }])
    },
    close: () => new Promise((r) => server.close(r)),
  }
}

// Run alone: `node e2e/fakes/engine-service.mjs` prints its address and serves until stopped.
if (import.meta.url === `file://${process.argv[1]}`) {
  const fake = await startFakeEngineService()
  console.log(`fake engine service: ${fake.url}`)
}
