// The trade K-line dialog on its harness page in headless Chromium: daily K-lines of the fake
// remote engine service fetched with a signed request, report trades drawn as bands, markers
// and links, the price toggle, maximise, the saved picture, a symbol without K-lines and a
// series the service cut at 5000 bars.
import { mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { startFakeEngineService } from '../fakes/engine-service.mjs'
import { klineSeries } from '../fakes/kline-data.mjs'
import { buildHarness, callsFor, serveStatic } from '../chart/serve.mjs'
import { checkedScreenshot, expectEqual, launchBrowser, within } from '../harness.mjs'
import { countColour, decodePNG } from '../png.mjs'

export const name = 'trade K-line dialog'

function expectMarks(png, what) {
  const counts = { buy: countColour(png, '#2563EB'), up: countColour(png, '#E5484D'), down: countColour(png, '#12A37F') }
  if (counts.buy < 40 || counts.up < 200 || counts.down < 200) throw new Error(`${what}: candles and marks not drawn ${JSON.stringify(counts)}`)
  return counts
}

// Report trades of 600000.SH at the fixture's prices: two closed ones (the first with two
// fills) and one still held.
function reportTrades() {
  const bars = new Map(klineSeries({ symbol: '600000.SH', precision: '1d', start: '2024-01-01', end: '2024-04-30' }).bars.map((b) => [b.time, b]))
  const at = (day) => {
    const b = bars.get(day)
    if (!b) throw new Error(`no fixture bar on ${day}`)
    return b
  }
  const time = (day) => `${day}T00:00:00+08:00`
  const fill = (day, shares) => ({ time: time(day), price: at(day).close_adj, raw_price: at(day).close_raw, adj_factor: at(day).adj_factor, shares, raw_shares: shares, cost: at(day).close_raw * shares })
  const trade = (entry, exit, fills) => {
    const cost = fills.reduce((a, f) => a + f.cost, 0)
    const shares = fills.reduce((a, f) => a + f.raw_shares, 0)
    const e = at(entry)
    const x = exit ? at(exit) : null
    return {
      symbol: '600000.SH',
      entry_time: time(entry),
      exit_time: exit ? time(exit) : '',
      entry_price: e.close_adj,
      entry_raw_price: e.close_raw,
      entry_adj_factor: e.adj_factor,
      exit_price: x?.close_adj ?? 0,
      exit_raw_price: x?.close_raw ?? 0,
      exit_adj_factor: x?.adj_factor ?? 0,
      shares,
      cost,
      pnl: x ? x.close_raw * shares - cost : 0,
      pnl_pct: x ? (x.close_raw * shares - cost) / cost : 0,
      fills,
    }
  }
  return [
    trade('2024-02-05', '2024-02-26', [fill('2024-02-05', 1000), fill('2024-02-08', 1000)]),
    trade('2024-03-04', '2024-03-15', [fill('2024-03-04', 1000)]),
    trade('2024-03-25', null, [fill('2024-03-25', 800)]),
  ]
}

export default async function run(work) {
  const fake = await startFakeEngineService()
  const saveDir = join(work, 'saved')
  mkdirSync(saveDir, { recursive: true })
  const saved = []
  const asked = []
  const answer = callsFor({ saveDir, saved })
  const site = await serveStatic(join(work, 'site'))
  const entry = await within(180000, buildHarness(join(work, 'site')), 'harness build')
  // The users' calendar: trade times carry +08:00 and the chart's days are the exchange's.
  const context = await launchBrowser(join(work, 'chromium-trade-kline'), { timezoneId: 'Asia/Shanghai' })
  try {
    // A request that is not signed right is refused by the fake.
    const forged = await fetch(`${fake.url}/api/v2/market/kline`, {
      method: 'POST',
      headers: { Authorization: 'Bearer e2e-session', 'X-Ts': String(Math.floor(Date.now() / 1000)), 'X-Nonce': '0'.repeat(32), 'X-Sign': '0'.repeat(64) },
      body: '{"symbol":"600000.SH"}',
    })
    expectEqual(forged.status, 401, 'unsigned kline request')

    const page = await context.newPage()
    page.on('pageerror', (e) => console.error(`page error: ${e.message}`))
    await page.exposeFunction('__harnessCall', (method, args) => {
      asked.push({ method, args })
      return answer(method, args)
    })
    await page.addInitScript((url) => localStorage.setItem('engineURL', url), `${fake.url}/`)
    await page.goto(`${site.url}${entry}`)
    await page.locator('[data-harness-ready]').waitFor({ timeout: 30000 })

    const trades = reportTrades()
    await page.evaluate((t) => window.__harness.show({ symbol: '600000.SH', trades: t, focus: t[2].entry_time }), trades)
    const dialog = page.locator('[data-trade-kline-dialog]')
    await dialog.waitFor({ timeout: 15000 })
    const state = await page.evaluate(() => ({ start: window.__harness.state.start, end: window.__harness.state.end }))
    expectEqual(state, { start: '2024-01-06', end: '2024-04-09' }, 'K-line window around the trades')
    const want = klineSeries({ symbol: '600000.SH', precision: '1d', ...state })
    await page.getByText(`${want.bars.length} 根K线`).waitFor({ timeout: 15000 })
    await page.getByText('浦发银行').waitFor()
    const kline = asked.find((a) => a.method === 'GetKline')?.args[0]
    expectEqual(kline, { engine_url: fake.url, symbol: '600000.SH', precision: '1d', start: '2024-01-06', end: '2024-04-09' }, 'GetKline request')
    const signed = fake.requests.filter((r) => r.path === '/api/v2/market/kline' && r.headers['x-sign'])
    if (signed.length < 1) throw new Error('the fake saw no signed kline request')

    // 3 bands, 4 buys, 2 sells and 2 links.
    await page.waitForFunction(() => window.__harness.marks() === 11, null, { timeout: 10000 })
    const closes = () => page.evaluate(() => window.__harness.bars().map((b) => b.close))
    expectEqual(await closes(), want.bars.map((b) => b.close_raw), 'closes as traded')
    await page.waitForTimeout(500) // the refocus after 360 ms
    const shot = await checkedScreenshot(page, 'trade-kline-dialog', { texts: ['600000.SH 日K', '真实价', '后复权', '买卖点', '持仓区间', '交易连线'], charts: ['[data-kline-canvas]'] })
    const canvas = decodePNG(await page.locator('[data-kline-canvas]').screenshot())
    const drawn = expectMarks(canvas, shot)

    // The price toggle redraws the candles back-adjusted.
    await page.locator('[data-tkd-price] [data-segment="hfq"]').click()
    await page.waitForFunction((c) => window.__harness.bars().at(-1)?.close === c, want.bars.at(-1).close_adj, { timeout: 10000 })
    expectEqual(await closes(), want.bars.map((b) => b.close_adj), 'closes back-adjusted')
    await page.waitForFunction(() => window.__harness.marks() === 11)

    // Maximise fills the window; restore brings the dialog back to its width.
    await page.locator('[data-tkd-maximise]').click()
    await page.getByText('还原').waitFor()
    await page.waitForTimeout(200)
    const full = await dialog.boundingBox()
    if (full.width < 1270) throw new Error(`maximised dialog is ${full.width} px wide`)
    const fullCanvas = await page.locator('[data-kline-canvas] canvas').first().boundingBox()
    if (fullCanvas.width < 1200) throw new Error(`the chart did not follow the maximised dialog: ${fullCanvas.width} px`)
    await checkedScreenshot(page, 'trade-kline-dialog-maximised', { texts: ['还原'], charts: ['[data-kline-canvas]'] })
    await page.locator('[data-tkd-maximise]').click()
    await page.getByText('最大化').waitFor()
    await page.waitForTimeout(200)
    const restored = await dialog.boundingBox()
    if (restored.width > 1181 || restored.width < 1100) throw new Error(`restored dialog is ${restored.width} px wide`)

    // "截图" saves the chart as "<symbol>-1d.png".
    await page.locator('[data-screenshot-button]').click()
    await page.waitForFunction(() => true)
    for (let i = 0; i < 50 && !saved.length; i++) await new Promise((r) => setTimeout(r, 100))
    expectEqual(saved.map((s) => s.name), ['600000.SH-1d.png'], 'saved picture')
    const picture = decodePNG(readFileSync(saved[0].file))
    const inPicture = expectMarks(picture, saved[0].file)
    console.log(`e2e trade K-line: ${want.bars.length} bars with 11 trade marks; chart pixels ${JSON.stringify(drawn)}, saved picture ${picture.width}x${picture.height} ${JSON.stringify(inPicture)}`)

    // Closed and opened again, the dialog draws the same chart and marks anew.
    await page.locator('[data-tkd-close]').click()
    await dialog.waitFor({ state: 'detached', timeout: 10000 })
    await page.evaluate(() => (window.__harness.state.open = true))
    await page.waitForFunction(() => window.__harness.marks() === 11, null, { timeout: 10000 })
    await page.waitForTimeout(300)
    expectMarks(decodePNG(await page.locator('[data-kline-canvas]').screenshot()), 'reopened dialog')

    // A symbol without K-lines: the note and no marks.
    await page.evaluate((t) => window.__harness.show({ symbol: 'EMPTY.SH', trades: t.map((x) => ({ ...x, symbol: 'EMPTY.SH' })), start: '2024-01-06', end: '2024-04-09' }), trades)
    await page.getByText('暂无K线数据').waitFor({ timeout: 15000 })
    await page.getByText('0 根K线').waitFor()
    expectEqual(await page.evaluate(() => window.__harness.marks()), 0, 'marks without K-lines')

    // The service's refusal is shown in the chart's place.
    await page.evaluate(() => window.__harness.show({ symbol: 'NOPE.SH', trades: [], start: '2024-01-06', end: '2024-04-09' }))
    await page.locator('[data-kline-message]', { hasText: 'no K-lines for NOPE.SH' }).waitFor({ timeout: 15000 })

    // A series the service cut: the warning chip and 5000 bars.
    await page.evaluate(() => window.__harness.show({ symbol: '000001.SZ', trades: [], start: '2000-01-01', end: '2026-12-31' }))
    await page.getByText('已截取最近 5000 根K线').first().waitFor({ timeout: 15000 })
    await page.getByText('5000 根K线', { exact: true }).waitFor()
    await checkedScreenshot(page, 'trade-kline-dialog-truncated', { texts: ['000001.SZ 日K', '平安银行'], charts: ['[data-kline-canvas]'] })
  } finally {
    await context.close()
    await site.close()
    await fake.close()
  }
}
