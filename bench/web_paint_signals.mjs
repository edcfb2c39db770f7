// The signal centre's paint through the browser bridge with 20 watched tasks, 2,000 hits and
// 200 holdings: the time from navigation until the inbox table of the latest bar, and from a
// click on the holdings tab until its open table, warm (reloads in one profile), one line each
// with the median and the spread. The monitor records are answered by the page's route handler
// (the hits could only come from scans), the latest bar date by a fake remote service.
// Printed, never asserted.
//
//   LANQUANT_BIN=build/release/desktop/lanquant node bench/web_paint_signals.mjs [runs]
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startFakeEngineService } from '../frontend/e2e/fakes/engine-service.mjs'
import { launchBrowser, startBridge } from '../frontend/e2e/harness.mjs'
import { median, shownAt, spread } from './web_paint_lib.mjs'

const runs = Number(process.argv[2] ?? 7)
const DAY = '2026-12-16'
const days = Array.from({ length: 30 }, (_, i) => new Date(Date.UTC(2026, 11, 16 - i)).toISOString().slice(0, 10))
const symbol = (i) => `${String(600000 + i).padStart(6, '0')}.SH`

const TASKS = Array.from({ length: 20 }, (_, t) => ({
  id: `t${t}`, name: `策略${t}`, market_id: 1, strategy_id: t + 1, target_mode: 'all', interval_sec: 86400, notification_channels: ['desktop'], symbols: [], status: 'running',
}))
const hitsOf = (task) =>
  Array.from({ length: 100 }, (_, i) => ({
    id: task * 100 + i + 1, task_id: `t${task}`, symbol: symbol((task * 37 + i) % 800), signal: i % 10 === 0 ? 'exit' : 'entry',
    status: i % 7 === 0 ? 'preview' : 'confirmed', price: 10 + (i % 50) / 10, time: `${i < 50 ? DAY : days[i % 30]} 00:00:00`, indicator_values: {},
  }))
const HOLDINGS = Array.from({ length: 200 }, (_, i) => ({
  id: i + 1, market_id: 1, strategy_id: (i % 20) + 1, strategy_name: `策略${i % 20}`, task_id: `t${i % 20}`, symbol: symbol(i * 3), name: '', source: i % 3 ? 'paper' : 'live',
  status: i % 2 ? 'open' : 'closed', entry_price: 10 + (i % 30) / 10, entry_time: days[i % 30], exit_price: i % 2 ? 0 : 11, exit_time: i % 2 ? '' : DAY,
  exit_reason: '', exit_pending: false, hold_days: i % 30, stop_loss_pct: 5, take_profit_pct: 20, max_hold_bars: 0, pyramid_level: 1,
}))

async function standIn(page, origin) {
  await page.route(`${origin}/bridge/call`, async (route) => {
    const { method, args } = route.request().postDataJSON() ?? {}
    let result
    if (method === 'ListMonitorTasks') result = TASKS
    else if (method === 'GetMonitorHits') result = hitsOf(Number(String(args?.[0]).slice(1)))
    else if (method === 'ListHoldings') result = HOLDINGS
    else return route.continue()
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ result }) })
  })
}

const work = mkdtempSync(join(tmpdir(), 'lanquant-web-paint-signals-'))
const fake = await startFakeEngineService({ latestTradeDate: DAY })
const bridge = await startBridge(work, 'bench')
try {
  const context = await launchBrowser(join(work, 'chromium-warm'))
  try {
    const page = await context.newPage()
    await page.addInitScript((url) => localStorage.setItem('engineURL', url), `${fake.url}/`)
    await standIn(page, bridge.origin)
    await page.goto(`${bridge.address}#/signals`)
    await shownAt(page, '[data-inbox-table] tbody tr')
    const inbox = []
    const holdings = []
    for (let i = 0; i < runs; i++) {
      await page.goto(`${bridge.address}#/signals?tab=inbox`)
      await page.reload()
      inbox.push(await shownAt(page, '[data-inbox-table] tbody tr'))
      const rows = await page.locator('[data-inbox-table] tbody tr').count()
      const start = await page.evaluate(() => performance.now())
      await page.locator('[data-tab="holdings"]').click()
      holdings.push((await shownAt(page, '[data-open-table] tbody tr')) - start)
      if (i === 0) console.log(`web_paint signals: ${rows} inbox rows of 2000 hits, ${HOLDINGS.length} holdings`)
    }
    console.log(`web_paint signals inbox warm: ${median(inbox).toFixed(1)} ms (${spread(inbox)})`)
    console.log(`web_paint signals holdings tab: ${median(holdings).toFixed(1)} ms after the click (${spread(holdings)})`)
  } finally {
    await context.close()
  }
} finally {
  await bridge.stop()
  await fake.close()
  rmSync(work, { recursive: true, force: true })
}
