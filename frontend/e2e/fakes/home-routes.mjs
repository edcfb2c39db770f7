// The home view's routes of the fake remote engine service, asked before the signal centre's
// (which answer the latest bar date, names, quotes, factors, the symbol list and the scans):
//  - the market glance's statement over a small universe of the latest trade date: a main-board
//    limit-up, a ChiNext name up 10 % under its 20 % band, an ST name at its 5 % band, a
//    Beijing name at its 30 % lower band, a new listing up 44 % without a band and a flat name,
//    each with a volume ratio and a turnover;
//  - the watchlist's latest closes, from the K-line fixture;
//  - the index list of market 1 and a symbol list that honours its keyword.
import { barOn, NAMES } from './signals-routes.mjs'
import { klineSeries } from './kline-data.mjs'

const ok = (data) => [200, { code: 0, message: 'ok', data }]
const table = (columns, rows) => ok({ db: 'main', kind: 'select', columns, rows, row_count: rows.length, elapsed_ms: 1 })
const listIn = (sql) => [...(/IN \(([^)]*)\)/i.exec(sql)?.[1] ?? '').matchAll(/'((?:[^']|'')*)'/g)].map((m) => m[1].replace(/''/g, "'"))

export const GLANCE_COLUMNS = ['symbol', 'name', 'list_date', 'latest_date', 'fifth_date', 'close', 'adj_factor', 'prev_adj_close', 'base_adj_close', 'amount', 'volume_ratio', 'turnover_rate']

// The fifth-latest weekday up to `day` (the fixture trades on weekdays).
function fifthWeekday(day) {
  const d = new Date(`${day}T00:00:00Z`)
  let n = 1
  while (n < 5) {
    d.setUTCDate(d.getUTCDate() - 1)
    if (d.getUTCDay() !== 0 && d.getUTCDay() !== 6) n++
  }
  return d.toISOString().slice(0, 10)
}

// [symbol, name, list date, close, prev close, close 8+ days back, amount, volume ratio, turnover]
function universe(day) {
  const fifth = fifthWeekday(day)
  return [
    ['600111.SH', '北方稀土', '2010-01-01', 22, 20, 18, 3.2e9, 2.4, 6.1],
    ['300750.SZ', '宁德时代', '2018-06-11', 220, 200, 190, 8.9e9, 1.6, 2.2],
    ['600222.SH', 'ST太龙', '2012-01-01', 4.2, 4, 3, 1.2e8, 5.5, 9.9],
    ['830799.BJ', '艾融软件', '2019-01-01', 14, 20, 21, 9.5e7, 3.1, 12.4],
    ['688999.SH', '新上市', fifth, 36, 25, null, 2.1e9, 0.8, 45.2],
    ['600000.SH', '浦发银行', '1999-11-10', 10, 10, 9.5, 6.6e8, 1.1, 0.4],
  ].map(([symbol, name, list, close, prev, base, amount, vr, to]) => [symbol, name, list, day, fifth, close, 1, prev, base, amount, vr, to])
}

export function homeRoutes({ latestDay }) {
  const glanceSql = []
  const route = (method, path, query, body) => {
    if (method === 'POST' && path === '/api/v2/market/query' && typeof body?.sql === 'string') {
      const sql = body.sql
      if (/daily_basic/i.test(sql)) {
        glanceSql.push(sql)
        return table(GLANCE_COLUMNS, universe(latestDay))
      }
      if (/LEAD\(/i.test(sql)) {
        const rows = listIn(sql).flatMap((s) => {
          const bars = klineSeries({ symbol: s, precision: '1d', start: '2000-01-01', end: latestDay })?.bars ?? []
          const [prev, last] = bars.slice(-2)
          return last ? [[s, last.close_raw, last.close_raw * last.adj_factor, prev ? prev.close_raw * prev.adj_factor : null]] : []
        })
        return table(['symbol', 'close', 'adj_close', 'prev_adj_close'], rows)
      }
      if (/FROM symbols WHERE/i.test(sql)) {
        return table(['symbol', 'display_name', 'industry'], listIn(sql).filter((s) => NAMES[s]).map((s) => [s, NAMES[s], '银行']))
      }
    }
    if (method === 'GET' && path === '/api/v2/market/indices') {
      return ok({
        indices: [
          { code: '000001.SH', name: '上证指数', price: 3312.45, change_pct: 0.62 },
          { code: '399001.SZ', name: '深证成指', latest_price: 10488.1, change_percent: -0.31 },
          { code: '399006.SZ', name: '创业板指', close: 2150.07, change_pct: 1.05 },
        ],
      })
    }
    if (method === 'GET' && path === '/api/v2/market/symbols') {
      const keyword = (query.get('keyword') ?? '').trim()
      const all = Object.entries(NAMES).map(([symbol, name]) => ({ symbol, name, price: barOn(symbol, latestDay)?.close_raw ?? null }))
      const symbols = all.filter((s) => !keyword || s.symbol.includes(keyword) || s.name.includes(keyword))
      return ok({ symbols, total: symbols.length })
    }
    return undefined
  }
  return { route, glanceSql }
}
