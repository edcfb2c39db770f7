// The review view with a dashboard of 10 modules whose queries answer 200 rows each, drawn as
// tables: the time from opening the page until all 2,000 rows are painted (the fake service
// answers at once, so this is the module list, the trade-date query, ten queries and the
// paint). Median and spread of several openings, printed, never asserted.
//
//   LANQUANT_BIN=build/release/desktop/lanquant node bench/web_paint_review.mjs [runs]
import { median, openViewBench, spread } from './web_paint_lib.mjs'

const MODULES = 10
const ROWS = 200
const runs = Number(process.argv[2] ?? 5)

const columns = ['代码', '名称', '涨跌幅', '连板', '行业']
const rows = Array.from({ length: ROWS }, (_, i) => [`${String(600000 + i).padStart(6, '0')}.SH`, `标的${i}`, ((i % 21) - 10) * 1.01, i % 6, '电子'])
const route = (method, path, query, body) => {
  if (method !== 'POST' || path !== '/api/v2/market/query') return undefined
  const trade = /MAX\(trade_date\)/.test(body?.sql ?? '')
  return [200, { code: 0, data: trade ? { columns: ['trade_date'], rows: [['2024-06-28']] } : { columns, rows } }]
}

// The strategy document is not used here; the page opens on the home view.
const { page, close } = await openViewBench({ routes: [route], doc: {}, hash: '#/home' })
try {
  const call = (method, ...args) => page.evaluate(([m, a]) => window.__lanquantDebug.call(m, ...a), [method, args])
  // A dashboard of its own with ten table modules; the first one (with its built-in modules)
  // removed, so the page opens on it.
  const [first] = await call('ListReviewDashboards')
  const board = await call('CreateReviewDashboard', { name: 'bench' })
  for (let i = 0; i < MODULES; i++) {
    await call('CreateReviewModule', { dashboard_id: board, title: `表格 ${i + 1}`, viz: 'table', w: 6, h: 2, sql_text: `SELECT symbol FROM daily_bars WHERE trade_date = '{{trade_date}}' LIMIT ${i + 1}` })
  }
  await call('DeleteReviewDashboard', first.id)
  const painted = []
  for (let i = 0; i < runs; i++) {
    await page.evaluate(() => (location.hash = '#/home'))
    await page.locator('[data-view="/review"]').waitFor({ state: 'detached' })
    const start = await page.evaluate(() => {
      location.hash = '#/review'
      return performance.now()
    })
    const end = await page
      .waitForFunction((n) => document.querySelectorAll('[data-card-table] tbody tr').length === n && performance.now(), MODULES * ROWS, { polling: 'raf', timeout: 60000 })
      .then((h) => h.jsonValue())
    painted.push(end - start)
  }
  console.log(`web_paint review ${MODULES} modules × ${ROWS} rows: open to all rows painted ${median(painted).toFixed(1)} ms (${spread(painted)})`)
} finally {
  await close()
}
