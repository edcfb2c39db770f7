// The home view in the real program against the fake remote engine service. A new user sees
// the onboarding page (the seeded example strategies as templates, the strong names of the
// glance) and a quick prompt opens the assistant with its text. Then a strategy is watched and
// scanned once (the subscription store through the debug hooks): the home page lists the hit
// with the hero texts and the market glance, a symbol joins the watchlist through the picker,
// the hit is bought on paper and its K-line shows the hit's mark.
//
// As in the signal centre's scenario, inside the A-share session the monitors' clock moves to
// 15:05 so that the scan's hits are confirmed.
import { join } from 'node:path'
import { startFakeEngineService } from '../fakes/engine-service.mjs'
import { homeRoutes } from '../fakes/home-routes.mjs'
import { barOn, latestWeekday, PYRAMID_MA_STRATEGY as STRATEGY, sessionShiftSeconds, signalsRoutes } from '../fakes/signals-routes.mjs'
import { SESSION_TOKEN, startFakeWebsite } from '../fakes/website.mjs'
import { checkedScreenshot, expectEqual, launchBrowser, openApp, signedInSession, startBridge } from '../harness.mjs'

export const name = 'home'

const SYMBOL = '600000.SH'

const debug = (page, fn, arg) => page.evaluate(fn, arg)
const snack = (page, text) => page.locator('[data-home-snack]').getByText(text).first().waitFor({ timeout: 15000 })

async function openHome(page) {
  if (await page.locator('[data-view="/home"]').count()) {
    await page.locator('[data-nav="/signals"]').click()
    await page.locator('[data-view="/home"]').waitFor({ state: 'detached', timeout: 15000 })
  }
  await page.locator('[data-nav="/home"]').click()
  await page.locator('[data-view="/home"]').waitFor({ timeout: 15000 })
  await page.locator('[data-home-loading]').waitFor({ state: 'detached', timeout: 30000 })
}

