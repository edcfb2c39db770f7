// The parameter lab with a scan of 2,000 results: the time from pressing the run button until
// the summary is painted (the fake service answers the first poll with the finished job), then
// from choosing each tab until the results table shows its first row and the heat map its
// 2,000 cells. Median and spread of several runs, printed, never asserted.
//
//   LANQUANT_BIN=build/release/desktop/lanquant node bench/web_paint_params.mjs [runs]
import { SCREEN_DOC } from '../frontend/e2e/fakes/screening-routes.mjs'
import { median, openViewBench, spread } from './web_paint_lib.mjs'

const X = 40
const Y = 50
const runs = Number(process.argv[2] ?? 5)

const results = []
for (let i = 0; i < X; i++) {
  for (let j = 0; j < Y; j++) {
    const r = Math.sin(i / 5) * 10 + Math.cos(j / 7) * 5
    results.push({ params: { 'ma1.period': 10 + i, 'ma2.period': 30 + j }, total_return: r, sharpe: r / 10, max_drawdown: 20 - r, win_rate: 50 + r, total_trades: 5 })
  }
}
results.sort((a, b) => b.total_return - a.total_return)
const scan = {
  experiment_type: 'random',
  metric: 'total_return',
  param_grid: {},
  results,
  best_params: results[0].params,
  best_metric_value: results[0].total_return,
  default_metrics: { params: {}, total_return: 1, sharpe: 0.1, max_drawdown: 10, win_rate: 40, total_trades: 4 },
  elapsed_ms: 0,
}
let next = 1
const route = (method, path) => {
  if (method === 'POST' && path === '/api/v2/param-lab/scan') return [200, { code: 0, data: { job_id: `b-${next++}` } }]
  if (method === 'GET' && /^\/api\/v2\/param-lab\/b-\d+$/.test(path)) {
    // each run its own elapsed time ("<n>.2 s"), so that the painted summary tells the runs apart
    const n = Number(path.split('-').pop())
    const result = { ...scan, elapsed_ms: n * 1000 + 200 }
    return [200, { code: 0, data: { id: path.split('/').pop(), status: 'done', progress: 1, message: '', param_lab_result: result } }]
  }
  return undefined
}

// Clicks inside the page and answers the page's clock at the click.
const clickAt = (page, selector) =>
  page.evaluate((s) => {
    document.querySelector(s).click()
    return performance.now()
  }, selector)
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { polling: 'raf', timeout: 60000 }).then((h) => h.jsonValue())

const { page, close } = await openViewBench({ routes: [route], doc: SCREEN_DOC, hash: '#/params' })
try {
  await page.locator('[data-row="ma2.period"]').waitFor()
  await page.locator('[data-segment="random"]').click()
  await page.getByLabel('试验次数', { exact: true }).fill('2000')
  const summary = []
  const table = []
  const heat = []
  for (let i = 0; i < runs; i++) {
    await page.locator('[data-test="pl-run"]').waitFor()
    const start = await clickAt(page, '[data-test="pl-run"]')
    summary.push((await until(page, (n) => document.querySelector('[data-test="pl-run-line"]')?.textContent?.includes(`${n}.2 s`) && performance.now(), i + 1)) - start)
    let t0 = await clickAt(page, '[data-tab="table"]')
    table.push((await until(page, () => document.querySelector('[data-result-row]') && performance.now())) - t0)
    t0 = await clickAt(page, '[data-tab="heatmap"]')
    heat.push((await until(page, (n) => document.querySelectorAll('[data-heat-cell]').length === n && performance.now(), results.length)) - t0)
    await clickAt(page, '[data-tab="summary"]')
  }
  console.log(`web_paint params ${results.length} results: run to summary ${median(summary).toFixed(1)} ms (${spread(summary)}); results table ${median(table).toFixed(1)} ms (${spread(table)}); heat map ${median(heat).toFixed(1)} ms (${spread(heat)})`)
} finally {
  await close()
}
