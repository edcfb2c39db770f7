// Builds the K-line harness page (e2e/chart/index.html) with the application's own build
// settings and serves it on 127.0.0.1; `callsFor` answers its bound calls as the program
// would: GetKline through a signed request to the remote engine service, SaveImageAs into a
// folder.
import { createHash, createHmac, randomBytes } from 'node:crypto'
import { readFileSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { dirname, extname, join, normalize, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const frontend = resolve(here, '..', '..')

// `page` names another harness page of e2e/ by its folder.
export async function buildHarness(outDir, page = 'chart') {
  const { build } = await import('vite')
  await build({
    root: frontend,
    configFile: join(frontend, 'vite.config.ts'),
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true, rollupOptions: { input: join(frontend, 'e2e', page, 'index.html') } },
  })
  return `/e2e/${page}/index.html`
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf', '.eot': 'application/vnd.ms-fontobject', '.svg': 'image/svg+xml', '.png': 'image/png' }

export async function serveStatic(dir) {
  const root = resolve(dir)
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname))
    const file = join(root, path)
    if (!file.startsWith(root + '/')) return void res.writeHead(403).end()
    try {
      const body = readFileSync(file)
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' })
      res.end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) }
}

async function envelope(res, what) {
  const text = await res.text()
  let body
  try {
    body = JSON.parse(text)
  } catch {
    throw new Error(`${what}: invalid response`)
  }
  if (body.code !== 0) throw new Error(body.message || `${what}: code ${body.code}`)
  return body.data
}

// What the program does for GetKline, in the test's own words: fetch a signing key for the
// session, then post the request signed with it.
export async function signedKline(req, token) {
  const base = String(req.engine_url ?? '').trim().replace(/\/+$/, '')
  const key = await envelope(await fetch(`${base}/api/v2/market/kline/key`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } }), 'kline key')
  const body = JSON.stringify({ end: req.end, precision: req.precision, start: req.start, symbol: String(req.symbol).trim().toUpperCase() })
  const ts = String(Math.floor(Date.now() / 1000))
  const nonce = randomBytes(16).toString('hex')
  const hash = createHash('sha256').update(body).digest('hex')
  const sign = createHmac('sha256', Buffer.from(key.key, 'hex')).update(['POST', '/api/v2/market/kline', ts, nonce, hash].join('\n')).digest('hex')
  const res = await fetch(`${base}/api/v2/market/kline`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}`, 'X-Ts': ts, 'X-Nonce': nonce, 'X-Sign': sign },
    body,
  })
  return envelope(res, 'kline')
}

// The bound calls of the harness page; `saved` receives every picture kept.
export function callsFor({ token = 'e2e-session', saveDir, saved = [] }) {
  return async (method, args) => {
    if (method === 'GetKline') return signedKline(args[0], token)
    if (method === 'SaveImageAs') {
      const [name, dataURL] = args
      const m = /^data:image\/png;base64,(.+)$/.exec(String(dataURL))
      if (!m) throw new Error('not a PNG data URL')
      const file = join(saveDir, String(name))
      writeFileSync(file, Buffer.from(m[1], 'base64'))
      saved.push({ name, file })
      return file
    }
    throw new Error(`${method} is not answered by the harness`)
  }
}
