// The chart page's paint through the browser bridge with 5000 daily bars and about 300 trades:
// from navigation to "/chart?symbol=000001.SZ" until the bars are counted, from "叠加到K线" until
// the KPI strip shows, and the frame interval while a replay runs at 8x. Printed, never asserted.
//
//   LANQUANT_BIN=build/release/desktop/lanquant node bench/web_paint_chart.mjs [runs]
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chartRoutes, visualResult } from '../frontend/e2e/fakes/chart-routes.mjs'
import { startFakeEngineService } from '../frontend/e2e/fakes/engine-service.mjs'
import { klineSeries } from '../frontend/e2e/fakes/kline-data.mjs'
import { SESSION_TOKEN } from '../frontend/e2e/fakes/website.mjs'
import { launchBrowser, openApp, startBridge } from '../frontend/e2e/harness.mjs'
import { median, shownAt, spread } from './web_paint_lib.mjs'

const runs = Number(process.argv[2] ?? 5)
// The whole cut series, whatever range the page asks for.
const SERIES = klineSeries({ symbol: '000001.SZ', precision: '1d', start: '2000-01-01', end: '2026-12-31' })
const chart = chartRoutes({ result: (req) => visualResult(req, { series: SERIES, every: 16 }) })
const kline = (method, path) => (method === 'POST' && path === '/api/v2/market/kline' ? [200, { code: 0, message: 'ok', data: SERIES }] : undefined)
const fake = await startFakeEngineService({ routes: [kline, ...chart.routes] })

const work = mkdtempSync(join(tmpdir(), 'lanquant-web-paint-chart-'))
const bridge = await startBridge(work, 'bench')
try {
  const context = await launchBrowser(join(work, 'chromium'), { timezoneId: 'Asia/Shanghai' })
  try {
    const session = JSON.stringify({ sessionToken: SESSION_TOKEN, expiresAt: Math.floor(Date.now() / 1000) + 86400, user: { wp_user_id: 7 }, coins: null, coinsUserId: null })
    const page = await openApp(context, `${bridge.address}#/chart?symbol=000001.SZ`, { lanquant_debug_hooks: '1', engineURL: `${fake.url}/`, sw_session: session })
    const counted = () =>
      page
        .waitForFunction(() => document.querySelector('[data-bar-count]')?.textContent?.includes('5000') && performance.now(), null, { polling: 'raf', timeout: 60000 })
        .then((h) => h.jsonValue())
    await counted()
    await page.evaluate(() => window.__lanquantDebug.methods.CreateStrategy({ name: '基准策略', description: '', sdl_json: '{"strategy_name":"基准策略","components":{}}' }))
    const bars = []
    const overlay = []
    for (let i = 0; i < runs; i++) {
      await page.reload()
      bars.push(await counted())
      const before = await page.evaluate(() => performance.now())
      await page.locator('[data-overlay-button]').click()
      await page.locator('[data-strategy-choice] .v-field').click()
      await page.locator('.v-overlay-container .v-list-item').filter({ hasText: '基准策略' }).first().click()
      await page.locator('[data-apply-strategy]').click()
      overlay.push((await shownAt(page, '[data-kpi-strip]')) - before)
    }
    const trades = await page.locator('[data-side-tab="trades"]').innerText()
    await page.locator('[data-replay-button]').click()
    await page.locator('[data-replay-dialog] [data-speed="8"]').click()
    await page.locator('[data-replay-start]').click()
    const frames = await page.evaluate(
      () =>
        new Promise((done) => {
          const gaps = []
          let last = performance.now()
          const step = (t) => {
            gaps.push(t - last)
            last = t
            if (gaps.length < 240) requestAnimationFrame(step)
            else done(gaps.slice(10))
          }
          requestAnimationFrame(step)
        }),
    )
    const sorted = [...frames].sort((a, b) => a - b)
    console.log(`web_paint chart (${trades}): bars ${median(bars).toFixed(1)} ms (${spread(bars)}); overlay ${median(overlay).toFixed(1)} ms (${spread(overlay)})`)
    console.log(`web_paint chart replay 8x: frame ${median(frames).toFixed(1)} ms median, ${sorted[Math.floor(sorted.length * 0.95)].toFixed(1)} ms p95, ${frames.length} frames`)
  } finally {
    await context.close()
  }
} finally {
  await bridge.stop()
  await fake.close()
  rmSync(work, { recursive: true, force: true })
}
