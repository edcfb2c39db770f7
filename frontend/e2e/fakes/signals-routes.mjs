// The signal centre's routes of the fake remote engine service and a fake group-chat robot:
//  - the read-only market SQL the stores send (the latest bar date, symbol names, the latest
//    quotes and the adjustment factors), answered from the K-line fixture of kline-data.mjs so
//    that prices, factors and the K-line dialog agree;
//  - the symbol list and the monitor scan the program sends for market-1 tasks: the scan
//    answers the hits the scenario has staged with `stage`, whatever the previous states.
import { createServer } from 'node:http'
import { klineSeries } from './kline-data.mjs'

const ok = (data) => [200, { code: 0, message: 'ok', data }]

export const NAMES = { '600000.SH': '浦发银行', '000001.SZ': '平安银行' }

// The fixture's bar of a symbol on a day (or the last one before it).
export function barOn(symbol, day) {
  const series = klineSeries({ symbol, precision: '1d', start: '2000-01-01', end: day })
  return series?.bars.at(-1) ?? null
}

const pad = (n) => String(n).padStart(2, '0')
const dayKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`

// The latest weekday up to today: the fixture has bars on weekdays only.
export function latestWeekday(now = new Date()) {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate())
  while (d.getDay() === 0 || d.getDay() === 6) d.setDate(d.getDate() - 1)
  return dayKey(d)
}

// Daily A-share monitors keep hits as previews inside the session (09:15–15:00 Asia/Shanghai on
// weekdays): the seconds from now to 15:05 in Shanghai when now is inside it, else 0, for the
// monitors' clock shift of a scenario that needs confirmed hits.
export function sessionShiftSeconds(now = new Date()) {
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat('en-US', { timeZone: 'Asia/Shanghai', weekday: 'short', hour: '2-digit', minute: '2-digit', hour12: false })
      .formatToParts(now)
      .map((p) => [p.type, p.value]),
  )
  const minutes = Number(parts.hour) * 60 + Number(parts.minute)
  const inSession = !['Sat', 'Sun'].includes(parts.weekday) && minutes >= 9 * 60 + 15 && minutes < 15 * 60
  return inSession ? (15 * 60 + 5 - minutes) * 60 : 0
}

// An editor-form strategy: a 20-day moving average crossing, the pyramid position (level 2 at
// +5 % over the first entry).
export const PYRAMID_MA_STRATEGY = {
  strategy_type: 'quant',
  version: '3.0.0',
  components: {
    indicators: [{ id: 'i1', type: 'MA', name: '20日均线', parameters: { period: 20 } }],
    conditions: [{ id: 'c1', type: 'compare', name: '站上均线', parameters: { op: '>', right_multiplier: 1, left: 'Close', right: 'i1' } }],
    logics: [{ id: 'l1', type: 'and', name: '全部满足 (AND)', parameters: { input_conditions: ['c1'] } }],
    signals: { entry: { id: 's1', type: 'signal_entry', name: '入场信号', parameters: { trigger_condition: 'l1', direction: 'long' } } },
    position_strategies: [{ id: 'p1', type: 'position_pyramid', name: '金字塔', parameters: {} }],
  },
}

const listIn = (sql) => [...(/IN \(([^)]*)\)/i.exec(sql)?.[1] ?? '').matchAll(/'((?:[^']|'')*)'/g)].map((m) => m[1].replace(/''/g, "'"))

export function signalsRoutes({ latestDay }) {
  let staged = []
  const scans = []
  const table = (columns, rows) => ok({ db: 'main', kind: 'select', columns, rows, row_count: rows.length, elapsed_ms: 1 })
  const route = (method, path, query, body) => {
    if (method === 'POST' && path === '/api/v2/market/query' && typeof body?.sql === 'string') {
      const sql = body.sql
      if (/MAX\(trade_date\) AS d/i.test(sql)) return table(['d'], [[latestDay]])
      if (/FROM symbols WHERE/i.test(sql)) return table(['symbol', 'display_name'], listIn(sql).filter((s) => NAMES[s]).map((s) => [s, NAMES[s]]))
      if (/JOIN symbols/i.test(sql)) {
        const rows = listIn(sql)
          .map((s) => [s, barOn(s, latestDay)])
          .filter(([, b]) => b)
          .map(([s, b]) => [s, NAMES[s] ?? s, b.close_raw, b.adj_factor, b.close_raw * b.adj_factor, b.time])
        return table(['symbol', 'name', 'close', 'adj_factor', 'adj_close', 'trade_date'], rows)
      }
      if (/BETWEEN/i.test(sql)) {
        const [, from, to] = /BETWEEN '([\d-]+)' AND '([\d-]+)'/.exec(sql) ?? []
        const rows = listIn(sql).flatMap((s) =>
          (klineSeries({ symbol: s, precision: '1d', start: from, end: to })?.bars ?? []).map((b) => [s, b.time, b.adj_factor]),
        )
        return table(['symbol', 'trade_date', 'adj_factor'], rows)
      }
    }
    if (method === 'GET' && path === '/api/v2/market/symbols') {
      const symbols = Object.entries(NAMES).map(([symbol, name]) => ({ symbol, name }))
      return ok({ symbols, total: symbols.length })
    }
    if (method === 'POST' && path === '/api/v2/monitor-scan') {
      scans.push(body)
      const next = Object.fromEntries(staged.map((h) => [h.symbol, { entry_active: h.signal === 'entry', exit_active: h.signal === 'exit', last_bar_time: h.time, last_price: h.price }]))
      return ok({ hits: staged, next_states: next })
    }
    return undefined
  }
  return {
    route,
    scans,
    // The hits every following scan reports.
    stage(hits) {
      staged = hits
    },
  }
}

// The website's WeChat notification status of a logged-in account that has not bound yet: the
// service account's picture (a data address) and the bind address.
export function notifyStatusRoute({ qrUrl, bindUrl }) {
  return (method, path) =>
    method === 'GET' && path === '/wp-json/vendrel-wechat/v1/notify-status' ? [200, { success: true, data: { subscribed: false, qr_url: qrUrl, bind_url: bindUrl } }] : undefined
}

// A group-chat robot: every POST is kept and answered as Feishu and DingTalk answer success.
export async function startFakeRobot() {
  const received = []
  const server = createServer((req, res) => {
    let text = ''
    req.on('data', (d) => (text += d))
    req.on('end', () => {
      let body = null
      try {
        body = JSON.parse(text)
      } catch {}
      received.push({ path: req.url, body })
      res.writeHead(200, { 'Content-Type': 'application/json' })
      res.end(JSON.stringify({ code: 0, errcode: 0, msg: 'success', errmsg: 'ok' }))
    })
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  return { url: `http://127.0.0.1:${server.address().port}`, received, close: () => new Promise((r) => server.close(r)) }
}