export default async function run(work) {
  const day = latestWeekday()
  const bar = barOn(SYMBOL, day)
  const home = homeRoutes({ latestDay: day })
  const signals = signalsRoutes({ latestDay: day })
  const fake = await startFakeEngineService({ latestTradeDate: day, routes: [home.route, signals.route] })
  const site = await startFakeWebsite()
  const bridge = await startBridge(work, 'home', { LANQUANT_TEST_MONITOR_CLOCK_SHIFT: String(sessionShiftSeconds()) })
  const context = await launchBrowser(join(work, 'chromium-home'))
  try {
    const page = await openApp(context, bridge.address, {
      engineURL: `${fake.url}/`,
      lanquant_debug_hooks: '1',
      sw_session: signedInSession(SESSION_TOKEN),
      websiteURL: site.url,
    })
    await page.waitForFunction(() => !!window.__lanquantDebug, null, { timeout: 30000 })

    // A new user: the onboarding page with the seeded examples and the day's strong names.
    await openHome(page)
    await page.locator('[data-home-onboarding]').waitFor({ timeout: 15000 })
    await page.locator('[data-template]').first().waitFor({ timeout: 15000 })
    expectEqual(await page.locator('[data-template]').count(), 3, 'template cards')
    await checkedScreenshot(page, 'home-new-user', { texts: ['生成策略 →', 'RSI 超卖反弹', '今日涨幅超 3% 的股票共 4 只', '新上市', '开始盯盘', '看回测'] })
    if (!home.glanceSql.length) throw new Error('the glance statement was never sent')

    // A quick prompt opens the assistant with its text.
    await page.locator('[data-quick-prompt="rsi"]').click()
    await page.waitForFunction(() => location.hash.startsWith('#/ai'), null, { timeout: 10000 })
    const query = await page.evaluate(() => Object.fromEntries(new URLSearchParams(location.hash.split('?')[1] ?? '')))
    expectEqual(query, { prompt: 'RSI 超卖反弹' }, 'the assistant route query')

    // An active user: one watched strategy, scanned once.
    const strategyId = await debug(page, (doc) => window.__lanquantDebug.methods.CreateStrategy({ name: '均线盯盘', description: '', sdl_json: JSON.stringify(doc) }), STRATEGY)
    signals.stage([{ symbol: SYMBOL, signal: 'entry', price: bar.close_adj, time: `${day} 00:00:00`, indicator_values: {} }])
    const scanned = await debug(page, async (id) => {
      const s = window.__lanquantDebug.subscription()
      const rec = await window.__lanquantDebug.methods.GetStrategy(id)
      const res = await s.subscribe({ id, name: rec.name, document: JSON.parse(rec.sdl_json) })
      if (!res.ok) return res
      return s.scanOnce(id)
    }, strategyId)
    if (!scanned.ok) throw new Error(`watch and scan: ${JSON.stringify(scanned)}`)

    await openHome(page)
    const row = page.locator(`[data-hit-row="${SYMBOL}"]`)
    await row.waitFor({ timeout: 20000 })
    expectEqual([await row.getAttribute('data-phase'), await row.getAttribute('data-action')], ['confirmed', 'buy'], 'the hit row')
    await row.getByText(bar.close_raw.toFixed(2)).first().waitFor()
    expectEqual((await page.locator('[data-hero-meta]').textContent()).trim(), '盯盘中 1 个策略 · 最新K线命中 1 只', 'hero meta')
    expectEqual((await page.locator('[data-hero-lead]').textContent()).trim(), '均线盯盘 1 只', 'hero lead')

    // A symbol into the watchlist through the picker.
    await page.locator('[data-watchlist-add]').click()
    await page.locator('[data-picker-keyword] input').fill('平安')
    // The keyword narrows the remote list to one row.
    await page.waitForFunction(() => document.querySelectorAll('[data-picker-row]').length === 1 && !!document.querySelector('[data-picker-row="000001.SZ"]'), null, { timeout: 15000 })
    if (!fake.requests.some((r) => r.path === '/api/v2/market/symbols' && new URLSearchParams(r.query).get('keyword') === '平安')) throw new Error('the symbol list was not asked with the keyword')
    await page.locator('[data-picker-row="000001.SZ"] [data-picker-add]').click()
    await snack(page, '已加入自选 · 平安银行')
    await page.keyboard.press('Escape')
    await page.locator('[data-symbol-picker-dialog]').waitFor({ state: 'detached', timeout: 10000 })
    const watchRow = page.locator('[data-watch-row="000001.SZ"]')
    await watchRow.waitFor({ timeout: 10000 })
    await watchRow.getByText(barOn('000001.SZ', day).close_raw.toFixed(2)).waitFor({ timeout: 10000 })

    await page.locator('[data-home-snack] .v-snackbar__content').waitFor({ state: 'hidden', timeout: 10000 })
    await checkedScreenshot(page, 'home-active', {
      texts: ['最新K线有 1 个买入信号待处理', '岚桉量化 · 收盘战报', '浦发银行', '模拟买入', '让 Agent 解读这些信号', '市场速览', '3312.45', '北方稀土', '平安银行', '1 个 · 收盘确认'],
    })

    // The hit's K-line with its mark.
    await row.locator('[data-hit-kline]').click()
    await page.locator('[data-trade-kline-dialog]').waitFor({ timeout: 15000 })
    await page.getByText('根K线').first().waitFor({ timeout: 20000 })
    await page.waitForTimeout(600)
    await checkedScreenshot(page, 'home-hit-kline', { texts: ['600000.SH 日K', '浦发银行', '买卖点'], charts: ['[data-kline-canvas]'] })
    await page.locator('[data-tkd-close]').click()
    await page.locator('[data-trade-kline-dialog]').waitFor({ state: 'detached', timeout: 10000 })

    // A paper buy at the latest close, stored back-adjusted; the row then shows the holding.
    await row.locator('[data-hit-paper]').click()
    await snack(page, '已记入持仓')
    const [held] = await debug(page, () => window.__lanquantDebug.methods.ListHoldings(''))
    if (!held || held.status !== 'open' || held.symbol !== SYMBOL || Math.abs(held.entry_price - bar.close_raw * bar.adj_factor) > 1e-6) {
      throw new Error(`holding after the buy: ${JSON.stringify(held)}`)
    }
    await page.locator(`[data-hit-row="${SYMBOL}"][data-action="held"]`).waitFor({ timeout: 10000 })
    await page.getByText('最新K线暂无新买入信号').waitFor({ timeout: 10000 })
    console.log(`e2e home: onboarding, quick prompt to /ai, watched and scanned, bought ${SYMBOL} at ${bar.close_raw}`)
  } finally {
    await context.close()
    await bridge.stop()
    await site.close()
    await fake.close()
  }
}
