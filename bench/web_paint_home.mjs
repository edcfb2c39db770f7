// The home view's paint through the browser bridge: for an active user (5 watched strategies,
// 200 hits of the latest bar, 40 holdings) the time from navigation until the hit table shows,
// and for a new user (no monitor task) until the onboarding page shows its template cards;
// warm (reloads in one profile), one line each with the median and the spread. The monitor
// records are answered by the page's route handler (hits could only come from scans); the
// glance, names and prices by the fake remote service with the home routes. Printed, never
// asserted.
//
//   LANQUANT_BIN=build/release/desktop/lanquant node bench/web_paint_home.mjs [runs]
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startFakeEngineService } from '../frontend/e2e/fakes/engine-service.mjs'
import { homeRoutes } from '../frontend/e2e/fakes/home-routes.mjs'
import { launchBrowser, openApp, startBridge } from '../frontend/e2e/harness.mjs'
import { median, shownAt, spread } from './web_paint_lib.mjs'

const runs = Number(process.argv[2] ?? 7)
const DAY = '2026-12-16'
const symbol = (i) => `${String(600000 + i).padStart(6, '0')}.SH`

const taskList = (ids) =>
  ids.map((strategyId, t) => ({
    id: `t${t}`, name: `策略${t}`, market_id: 1, strategy_id: strategyId, target_mode: 'all', interval_sec: 86400, notification_channels: ['desktop'], symbols: [], status: 'running', run_count: 3,
  }))
const hitsOf = (task) =>
  Array.from({ length: 40 }, (_, i) => ({
    id: task * 100 + i + 1, task_id: `t${task}`, symbol: symbol(task * 40 + i), signal: i % 8 === 0 ? 'exit' : 'entry',
    status: i % 7 === 0 ? 'preview' : i % 11 === 0 ? 'expired' : 'confirmed', price: 10 + (i % 50) / 10, time: `${DAY} 00:00:00`, indicator_values: {},
  }))
const HOLDINGS = Array.from({ length: 40 }, (_, i) => ({
  id: i + 1, market_id: 1, strategy_id: 1, strategy_name: '策略0', task_id: `t${i % 5}`, symbol: symbol((i % 5) * 40 + 8 * Math.floor(i / 5)), name: '', source: 'paper',
  status: 'open', entry_price: 10, entry_time: '2026-12-01', exit_price: 0, exit_time: '', exit_reason: '', exit_pending: false, hold_days: 10, stop_loss_pct: 5, take_profit_pct: 20, max_hold_bars: 0, pyramid_level: 1,
}))

// The monitor methods answered in the page; everything else reaches the program.
async function standIn(page, origin, state) {
  await page.route(`${origin}/bridge/call`, async (route) => {
    const { method, args } = route.request().postDataJSON() ?? {}
    let result
    if (method === 'ListMonitorTasks') result = state.tasks
    else if (method === 'GetMonitorHits') result = hitsOf(Number(String(args?.[0]).slice(1)))
    else if (method === 'ListHoldings') result = state.tasks.length ? HOLDINGS : []
    else return route.continue()
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ result }) })
  })
}

async function measure(page, address, selector) {
  const out = []
  for (let i = 0; i < runs; i++) {
    await page.goto(`${address}#/home`)
    await page.reload()
    out.push(await shownAt(page, selector))
  }
  return out
}

const work = mkdtempSync(join(tmpdir(), 'lanquant-web-paint-home-'))
const fake = await startFakeEngineService({ latestTradeDate: DAY, routes: [homeRoutes({ latestDay: DAY }).route] })
const bridge = await startBridge(work, 'bench')
try {
  const context = await launchBrowser(join(work, 'chromium-warm'))
  try {
    const state = { tasks: [] }
    const page = await openApp(context, bridge.address, { engineURL: `${fake.url}/`, lanquant_debug_hooks: '1' })
    await page.waitForFunction(() => !!window.__lanquantDebug, null, { timeout: 30000 })
    const ids = []
    for (let i = 0; i < 5; i++) {
      ids.push(await page.evaluate((n) => window.__lanquantDebug.methods.CreateStrategy({ name: `策略${n}`, description: '', sdl_json: '{}' }), i))
    }
    await standIn(page, bridge.origin, state)

    // The first load seeds the example strategies; the samples are the loads after it.
    await page.goto(`${bridge.address}#/home`)
    await shownAt(page, '[data-home-onboarding] [data-template]')
    const fresh = await measure(page, bridge.address, '[data-home-onboarding] [data-template]')
    console.log(`web_paint home new user warm: ${median(fresh).toFixed(1)} ms to the template cards (${spread(fresh)})`)

    state.tasks = taskList(ids)
    const active = await measure(page, bridge.address, '[data-hits-table] tbody tr')
    const rows = await page.locator('[data-hits-table] tbody tr').count()
    console.log(`web_paint home active user: ${rows} hit rows of 200 hits, 5 watched strategies, ${HOLDINGS.length} holdings`)
    console.log(`web_paint home active user warm: ${median(active).toFixed(1)} ms to the hit table (${spread(active)})`)
  } finally {
    await context.close()
  }
} finally {
  await bridge.stop()
  await fake.close()
  rmSync(work, { recursive: true, force: true })
}
