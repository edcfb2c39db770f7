// The application shell in the real program: every route reached from the sidebar, the market
// switch and the views it leaves, the signal centre's count on the collapsed sidebar, the
// contact dialog, both themes, and "EN" switching every text and still in force after the
// program restarts (same address, so the page keeps its browser storage).
//
// The latest trade day comes from the fake remote engine service. The monitor records
// (ListMonitorTasks, ListHoldings, GetMonitorHits) are answered by the page's route handler
// until the program binds them; every other call reaches the program.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import QRCode from 'qrcode'
import { startFakeEngineService } from '../fakes/engine-service.mjs'
import { latestWeekday } from '../fakes/signals-routes.mjs'
import { checkedScreenshot, expectEqual, launchBrowser, openApp, startBridge } from '../harness.mjs'

export const name = 'application shell'

// A recent trade day, so that the signal views' 30-day digest of the hits agrees with the count.
const DAY = latestWeekday()
const DAY_BEFORE = latestWeekday(new Date(Date.parse(`${DAY}T12:00:00`) - 86_400_000))
const hit = (symbol, signal, status = 'confirmed') => ({ id: 1, task_id: 't1', symbol, signal, status, price: 10, time: `${DAY} 15:00:00`, indicator_values: {} })
// Actionable: the new entries A and B and the exit of the held symbol; not: the held symbol's
// entry, a preview, and yesterday's entry.
const MONITOR = {
  ListMonitorTasks: [
    { id: 't1', name: 'MA watch', market_id: 1, target_mode: 'symbols' },
    { id: 'h1', name: 'Holdings exits', market_id: 1, target_mode: 'holdings' },
  ],
  ListHoldings: [{ id: 1, market_id: 1, task_id: 't1', symbol: 'HELD', status: 'open', pyramid_level: 1 }],
  GetMonitorHits: [hit('A', 'entry'), hit('B', 'entry'), hit('HELD', 'exit'), hit('HELD', 'entry'), hit('C', 'entry', 'preview'),
    { ...hit('D', 'entry'), time: `${DAY_BEFORE} 15:00:00` }],
}

// The contact dialog's QR image lives on the maker's website; a generated one stands in.
async function standInWebsite(page) {
  const png = await QRCode.toBuffer('https://www.lanquant.example/', { width: 180, margin: 1 })
  await page.route('https://www.lanquant.example/**', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: png }))
}

async function standInMonitorRecords(page, origin) {
  await page.route(`${origin}/bridge/call`, async (route) => {
    const { method } = route.request().postDataJSON() ?? {}
    if (!(method in MONITOR)) return route.continue()
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ result: MONITOR[method] }) })
  })
}

