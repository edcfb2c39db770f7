// A fake of the maker's remote engine service on 127.0.0.1 for the end-to-end tests: the
// {"code", "message", "data"} envelope, the job routes (submit, status, cancel), the market
// query, symbol list and index routes, and the signed kline route with its key route. A job
// moves pending -> running -> done over its reads. Tests may stage the next answer of a route
// with `reply`. A scenario adds the routes of its own view with `routes`: handlers
// (method, path, query, body, headers) => [status, body] | undefined, asked in order before the
// routes here.
import { createHash, createHmac, randomBytes, timingSafeEqual } from 'node:crypto'
import { createServer } from 'node:http'
import { KLINE_PATH, KLINE_KEY_PATH, klineSeries } from './kline-data.mjs'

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

const KEY_LIFETIME_S = 1800
const CLOCK_SKEW_S = 300

export async function startFakeEngineService({ readsToDone = 3, results = {}, latestTradeDate = '2024-03-08', routes = [] } = {}) {
  const jobs = new Map() // id -> { route, record, reads }
  const requests = []
  const staged = new Map() // "METHOD path" -> [{ status, body }]
  const klineKeys = new Map() // session token -> key bytes
  const nonces = new Set()
  let nextId = 1

  const bearer = (headers) => /^Bearer (.+)$/.exec(headers.authorization ?? '')?.[1] ?? ''

  // The kline route takes a request only when its X-Sign is the HMAC-SHA256, under the key
  // issued to its session, of the method, path, X-Ts, X-Nonce and the body's SHA-256, joined
  // by line feeds; a stale time or a nonce seen before is refused as well.
  function klineRefusal(headers, raw) {
    const key = klineKeys.get(bearer(headers))
    if (!key) return 'no signing key for this session'
    const ts = String(headers['x-ts'] ?? '')
    const nonce = String(headers['x-nonce'] ?? '')
    if (!/^\d+$/.test(ts) || Math.abs(Date.now() / 1000 - Number(ts)) > CLOCK_SKEW_S) return 'stale request time'
    if (!/^[0-9a-f]{32}$/.test(nonce) || nonces.has(nonce)) return 'bad or repeated nonce'
    const bodyHash = createHash('sha256').update(raw).digest('hex')
    const want = createHmac('sha256', key).update(['POST', KLINE_PATH, ts, nonce, bodyHash].join('\n')).digest()
    const got = Buffer.from(String(headers['x-sign'] ?? ''), 'hex')
    if (got.length !== want.length || !timingSafeEqual(got, want)) return 'invalid signature'
    nonces.add(nonce)
    return ''
  }

  function send(res, status, body) {
    res.writeHead(status, { 'Content-Type': 'application/json' })
    res.end(typeof body === 'string' ? body : JSON.stringify(body))
  }

  function answer(method, path, query, body, raw, headers) {
    for (const route of routes) {
      const out = route(method, path, query, body, headers)
      if (out) return out
    }
    if (method === 'POST' && path === KLINE_KEY_PATH) {
      const token = bearer(headers)
      if (!token) return [200, { code: 401, message: '请先登录' }]
      const key = randomBytes(32)
      klineKeys.set(token, key)
      return [200, ok({ key: key.toString('hex'), expires_in: KEY_LIFETIME_S })]
    }
    if (method === 'POST' && path === KLINE_PATH) {
      const refused = klineRefusal(headers, raw)
      if (refused) return [401, { code: 401, message: refused }]
      if (!body || typeof body.symbol !== 'string') return [200, { code: 400, message: 'symbol is required' }]
      const series = klineSeries(body)
      if (!series) return [200, { code: 404, message: `no K-lines for ${body.symbol}` }]
      return [200, ok(series)]
    }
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
    res.setHeader('Access-Control-Allow-Headers', 'Content-Type, Authorization, X-Ts, X-Nonce, X-Sign')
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
      const raw = Buffer.concat(chunks)
      const text = raw.toString('utf8')
      let body
      try {
        body = text ? JSON.parse(text) : undefined
      } catch {
        return send(res, 400, { code: 400, message: 'body is not JSON' })
      }
      requests.push({ method: req.method, path: url.pathname, query: url.search, authorization: req.headers.authorization ?? '', headers: req.headers, body })
      const queue = staged.get(`${req.method} ${url.pathname}`)
      if (queue?.length) {
        const s = queue.shift()
        return send(res, s.status, s.body)
      }
      const [status, out] = answer(req.method, url.pathname, url.searchParams, body, raw, req.headers)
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
