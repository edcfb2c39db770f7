// The screening view with 5,000 hits: the time from pressing "开始筛选" until the first hit row
// is painted (the fake service answers the first poll with the finished job, so this is the
// submit, one poll and the paint), and the time a search of the hits takes to repaint the list.
// Median and spread of several runs, printed, never asserted.
//
//   LANQUANT_BIN=build/release/desktop/lanquant node bench/web_paint_screening.mjs [runs]
import { SCREEN_DOC } from '../frontend/e2e/fakes/screening-routes.mjs'
import { median, openViewBench, shownAt, spread } from './web_paint_lib.mjs'

const HITS = 5000
const runs = Number(process.argv[2] ?? 5)

const hits = Array.from({ length: HITS }, (_, i) => ({
  symbol: `${String(600000 + i).padStart(6, '0')}.SH`,
  name: `标的${i}`,
  matched_date: '2024-06-28',
  indicator_values: { ma20: 10 + i / 100, rsi14: (i * 7) % 100 },
}))
let next = 1
const route = (method, path) => {
  if (method === 'POST' && path === '/api/v2/screening') return [200, { code: 0, data: { job_id: `b-${next++}` } }]
  if (method === 'GET' && path.startsWith('/api/v2/screening/')) {
    const result = { total_scanned: HITS, hit_count: HITS, hits, elapsed_ms: 900 }
    return [200, { code: 0, data: { id: path.split('/').pop(), status: 'done', progress: 1, message: '', screening_result: result } }]
  }
  return undefined
}

const { page, close } = await openViewBench({ routes: [route], doc: SCREEN_DOC, hash: '#/screening' })
try {
  await page.locator('[data-test="sc-strategy"]').getByText('bench').waitFor() // the strategies are loaded
  const painted = []
  const searched = []
  for (let i = 0; i < runs; i++) {
    const start = await page.evaluate(() => {
      document.querySelector('[data-test="sc-run"]').click()
      return performance.now()
    })
    painted.push((await shownAt(page, '[data-hit]')) - start)
    const t0 = await page.evaluate(() => {
      const input = document.querySelector('[data-test="sc-search"] input')
      input.value = '标的4999'
      input.dispatchEvent(new Event('input', { bubbles: true }))
      return performance.now()
    })
    searched.push((await page.waitForFunction(() => document.querySelectorAll('[data-hit]').length === 1 && performance.now(), null, { polling: 'raf' }).then((h) => h.jsonValue())) - t0)
    await page.locator('[data-test="sc-refresh"]').click()
    await page.locator('[data-test="sc-search"] input').waitFor({ state: 'detached' })
    await page.locator('[data-test="sc-idle"]').waitFor()
  }
  console.log(`web_paint screening ${HITS} hits: run to first row ${median(painted).toFixed(1)} ms (${spread(painted)}); search to one row ${median(searched).toFixed(1)} ms (${spread(searched)})`)
} finally {
  await close()
}