const hashPath = (page) => page.evaluate(() => location.hash.replace(/^#/, '').split('?')[0])
const label = (page) => page.locator('[data-page-label]').textContent().then((t) => t.trim())

async function visitFromSidebar(page, routes) {
  for (const route of routes) {
    await page.locator(`[data-nav="${route}"]`).click()
    await page.waitForFunction((r) => location.hash.startsWith(`#${r}`), route, { timeout: 10000 })
    // The view's own root.
    await page.locator(`[data-view="${route}"]`).first().waitFor({ timeout: 15000 })
  }
}

// Texts of the shell that stay as they are in English: the language button and the market
// tabs' labels. Names the user or the market data supply (marked data-user-text, such as the
// example strategies' names on the home page) stay as they are too.
const KEPT = ['中文', 'A股', '加密']

async function chineseLeft(page) {
  return page.evaluate((kept) => {
    const textOf = (el) => {
      if (!el) return ''
      const copy = el.cloneNode(true)
      for (const user of copy.querySelectorAll('[data-user-text]')) user.remove()
      return copy.textContent ?? ''
    }
    let text = ['[data-title-bar]', '[data-sidebar]', '[data-status-bar]', '[data-shell-main]']
      .map((s) => textOf(document.querySelector(s)))
      .join(' ')
    for (const k of kept) text = text.split(k).join('')
    return text.match(/[\u4e00-\u9fff]+/g) ?? []
  }, KEPT)
}

export default async function run(work) {
  const fake = await startFakeEngineService({ latestTradeDate: DAY })
  let bridge = await startBridge(work, 'shell')
  const context = await launchBrowser(join(work, 'chromium-shell'))
  try {
    const page = await openApp(context, bridge.address, { engineURL: `${fake.url}/` })
    await standInMonitorRecords(page, bridge.origin)
    await standInWebsite(page)
    await page.evaluate(() => localStorage.setItem('sidebar-expanded', 'false'))
    await page.reload()
    await page.locator('[data-app-version]').waitFor({ timeout: 30000 })
    expectEqual(await hashPath(page), '/home', 'start route')

    // Collapsed: icons only, the signal centre's icon carries the count.
    const badge = page.locator('[data-nav="/signals"] [data-nav-badge]')
    await badge.waitFor({ timeout: 15000 })
    expectEqual((await badge.textContent()).trim(), '3', 'badge while collapsed')
    if (await page.locator('[data-nav="/signals"] .label').count()) throw new Error('collapsed sidebar shows labels')
    const collapsedShot = await checkedScreenshot(page, 'shell-collapsed', { texts: ['v3.1.3'] })
    console.log(`e2e shell: the collapsed sidebar shows the count 3 (${collapsedShot})`)

    // Expanded, every route of market 1 from the sidebar, then market 3's.
    await page.locator('[data-sidebar-toggle]').click()
    await page.locator('[data-nav="/signals"] .count').waitFor()
    expectEqual(await page.evaluate(() => localStorage.getItem('sidebar-expanded')), 'true', 'stored sidebar state')
    const market1 = ['/home', '/signals', '/review', '/strategy', '/ai', '/backtest', '/holding', '/screening', '/chart', '/limit-up', '/params', '/data-sync']
    await visitFromSidebar(page, market1)
    if (await page.locator('[data-nav="/settings"]').count()) throw new Error('market 1 shows the settings entry')
    await page.locator('[data-nav="/review"]').click()
    await page.locator('[data-market-tab="3"]').click()
    await page.waitForFunction(() => location.hash.startsWith('#/home'), null, { timeout: 10000 })
    for (const gone of ['/review', '/limit-up']) {
      if (await page.locator(`[data-nav="${gone}"]`).count()) throw new Error(`market 3 shows ${gone}`)
    }
    await visitFromSidebar(page, ['/data-sync', '/settings'])
    await page.locator('[data-market-tab="1"]').click()
    await page.waitForFunction(() => location.hash.startsWith('#/home'), null, { timeout: 10000 })
    console.log(`e2e shell: visited ${market1.length + 2} routes from the sidebar; a market change left /review and /settings`)

    await page.locator('[data-nav="/signals"]').click()
    await page.locator('[data-view="/signals"]').waitFor({ timeout: 15000 })
    await page.locator('[data-nav="/signals"] .count').waitFor()
    expectEqual(await label(page), '信号 / 持仓', 'page label')
    const light = await checkedScreenshot(page, 'shell-light', { texts: ['岚桉量化', '今日战报', '批量回测', 'v3.1.3', '产品文档'] })
    console.log(`e2e shell: screenshot ${light}`)

    await page.locator('[data-nav-contact]').click()
    await page.waitForFunction(() => document.querySelector('[data-contact-dialog] img')?.naturalWidth > 0, null, { timeout: 10000 })
    const contact = await checkedScreenshot(page, 'shell-contact', { texts: ['联系我们', '扫描上方二维码关注公众号'] })
    console.log(`e2e shell: screenshot ${contact}`)
    await page.locator('[data-contact-dialog]').getByText('关闭').click()
    await page.locator('[data-contact-dialog]').waitFor({ state: 'hidden' })

    await page.locator('[data-theme-toggle]').click()
    await page.waitForFunction(() => localStorage.getItem('theme') === 'dark')
    const dark = await checkedScreenshot(page, 'shell-dark', { texts: ['岚桉量化', '信号 / 持仓'] })
    const background = await page.locator('[data-shell-main]').evaluate((e) => getComputedStyle(e).backgroundColor)
    expectEqual(background, 'rgb(11, 18, 32)', 'dark background')
    console.log(`e2e shell: screenshot ${dark}`)

    // "EN": every text at once, stored in the page and in the settings file.
    await page.locator('[data-lang="en"]').click()
    await page.getByText('Batch Backtest').first().waitFor()
    expectEqual(await label(page), 'Signals / Holdings', 'English page label')
    expectEqual(await chineseLeft(page), [], 'Chinese texts left after "EN"')
    const configFile = join(work, 'config-shell', 'LanQuant', 'config.json')
    let saved
    for (let i = 0; i < 50 && saved?.language !== 'en'; i++) {
      await new Promise((r) => setTimeout(r, 100))
      try {
        saved = JSON.parse(readFileSync(configFile, 'utf8'))
      } catch {}
    }
    expectEqual([saved?.language, saved?.theme], ['en', 'dark'], 'settings file language and theme')

    // The program restarts on the same address: the page comes back in English and dark.
    const port = new URL(bridge.address).port
    await bridge.stop()
    bridge = await startBridge(work, 'shell', {}, Number(port))
    await page.goto(bridge.address)
    await page.locator('[data-app-version]').waitFor({ timeout: 30000 })
    await page.getByText('Market Today').first().waitFor()
    expectEqual(await chineseLeft(page), [], 'Chinese texts left after the restart')
    const restarted = await checkedScreenshot(page, 'shell-en-restarted', { texts: ['LanQuant', 'Batch Backtest', 'Docs'] })
    console.log(`e2e shell: English still in force after a restart (${restarted})`)
  } finally {
    await context.close()
    await fake.close()
    await bridge.stop()
  }
}
