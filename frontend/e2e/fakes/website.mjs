// A fake of the maker's website on 127.0.0.1 for the end-to-end tests: the update check
// announcing version 3.1.4, its installer (100000 bytes, sent in pieces) with a signature
// file beside it, and the account's AI token for the session "tok-e2e"; the WeChat login
// (desktop-login, the poll, desktop-session checking the verifier against the challenge, me,
// coins), the public strategy market's list and download, and a stand-in of WeChat's login
// script that draws a placeholder code into the given element.
//
// Options: update (the check announces 3.1.4; otherwise the running version is the latest, so
// that the shell's own check at start opens no dialog in a test about something else), forced
// (the update is forced), signed (the installer's signature is made with a
// key pair of this run; publisherKey is its public key in the form of the build setting),
// routes (a scenario's own routes: handlers (method, path, query, body, headers) =>
// [status, body] | undefined, asked in order before the routes here; body is the parsed JSON
// request body or null). scan(state) makes the poll of that login answer "ok".
import { createHash, generateKeyPairSync, sign } from 'node:crypto'
import { createServer } from 'node:http'

export const INSTALLER_BYTES = 100000
export const SESSION_TOKEN = 'tok-e2e'
export const WECHAT_SCRIPT_PATH = '/connect/zh_CN/htmledition/js/wxLogin.js'

// A market strategy with one indicator whose parameters come as a list, a cloud mark in its
// meta, and backtest figures timed in milliseconds.
export const MARKET_STRATEGY = {
  name: '均线金叉共享',
  description: '市场策略',
  sdl_json: JSON.stringify({
    meta: { cloud_id: 'c-9', cloud_sync_status: 'synced' },
    components: {
      indicators: [{ id: 'ma5', type: 'MA', parameters: [{ name: 'period', value: 5, default: 10 }, { value: 3 }] }],
      conditions: [{ id: 'c1', type: 'cross', parameters: { direction: 'up' } }],
      signals: { entry: { parameters: [{ name: 'window', default: 2 }] }, exit: { parameters: 'x' } },
    },
  }),
  backtest: { backtest_at: 1765000000123, win_rate: 55.5, annual_return: 12.5, best_return: 30, max_drawdown: 8, sharpe: 1.2 },
}

// The stand-in of WeChat's login script: WxLogin draws a placeholder code into its element.
const WECHAT_SCRIPT = `window.WxLogin = function (o) {
  var el = document.getElementById(o.id);
  if (!el) return;
  var c = document.createElement('canvas'); c.width = 200; c.height = 200; c.setAttribute('data-fake-qr', o.state);
  c.style.cssText = 'display:block;margin:20px auto';
  var g = c.getContext('2d'); g.fillStyle = '#fff'; g.fillRect(0, 0, 200, 200); g.fillStyle = '#111';
  var seed = 0; for (var i = 0; i < o.state.length; i++) seed = (seed * 31 + o.state.charCodeAt(i)) >>> 0;
  for (var y = 0; y < 20; y++) for (var x = 0; x < 20; x++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    var corner = (x < 6 && y < 6) || (x > 13 && y < 6) || (x < 6 && y > 13);
    if (corner ? (x % 5 === 0 || y % 5 === 0 || (x % 5 > 1 && y % 5 > 1 && x % 5 < 4 && y % 5 < 4)) : (seed >> 16) & 1) g.fillRect(x * 10, y * 10, 10, 10);
  }
  el.innerHTML = ''; el.appendChild(c);
};`

export async function startFakeWebsite({ update = false, forced = false, signed = false, routes = [] } = {}) {
  const requests = []
  let base = ''
  const installer = Buffer.alloc(INSTALLER_BYTES, 'lanquant-installer ')
  let signature = Buffer.alloc(64, 7)
  let publisherKey = ''
  if (signed) {
    const { publicKey, privateKey } = generateKeyPairSync('ed25519')
    signature = sign(null, installer, privateKey)
    publisherKey = publicKey.export({ type: 'spki', format: 'der' }).toString('base64')
  }
  const logins = new Map() // state -> { cv, scanned }
  // Read once per request: a scenario's route and the routes here may both ask for it.
  const bodies = new WeakMap()
  const readBody = (req) => {
    if (!bodies.has(req)) {
      bodies.set(req, new Promise((ok) => {
        let data = ''
        req.on('data', (d) => (data += d))
        req.on('end', () => ok(data))
      }))
    }
    return bodies.get(req)
  }
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1')
    requests.push({ path: url.pathname, query: Object.fromEntries(url.searchParams), auth: req.headers.authorization ?? '' })
    // The page calls from the program's own origin.
    const cors = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': 'Content-Type, Authorization',
      'Access-Control-Allow-Methods': 'GET, POST, PATCH, DELETE',
    }
    const json = (status, body) => {
      res.writeHead(status, { 'Content-Type': 'application/json', ...cors })
      res.end(JSON.stringify(body))
    }
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors)
      return res.end()
    }
    if (routes.length) {
      const raw = req.method === 'GET' || req.method === 'HEAD' ? '' : await readBody(req)
      let body = null
      try {
        body = raw ? JSON.parse(raw) : null
      } catch {
        body = null
      }
      for (const route of routes) {
        const out = route(req.method, url.pathname, Object.fromEntries(url.searchParams), body, req.headers)
        if (out) return json(out[0], out[1])
      }
    }
    if (url.pathname === '/wp-json/vendrel/v1/check-update') {
      if (!update) return json(200, { has_update: false })
      return json(200, {
        has_update: true,
        data: {
          version: '3.1.4',
          version_code: 314,
          version_name: 'v3.1.4',
          description: '修复若干问题',
          download_url: `${base}/files/LanQuant-3.1.4.run?channel=e2e`,
          file_size: '98 KB',
          is_forced: forced,
          min_supported_version: '3.0.0',
        },
      })
    }
    if (url.pathname === '/files/LanQuant-3.1.4.run') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(installer.length) })
      for (let at = 0; at < installer.length; at += 25000) {
        res.write(installer.subarray(at, at + 25000))
        await new Promise((r) => setTimeout(r, 50))
      }
      return res.end()
    }
    if (url.pathname === '/files/LanQuant-3.1.4.run.sig') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' })
      return res.end(signature)
    }
    if (url.pathname === '/wp-json/vendrel-wechat/v1/ai-token') {
      if (req.headers.authorization === 'Bearer tok-e2e') return json(200, { token_key: 'ak-e2e' })
      return json(403, { code: 'invalid_session', message: 'Invalid session.' })
    }
    const W = '/wp-json/vendrel-wechat/v1'
    if (url.pathname === `${W}/desktop-login` && req.method === 'POST') {
      const body = JSON.parse((await readBody(req)) || '{}')
      if (!body.state || !/^[0-9a-f]{64}$/.test(body.cv ?? '')) return json(400, { message: 'bad login request' })
      logins.set(body.state, { cv: body.cv, scanned: false })
      return json(200, {
        appid: 'wx-e2e-app',
        redirect_uri: `${base}/wechat-callback`,
        scene_id: `scene-${logins.size}`,
        qrconnect_url: `${base}/qrconnect?state=${encodeURIComponent(body.state)}`,
      })
    }
    if (url.pathname === '/wechat-desktop-login') {
      const login = logins.get(url.searchParams.get('state') ?? '')
      return json(200, { status: login?.scanned && url.searchParams.get('poll') === '1' ? 'ok' : 'wait' })
    }
    if (url.pathname === `${W}/desktop-session` && req.method === 'POST') {
      const body = JSON.parse((await readBody(req)) || '{}')
      const login = logins.get(body.state ?? '')
      const cv = createHash('sha256').update(String(body.verifier ?? '')).digest('hex')
      if (!login || login.cv !== cv) return json(403, { message: 'login not confirmed' })
      logins.delete(body.state)
      return json(200, {
        success: true,
        data: {
          session_token: SESSION_TOKEN,
          expires_at: Math.floor(Date.now() / 1000) + 86400,
          user: { wp_user_id: 7, unionid: 'union-7', nickname: '测试用户' },
        },
      })
    }
    const signedIn = req.headers.authorization === `Bearer ${SESSION_TOKEN}`
    if (url.pathname === `${W}/me`) {
      if (!signedIn) return json(401, { message: 'login expired' })
      return json(200, { data: { user: { wp_user_id: 7, unionid: 'union-7', nickname: '测试用户' } } })
    }
    if (url.pathname === `${W}/coins`) {
      if (!signedIn) return json(401, { message: 'login expired' })
      return json(200, { data: { quota: 12500 } })
    }
    if (url.pathname === '/wp-json/tamor-strategy/v1/strategies') {
      return json(200, { success: true, items: [{ id: 42, name: MARKET_STRATEGY.name, backtest: MARKET_STRATEGY.backtest }] })
    }
    const download = /^\/wp-json\/tamor-strategy\/v1\/strategies\/(\d+)\/download$/.exec(url.pathname)
    if (download) {
      if (download[1] !== '42') return json(404, { success: false, message: 'strategy not found' })
      return json(200, { success: true, data: MARKET_STRATEGY })
    }
    if (url.pathname === WECHAT_SCRIPT_PATH) {
      res.writeHead(200, { 'Content-Type': 'text/javascript', ...cors })
      return res.end(WECHAT_SCRIPT)
    }
    res.writeHead(404)
    res.end()
  })
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok))
  base = `http://127.0.0.1:${server.address().port}`
  return {
    url: base,
    requests,
    publisherKey,
    logins,
    scan(state) {
      const login = logins.get(state)
      if (login) login.scanned = true
      return !!login
    },
    close: () => new Promise((ok) => server.close(ok)),
  }
}
